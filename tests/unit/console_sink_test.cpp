// The console sink: blocks of 512 characters, CR LF line ends, the sticky
// failure mark and retries that resume at the exact byte.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "output/console_sink.h"

namespace {

using fake::call;
using fake::insert_in_pieces;
using fake::sample_text;
using fake::with_crlf;
using ipv4enum::console_sink;

struct block_case {
  std::size_t characters;
  std::size_t piece;
};

class console_block_test : public fake::fixture,
                           public ::testing::WithParamInterface<block_case> {};

TEST_P(console_block_test, AFullBlockGoesOutInOneWriteOnlyWhenOneMoreCharacterArrives) {
  const auto [n, piece] = GetParam();
  const std::string text = sample_text(n);
  console_sink sink{fake::stdout_handle};
  insert_in_pieces(sink, text, piece);

  std::vector<std::string> expected;
  const std::size_t full_blocks_sent = (n - 1) / 512;
  for (std::size_t b = 0; b < full_blocks_sent; ++b) {
    expected.push_back(with_crlf(text.substr(b * 512, 512)));
  }
  EXPECT_EQ(fs.writes_to(fake::stdout_handle), expected) << "before the flush";

  sink.flush();
  expected.push_back(with_crlf(text.substr(full_blocks_sent * 512)));
  EXPECT_EQ(fs.writes_to(fake::stdout_handle), expected) << "after the flush";
  EXPECT_EQ(fs.out.taken, with_crlf(text));
  EXPECT_FALSE(sink.failed());
}

INSTANTIATE_TEST_SUITE_P(
    sizes, console_block_test,
    ::testing::Values(block_case{1, 1}, block_case{511, 1}, block_case{511, 511},
                      block_case{512, 1}, block_case{512, 5}, block_case{512, 512},
                      block_case{513, 1}, block_case{513, 5}, block_case{513, 513},
                      block_case{513, 511}, block_case{1024, 7}, block_case{1025, 1},
                      block_case{1025, 1025}, block_case{1600, 13}),
    [](const auto& p) {
      return std::to_string(p.param.characters) + "_in_pieces_of_" + std::to_string(p.param.piece);
    });

using console_test = fake::fixture;

TEST_F(console_test, LineEndsGetACrAndAnExistingCrStays) {
  console_sink sink{fake::stdout_handle};
  sink.write_text("a\r\nb\n").write_char('\n').write_text("\rc");
  sink.flush();
  EXPECT_EQ(fs.writes_to(fake::stdout_handle), std::vector<std::string>{"a\r\r\nb\r\n\r\n\rc"});
}

TEST_F(console_test, AFlushWithNothingPendingMakesNoWrite) {
  console_sink sink{fake::stdout_handle};
  sink.flush();
  sink.write_text("");
  sink.flush();
  EXPECT_EQ(fs.count(call::write), 0U);
  sink.write_text("x").flush();
  sink.flush();
  EXPECT_EQ(fs.writes_to(fake::stdout_handle), std::vector<std::string>{"x"});
}

TEST_F(console_test, ColourStepWritesNothing) {
  console_sink sink{fake::stdout_handle};
  console_sink::colour_step();
  sink.flush();
  ASSERT_EQ(fs.events.size(), 1U);
  EXPECT_EQ(fs.events[0].what, call::set_console_green);
}

TEST_F(console_test, IntegersArePlainDecimal) {
  const std::vector<std::pair<std::int32_t, std::string>> cases = {
      {0, "0"},
      {7, "7"},
      {42, "42"},
      {255, "255"},
      {256, "256"},
      {1000, "1000"},
      {-1, "-1"},
      {-255, "-255"},
      {std::numeric_limits<std::int32_t>::max(), "2147483647"},
      {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    fake::reset();
    console_sink sink{fake::stdout_handle};
    sink.write_text("[").write_int(value).write_text("]").flush();
    EXPECT_EQ(fs.out.taken, "[" + text + "]");
  }
}

TEST_F(console_test, AFailedSinkDropsInsertionsAndEveryFlushRetriesThePendingBytes) {
  console_sink sink{fake::stdout_handle};
  fs.out.script = {fake::fail, fake::fail, fake::take_all};
  sink.write_text("hello\n").flush();
  EXPECT_TRUE(sink.failed());
  sink.write_text("more").write_int(5).write_char('\n');
  sink.flush();
  sink.flush();
  EXPECT_EQ(fs.writes_to(fake::stdout_handle),
            (std::vector<std::string>{"hello\r\n", "hello\r\n", "hello\r\n"}));
  EXPECT_EQ(fs.out.taken, "hello\r\n");
  EXPECT_TRUE(sink.failed()) << "a good retry does not clear the mark";
  sink.write_text("later");
  sink.flush_at_exit();
  EXPECT_EQ(fs.count(call::write), 3U) << "nothing is pending after the good retry";
}

// Each retry either takes all that is left or only one more byte.
enum class retry_mode : std::uint8_t { take_all, one_byte_each };

TEST_F(console_test, ACutWriteIsResumedAtTheExactByteWhereverItFalls) {
  const std::string text = "x\ny\r\nz";
  const std::string bytes = with_crlf(text);  // "x\r\ny\r\r\nz"
  for (const retry_mode mode : {retry_mode::take_all, retry_mode::one_byte_each}) {
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
      SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes, mode " +
                   std::to_string(static_cast<int>(mode)));
      fake::reset();
      console_sink sink{fake::stdout_handle};
      fs.out.script = {fake::fail};
      if (cut != 0) {
        fs.out.script = {fake::take_first(cut), fake::fail};
      }
      if (mode == retry_mode::one_byte_each) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
          fs.out.script.push_back(fake::take_first(1));
          fs.out.script.push_back(fake::fail);
        }
      }
      sink.write_text(text.c_str()).flush();
      EXPECT_TRUE(sink.failed());
      EXPECT_EQ(fs.out.taken, bytes.substr(0, cut));
      const std::size_t writes_after_cut = fs.count(call::write);
      sink.flush();
      ASSERT_GT(fs.count(call::write), writes_after_cut);
      EXPECT_EQ(fs.writes_to(fake::stdout_handle)[writes_after_cut], bytes.substr(cut))
          << "the retry offers exactly the bytes not taken";
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        sink.flush();
      }
      EXPECT_EQ(fs.out.taken, bytes);
    }
  }
}

TEST_F(console_test, AFailureWhileInsertingDropsTheRestOfThePieceAndKeepsWhatWasPending) {
  const std::string first = sample_text(510);
  struct failure {
    const char* name;
    std::vector<fake::write_step> script;
  };
  const std::vector<failure> failures = {
      {"refused", {fake::fail}},
      {"cut short", {fake::take_first(100), fake::fail}},
      {"took nothing", {fake::take_first(0)}},
  };
  for (const failure& f : failures) {
    SCOPED_TRACE(f.name);
    fake::reset();
    console_sink sink{fake::stdout_handle};
    sink.write_text(first.c_str());
    fs.out.script.assign(f.script.begin(), f.script.end());
    // The third character of the piece finds the block full.
    sink.write_text("bcdef").write_text("g\n");
    EXPECT_TRUE(sink.failed());
    sink.flush();
    EXPECT_EQ(fs.out.taken, with_crlf(first + "bc"));
  }
}

}  // namespace
