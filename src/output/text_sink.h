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
    if (characters_ + size > limit_) {
      put_slowly(text, size);
      return;
    }
    for (std::size_t i = 0; i < size; ++i) {
      store(text[i]);
    }
    characters_ += size;
    check_invariant();
  }

  // Appends the decimal form of `value`.
  void put_int(std::int32_t value) {
    const auto small = static_cast<std::uint32_t>(value);
    if (small >= octet_texts.size()) {
      std::array<char, max_int_text> text{};
      put(text.data(), format_int(value, text.data()));
      return;
    }
    const octet_text& octet = octet_texts[small];
    if (characters_ + octet.size > limit_) {
      put_slowly(octet.text.data(), octet.size);
      return;
    }
    // The area has slack behind its end, so all three bytes may be copied.
    std::memcpy(&bytes_[size_], octet.text.data(), octet.text.size());
    size_ += octet.size;
    characters_ += octet.size;
    check_invariant();
  }

  // Hands every pending byte to the system in one write. Returns false when
  // the system did not take them all; what it did not take stays pending,
  // at the front, so that a retry resumes at the exact byte.
  bool write_out();

  // Marks the sink failed: from now on insertions are dropped.
  void set_failed() {
    failed_ = true;
    ever_failed_ = true;
    limit_ = 0;
  }

  void clear_failed() {
    failed_ = false;
    limit_ = block_characters;
  }

  void drop_pending() {
    size_ = 0;
    characters_ = 0;
  }

  [[nodiscard]] platform::handle target() const { return target_; }
  void set_target(platform::handle target) { target_ = target; }

 private:
  void put_slowly(const char* text, std::size_t size);

  // Stores one character as it will go out: an LF behind its CR.
  void store(char c) {
    if (c == '\n') {
      bytes_[size_++] = '\r';
    }
    bytes_[size_++] = c;
  }

  void check_invariant() const {
    assert(characters_ <= block_characters);
    assert(characters_ <= size_ && size_ <= 2 * characters_);
  }

  platform::handle target_;
  // Pending text, already translated: each LF is stored behind its CR, so a
  // write cut between the two leaves just the LF to send again. A block of
  // 512 characters needs at most 1,024 bytes; the slack lets an octet's
  // three bytes be copied whole.
  std::array<char, 2 * block_characters + 4> bytes_{};
  std::size_t size_ = 0;        // pending bytes
  std::size_t characters_ = 0;  // pending characters, a CR LF counting as one
  // The room test of the fast path: block_characters, or 0 once failed, so
  // that a failed sink always takes the slow path.
  std::size_t limit_ = block_characters;
  bool failed_ = false;
  bool ever_failed_ = false;
};

}  // namespace ipv4enum
