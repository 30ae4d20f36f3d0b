#include "enumeration/odometer.h"

#include <array>

#include "output/address_line.h"
#include "output/console_sink.h"
#include "output/range_file.h"

namespace ipv4enum {
namespace {

// The counters at address number `first`.
octet_counters counters_at(std::uint32_t first) {
  return {static_cast<std::int32_t>(first >> 24U), static_cast<std::int32_t>((first >> 16U) & 255U),
          static_cast<std::int32_t>((first >> 8U) & 255U), static_cast<std::int32_t>(first & 255U)};
}

// Calls `write_line(prefix, end)` for each address from number `first` to
// 255.255.255.255 in order, the prefix made once for the lines that share
// it; stops early once it returns false.
template <class line_writer>
void for_each_line(std::uint32_t first, line_writer write_line) {
  octet_counters octets = counters_at(first);
  do {
    const line_prefix prefix = make_prefix(octets.a, octets.b, octets.c);
    for (;;) {
      if (!write_line(prefix, line_ends[static_cast<std::size_t>(octets.d)])) [[unlikely]] {
        return;
      }
      if (octets.d == 255) {
        break;
      }
      ++octets.d;
    }
  } while (advance_octets(octets));
}

// The line `prefix` `end` when the file's block cannot take it whole: the
// file first, its bytes split at the block edge so that the full block goes
// out, or dropped by a failed file; then the console, which a failed console
// makes a retry of what it could not take. Returns false, writing nothing,
// once both sinks have failed.
[[gnu::cold]] bool write_line_slowly(console_sink& console, range_file& file,
                                     const line_prefix& prefix, const line_end& end) {
  if (console.failed() && file.failed()) {
    return false;
  }
  std::array<char, line_reach> line{};
  copy_line(line.data(), prefix, end);
  file.append(line.data(), line_bytes(prefix, end));
  console.write_line(line.data(), line_bytes(prefix, end));
  return true;
}

}  // namespace

void enumerate_addresses(console_sink& console, std::uint32_t first) {
  // A console that cannot take a line ends the run: nothing else is
  // written to.
  if (console.failed()) {
    return;
  }
  for_each_line(first, [&console](const line_prefix& prefix, const line_end& end) {
    return console.write_line(prefix, end);
  });
}

void enumerate_addresses(console_sink& console, range_file& file, std::uint32_t first) {
  // Each line is placed in the file's block once and the console sends the
  // same bytes; at a block edge, or with a failed file, the line goes the
  // slow way. The run goes on while either sink can still take a line, so
  // that a lost console still leaves a complete file.
  for_each_line(first, [&console, &file](const line_prefix& prefix, const line_end& end) {
    const char* const line = file.place_line(prefix, end);
    if (line == nullptr) [[unlikely]] {
      return write_line_slowly(console, file, prefix, end);
    }
    console.write_line(line, line_bytes(prefix, end));
    return true;
  });
}

}  // namespace ipv4enum
