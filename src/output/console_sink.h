// The program's only channel to standard output.
#pragma once

#include <cstring>

#include "output/text_sink.h"
#include "platform/platform.h"

namespace ipv4enum {

// Text goes out only at a flush, when a full block takes one more character,
// and when an address line is sent; never because a line ended.
class console_sink : public text_sink {
 public:
  explicit console_sink(platform::handle target) : text_sink(target) {}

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

  using text_sink::write_line;
};

}  // namespace ipv4enum
