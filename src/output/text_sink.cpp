#include "output/text_sink.h"

namespace ipv4enum {
namespace {

// Goes on with a write of `size` bytes at `data` to `target` whose last
// attempt gave `result`: resumes after a short write, retries an
// interruption, waits when the handle is not ready, and stops at a failure
// or a write that took nothing. Returns how many bytes were taken in all.
std::size_t write_rest(platform::handle target, const char* data, std::size_t size,
                       platform::raw_result result) {
  std::size_t taken = 0;
  for (;;) {
    switch (platform::classify(result)) {
      case platform::outcome::done: {
        const auto n = static_cast<std::size_t>(result);
        if (n == 0) {
          return taken;
        }
        taken += n < size - taken ? n : size - taken;
        if (taken == size) {
          return taken;
        }
        break;
      }
      case platform::outcome::interrupted:
        break;
      case platform::outcome::would_block:
        platform::wait(target, true);
        break;
      case platform::outcome::failed:
        return taken;
    }
    result = platform::write_line(target, data + taken, size - taken);
  }
}

}  // namespace

void text_sink::set_failed() {
  failed_ = true;
  ever_failed_ = true;
  limit_ = bytes_.data();
  empty_limit_ = bytes_.data();
  assert(invariant_holds());
}

void text_sink::clear_failed() {
  assert(next_ == bytes_.data());
  failed_ = false;
  limit_ = &bytes_[block_characters];
  empty_limit_ = limit_;
  assert(invariant_holds());
}

char* text_sink::put_slowly(const char* text, std::size_t size) {
  if (failed_) {
    return next_;
  }
  for (std::size_t i = 0; i < size; ++i) {
    // The byte that finds the block full sends it; if that fails, it and
    // the rest of the piece are dropped.
    if (next_ == limit_ && !write_out()) {
      return next_;
    }
    if (text[i] == '\n') {
      *next_++ = '\r';
      ++limit_;
    }
    *next_++ = text[i];
  }
  assert(invariant_holds());
  return next_;
}

char* text_sink::put_int_slowly(std::int32_t value) {
  // A failed sink drops the piece; no need to format it first.
  if (failed_) {
    return next_;
  }
  std::array<char, max_int_text> text{};
  return put_slowly(text.data(), format_int(value, text.data()));
}

bool text_sink::write_slowly(const char* data, std::size_t size, platform::raw_result first) {
  const std::size_t taken = write_rest(target_, data, size, first);
  if (taken == size) {
    return true;
  }
  // What was not taken may lie in the area itself.
  std::memmove(bytes_.data(), data + taken, size - taken);
  next_ = &bytes_[size - taken];
  set_failed();
  return false;
}

}  // namespace ipv4enum
