// The write-all and read loops beneath every system write and read.
#include <array>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "platform/platform.h"

namespace {

using fake::call;
using fake::write_step;
using ipv4enum::platform::outcome;
using ipv4enum::platform::read_some;
using ipv4enum::platform::write_all;

struct write_case {
  const char* name;
  std::vector<write_step> script;
  std::size_t expected_taken;
  std::vector<std::string> expected_offers;
  std::size_t expected_waits;
};

class write_all_test : public fake::fixture, public ::testing::WithParamInterface<write_case> {};

TEST_P(write_all_test, ResumesAtTheExactByteAndStopsOnFailureOrNothingTaken) {
  const write_case& c = GetParam();
  fs.out.script.assign(c.script.begin(), c.script.end());
  const std::string data = "abcdefgh";
  EXPECT_EQ(write_all(fake::stdout_handle, data.data(), data.size()), c.expected_taken);
  EXPECT_EQ(fs.writes_to(fake::stdout_handle), c.expected_offers);
  EXPECT_EQ(fs.out.taken, data.substr(0, c.expected_taken));
  const auto waits = fs.of(call::wait);
  EXPECT_EQ(waits.size(), c.expected_waits);
  for (const fake::event& w : waits) {
    EXPECT_TRUE(w.for_writing);
    EXPECT_EQ(w.target, fake::stdout_handle);
  }
}

INSTANTIATE_TEST_SUITE_P(
    cases, write_all_test,
    ::testing::Values(
        write_case{"whole", {}, 8, {"abcdefgh"}, 0},
        write_case{"short_then_rest", {fake::take_first(3)}, 8, {"abcdefgh", "defgh"}, 0},
        write_case{"one_byte_at_a_time",
                   {fake::take_first(1), fake::take_first(1), fake::take_first(1)},
                   8,
                   {"abcdefgh", "bcdefgh", "cdefgh", "defgh"},
                   0},
        write_case{"interrupted_is_retried",
                   {fake::interrupted, fake::take_first(2), fake::interrupted},
                   8,
                   {"abcdefgh", "abcdefgh", "cdefgh", "cdefgh"},
                   0},
        write_case{"would_block_waits_then_retries",
                   {fake::take_first(4), fake::would_block, fake::would_block},
                   8,
                   {"abcdefgh", "efgh", "efgh", "efgh"},
                   2},
        write_case{"fails_at_once", {fake::fail}, 0, {"abcdefgh"}, 0},
        write_case{
            "fails_after_part", {fake::take_first(5), fake::fail}, 5, {"abcdefgh", "fgh"}, 0},
        write_case{"takes_nothing",
                   {fake::take_first(2), fake::take_first(0)},
                   2,
                   {"abcdefgh", "cdefgh"},
                   0}),
    [](const auto& p) { return std::string(p.param.name); });

using loop_test = fake::fixture;

TEST_F(loop_test, WriteAllOfNothingMakesNoCall) {
  EXPECT_EQ(write_all(fake::stdout_handle, "", 0), 0U);
  EXPECT_TRUE(fs.events.empty());
}

struct read_case {
  const char* name;
  std::vector<fake::read_reply> replies;
  std::size_t expected;
  std::size_t expected_reads;
  std::size_t expected_waits;
};

class read_some_test : public fake::fixture, public ::testing::WithParamInterface<read_case> {};

TEST_P(read_some_test, RetriesOnlyInterruptionsAndWaits) {
  const read_case& c = GetParam();
  fs.input.assign(c.replies.begin(), c.replies.end());
  std::array<char, 8> buffer{};
  EXPECT_EQ(read_some(fake::stdin_handle, buffer.data(), buffer.size()), c.expected);
  EXPECT_EQ(std::string(buffer.data(), c.expected), std::string("xyz").substr(0, c.expected));
  EXPECT_EQ(fs.count(call::read), c.expected_reads);
  const auto waits = fs.of(call::wait);
  EXPECT_EQ(waits.size(), c.expected_waits);
  for (const fake::event& w : waits) {
    EXPECT_FALSE(w.for_writing);
    EXPECT_EQ(w.target, fake::stdin_handle);
  }
}

INSTANTIATE_TEST_SUITE_P(
    cases, read_some_test,
    ::testing::Values(read_case{"data", {{"xyz"}}, 3, 1, 0},
                      read_case{"interrupted_then_data",
                                {{"", outcome::interrupted}, {"", outcome::interrupted}, {"xyz"}},
                                3,
                                3,
                                0},
                      read_case{"would_block_waits",
                                {{"", outcome::would_block}, {"", outcome::interrupted}, {"xy"}},
                                2,
                                3,
                                1},
                      read_case{"failure_is_the_end", {{"abc", outcome::failed}, {"xyz"}}, 0, 1, 0},
                      read_case{"zero_bytes_is_the_end", {{""}, {"xyz"}}, 0, 1, 0}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
