// Standard input in text mode: CR LF arrives as LF, and a Ctrl+Z byte ends
// what one read delivers (and, from a pipe or a file, the input itself).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace ipv4enum {

class console_sink;

class input_stream {
 public:
  // What peek gives once the input has ended.
  static constexpr int end_of_input = -1;
  // Each read asks the system for this many bytes.
  static constexpr std::size_t chunk_size = 4096;
  // How many consumed bytes can always be returned to the input.
  static constexpr std::size_t max_unread = 16;

  // Reads `source`; every read from the system first flushes `tie`.
  input_stream(platform::handle source, console_sink& tie) : source_(source), tie_(tie) {}

  [[nodiscard]] console_sink& tie() const { return tie_; }

  // The next character, or end_of_input; reads from the system as needed.
  int peek();

  // Consumes the character that peek last gave.
  void consume() { position_ += width_; }

  // Returns the last `count` consumed characters to the input; none of them
  // may be a line end, and count is at most max_unread.
  void unread(std::size_t count);

  // Moves standard input back to just behind the last byte consumed, so that
  // a later reader of a file starts there; a failure is ignored.
  void give_back() const;

 private:
  bool fill();
  void compact();

  platform::handle source_;
  console_sink& tie_;
  // Raw bytes as read; [position_, end_) is delivered and not consumed yet.
  std::array<char, chunk_size + 2 * max_unread> buffer_{};
  std::size_t position_ = 0;
  std::size_t end_ = 0;
  std::size_t width_ = 0;        // raw bytes of the character peek gave
  std::uint64_t discarded_ = 0;  // consumed bytes moved out of buffer_
  std::uint64_t received_ = 0;   // bytes the system delivered in all
  bool ended_ = false;
  int console_ = -1;  // whether source_ is a console; -1 until a read delivers a Ctrl+Z
};

// Reads one integer, of at most 15 characters, into `variable`: white space
// skipped, an optional sign, and decimal, octal after "0", or hexadecimal
// after "0x", clamped to the signed 32-bit range. Input that holds no number
// stores 0; input that ends before anything but white space stores nothing.
void read_choice(input_stream& input, std::int32_t& variable);

}  // namespace ipv4enum
