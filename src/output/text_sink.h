// The buffered text-mode channel that both sinks are built on: a block of up
// to 512 characters of text, each LF held as the CR LF it goes out as, handed
// to the system in one write.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>

#include "output/address_line.h"
#include "platform/platform.h"

namespace ipv4enum {

// The state is the block's pending bytes, [block, next_); end_, where the
// block is full: 512 bytes past its start and one more for each pending CR
// LF, which is two bytes but one of the block's 512 characters; and the
// failed_ mark, which is sticky. A failed sink takes no text: its end_ is
// next_, so that every insertion meets a full block and goes the slow way,
// which drops it.
//
// Invariant: block <= next_ <= block + 1024, and end_ == next_ when failed,
// else end_ == block + 512 + the CR LFs in [block, next_), so that
// 512 - (end_ - next_) characters, at most 512, are pending.
class text_sink {
 public:
  // Characters a block holds; a full block goes out when one more arrives.
  static constexpr std::size_t block_characters = 512;

  [[nodiscard]] bool failed() const { return failed_; }

  text_sink(const text_sink&) = delete;
  text_sink& operator=(const text_sink&) = delete;
  text_sink(text_sink&&) = delete;
  text_sink& operator=(text_sink&&) = delete;

 protected:
  // A sink on `target`, failed from the start when `failed` (a range file
  // that did not open).
  text_sink(platform::handle target, bool failed) : target_(target) {
    if (failed) {
      fail();
    }
  }
  ~text_sink() = default;

  // Appends the `size` characters of `text`, each LF as CR LF; the character
  // that finds the block full sends it first. A failed sink drops them, and
  // so does one whose block cannot go out, from that character on.
  void put(const char* text, std::size_t size);

  // Appends the address line `prefix` `end`, as put would, splitting it at a
  // block edge.
  void put_line(const line_prefix& prefix, const line_end& end);

  // Places the address line `prefix` `end` in the block when the block takes
  // it whole, and has `console`, another sink, send the same bytes from
  // there, as send_lines sends a line; the bytes are the console's only for
  // that send. Returns whether it placed the line; when not, nothing is
  // stored or sent.
  bool place_line(const line_prefix& prefix, const line_end& end, text_sink& console) {
    assert(&console != this);
    const std::size_t characters = line_characters(prefix, end);
    if (end_ - next_ < static_cast<std::ptrdiff_t>(characters)) [[unlikely]] {
      return false;
    }
    char* const line = next_;
    copy_line(line, prefix, end);
    next_ = line + line_bytes(prefix, end);
    end_ += line_crlfs;
    assert(invariant_holds());
    console.send_line(line, line_bytes(prefix, end));
    return true;
  }

  // Sends the lines `prefix` e, for each e of [first, last), in order, each
  // in one write of its own from a free block; behind pending text each is
  // put behind it and flushed, so that a line that passes the block's edge
  // goes out in two. True when the system took them all; at the first it
  // does not take whole, or on a failed sink, it stops: what the system did
  // not take stays pending, to be retried, and it returns false.
  bool send_lines(const line_prefix& prefix, const line_end* first, const line_end* last) {
    if (!block_free()) [[unlikely]] {
      return send_behind(prefix, first, last);
    }
    // Held in locals, which no write can change, so that they stay in
    // registers across the writes.
    char* const line = next_;
    const platform::handle target = target_;
    const line_prefix shared = prefix;
    for (; first != last; ++first) {
      copy_line(line, shared, *first);
      if (!send(target, line, line_bytes(shared, *first))) [[unlikely]] {
        return false;
      }
    }
    return true;
  }

  // Hands every pending byte to the system, a failed sink's too. What the
  // system does not take stays pending, at the front, and fails the sink.
  // Returns whether all were taken.
  bool flush();

  [[nodiscard]] platform::handle target() const { return target_; }

  // Marks the sink failed: from now on it takes no text.
  void fail();

  // Ends the sink's use: drops what is pending, marks it failed and forgets
  // its handle, so that nothing given to it later reaches the system.
  void end_use();

 private:
  // Nothing pending, and not failed.
  [[nodiscard]] bool block_free() const { return end_ - next_ == whole_block; }

  // Sends the `size` bytes at `line`, a line another sink placed in its
  // block, as send_lines sends one.
  bool send_line(const char* line, std::size_t size) {
    if (!block_free()) [[unlikely]] {
      return send_behind(line, size);
    }
    return send(target_, line, size);
  }

  // Writes the `size` bytes at `data` to `target`, the sink's own: the one
  // way bytes leave the sink, given the block's pending bytes themselves or
  // a line while nothing is pending. What the system does not take becomes
  // the pending text of the failed sink. Returns whether all were taken.
  bool send(platform::handle target, const char* data, std::size_t size) {
    const std::size_t taken = platform::write_all(target, data, size);
    if (taken != size) [[unlikely]] {
      keep_untaken(data + taken, size - taken);
      return false;
    }
    return true;
  }

  [[gnu::cold]] void keep_untaken(const char* data, std::size_t size);
  [[gnu::cold]] bool send_behind(const line_prefix& prefix, const line_end* first,
                                 const line_end* last);
  [[gnu::cold]] bool send_behind(const char* line, std::size_t size);
  // Empties a full block for the next character: false on a failed sink, or
  // when the block cannot go out.
  [[gnu::cold]] bool make_room();

  [[nodiscard]] bool invariant_holds() const {
    const char* const block = bytes_.data();
    if (next_ < block || next_ > block + 2 * block_characters) {
      return false;
    }
    if (failed_) {
      return end_ == next_;
    }
    std::ptrdiff_t crlfs = 0;
    for (const char* at = block; at + 1 < next_; ++at) {
      crlfs += at[0] == '\r' && at[1] == '\n' ? 1 : 0;
    }
    return end_ == block + whole_block + crlfs && next_ <= end_;
  }

  static constexpr auto whole_block = static_cast<std::ptrdiff_t>(block_characters);

  platform::handle target_;
  // A block of 512 characters is at most 1,024 bytes; the slack lets a
  // line's copies be made whole.
  std::array<char, 2 * block_characters + line_reach> bytes_{};
  char* next_ = bytes_.data();
  char* end_ = bytes_.data() + block_characters;
  bool failed_ = false;
};

}  // namespace ipv4enum
