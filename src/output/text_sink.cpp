#include "output/text_sink.h"

#include <cstring>

namespace ipv4enum {

void text_sink::put(const char* text, std::size_t size) {
  for (const char* const stop = text + size; text != stop; ++text) {
    if (next_ == end_ && !make_room()) {
      return;
    }
    if (*text == '\n') {
      *next_++ = '\r';
      ++end_;
    }
    *next_++ = *text;
  }
  assert(invariant_holds());
}

void text_sink::put_line(const line_prefix& prefix, const line_end& end) {
  put(prefix.text.data(), prefix.size);
  // The end's digits, then its CR LF as the LF that put makes it.
  put(end.text.data(), end.size - 2U);
  put("\n", 1);
}

bool text_sink::flush() {
  const auto size = static_cast<std::size_t>(next_ - bytes_.data());
  if (size == 0) {
    return true;
  }
  if (!send(target_, bytes_.data(), size)) [[unlikely]] {
    return false;
  }
  next_ = bytes_.data();
  end_ = failed_ ? next_ : next_ + whole_block;
  assert(invariant_holds());
  return true;
}

void text_sink::keep_untaken(const char* data, std::size_t size) {
  // What was not taken may lie in the block itself.
  std::memmove(bytes_.data(), data, size);
  next_ = bytes_.data() + size;
  fail();
}

bool text_sink::send_behind(const line_prefix& prefix, const line_end* first,
                            const line_end* last) {
  for (; first != last; ++first) {
    put_line(prefix, *first);
    if (!flush() || failed_) {
      return false;
    }
  }
  return true;
}

bool text_sink::send_behind(const char* line, std::size_t size) {
  // Its bytes end in CR LF, the LF that put makes of an LF.
  put(line, size - 2U);
  put("\n", 1);
  return flush() && !failed_;
}

bool text_sink::make_room() { return !failed_ && flush(); }

void text_sink::fail() {
  failed_ = true;
  end_ = next_;
  assert(invariant_holds());
}

void text_sink::end_use() {
  next_ = bytes_.data();
  fail();
  target_ = platform::no_handle;
}

}  // namespace ipv4enum
