// The enumeration: carries, the lines from any starting address to the last
// one, a console write per line, and when a run with failed sinks stops.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "enumeration/odometer.h"
#include "facts/program_facts.h"
#include "fake_fixture.h"
#include "output/console_sink.h"
#include "output/range_file.h"

namespace {

using fake::call;
using ipv4enum::console_sink;
using ipv4enum::enumerate_addresses;
using ipv4enum::octet_counters;
using ipv4enum::range_file;

constexpr std::size_t block = facts::block_characters;

// The address a.b.c.d as its number.
constexpr std::uint32_t address(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                std::uint32_t d) {
  return a << 24U | b << 16U | c << 8U | d;
}

// Lines from address number `first` on, as far as the last address or
// `count` lines.
std::vector<std::string> lines_from(std::uint32_t first, std::uint64_t count) {
  std::vector<std::string> lines;
  const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{first} + count, 1ULL << 32U);
  for (std::uint64_t n = first; n < end; ++n) {
    lines.push_back(facts::address_line(static_cast<std::uint32_t>(n)));
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count && i < lines.size(); ++i) {
    text += lines[i];
  }
  return text;
}

std::string dotted(const octet_counters& o) {
  return std::to_string(o.a) + "." + std::to_string(o.b) + "." + std::to_string(o.c) + "." +
         std::to_string(o.d);
}

TEST(advance_octets_test, carries_from_the_last_of_256_lines_through_every_counter_in_one_step) {
  const std::vector<std::pair<octet_counters, octet_counters>> steps = {
      {{0, 0, 0, 255}, {0, 0, 1, 0}},         {{0, 0, 254, 255}, {0, 0, 255, 0}},
      {{0, 0, 255, 255}, {0, 1, 0, 0}},       {{0, 255, 255, 255}, {1, 0, 0, 0}},
      {{254, 255, 255, 255}, {255, 0, 0, 0}}, {{12, 34, 255, 255}, {12, 35, 0, 0}},
  };
  for (const auto& [from, to] : steps) {
    SCOPED_TRACE(dotted(from));
    octet_counters o = from;
    EXPECT_TRUE(ipv4enum::advance_octets(o));
    EXPECT_EQ(dotted(o), dotted(to));
  }
  octet_counters last{255, 255, 255, 255};
  EXPECT_FALSE(ipv4enum::advance_octets(last)) << "255.255.255.255 is the last address";
}

// Where a console-only run starts, and how many lines the console takes
// before it refuses one; none: it takes every line.
struct console_case {
  const char* name;
  std::uint32_t first;
  std::optional<std::size_t> taken;
};

void PrintTo(const console_case& c, std::ostream* out) { *out << c.name; }

class enumerate_test : public fake::fixture, public ::testing::WithParamInterface<console_case> {};

TEST_P(enumerate_test, each_line_goes_out_in_one_write_until_the_console_fails_or_the_space_ends) {
  const console_case& c = GetParam();
  if (c.taken) {
    fs.out.repeat(fake::take_all, *c.taken);
    fs.out.otherwise = fake::fail;
  }
  console_sink console{fake::stdout_handle};
  enumerate_addresses(console, c.first);
  // A refused line is the last one written; a console that takes every
  // line gets them all, to the last address, from a start near it.
  const std::vector<std::string> expected = lines_from(c.first, c.taken ? *c.taken + 1 : 2'000);
  EXPECT_EQ(fs.writes_to(fake::stdout_handle), expected);
  EXPECT_EQ(fs.events.size(), expected.size()) << "nothing but one write per line";
  EXPECT_EQ(console.failed(), c.taken.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    cases, enumerate_test,
    ::testing::Values(console_case{"refused_at_once", 0, 0},
                      console_case{"refused_at_the_second_line", 0, 1},
                      console_case{"across_the_third_octet", 0, 300},
                      console_case{"across_the_second_octet", address(0, 0, 255, 250), 10},
                      console_case{"across_the_first_octet", address(0, 255, 255, 250), 10},
                      console_case{"from_the_middle_of_256_lines", address(1, 2, 3, 128), 200},
                      console_case{"to_the_last_address", address(255, 255, 255, 224), {}},
                      console_case{"from_the_last_address", address(255, 255, 255, 255), {}}),
    [](const auto& p) { return std::string(p.param.name); });

using enumerate_failed_test = fake::fixture;

TEST_F(enumerate_failed_test, a_console_failed_before_the_run_gets_no_write_from_it) {
  console_sink console{fake::stdout_handle};
  fs.out.otherwise = fake::fail;
  console.write_text("prompt\n").flush();
  ASSERT_TRUE(console.failed());
  fs.events.clear();
  enumerate_addresses(console);
  EXPECT_TRUE(fs.events.empty());
}

// A run to the console and the file from address number `first`: the
// console takes `console_lines` lines and then, of the next one, the first
// `console_cut` bytes, and refuses every later write; the file refuses its
// block write number `failing_block` (1 for the first) and every later one.
// Either may never fail.
struct both_case {
  const char* name;
  std::uint32_t first;
  std::optional<std::size_t> console_lines;
  std::size_t console_cut;
  std::optional<std::size_t> failing_block;
};

void PrintTo(const both_case& c, std::ostream* out) { *out << c.name; }

class enumerate_both_test : public fake::fixture,
                            public ::testing::WithParamInterface<both_case> {};

TEST_P(enumerate_both_test, goes_on_while_either_sink_takes_lines_and_both_get_the_same_text) {
  const both_case& c = GetParam();
  if (c.console_lines) {
    fs.out.repeat(fake::take_all, *c.console_lines);
    if (c.console_cut != 0) {
      fs.out.script.push_back(fake::take_first(c.console_cut));
    }
    fs.out.otherwise = fake::fail;
  }
  if (c.failing_block) {
    fs.file.repeat(fake::take_all, *c.failing_block - 1);
    fs.file.otherwise = fake::fail;
  }
  console_sink console{fake::stdout_handle};
  range_file file = range_file::open(facts::range_file_name.data());
  ASSERT_FALSE(file.failed());
  enumerate_addresses(console, file, c.first);
  EXPECT_EQ(console.failed(), c.console_lines.has_value());
  EXPECT_EQ(file.failed(), c.failing_block.has_value());

  // A block goes out when the character behind it arrives: the failing
  // block's write comes with the line that holds that character.
  const std::vector<std::string> lines = lines_from(c.first, 2'000);
  std::size_t file_lines = lines.size();
  if (c.failing_block) {
    file_lines = 0;
    for (std::size_t seen = 0; seen <= *c.failing_block * block; ++file_lines) {
      seen += lines.at(file_lines).size() - 1;
    }
  }
  const std::size_t console_lines = c.console_lines ? *c.console_lines + 1 : lines.size();
  const std::size_t lines_run = std::max(file_lines, console_lines);
  ASSERT_LT(lines_run, 2'000U) << "the case must end its run within the lines made here";

  std::string file_text = joined(lines, lines_run);
  if (c.failing_block) {
    // What the good blocks held.
    std::size_t kept = 0;
    std::size_t bytes = 0;
    while (kept < (*c.failing_block - 1) * block) {
      kept += file_text[bytes++] == '\r' ? 0U : 1U;
    }
    file_text.resize(bytes);
  }
  std::size_t characters = 0;
  for (std::size_t i = 0; i < lines_run; ++i) {
    characters += lines[i].size() - 1;
  }
  EXPECT_EQ(fs.writes_to(fake::file_handle).size(),
            c.failing_block ? *c.failing_block : (characters - 1) / block)
      << "a block is written when the character behind it arrives; none after the failing one";
  EXPECT_EQ(std::move(file).close(), !c.failing_block)
      << "the close's retry of a failed block is refused too";
  EXPECT_EQ(fs.file.taken, file_text);

  // Each line makes one console write: its own (the failing line's own, when
  // cut, is followed at once by the attempt at its rest), or a retry of what
  // the failing line left.
  const std::vector<std::string> writes = fs.writes_to(fake::stdout_handle);
  if (!c.console_lines) {
    EXPECT_EQ(writes, std::vector<std::string>(
                          lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines_run)));
    EXPECT_EQ(fs.out.taken, joined(lines, lines_run));
    return;
  }
  const std::size_t good = *c.console_lines;
  const std::string& failing = lines[good];
  const std::string left = failing.substr(c.console_cut);
  std::vector<std::string> expected(lines.begin(),
                                    lines.begin() + static_cast<std::ptrdiff_t>(good));
  expected.push_back(failing);
  if (c.console_cut != 0) {
    expected.push_back(left);
  }
  expected.insert(expected.end(), lines_run - good - 1, left);
  EXPECT_EQ(writes, expected);
  EXPECT_EQ(fs.out.taken, joined(lines, good) + failing.substr(0, c.console_cut));
}

INSTANTIATE_TEST_SUITE_P(
    cases, enumerate_both_test,
    ::testing::Values(
        both_case{"console_lost_at_once_file_fails_first_block", 0, 0, 0, 1},
        both_case{"console_lost_at_once_file_fails_third_block", 0, 0, 0, 3},
        both_case{"console_lost_midway_file_fails_later", 0, 40, 0, 4},
        both_case{"console_cut_midline_file_fails_later", 0, 40, 4, 4},
        both_case{"console_cut_at_a_block_edge_file_fails_later", 0, 58, 3, 3},
        both_case{"file_fails_first_console_later", 0, 200, 0, 2},
        both_case{"file_fails_at_once_console_later", 0, 5, 0, 1},
        both_case{"from_the_middle_of_256_lines", address(1, 2, 3, 128), 300, 0, 3},
        both_case{"both_to_the_last_address", address(255, 255, 255, 224), {}, 0, {}},
        both_case{
            "both_from_the_middle_to_the_last_address", address(255, 255, 254, 100), {}, 0, {}},
        both_case{"file_lost_near_the_end", address(255, 255, 254, 100), {}, 0, 2}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
