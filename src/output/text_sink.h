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
  [[nodiscard]] bool failed() const { return failed_; }

  // Set by every failure and never cleared, not even by a good close.
  [[nodiscard]] bool ever_failed() const { return ever_failed_; }

  text_sink(const text_sink&) = delete;
  text_sink& operator=(const text_sink&) = delete;
  text_sink(text_sink&&) = delete;
  text_sink& operator=(text_sink&&) = delete;

 protected:
  // A sink on `target`, taking text at once; platform::no_handle makes a sink
  // that takes none until take_text.
  explicit text_sink(platform::handle target)
      : target_(target), room_(target == platform::no_handle ? no_room : whole_block) {
    assert(invariant_holds());
  }
  ~text_sink() = default;

  // Appends `size` characters of `text`, each LF as CR LF.
  void put(const char* text, std::size_t size);

  // Appends `size` bytes as they are to go out, whatever they hold: a CR and
  // the LF directly behind it are one character, also when they come in two
  // calls, and are never split by a block's edge. A full block goes out when
  // one more character arrives. A sink that takes no text drops the bytes,
  // and is failed by them unless it already was.
  void append(const char* bytes, std::size_t size);

  // Appends the address line `prefix` `end` when the block takes it whole,
  // and returns where it starts; otherwise stores nothing and returns nullptr.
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

  // Sends the address line `prefix` `end` and everything pending before it,
  // in one write: the line built in the free block, or appended behind the
  // pending text and flushed. Returns false once the sink has failed.
  bool write_line(const line_prefix& prefix, const line_end& end) {
    if (!block_free()) [[unlikely]] {
      return write_line_behind(prefix, end);
    }
    char* const line = bytes_.data();
    copy_line(line, prefix, end);
    return write_whole(line, line_bytes(prefix, end));
  }

  // The same for the `size` bytes of a line already built at `line`, outside
  // the block; what the system does not take is copied in, for later
  // flushes to retry. Anything longer than a line goes in by append.
  bool write_line(const char* line, std::size_t size) {
    if (!block_free() || size > line_reach) [[unlikely]] {
      return write_behind(line, size);
    }
    return write_whole(line, size);
  }

  // Marks the sink failed: from now on insertions are dropped.
  void set_failed();

  // Starts taking text, with nothing pending and the mark clear: a sink that
  // took none (a range file just opened or closed, a failed sink emptied)
  // takes a whole block again.
  void take_text();

  // Stops taking text and forgets what is pending; later insertions fail
  // the sink. The mark is cleared when `good`, and set otherwise.
  void stop_taking_text(bool good);

  [[nodiscard]] platform::handle target() const { return target_; }
  void set_target(platform::handle target) { target_ = target; }

 private:
  // Whether the whole block is free: nothing pending, and taking text.
  [[nodiscard]] bool block_free() const { return room_ == whole_block; }

  // Writes the `size` bytes at `data`, one attempt and as many more as the
  // system needs; the one way bytes leave the sink, called only with
  // nothing else pending (or with the pending text itself at `data`), so
  // that nothing can overtake it. When the system does not take them all,
  // the sink is failed and what was not taken becomes its pending text.
  // Returns whether all were taken.
  bool write_whole(const char* data, std::size_t size) {
    const platform::raw_result first = platform::write_attempt(target_, data, size);
    if (first != static_cast<platform::raw_result>(size)) [[unlikely]] {
      return finish_write(data, size, first);
    }
    return true;
  }

  // A line when the block is not free: appended behind the pending text (or
  // dropped by a sink that takes no text), then the flush.
  [[gnu::cold]] bool write_behind(const char* line, std::size_t size);
  [[gnu::cold]] bool write_line_behind(const line_prefix& prefix, const line_end& end);

  // The rest of a write whose first attempt gave `first`: resumes after a
  // short write, retries an interruption, waits while the handle is not
  // ready, and stops at a failure or a write that took nothing, leaving what
  // was not taken as the pending text of the failed sink.
  [[gnu::cold]] bool finish_write(const char* data, std::size_t size, platform::raw_result first);

  // The sink's invariant, checked whole after every change of state in
  // builds with assertions. The pending text is [bytes_, next_), as it is
  // to go out, at most two bytes a character. While the sink takes text,
  // room_ is the characters the block still takes: 512 less the pending
  // characters, a CR and the LF behind it counted once. So one comparison
  // tells whether a piece fits, and whether the block is free. A sink that
  // takes no text (failed, or a range file holding no file) has room_ -1,
  // so that the comparison fails and every insertion takes the slow way,
  // which drops it; a failed sink's pending text is what a write left
  // untaken, an LF cut from its CR first perhaps.
  [[nodiscard]] bool invariant_holds() const;

  static constexpr auto whole_block = static_cast<std::ptrdiff_t>(block_characters);
  static constexpr std::ptrdiff_t no_room = -1;

  platform::handle target_;
  // A block of 512 characters needs at most 1,024 bytes; the slack lets a
  // line's copies be made whole.
  std::array<char, 2 * block_characters + line_reach> bytes_{};
  char* next_ = bytes_.data();
  std::ptrdiff_t room_;
  bool failed_ = false;
  bool ever_failed_ = false;
};

}  // namespace ipv4enum
