// The write-all and read loops beneath every system write and read.
#include <array>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "fake_system.h"
#include "platform/platform.h"

namespace {

using fake::call;
using ipv4enum::platform::outcome;
using ipv4enum::platform::read_some;
using ipv4enum::platform::transfer;
using ipv4enum::platform::write_all;

// Answers raw writes from a script, then takes everything.
fake::write_policy scripted(std::deque<transfer> script) {
  // The queue is shared so that copies of the returned callable draw on one script; a copy with
  // its own queue would start the answers again.
  auto queue = std::make_shared<std::deque<transfer>>(std::move(script));
  return [queue](fake::handle, std::string_view offered) {
    // Cases therefore list just the answers that matter: an empty script is a clean write, and a
    // short one ends with the rest being taken.
    if (queue->empty()) {
      return fake::take_all(offered);
    }
    // Copied before the pop, which destroys the element that front() refers to.
    const transfer t = queue->front();
    queue->pop_front();
    return t;
  };
}

// A transfer pairs a byte count with an outcome, so a case can tell a write that took nothing but
// reports done from one that failed.
struct write_case {
  const char* name;
  std::deque<transfer> script;
  std::size_t expected_taken;
  std::vector<std::string> expected_offers;
  std::size_t expected_waits;
};

class write_all_test : public fake::fixture, public ::testing::WithParamInterface<write_case> {};

TEST_P(write_all_test, ResumesAtTheExactByteAndStopsOnlyOnFailure) {
  const write_case& c = GetParam();
  fake_->on_write = scripted(c.script);
  const std::string data = "abcdefgh";
  // The result is the number of bytes taken, so a caller sees a failure as a count below the eight
  // it passed.
  EXPECT_EQ(write_all(fake::stdout_handle, data.data(), data.size()), c.expected_taken);
  EXPECT_EQ(fake_->writes_to(fake::stdout_handle), c.expected_offers);
  const auto waits = fake_->of(call::wait);
  EXPECT_EQ(waits.size(), c.expected_waits);
  for (const fake::event& w : waits) {
    // In a wait event the size holds the direction: 1 for writing here, 0 for reading in the read
    // test below.
    EXPECT_EQ(w.size, 1U) << "a write waits for the handle to become writable";
  }
}

// In interrupted_twice the first answer repeats all eight letters, the second takes two, the third
// repeats "cdefgh", and the empty script then takes those six: four offers, no wait. In
// takes_nothing a done with zero bytes ends the loop at two, as a failure would.
INSTANTIATE_TEST_SUITE_P(
    cases, write_all_test,
    ::testing::Values(
        write_case{"whole", {}, 8, {"abcdefgh"}, 0},
        write_case{"short_then_rest", {{3, outcome::done}}, 8, {"abcdefgh", "defgh"}, 0},
        write_case{"one_byte_at_a_time",
                   {{1, outcome::done}, {1, outcome::done}, {1, outcome::done}},
                   8,
                   {"abcdefgh", "bcdefgh", "cdefgh", "defgh"},
                   0},
        write_case{"interrupted_twice",
                   {{0, outcome::interrupted}, {2, outcome::done}, {0, outcome::interrupted}},
                   8,
                   {"abcdefgh", "abcdefgh", "cdefgh", "cdefgh"},
                   0},
        write_case{"would_block_waits",
                   {{4, outcome::done}, {0, outcome::would_block}, {0, outcome::would_block}},
                   8,
                   {"abcdefgh", "efgh", "efgh", "efgh"},
                   2},
        write_case{"fails_at_once", {{0, outcome::failed}}, 0, {"abcdefgh"}, 0},
        write_case{"fails_after_part",
                   {{5, outcome::done}, {0, outcome::failed}},
                   5,
                   {"abcdefgh", "fgh"},
                   0},
        write_case{"takes_nothing", {{2, outcome::done}, {0, outcome::done}}, 2,
                   {"abcdefgh", "cdefgh"}, 0}),
    [](const auto& p) { return std::string(p.param.name); });

using loop_test = fake::fixture;

// A size of zero must end the loop before its first raw write, so not even an empty write or a
// wait is recorded.
TEST_F(loop_test, WriteAllOfNothingMakesNoCall) {
  EXPECT_EQ(write_all(fake::stdout_handle, "", 0), 0U);
  EXPECT_TRUE(fake_->events.empty());
}

TEST_F(loop_test, ReadSomeRetriesInterruptionsAndWaitsWhenNotReady) {
  // The fake reads no scripted failures, so drive the raw call directly.
  static std::deque<transfer> script;
  // The script is static so that the lambda below can use it without a capture, and is filled here
  // so that a repeated run of the test starts with all three answers.
  script = {{0, outcome::interrupted}, {0, outcome::would_block}, {3, outcome::done}};
  // Just the raw read is replaced; waits still go through the fake, which is why they can be
  // counted below.
  ipv4enum::platform::calls.read = [](fake::handle, char* data, std::size_t) {
    const transfer t = script.front();
    script.pop_front();
    std::fill_n(data, t.bytes, 'x');
    return t;
  };
  std::array<char, 8> buffer{};
  // Three bytes in a buffer of eight are enough to return. Reading on to fill it would be a fourth
  // call, with no answer left in the script.
  EXPECT_EQ(read_some(fake::stdin_handle, buffer.data(), buffer.size()), 3U);
  // This one must stop the test when it fails, because the next line indexes the first wait.
  ASSERT_EQ(fake_->of(call::wait).size(), 1U);
  EXPECT_EQ(fake_->of(call::wait)[0].size, 0U) << "a read waits for the handle to become readable";
}

TEST_F(loop_test, ReadSomeTakesAFailureAsTheEnd) {
  ipv4enum::platform::calls.read = [](fake::handle, char*, std::size_t) {
    // The count is nonzero on purpose: a loop that looked at the bytes before the outcome would
    // return 5 instead of 0.
    return transfer{5, outcome::failed};
  };
  std::array<char, 8> buffer{};
  EXPECT_EQ(read_some(fake::stdin_handle, buffer.data(), buffer.size()), 0U);
}

}  // namespace
