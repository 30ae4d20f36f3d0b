// The console sink: blocks of 512 characters, CR LF on the way out, flush
// points, and the sticky failure mark with its retries.
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "fake_system.h"
#include "output/console_sink.h"

namespace {

using fake::call;
using ipv4enum::console_sink;
using ipv4enum::platform::outcome;

// `n` characters without a line end.
std::string filler(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(static_cast<char>('a' + i % 26));
  }
  return s;
}

// What the system must receive for `text`: a CR before every LF.
std::string translated(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out.push_back('\r');
    }
    out.push_back(c);
  }
  return out;
}

class console_sink_test : public fake::fixture {
 protected:
  console_sink sink_{fake::stdout_handle};
};

TEST_F(console_sink_test, HoldsAFullBlockUntilOneMoreCharacterArrives) {
  struct size_case {
    std::size_t characters;
    std::vector<std::string> writes_before_flush;
  };
  const std::string text = filler(511) + "\n" + "z";  // the LF is character 512
  for (const size_case& c : {size_case{511, {}}, size_case{512, {}},
                             size_case{513, {translated(text.substr(0, 512))}}}) {
    SCOPED_TRACE(c.characters);
    fake::installed fresh;
    console_sink sink{fake::stdout_handle};
    sink.write_text(text.substr(0, c.characters).c_str());
    EXPECT_EQ(fresh->writes_to(fake::stdout_handle), c.writes_before_flush);
    sink.flush();
    EXPECT_EQ(fresh->stdout_bytes, translated(text.substr(0, c.characters)));
    EXPECT_FALSE(sink.failed());
  }
}

TEST_F(console_sink_test, PutsACrBeforeEveryLfAndChangesNothingElse) {
  sink_.write_text("a\nb").write_char('\n').write_text("x\r\ny").write_text("");
  sink_.write_text("\x1a\xff\t").flush();
  EXPECT_EQ(fake_->writes_to(fake::stdout_handle),
            std::vector<std::string>{"a\r\nb\r\nx\r\r\ny\x1a\xff\t"});
}

TEST_F(console_sink_test, FlushWithNothingPendingMakesNoWrite) {
  sink_.flush().flush();
  sink_.write_text("ab").flush().flush();
  EXPECT_EQ(fake_->writes_to(fake::stdout_handle), std::vector<std::string>{"ab"});
}

TEST_F(console_sink_test, WritesIntegersInPlainDecimal) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {0, "0"},       {7, "7"},       {42, "42"},
      {255, "255"},   {256, "256"},   {1000, "1000"},
      {-1, "-1"},     {-255, "-255"}, {INT32_MAX, "2147483647"},
      {INT32_MIN, "-2147483648"},
  };
  std::string expected;
  for (const auto& [value, text] : cases) {
    sink_.write_int(value).write_text("|");
    expected += std::string(text) + "|";
  }
  sink_.flush();
  EXPECT_EQ(fake_->stdout_bytes, expected);
}

TEST_F(console_sink_test, AFailedSinkDropsInsertionsAndRetriesOnlyWhatWasPending) {
  fake_->on_write = [](fake::handle, std::string_view) {
    return fake::transfer{0, outcome::failed};
  };
  sink_.write_text("one\n").flush();
  EXPECT_TRUE(sink_.failed());
  sink_.write_text("two\n").write_int(3).write_char('\n').flush();
  fake_->on_write = nullptr;
  sink_.flush();
  EXPECT_EQ(fake_->writes_to(fake::stdout_handle),
            (std::vector<std::string>{"one\r\n", "one\r\n", "one\r\n"}));
  EXPECT_EQ(fake_->stdout_bytes, "one\r\n");
  EXPECT_TRUE(sink_.failed()) << "a good retry does not clear the mark";
  sink_.write_text("four").flush();
  EXPECT_EQ(fake_->writes_to(fake::stdout_handle).size(), 3U) << "nothing new is taken";
}

TEST_F(console_sink_test, AWriteCutAtAnyByteIsResumedThereByTheNextFlush) {
  const std::string text = "0.0.0.9\n0.0.0.10\n1\n";
  const std::string expected = translated(text);
  for (std::size_t cut = 0; cut < expected.size(); ++cut) {
    for (const outcome refusal : {outcome::failed, outcome::done}) {
      SCOPED_TRACE("cut " + std::to_string(cut) +
                   (refusal == outcome::done ? ", then 0 bytes" : ", then an error"));
      fake::installed fresh;
      fresh->on_write = fake::take_at_most(fake::stdout_handle, cut, refusal);
      console_sink sink{fake::stdout_handle};
      sink.write_text(text.c_str()).flush();
      EXPECT_TRUE(sink.failed());
      EXPECT_EQ(fresh->stdout_bytes, expected.substr(0, cut));
      fresh->on_write = nullptr;
      sink.flush();
      EXPECT_EQ(fresh->stdout_bytes, expected) << "every byte once, in order";
      EXPECT_EQ(fresh->writes_to(fake::stdout_handle).back(), expected.substr(cut));
    }
  }
}

TEST_F(console_sink_test, AShortWriteWhoseRestIsTakenIsNoFailure) {
  const std::string text = "0.0.0.1\n0.0.0.2\n";
  const std::string expected = translated(text);
  for (std::size_t cut = 1; cut < expected.size(); ++cut) {
    SCOPED_TRACE(cut);
    fake::installed fresh;
    bool first = true;
    fresh->on_write = [&first, cut](fake::handle, std::string_view offered) {
      const std::size_t n = first ? cut : offered.size();
      first = false;
      return fake::transfer{n, outcome::done};
    };
    console_sink sink{fake::stdout_handle};
    sink.write_text(text.c_str()).flush();
    EXPECT_FALSE(sink.failed());
    EXPECT_EQ(fresh->stdout_bytes, expected);
  }
}

TEST_F(console_sink_test, AFailureWhileInsertingDropsTheRestOfThePiece) {
  // 511 characters pending: "abc" places "a" as the 512th, then "b" finds the
  // block full, its write-out fails, and "b" and "c" are dropped.
  const std::string pending = filler(511);
  sink_.write_text(pending.c_str());
  fake_->on_write = [](fake::handle, std::string_view) {
    return fake::transfer{0, outcome::failed};
  };
  sink_.write_text("abc");
  EXPECT_TRUE(sink_.failed());
  fake_->on_write = nullptr;
  sink_.flush();
  EXPECT_EQ(fake_->stdout_bytes, pending + "a");
}

}  // namespace
