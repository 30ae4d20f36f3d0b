// The buffered text-mode channel that both sinks are built on: up to 512
// characters of pending text, handed to the system in one write per block.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "output/address_line.h"
#include "platform/platform.h"

namespace ipv4enum {

class text_sink {
 public:
  // Characters a block holds; a full block goes out when one more arrives.
  static constexpr std::size_t block_characters = 512;

  // Set by the first failure; later insertions are dropped.
  [[nodiscard]] bool failed() const { return room_ < 0; }

  // Set by every failure and never cleared, not even by a good close.
  [[nodiscard]] bool ever_failed() const { return ever_failed_; }

  text_sink(const text_sink&) = delete;
  text_sink& operator=(const text_sink&) = delete;
  text_sink(text_sink&&) = delete;
  text_sink& operator=(text_sink&&) = delete;

 protected:
  explicit text_sink(platform::handle target) : target_(target) { assert(invariant_holds()); }
  ~text_sink() = default;

  // Appends `size` characters of `text`, each LF as CR LF.
  void put(const char* text, std::size_t size);

  // Appends the decimal form of `value`.
  void put_int(std::int32_t value);

  // Appends `size` bytes of text already in its text-mode form, a CR
  // directly before an LF being that LF's: a full block goes out whenever
  // one more character arrives, so that the bytes are split at the block's
  // edge, never between a CR and its LF.
  void append(const char* bytes, std::size_t size);

  // Appends the address line `prefix` `end` when the block takes it whole
  // and the sink has not failed, and returns where it starts; otherwise
  // stores nothing and returns nullptr.
  char* place_line(const line_prefix& prefix, const line_end& end) {
    const auto characters = static_cast<std::ptrdiff_t>(line_characters(prefix, end));
    if (room_ < characters) [[unlikely]] {
      return nullptr;
    }
    char* const line = next_;
    copy_line(line, prefix, end);
    next_ = line + line_bytes(prefix, end);
    room_ -= characters;
    assert(invariant_holds());
    return line;
  }

  // Hands every pending byte to the system. When the system does not take
  // them all, the sink is failed and what was not taken stays pending, at
  // the front, so that the next flush resumes at the exact byte; a failed
  // sink still retries them. Returns false when not all were taken.
  bool flush();

  // Whether the whole block is free: nothing pending, and not failed.
  [[nodiscard]] bool block_free() const { return room_ == whole_block; }

  // Where a line is built when the block is free.
  [[nodiscard]] char* area() { return bytes_.data(); }

  // Writes the `size` bytes at `data` with nothing pending (only the
  // pending text itself may be at `data`), one attempt and as many more as
  // the system needs; the one way bytes leave the sink. When the system does
  // not take them all, the sink is failed and what was not taken becomes its
  // pending text. Returns whether all were taken.
  bool write_whole(const char* data, std::size_t size) {
    const platform::raw_result first = platform::write_attempt(target_, data, size);
    if (first != static_cast<platform::raw_result>(size)) [[unlikely]] {
      return finish_write(data, size, first);
    }
    return true;
  }

  // Marks the sink failed: from now on insertions are dropped.
  void set_failed();

  // Clears the mark; only ever done with nothing pending.
  void clear_failed();

  // Forgets the pending text.
  void drop_pending();

  [[nodiscard]] platform::handle target() const { return target_; }
  void set_target(platform::handle target) { target_ = target; }

 private:
  // The rest of a write whose first attempt gave `first`: resumes after a
  // short write, retries an interruption, waits while the handle is not
  // ready, and stops at a failure or a write that took nothing, leaving what
  // was not taken as the pending text of the failed sink.
  [[gnu::cold]] bool finish_write(const char* data, std::size_t size, platform::raw_result first);

  // The sink's invariant, checked whole after every change of state in
  // builds with assertions. The pending text is [area, next_), already in
  // its text-mode form. Unless the sink has failed, each LF in it stands
  // behind its CR, and room_ is the characters the block still takes: 512
  // less the pending bytes, a CR LF counted once. So one comparison tells
  // whether a piece fits, and whether the block is free. A failed sink has
  // room_ -1, so that the comparison fails and every insertion takes the
  // slow way, which drops it; its pending text is what a write left
  // untaken, a lone LF first perhaps.
  [[nodiscard]] bool invariant_holds() const;

  platform::handle target_;
  // A block of 512 characters needs at most 1,024 bytes; the slack lets a
  // line's copies be made whole.
  std::array<char, 2 * block_characters + line_reach> bytes_{};
  static constexpr auto whole_block = static_cast<std::ptrdiff_t>(block_characters);
  char* next_ = bytes_.data();
  std::ptrdiff_t room_ = whole_block;
  bool ever_failed_ = false;
};

}  // namespace ipv4enum
