// The range file sink: one write per block of 512 characters, the close that
// writes the rest and flushes the file to storage, and what a failed block
// write, flush or close leaves behind.
#include <string>
#include <vector>

#include "fake_platform.h"
#include "output/range_file.h"

namespace {

using fake::call;
using fake::event;
using fake::insert_in_pieces;
using fake::sample_text;
using fake::with_crlf;
using ipv4enum::range_file;

event write_of(const std::string& bytes) {
  return {call::write, fake::file_handle, bytes, bytes.size()};
}

const event open_event{call::open, fake::file_handle, "IpRange.txt"};
const event flush_event{call::flush, fake::file_handle};
const event close_event{call::close, fake::file_handle};

using range_file_test = fake::fixture;

TEST_F(range_file_test, AFailedOpenSetsFailedAndNeverWritesOrCloses) {
  fs.open_result = ipv4enum::platform::no_handle;
  {
    range_file file;
    EXPECT_FALSE(file.open("IpRange.txt"));
    EXPECT_TRUE(file.failed());
    EXPECT_TRUE(file.incomplete());
  }
  EXPECT_EQ(fs.events,
            (std::vector<event>{{call::open, ipv4enum::platform::no_handle, "IpRange.txt"}}));
}

struct block_case {
  std::size_t characters;
  std::size_t piece;
};

class range_file_block_test : public fake::fixture,
                              public ::testing::WithParamInterface<block_case> {};

TEST_P(range_file_block_test,
       BlocksOf512CharactersGoOutWhenOneMoreArrivesAndTheCloseWritesTheRest) {
  const auto [n, piece] = GetParam();
  const std::string text = sample_text(n);
  range_file file;
  ASSERT_TRUE(file.open("IpRange.txt"));
  insert_in_pieces(file, text, piece);

  std::vector<event> expected{open_event};
  const std::size_t blocks_sent = n == 0 ? 0 : (n - 1) / 512;
  for (std::size_t b = 0; b < blocks_sent; ++b) {
    expected.push_back(write_of(with_crlf(text.substr(b * 512, 512))));
  }
  EXPECT_EQ(fs.events, expected) << "before the close";

  EXPECT_TRUE(file.close());
  if (n != 0) {
    expected.push_back(write_of(with_crlf(text.substr(blocks_sent * 512))));
  }
  expected.push_back(flush_event);
  expected.push_back(close_event);
  EXPECT_EQ(fs.events, expected) << "after the close";
  EXPECT_EQ(fs.file.taken, with_crlf(text));
  EXPECT_FALSE(file.failed());
  EXPECT_FALSE(file.incomplete());
}

INSTANTIATE_TEST_SUITE_P(
    sizes, range_file_block_test,
    ::testing::Values(block_case{0, 1}, block_case{1, 1}, block_case{511, 3}, block_case{512, 1},
                      block_case{512, 512}, block_case{513, 1}, block_case{513, 513},
                      block_case{1024, 5}, block_case{1025, 1}, block_case{1700, 11}),
    [](const auto& p) {
      return std::to_string(p.param.characters) + "_in_pieces_of_" + std::to_string(p.param.piece);
    });

TEST_F(range_file_test, TheFirstBlockOfAddressLinesEndsWithTheLine57) {
  range_file file;
  ASSERT_TRUE(file.open("IpRange.txt"));
  for (int d = 0; d < 58; ++d) {
    file.write_int(0).write_text(".").write_int(0).write_text(".");
    file.write_int(0).write_text(".").write_int(d).write_text("\n");
  }
  EXPECT_EQ(fs.count(call::write), 0U);
  file.write_int(0);
  const auto writes = fs.writes_to(fake::file_handle);
  ASSERT_EQ(writes.size(), 1U);
  EXPECT_EQ(writes[0].size(), 570U);
  EXPECT_EQ(writes[0].substr(0, 18), "0.0.0.0\r\n0.0.0.1\r\n");
  EXPECT_EQ(writes[0].substr(570 - 20), "0.0.0.56\r\n0.0.0.57\r\n");
  EXPECT_TRUE(file.close());
  EXPECT_EQ(fs.writes_to(fake::file_handle).back(), "0");
}

TEST_F(range_file_test, ALineEndAtABlockEdgeStaysWhole) {
  struct edge_case {
    const char* name;
    std::string text;
    std::vector<std::string> expected_writes;
  };
  const std::string a511(511, 'a');
  const std::string a512(512, 'a');
  const std::vector<edge_case> cases = {
      {"lf is the block's last character", a511 + "\nb", {a511 + "\r\n", "b"}},
      {"lf is the next block's first character", a512 + "\n", {a512, "\r\n"}},
  };
  for (const edge_case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    range_file file;
    ASSERT_TRUE(file.open("IpRange.txt"));
    file.write_text(c.text.c_str());
    EXPECT_TRUE(file.close());
    EXPECT_EQ(fs.writes_to(fake::file_handle), c.expected_writes);
  }
}

TEST_F(range_file_test, AFailedBlockWriteDropsTheRestAndTheCloseRetriesOnceAndCloses) {
  struct failure_case {
    const char* name;
    std::vector<fake::write_step> script;
    bool retry_succeeds;
    std::size_t taken_by_failed_write;
  };
  const std::vector<failure_case> cases = {
      {"refused, retry good", {fake::fail}, true, 0},
      {"cut short, retry good", {fake::take_first(100), fake::fail}, true, 100},
      {"took nothing, retry good", {fake::take_first(0)}, true, 0},
      {"refused, retry refused", {fake::fail, fake::fail}, false, 0},
  };
  const std::string first = sample_text(510);
  const std::string block = with_crlf(first + "bc");
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    range_file file;
    ASSERT_TRUE(file.open("IpRange.txt"));
    file.write_text(first.c_str());
    fs.file.script.assign(c.script.begin(), c.script.end());
    // The third character of the piece finds the block full.
    file.write_text("bcdef");
    EXPECT_TRUE(file.failed());
    const std::size_t writes_at_failure = fs.count(call::write);
    file.write_text("xyz").write_int(12).write_text("\n");
    EXPECT_EQ(fs.count(call::write), writes_at_failure) << "writes after a failure are skipped";

    EXPECT_EQ(file.close(), c.retry_succeeds);
    EXPECT_EQ(fs.count(call::write), writes_at_failure + 1) << "the close retries once";
    EXPECT_EQ(fs.writes_to(fake::file_handle).back(), block.substr(c.taken_by_failed_write));
    EXPECT_EQ(fs.events.back(), close_event);
    EXPECT_EQ(fs.count(call::close), 1U);
    EXPECT_EQ(file.failed(), !c.retry_succeeds);
    EXPECT_TRUE(file.incomplete()) << "a good close does not hide the lost text";
    EXPECT_EQ(fs.file.taken, c.retry_succeeds ? block : block.substr(0, c.taken_by_failed_write));
  }
}

TEST_F(range_file_test, AFailedCloseSetsFailedAndIncomplete) {
  fs.close_result = false;
  range_file file;
  ASSERT_TRUE(file.open("IpRange.txt"));
  file.write_text("0.0.0.0\n");
  EXPECT_FALSE(file.close());
  EXPECT_TRUE(file.failed());
  EXPECT_TRUE(file.incomplete());
  EXPECT_EQ(fs.events,
            (std::vector<event>{open_event, write_of("0.0.0.0\r\n"), flush_event, close_event}));
}

// Storage that fails only when the file is flushed to it: every block was
// taken, yet the close reports the loss, which the program then reports with
// "Error!" and status 1, and the file is still released.
TEST_F(range_file_test, AFailedFlushToStorageSetsFailedAndIncompleteAndStillCloses) {
  fs.flush_result = false;
  range_file file;
  ASSERT_TRUE(file.open("IpRange.txt"));
  const std::string text = sample_text(700);
  file.write_text(text.c_str());
  EXPECT_FALSE(file.close());
  EXPECT_TRUE(file.failed());
  EXPECT_TRUE(file.incomplete());
  EXPECT_EQ(fs.file.taken, with_crlf(text));
  EXPECT_EQ(fs.events,
            (std::vector<event>{open_event, write_of(with_crlf(text.substr(0, 512))),
                                write_of(with_crlf(text.substr(512))), flush_event, close_event}));
}

TEST_F(range_file_test, TheDestructorClosesAFileStillHeldAndNothingElse) {
  {
    range_file file;
    ASSERT_TRUE(file.open("IpRange.txt"));
    file.write_text("ab\n");
  }
  EXPECT_EQ(fs.events,
            (std::vector<event>{open_event, write_of("ab\r\n"), flush_event, close_event}));

  fake::reset();
  {
    range_file file;
    ASSERT_TRUE(file.open("IpRange.txt"));
    file.write_text("ab\n");
    EXPECT_TRUE(file.close());
  }
  EXPECT_EQ(fs.events,
            (std::vector<event>{open_event, write_of("ab\r\n"), flush_event, close_event}));
}

TEST_F(range_file_test, ACutAnywhereInABlockIsResumedByTheCloseAtTheExactByte) {
  const std::string first = sample_text(512);
  const std::string block = with_crlf(first);
  for (std::size_t cut = 0; cut < block.size(); ++cut) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
    fake::reset();
    range_file file;
    ASSERT_TRUE(file.open("IpRange.txt"));
    fs.file.script = {fake::fail};
    if (cut != 0) {
      fs.file.script = {fake::take_first(cut), fake::fail};
    }
    file.write_text((first + "z").c_str());
    EXPECT_TRUE(file.failed());
    EXPECT_TRUE(file.close());
    EXPECT_EQ(fs.writes_to(fake::file_handle).back(), block.substr(cut));
    EXPECT_EQ(fs.file.taken, block) << "every byte once and in order";
  }
}

}  // namespace
