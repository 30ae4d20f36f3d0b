// The write loop beneath every system write, fed the raw results a kernel
// gives; the read loop beneath every read; and both under storms through the
// whole dialogue.
#include <algorithm>
#include <cerrno>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "control/input_stream.h"
#include "control/program.h"
#include "fake_fixture.h"
#include "output/console_sink.h"
#include "platform/platform.h"

namespace {

using fake::call;
using fake::fake_system;
using fake::read_reply;
using ipv4enum::platform::outcome;

// Nine bytes: seven characters, then CR at index 7 and LF at index 8. The counts and offers in the
// table are positions in this text, so changing it means reworking the cases.
const std::string line = "1.2.3.4\r\n";

struct write_case {
  const char* name;
  std::vector<fake::write_step> script;
  std::size_t expected_taken;
  std::vector<std::string> expected_offers;
  std::size_t expected_waits;
  bool waits_fail = false;
};

void PrintTo(const write_case& c, std::ostream* out) { *out << c.name; }

class write_loop_test : public fake::fixture, public ::testing::WithParamInterface<write_case> {};

// The one write loop, platform::write_all, which every byte of the program
// leaves through. What the sinks do with bytes not taken is text_sink's
// (sink_test.cpp).
TEST_P(write_loop_test, resumes_at_the_exact_byte_and_stops_on_failure_or_nothing_taken) {
  const write_case& c = GetParam();
  fs.out.script.assign(c.script.begin(), c.script.end());
  fs.out.otherwise = fake::fail;
  fs.wait_result = !c.waits_fail;
  EXPECT_EQ(ipv4enum::platform::write_all(fake::stdout_handle, line.data(), line.size()),
            c.expected_taken);
  EXPECT_EQ(fs.writes_to(fake::stdout_handle), c.expected_offers);
  EXPECT_EQ(fs.out.taken, line.substr(0, c.expected_taken));
  const auto waits = fs.of(call::wait);
  EXPECT_EQ(waits.size(), c.expected_waits);
  for (const fake::event& w : waits) {
    EXPECT_TRUE(w.for_writing);
    EXPECT_EQ(w.target, fake::stdout_handle);
  }
}

INSTANTIATE_TEST_SUITE_P(
    raw_results, write_loop_test,
    ::testing::Values(
        write_case{"whole", {fake::take_all}, 9, {line}, 0},
        write_case{"short_then_rest", {fake::raw(3), fake::take_all}, 9, {line, line.substr(3)}, 0},
        write_case{"one_byte_at_a_time",
                   {fake::raw(1), fake::raw(1), fake::raw(7)},
                   9,
                   {line, line.substr(1), line.substr(2)},
                   0},
        write_case{"interrupted_is_retried",
                   {fake::raw(-EINTR), fake::raw(2), fake::raw(-EINTR), fake::take_all},
                   9,
                   {line, line, line.substr(2), line.substr(2)},
                   0},
        write_case{"would_block_waits_then_retries",
                   {fake::raw(4), fake::raw(-EAGAIN), fake::raw(-EAGAIN), fake::take_all},
                   9,
                   {line, line.substr(4), line.substr(4), line.substr(4)},
                   2},
        // A wait that fails would leave a handle that is never ready written for ever.
        write_case{"would_block_whose_wait_fails_stops",
                   {fake::raw(4), fake::raw(-EAGAIN), fake::take_all},
                   4,
                   {line, line.substr(4)},
                   1,
                   true},
        write_case{"broken_pipe_fails_at_once", {fake::raw(-EPIPE)}, 0, {line}, 0},
        write_case{
            "fails_after_part", {fake::raw(5), fake::raw(-EPIPE)}, 5, {line, line.substr(5)}, 0},
        write_case{"cut_between_cr_and_lf", {fake::raw(8), fake::raw(-EIO)}, 8, {line, "\n"}, 0},
        write_case{"takes_nothing", {fake::raw(2), fake::raw(0)}, 2, {line, line.substr(2)}, 0},
        write_case{"takes_nothing_at_once", {fake::raw(0)}, 0, {line}, 0},
        // Counted as all, not past the end: the loop neither wraps nor writes again.
        write_case{"reports_more_than_it_was_given",
                   {fake::raw(3), fake::raw(100)},
                   9,
                   {line, line.substr(3)},
                   0}),
    [](const auto& p) { return std::string(p.param.name); });

struct read_case {
  const char* name;
  std::vector<fake::read_reply> replies;
  int expected_first;  // what the input's first peek gives
  std::size_t expected_reads;
  std::size_t expected_waits;
  bool waits_fail = false;
};

void PrintTo(const read_case& c, std::ostream* out) { *out << c.name; }

class read_loop_test : public fake::fixture, public ::testing::WithParamInterface<read_case> {};

TEST_P(read_loop_test, retries_only_interruptions_and_waits) {
  const read_case& c = GetParam();
  fs.input.assign(c.replies.begin(), c.replies.end());
  fs.wait_result = !c.waits_fail;
  ipv4enum::console_sink console{fake::stdout_handle};
  ipv4enum::input_stream input{fake::stdin_handle, console};
  EXPECT_EQ(input.peek(), c.expected_first);
  EXPECT_EQ(fs.count(call::read), c.expected_reads);
  const auto waits = fs.of(call::wait);
  EXPECT_EQ(waits.size(), c.expected_waits);
  for (const fake::event& w : waits) {
    EXPECT_FALSE(w.for_writing);
    EXPECT_EQ(w.target, fake::stdin_handle);
  }
}

constexpr int end_of_input = ipv4enum::input_stream::end_of_input;

INSTANTIATE_TEST_SUITE_P(
    cases, read_loop_test,
    ::testing::Values(
        read_case{"data", {{"xyz"}}, 'x', 1, 0},
        read_case{"interrupted_then_data",
                  {{"", outcome::interrupted}, {"", outcome::interrupted}, {"xyz"}},
                  'x',
                  3,
                  0},
        read_case{"would_block_waits",
                  {{"", outcome::would_block}, {"", outcome::interrupted}, {"xy"}},
                  'x',
                  3,
                  1},
        read_case{"would_block_whose_wait_fails_is_the_end",
                  {{"", outcome::would_block}, {"xy"}},
                  end_of_input,
                  1,
                  1,
                  true},
        read_case{"failure_is_the_end", {{"abc", outcome::failed}, {"xyz"}}, end_of_input, 1, 0},
        read_case{"zero_bytes_is_the_end", {{""}, {"xyz"}}, end_of_input, 1, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// Storms on the reads, each paired with one on the writes, through the whole
// dialogue.
using storm_test = fake::fixture;

struct read_storm {
  const char* name;
  std::vector<outcome> burst;  // answers before every reply, and before the end
};

// The bursts are finite, so a loop that keeps retrying gets to the real reply. They cost zero,
// three and one wait per burst used up.
const std::vector<read_storm> read_storms = {
    {"every read interrupted first", {outcome::interrupted}},
    {"bursts of would-block", {outcome::would_block, outcome::would_block, outcome::would_block}},
    {"interruptions and waits mixed",
     {outcome::interrupted, outcome::would_block, outcome::interrupted}},
};

// Puts `burst` in front of every queued reply and of the end of input.
void blow(const std::vector<outcome>& burst) {
  // A second queue is built because inserting into the deque being walked would invalidate the
  // loop's iterators.
  std::deque<read_reply> stormy;
  for (read_reply& reply : fake_system.input) {
    for (const outcome o : burst) {
      stormy.push_back({"", o});
    }
    stormy.push_back(std::move(reply));
  }
  // With one interruption as the burst, replies "ab" and "c" become five entries: interruption,
  // "ab", interruption, "c", interruption. The last one covers the read that would find the end.
  for (const outcome o : burst) {
    stormy.push_back({"", o});
  }
  fake_system.input = std::move(stormy);
}

struct run_trace {
  int status;
  std::string console;
  std::string consumed;  // every byte the reads delivered, in order
  std::vector<fake::event> seeks;
};

// The callers pass run_program() as the argument, so the run is over before the body reads the
// fake's records. The trace holds copies, which lets the clean one outlive the reset before each
// stormy run.
run_trace trace_of(int status) {
  run_trace t{status, fake_system.out.taken, {}, fake_system.of(call::seek_back)};
  // The answers that blow() adds carry no bytes, so they leave this text as it is in a clean run.
  for (const fake::event& e : fake_system.of(call::read)) {
    t.consumed += e.bytes;
  }
  return t;
}

TEST_F(storm_test, the_whole_dialogue_gives_the_same_output_choice_and_give_back_as_a_clean_run) {
  // Choices that end the run after the dialogue, each with its own give-back.
  const std::vector<std::string> inputs = {
      "7\r\nrest of the line\r\n",
      "\n \t\r\n  -0x1fz\n",
      "0000000000000002\r\n",
      "+\n",
      "abc",
      "   ",
  };
  const std::vector<std::vector<std::size_t>> chunkings = {{}, {1}, {3}};
  // None of these runs prints an address; a fault that starts one stops soon.
  constexpr std::size_t write_budget = 1'000;
  // The counter runs on across inputs and chunkings, so the 54 stormy runs go through the write
  // storms in turn instead of restarting at the first for each input.
  std::size_t pairing = 0;
  for (const std::string& input : inputs) {
    for (const std::vector<std::size_t>& chunks : chunkings) {
      fake::reset();
      fake_system.write_budget = write_budget;
      fake_system.deliver(input, chunks);
      const run_trace clean = trace_of(ipv4enum::run_program());
      for (const read_storm& storm : read_storms) {
        const fake::write_storm& writes = fake::write_storms[pairing++ % fake::write_storms.size()];
        SCOPED_TRACE("input \"" + input + "\" in " + std::to_string(chunks.size()) +
                     " chunk size(s); reads: " + storm.name + "; writes: " + writes.name);
        fake::reset();
        fake_system.write_budget = write_budget;
        fake_system.deliver(input, chunks);
        // This rewrites the replies already queued, so it must follow deliver(); the copy below
        // must come before the run, which uses the queue up.
        blow(storm.burst);
        const auto queued = fake_system.input;
        fake_system.out.cycle = writes.cycle;
        const run_trace stormy = trace_of(ipv4enum::run_program());
        EXPECT_EQ(stormy.status, clean.status);
        EXPECT_EQ(stormy.console, clean.console);
        EXPECT_EQ(stormy.consumed, clean.consumed);
        EXPECT_EQ(stormy.seeks, clean.seeks);
        // Equal output alone would not show how it was sent; this also checks that each raw write
        // offered the bytes following those already taken.
        fake::expect_exact_prefix(fake_system.out, fake::stdout_handle, clean.console);

        // A wait for every would-block answer the reads used up.
        const auto blocked = [](const std::deque<read_reply>& q) {
          return std::count_if(q.begin(), q.end(), [](const read_reply& r) {
            return r.status == outcome::would_block;
          });
        };
        // A run may stop with replies unread, so the leftovers are subtracted. With bursts of
        // three would-blocks around a single reply, six are queued; a run that stops after that
        // reply leaves three, and three read waits are due.
        const auto used = static_cast<std::size_t>(blocked(queued) - blocked(fake_system.input));
        std::size_t read_waits = 0;
        std::size_t write_waits = 0;
        for (const fake::event& e : fake_system.of(call::wait)) {
          EXPECT_EQ(e.target, e.for_writing ? fake::stdout_handle : fake::stdin_handle);
          ++(e.for_writing ? write_waits : read_waits);
        }
        EXPECT_EQ(read_waits, used);
        EXPECT_EQ(write_waits, fake::would_blocks_given(fake_system.out));
      }
    }
  }
}

}  // namespace
