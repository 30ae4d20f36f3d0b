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

}  // namespace
