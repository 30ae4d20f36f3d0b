// Signed 32-bit integers as plain decimal text: a minus sign only for a
// negative value, no leading zeros, no padding, no plus sign.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ipv4enum {

// "-2147483648" is the longest form.
inline constexpr std::size_t max_int_text = 11;

// Writes the decimal form of `value` to `out`, which has room for
// max_int_text bytes, and returns its length.
constexpr std::size_t format_int(std::int32_t value, char* out) {
  // The magnitude in unsigned arithmetic, so that INT32_MIN needs no case.
  std::uint32_t magnitude =
      value < 0 ? 0U - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  std::array<char, max_int_text> digits{};
  std::size_t start = digits.size();
  do {
    digits[--start] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) {
    digits[--start] = '-';
  }
  const std::size_t size = digits.size() - start;
  for (std::size_t i = 0; i < size; ++i) {
    out[i] = digits[start + i];
  }
  return size;
}

// The text of one value from 0 to 255, read whole as three bytes and a size.
struct octet_text {
  std::array<char, 3> text;
  std::uint8_t size;
};

// The texts of 0 to 255, so that an address octet costs a table look-up.
inline constexpr std::array<octet_text, 256> octet_texts = [] {
  std::array<octet_text, 256> table{};
  for (std::int32_t v = 0; v < 256; ++v) {
    octet_text& entry = table[static_cast<std::size_t>(v)];
    entry.size = static_cast<std::uint8_t>(format_int(v, entry.text.data()));
  }
  return table;
}();

}  // namespace ipv4enum
