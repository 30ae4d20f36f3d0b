#include "output/text_sink.h"

#include <algorithm>
#include <cstring>

namespace ipv4enum {

void text_sink::put(const char* text, std::size_t size) {
  // Translated a piece at a time, so that append is the one place that
  // stores pending bytes.
  constexpr std::size_t piece = 64;
  std::array<char, 2 * piece> translated;  // NOLINT: filled before use
  while (size != 0) {
    const std::size_t n = std::min(size, piece);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (text[i] == '\n') {
        translated[bytes++] = '\r';
      }
      translated[bytes++] = text[i];
    }
    append(translated.data(), bytes);
    if (room_ < 0) {
      return;  // dropped, and the rest with it
    }
    text += n;
    size -= n;
  }
}

void text_sink::append(const char* bytes, std::size_t size) {
  const char* const end = bytes + size;
  if (bytes == end) {
    return;
  }
  if (room_ < 0) {
    if (!failed_) {
      set_failed();
    }
    return;
  }
  // An LF that follows a pending CR is that CR's line end, which a call
  // before this one began: it joins the CR's character, even in a full
  // block. (A CR of the pending text can only be unpaired when it is last.)
  if (*bytes == '\n' && next_ != bytes_.data() && next_[-1] == '\r') {
    *next_++ = *bytes++;
  }
  while (bytes != end) {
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
  next_ = bytes_.data();
  if (!failed_) {
    room_ = whole_block;
  }
  assert(invariant_holds());
  return true;
}

bool text_sink::write_behind(const char* line, std::size_t size) {
  append(line, size);
  flush();
  return !failed_;
}

bool text_sink::write_line_behind(const line_prefix& prefix, const line_end& end) {
  std::array<char, line_reach> line{};
  copy_line(line.data(), prefix, end);
  return write_behind(line.data(), line_bytes(prefix, end));
}

void text_sink::set_failed() {
  failed_ = true;
  ever_failed_ = true;
  room_ = no_room;
  assert(invariant_holds());
}

void text_sink::take_text() {
  assert(!failed_ && next_ == bytes_.data());
  room_ = whole_block;
  assert(invariant_holds());
}

void text_sink::stop_taking_text(bool good) {
  next_ = bytes_.data();
  room_ = no_room;
  failed_ = !good;
  ever_failed_ = ever_failed_ || !good;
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
  if (failed_ && room_ != no_room) {
    return false;
  }
  if (room_ == no_room) {
    // Only a failed sink keeps text it could not send; a sink that takes no
    // text otherwise holds none.
    return (failed_ && ever_failed_) || next_ == start;
  }
  std::ptrdiff_t pairs = 0;
  for (const char* at = start; at != next_; ++at) {
    pairs += *at == '\n' && at != start && at[-1] == '\r' ? 1 : 0;
  }
  return room_ == whole_block - (next_ - start - pairs) && room_ >= 0;
}

}  // namespace ipv4enum
