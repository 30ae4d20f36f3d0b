// The whole run through the fake: the prompt's writes, the branches by the
// choice, the messages at the exit-time flush and the exit status; and the
// end of a run, from a start near 255.255.255.255, with its last lines, the
// close of the file, the lost-block report, the status and the give-back.
#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "control/program.h"
#include "facts/program_facts.h"
#include "fake_fixture.h"

namespace {

using fake::call;
using fake::event;
using ipv4enum::run_program;

// A console write of bytes already in their text-mode form.
event console_write_bytes(const std::string& bytes) {
  return {call::write, fake::stdout_handle, bytes, bytes.size()};
}

event read_of(const std::string& delivered) {
  return {call::read, fake::stdin_handle, delivered, facts::read_size};
}

event seek_of(std::size_t distance) { return {call::seek_back, fake::stdin_handle, {}, distance}; }

// Standard output's flush to storage after the exit-time flush.
const event output_flush{call::flush, fake::stdout_handle};

// Everything up to and including the two line ends after the choice.
std::vector<event> dialogue(const std::string& delivered) {
  return {
      {call::prepare_process},
      {call::set_console_green},
      console_write_bytes(std::string(facts::opening_write)),
      console_write_bytes(std::string(facts::menu_write)),
      console_write_bytes(std::string(facts::hint_write)),
      read_of(delivered),
      console_write_bytes(std::string(facts::after_input)),
      console_write_bytes(std::string(facts::after_input)),
  };
}

struct invalid_case {
  const char* name;
  std::string input;
  std::size_t give_back;  // 0: no seek
};

void PrintTo(const invalid_case& c, std::ostream* out) { *out << c.name; }

class invalid_choice_test : public fake::fixture,
                            public ::testing::WithParamInterface<invalid_case> {};

TEST_P(invalid_choice_test, shows_the_message_only_at_the_exit_flush_and_fails) {
  const invalid_case& c = GetParam();
  fs.deliver(c.input);
  EXPECT_EQ(run_program(), facts::status_failed);
  std::vector<event> expected = dialogue(c.input);
  expected.push_back(console_write_bytes(std::string(facts::invalid_message)));
  expected.push_back(output_flush);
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

TEST_F(program_test, a_failed_open_shows_error_at_the_exit_flush_and_never_closes) {
  fs.deliver("2\n");
  fs.open_result = ipv4enum::platform::no_handle;
  EXPECT_EQ(run_program(), facts::status_failed);
  std::vector<event> expected = dialogue("2\n");
  expected.push_back({call::open, ipv4enum::platform::no_handle, "IpRange.txt"});
  expected.push_back(console_write_bytes(std::string(facts::error_message)));
  expected.push_back(output_flush);
  expected.push_back(seek_of(1));
  EXPECT_EQ(fs.events, expected);
}

TEST_F(program_test, a_failed_console_retries_the_pending_bytes_at_each_flush_point_alone) {
  // Choice 1 ends at once, and the invalid choice's message, dropped by the
  // failed console, is no flush point of its own: only the exit-time flush.
  for (const char* input : {"1\n", "7\n"}) {
    SCOPED_TRACE(input);
    fake::reset();
    fs.deliver(input);
    fs.out.otherwise = fake::fail;
    EXPECT_EQ(run_program(), facts::status_failed);
    // Only the opening text ever reaches the sink; every later flush point
    // retries it once: the menu's flush, the flush before reading, the
    // read's own flush, the two line ends and the exit-time flush.
    const event retry = console_write_bytes(std::string(facts::opening_write));
    const std::vector<event> expected = {
        {call::prepare_process},
        {call::set_console_green},
        retry,
        retry,
        retry,
        retry,
        read_of(input),
        retry,
        retry,
        retry,
        output_flush,
        seek_of(1),
    };
    EXPECT_EQ(fs.events, expected);
    EXPECT_TRUE(fs.out.taken.empty());
  }
}

TEST_F(program_test, a_block_lost_midway_fails_the_run_even_after_a_good_close) {
  fs.deliver("2\n");
  // The console takes the prompt, the two line ends and 50 address lines.
  fs.out.repeat(fake::take_all, 5 + 50);
  fs.out.otherwise = fake::fail;
  // The second block is refused once; the close's retry of it is taken.
  fs.file.script = {fake::take_all, fake::fail};
  EXPECT_EQ(run_program(), facts::status_failed);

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

TEST_F(program_test, choice_1_ends_at_the_first_line_the_console_fails_to_take_and_fails) {
  struct failure_case {
    const char* name;
    std::vector<fake::write_step> script;  // for the failing line's write
    fake::write_step afterwards;
    std::size_t taken_of_failing_line;  // by its own write, CR LF counted
  };
  const std::size_t good_lines = 1000;
  const std::string failing_line = facts::address_line(good_lines);  // "0.0.3.232\r\n"
  const std::vector<failure_case> cases = {
      {"refused, the exit flush takes it", {fake::fail}, fake::take_all, 0},
      {"refused for good", {fake::fail}, fake::fail, 0},
      {"took nothing, the exit flush takes it", {fake::take_first(0)}, fake::take_all, 0},
      {"cr taken and lf not, then refused",
       {fake::take_first(failing_line.size() - 1), fake::fail},
       fake::take_all,
       failing_line.size() - 1},
  };
  const std::string dialogue_bytes = facts::prompt_then_line_ends();
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    fs.deliver("1\n");
    fs.out.repeat(fake::take_all, 5 + good_lines);
    fs.out.script.insert(fs.out.script.end(), c.script.begin(), c.script.end());
    fs.out.otherwise = c.afterwards;
    EXPECT_EQ(run_program(), facts::status_failed);

    const std::string lines = facts::address_lines(0, good_lines);
    const bool retry_taken = c.afterwards.what == fake::write_step::kind::take_all;
    const std::string expected =
        dialogue_bytes + lines +
        failing_line.substr(0, retry_taken ? failing_line.size() : c.taken_of_failing_line);
    EXPECT_EQ(fs.out.taken, expected);
    // The run stops at once: the only write after the failing line's is the
    // exit flush's retry of what that line left.
    const auto writes = fs.writes_to(fake::stdout_handle);
    EXPECT_EQ(writes.size(), 5 + good_lines + c.script.size() + 1);
    EXPECT_EQ(writes.back(), failing_line.substr(c.taken_of_failing_line));
    ASSERT_GE(fs.events.size(), 3U);
    EXPECT_EQ(fs.events[fs.events.size() - 3].what, call::write);
    EXPECT_EQ(fs.events[fs.events.size() - 2], output_flush);
    EXPECT_EQ(fs.events.back(), seek_of(1));
  }
}

}  // namespace

namespace {

// Block edges of the whole run: from 255.255.255.100 on every line is of the
// longest, and the run's last block holds the lines_per_block lines from
// 255.255.255.224, so a block of the whole run starts every lines_per_block
// lines back from there.
constexpr auto lines_per_block = static_cast<std::uint32_t>(facts::longest_lines_per_block);
constexpr std::uint32_t last_block_start = 0U - lines_per_block;  // 255.255.255.224
static_assert(last_block_start == 0xFFFFFFE0);
constexpr std::uint32_t four_blocks_before_the_end = last_block_start - 3 * lines_per_block;
constexpr std::uint32_t lines_to_the_end(std::uint32_t first) { return 0U - first; }

// The range file's bytes from address `first` on: `blocks` blocks of the
// longest lines.
std::string blocks_from(std::uint32_t first, std::uint32_t blocks) {
  return facts::address_lines(first, lines_per_block * blocks);
}

event file_write(const std::string& bytes) {
  return {call::write, fake::file_handle, bytes, bytes.size()};
}

// The calls of a run's end, without their bytes: writes by their size.
fake::call_note note_of(const event& e) { return {e.what, e.target, e.size}; }

std::vector<fake::call_note> last_calls(const std::vector<event>& events, std::size_t n) {
  std::vector<fake::call_note> notes;
  for (auto e = events.end() - static_cast<std::ptrdiff_t>(n); e != events.end(); ++e) {
    notes.push_back(note_of(*e));
  }
  return notes;
}

using run_end_test = fake::fixture;

TEST_F(run_end_test, choice_1_ends_with_255_255_255_255_in_a_write_of_its_own) {
  fs.deliver("1\nrest");
  EXPECT_EQ(run_program(last_block_start), facts::status_good);
  EXPECT_EQ(fs.out.taken, facts::prompt_then_line_ends() +
                              facts::address_lines(last_block_start, lines_per_block));
  const auto writes = fs.writes_to(fake::stdout_handle);
  ASSERT_EQ(writes.size(), 5U + lines_per_block);
  EXPECT_EQ(writes.back(), "255.255.255.255\r\n");
  EXPECT_EQ(fs.count(call::open), 0U);
  // The input behind the choice's number is given back: its line end too.
  EXPECT_EQ(fs.events.back(), seek_of(5));
}

TEST_F(run_end_test, a_start_inside_256_lines_carries_into_the_next_prefix) {
  fs.deliver("1\n");
  const std::uint32_t first = 0xFFFFFEFA;  // 255.255.254.250
  EXPECT_EQ(run_program(first), facts::status_good);
  EXPECT_EQ(fs.out.taken,
            facts::prompt_then_line_ends() + facts::address_lines(first, lines_to_the_end(first)));
}

TEST_F(run_end_test, choice_2_writes_its_last_block_at_the_close_after_the_last_line) {
  fs.deliver("2\n");
  EXPECT_EQ(run_program(four_blocks_before_the_end), facts::status_good);
  EXPECT_EQ(fs.out.taken,
            facts::prompt_then_line_ends() +
                facts::address_lines(four_blocks_before_the_end, 4 * lines_per_block));
  EXPECT_EQ(fs.file.taken, blocks_from(four_blocks_before_the_end, 4));
  // A full block goes out when the file's next character arrives: each of
  // the first three between the console's writes of its last line and the
  // next one; the last at the close, after the console's last line.
  const auto& e = fs.events;
  for (std::uint32_t block = 1; block <= 3; ++block) {
    const std::uint32_t next_line = four_blocks_before_the_end + lines_per_block * block;
    const auto next_write =
        std::find(e.begin(), e.end(), console_write_bytes(facts::address_line(next_line)));
    ASSERT_NE(next_write, e.end());
    EXPECT_EQ(*std::prev(next_write), file_write(blocks_from(next_line - lines_per_block, 1)))
        << "block " << block;
  }
  EXPECT_EQ(last_calls(e, 6),
            (std::vector<fake::call_note>{{call::write, fake::stdout_handle, 17},
                                          {call::write, fake::file_handle, 544},
                                          {call::flush, fake::file_handle, 0},
                                          {call::close, fake::file_handle, 0},
                                          {call::flush, fake::stdout_handle, 0},
                                          {call::seek_back, fake::stdin_handle, 1}}));
}

// How the end of a run of choice 2 goes wrong, and what the user then sees.
struct failed_end {
  const char* name;
  std::vector<fake::write_step> file_script;  // the file's writes, then each takes all
  bool flush_result = true;
  bool close_result = true;
  bool directory_flush_result = true;  // of the directory that holds the new file
  std::uint32_t blocks_on_disk = 4;    // of the four blocks from the start
};

void PrintTo(const failed_end& c, std::ostream* out) { *out << c.name; }

class failed_end_test : public fake::fixture, public ::testing::WithParamInterface<failed_end> {};

// The file is one the run created, so its directory is flushed and closed too.
TEST_P(failed_end_test, the_console_runs_to_the_end_then_error_and_status_1) {
  const failed_end& c = GetParam();
  fs.deliver("2\n");
  fs.file.script.assign(c.file_script.begin(), c.file_script.end());
  fs.directory_result = fake::directory_handle;
  fs.flush_result = c.flush_result;
  fs.close_result = c.close_result;
  fs.directory_flush_result = c.directory_flush_result;
  EXPECT_EQ(run_program(four_blocks_before_the_end), facts::status_failed);
  EXPECT_EQ(fs.out.taken,
            facts::prompt_then_line_ends() +
                facts::address_lines(four_blocks_before_the_end, 4 * lines_per_block) +
                std::string(facts::error_message));
  EXPECT_EQ(fs.file.taken, blocks_from(four_blocks_before_the_end, c.blocks_on_disk));
  // The message reaches the screen at the exit-time flush, after the close.
  EXPECT_EQ(last_calls(fs.events, 7),
            (std::vector<fake::call_note>{{call::flush, fake::file_handle, 0},
                                          {call::flush, fake::directory_handle, 0},
                                          {call::close, fake::file_handle, 0},
                                          {call::close, fake::directory_handle, 0},
                                          {call::write, fake::stdout_handle, 8},
                                          {call::flush, fake::stdout_handle, 0},
                                          {call::seek_back, fake::stdin_handle, 1}}));
  EXPECT_EQ(fs.count(call::flush), 3U);
  EXPECT_EQ(fs.count(call::close), 2U);
}

INSTANTIATE_TEST_SUITE_P(
    ends, failed_end_test,
    ::testing::Values(
        // Refused once, the second block is the close's one retry, and taken;
        // the lines after it never reach the file.
        failed_end{"a_block_lost_midway", {fake::take_all, fake::fail}, true, true, true, 2},
        failed_end{"the_last_block_refused_at_the_close",
                   {fake::take_all, fake::take_all, fake::take_all, fake::fail},
                   true,
                   true,
                   true,
                   3},
        failed_end{"the_flush_to_storage_fails", {}, false, true, true, 4},
        failed_end{"the_close_fails", {}, true, false, true, 4},
        failed_end{"the_new_entrys_flush_fails", {}, true, true, false, 4}),
    [](const auto& p) { return std::string(p.param.name); });

// Standard output's own flush to storage, after the exit-time flush, is the
// last word on its bytes: refused, the run fails with no message, which would
// not be stored either.
TEST_F(run_end_test, standard_outputs_failed_flush_to_storage_fails_the_run_without_a_message) {
  for (const char* choice : {"1\n", "2\n"}) {
    SCOPED_TRACE(choice);
    fake::reset();
    fs.deliver(choice);
    fs.output_flush_result = false;
    EXPECT_EQ(run_program(four_blocks_before_the_end), facts::status_failed);
    EXPECT_EQ(fs.out.taken,
              facts::prompt_then_line_ends() +
                  facts::address_lines(four_blocks_before_the_end, 4 * lines_per_block));
    EXPECT_EQ(last_calls(fs.events, 2),
              (std::vector<fake::call_note>{{call::flush, fake::stdout_handle, 0},
                                            {call::seek_back, fake::stdin_handle, 1}}));
  }
}

TEST_F(run_end_test, choice_2_with_the_console_lost_still_completes_the_file) {
  fs.deliver("2\n");
  // The prompt, the two line ends and the first 40 lines; then nothing.
  fs.out.repeat(fake::take_all, 5 + 40);
  fs.out.otherwise = fake::fail;
  EXPECT_EQ(run_program(four_blocks_before_the_end), facts::status_failed);
  EXPECT_EQ(fs.file.taken, blocks_from(four_blocks_before_the_end, 4));
  EXPECT_EQ(fs.out.taken,
            facts::prompt_then_line_ends() + facts::address_lines(four_blocks_before_the_end, 40));
  // Every later flush, the exit-time flush included, retries just the line
  // the console refused, never a newer one.
  const std::string refused = facts::address_line(four_blocks_before_the_end + 40);
  const auto writes = fs.writes_to(fake::stdout_handle);
  ASSERT_EQ(writes.size(), 5U + 4U * lines_per_block + 1U);
  for (std::size_t i = 5 + 40; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i], refused) << "write " << i;
  }
  EXPECT_EQ(last_calls(fs.events, 6),
            (std::vector<fake::call_note>{{call::write, fake::file_handle, 544},
                                          {call::flush, fake::file_handle, 0},
                                          {call::close, fake::file_handle, 0},
                                          {call::write, fake::stdout_handle, refused.size()},
                                          {call::flush, fake::stdout_handle, 0},
                                          {call::seek_back, fake::stdin_handle, 1}}));
}

}  // namespace
