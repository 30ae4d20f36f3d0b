#include "output/text_sink.h"

namespace ipv4enum {

void text_sink::put_slowly(const char* text, std::size_t size) {
  if (failed_) {
    return;
  }
  for (std::size_t i = 0; i < size; ++i) {
    // The byte that finds the block full sends it; if that fails, it and
    // the rest of the piece are dropped.
    if (characters_ == block_characters && !write_out()) {
      set_failed();
      return;
    }
    store(text[i]);
    ++characters_;
  }
  check_invariant();
}

bool text_sink::write_out() {
  if (size_ == 0) {
    return true;
  }
  const std::size_t taken = platform::write_all(target_, bytes_.data(), size_);
  if (taken == size_) {
    drop_pending();
    return true;
  }
  std::memmove(bytes_.data(), &bytes_[taken], size_ - taken);
  size_ -= taken;
  // Every LF still pending has its CR before it, except one at the front
  // whose CR the system took: that LF is a character of one byte.
  characters_ = size_;
  for (std::size_t i = 1; i < size_; ++i) {
    if (bytes_[i] == '\n') {
      --characters_;
    }
  }
  check_invariant();
  return false;
}

}  // namespace ipv4enum
