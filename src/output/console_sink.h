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

  using text_sink::flush;

  // Inserts the address line `prefix` `end` and flushes, in one write:
  // built in the free block, or behind the pending text. Returns false once
  // the sink has failed.
  bool write_line(const line_prefix& prefix, const line_end& end) {
    if (!block_free()) [[unlikely]] {
      return write_line_behind(prefix, end);
    }
    char* const line = area();
    copy_line(line, prefix, end);
    return write_whole(line, line_bytes(prefix, end));
  }

  // The same for a line of `size` bytes already built at `line`, outside
  // this sink (in the range file's block); what the system does not take is
  // copied in, for later flushes to retry.
  bool write_line(const char* line, std::size_t size) {
    if (!block_free()) [[unlikely]] {
      return write_behind(line, size);
    }
    return write_whole(line, size);
  }

  // The last flush, after the program's work is done.
  void flush_at_exit() { flush(); }

 private:
  // A line when the block is not free: appended behind the pending text (or
  // dropped by a failed sink), then the flush.
  [[gnu::cold]] bool write_behind(const char* line, std::size_t size) {
    append(line, size);
    flush();
    return !failed();
  }
  [[gnu::cold]] bool write_line_behind(const line_prefix& prefix, const line_end& end) {
    std::array<char, line_reach> line{};
    copy_line(line.data(), prefix, end);
    return write_behind(line.data(), line_bytes(prefix, end));
  }
};

}  // namespace ipv4enum
