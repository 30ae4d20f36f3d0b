// What the program says and does, as its users see it, written once for
// every suite and apart from the program's sources: the texts of the dialogue
// as they reach standard output, the two messages, the exit statuses, the
// address lines and the table of typed choices with the value each gives.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace facts {

// The dialogue, in the three writes that put it on the screen before the
// choice is read: the opening text, the menu and the hint with the credit.
inline constexpr std::string_view opening_write =
    "This program will print the whole IPv4 range 0.0.0.0 - 255.255.255.255\r\n"
    "through a selected output mode.\r\n"
    "Printing to a textfile will require you to have approx.\r\n"
    "60 gb of free space in the root directory of this executable.\r\n"
    "\r\n";
inline constexpr std::string_view menu_write =
    "Select output mode and press enter:\r\n"
    "1. Print to screen\r\n"
    "2. Print to textfile and screen (approx. 60gb)\r\n"
    "\r\n";
inline constexpr std::string_view hint_write =
    "Press Ctrl + C to exit.\r\n"
    "\r\n"
    "Made by Tamsek Ferrowby and Quillon Ludrawe\r\n"
    "\r\n";
inline constexpr std::array<std::string_view, 3> prompt_writes = {opening_write, menu_write,
                                                                  hint_write};

// What the program writes, once and before any text, to a terminal that is
// its standard output (through a descriptor of its own): green on black.
inline constexpr std::string_view terminal_colour = "\x1b[0;32;40m";

// Each read of standard input asks for this many bytes.
inline constexpr std::size_t read_size = 4096;

// Written twice, in two writes, once the choice is read, whatever it is.
inline constexpr std::string_view after_input = "\r\n";

// The messages: a choice that is neither 1 nor 2, and a range file that
// cannot be opened or lost text.
inline constexpr std::string_view invalid_message = "Error! Invalid input.\r\n\r\n";
inline constexpr std::string_view error_message = "Error!\r\n";

// The three prompt writes joined.
inline std::string prompt() {
  return std::string(opening_write) + std::string(menu_write) + std::string(hint_write);
}

// The prompt and the two line ends: what comes before a message or the
// first address line.
inline std::string prompt_then_line_ends() {
  return prompt() + std::string(after_input) + std::string(after_input);
}

// Exit statuses: the run ended by itself and everything was written, or not.
inline constexpr int status_good = 0;
inline constexpr int status_failed = 1;

// The name of the range file, in the current directory.
inline constexpr std::string_view range_file_name = "IpRange.txt";

// The address line of address number `index` (0 is 0.0.0.0), CR LF ended.
inline std::string address_line(std::uint32_t index) {
  std::string line;
  for (int shift = 24; shift >= 0; shift -= 8) {
    line += std::to_string((index >> static_cast<unsigned>(shift)) & 255U);
    line += shift == 0 ? "\r\n" : ".";
  }
  return line;
}

// Lines `first` to `first + count - 1`, joined.
inline std::string address_lines(std::uint32_t first, std::uint32_t count) {
  std::string lines;
  for (std::uint32_t i = 0; i < count; ++i) {
    lines += address_line(first + i);
  }
  return lines;
}

// `text` with every LF behind a CR: how the program writes the line ends of
// its text, and how a terminal with ONLCR shows each LF it is given.
inline std::string with_crlf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += '\r';
    }
    out += c;
  }
  return out;
}

// Characters a block of the range file holds, each LF counted as one.
inline constexpr std::size_t block_characters = 512;

// Characters of the longest address line, "255.255.255.255" and its LF; from
// 255.255.255.100 on every line is this long, and a block holds a whole
// number of them.
inline constexpr std::size_t longest_line_characters = 16;
inline constexpr std::size_t longest_lines_per_block = block_characters / longest_line_characters;
static_assert(block_characters % longest_line_characters == 0);

// One line typed at the prompt and ended with Enter, and the value the
// choice reader stores for it: 1 and 2 choose their branch, every other
// value is an invalid choice.
struct choice_row {
  const char* name;
  std::string_view line;
  std::int32_t value;
};

inline constexpr std::int32_t largest = std::numeric_limits<std::int32_t>::max();
inline constexpr std::int32_t smallest = std::numeric_limits<std::int32_t>::min();

// Lines whose value tells a right reading from a plausible wrong one: white
// space, the sign, bases by prefix, the 15-character limit, and clamping
// without wrap-around. Octal escapes end where a digit follows.
inline constexpr choice_row choice_table[] = {
    {"one", "1", 1},
    {"two", "2", 2},
    {"blanks_before", "  \t2", 2},
    {"empty_line_first", "\n1", 1},
    {"blank_lines_first", "\r\n\r\n 1", 1},
    {"other_white_space", "\v\f\r 3", 3},
    {"plus_one", "+1", 1},
    {"plus_two", "+2", 2},
    {"minus_one", "-1", -1},
    {"minus_space_one", "- 1", 0},
    {"plus_minus_one", "+-1", 0},
    {"two_minuses", "--2", 0},
    {"minus_zero", "-0", 0},
    {"octal_01", "01", 1},
    {"octal_02", "02", 2},
    {"octal_010", "010", 8},
    {"octal_012", "012", 10},
    {"octal_08", "08", 0},
    {"zeros_then_2", "00002", 2},
    {"hex_0x2", "0x2", 2},
    {"hex_0X2", "0X2", 2},
    {"hex_0x02", "0x02", 2},
    {"hex_0x1", "0x1", 1},
    {"plus_hex", "+0x1", 1},
    {"minus_hex", "-0x1", -1},
    {"hex_upper_digit", "0xA", 10},
    {"hex_lower_digit", "0xa", 10},
    {"hex_prefix_alone", "0x", 0},
    {"hex_prefix_then_blank", "0x 2", 0},
    {"hex_prefix_then_no_digit", "0xg", 0},
    {"x_ends_octal", "00x1", 0},
    {"binary_prefix", "0b1", 0},
    {"x_first", "x2", 0},
    {"digits_then_letters", "1abc", 1},
    {"exponent", "1e5", 1},
    {"letters", "abc", 0},
    {"decimal_point", "2.5", 2},
    {"point_first", ".2", 0},
    {"two_numbers", "1 2", 1},
    {"nul_byte",
     std::string_view("\0"
                      "1",
                      2),
     0},
    {"high_byte", "\2401", 0},
    {"fullwidth_digit", "\xef\xbc\x91", 0},
    {"largest", "2147483647", largest},
    {"one_beyond_largest", "2147483648", largest},
    {"smallest", "-2147483648", smallest},
    {"one_beyond_smallest", "-2147483649", smallest},
    {"wraps_to_one_in_32_bits", "4294967297", largest},
    {"wraps_to_two_in_32_bits", "4294967298", largest},
    {"negative_wraps_to_one", "-4294967295", smallest},
    {"hex_beyond", "0xFFFFFFFF", largest},
    {"hex_wraps_to_one", "0x100000001", largest},
    {"hex_largest", "0x7fffffff", largest},
    {"octal_largest", "017777777777", largest},
    {"octal_beyond", "020000000000", largest},
    {"octal_wraps_to_one", "040000000001", largest},
    {"twenty_digits", "12345678901234567890", largest},
    {"wraps_to_one_in_64_bits", "18446744073709551617", largest},
    {"minus_twenty_digits", "-12345678901234567890", smallest},
    {"fifteen_characters", "000000000000001", 1},
    {"sixteen_characters", "0000000000000001", 0},
    {"sign_and_fourteen", "+00000000000001", 1},
    {"sign_and_fifteen", "+000000000000002", 0},
    {"hex_in_fifteen", "0x0000000000002", 2},
    {"hex_in_sixteen", "0x00000000000002", 0},
    {"hex_wraps_beyond_fifteen", "0x1000000000002", largest},
};

}  // namespace facts
