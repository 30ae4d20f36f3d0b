// The octets 0 to 255 as plain decimal text: no leading zeros, no padding,
// no sign.
#pragma once

#include <array>
#include <cstdint>

namespace ipv4enum {

// The text of one value from 0 to 255, read whole as three bytes and a size.
struct octet_text {
  std::array<char, 3> text;
  std::uint8_t size;
};

// The texts of 0 to 255, so that an address octet costs a table look-up.
inline constexpr std::array<octet_text, 256> octet_texts = [] {
  std::array<octet_text, 256> table{};
  for (unsigned v = 0; v < table.size(); ++v) {
    octet_text& entry = table[v];
    std::uint8_t size = 0;
    if (v >= 100) {
      entry.text[size++] = static_cast<char>('0' + v / 100);
    }
    if (v >= 10) {
      entry.text[size++] = static_cast<char>('0' + v / 10 % 10);
    }
    entry.text[size++] = static_cast<char>('0' + v % 10);
    entry.size = size;
  }
  return table;
}();

}  // namespace ipv4enum
