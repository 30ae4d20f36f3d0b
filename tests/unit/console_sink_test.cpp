// The console sink's own rules: its text goes out at a flush, in one write,
// and never because a line ended; the colour step writes nothing; a failed
// console drops what is inserted, retries at each later flush exactly the
// bytes it could not hand over, and stays failed. What it shares with the
// range file is in sink_test.cpp; its line fast path, in write_and_read_loops_test.cpp.
#include <string>
#include <vector>

#include "fake_fixture.h"
#include "output/console_sink.h"

namespace {

using fake::call;
using fake::with_crlf;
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
  sink.write_char('x').write_int(5).write_char('\n').flush();
  sink.flush_at_exit();
  EXPECT_EQ(fs.writes_to(fake::stdout_handle), (std::vector<std::string>{"ab\r\nc\r\n", "x5\r\n"}));
  EXPECT_EQ(fs.events.size(), 2U) << "a flush of nothing makes no call";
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
      sink.write_text("later\n").write_int(7).write_char('\n');
      EXPECT_EQ(fs.count(call::write), writes)
          << "an insertion into a failed console writes nothing";
      sink.flush();
      EXPECT_EQ(fs.out.taken, bytes.substr(0, taken)) << "one byte more at each flush";
    }
    fake::expect_exact_prefix(fs.out, fake::stdout_handle, bytes);
    const std::size_t writes = fs.count(call::write);
    sink.flush();
    sink.flush_at_exit();
    EXPECT_EQ(fs.count(call::write), writes) << "once all is out, a flush has nothing to retry";
    EXPECT_EQ(fs.out.taken, bytes);
    EXPECT_TRUE(sink.failed()) << "a good retry does not clear the mark";
  }
}

}  // namespace
