// The address odometer: carries, the exact bytes of the first lines, and when
// a run with failed sinks stops.
#include <string>
#include <vector>

#include "enumeration/odometer.h"
#include "fake_platform.h"
#include "output/console_sink.h"
#include "output/range_file.h"

namespace {

using fake::call;
using fake::with_crlf;
using ipv4enum::advance_octets;
using ipv4enum::console_sink;
using ipv4enum::enumerate_addresses;
using ipv4enum::octet_counters;
using ipv4enum::range_file;

// The first `n` address lines, built independently of the program.
std::vector<std::string> first_lines(std::size_t n) {
  std::vector<std::string> lines;
  for (unsigned a = 0; a < 256 && lines.size() < n; ++a) {
    for (unsigned b = 0; b < 256 && lines.size() < n; ++b) {
      for (unsigned c = 0; c < 256 && lines.size() < n; ++c) {
        for (unsigned d = 0; d < 256 && lines.size() < n; ++d) {
          lines.push_back(std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) +
                          "." + std::to_string(d) + "\n");
        }
      }
    }
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) {
    text += l;
  }
  return text;
}

std::string dotted(const octet_counters& o) {
  return std::to_string(o.a) + "." + std::to_string(o.b) + "." + std::to_string(o.c) + "." +
         std::to_string(o.d);
}

TEST(advance_octets_test, CarriesThroughEveryCounterInOneStep) {
  const std::vector<std::pair<octet_counters, octet_counters>> steps = {
      {{0, 0, 0, 0}, {0, 0, 0, 1}},
      {{0, 0, 0, 254}, {0, 0, 0, 255}},
      {{0, 0, 0, 255}, {0, 0, 1, 0}},
      {{0, 0, 255, 255}, {0, 1, 0, 0}},
      {{0, 255, 255, 255}, {1, 0, 0, 0}},
      {{254, 255, 255, 255}, {255, 0, 0, 0}},
      {{255, 255, 255, 254}, {255, 255, 255, 255}},
      {{12, 34, 255, 255}, {12, 35, 0, 0}},
  };
  for (const auto& [from, to] : steps) {
    SCOPED_TRACE(dotted(from));
    octet_counters o = from;
    EXPECT_TRUE(advance_octets(o));
    EXPECT_EQ(dotted(o), dotted(to));
  }
}

TEST(advance_octets_test, TheStepAfterTheLastAddressIsDone) {
  octet_counters o{255, 255, 255, 255};
  EXPECT_FALSE(advance_octets(o));
  EXPECT_EQ(o.a, 256);
  EXPECT_EQ(o.b, 0);
  EXPECT_EQ(o.c, 0);
  EXPECT_EQ(o.d, -1);
}

using enumerate_test = fake::fixture;

TEST_F(enumerate_test, EachLineGoesOutInOneWriteAndAFailedConsoleEndsTheRun) {
  // The console takes `good` lines and refuses the next one.
  for (const std::size_t good : {0U, 1U, 3U, 300U, 70000U}) {
    SCOPED_TRACE(good);
    fake::reset();
    fs.out.repeat(fake::take_all, good);
    fs.out.otherwise = fake::fail;
    console_sink console{fake::stdout_handle};
    enumerate_addresses(console);
    EXPECT_TRUE(console.failed());
    const std::vector<std::string> lines = first_lines(good + 1);
    std::vector<std::string> expected;
    for (const std::string& l : lines) {
      expected.push_back(with_crlf(l));
    }
    EXPECT_EQ(fs.writes_to(fake::stdout_handle), expected);
    EXPECT_EQ(fs.events.size(), good + 1) << "nothing but one write per line";
  }
}

TEST_F(enumerate_test, AConsoleFailedBeforeTheRunGetsNoWriteFromIt) {
  console_sink console{fake::stdout_handle};
  fs.out.otherwise = fake::fail;
  console.write_text("prompt\n").flush();
  ASSERT_TRUE(console.failed());
  fs.events.clear();
  enumerate_addresses(console);
  EXPECT_TRUE(fs.events.empty());
}

// How the run with the file ends: after `console_lines` good console writes
// the console refuses every write; the file refuses its block write number
// `failing_block` (1 for the first) and every later one.
struct both_case {
  const char* name;
  std::size_t console_lines;
  std::size_t failing_block;
};

class enumerate_both_test : public fake::fixture,
                            public ::testing::WithParamInterface<both_case> {};

TEST_P(enumerate_both_test, GoesOnWhileEitherSinkTakesLinesAndBothGetTheSameText) {
  const both_case& c = GetParam();
  fs.out.repeat(fake::take_all, c.console_lines);
  fs.out.otherwise = fake::fail;
  fs.file.repeat(fake::take_all, c.failing_block - 1);
  fs.file.otherwise = fake::fail;
  console_sink console{fake::stdout_handle};
  range_file file;
  ASSERT_TRUE(file.open("IpRange.txt"));
  enumerate_addresses(console, file);
  EXPECT_TRUE(console.failed());
  EXPECT_TRUE(file.failed());

  // The failing block write comes with the character behind that block, in
  // the line that holds it.
  const std::size_t good_characters = (c.failing_block - 1) * 512;
  const std::size_t failing_character = c.failing_block * 512;
  const std::vector<std::string> lines = first_lines(c.console_lines + 2000);
  std::size_t file_lines = 0;
  for (std::size_t seen = 0; seen <= failing_character; ++file_lines) {
    seen += lines[file_lines].size();
  }
  const std::size_t console_failed_at = c.console_lines + 1;
  const std::size_t lines_run = std::max(file_lines, console_failed_at);

  const std::string text = joined(lines);
  EXPECT_EQ(fs.out.taken,
            with_crlf(joined(
                {lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(c.console_lines)})));
  EXPECT_EQ(fs.file.taken, with_crlf(text.substr(0, good_characters)));
  EXPECT_EQ(fs.writes_to(fake::file_handle).size(), c.failing_block)
      << "no file write after the failing one";
  // Each line flushes the console once: a good line's write, or a retry of
  // the line that failed.
  EXPECT_EQ(fs.writes_to(fake::stdout_handle).size(), lines_run);
  const std::string failed_line = with_crlf(lines[c.console_lines]);
  for (std::size_t i = c.console_lines; i < lines_run; ++i) {
    EXPECT_EQ(fs.writes_to(fake::stdout_handle)[i], failed_line);
  }
}

INSTANTIATE_TEST_SUITE_P(
    cases, enumerate_both_test,
    ::testing::Values(both_case{"console_lost_at_once_file_fails_first_block", 0, 1},
                      both_case{"console_lost_at_once_file_fails_third_block", 0, 3},
                      both_case{"console_lost_midway_file_fails_later", 40, 4},
                      both_case{"file_fails_first_console_later", 200, 2},
                      both_case{"file_fails_at_once_console_later", 5, 1}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
