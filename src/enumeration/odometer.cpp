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

// Calls `write_lines(prefix, first, last)` for the addresses from number
// `first` to 255.255.255.255 in order, one call for each run of lines that
// share a prefix, made once, with the ends [first, last) of its lines; stops
// early once it returns false.
template <class lines_writer>
void for_each_prefix(std::uint32_t first, lines_writer write_lines) {
  octet_counters octets = counters_at(first);
  do {
    const line_prefix prefix = make_prefix(octets.a, octets.b, octets.c);
    if (!write_lines(prefix, &line_ends[static_cast<std::size_t>(octets.d)], line_ends.end()))
        [[unlikely]] {
      return;
    }
    octets.d = 255;
  } while (advance_octets(octets));
}

}  // namespace

void enumerate_addresses(console_sink& console, std::uint32_t first) {
  // A console that cannot take a line ends the run: nothing else is
  // written to.
  if (console.failed()) {
    return;
  }
  for_each_prefix(
      first, [&console](const line_prefix& prefix, const line_end* ends, const line_end* last) {
        return console.send_lines(prefix, ends, last);
      });
}

void enumerate_addresses(console_sink& console, range_file& file, std::uint32_t first) {
  // Each line is placed in the file's block once and the console sends the
  // same bytes; at a block edge, or with a failed file, the line goes the
  // slow way. The run goes on while either sink can still take a line, so
  // that a lost console still leaves a complete file.
  for_each_prefix(first, [&console, &file](const line_prefix& prefix, const line_end* ends,
                                           const line_end* last) {
    // Locals, which the system call's write leaves in registers.
    const line_prefix shared = prefix;
    for (; ends != last; ++ends) {
      const line_end end = *ends;
      if (!file.write_line(console, shared, end)) [[unlikely]] {
        return false;
      }
    }
    return true;
  });
}

}  // namespace ipv4enum
