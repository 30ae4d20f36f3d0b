// Reading the choice: white space, sign, base prefix, the 15-character limit,
// clamping, text-mode line ends, Ctrl+Z, and the give-back of unread input.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "control/input_stream.h"
#include "facts/program_facts.h"
#include "fake_fixture.h"
#include "output/console_sink.h"

namespace {

using fake::call;
using ipv4enum::console_sink;
using ipv4enum::input_stream;
using ipv4enum::read_choice;

// Neither case table below expects this as a number read, so a test can tell a stored 0, as a lone
// `+` gives, from no store at all.
constexpr std::int32_t untouched = 12345;

// Reads a choice from what the fake delivers; `untouched` when nothing was stored.
std::int32_t read_from_fake() {
  // The input stream is handed the console because each read is preceded by a flush of it.
  // Declared second, the input is destroyed first, while the console still lives.
  console_sink console{fake::stdout_handle};
  input_stream input{fake::stdin_handle, console};
  std::int32_t value = untouched;
  read_choice(input, value);
  return value;
}

// An event's size is what the caller asked for, not what arrived, so a read that delivers one byte
// must still ask for the full size.
void expect_every_read_asks_the_read_size() {
  for (const fake::event& e : fake::fake_system.of(call::read)) {
    EXPECT_EQ(e.size, facts::read_size);
    EXPECT_EQ(e.target, fake::stdin_handle);
  }
}

// How the input is cut into reads. The last size repeats until the text is used up, so {5, 1}
// gives five bytes and then single ones; no sizes at all leaves the text uncut.
struct chunking {
  const char* name;
  std::vector<std::size_t> sizes;
};

const std::vector<chunking> chunkings = {
    {"whole", {}}, {"bytes", {1}}, {"pairs", {2}}, {"triples", {3}}, {"five_then_bytes", {5, 1}},
};

// The test name is built from this text, so both names may hold only letters, digits and
// underscores, and each pair must be unique.
void PrintTo(const std::tuple<facts::choice_row, chunking>& p, std::ostream* out) {
  *out << std::get<0>(p).name << "_" << std::get<1>(p).name;
}

class choice_line_test
    : public fake::fixture,
      public ::testing::WithParamInterface<std::tuple<facts::choice_row, chunking>> {};

// The value must not depend on where the reads cut the line, so each row of the table runs once
// with each chunking.
TEST_P(choice_line_test, stores_the_number_the_line_holds) {
  const auto& [c, chunks] = GetParam();
  fs.deliver(std::string(c.line) + "\n", chunks.sizes);
  EXPECT_EQ(read_from_fake(), c.value);
  expect_every_read_asks_the_read_size();
  // Nothing was written to the console, so the flush before each read has nothing pending and must
  // make no write call.
  EXPECT_EQ(fs.count(call::write), 0U);
}

INSTANTIATE_TEST_SUITE_P(table, choice_line_test,
                         ::testing::Combine(::testing::ValuesIn(facts::choice_table),
                                            ::testing::ValuesIn(chunkings)),
                         [](const auto& p) { return ::testing::PrintToString(p.param); });

struct input_case {
  const char* name;
  // Once these are used up, a further read finds the end of the input. That read counts in
  // `reads_made` too: {"1"} takes two, since only the second shows that the number is over.
  std::vector<std::string> reads;  // one raw read each
  // Decides what Ctrl+Z does. From a pipe it ends the input wherever it stands. On a console it
  // ends the input only at the start of a read; behind other text it drops just the rest of that
  // read.
  bool console;
  std::int32_t expected;  // `untouched` when nothing may be stored
  std::optional<std::size_t> reads_made;
};

void PrintTo(const input_case& c, std::ostream* out) { *out << c.name; }

class choice_input_test : public fake::fixture, public ::testing::WithParamInterface<input_case> {};

TEST_P(choice_input_test, stores_what_the_input_holds) {
  const input_case& c = GetParam();
  for (const std::string& r : c.reads) {
    // Pushed one by one rather than through `deliver`, because these cases depend on exactly which
    // bytes share a read.
    fs.input.push_back({r});
  }
  fs.input_is_console = c.console;
  EXPECT_EQ(read_from_fake(), c.expected);
  // The count catches a read too many, such as one made after the input has ended, which the value
  // alone would not show.
  if (c.reads_made) {
    EXPECT_EQ(fs.count(call::read), *c.reads_made);
  }
  expect_every_read_asks_the_read_size();
}

// On a console "1\x1a\n" loses its Ctrl+Z and line end, so the number goes on in the next read and
// "5\n" makes it 15. A CR at the end of a read costs one more read, to see whether an LF follows.
// "\x1a" and a following digit are separate literals because the escape would otherwise take in
// the digit.
INSTANTIATE_TEST_SUITE_P(
    cases, choice_input_test,
    ::testing::Values(
        input_case{"empty", {}, false, untouched, 1},
        input_case{"only_white_space", {"  \n\n\t \r\n", " \n"}, false, untouched, 3},
        input_case{"crlf_lines", {"\r\n\r\n7\r\n"}, false, 7, 1},
        input_case{"lone_cr_is_white_space", {"\r7\r\n"}, false, 7, 1},
        input_case{"lone_cr_ends_the_number", {"7\r8\n"}, false, 7, 1},
        input_case{"cr_and_lf_in_two_reads", {"7\r", "\n"}, false, 7, 2},
        input_case{"cr_at_the_end_of_input", {"\r"}, false, untouched, 2},
        input_case{"number_without_line_end", {"1"}, false, 1, 2},
        input_case{"number_without_line_end_after_blanks", {" \n", "42"}, false, 42, 3},
        input_case{"lone_plus_at_the_end", {"+"}, false, 0, 2},
        input_case{"lone_minus_after_a_line", {"\n", "-"}, false, 0, 3},
        input_case{"pipe_ctrl_z_before_the_number",
                   {"\x1a"
                    "5\n",
                    "6\n"},
                   false,
                   untouched,
                   1},
        input_case{"pipe_ctrl_z_read_alone", {"  ", "\x1a", "5\n"}, false, untouched, 2},
        input_case{"pipe_ctrl_z_after_one",
                   {"1\x1a"
                    "5\n",
                    "6\n"},
                   false,
                   1,
                   1},
        input_case{"pipe_ctrl_z_in_next_read",
                   {"1",
                    "\x1a"
                    "9",
                    "5\n"},
                   false,
                   1,
                   2},
        input_case{"console_ctrl_z_then_digit", {"1\x1a\n", "5\n"}, true, 15, 2},
        input_case{"console_ctrl_z_then_empty_line", {"1\x1a\n", "\n"}, true, 1, 2},
        input_case{"console_ctrl_z_first", {"\x1a\n", "5\n"}, true, untouched, 1},
        input_case{"console_ctrl_z_after_empty_line", {"\n", "\x1a\n", "5\n"}, true, untouched, 2},
        input_case{"console_ctrl_z_read_after_digit", {"1\x1a\n", "\x1a\n", "5\n"}, true, 1, 2},
        input_case{"console_ctrl_z_read_behind_a_cr", {"\r", "\x1a", "5\n"}, true, untouched, 2},
        input_case{"console_plain_line", {"2\n"}, true, 2, 1}),
    [](const auto& p) { return std::string(p.param.name); });

using choice_test = fake::fixture;

TEST_F(choice_test, the_prompt_is_flushed_before_the_first_read) {
  fs.deliver("1\n");
  console_sink console{fake::stdout_handle};
  input_stream input{fake::stdin_handle, console};
  console.write_text("prompt\n");
  std::int32_t value = untouched;
  read_choice(input, value);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(fs.events.size(), 2U);
  // Seven characters go in and eight bytes come out, the LF having gained its CR.
  EXPECT_EQ(fs.events[0], (fake::event{call::write, fake::stdout_handle, "prompt\r\n", 8}));
  EXPECT_EQ(fs.events[1], (fake::event{call::read, fake::stdin_handle, "1\n", facts::read_size}));
}

// Sizes 2 and 3 cut the seven bytes into "  ", "\n \t" and "1\n", hence three reads. The refused
// writes must not keep the choice from being read.
TEST_F(choice_test, every_read_comes_after_a_flush_of_the_console) {
  // A console that refuses every write offers its pending text again at
  // each flush, which shows where the flushes fall.
  fs.deliver("  \n \t1\n", {2, 3});
  fs.out.otherwise = fake::fail;
  console_sink console{fake::stdout_handle};
  input_stream input{fake::stdin_handle, console};
  console.write_text("prompt\n");
  std::int32_t value = untouched;
  read_choice(input, value);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(fs.count(call::read), 3U);
  for (std::size_t i = 0; i < fs.events.size(); ++i) {
    if (fs.events[i].what == call::read) {
      // Stops the test before `i - 1` can wrap around at a read with no event ahead of it.
      ASSERT_GT(i, 0U);
      EXPECT_EQ(fs.events[i - 1], (fake::event{call::write, fake::stdout_handle, "prompt\r\n", 8}))
          << "before read " << fs.events[i].bytes;
    }
  }
}

struct give_back_case {
  const char* name;
  std::string input;
  std::vector<std::size_t> chunks;
  std::int32_t expected_value;
  // Counted in raw bytes, so a CR LF is two: "7\r\nrest" leaves "\r\nrest" unread, which is 6.
  std::size_t expected_distance;  // 0: no seek at all
};

void PrintTo(const give_back_case& c, std::ostream* out) { *out << c.name; }

class give_back_test : public fake::fixture,
                       public ::testing::WithParamInterface<give_back_case> {};

// What the number did not use must be left for whoever reads the same handle next.
TEST_P(give_back_test, seeks_back_to_just_after_the_last_byte_consumed) {
  const give_back_case& c = GetParam();
  fs.deliver(c.input, c.chunks);
  {
    console_sink console{fake::stdout_handle};
    input_stream input{fake::stdin_handle, console};
    std::int32_t value = untouched;
    read_choice(input, value);
    EXPECT_EQ(value, c.expected_value);
    // Drops the reads, so that only what the give-back does is compared. The scope closes before
    // the check, so a second seek from a destructor would show as well.
    fs.events.clear();
    input.give_back();
  }
  if (c.expected_distance == 0) {
    EXPECT_TRUE(fs.events.empty());
  } else {
    EXPECT_EQ(
        fs.events,
        (std::vector<fake::event>{{call::seek_back, fake::stdin_handle, {}, c.expected_distance}}));
  }
  expect_every_read_asks_the_read_size();
}

// Enough blanks to put the number behind earlier reads, whose consumed bytes must not enter the
// distance.
const std::string many_blanks(5000, ' ');

INSTANTIATE_TEST_SUITE_P(
    cases, give_back_test,
    ::testing::Values(give_back_case{"crlf_line_end", "7\r\nrest", {}, 7, 6},
                      give_back_case{"lf_line_end", "7\nrest", {}, 7, 5},
                      give_back_case{"crlf_in_single_bytes", "7\r\nrest", {1}, 7, 2},
                      give_back_case{"ctrl_z_stays_unread", "7\x1arest", {}, 7, 5},
                      give_back_case{"ctrl_z_right_after", "7\x1a", {}, 7, 1},
                      give_back_case{"ctrl_z_after_blank_line",
                                     "\r\n\x1a"
                                     "5",
                                     {},
                                     untouched,
                                     2},
                      give_back_case{"sign_is_unread", "+x\n", {}, 0, 3},
                      give_back_case{"sign_after_blanks", "  -\n", {}, 0, 2},
                      give_back_case{"hex_prefix_is_unread", "0xg\n", {}, 0, 4},
                      give_back_case{"signed_hex_prefix_is_unread", "+0x\n", {1}, 0, 4},
                      give_back_case{"digit_beyond_fifteen", "0000000000000001\n", {}, 0, 2},
                      give_back_case{"number_is_the_last_byte", "42", {}, 42, 0},
                      give_back_case{"only_blanks", "   ", {}, untouched, 0},
                      give_back_case{"empty", "", {}, untouched, 0},
                      give_back_case{"beyond_one_read", many_blanks + "42\nabc", {}, 42, 4},
                      give_back_case{
                          "beyond_one_read_in_bytes", many_blanks + "42\nabc", {1}, 42, 1},
                      give_back_case{"beyond_one_read_cut_in_number",
                                     many_blanks + "42\r\nabc",
                                     {facts::read_size - 1, facts::read_size},
                                     42,
                                     5},
                      // The CR is the input's last byte, behind a full read of LFs whose
                      // bytes still lie in the buffer beyond it: no line end.
                      give_back_case{"a_cr_last_of_all_behind_a_full_read",
                                     std::string(facts::read_size, '\n') + "\r",
                                     {facts::read_size},
                                     untouched,
                                     0},
                      // A CR that ends a full read waits for its LF in the next, itself full:
                      // the buffer holds both reads' bytes behind what it keeps to unread.
                      give_back_case{"a_cr_lf_cut_by_a_full_read_then_a_full_read",
                                     std::string(facts::read_size - 1, ' ') + "\r\n7" +
                                         std::string(facts::read_size - 3, ' ') + "Z",
                                     {facts::read_size},
                                     7,
                                     facts::read_size - 2}),
    [](const auto& p) { return std::string(p.param.name); });

// The seek is tried once, with the usual distance of 5 for "\nrest", and its failure leads to no
// second try or other call.
TEST_F(choice_test, a_failing_seek_is_ignored) {
  fs.deliver("7\nrest");
  fs.seek_result = false;
  console_sink console{fake::stdout_handle};
  input_stream input{fake::stdin_handle, console};
  std::int32_t value = untouched;
  read_choice(input, value);
  fs.events.clear();
  input.give_back();
  EXPECT_EQ(fs.events, (std::vector<fake::event>{{call::seek_back, fake::stdin_handle, {}, 5}}));
}

}  // namespace
