// The buffered text-mode channel that both sinks are built on: up to 512
// characters of pending text, handed to the system in one write per block.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "output/decimal.h"
#include "platform/platform.h"

namespace ipv4enum {

class text_sink {
 public:
  // Characters a block holds; a full block goes out when one more arrives.
  static constexpr std::size_t block_characters = 512;

  // Set by the first failure; later insertions are dropped.
  [[nodiscard]] bool failed() const { return failed_; }

  // Set by every failure and never cleared, not even by a good close.
  [[nodiscard]] bool ever_failed() const { return ever_failed_; }

  text_sink(const text_sink&) = delete;
  text_sink& operator=(const text_sink&) = delete;
  text_sink(text_sink&&) = delete;
  text_sink& operator=(text_sink&&) = delete;

 protected:
  explicit text_sink(platform::handle target) : target_(target) {}
  ~text_sink() = default;

  // Appends `size` characters of `text`; a full block is written out first
  // whenever one more character arrives.
  void put(const char* text, std::size_t size) {
    // The slow path returns where it left the next byte, so that after
    // either path the compiler holds it in a register instead of reloading
    // it behind every byte stored.
    char* next = next_;
    if (!has_room(next, size)) [[unlikely]] {
      next = put_slowly(text, size);
    } else {
      std::size_t line_ends = 0;
      for (std::size_t i = 0; i < size; ++i) {
        if (text[i] == '\n') {
          *next++ = '\r';
          ++line_ends;
        }
        *next++ = text[i];
      }
      if (line_ends != 0) {
        limit_ += line_ends;
      }
    }
    next_ = next;
  }

  // Appends the decimal form of `value`.
  void put_int(std::int32_t value) {
    // An octet that fits is a table look-up and one four-byte move; every
    // other case, a full block included, goes the slow way.
    const auto small = static_cast<std::uint32_t>(value);
    char* next = next_;
    if (small >= octet_texts.size() || !has_room(next, octet_texts[small].size)) [[unlikely]] {
      next = put_int_slowly(value);
    } else {
      // The area has slack behind its end, so the entry's four bytes are
      // copied whole; what lies behind the digits is overwritten next.
      const octet_text& octet = octet_texts[small];
      std::memcpy(next, &octet, sizeof octet);
      next += octet.size;
    }
    next_ = next;
  }

  // Hands every pending byte to the system in one write. Returns false when
  // the system did not take them all; what it did not take stays pending,
  // at the front, so that a retry resumes at the exact byte.
  bool write_out() {
    const std::size_t size = pending_size();
    if (size == 0) {
      return true;
    }
    // One attempt that takes everything is the usual case; anything else
    // goes on through the full write loop.
    const platform::transfer first = platform::calls.write(target_, bytes_.data(), size);
    if (first.status != platform::outcome::done || first.bytes != size) [[unlikely]] {
      return write_out_slowly(first);
    }
    drop_pending();
    return true;
  }

  // Marks the sink failed: from now on insertions are dropped.
  void set_failed() {
    failed_ = true;
    ever_failed_ = true;
    limit_ = bytes_.data();
    empty_limit_ = bytes_.data();
  }

  // Clears the mark; only ever done with nothing pending.
  void clear_failed() {
    assert(pending_size() == 0);
    failed_ = false;
    limit_ = &bytes_[block_characters];
    empty_limit_ = limit_;
  }

  void drop_pending() {
    next_ = bytes_.data();
    limit_ = empty_limit_;
  }

  [[nodiscard]] platform::handle target() const { return target_; }
  void set_target(platform::handle target) { target_ = target; }

 private:
  // Appends with a write-out whenever the block is full; returns where the
  // next byte goes.
  [[gnu::cold]] char* put_slowly(const char* text, std::size_t size);
  [[gnu::cold]] char* put_int_slowly(std::int32_t value);
  [[gnu::cold]] bool write_out_slowly(platform::transfer first);

  // Whether `size` more characters fit in the block with the next byte at
  // `next`; compared as addresses, so that no pointer leaves the area.
  [[nodiscard]] bool has_room(const char* next, std::size_t size) const {
    return reinterpret_cast<std::uintptr_t>(next) + size <=
           reinterpret_cast<std::uintptr_t>(limit_);
  }

  [[nodiscard]] std::size_t pending_size() const {
    return static_cast<std::size_t>(next_ - bytes_.data());
  }

  platform::handle target_;
  // Pending text, already translated: each LF is stored behind its CR, so a
  // write cut between the two leaves just the LF to send again. A block of
  // 512 characters needs at most 1,024 bytes; the slack lets an octet's
  // entry be copied whole.
  static constexpr std::size_t slack = 4;
  static_assert(sizeof(octet_text) <= slack, "an octet's entry must fit behind a full area");
  std::array<char, 2 * block_characters + slack> bytes_{};
  // Where the next byte goes.
  char* next_ = bytes_.data();
  // Where the block's last character would end: limit_ - next_ is the
  // number of characters the block still takes, since every CR LF stored
  // moves it one byte further. It is the area's start once failed, so that
  // a failed sink always takes the slow path.
  char* limit_ = &bytes_[block_characters];
  // What limit_ becomes when nothing is pending.
  char* empty_limit_ = &bytes_[block_characters];
  bool failed_ = false;
  bool ever_failed_ = false;
};

}  // namespace ipv4enum
