// A fake operating system beneath the platform seam: it logs every call in
// order, delivers scripted input and answers each write as a test scripts it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace fake {

using ipv4enum::platform::handle;
using ipv4enum::platform::outcome;
using ipv4enum::platform::transfer;

inline constexpr handle stdin_handle = 0;
inline constexpr handle stdout_handle = 1;
inline constexpr handle file_handle = 7;

enum class call : std::uint8_t {
  prepare_process,
  set_console_green,
  is_console,
  write,
  read,
  wait,
  seek_back,
  open,
  flush,
  close,
};

struct event {
  call what{};
  handle target = ipv4enum::platform::no_handle;
  std::string bytes{};       // write: the bytes offered; read: delivered; open: the name
  std::size_t size = 0;      // write and read: the size asked for; seek: the distance
  bool for_writing = false;  // wait only
  bool operator==(const event&) const = default;
};

void PrintTo(const event& e, std::ostream* out);

// How one raw write ends.
struct write_step {
  enum class kind : std::uint8_t { take_all, take_first, fail, interrupted, would_block };
  kind what = kind::take_all;
  std::size_t count = 0;  // take_first only
};

inline constexpr write_step take_all{write_step::kind::take_all, 0};
inline constexpr write_step fail{write_step::kind::fail, 0};
inline constexpr write_step interrupted{write_step::kind::interrupted, 0};
inline constexpr write_step would_block{write_step::kind::would_block, 0};
// Reports `k` bytes taken (0 is a write that took nothing).
constexpr write_step take_first(std::size_t k) { return {write_step::kind::take_first, k}; }

// What one handle does with writes, and what it has taken.
struct channel {
  std::deque<write_step> script;    // one step per raw write, front first
  write_step otherwise = take_all;  // once the script is used up
  // Once the script is used up and this is not empty, its steps in turn, over
  // and over, instead of `otherwise`: a storm of interruptions, say.
  std::vector<write_step> cycle;
  std::size_t cycle_at = 0;
  std::string taken;  // every byte taken, in order
  // For each raw write, in order, how many bytes had been taken before it.
  std::vector<std::size_t> offered_at;

  // Appends `n` copies of `step` to the script.
  void repeat(write_step step, std::size_t n);
};

// One raw read's answer; bytes beyond the size asked for wait for the next read.
struct read_reply {
  std::string bytes;
  outcome status = outcome::done;
};

struct machine {
  std::vector<event> events;
  channel out;                   // standard output
  channel file;                  // the handle open_range_file gives
  std::deque<read_reply> input;  // answered front first; then the end of input
  bool input_is_console = false;
  handle open_result = file_handle;
  bool flush_result = true;
  bool close_result = true;
  bool seek_result = true;
  // A guard against a run that never ends: past this many writes every write
  // fails and `runaway` is set.
  std::size_t write_budget = 2'000'000;
  bool runaway = false;

  // Queues `text` as standard input, in reads of the given sizes (the last
  // size repeats; none means the whole text in one read).
  void deliver(std::string_view text, const std::vector<std::size_t>& chunks = {});

  [[nodiscard]] std::vector<event> of(call what) const;
  [[nodiscard]] std::size_t count(call what) const;
  // The bytes offered by every write to `target`, in order.
  [[nodiscard]] std::vector<std::string> writes_to(handle target) const;
};

// The one fake, reset by every installation.
extern machine fake_system;

// Resets fake_system and puts the fake calls beneath the seam.
void install();
// Puts the host's calls back.
void uninstall();

class fixture : public ::testing::Test {
 protected:
  void SetUp() override { install(); }
  void TearDown() override {
    EXPECT_FALSE(fake_system.runaway) << "the code under test never stopped writing";
    uninstall();
  }
  machine& fs = fake_system;
};

// `text` as it must reach the system: every LF behind a CR.
std::string with_crlf(std::string_view text);

// Text of `n` characters, with an LF and a CR of its own in every eight.
std::string sample_text(std::size_t n);

// Writes `text` to `sink` in pieces of `piece` characters.
template <class sink_type>
void insert_in_pieces(sink_type& sink, const std::string& text, std::size_t piece) {
  for (std::size_t at = 0; at < text.size(); at += piece) {
    sink.write_text(text.substr(at, piece).c_str());
  }
}

}  // namespace fake
