// The range file's own rules: made by its open, which may fail and then
// touches nothing; no write per line, a block written only when the
// character behind it arrives or at the close; lines placed whole in the
// block for the console to send, or split at its edge; a close that writes
// the rest, flushes the file (and a new file's directory) to storage and
// releases them, retrying a refused block once and reporting it even when
// the retry is taken, and after which it reaches the system no more. What
// it shares with the console is text_sink's (sink_test.cpp).
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "facts/program_facts.h"
#include "fake_fixture.h"
#include "output/address_line.h"
#include "output/console_sink.h"
#include "output/range_file.h"

namespace {

using fake::call;
using fake::event;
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

ipv4enum::line_prefix prefix_of(std::uint32_t n) {
  const auto octet = [n](unsigned shift) { return static_cast<std::int32_t>((n >> shift) & 255U); };
  return ipv4enum::make_prefix(octet(24), octet(16), octet(8));
}

class range_file_test : public fake::fixture {
 protected:
  // Gives the file the address line number `n` as the enumeration does,
  // with the console: placed whole in the block where it fits, else
  // written, split at the edge; either way the console's write of the line
  // is the last call.
  void give_line(range_file& file, std::uint32_t n) {
    const ipv4enum::line_end& end = ipv4enum::line_ends[n & 255U];
    EXPECT_TRUE(file.write_line(console, prefix_of(n), end));
    ASSERT_FALSE(fs.events.empty());
    EXPECT_EQ(fs.events.back(), (event{call::write, fake::stdout_handle, facts::address_line(n),
                                       facts::address_line(n).size()}))
        << "the console sends the line, after the file";
  }

  // After a close, whatever it returned: lines that would fill a block and a
  // second close add no call to `calls`, the calls but the console's so far.
  void expect_no_call_after_the_close(range_file& file, const std::vector<event>& calls) {
    for (std::uint32_t n = 64; n < 134; ++n) {
      give_line(file, n);
    }
    EXPECT_FALSE(std::move(file).close()) << "a closed file has no file to close";
    EXPECT_EQ(file_events(), calls) << "a closed file reaches no system call";
    EXPECT_TRUE(file.failed());
  }

  // Every call but the console's writes.
  [[nodiscard]] std::vector<event> file_events() const {
    std::vector<event> events;
    std::copy_if(fs.events.begin(), fs.events.end(), std::back_inserter(events),
                 [](const event& e) { return e.target != fake::stdout_handle; });
    return events;
  }

  ipv4enum::console_sink console{fake::stdout_handle};
};

TEST_F(range_file_test, a_failed_open_leaves_it_failed_and_touches_nothing) {
  fs.open_result = ipv4enum::platform::no_handle;
  {
    range_file file = range_file::open(name);
    EXPECT_TRUE(file.failed());
    give_line(file, 0);
    EXPECT_FALSE(std::move(file).close());
  }
  EXPECT_EQ(file_events(), (std::vector<event>{{call::open, ipv4enum::platform::no_handle,
                                                std::string(facts::range_file_name)}}));
}

TEST_F(range_file_test, address_lines_make_no_write_until_the_character_behind_a_block_arrives) {
  // Lines 0.0.0.0 to 0.0.0.57 are 512 characters: a block to the last.
  const std::string lines = facts::address_lines(0, 58);
  ASSERT_EQ(lines.size() - 58, block);
  range_file file = range_file::open(name);
  for (std::uint32_t d = 0; d < 58; ++d) {
    give_line(file, d);
  }
  EXPECT_EQ(file_events(), std::vector<event>{open_event})
      << "no write per line, none for a full block";
  give_line(file, 58);
  EXPECT_EQ(file_events(), (std::vector<event>{open_event, write_of(lines)}));
  EXPECT_TRUE(std::move(file).close());
  EXPECT_EQ(file_events(),
            (std::vector<event>{open_event, write_of(lines), write_of(facts::address_line(58)),
                                flush_event, close_event}));
}

TEST_F(range_file_test, lines_fill_every_block_to_512_characters_whether_placed_or_split) {
  // From 127.0.0.0, 300 lines cross block edges in the middle of a line,
  // just behind one, and one character short of one.
  const std::uint32_t first = 127U << 24U;
  range_file file = range_file::open(name);
  std::string expected;
  std::size_t pending = 0;  // characters in the block not yet written
  std::size_t ending_at_an_edge = 0;
  std::size_t one_too_long = 0;
  for (std::uint32_t n = first; n < first + 300; ++n) {
    SCOPED_TRACE(facts::address_line(n));
    const std::string line = facts::address_line(n);
    const bool fits = pending + characters(line) <= block;
    give_line(file, n);
    expected += line;
    if (fits) {
      pending += characters(line);
      ending_at_an_edge += pending == block ? 1U : 0U;
    } else {
      one_too_long += pending + characters(line) == block + 1 ? 1U : 0U;
      pending = pending + characters(line) - block;
    }
  }
  EXPECT_GT(ending_at_an_edge, 0U) << "some line should end just at a block edge";
  EXPECT_GT(one_too_long, 0U) << "some line should be one character too long for its block";
  EXPECT_TRUE(std::move(file).close());
  const std::vector<std::string> writes = fs.writes_to(fake::file_handle);
  for (std::size_t i = 0; i + 1 < writes.size(); ++i) {
    EXPECT_EQ(writes[i].size() -
                  static_cast<std::size_t>(std::count(writes[i].begin(), writes[i].end(), '\n')),
              block)
        << "write " << i;
  }
  EXPECT_EQ(fs.file.taken, expected);
}

TEST_F(range_file_test,
       the_close_writes_the_rest_flushes_it_to_storage_releases_it_and_ends_its_use) {
  // Storage may report a loss only at the flush, after every block was
  // taken; a file the open created has its directory's entry flushed too.
  // The file and the directory are released whatever fails, and the file
  // takes nothing more: the numbers of its handles may be another file's.
  struct close_case {
    const char* name;
    bool created;
    bool flush_result;
    bool close_result;
    bool directory_flush_result = true;
    bool directory_close_result = true;
  };
  const std::vector<close_case> cases = {
      {"all good", false, true, true},
      {"all good, the file created", true, true, true},
      {"the flush to storage fails", false, false, true},
      {"the close fails", false, true, false},
      {"the directory's flush fails", true, true, true, false},
      {"the directory's close fails", true, true, true, true, false},
  };
  // 64 lines: a block, and the rest for the close.
  const std::string first_block = facts::address_lines(0, 58);
  const std::string rest = facts::address_lines(58, 6);
  for (const close_case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    if (c.created) {
      fs.directory_result = fake::directory_handle;
    }
    fs.flush_result = c.flush_result;
    fs.close_result = c.close_result;
    fs.directory_flush_result = c.directory_flush_result;
    fs.directory_close_result = c.directory_close_result;
    range_file file = range_file::open(name);
    for (std::uint32_t n = 0; n < 64; ++n) {
      give_line(file, n);
    }
    const bool good =
        c.flush_result && c.close_result && c.directory_flush_result && c.directory_close_result;
    EXPECT_EQ(std::move(file).close(), good);
    std::vector<event> expected = {open_event, write_of(first_block), write_of(rest), flush_event};
    const event directory_flush{call::flush, fake::directory_handle};
    const event directory_close{call::close, fake::directory_handle};
    if (c.created) {
      expected.push_back(directory_flush);
    }
    expected.push_back(close_event);
    if (c.created) {
      expected.push_back(directory_close);
    }
    EXPECT_EQ(file_events(), expected);
    EXPECT_EQ(fs.file.taken, first_block + rest);
    expect_no_call_after_the_close(file, expected);
  }
}

TEST_F(range_file_test, the_close_retries_a_refused_block_once_and_reports_it_even_when_taken) {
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
  // The first block goes out with the line 0.0.0.58; the lines after it
  // are dropped by the failed file.
  const std::string first_block = facts::address_lines(0, 58);
  for (const retry_case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    fs.file.script.assign(c.script.begin(), c.script.end());
    range_file file = range_file::open(name);
    for (std::uint32_t n = 0; n < 70; ++n) {
      give_line(file, n);
    }
    EXPECT_TRUE(file.failed());
    EXPECT_FALSE(std::move(file).close()) << "a block lost midway is reported";
    const std::string rest = first_block.substr(c.taken_by_the_block_write);
    std::vector<event> expected{open_event, write_of(first_block)};
    if (c.taken_by_the_block_write != 0) {
      expected.push_back(write_of(rest));
    }
    expected.insert(expected.end(), {write_of(rest), flush_event, close_event});
    EXPECT_EQ(file_events(), expected);
    EXPECT_EQ(fs.file.taken,
              c.retry_taken ? first_block : first_block.substr(0, c.taken_by_the_block_write));
    // A block still refused at the close is dropped with the file, not
    // retried by a later call.
    expect_no_call_after_the_close(file, expected);
  }
}

}  // namespace
