// The range file sink: the open, blocks of exactly 512 characters, the close
// that hands over the rest, and what a failed block write or close leaves.
#include <string>
#include <vector>

#include "fake_system.h"
#include "output/range_file.h"

namespace {

using fake::call;
using ipv4enum::range_file;
using ipv4enum::platform::outcome;

// The first `count` address lines, 0.0.0.0 onwards, each ending in LF.
std::string lines(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) {
    s += "0.0." + std::to_string(i / 256) + "." + std::to_string(i % 256) + "\n";
  }
  return s;
}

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

// Writes the lines the way the enumeration does: octet, ".", ..., octet, "\n".
void write_lines(range_file& file, int count) {
  for (int i = 0; i < count; ++i) {
    file.write_int(0).write_text(".").write_int(0).write_text(".");
    file.write_int(i / 256).write_text(".").write_int(i % 256).write_text("\n");
  }
}

using range_file_test = fake::fixture;

TEST_F(range_file_test, AFailedOpenSetsTheMarkAndTouchesNothing) {
  fake_->open_result = fake::handle{-1};
  range_file file;
  EXPECT_FALSE(file.open("IpRange.txt"));
  EXPECT_TRUE(file.failed());
  file.write_text("x");
  EXPECT_TRUE(fake_->of(call::write).empty());
  EXPECT_TRUE(fake_->of(call::close).empty());
}

TEST_F(range_file_test, OpensTheNameGivenAndWritesNothingUntilABlockIsFull) {
  range_file file;
  ASSERT_TRUE(file.open("IpRange.txt"));
  ASSERT_EQ(fake_->of(call::open).size(), 1U);
  EXPECT_EQ(fake_->of(call::open)[0].bytes, "IpRange.txt");
  EXPECT_FALSE(file.failed());
  write_lines(file, 58);  // exactly 512 characters
  EXPECT_TRUE(fake_->of(call::write).empty()) << "a full block waits for one more character";
  file.write_int(0);  // the first character of line 0.0.0.58
  EXPECT_EQ(fake_->writes_to(fake::file_handle),
            std::vector<std::string>{translated(lines(58))});
  EXPECT_EQ(fake_->file_bytes.size(), 570U);
}

TEST_F(range_file_test, EveryBlockHoldsExactlyFiveHundredTwelveCharacters) {
  range_file file;
  ASSERT_TRUE(file.open("IpRange.txt"));
  write_lines(file, 300);
  ASSERT_TRUE(file.close());
  const std::string text = lines(300);
  std::vector<std::string> expected;
  for (std::size_t at = 0; at < text.size(); at += 512) {
    expected.push_back(translated(text.substr(at, 512)));
  }
  EXPECT_EQ(fake_->writes_to(fake::file_handle), expected) << "the close hands over the rest";
  ASSERT_EQ(fake_->events.back().what, call::close);
  EXPECT_EQ(fake_->events.back().target, fake::file_handle);
  // The second block ends inside the line 0.0.0.113, and the next starts there.
  EXPECT_EQ(fake_->file_bytes.size(), translated(text).size());
  EXPECT_EQ(fake_->writes_to(fake::file_handle)[1].substr(563), "0.0.");
}

TEST_F(range_file_test, ALineEndOnTheBlockEdgeGoesWholeIntoItsBlock) {
  range_file file;
  ASSERT_TRUE(file.open("IpRange.txt"));
  file.write_text(std::string(511, 'x').c_str()).write_text("\n").write_text("y");
  ASSERT_TRUE(file.close());
  EXPECT_EQ(fake_->writes_to(fake::file_handle),
            (std::vector<std::string>{std::string(511, 'x') + "\r\n", "y"}));
}

TEST_F(range_file_test, ACloseWithNothingWrittenMakesNoWrite) {
  range_file file;
  ASSERT_TRUE(file.open("IpRange.txt"));
  EXPECT_TRUE(file.close());
  EXPECT_TRUE(fake_->of(call::write).empty());
  EXPECT_EQ(fake_->of(call::close).size(), 1U);
}

TEST_F(range_file_test, AFailedBlockWriteSkipsTheRestAndTheCloseRetriesOnce) {
  // The system takes the first block only in part: 100 bytes, then nothing.
  fake_->on_write = fake::take_at_most(fake::file_handle, 100);
  range_file file;
  ASSERT_TRUE(file.open("IpRange.txt"));
  write_lines(file, 200);
  EXPECT_TRUE(file.failed());
  EXPECT_EQ(fake_->of(call::write).size(), 2U) << "one block write, taken in part and refused";
  fake_->on_write = nullptr;
  EXPECT_TRUE(file.close()) << "the retry and the close both succeed";
  EXPECT_FALSE(file.failed()) << "a good close clears the mark";
  EXPECT_TRUE(file.incomplete()) << "but the text dropped meanwhile is still missing";
  // The file holds the first block whole (its rest came with the close) and
  // nothing of what was written after the failure.
  EXPECT_EQ(fake_->file_bytes, translated(lines(58)));
  EXPECT_EQ(fake_->of(call::close).size(), 1U);
}

TEST_F(range_file_test, ACutBetweenCrAndLfIsResumedAtTheLf) {
  // 0.0.0.0 is 7 characters: the first write takes "0.0.0.0\r" and stops.
  fake_->on_write = fake::take_at_most(fake::file_handle, 8);
  range_file file;
  ASSERT_TRUE(file.open("IpRange.txt"));
  write_lines(file, 59);
  fake_->on_write = nullptr;
  file.close();
  const auto writes = fake_->writes_to(fake::file_handle);
  ASSERT_EQ(writes.size(), 3U);
  EXPECT_EQ(writes[2], translated(lines(58)).substr(8)) << "the retry starts with the LF alone";
  EXPECT_EQ(fake_->file_bytes, translated(lines(58)));
}

TEST_F(range_file_test, AFailedCloseReleasesTheFileAndSetsBothMarks) {
  struct close_case {
    const char* name;
    bool write_ok;
    bool close_ok;
  };
  for (const close_case& c : {close_case{"write fails", false, true},
                              close_case{"close fails", true, false},
                              close_case{"both fail", false, false}}) {
    SCOPED_TRACE(c.name);
    fake::installed fresh;
    if (!c.write_ok) {
      fresh->on_write = [](fake::handle, std::string_view) {
        return fake::transfer{0, outcome::failed};
      };
    }
    fresh->close_result = c.close_ok;
    range_file file;
    ASSERT_TRUE(file.open("IpRange.txt"));
    file.write_text("0.0.0.0\n");
    EXPECT_FALSE(file.close());
    EXPECT_TRUE(file.failed());
    EXPECT_TRUE(file.incomplete());
    EXPECT_EQ(fresh->of(call::close).size(), 1U) << "the file is released whatever happened";
  }
}

TEST_F(range_file_test, DestroyingAnOpenFileClosesItAndAClosedOneIsLeftAlone) {
  {
    range_file file;
    ASSERT_TRUE(file.open("IpRange.txt"));
    file.write_text("1\n");
  }
  EXPECT_EQ(fake_->file_bytes, "1\r\n");
  EXPECT_EQ(fake_->of(call::close).size(), 1U);
  {
    range_file file;
    ASSERT_TRUE(file.open("IpRange.txt"));
    file.write_text("2\n");
    file.close();
  }
  EXPECT_EQ(fake_->of(call::close).size(), 2U) << "no second close after the close";
  EXPECT_EQ(fake_->of(call::write).size(), 2U);
}

}  // namespace
