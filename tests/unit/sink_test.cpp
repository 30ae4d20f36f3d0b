// The buffered text-mode channel both sinks are built on (text_sink), at its
// own level: blocks of 512 characters that go out when one more character
// arrives, a line end never split by a block's edge, a write cut at any byte
// resumed or kept at that byte, a refused write retried whole at each later
// flush while the failed sink drops what is inserted, storms of
// interruptions and would-block answers, and address lines placed in the
// block or sent behind pending text. The console's own rules are in
// console_sink_test.cpp, the range file's in range_file_test.cpp, the write
// loop's in write_and_read_loops_test.cpp.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "facts/program_facts.h"
#include "fake_fixture.h"
#include "output/address_line.h"
#include "output/text_sink.h"

namespace {

using facts::with_crlf;
using fake::call;
using fake::channel;
using fake::sample_text;

constexpr std::size_t block = facts::block_characters;

// A text_sink on the fake's standard output, or on its range file as a
// sink that places lines, its protected steps opened up.
struct sink : ipv4enum::text_sink {
  explicit sink(fake::handle target = fake::stdout_handle) : text_sink(target, false) {}
  void text(const std::string& t) { put(t.data(), t.size()); }
  using text_sink::flush;
  using text_sink::place_line;
  using text_sink::put_line;
  using text_sink::send_lines;
};

channel& out() { return fake::fake_system.out; }
std::vector<std::string> offers() { return fake::fake_system.writes_to(fake::stdout_handle); }

// The bytes of `text` in the blocks they go out in: 512 characters each, a
// CR LF made of an LF counted as one, the last block whatever is left.
std::vector<std::string> blocks_of(const std::string& text) {
  std::vector<std::string> blocks;
  for (std::size_t at = 0; at < text.size(); at += block) {
    blocks.push_back(with_crlf(text.substr(at, block)));
  }
  return blocks;
}

const ipv4enum::line_prefix prefix = ipv4enum::make_prefix(1, 2, 3);

// The line 1.2.3.d as the sink holds it.
std::string line(std::size_t d) { return "1.2.3." + std::to_string(d) + "\r\n"; }

using sink_test = fake::fixture;

TEST_F(sink_test, a_block_goes_out_in_one_write_when_one_more_character_arrives) {
  struct size_case {
    std::size_t characters;
    std::size_t piece;
  };
  const std::vector<size_case> cases = {
      {0, 1},   {1, 1},     {511, 1},   {511, 511}, {512, 1},  {512, 5},     {512, 512}, {513, 1},
      {513, 5}, {513, 513}, {513, 511}, {1024, 7},  {1025, 1}, {1025, 1025}, {1600, 13},
  };
  for (const auto [n, piece] : cases) {
    SCOPED_TRACE(std::to_string(n) + " characters in pieces of " + std::to_string(piece));
    fake::reset();
    const std::string text = sample_text(n);
    sink s;
    for (std::size_t at = 0; at < n; at += piece) {
      s.text(text.substr(at, piece));
    }
    std::vector<std::string> expected = blocks_of(text);
    const std::string last = expected.empty() ? "" : expected.back();
    if (!expected.empty()) {
      expected.pop_back();
    }
    EXPECT_EQ(offers(), expected) << "a full block waits for the character behind it";
    EXPECT_TRUE(s.flush());
    if (!last.empty()) {
      expected.push_back(last);
    }
    EXPECT_EQ(offers(), expected);
    EXPECT_EQ(out().taken, with_crlf(text));
    EXPECT_FALSE(s.failed());
  }
}

TEST_F(sink_test, a_line_end_at_a_block_edge_stays_whole) {
  struct edge_case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> expected_writes;
  };
  const std::string a511(block - 1, 'a');
  const std::string a512(block, 'a');
  const std::vector<edge_case> cases = {
      {"lf last in the block, in one piece", {a511 + "\nb"}, {a511 + "\r\n", "b"}},
      {"lf last in the block, alone", {a511, "\n", "b"}, {a511 + "\r\n", "b"}},
      {"lf first in the next block, in one piece", {a512 + "\n"}, {a512, "\r\n"}},
      {"lf first in the next block, alone", {a512, "\n"}, {a512, "\r\n"}},
      {"a cr of its own last, the lf behind it first in the next",
       {a511 + "\r\n"},
       {a511 + "\r", "\r\n"}},
  };
  for (const edge_case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    sink s;
    for (const std::string& piece : c.pieces) {
      s.text(piece);
    }
    s.flush();
    EXPECT_EQ(offers(), c.expected_writes);
  }
}

TEST_F(sink_test, a_write_cut_at_any_byte_is_resumed_or_kept_at_that_byte) {
  // 510 characters, then a piece whose third character finds the block
  // full: the block is the 510 and "bc".
  const std::string head = sample_text(block - 2);
  const std::string bytes = with_crlf(head + "bc");
  ASSERT_NE(bytes.find("\r\n"), std::string::npos) << "some cut must fall between a CR and its LF";
  const std::string rest_of_text = with_crlf("def\n");

  // What follows the attempt that took only the first `cut` bytes.
  enum class then : std::uint8_t {
    rest_taken,             // the next attempt takes the rest: nothing fails
    refused,                // an error; the next flush's retry takes the rest
    took_nothing,           // a write of 0 bytes; the next flush's retry takes the rest
    retry_cut_and_refused,  // an error; the next flush's retry is cut and refused too
  };
  for (const then next :
       {then::rest_taken, then::refused, then::took_nothing, then::retry_cut_and_refused}) {
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
      const std::string rest = bytes.substr(cut);
      const std::size_t second_cut = rest.size() / 2;
      if ((next == then::rest_taken && cut == 0) ||
          (next == then::retry_cut_and_refused && second_cut == 0)) {
        continue;
      }
      SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(bytes.size()) +
                   " bytes, then " + std::to_string(static_cast<int>(next)));
      fake::reset();
      if (cut != 0) {
        out().script.push_back(fake::take_first(cut));
      }
      switch (next) {
        case then::rest_taken:
          break;
        case then::refused:
          out().script.push_back(fake::fail);
          break;
        case then::took_nothing:
          out().script.push_back(fake::take_first(0));
          break;
        case then::retry_cut_and_refused:
          out().script.insert(out().script.end(),
                              {fake::fail, fake::take_first(second_cut), fake::fail});
          break;
      }
      sink s;
      s.text(head);
      s.text("bcdef\n");
      std::vector<std::string> expected = {bytes};
      if (cut != 0) {
        expected.push_back(rest);
      }
      EXPECT_EQ(offers(), expected) << "the write is resumed at the first byte not taken";
      s.flush();
      if (next == then::rest_taken) {
        expected.push_back(rest_of_text);
        EXPECT_EQ(offers(), expected);
        EXPECT_EQ(out().taken, bytes + rest_of_text);
        EXPECT_FALSE(s.failed());
        continue;
      }
      EXPECT_TRUE(s.failed());
      expected.push_back(rest);
      if (next == then::retry_cut_and_refused) {
        expected.push_back(rest.substr(second_cut));
      }
      EXPECT_EQ(offers(), expected) << "the flush retries exactly what was not taken";
      EXPECT_EQ(out().taken, bytes.substr(0, next == then::retry_cut_and_refused ? cut + second_cut
                                                                                 : bytes.size()))
          << "what was inserted after the failure is never written";
      fake::expect_exact_prefix(out(), fake::stdout_handle, bytes);
    }
  }
}

// Text and flushes, with one chosen write refused once or for good: until a
// retry is taken, each later flush point offers exactly what the refused
// write did not take, and nothing inserted after the failure ever goes out.
TEST_F(sink_test, a_refused_write_is_offered_again_at_each_later_flush_point_and_nothing_after) {
  // Blocks go out on their own, then short texts each with a flush.
  const std::string sample = sample_text(1100);
  std::vector<std::string> steps;  // "" is a flush
  for (std::size_t at = 0; at < sample.size(); at += 7) {
    steps.push_back(sample.substr(at, 7));
  }
  for (int i = 0; i < 4; ++i) {
    steps.push_back("line " + std::to_string(i) + "\n");
    steps.push_back("");
  }
  steps.push_back("end\n");
  steps.push_back("");
  std::string all;
  for (const std::string& st : steps) {
    all += st;
  }
  const std::string expected = with_crlf(all);

  fake::reset();
  {
    sink s;
    for (const std::string& st : steps) {
      st.empty() ? void(s.flush()) : s.text(st);
    }
    s.flush();
  }
  const std::size_t clean_writes = offers().size();
  ASSERT_EQ(out().taken, expected);

  for (const bool for_good : {false, true}) {
    for (std::size_t refused = 1; refused <= clean_writes; ++refused) {
      SCOPED_TRACE("write " + std::to_string(refused) + " refused " +
                   (for_good ? "for good" : "once"));
      fake::reset();
      out().repeat(fake::take_all, refused - 1);
      out().script.push_back(fake::fail);
      if (for_good) {
        out().otherwise = fake::fail;
      }
      sink s;
      for (const std::string& st : steps) {
        st.empty() ? void(s.flush()) : s.text(st);
      }
      s.flush();
      EXPECT_TRUE(s.failed());
      fake::expect_exact_prefix(out(), fake::stdout_handle, expected);
      const std::vector<std::string> w = offers();
      ASSERT_GE(w.size(), refused);
      // Every offer from the refused one on is that write's bytes, whole.
      for (std::size_t i = refused; i < w.size(); ++i) {
        EXPECT_EQ(w[i], w[refused - 1]) << "offer " << i + 1;
      }
      const std::size_t before = out().offered_at[refused - 1];
      EXPECT_EQ(out().taken.size(), for_good ? before : before + w[refused - 1].size());
      EXPECT_GT(w.size(), refused) << "a later flush point retries it";
    }
  }
}

TEST_F(sink_test, storms_of_interruptions_and_would_block_change_nothing_but_the_waits) {
  const std::string text = sample_text(1300);
  for (const fake::write_storm& storm : fake::write_storms) {
    SCOPED_TRACE(storm.name);
    fake::reset();
    out().cycle = storm.cycle;
    sink s;
    for (std::size_t at = 0; at < text.size(); at += 13) {
      s.text(text.substr(at, 13));
    }
    EXPECT_TRUE(s.send_lines(prefix, &ipv4enum::line_ends[0], &ipv4enum::line_ends[3]));
    s.flush();
    const std::string expected = with_crlf(text) + line(0) + line(1) + line(2);
    EXPECT_EQ(out().taken, expected);
    fake::expect_exact_prefix(out(), fake::stdout_handle, expected);
    EXPECT_FALSE(s.failed());
    EXPECT_GT(out().cycle_at, offers().size() / 2) << "the storm did blow";
    std::size_t waits = 0;
    for (const fake::event& e : fake::fake_system.of(call::wait)) {
      EXPECT_EQ(e.target, fake::stdout_handle);
      EXPECT_TRUE(e.for_writing);
      ++waits;
    }
    EXPECT_EQ(waits, fake::would_blocks_given(out())) << "a wait for every would-block answer";
  }
}

TEST_F(sink_test, a_line_is_placed_only_where_the_block_takes_it_whole_and_sent_from_there) {
  // The line 1.2.3.100 after `fill` characters of text: placed while the
  // block's 512 characters hold it whole, and then sent by the other sink.
  const ipv4enum::line_end& end = ipv4enum::line_ends[100];
  const std::size_t characters = ipv4enum::line_characters(prefix, end);
  for (const std::size_t fill :
       {block - characters - 1, block - characters, block - characters + 1, block - 1, block}) {
    SCOPED_TRACE(std::to_string(fill) + " characters before the line");
    fake::reset();
    sink placer{fake::file_handle};
    sink s;
    const std::string text(fill, 'x');
    placer.text(text);
    const bool placed = placer.place_line(prefix, end, s);
    ASSERT_EQ(placed, fill + characters <= block);
    EXPECT_TRUE(fs.writes_to(fake::file_handle).empty()) << "placing writes nothing";
    EXPECT_EQ(offers(), placed ? std::vector<std::string>{line(100)} : std::vector<std::string>{})
        << "the other sink sends the placed line, and nothing of a line not placed";
    placer.flush();
    EXPECT_EQ(fs.file.taken, text + (placed ? line(100) : ""));
  }
}

// A line sent behind pending text, in a build without assertions too: the
// text goes first, in the same write as the line; a line that meets the
// block's edge goes in two, as put would split it.
TEST_F(sink_test, lines_sent_behind_pending_text_go_out_behind_it_in_the_same_write) {
  struct pending_case {
    const char* name;
    std::string pending;
    bool placed;  // the line placed in another sink's block, not built here
    std::vector<std::string> expected_writes;
  };
  const std::string a505(505, 'a');
  const std::string a511(511, 'a');
  const std::vector<pending_case> cases = {
      {"built", "ab\n", false, {"ab\r\n" + line(4), line(5)}},
      {"placed", "ab\n", true, {"ab\r\n" + line(4), line(5)}},
      {"built, text without a line end", "Error!", false, {"Error!" + line(4), line(5)}},
      // 505 characters and "1.2.3.4" fill the block; its line end goes in the next.
      {"built, meeting the block's edge", a505, false, {a505 + "1.2.3.4", "\r\n", line(5)}},
      {"placed, meeting the block's edge", a511, true, {a511 + "1", ".2.3.4\r\n", line(5)}},
  };
  for (const pending_case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    sink s;
    sink placer{fake::file_handle};
    s.text(c.pending);
    for (const std::size_t d : {std::size_t{4}, std::size_t{5}}) {
      if (c.placed) {
        ASSERT_TRUE(placer.place_line(prefix, ipv4enum::line_ends[d], s));
      } else {
        EXPECT_TRUE(s.send_lines(prefix, &ipv4enum::line_ends[d], &ipv4enum::line_ends[d + 1]));
      }
    }
    EXPECT_EQ(offers(), c.expected_writes);
    EXPECT_FALSE(s.failed());
  }
}

TEST_F(sink_test, a_failed_sink_sends_no_line_only_what_it_could_not_take) {
  for (const bool placed : {false, true}) {
    SCOPED_TRACE(placed ? "a placed line" : "a built line");
    fake::reset();
    out().script = {fake::take_first(2), fake::fail};
    sink s;
    sink placer{fake::file_handle};
    s.text("abc\n");
    s.flush();
    ASSERT_TRUE(s.failed());
    for (const std::size_t d : {std::size_t{4}, std::size_t{5}}) {
      if (placed) {
        EXPECT_TRUE(placer.place_line(prefix, ipv4enum::line_ends[d], s));
      } else {
        EXPECT_FALSE(s.send_lines(prefix, &ipv4enum::line_ends[d], &ipv4enum::line_ends[d + 1]));
      }
    }
    s.flush();
    // The flush takes two bytes and is refused the rest; the first line's
    // send retries "c" CR LF and gets it through; the lines themselves, and
    // what comes after, send nothing.
    EXPECT_EQ(offers(), (std::vector<std::string>{"abc\r\n", "c\r\n", "c\r\n"}));
    EXPECT_EQ(out().taken, "abc\r\n");
    EXPECT_TRUE(s.failed()) << "a good retry does not clear the mark";
  }
}

TEST_F(sink_test, lines_go_out_one_write_each_and_stop_at_the_first_not_taken_whole) {
  // Of ten lines, the fourth is cut after three bytes and then refused.
  out().repeat(fake::take_all, 3);
  out().script.insert(out().script.end(), {fake::take_first(3), fake::fail});
  sink s;
  EXPECT_FALSE(s.send_lines(prefix, &ipv4enum::line_ends[0], &ipv4enum::line_ends[10]));
  EXPECT_EQ(offers(),
            (std::vector<std::string>{line(0), line(1), line(2), line(3), line(3).substr(3)}));
  EXPECT_TRUE(s.failed());
  s.flush();
  EXPECT_EQ(out().taken, line(0) + line(1) + line(2) + line(3));
}

}  // namespace
