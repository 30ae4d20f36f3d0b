// The program's text channel to standard output.
#pragma once

#include <cstring>

#include "output/text_sink.h"
#include "platform/platform.h"

namespace ipv4enum {

// Text goes out only at a flush, when a full block takes one more character,
// and when an address line is sent; never because a line ended. (The one
// other write to standard output is the colour's escape, on a terminal that
// cannot be opened again.)
class console_sink : public text_sink {
 public:
  explicit console_sink(platform::handle target) : text_sink(target, false) {}

  // Turns the console's text green, without a byte of the program's text.
  static void colour_step() { platform::set_console_green(); }

  console_sink& write_text(const char* text) {
    put(text, std::strlen(text));
    return *this;
  }

  console_sink& write_char(char c) {
    put(&c, 1);
    return *this;
  }

  console_sink& flush() {
    text_sink::flush();
    return *this;
  }

  // Sends address lines built here, as text_sink says: each in one write of
  // its own, behind anything pending; false once the sink has failed, which
  // then keeps only what it could not take. (A line placed in the range
  // file's block is sent the same way, by range_file::write_line.)
  using text_sink::send_lines;
};

}  // namespace ipv4enum
