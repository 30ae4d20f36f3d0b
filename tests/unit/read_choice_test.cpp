// The choice reader: one integer by its own prefix, clamped, from text-mode
// input in any chunking, and the give-back of what it read ahead.
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "control/input_stream.h"
#include "fake_system.h"
#include "output/console_sink.h"

namespace {

using fake::call;
using ipv4enum::console_sink;
using ipv4enum::input_stream;
using ipv4enum::read_choice;

constexpr std::int32_t untouched = 12345;

// Reads one choice from `input` delivered in reads of `chunk` bytes (0: all
// that is asked for); nullopt when nothing was stored.
std::optional<std::int32_t> choice_from(const std::string& input, std::size_t chunk) {
  fake::installed fake;
  fake->input = input;
  if (chunk != 0) {
    fake->chunks = {chunk};
  }
  console_sink console{fake::stdout_handle};
  input_stream stream{fake::stdin_handle, console};
  std::int32_t value = untouched;
  read_choice(stream, value);
  if (value == untouched) {
    return std::nullopt;
  }
  return value;
}

struct choice_case {
  std::string input;
  std::optional<std::int32_t> expected;
};

class read_choice_table : public ::testing::TestWithParam<choice_case> {};

TEST_P(read_choice_table, GivesTheSameValueInEveryChunking) {
  const choice_case& c = GetParam();
  for (const std::size_t chunk : std::vector<std::size_t>{0, 1, 2, 3, 7}) {
    SCOPED_TRACE("reads of " + std::to_string(chunk) + " bytes");
    EXPECT_EQ(choice_from(c.input, chunk), c.expected);
  }
}

const std::string zeros14(14, '0');

INSTANTIATE_TEST_SUITE_P(
    typed_lines, read_choice_table,
    ::testing::Values(
        choice_case{"1\r\n", 1}, choice_case{"2\r\n", 2}, choice_case{"  \t2\r\n", 2},
        choice_case{"\r\n1\r\n", 1}, choice_case{"+1\r\n", 1}, choice_case{"+2\r\n", 2},
        choice_case{"-1\r\n", -1}, choice_case{"- 1\r\n", 0}, choice_case{"+-1\r\n", 0},
        choice_case{"01\r\n", 1}, choice_case{"02\r\n", 2}, choice_case{"010\r\n", 8},
        choice_case{"08\r\n", 0}, choice_case{"00002\r\n", 2}, choice_case{"0x2\r\n", 2},
        choice_case{"0X2\r\n", 2}, choice_case{"0x02\r\n", 2}, choice_case{"+0x1\r\n", 1},
        choice_case{"-0x1\r\n", -1}, choice_case{"0xA\r\n", 10}, choice_case{"0xf\r\n", 15},
        choice_case{"0x\r\n", 0}, choice_case{"00x1\r\n", 0}, choice_case{"x2\r\n", 0},
        choice_case{"1abc\r\n", 1}, choice_case{"abc\r\n", 0}, choice_case{"2.5\r\n", 2},
        choice_case{"1 2\r\n", 1}, choice_case{"2147483647\r\n", INT32_MAX},
        choice_case{"2147483648\r\n", INT32_MAX}, choice_case{"-2147483648\r\n", INT32_MIN},
        choice_case{"-2147483649\r\n", INT32_MIN}, choice_case{"0xFFFFFFFF\r\n", INT32_MAX},
        choice_case{"12345678901234567890\r\n", INT32_MAX},
        choice_case{"-99999999999999999\r\n", INT32_MIN},
        choice_case{zeros14 + "1\r\n", 1}, choice_case{zeros14 + "01\r\n", 0},
        choice_case{"+" + zeros14 + "2\r\n", 0}, choice_case{"0x" + std::string(13, 'F'), INT32_MAX},
        choice_case{"\xff" "1\r\n", 0}, choice_case{std::string("\0" "1", 2), 0}));

INSTANTIATE_TEST_SUITE_P(
    ends_and_line_ends, read_choice_table,
    ::testing::Values(
        choice_case{"", std::nullopt}, choice_case{"   \r\n\r\n \t\n\v\f", std::nullopt},
        choice_case{"\n\n7\n", 7}, choice_case{"\r7", 7}, choice_case{"\r\r\n7", 7},
        choice_case{"1", 1}, choice_case{"+", 0}, choice_case{"-", 0}, choice_case{"0x", 0},
        choice_case{"\x1a" "1\r\n", std::nullopt}, choice_case{"1\x1a" "5\r\n", 1},
        choice_case{"0\x1a" "x1", 0}, choice_case{" \x1a", std::nullopt}));

class read_choice_test : public fake::fixture {
 protected:
  std::int32_t read_with(console_sink& console) {
    input_stream stream{fake::stdin_handle, console};
    std::int32_t value = untouched;
    read_choice(stream, value);
    return value;
  }
};

TEST_F(read_choice_test, AtAConsoleCtrlZEndsOnlyThatRead) {
  struct console_case {
    const char* name;
    std::string first;
    std::vector<std::string> later;
    std::int32_t expected;
    std::size_t reads;
  };
  for (const console_case& c : {
           console_case{"the number goes on", "1\x1a\r\n", {"5\r\n"}, 15, 2},
           console_case{"an empty line ends it", "1\x1a\r\n", {"\r\n"}, 1, 2},
           console_case{"at the start it ends the input", "\x1a\r\n", {"7\r\n"}, untouched, 1},
       }) {
    SCOPED_TRACE(c.name);
    fake::installed fresh;
    fresh->input = c.first;
    fresh->later_reads = c.later;
    fresh->input_is_console = true;
    console_sink console{fake::stdout_handle};
    EXPECT_EQ(read_with(console), c.expected);
    EXPECT_EQ(fresh->of(call::read).size(), c.reads);
  }
}

TEST_F(read_choice_test, FromAPipeCtrlZEndsTheInputForGood) {
  fake_->input = "1\x1a" "5\r\n";
  fake_->chunks = {1};
  console_sink console{fake::stdout_handle};
  EXPECT_EQ(read_with(console), 1);
  EXPECT_EQ(fake_->of(call::read).size(), 2U) << "nothing behind the Ctrl+Z is read";
}

TEST_F(read_choice_test, FlushesTheConsoleBeforeTheFirstReadAndReadsWholeChunks) {
  fake_->input = std::string(5000, ' ') + "2";
  console_sink console{fake::stdout_handle};
  console.write_text("prompt\n");
  EXPECT_EQ(read_with(console), 2);
  ASSERT_GE(fake_->events.size(), 3U);
  EXPECT_EQ(fake_->events[0].what, call::write);
  EXPECT_EQ(fake_->events[0].bytes, "prompt\r\n");
  const auto reads = fake_->of(call::read);
  ASSERT_EQ(reads.size(), 3U);
  for (const fake::event& r : reads) {
    EXPECT_EQ(r.size, 4096U);
  }
  EXPECT_EQ(fake_->of(call::write).size(), 1U) << "later reads find nothing to flush";
}

// The give-back leaves standard input just behind the last byte the number
// used, whatever was read ahead and however the lines end.
TEST_F(read_choice_test, GivesBackExactlyWhatItReadAhead) {
  struct give_back_case {
    std::string input;
    std::size_t position;
  };
  for (const give_back_case& c : {
           give_back_case{"7\r\nrest\r\n", 1}, give_back_case{"7\nrest\n", 1},
           give_back_case{"  \r\n\r\n 7 x", 8}, give_back_case{"+x", 0},
           give_back_case{"0x\r\n", 0}, give_back_case{"7\x1arest", 1},
           give_back_case{"\x1a" "7", 0}, give_back_case{"7" + std::string(5000, ' '), 1},
           give_back_case{std::string(5000, ' ') + "7", 5001}, give_back_case{"-0x1f,", 5},
       }) {
    for (const std::size_t chunk : std::vector<std::size_t>{0, 1, 3}) {
      SCOPED_TRACE(::testing::PrintToString(c.input.substr(0, 12)) + " in reads of " +
                   std::to_string(chunk));
      fake::installed fresh;
      fresh->input = c.input;
      if (chunk != 0) {
        fresh->chunks = {chunk};
      }
      console_sink console{fake::stdout_handle};
      input_stream stream{fake::stdin_handle, console};
      std::int32_t value = 0;
      read_choice(stream, value);
      stream.give_back();
      const auto seeks = fresh->of(call::seek);
      const std::size_t read = fresh->input_position;
      if (read == c.position) {
        EXPECT_TRUE(seeks.empty()) << "no move when nothing was read ahead";
      } else {
        ASSERT_EQ(seeks.size(), 1U);
        EXPECT_EQ(seeks[0].target, fake::stdin_handle);
        EXPECT_EQ(read - seeks[0].size, c.position);
      }
    }
  }
}

TEST_F(read_choice_test, AFailedGiveBackIsIgnored) {
  fake_->input = "7\r\n";
  fake_->seek_result = false;
  console_sink console{fake::stdout_handle};
  input_stream stream{fake::stdin_handle, console};
  std::int32_t value = 0;
  read_choice(stream, value);
  stream.give_back();
  EXPECT_EQ(value, 7);
  EXPECT_EQ(fake_->of(call::seek).size(), 1U);
  EXPECT_TRUE(fake_->of(call::write).empty());
}

}  // namespace
