// Both sinks under injected faults: the k-th system write refused, and a
// write cut at every byte of a block and then finished, refused or answered
// with 0 bytes. Whatever happens, the system gets a prefix of the right bytes,
// each byte once and in order; a failed sink writes only at its flush points;
// and the failure mark stays.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "sink_workload.h"

namespace {

using fake::call;
using fake::channel;
using fake::fake_system;
using fake::run_result;
using fake::sink_op;
using fake::with_crlf;
using fake::workload;
using fake::write_step;
using sink_faults_test = fake::fixture;

bool is_insertion(sink_op::kind k) {
  return k == sink_op::kind::text || k == sink_op::kind::number;
}

// A failed sink hands nothing to the system while text is inserted.
void expect_no_write_from_insertions_once_failed(const run_result& r) {
  for (std::size_t i = 0; i < r.ops.size(); ++i) {
    if (r.ops[i].failed_before && is_insertion(r.ops[i].what)) {
      ASSERT_EQ(r.ops[i].writes, 0U) << "operation " << i << " wrote although the sink had failed";
    }
  }
}

// How often each flush point was reached after the sink had failed.
std::size_t flush_points_once_failed(const run_result& r) {
  std::size_t n = 0;
  for (const fake::op_record& op : r.ops) {
    n += op.failed_before && !is_insertion(op.what) ? 1U : 0U;
  }
  return n;
}

// How a refused write stays refused: just once (the next attempt is taken),
// or for good.
enum class lasting : std::uint8_t { once, for_good };

TEST_F(sink_faults_test, TheKthWriteRefusedLeavesAnExactPrefixAndRetriesOnlyAtFlushPoints) {
  std::size_t runs = 0;
  for (const fake::sink_under_test& s : fake::both_sinks) {
    const workload w = s.make();
    const std::string expected = with_crlf(w.text);
    fake::reset();
    s.play(w);
    const std::size_t clean_writes = fake_system.count(call::write);
    ASSERT_EQ(s.target().taken, expected);
    ASSERT_GE(clean_writes, 7U) << "the window should span several blocks";

    for (const lasting l : {lasting::once, lasting::for_good}) {
      // One k past the last write: a run with no fault at all.
      for (std::size_t k = 1; k <= clean_writes + 1; ++k) {
        SCOPED_TRACE(std::string(s.name) + ", write " + std::to_string(k) + " refused " +
                     (l == lasting::once ? "once" : "for good"));
        fake::reset();
        channel& c = s.target();
        c.repeat(fake::take_all, k - 1);
        c.script.push_back(fake::fail);
        if (l == lasting::for_good) {
          c.otherwise = fake::fail;
        }
        const run_result r = s.play(w);
        ++runs;
        fake::expect_exact_prefix(c, s.target_handle, expected);
        expect_no_write_from_insertions_once_failed(r);
        if (s.target_handle == fake::file_handle) {
          EXPECT_EQ(fake_system.count(call::close), 1U);
          EXPECT_EQ(fake_system.events.back().what, call::close) << "nothing after the close";
        }
        if (k > clean_writes) {
          EXPECT_EQ(c.taken, expected);
          EXPECT_FALSE(r.failed);
          EXPECT_FALSE(r.ever_failed);
          continue;
        }
        EXPECT_TRUE(r.ever_failed) << "the lost write is never forgotten";

        const std::vector<std::string> offers = fake_system.writes_to(s.target_handle);
        ASSERT_GE(offers.size(), k);
        const std::string& refused = offers[k - 1];
        const std::size_t refused_at = c.offered_at[k - 1];
        // The range file's close is its only flush point: it retries once,
        // unless its own write was the refused one.
        const bool retried = s.target_handle == fake::stdout_handle
                                 ? flush_points_once_failed(r) != 0
                                 : k < clean_writes;
        std::size_t retries = 0;
        if (retried) {
          retries = s.target_handle == fake::stdout_handle && l == lasting::for_good
                        ? flush_points_once_failed(r)
                        : 1;
        }
        EXPECT_EQ(offers.size(), k + retries) << "one retry per flush point, none once all is out";
        for (std::size_t i = k; i < offers.size(); ++i) {
          EXPECT_EQ(offers[i], refused) << "a retry offers exactly the refused bytes";
        }
        const bool recovered = retried && l == lasting::once;
        EXPECT_EQ(c.taken, expected.substr(0, refused_at + (recovered ? refused.size() : 0)));
        if (s.target_handle == fake::stdout_handle) {
          EXPECT_TRUE(r.failed) << "a console's mark is never cleared";
        } else {
          EXPECT_EQ(r.failed, !recovered) << "only a good close clears the file's mark";
        }
      }
    }
  }
  RecordProperty("runs", static_cast<int>(runs));
}

// What follows a write that took only the first bytes of a block.
enum class after_cut : std::uint8_t {
  rest_taken,            // the next attempt takes the rest: no failure at all
  refused,               // an error; the retry at the flush point takes it
  took_nothing,          // a 0-byte write; the retry takes it
  retry_cut_and_refused  // an error; the retry is cut again and refused too
};

TEST_F(sink_faults_test, AWriteCutAtAnyByteOfABlockIsFinishedOrLeavesAnExactPrefix) {
  std::size_t runs = 0;
  for (const fake::sink_under_test& s : fake::both_sinks) {
    const workload w = s.make();
    const std::string expected = with_crlf(w.text);
    // The console's first block goes out while a piece is inserted; the
    // file's second block, after a good one.
    const std::size_t cut_write = s.target_handle == fake::stdout_handle ? 1 : 2;
    fake::reset();
    s.play(w);
    const std::string block = fake_system.writes_to(s.target_handle).at(cut_write - 1);
    const std::size_t block_at = s.target().offered_at.at(cut_write - 1);
    // Every LF of the text came with a CR: the block is one of 512 characters.
    ASSERT_EQ(block.size() - static_cast<std::size_t>(std::count(block.begin(), block.end(), '\n')),
              512U);
    bool cut_between_cr_and_lf = false;

    for (const after_cut kind : {after_cut::rest_taken, after_cut::refused, after_cut::took_nothing,
                                 after_cut::retry_cut_and_refused}) {
      for (std::size_t cut = 1; cut < block.size(); ++cut) {
        const std::size_t rest = block.size() - cut;
        const std::size_t second_cut = rest / 2;
        if (kind == after_cut::retry_cut_and_refused && second_cut == 0) {
          continue;
        }
        SCOPED_TRACE(std::string(s.name) + ", cut after " + std::to_string(cut) + " of " +
                     std::to_string(block.size()) + " bytes, kind " +
                     std::to_string(static_cast<int>(kind)));
        cut_between_cr_and_lf |= block[cut - 1] == '\r' && block[cut] == '\n';
        fake::reset();
        channel& c = s.target();
        c.repeat(fake::take_all, cut_write - 1);
        c.script.push_back(fake::take_first(cut));
        switch (kind) {
          case after_cut::rest_taken:
            break;
          case after_cut::refused:
            c.script.push_back(fake::fail);
            break;
          case after_cut::took_nothing:
            c.script.push_back(fake::take_first(0));
            break;
          case after_cut::retry_cut_and_refused:
            c.script.insert(c.script.end(), {fake::fail, fake::take_first(second_cut), fake::fail});
            break;
        }
        const run_result r = s.play(w);
        ++runs;
        fake::expect_exact_prefix(c, s.target_handle, expected);
        expect_no_write_from_insertions_once_failed(r);
        if (kind == after_cut::rest_taken) {
          EXPECT_EQ(c.taken, expected);
          EXPECT_FALSE(r.failed);
          EXPECT_FALSE(r.ever_failed);
          continue;
        }
        EXPECT_TRUE(r.ever_failed);
        const std::size_t block_end = block_at + block.size();
        if (s.target_handle == fake::stdout_handle) {
          // Later flush points finish the block; nothing inserted after the
          // failure ever follows it.
          EXPECT_EQ(c.taken, expected.substr(0, block_end));
          EXPECT_TRUE(r.failed);
        } else if (kind == after_cut::retry_cut_and_refused) {
          EXPECT_EQ(c.taken, expected.substr(0, block_at + cut + second_cut));
          EXPECT_TRUE(r.failed);
        } else {
          EXPECT_EQ(c.taken, expected.substr(0, block_end));
          EXPECT_FALSE(r.failed) << "the close's retry was good";
        }
      }
    }
    EXPECT_TRUE(cut_between_cr_and_lf) << "some cut must take a CR and leave its LF";
  }
  RecordProperty("runs", static_cast<int>(runs));
}

}  // namespace
