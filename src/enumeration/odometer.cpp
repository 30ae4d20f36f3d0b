#include "enumeration/odometer.h"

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

// The line prefix.d, when the fast way cannot take it: the file by its
// insertions, a block edge and a failed file included, then the console,
// which a failed console makes a retry of what it could not take. Returns
// false, writing nothing, once both sinks have failed.
[[gnu::cold]] bool write_line_slowly(console_sink& console, range_file& file,
                                     const line_prefix& prefix, std::int32_t d) {
  if (console.failed() && file.failed()) {
    return false;
  }
  file.write_text(prefix.text.data()).write_int(d).write_text("\n");
  if (console.failed()) {
    console.flush();
  } else {
    console.write_line(prefix, line_ends[static_cast<std::uint8_t>(d)]);
  }
  return true;
}

}  // namespace

void enumerate_addresses(console_sink& console, std::uint32_t first) {
  // A console that cannot take a line ends the run: nothing else is
  // written to.
  if (console.failed()) {
    return;
  }
  octet_counters octets = counters_at(first);
  do {
    const line_prefix prefix = make_prefix(octets.a, octets.b, octets.c);
    for (std::int32_t d = octets.d; d < 256; ++d) {
      if (!console.write_line(prefix, line_ends[static_cast<std::uint8_t>(d)])) [[unlikely]] {
        return;
      }
    }
    // The last line of this prefix is written; the advance carries.
    octets.d = 255;
  } while (advance_octets(octets));
}

void enumerate_addresses(console_sink& console, range_file& file, std::uint32_t first) {
  // Each line is placed in the file's block once and the console sends the
  // same bytes, while both sinks are healthy and the line lies inside one
  // block; anything else goes the slow way. The run goes on while either
  // sink can still take a line, so that a lost console still leaves a
  // complete file.
  octet_counters octets = counters_at(first);
  bool console_healthy = !console.failed();
  do {
    const line_prefix prefix = make_prefix(octets.a, octets.b, octets.c);
    for (std::int32_t d = octets.d; d < 256; ++d) {
      const line_end& end = line_ends[static_cast<std::uint8_t>(d)];
      const char* const line = console_healthy ? file.place_line(prefix, end) : nullptr;
      if (line == nullptr) [[unlikely]] {
        if (!write_line_slowly(console, file, prefix, d)) {
          return;
        }
        console_healthy = !console.failed();
        continue;
      }
      console_healthy = console.write_placed_line(line, prefix.size + end.size);
    }
    octets.d = 255;
  } while (advance_octets(octets));
}

}  // namespace ipv4enum
