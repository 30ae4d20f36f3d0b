// The console sink's own rules: its text goes out at a flush, in one write,
// and never because a line ended; a flush of nothing makes no call; each LF
// goes out behind a CR and a CR of its own stays; the colour step writes
// nothing. What it shares with the range file is text_sink's
// (sink_test.cpp).
#include <string>
#include <vector>

#include "fake_fixture.h"
#include "output/console_sink.h"

namespace {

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

}  // namespace
