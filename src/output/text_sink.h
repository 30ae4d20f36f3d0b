// The buffered text-mode channel that both sinks are built on: up to 512
// characters of pending text, handed to the system in one write per block.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "output/address_line.h"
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
      std::size_t crlf_count = 0;
      for (std::size_t i = 0; i < size; ++i) {
        if (text[i] == '\n') {
          *next++ = '\r';
          ++crlf_count;
        }
        *next++ = text[i];
      }
      if (crlf_count != 0) {
        limit_ += crlf_count;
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

  // Appends the address line `prefix` `end` when the block takes it whole
  // and the sink has not failed, and returns where it starts; otherwise
  // stores nothing and returns nullptr.
  char* put_line(const line_prefix& prefix, const line_end& end) {
    char* const line = next_;
    const std::size_t size = prefix.size + end.size;
    // The line's characters: its CR LF is one.
    if (!has_room(line, size - 1)) [[unlikely]] {
      return nullptr;
    }
    copy_line(line, prefix, end);
    next_ = line + size;
    ++limit_;
    return line;
  }

  // Hands every pending byte to the system in one write. When the system
  // does not take them all, the sink is failed and what was not taken stays
  // pending, at the front, so that a retry resumes at the exact byte.
  bool write_out() {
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

  // Writes the `size` bytes at `data`, which lie outside the pending text,
  // of which there is none. When the system does not take them all, the
  // sink is failed and what was not taken becomes its pending text.
  bool send(const char* data, std::size_t size) {
    assert(next_ == bytes_.data());
    return write_whole(data, size);
  }

  // Where a line is built when nothing is pending.
  [[nodiscard]] char* area() { return bytes_.data(); }

  // Marks the sink failed: from now on insertions are dropped.
  void set_failed();

  // Clears the mark; only ever done with nothing pending.
  void clear_failed();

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

  // One attempt to write the `size` bytes at `data`, which is all it takes
  // when the system takes them whole; anything else goes the slow way.
  bool write_whole(const char* data, std::size_t size) {
    const platform::raw_result first = platform::write_line(target_, data, size);
    if (first != static_cast<platform::raw_result>(size)) [[unlikely]] {
      return write_slowly(data, size, first);
    }
    return true;
  }
  // The rest of a write whose first attempt gave `first`; what the system
  // does not take becomes the pending text of the failed sink.
  [[gnu::cold]] bool write_slowly(const char* data, std::size_t size, platform::raw_result first);

  // Whether `size` more characters fit in the block with the next byte at
  // `next`; compared as addresses, so that no pointer leaves the area.
  [[nodiscard]] bool has_room(const char* next, std::size_t size) const {
    return reinterpret_cast<std::uintptr_t>(next) + size <=
           reinterpret_cast<std::uintptr_t>(limit_);
  }

  // The sink's invariant: the pending text is [bytes_, next_), already
  // translated (each LF stored behind its CR, so that a write cut between
  // the two leaves just the LF to send again). Unless the sink has failed,
  // the block takes limit_ - next_ more characters: limit_ is the area's
  // start plus 512 plus one for each CR LF pending, never past the area.
  // Once it has failed, limit_ is the area's start, so that every insertion
  // takes the slow way, which drops it.
  [[nodiscard]] bool invariant_holds() const {
    const char* const start = bytes_.data();
    if (failed_) {
      return limit_ == start && empty_limit_ == start && next_ >= start;
    }
    return start <= next_ && next_ <= limit_ && limit_ <= start + 2 * block_characters &&
           empty_limit_ == start + block_characters;
  }

  platform::handle target_;
  // A block of 512 characters needs at most 1,024 bytes; the slack lets an
  // octet's entry and a line's copies be made whole.
  static constexpr std::size_t slack = line_reach;
  static_assert(sizeof(octet_text) <= slack, "an octet's entry must fit behind a full area");
  std::array<char, 2 * block_characters + slack> bytes_{};
  // Where the next byte goes.
  char* next_ = bytes_.data();
  // Where the block's last character would end (see invariant_holds).
  char* limit_ = &bytes_[block_characters];
  // What limit_ becomes when nothing is pending.
  char* empty_limit_ = &bytes_[block_characters];
  bool failed_ = false;
  bool ever_failed_ = false;
};

}  // namespace ipv4enum
