#include "output/text_sink.h"

namespace ipv4enum {

char* text_sink::put_slowly(const char* text, std::size_t size) {
  if (failed_) {
    return next_;
  }
  for (std::size_t i = 0; i < size; ++i) {
    // The byte that finds the block full sends it; if that fails, it and
    // the rest of the piece are dropped.
    if (next_ == limit_ && !write_out()) {
      set_failed();
      return next_;
    }
    if (text[i] == '\n') {
      *next_++ = '\r';
      ++limit_;
    }
    *next_++ = text[i];
  }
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

bool text_sink::write_out_slowly(platform::transfer first) {
  const std::size_t size = pending_size();
  // The first attempt counts as the first turn of the write loop, which
  // goes on after a part taken, an interruption or a wait.
  std::size_t taken = 0;
  bool go_on = true;
  switch (first.status) {
    case platform::outcome::done:
      taken = first.bytes;
      go_on = first.bytes != 0;
      break;
    case platform::outcome::interrupted:
      break;
    case platform::outcome::would_block:
      platform::calls.wait(target_, true);
      break;
    case platform::outcome::failed:
      go_on = false;
      break;
  }
  if (go_on && taken < size) {
    taken += platform::write_all(target_, &bytes_[taken], size - taken);
  }
  if (taken == size) {
    drop_pending();
    return true;
  }
  std::memmove(bytes_.data(), &bytes_[taken], size - taken);
  next_ = &bytes_[size - taken];
  // Every LF still pending has its CR before it, except one at the front
  // whose CR the system took: that LF is a character of one byte.
  std::size_t characters = size - taken;
  for (std::size_t i = 1; i < size - taken; ++i) {
    if (bytes_[i] == '\n') {
      --characters;
    }
  }
  assert(characters <= block_characters);
  limit_ = failed_ ? bytes_.data() : next_ + (block_characters - characters);
  return false;
}

}  // namespace ipv4enum
