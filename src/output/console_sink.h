// The program's only channel to standard output.
#pragma once

#include <cstdint>
#include <cstring>

#include "output/text_sink.h"
#include "platform/platform.h"

namespace ipv4enum {

// Text goes out only at a flush, when a full block takes one more character,
// and at the exit-time flush; never because a line ended.
class console_sink : public text_sink {
 public:
  explicit console_sink(platform::handle target) : text_sink(target) {}

  // Turns the console's text green, without a byte on standard output.
  static void colour_step() { platform::set_console_green(); }

  console_sink& write_text(const char* text) {
    put(text, std::strlen(text));
    return *this;
  }

  console_sink& write_int(std::int32_t value) {
    put_int(value);
    return *this;
  }

  console_sink& write_char(char c) {
    put(&c, 1);
    return *this;
  }

  // Hands everything pending to the system; a failed sink still retries the
  // bytes that were pending when it failed.
  console_sink& flush() {
    write_out();
    return *this;
  }

  // The address line `prefix` `end` in one write, as insertions and a flush
  // would send it, with nothing pending and the sink not failed. Returns
  // false once the sink has failed.
  bool write_line(const line_prefix& prefix, const line_end& end) {
    char* const line = area();
    copy_line(line, prefix, end);
    return send(line, prefix.size + end.size);
  }

  // The same for a line already in its text-mode form at `line`, outside
  // this sink (in the range file's block); what the system does not take is
  // copied in, for later flushes to retry.
  bool write_placed_line(const char* line, std::size_t size) { return send(line, size); }

  // The last flush, after the program's work is done.
  void flush_at_exit() { flush(); }
};

}  // namespace ipv4enum
