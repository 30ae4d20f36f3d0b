// The write loop beneath every system write, fed the raw results a kernel
// gives, and the read loop beneath every read.
#include <cerrno>
#include <string>
#include <vector>

#include "control/input_stream.h"
#include "fake_platform.h"
#include "output/address_line.h"
#include "output/console_sink.h"

namespace {

using fake::call;
using ipv4enum::platform::outcome;

// How the line "1.2.3.4" CR LF reaches the loop, in one write: by a flush of
// inserted text or by the line fast path.
enum class entry : std::uint8_t { flush, line };

// Nine bytes, with the CR at index 7 and the LF at index 8; the byte counts and substr offsets in
// the cases refer to these positions.
const std::string line = "1.2.3.4\r\n";

// One scripted run of the write loop. `expected_offers` lists the bytes of every raw write,
// retries included, so it shows both where the loop resumed and when it stopped.
struct write_case {
  const char* name;
  std::vector<fake::write_step> script;
  std::size_t expected_taken;
  std::vector<std::string> expected_offers;
  std::size_t expected_waits;
};

class write_loop_test
    : public fake::fixture,
      public ::testing::WithParamInterface<std::tuple<write_case, entry>> {};

// Sends the same nine bytes through one of the two entries, checks the raw writes and waits they
// caused, then flushes once more to see what the sink kept back.
TEST_P(write_loop_test, ResumesAtTheExactByteAndStopsOnFailureOrNothingTaken) {
  const auto& [c, how] = GetParam();
  fs.out.script.assign(c.script.begin(), c.script.end());
  // Any raw write beyond the script fails, and it would also show as an extra offer, so a loop
  // that does not stop in time is caught.
  fs.out.otherwise = fake::fail;
  ipv4enum::console_sink console{fake::stdout_handle};
  bool healthy = true;
  if (how == entry::flush) {
    console.write_text("1.2.3.4\n").flush();
    healthy = !console.failed();
  } else {
    // The fast path returns its own verdict, which is checked below against the bytes taken, as
    // failed() is.
    healthy = console.write_line(ipv4enum::make_prefix(1, 2, 3), ipv4enum::line_ends[4]);
  }
  EXPECT_EQ(fs.writes_to(fake::stdout_handle), c.expected_offers);
  EXPECT_EQ(fs.out.taken, line.substr(0, c.expected_taken));
  const auto waits = fs.of(call::wait);
  EXPECT_EQ(waits.size(), c.expected_waits);
  for (const fake::event& w : waits) {
    // A wait in the wrong direction could block for good on a real handle, so the direction is
    // checked along with the target.
    EXPECT_TRUE(w.for_writing);
    EXPECT_EQ(w.target, fake::stdout_handle);
  }
  const bool whole = c.expected_taken == line.size();
  EXPECT_EQ(healthy, whole);
  EXPECT_EQ(console.failed(), !whole);
  // What was not taken, and nothing else, is retried by the next flush;
  // later text is dropped.
  fs.events.clear();
  // The console now takes everything, so the one write that follows shows exactly what the sink
  // held.
  fs.out.otherwise = fake::take_all;
  console.write_text("later\n").flush();
  // After `cut_between_cr_and_lf` eight bytes are gone and the retry is a lone "\n": the CR is not
  // sent twice, and "later" does not appear.
  const std::vector<std::string> retry =
      whole ? std::vector<std::string>{"later\r\n"}
            : std::vector<std::string>{line.substr(c.expected_taken)};
  EXPECT_EQ(fs.writes_to(fake::stdout_handle), retry);
}

// In `would_block_waits_then_retries` four bytes go out, then two refusals each cause a wait and a
// new offer of the same five bytes: four offers, two waits. An interruption repeats the offer
// without a wait, while another error or a count of 0 ends the loop. Combine runs every case
// through both entries.
INSTANTIATE_TEST_SUITE_P(
    raw_results, write_loop_test,
    ::testing::Combine(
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
            write_case{"broken_pipe_fails_at_once", {fake::raw(-EPIPE)}, 0, {line}, 0},
            write_case{"fails_after_part",
                       {fake::raw(5), fake::raw(-EPIPE)},
                       5,
                       {line, line.substr(5)},
                       0},
            write_case{"cut_between_cr_and_lf",
                       {fake::raw(8), fake::raw(-EIO)},
                       8,
                       {line, "\n"},
                       0},
            write_case{"takes_nothing", {fake::raw(2), fake::raw(0)}, 2, {line, line.substr(2)}, 0}),
        ::testing::Values(entry::flush, entry::line)),
    [](const auto& p) {
      // Each case runs twice, and gtest needs unique test names, hence the suffix for the entry.
      return std::string(std::get<0>(p.param).name) +
             (std::get<1>(p.param) == entry::flush ? "_by_flush" : "_by_line");
    });

using loop_test = fake::fixture;

// A raw write of no bytes could only report 0 taken, which the loop treats as a failure, so an
// empty flush must not reach the system.
TEST_F(loop_test, AFlushOfNothingMakesNoCall) {
  ipv4enum::console_sink console{fake::stdout_handle};
  console.flush();
  EXPECT_TRUE(fs.events.empty());
}

// Scripted answers to raw reads, and how many reads and waits a single peek may spend on them.
struct read_case {
  const char* name;
  std::vector<fake::read_reply> replies;
  int expected_first;  // what the input's first peek gives
  std::size_t expected_reads;
  std::size_t expected_waits;
};

class read_loop_test : public fake::fixture, public ::testing::WithParamInterface<read_case> {};

// The single peek() drives all the reads. Nothing is inserted into the console, so it has no text
// to write out before them.
TEST_P(read_loop_test, RetriesOnlyInterruptionsAndWaits) {
  const read_case& c = GetParam();
  // Replies queued behind the one that should end the loop are bait: a read too many would take
  // them and raise the read count.
  fs.input.assign(c.replies.begin(), c.replies.end());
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

// In `would_block_waits` the first reply costs a wait, the interruption is retried at once and the
// third read gives 'x': three reads, one wait. In `failure_is_the_end` the bytes "abc" come with a
// failed status and must not be used, so peek gives the end of input after one read.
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
        read_case{"failure_is_the_end", {{"abc", outcome::failed}, {"xyz"}}, end_of_input, 1, 0},
        read_case{"zero_bytes_is_the_end", {{""}, {"xyz"}}, end_of_input, 1, 0}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
