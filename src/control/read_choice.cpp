#include <array>
#include <cstddef>
#include <cstdint>

#include "control/input_stream.h"
#include "output/console_sink.h"

namespace ipv4enum {
namespace {

enum class number_base : std::uint8_t { automatic, octal, hexadecimal };

// The characters gathered for one number, as typed.
struct choice_token {
  static constexpr std::size_t max_size = 15;
  std::array<char, max_size> text{};
  std::size_t size = 0;
  std::size_t digits = 0;
  number_base base = number_base::automatic;
};

constexpr bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr int digit_value(int c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

constexpr int radix(number_base base) {
  switch (base) {
    case number_base::octal:
      return 8;
    case number_base::hexadecimal:
      return 16;
    case number_base::automatic:
      break;
  }
  return 10;
}

constexpr bool is_digit(int c, number_base base) {
  const int value = digit_value(c);
  return value >= 0 && value < radix(base);
}

// Whether the token so far is a lone "0", after an optional sign.
bool is_leading_zero(const choice_token& token) {
  const std::size_t sign = token.size > 0 && (token.text[0] == '+' || token.text[0] == '-') ? 1 : 0;
  return token.size == sign + 1 && token.text[sign] == '0';
}

void store(input_stream& input, choice_token& token, int c) {
  token.text[token.size++] = static_cast<char>(c);
  input.consume();
}

// Gathers one number's characters; the character that ends it stays unread.
// Without a digit, what was gathered is returned to the input.
choice_token gather(input_stream& input) {
  choice_token token;
  while (token.size < choice_token::max_size) {
    const int c = input.peek();
    if (c == input_stream::end_of_input) {
      break;
    }
    if (token.size == 0 && (c == '+' || c == '-')) {
      store(input, token, c);
      continue;
    }
    if (token.base == number_base::automatic && is_leading_zero(token)) {
      if (c == 'x' || c == 'X') {
        token.base = number_base::hexadecimal;
        token.digits = 0;  // the "0" was a prefix, not a digit
        store(input, token, c);
        continue;
      }
      token.base = number_base::octal;
    }
    if (!is_digit(c, token.base)) {
      break;
    }
    ++token.digits;
    store(input, token, c);
  }
  if (token.digits == 0) {
    input.unread(token.size);
    token.size = 0;
  }
  return token;
}

// The token's value, clamped to the signed 32-bit range without wrapping.
std::int32_t convert(const choice_token& token) {
  std::size_t i = 0;
  bool negative = false;
  if (i < token.size && (token.text[i] == '+' || token.text[i] == '-')) {
    negative = token.text[i] == '-';
    ++i;
  }
  if (token.base == number_base::hexadecimal) {
    i += 2;  // "0x"
  }
  const std::uint64_t limit = negative ? 2147483648U : 2147483647U;
  std::uint64_t magnitude = 0;
  for (; i < token.size; ++i) {
    magnitude = magnitude * static_cast<std::uint64_t>(radix(token.base)) +
                static_cast<std::uint64_t>(digit_value(token.text[i]));
    // Fifteen characters cannot overflow 64 bits, but stopping at the limit
    // keeps the clamp independent of that.
    if (magnitude > limit) {
      magnitude = limit;
      break;
    }
  }
  const auto value = static_cast<std::int64_t>(magnitude);
  return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace

void read_choice(input_stream& input, std::int32_t& variable) {
  input.tie().flush();
  int c = input.peek();
  while (is_space(c)) {
    input.consume();
    c = input.peek();
  }
  if (c == input_stream::end_of_input) {
    return;
  }
  variable = convert(gather(input));
}

}  // namespace ipv4enum
