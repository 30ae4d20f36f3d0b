#include "control/input_stream.h"

#include <cassert>
#include <cstring>

#include "output/console_sink.h"

namespace ipv4enum {
namespace {

constexpr char ctrl_z = '\x1a';

// Reads up to `size` bytes from `source` into `data`, retrying
// interruptions and waiting on a non-blocking handle; 0 means the end of
// input or an error, a failed wait included.
std::size_t read_some(platform::handle source, char* data, std::size_t size) {
  for (;;) {
    const platform::raw_result result = platform::read_once(source, data, size);
    switch (platform::classify(result)) {
      case platform::outcome::done:
        return static_cast<std::size_t>(result);
      case platform::outcome::interrupted:
        break;
      case platform::outcome::would_block:
        if (!platform::wait_until_readable(source)) {
          return 0;
        }
        break;
      case platform::outcome::failed:
        return 0;
    }
  }
}

}  // namespace

void input_stream::compact() {
  // Keep the last few consumed bytes so that a token can be unread.
  const std::size_t from = position_ > max_unread ? position_ - max_unread : 0;
  std::memmove(buffer_.data(), &buffer_[from], end_ - from);
  discarded_ += from;
  position_ -= from;
  end_ -= from;
}

bool input_stream::fill() {
  if (ended_) {
    return false;
  }
  tie_.flush();
  compact();
  assert(end_ + chunk_size <= buffer_.size());
  const std::size_t got = read_some(source_, &buffer_[end_], chunk_size);
  if (got == 0) {
    ended_ = true;
    return false;
  }
  received_ += got;
  const auto* stop = static_cast<const char*>(std::memchr(&buffer_[end_], ctrl_z, got));
  if (stop == nullptr) {
    end_ += got;
    return true;
  }
  // Ctrl+Z drops itself and the rest of this read. From a console the next
  // read waits again, unless this one delivered nothing; otherwise the input
  // has ended for good.
  const auto delivered = static_cast<std::size_t>(stop - &buffer_[end_]);
  if (console_ < 0) {
    console_ = platform::is_console(source_) ? 1 : 0;
  }
  if (console_ == 0 || delivered == 0) {
    ended_ = true;
  }
  end_ += delivered;
  return delivered != 0;
}

int input_stream::peek() {
  if (position_ == end_ && !fill()) {
    width_ = 0;
    return end_of_input;
  }
  width_ = 1;
  const char c = buffer_[position_];
  if (c == '\r') {
    // A CR is a line end only with the LF behind it, which may be in the
    // next read.
    if (position_ + 1 == end_) {
      fill();
    }
    if (position_ + 1 < end_ && buffer_[position_ + 1] == '\n') {
      width_ = 2;
      return '\n';
    }
  }
  return static_cast<unsigned char>(buffer_[position_]);
}

void input_stream::unread(std::size_t count) {
  assert(count <= max_unread && count <= position_);
  position_ -= count;
}

void input_stream::give_back() const {
  // Bytes behind a Ctrl+Z were received but are never consumed, so the
  // distance leaves the position on the Ctrl+Z. (From a console, where the
  // move always fails, bytes dropped behind an earlier Ctrl+Z count too.)
  const std::uint64_t consumed = discarded_ + position_;
  const std::uint64_t distance = received_ - consumed;
  if (distance != 0) {
    (void)platform::seek_back(source_, static_cast<std::size_t>(distance));
  }
}

}  // namespace ipv4enum
