// Walks the IPv4 address space from 0.0.0.0 to 255.255.255.255, one line an
// address, the last octet turning fastest.
#pragma once

#include <cassert>
#include <cstdint>

namespace ipv4enum {

class console_sink;
class range_file;

// The address A.B.C.D; every counter is 0 to 255.
struct octet_counters {
  std::int32_t a = 0;
  std::int32_t b = 0;
  std::int32_t c = 0;
  std::int32_t d = 0;
};

// Moves `octets` from the last address of its 256, A.B.C.255, to the next,
// carrying through every counter in one step; returns false after
// 255.255.255.255.
constexpr bool advance_octets(octet_counters& octets) {
  assert(octets.d == 255);
  octets.d = 0;
  if (++octets.c != 256) {
    return true;
  }
  octets.c = 0;
  if (++octets.b != 256) {
    return true;
  }
  octets.b = 0;
  return ++octets.a != 256;
}

// Writes every address line to `console`, from address number `first` (0
// is 0.0.0.0) to 255.255.255.255, each in one write of its own, with
// anything pending before it. Ends early once the console has failed.
void enumerate_addresses(console_sink& console, std::uint32_t first = 0);

// Writes the same lines to `console` and to `file`: one console write per
// line, the file's in blocks of 512 characters. At a block edge the file's
// block goes out first, when the line that does not fit arrives, then the
// console's write of that line. Ends early once both have failed.
void enumerate_addresses(console_sink& console, range_file& file, std::uint32_t first = 0);

}  // namespace ipv4enum
