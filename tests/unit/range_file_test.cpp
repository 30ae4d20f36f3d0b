// The range file's own rules: no write per line, a block written only when
// the character behind it arrives or at the close, lines placed whole in the
// block for the console to send, a close that writes the rest, flushes the
// file to storage and releases it, retrying a refused block once, a failed
// open, and what `ever_failed` reports. What it shares with the console is in
// sink_test.cpp.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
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

// Appends `text` as the enumeration gives the file its bytes: every LF
// already behind its CR.
void append_text(range_file& file, std::string_view text) {
  const std::string bytes = with_crlf(text);
  file.append(bytes.data(), bytes.size());
}

// Places the address line number `n` in the file's block; nullptr where it
// does not fit.
const char* place(range_file& file, std::uint32_t n) {
  const auto octet = [n](unsigned shift) { return static_cast<std::int32_t>((n >> shift) & 255U); };
  return file.place_line(ipv4enum::make_prefix(octet(24), octet(16), octet(8)),
                         ipv4enum::line_ends[n & 255U]);
}

using range_file_test = fake::fixture;

TEST_F(range_file_test, a_failed_open_leaves_it_failed_and_ever_failed_and_touches_nothing) {
  fs.open_result = ipv4enum::platform::no_handle;
  {
    range_file file;
    EXPECT_FALSE(file.open(name));
    EXPECT_TRUE(file.failed());
    EXPECT_TRUE(file.ever_failed());
    append_text(file, "0.0.0.0\n");
    EXPECT_EQ(place(file, 1), nullptr);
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
  for (std::uint32_t d = 0; d < 58; ++d) {
    ASSERT_NE(place(file, d), nullptr) << d;
  }
  EXPECT_EQ(fs.events, std::vector<event>{open_event})
      << "no write per line, none for a full block";
  ASSERT_EQ(place(file, 58), nullptr) << "a full block takes no line";
  EXPECT_EQ(fs.events, std::vector<event>{open_event});
  append_text(file, "0");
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
  append_text(failed, sample_text(block) + "x");
  ASSERT_TRUE(failed.failed());
  EXPECT_EQ(failed.place_line(ipv4enum::make_prefix(0, 0, 0), ipv4enum::line_ends[0]), nullptr);
}

TEST_F(range_file_test, the_close_writes_the_rest_then_flushes_to_storage_then_releases_the_file) {
  // Storage may report a loss only at the flush, after every block was
  // taken; a file the open created has its directory's entry flushed too.
  // The file and the directory are released whatever fails.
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
  const std::string text = sample_text(700);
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
    range_file file;
    ASSERT_TRUE(file.open(name));
    append_text(file, text);
    const bool good =
        c.flush_result && c.close_result && c.directory_flush_result && c.directory_close_result;
    EXPECT_EQ(file.close(), good);
    std::vector<event> expected = {open_event, write_of(with_crlf(text.substr(0, block))),
                                   write_of(with_crlf(text.substr(block))), flush_event};
    const event directory_flush{fake::call::flush, fake::directory_handle};
    const event directory_close{fake::call::close, fake::directory_handle};
    if (c.created) {
      expected.push_back(directory_flush);
    }
    expected.push_back(close_event);
    if (c.created) {
      expected.push_back(directory_close);
    }
    EXPECT_EQ(fs.events, expected);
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
    append_text(file, head);
    // The third character of the piece finds the block full.
    append_text(file, "bcdef");
    append_text(file, "xyz12\n");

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
    append_text(file, "ab\n");
  }
  EXPECT_EQ(fs.events, expected);

  fake::reset();
  {
    range_file file;
    ASSERT_TRUE(file.open(name));
    append_text(file, "ab\n");
    EXPECT_TRUE(file.close());
  }
  EXPECT_EQ(fs.events, expected);
}

}  // namespace

namespace {

// Calls in any order, in a build without assertions too: a CR and its LF
// are one character also when they come in two calls, and are never split
// by a block edge; an LF of its own is one character; text given while the
// sink holds no file fails it and is never written; a second open or close
// changes nothing.
TEST_F(range_file_test, no_order_of_calls_breaks_a_block_or_loses_a_byte_unseen) {
  struct step {
    enum class kind : std::uint8_t { open, append, place, close };
    kind what;
    std::string bytes;   // append: as given, CR LF and all
    std::uint32_t line;  // place: the address number
    bool result;         // open, place (whether placed) and close
  };
  const auto open = [](bool result) { return step{step::kind::open, {}, 0, result}; };
  const auto append = [](std::string bytes) {
    return step{step::kind::append, std::move(bytes), 0, true};
  };
  const auto placed = [](std::uint32_t n, bool fits) {
    return step{step::kind::place, {}, n, fits};
  };
  const auto close = [](bool result) { return step{step::kind::close, {}, 0, result}; };
  struct order_case {
    const char* name;
    std::vector<step> steps;
    std::vector<event> expected;
    bool failed;
    bool ever_failed;
  };
  const std::string a500(500, 'a');
  const std::string a510(block - 2, 'a');
  const std::string a511(block - 1, 'a');
  const std::string b600(600, 'b');
  const std::vector<order_case> cases = {
      {"a CR, its LF in the next call, then 600 characters",
       {open(true), append("\r"), append("\n"), append(b600), close(true)},
       {open_event, write_of("\r\n" + b600.substr(0, block - 1)), write_of(b600.substr(block - 1)),
        flush_event, close_event},
       false,
       false},
      {"a CR that fills the block, its LF in the next call",
       {open(true), append(a511 + "\r"), append("\n"), append("x"), close(true)},
       {open_event, write_of(a511 + "\r\n"), write_of("x"), flush_event, close_event},
       false,
       false},
      {"a CR that fills the block, its LF first in a longer piece",
       {open(true), append(a511 + "\r"), append("\nxy"), close(true)},
       {open_event, write_of(a511 + "\r\n"), write_of("xy"), flush_event, close_event},
       false,
       false},
      {"a CR of its own, then other text",
       {open(true), append(a510 + "\r"), append("bc"), close(true)},
       {open_event, write_of(a510 + "\rb"), write_of("c"), flush_event, close_event},
       false,
       false},
      {"an LF of its own",
       {open(true), append(a511), append("\n"), append("x"), close(true)},
       {open_event, write_of(a511 + "\n"), write_of("x"), flush_event, close_event},
       false,
       false},
      {"a line placed behind a CR of its own",
       {open(true), append(a500 + "\r"), placed(0, true), placed(1, false), append("0.0.0.1\r\n"),
        close(true)},
       {open_event, write_of(a500 + "\r0.0.0.0\r\n0.0"), write_of(".0.1\r\n"), flush_event,
        close_event},
       false,
       false},
      {"text before the open",
       {append("ab"), open(false), placed(0, false), close(false)},
       {},
       true,
       true},
      {"text after the close",
       {open(true), append("ab\r\n"), close(true), append("cd"), placed(0, false), close(false)},
       {open_event, write_of("ab\r\n"), flush_event, close_event},
       true,
       true},
      {"a second open",
       {open(true), append("ab"), open(false), append("cd"), close(true)},
       {open_event, write_of("abcd"), flush_event, close_event},
       false,
       false},
  };
  for (const order_case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    {
      range_file file;
      for (const step& st : c.steps) {
        switch (st.what) {
          case step::kind::open:
            EXPECT_EQ(file.open(name), st.result) << "open";
            break;
          case step::kind::append:
            file.append(st.bytes.data(), st.bytes.size());
            break;
          case step::kind::place:
            EXPECT_EQ(place(file, st.line) != nullptr, st.result) << "place " << st.line;
            break;
          case step::kind::close:
            EXPECT_EQ(file.close(), st.result) << "close";
            break;
        }
      }
      EXPECT_EQ(file.failed(), c.failed);
      EXPECT_EQ(file.ever_failed(), c.ever_failed);
    }
    EXPECT_EQ(fs.events, c.expected);
  }
}

}  // namespace
