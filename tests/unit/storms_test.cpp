// Storms of interruptions and would-block answers, mixed with short writes,
// on every raw write and read beneath the sinks, the reader and the whole
// dialogue: the same bytes at the same points, the same choice and the same
// give-back as a clean run, and a wait for every would-block.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "control/program.h"
#include "fake_platform.h"
#include "sink_workload.h"

namespace {

using fake::call;
using fake::channel;
using fake::fake_system;
using fake::read_reply;
using fake::run_result;
using fake::with_crlf;
using fake::write_step;
using ipv4enum::platform::outcome;
using storm_test = fake::fixture;

struct write_storm {
  const char* name;
  std::vector<write_step> cycle;
};

const std::vector<write_storm> write_storms = {
    {"every other attempt interrupted", {fake::interrupted, fake::take_all}},
    {"bursts of would-block",
     {fake::would_block, fake::would_block, fake::would_block, fake::would_block, fake::take_all}},
    {"one byte at a time behind interruptions", {fake::interrupted, fake::take_first(1)}},
    {"short writes, interruptions and waits mixed",
     {fake::take_first(3), fake::interrupted, fake::would_block, fake::take_first(64),
      fake::interrupted, fake::interrupted, fake::take_first(1), fake::would_block,
      fake::take_all}},
    {"a wait before each short write",
     {fake::would_block, fake::take_first(5), fake::interrupted, fake::take_first(200)}},
};

// How many would-block answers `c` has given from its cycle.
std::size_t would_blocks_given(const channel& c) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < c.cycle_at; ++i) {
    n += c.cycle[i % c.cycle.size()] == fake::would_block ? 1U : 0U;
  }
  return n;
}

// Every wait was for `target` in the given direction; returns how many.
std::size_t waits_on(fake::handle target, bool for_writing) {
  std::size_t n = 0;
  for (const fake::event& e : fake_system.of(call::wait)) {
    EXPECT_EQ(e.target, target);
    n += e.for_writing == for_writing ? 1U : 0U;
  }
  return n;
}

TEST_F(storm_test, TheSinksGiveTheSameBytesAtTheSameFlushPointsAsACleanRun) {
  for (const fake::sink_under_test& s : fake::both_sinks) {
    const fake::workload w = s.make();
    fake::reset();
    const run_result clean = s.play(w);
    for (const write_storm& storm : write_storms) {
      SCOPED_TRACE(std::string(s.name) + ": " + storm.name);
      fake::reset();
      channel& c = s.target();
      c.cycle = storm.cycle;
      const run_result r = s.play(w);
      EXPECT_EQ(c.taken, with_crlf(w.text));
      fake::expect_exact_prefix(c, s.target_handle, with_crlf(w.text));
      EXPECT_FALSE(r.failed);
      EXPECT_FALSE(r.ever_failed);
      ASSERT_EQ(r.ops.size(), clean.ops.size());
      for (std::size_t i = 0; i < r.ops.size(); ++i) {
        ASSERT_EQ(r.ops[i].taken, clean.ops[i].taken) << "operation " << i;
      }
      EXPECT_GT(c.cycle_at, fake_system.writes_to(s.target_handle).size() / 2)
          << "the storm did blow";
      EXPECT_EQ(waits_on(s.target_handle, true), would_blocks_given(c));
    }
  }
}

struct read_storm {
  const char* name;
  std::vector<outcome> burst;  // answers before every reply, and before the end
};

const std::vector<read_storm> read_storms = {
    {"every read interrupted first", {outcome::interrupted}},
    {"bursts of would-block", {outcome::would_block, outcome::would_block, outcome::would_block}},
    {"interruptions and waits mixed",
     {outcome::interrupted, outcome::would_block, outcome::interrupted}},
};

// Puts `burst` in front of every queued reply and of the end of input.
void blow(const std::vector<outcome>& burst) {
  std::deque<read_reply> stormy;
  for (read_reply& reply : fake_system.input) {
    for (const outcome o : burst) {
      stormy.push_back({"", o});
    }
    stormy.push_back(std::move(reply));
  }
  for (const outcome o : burst) {
    stormy.push_back({"", o});
  }
  fake_system.input = std::move(stormy);
}

struct run_trace {
  int status;
  std::string console;
  std::string consumed;  // every byte the reads delivered, in order
  std::vector<fake::event> seeks;
};

run_trace trace_of(int status) {
  run_trace t{status, fake_system.out.taken, {}, fake_system.of(call::seek_back)};
  for (const fake::event& e : fake_system.of(call::read)) {
    t.consumed += e.bytes;
  }
  return t;
}

TEST_F(storm_test, TheWholeDialogueGivesTheSameOutputChoiceAndGiveBackAsACleanRun) {
  // Choices that end the run after the dialogue, each with its own give-back.
  const std::vector<std::string> inputs = {
      "7\r\nrest of the line\r\n",
      "\n \t\r\n  -0x1fz\n",
      "0000000000000002\r\n",
      "+\n",
      "abc",
      "   ",
  };
  const std::vector<std::vector<std::size_t>> chunkings = {{}, {1}, {3}};
  std::size_t pairing = 0;
  for (const std::string& input : inputs) {
    for (const std::vector<std::size_t>& chunks : chunkings) {
      fake::reset();
      fake_system.deliver(input, chunks);
      const run_trace clean = trace_of(ipv4enum::run_program());
      for (const read_storm& storm : read_storms) {
        const write_storm& writes = write_storms[pairing++ % write_storms.size()];
        SCOPED_TRACE("input \"" + input + "\" in " + std::to_string(chunks.size()) +
                     " chunk size(s); reads: " + storm.name + "; writes: " + writes.name);
        fake::reset();
        fake_system.deliver(input, chunks);
        blow(storm.burst);
        const auto queued = fake_system.input;
        fake_system.out.cycle = writes.cycle;
        const run_trace stormy = trace_of(ipv4enum::run_program());
        EXPECT_EQ(stormy.status, clean.status);
        EXPECT_EQ(stormy.console, clean.console);
        EXPECT_EQ(stormy.consumed, clean.consumed);
        EXPECT_EQ(stormy.seeks, clean.seeks);
        fake::expect_exact_prefix(fake_system.out, fake::stdout_handle, clean.console);

        // A wait for every would-block answer the reads used up.
        const auto blocked = [](const std::deque<read_reply>& q) {
          return std::count_if(q.begin(), q.end(), [](const read_reply& r) {
            return r.status == outcome::would_block;
          });
        };
        const auto used = static_cast<std::size_t>(blocked(queued) - blocked(fake_system.input));
        std::size_t read_waits = 0;
        std::size_t write_waits = 0;
        for (const fake::event& e : fake_system.of(call::wait)) {
          EXPECT_EQ(e.target, e.for_writing ? fake::stdout_handle : fake::stdin_handle);
          ++(e.for_writing ? write_waits : read_waits);
        }
        EXPECT_EQ(read_waits, used);
        EXPECT_EQ(write_waits, would_blocks_given(fake_system.out));
      }
    }
  }
}

}  // namespace
