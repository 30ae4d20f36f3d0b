// The one encoding of an address line "a.b.c.d", as both sinks hold and send
// it, already in its text-mode form: the prefix "a.b.c.", made once for the
// 256 lines that share it, and the end "d" CR LF of each line, one 8-byte
// entry of a table. Every length of a line, in bytes and in characters of a
// block, is derived here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "output/decimal.h"

namespace ipv4enum {

// "a.b.c.", with room behind it so that it is copied whole.
struct line_prefix {
  static constexpr std::size_t copied = 16;
  std::array<char, copied> text{};
  std::size_t size = 0;
};

// The prefix of the lines a.b.c.0 to a.b.c.255; each octet is 0 to 255.
inline line_prefix make_prefix(std::int32_t a, std::int32_t b, std::int32_t c) {
  line_prefix prefix;
  for (const std::int32_t octet : {a, b, c}) {
    // An octet's entry is copied whole; what lies behind its digits is
    // overwritten next.
    const octet_text& entry = octet_texts[static_cast<std::uint8_t>(octet)];
    std::memcpy(&prefix.text[prefix.size], &entry, sizeof entry);
    prefix.size += entry.size;
    prefix.text[prefix.size++] = '.';
  }
  return prefix;
}

// "d" CR LF, and its size in the last byte.
struct line_end {
  static constexpr std::size_t copied = 8;
  std::array<char, copied - 1> text;
  std::uint8_t size;
};
static_assert(sizeof(line_end) == line_end::copied);

// The ends of the lines for d from 0 to 255.
inline constexpr std::array<line_end, 256> line_ends = [] {
  std::array<line_end, 256> table{};
  for (std::size_t d = 0; d < table.size(); ++d) {
    line_end& entry = table[d];
    const octet_text& octet = octet_texts[d];
    for (std::size_t i = 0; i < octet.size; ++i) {
      entry.text[i] = octet.text[i];
    }
    entry.text[octet.size] = '\r';
    entry.text[octet.size + 1U] = '\n';
    entry.size = static_cast<std::uint8_t>(octet.size + 2U);
  }
  return table;
}();

// Each line ends in one CR LF: two bytes, one character of a block.
inline constexpr std::size_t line_crlfs = 1;

// The longest prefix, "255.255.255.": three octets of the most digits, each
// with its dot.
inline constexpr std::size_t longest_prefix = 3 * (std::size_t{octet_texts[255].size} + 1U);
static_assert(longest_prefix <= line_prefix::copied);

// The most bytes a line's copies write from where the line starts: the end
// is copied whole behind the longest prefix.
inline constexpr std::size_t line_reach = longest_prefix + line_end::copied;
static_assert(line_reach >= line_prefix::copied);

// The line `prefix` `end` in bytes, and in characters of a block.
constexpr std::size_t line_bytes(const line_prefix& prefix, const line_end& end) {
  return prefix.size + end.size;
}
constexpr std::size_t line_characters(const line_prefix& prefix, const line_end& end) {
  return line_bytes(prefix, end) - line_crlfs;
}

// Copies the line `prefix` `end` to `at`, whole entries at a time, so that
// up to line_reach bytes from `at` are written; the line is the first
// line_bytes(prefix, end) of them.
inline void copy_line(char* at, const line_prefix& prefix, const line_end& end) {
  std::memcpy(at, prefix.text.data(), line_prefix::copied);
  std::memcpy(at + prefix.size, &end, line_end::copied);
}

}  // namespace ipv4enum
