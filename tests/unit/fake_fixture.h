// The unit tests' view of the fake operating system: a fixture that gives
// each test a new fake, and the helpers the tests share.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake/fake_platform.h"

namespace fake {

class fixture : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override {
    EXPECT_FALSE(fake_system.runaway) << "the code under test never stopped writing";
  }
  machine& fs = fake_system;
};

// What reached the system through `c` is a prefix of `expected`, and every
// raw write to `target` offered exactly the bytes that follow what had been
// taken before it: nothing twice, nothing skipped, nothing out of order.
inline void expect_exact_prefix(const channel& c, handle target, const std::string& expected) {
  EXPECT_EQ(c.taken, expected.substr(0, c.taken.size())) << "the system got wrong bytes";
  const std::vector<std::string> offers = fake_system.writes_to(target);
  ASSERT_EQ(offers.size(), c.offered_at.size());
  for (std::size_t i = 0; i < offers.size(); ++i) {
    const std::size_t at = c.offered_at[i];
    if (at > expected.size() || expected.compare(at, offers[i].size(), offers[i]) != 0) {
      ADD_FAILURE() << "write " << i + 1 << " offers bytes that do not follow the " << at
                    << " bytes taken before it";
      return;
    }
  }
}

// A storm of answers that lose nothing: interruptions, would-block answers
// and short writes, one after another, each in turn over and over.
struct write_storm {
  const char* name;
  std::vector<write_step> cycle;
};

inline const std::vector<write_storm> write_storms = {
    {"every other attempt interrupted", {interrupted, take_all}},
    {"bursts of would-block", {would_block, would_block, would_block, would_block, take_all}},
    {"one byte at a time behind interruptions", {interrupted, take_first(1)}},
    {"short writes, interruptions and waits mixed",
     {take_first(3), interrupted, would_block, take_first(64), interrupted, interrupted,
      take_first(1), would_block, take_all}},
    {"a wait before each short write", {would_block, take_first(5), interrupted, take_first(200)}},
};

// How many would-block answers `c` has given from its cycle.
inline std::size_t would_blocks_given(const channel& c) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < c.cycle_at; ++i) {
    n += c.cycle[i % c.cycle.size()] == would_block ? 1U : 0U;
  }
  return n;
}

}  // namespace fake
