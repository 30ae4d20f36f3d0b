// The unit tests' view of the fake operating system: a fixture that gives
// each test a new fake, and the helpers the tests share.
#pragma once

#include <string>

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

// Writes `text` to `sink` in pieces of `piece` characters.
template <class sink_type>
void insert_in_pieces(sink_type& sink, const std::string& text, std::size_t piece) {
  for (std::size_t at = 0; at < text.size(); at += piece) {
    sink.write_text(text.substr(at, piece).c_str());
  }
}

}  // namespace fake
