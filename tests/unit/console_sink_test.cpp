// The console sink's own rules: its text goes out at a flush, in one write,
// and never because a line ended; the colour step writes nothing; a failed
// console drops what is inserted, retries at each later flush exactly the
// bytes it could not hand over, and stays failed. What it shares with the
// range file is in sink_test.cpp; its line fast path, in write_and_read_loops_test.cpp.
#include <cstdint>
#include <string>
#include <vector>

#include "facts/program_facts.h"
#include "fake_fixture.h"
#include "output/address_line.h"
#include "output/console_sink.h"

namespace {

using facts::with_crlf;
using fake::call;
using ipv4enum::console_sink;
using console_sink_test = fake::fixture;

TEST_F(console_sink_test, a_flush_hands_over_what_is_pending_in_one_write_and_nothing_else_does) {
  console_sink sink{fake::stdout_handle};
  sink.flush();
  sink.write_text("ab\n").write_text("c\n");
  EXPECT_EQ(fs.count(call::write), 0U) << "a line end is no flush";
  sink.flush();
  sink.flush();
  sink.write_text("");
  sink.flush();
  sink.write_char('x').write_text("5").write_char('\n').flush();
  sink.flush();
  EXPECT_EQ(fs.writes_to(fake::stdout_handle), (std::vector<std::string>{"ab\r\nc\r\n", "x5\r\n"}));
  EXPECT_EQ(fs.events.size(), 2U) << "a flush of nothing makes no call";
}

TEST_F(console_sink_test, each_lf_goes_out_behind_a_cr_and_a_cr_of_its_own_stays) {
  console_sink sink{fake::stdout_handle};
  sink.write_text("a\r\nb\n").write_text("\n").write_text("\rc").write_char('\r');
  sink.write_char('\n').flush();
  EXPECT_EQ(fs.writes_to(fake::stdout_handle),
            std::vector<std::string>{"a\r\r\nb\r\n\r\n\rc\r\r\n"});
}

TEST_F(console_sink_test, the_colour_step_writes_nothing) {
  console_sink sink{fake::stdout_handle};
  console_sink::colour_step();
  sink.flush();
  EXPECT_EQ(fs.events, std::vector<fake::event>{{call::set_console_green}});
}

TEST_F(console_sink_test, a_failed_console_retries_exactly_what_it_could_not_take_at_each_flush) {
  const std::string text = "x\ny\r\nz";
  const std::string bytes = with_crlf(text);
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
    fake::reset();
    // The first write takes `cut` bytes and refuses the rest; every later
    // flush gets one byte through and is refused again.
    if (cut != 0) {
      fs.out.script.push_back(fake::take_first(cut));
    }
    fs.out.script.push_back(fake::fail);
    for (std::size_t i = cut; i < bytes.size(); ++i) {
      fs.out.script.insert(fs.out.script.end(), {fake::take_first(1), fake::fail});
    }
    console_sink sink{fake::stdout_handle};
    sink.write_text(text.c_str()).flush();
    ASSERT_TRUE(sink.failed());
    EXPECT_EQ(fs.out.taken, bytes.substr(0, cut));
    for (std::size_t taken = cut + 1; taken <= bytes.size(); ++taken) {
      const std::size_t writes = fs.count(call::write);
      sink.write_text("later\n").write_char('7').write_char('\n');
      EXPECT_EQ(fs.count(call::write), writes)
          << "an insertion into a failed console writes nothing";
      sink.flush();
      EXPECT_EQ(fs.out.taken, bytes.substr(0, taken)) << "one byte more at each flush";
    }
    fake::expect_exact_prefix(fs.out, fake::stdout_handle, bytes);
    const std::size_t writes = fs.count(call::write);
    sink.flush();
    sink.flush();
    EXPECT_EQ(fs.count(call::write), writes) << "once all is out, a flush has nothing to retry";
    EXPECT_EQ(fs.out.taken, bytes);
    EXPECT_TRUE(sink.failed()) << "a good retry does not clear the mark";
  }
}

// Address lines written while text is pending, in a build without
// assertions too: each line goes out behind the pending text, as insertions
// and a flush would send it, and the exit-time flush sends what is left.
TEST_F(console_sink_test, a_line_behind_pending_text_sends_the_text_first_in_the_same_write) {
  struct step {
    enum class kind : std::uint8_t { text, line, line_from_bytes };
    kind what;
    std::string text;  // text only
    std::int32_t d;    // the lines are 1.2.3.d
  };
  const auto text = [](std::string t) { return step{step::kind::text, std::move(t), 0}; };
  const auto line = [](std::int32_t d) { return step{step::kind::line, {}, d}; };
  const auto line_from_bytes = [](std::int32_t d) {
    return step{step::kind::line_from_bytes, {}, d};
  };
  struct pending_case {
    const char* name;
    std::vector<step> steps;
    std::vector<std::string> expected_writes;  // the exit-time flush included
  };
  const std::string a505(505, 'a');
  const std::string a511(511, 'a');
  const std::vector<pending_case> cases = {
      {"text then lines", {text("ab\n"), line(4), line(5)}, {"ab\r\n1.2.3.4\r\n", "1.2.3.5\r\n"}},
      {"text then lines from bytes",
       {text("ab\n"), line_from_bytes(4), line_from_bytes(25)},
       {"ab\r\n1.2.3.4\r\n", "1.2.3.25\r\n"}},
      {"a line, text, the exit-time flush", {line(0), text("x\ny")}, {"1.2.3.0\r\n", "x\r\ny"}},
      {"text without a line end, then a line", {text("Error!"), line(9)}, {"Error!1.2.3.9\r\n"}},
      // 505 characters and "1.2.3.4" fill the block; its LF goes in the next.
      {"a line that meets the block edge",
       {text(a505), line(4), line(5)},
       {a505 + "1.2.3.4", "\r\n", "1.2.3.5\r\n"}},
      {"a line from bytes that meets the block edge",
       {text(a511), line_from_bytes(200)},
       {a511 + "1", ".2.3.200\r\n"}},
  };
  const ipv4enum::line_prefix prefix = ipv4enum::make_prefix(1, 2, 3);
  for (const pending_case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    console_sink sink{fake::stdout_handle};
    for (const step& st : c.steps) {
      const ipv4enum::line_end& end = ipv4enum::line_ends[static_cast<std::size_t>(st.d)];
      switch (st.what) {
        case step::kind::text:
          sink.write_text(st.text.c_str());
          break;
        case step::kind::line:
          EXPECT_TRUE(sink.write_line(prefix, end));
          break;
        case step::kind::line_from_bytes: {
          std::string bytes = "1.2.3." + std::to_string(st.d) + "\r\n";
          EXPECT_TRUE(sink.write_line(bytes.data(), bytes.size()));
          bytes.assign(bytes.size(), '#');
          break;
        }
      }
    }
    sink.flush();
    EXPECT_EQ(fs.writes_to(fake::stdout_handle), c.expected_writes);
    EXPECT_FALSE(sink.failed());
  }
}

TEST_F(console_sink_test, a_failed_console_sends_no_line_only_what_it_could_not_take) {
  fs.out.script = {fake::take_first(2), fake::fail};
  console_sink sink{fake::stdout_handle};
  sink.write_text("abc\n").flush();
  ASSERT_TRUE(sink.failed());
  const std::string line = "1.2.3.4\r\n";
  EXPECT_FALSE(sink.write_line(ipv4enum::make_prefix(1, 2, 3), ipv4enum::line_ends[4]));
  EXPECT_FALSE(sink.write_line(line.data(), line.size()));
  sink.flush();
  // The flush takes two bytes and is refused the rest; the first line's
  // flush retries "c" CR LF and gets it through; the lines themselves, and
  // the flushes after, send nothing.
  EXPECT_EQ(fs.writes_to(fake::stdout_handle),
            (std::vector<std::string>{"abc\r\n", "c\r\n", "c\r\n"}));
  EXPECT_EQ(fs.out.taken, "abc\r\n");
}

}  // namespace

namespace {

// More bytes than any line given as one, on a free block and behind pending
// text, taken or refused: they go in as text does, block by block, and a
// refused block stays pending for the next flush, whole.
TEST_F(console_sink_test, bytes_longer_than_a_line_go_out_block_by_block) {
  struct long_case {
    const char* name;
    std::string pending;
    std::vector<fake::write_step> script;
    std::vector<std::pair<std::size_t, std::size_t>> offers;  // into the pending text and bytes
    std::size_t taken;
  };
  std::string bytes;
  for (std::size_t i = 0; i < 1500; ++i) {
    bytes += static_cast<char>('a' + i % 26);
  }
  const std::vector<long_case> cases = {
      {"on a free block", "", {}, {{0, 512}, {512, 512}, {1024, 476}}, 1500},
      {"behind pending text", "ab", {}, {{0, 512}, {512, 512}, {1024, 478}}, 1502},
      {"on a free block, the first block refused",
       "",
       {fake::fail, fake::fail},
       {{0, 512}, {0, 512}, {0, 512}},
       512},
      {"on a free block, the second block cut short",
       "",
       {fake::take_all, fake::take_first(100), fake::fail},
       {{0, 512}, {512, 512}, {612, 412}, {612, 412}},
       1024},
  };
  for (const long_case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    fs.out.script.assign(c.script.begin(), c.script.end());
    console_sink sink{fake::stdout_handle};
    sink.write_text(c.pending.c_str());
    const bool taken = sink.write_line(bytes.data(), bytes.size());
    sink.flush();
    const std::string all = c.pending + bytes;
    std::vector<std::string> offers;
    for (const auto& [from, size] : c.offers) {
      offers.push_back(all.substr(from, size));
    }
    EXPECT_EQ(fs.writes_to(fake::stdout_handle), offers);
    EXPECT_EQ(fs.out.taken, all.substr(0, c.taken));
    EXPECT_EQ(taken, c.taken == all.size());
  }
}

}  // namespace
