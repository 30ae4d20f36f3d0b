#include "output/text_sink.h"

#include <algorithm>
#include <cstring>

#include "output/decimal.h"

namespace ipv4enum {

void text_sink::put(const char* text, std::size_t size) {
  // Translated a piece at a time, so that append is the one place that
  // stores pending bytes.
  constexpr std::size_t piece = 64;
  std::array<char, 2 * piece> translated;  // NOLINT: filled before use
  while (size != 0 && !failed()) {
    const std::size_t n = std::min(size, piece);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (text[i] == '\n') {
        translated[bytes++] = '\r';
      }
      translated[bytes++] = text[i];
    }
    append(translated.data(), bytes);
    text += n;
    size -= n;
  }
}

void text_sink::put_int(std::int32_t value) {
  std::array<char, max_int_text> text{};
  put(text.data(), format_int(value, text.data()));
}

void text_sink::append(const char* bytes, std::size_t size) {
  const char* const end = bytes + size;
  while (bytes != end && !failed()) {
    // The character that finds the block full sends it; if that fails, it
    // and the rest are dropped.
    if (room_ == 0 && !flush()) {
      break;
    }
    // Held in locals while the block has room, since a stored byte could
    // alias the members.
    char* next = next_;
    std::ptrdiff_t room = room_;
    for (; bytes != end && room != 0; --room) {
      const bool crlf = bytes[0] == '\r' && bytes + 1 != end && bytes[1] == '\n';
      *next++ = *bytes++;
      if (crlf) {
        *next++ = *bytes++;
      }
    }
    next_ = next;
    room_ = room;
  }
  assert(invariant_holds());
}

bool text_sink::flush() {
  const auto size = static_cast<std::size_t>(next_ - bytes_.data());
  if (size == 0) {
    return true;
  }
  if (!write_whole(bytes_.data(), size)) [[unlikely]] {
    return false;
  }
  drop_pending();
  return true;
}

void text_sink::set_failed() {
  ever_failed_ = true;
  room_ = -1;
  assert(invariant_holds());
}

void text_sink::clear_failed() {
  assert(next_ == bytes_.data());
  room_ = whole_block;
  assert(invariant_holds());
}

void text_sink::drop_pending() {
  next_ = bytes_.data();
  if (!failed()) {
    room_ = whole_block;
  }
  assert(invariant_holds());
}

bool text_sink::finish_write(const char* data, std::size_t size, platform::raw_result first) {
  platform::raw_result result = first;
  std::size_t taken = 0;
  for (;;) {
    const platform::outcome how = platform::classify(result);
    if (how == platform::outcome::done) {
      const auto n = static_cast<std::size_t>(result);
      if (n == 0) {
        break;
      }
      taken += std::min(n, size - taken);
      if (taken == size) {
        return true;
      }
    } else if (how == platform::outcome::would_block) {
      platform::wait_until_writable(target_);
    } else if (how == platform::outcome::failed) {
      break;
    }
    // Short, interrupted, or now ready: the next attempt starts at the
    // first byte not taken.
    result = platform::write_attempt(target_, data + taken, size - taken);
  }
  // What was not taken may lie in the area itself.
  std::memmove(bytes_.data(), data + taken, size - taken);
  next_ = &bytes_[size - taken];
  set_failed();
  return false;
}

bool text_sink::invariant_holds() const {
  const char* const start = bytes_.data();
  if (next_ < start || next_ > start + 2 * block_characters) {
    return false;
  }
  if (failed()) {
    return room_ == -1 && ever_failed_;
  }
  std::ptrdiff_t crlfs = 0;
  for (const char* at = start; at != next_; ++at) {
    if (*at == '\n') {
      if (at == start || at[-1] != '\r') {
        return false;
      }
      ++crlfs;
    }
  }
  return room_ == whole_block - (next_ - start - crlfs) && room_ >= 0;
}

}  // namespace ipv4enum
