// The range file's own rules: no write per line, a block written only when
// the character behind it arrives or at the close, lines placed whole in the
// block for the console to send, a close that writes the rest, flushes the
// file to storage and releases it, retrying a refused block once, a failed
// open, and what `ever_failed` reports. What it shares with the console is in
// sink_test.cpp.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "facts/program_facts.h"
#include "fake_fixture.h"
#include "output/address_line.h"
#include "output/range_file.h"

namespace {

using facts::with_crlf;
using fake::call;
using fake::event;
using fake::sample_text;
using ipv4enum::range_file;

constexpr std::size_t block = facts::block_characters;
const char* const name = facts::range_file_name.data();

event write_of(const std::string& bytes) {
  return {call::write, fake::file_handle, bytes, bytes.size()};
}

const event open_event{call::open, fake::file_handle, std::string(facts::range_file_name)};
const event flush_event{call::flush, fake::file_handle};
const event close_event{call::close, fake::file_handle};

// The characters of `line`, its CR LF counted as one.
std::size_t characters(const std::string& line) { return line.size() - 1; }

using range_file_test = fake::fixture;

TEST_F(range_file_test, a_failed_open_leaves_it_failed_and_ever_failed_and_touches_nothing) {
  fs.open_result = ipv4enum::platform::no_handle;
  {
    range_file file;
    EXPECT_FALSE(file.open(name));
    EXPECT_TRUE(file.failed());
    EXPECT_TRUE(file.ever_failed());
    file.write_text("0.0.0.0\n").write_int(1);
  }
  EXPECT_EQ(fs.events, (std::vector<event>{{call::open, ipv4enum::platform::no_handle,
                                            std::string(facts::range_file_name)}}));
}

TEST_F(range_file_test, address_lines_make_no_write_until_the_character_behind_a_block_arrives) {
  // Lines 0.0.0.0 to 0.0.0.57 are 512 characters: a block to the last.
  const std::string lines = facts::address_lines(0, 58);
  ASSERT_EQ(lines.size() - 58, block);
  range_file file;
  ASSERT_TRUE(file.open(name));
  for (std::int32_t d = 0; d < 58; ++d) {
    file.write_int(0).write_text(".").write_int(0).write_text(".");
    file.write_int(0).write_text(".").write_int(d).write_text("\n");
  }
  EXPECT_EQ(fs.events, std::vector<event>{open_event})
      << "no write per line, none for a full block";
  file.write_int(0);
  EXPECT_EQ(fs.events, (std::vector<event>{open_event, write_of(lines)}));
  EXPECT_TRUE(file.close());
  EXPECT_EQ(fs.events, (std::vector<event>{open_event, write_of(lines), write_of("0"), flush_event,
                                           close_event}));
}

TEST_F(range_file_test, a_line_is_placed_only_where_it_fits_whole_in_a_healthy_file) {
  // From 127.0.0.0, 300 lines cross block edges in the middle of a line,
  // just behind one, and one character short of one.
  const std::uint32_t first = 127U << 24U;
  range_file file;
  ASSERT_TRUE(file.open(name));
  std::string expected;
  std::size_t pending = 0;  // characters in the block not yet written
  std::size_t ending_at_an_edge = 0;
  std::size_t one_too_long = 0;
  for (std::uint32_t n = first; n < first + 300; ++n) {
    SCOPED_TRACE(facts::address_line(n));
    const std::string line = facts::address_line(n);
    const auto a = static_cast<std::int32_t>(n >> 24U);
    const auto b = static_cast<std::int32_t>((n >> 16U) & 255U);
    const auto c = static_cast<std::int32_t>((n >> 8U) & 255U);
    const char* const placed =
        file.place_line(ipv4enum::make_prefix(a, b, c), ipv4enum::line_ends[n & 255U]);
    const bool fits = pending + characters(line) <= block;
    ASSERT_EQ(placed != nullptr, fits);
    expected += line;
    if (placed != nullptr) {
      EXPECT_EQ(std::string(placed, line.size()), line) << "the console sends these bytes";
      pending += characters(line);
      ending_at_an_edge += pending == block ? 1U : 0U;
      continue;
    }
    one_too_long += pending + characters(line) == block + 1 ? 1U : 0U;
    // As the enumeration does, the line's bytes go in by append.
    file.append(line.data(), line.size());
    pending = pending + characters(line) - block;
  }
  EXPECT_GT(ending_at_an_edge, 0U) << "some line should end just at a block edge";
  EXPECT_GT(one_too_long, 0U) << "some line should be one character too long for its block";
  EXPECT_TRUE(file.close());
  const std::vector<std::string> writes = fs.writes_to(fake::file_handle);
  for (std::size_t i = 0; i + 1 < writes.size(); ++i) {
    EXPECT_EQ(writes[i].size() -
                  static_cast<std::size_t>(std::count(writes[i].begin(), writes[i].end(), '\n')),
              block)
        << "write " << i;
  }
  EXPECT_EQ(fs.file.taken, expected);

  // Once the file has failed, nothing is placed.
  fake::reset();
  fs.file.script = {fake::fail};
  range_file failed;
  ASSERT_TRUE(failed.open(name));
  failed.write_text((sample_text(block) + "x").c_str());
  ASSERT_TRUE(failed.failed());
  EXPECT_EQ(failed.place_line(ipv4enum::make_prefix(0, 0, 0), ipv4enum::line_ends[0]), nullptr);
}

TEST_F(range_file_test, the_close_writes_the_rest_then_flushes_to_storage_then_releases_the_file) {
  // Storage may report a loss only at the flush, after every block was
  // taken; the file is released whatever fails.
  struct close_case {
    const char* name;
    bool flush_result;
    bool close_result;
  };
  const std::vector<close_case> cases = {
      {"all good", true, true},
      {"the flush to storage fails", false, true},
      {"the close fails", true, false},
  };
  const std::string text = sample_text(700);
  for (const close_case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    fs.flush_result = c.flush_result;
    fs.close_result = c.close_result;
    range_file file;
    ASSERT_TRUE(file.open(name));
    file.write_text(text.c_str());
    const bool good = c.flush_result && c.close_result;
    EXPECT_EQ(file.close(), good);
    EXPECT_EQ(fs.events, (std::vector<event>{open_event, write_of(with_crlf(text.substr(0, block))),
                                             write_of(with_crlf(text.substr(block))), flush_event,
                                             close_event}));
    EXPECT_EQ(fs.file.taken, with_crlf(text));
    EXPECT_EQ(file.failed(), !good);
    EXPECT_EQ(file.ever_failed(), !good);
  }
}

TEST_F(range_file_test, the_close_retries_a_refused_block_once_and_ever_failed_stays_set) {
  struct retry_case {
    const char* name;
    std::vector<fake::write_step> script;  // for the block write and the close's retry
    std::size_t taken_by_the_block_write;
    bool retry_taken;
  };
  const std::vector<retry_case> cases = {
      {"refused, the retry taken", {fake::fail}, 0, true},
      {"cut short, the retry taken", {fake::take_first(100), fake::fail}, 100, true},
      {"refused, the retry refused", {fake::fail, fake::fail}, 0, false},
  };
  const std::string head = sample_text(block - 2);
  const std::string bytes = with_crlf(head + "bc");
  for (const retry_case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    fs.file.script.assign(c.script.begin(), c.script.end());
    range_file file;
    ASSERT_TRUE(file.open(name));
    file.write_text(head.c_str());
    // The third character of the piece finds the block full.
    file.write_text("bcdef");
    file.write_text("xyz").write_int(12).write_text("\n");

    EXPECT_EQ(file.close(), c.retry_taken);
    const std::string rest = bytes.substr(c.taken_by_the_block_write);
    std::vector<event> expected{open_event, write_of(bytes)};
    if (c.taken_by_the_block_write != 0) {
      expected.push_back(write_of(rest));
    }
    expected.insert(expected.end(), {write_of(rest), flush_event, close_event});
    EXPECT_EQ(fs.events, expected);
    EXPECT_EQ(fs.file.taken, c.retry_taken ? bytes : bytes.substr(0, c.taken_by_the_block_write));
    EXPECT_EQ(file.failed(), !c.retry_taken) << "a good close clears the mark";
    EXPECT_TRUE(file.ever_failed()) << "a good close does not hide the lost text";
  }
}

TEST_F(range_file_test, the_destructor_closes_a_file_still_held_and_nothing_else) {
  const std::vector<event> expected{open_event, write_of("ab\r\n"), flush_event, close_event};
  {
    range_file file;
    ASSERT_TRUE(file.open(name));
    file.write_text("ab\n");
  }
  EXPECT_EQ(fs.events, expected);

  fake::reset();
  {
    range_file file;
    ASSERT_TRUE(file.open(name));
    file.write_text("ab\n");
    EXPECT_TRUE(file.close());
  }
  EXPECT_EQ(fs.events, expected);
}

}  // namespace
