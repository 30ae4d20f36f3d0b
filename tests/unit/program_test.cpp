// The whole run through the fake: the prompt's writes, the branches by the
// choice, the messages at the exit-time flush and the exit status.
#include <algorithm>
#include <string>
#include <vector>

#include "control/program.h"
#include "fake_platform.h"

namespace {

using fake::call;
using fake::event;
using fake::with_crlf;
using ipv4enum::run_program;
using ipv4enum::status_failed;

const std::string opening =
    "This program will print the whole IPv4 range 0.0.0.0 - 255.255.255.255\n"
    "through a selected output mode.\n"
    "Printing to a textfile will require you to have approx.\n"
    "60 gb of free space in the root directory of this executable.\n";
const std::string menu =
    "Select output mode and press enter:\n"
    "1. Print to screen\n"
    "2. Print to textfile and screen (approx. 60gb)\n";
const std::string hint_and_credit =
    "Press Ctrl + C to exit.\n"
    "\nMade by Tamsek Ferrowby and Quillon Ludrawe\n\n";

event console_write(const std::string& text) {
  const std::string bytes = with_crlf(text);
  return {call::write, fake::stdout_handle, bytes, bytes.size()};
}

event read_of(const std::string& delivered) {
  return {call::read, fake::stdin_handle, delivered, 4096};
}

event seek_of(std::size_t distance) { return {call::seek_back, fake::stdin_handle, {}, distance}; }

// Everything up to and including the two line ends after the choice.
std::vector<event> dialogue(const std::string& delivered) {
  return {
      {call::prepare_process},
      {call::set_console_green},
      console_write(opening + "\n"),
      console_write(menu + "\n"),
      console_write(hint_and_credit),
      read_of(delivered),
      console_write("\n"),
      console_write("\n"),
  };
}

struct invalid_case {
  const char* name;
  std::string input;
  std::size_t give_back;  // 0: no seek
};

class invalid_choice_test : public fake::fixture,
                            public ::testing::WithParamInterface<invalid_case> {};

TEST_P(invalid_choice_test, ShowsTheMessageOnlyAtTheExitFlushAndFails) {
  const invalid_case& c = GetParam();
  fs.deliver(c.input);
  EXPECT_EQ(run_program(), status_failed);
  std::vector<event> expected = dialogue(c.input);
  expected.push_back(console_write("Error! Invalid input.\n\n"));
  if (c.give_back != 0) {
    expected.push_back(seek_of(c.give_back));
  }
  EXPECT_EQ(fs.events, expected);
}

INSTANTIATE_TEST_SUITE_P(
    cases, invalid_choice_test,
    ::testing::Values(invalid_case{"seven", "7\n", 1}, invalid_case{"zero", "0\n", 1},
                      invalid_case{"three_crlf", "3\r\n", 2}, invalid_case{"minus_one", "-1\n", 1},
                      invalid_case{"no_number", "abc\n", 4}, invalid_case{"empty_input", "", 0}),
    [](const auto& p) { return std::string(p.param.name); });

using program_test = fake::fixture;

TEST_F(program_test, AFailedOpenShowsErrorAtTheExitFlushAndNeverCloses) {
  fs.deliver("2\n");
  fs.open_result = ipv4enum::platform::no_handle;
  EXPECT_EQ(run_program(), status_failed);
  std::vector<event> expected = dialogue("2\n");
  expected.push_back({call::open, ipv4enum::platform::no_handle, "IpRange.txt"});
  expected.push_back(console_write("Error!\n"));
  expected.push_back(seek_of(1));
  EXPECT_EQ(fs.events, expected);
}

TEST_F(program_test, AFailedConsoleRetriesThePendingBytesAtEachFlushAndEndsTheRun) {
  fs.deliver("1\n");
  fs.out.otherwise = fake::fail;
  EXPECT_EQ(run_program(), status_failed);
  // Only the opening text ever reaches the sink; every later flush point
  // retries it once: the menu's flush, the flush before reading, the read's
  // own flush, the two line ends and the exit-time flush.
  const event retry = console_write(opening + "\n");
  const std::vector<event> expected = {
      {call::prepare_process},
      {call::set_console_green},
      retry,
      retry,
      retry,
      retry,
      read_of("1\n"),
      retry,
      retry,
      retry,
      seek_of(1),
  };
  EXPECT_EQ(fs.events, expected);
  EXPECT_TRUE(fs.out.taken.empty());
}

TEST_F(program_test, ABlockLostMidwayFailsTheRunEvenAfterAGoodClose) {
  fs.deliver("2\n");
  // The console takes the prompt, the two line ends and 50 address lines.
  fs.out.repeat(fake::take_all, 5 + 50);
  fs.out.otherwise = fake::fail;
  // The second block is refused once; the close's retry of it is taken.
  fs.file.script = {fake::take_all, fake::fail};
  EXPECT_EQ(run_program(), status_failed);

  const auto files = fs.writes_to(fake::file_handle);
  ASSERT_EQ(files.size(), 3U);
  EXPECT_EQ(files[2], files[1]) << "the close retries the refused block";
  EXPECT_EQ(fs.count(call::close), 1U);
  const auto close_at =
      std::find(fs.events.begin(), fs.events.end(), event{call::close, fake::file_handle});
  ASSERT_NE(close_at, fs.events.end());
  for (auto e = std::next(close_at); e != fs.events.end(); ++e) {
    EXPECT_NE(e->target, fake::file_handle) << "nothing touches the file after its close";
  }
  EXPECT_EQ(fs.events.back(), seek_of(1));
}

// The address line with number `n` (below 65,536), LF-ended.
std::string address_line(std::size_t n) {
  return "0.0." + std::to_string(n / 256) + "." + std::to_string(n % 256) + "\n";
}

TEST_F(program_test, ChoiceOneEndsAtTheFirstLineTheConsoleFailsToTakeAndFails) {
  struct failure_case {
    const char* name;
    std::vector<fake::write_step> script;  // for the failing line's write
    fake::write_step afterwards;
    std::size_t taken_of_failing_line;  // by its own write, CR LF counted
  };
  const std::size_t good_lines = 1000;
  const std::string failing_line = with_crlf(address_line(good_lines));  // "0.0.3.232\r\n"
  const std::vector<failure_case> cases = {
      {"refused, the exit flush takes it", {fake::fail}, fake::take_all, 0},
      {"refused for good", {fake::fail}, fake::fail, 0},
      {"took nothing, the exit flush takes it", {fake::take_first(0)}, fake::take_all, 0},
      {"cr taken and lf not, then refused",
       {fake::take_first(failing_line.size() - 1), fake::fail},
       fake::take_all,
       failing_line.size() - 1},
  };
  const std::string dialogue_bytes =
      with_crlf(opening + "\n" + menu + "\n" + hint_and_credit + "\n\n");
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    fs.deliver("1\n");
    fs.out.repeat(fake::take_all, 5 + good_lines);
    fs.out.script.insert(fs.out.script.end(), c.script.begin(), c.script.end());
    fs.out.otherwise = c.afterwards;
    EXPECT_EQ(run_program(), status_failed);

    std::string lines;
    for (std::size_t n = 0; n < good_lines; ++n) {
      lines += address_line(n);
    }
    const bool retry_taken = c.afterwards.what == fake::write_step::kind::take_all;
    const std::string expected =
        dialogue_bytes + with_crlf(lines) +
        failing_line.substr(0, retry_taken ? failing_line.size() : c.taken_of_failing_line);
    EXPECT_EQ(fs.out.taken, expected);
    // The run stops at once: the only write after the failing line's is the
    // exit flush's retry of what that line left.
    const auto writes = fs.writes_to(fake::stdout_handle);
    EXPECT_EQ(writes.size(), 5 + good_lines + c.script.size() + 1);
    EXPECT_EQ(writes.back(), failing_line.substr(c.taken_of_failing_line));
    ASSERT_GE(fs.events.size(), 2U);
    EXPECT_EQ(fs.events[fs.events.size() - 2].what, call::write);
    EXPECT_EQ(fs.events.back(), seek_of(1));
  }
}

}  // namespace
