// A fake operating system beneath the platform seam, linked in place of the
// host's platform source: it logs every call in order, delivers scripted
// input and answers each write as a test scripts it, or as a test's own
// handler decides for runs too long to log. Each thread has its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace fake {

using ipv4enum::platform::handle;
using ipv4enum::platform::outcome;
using ipv4enum::platform::raw_result;

inline constexpr handle stdin_handle = 0;
inline constexpr handle stdout_handle = 1;
inline constexpr handle file_handle = 7;
inline constexpr handle directory_handle = 8;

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
inline constexpr std::size_t call_kinds = static_cast<std::size_t>(call::close) + 1;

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
  enum class kind : std::uint8_t { take_all, take_first, result };
  kind what = kind::take_all;
  std::size_t count = 0;  // take_first only
  raw_result result = 0;  // result only: what the attempt gives, bytes or -errno
  bool operator==(const write_step&) const = default;
};

inline constexpr write_step take_all{write_step::kind::take_all};
// Reports `k` bytes taken (0 is a write that took nothing).
constexpr write_step take_first(std::size_t k) { return {write_step::kind::take_first, k}; }
// Gives `r` as the attempt's raw result, as the kernel would: -EINTR, say.
constexpr write_step raw(raw_result r) { return {write_step::kind::result, 0, r}; }
extern const write_step fail;         // -EIO
extern const write_step interrupted;  // -EINTR
extern const write_step would_block;  // -EAGAIN

// What one handle does with writes, and what it has taken.
struct channel {
  std::deque<write_step> script;    // one step per raw write, front first
  write_step otherwise = take_all;  // once the script is used up
  // Once the script is used up and this is not empty, its steps in turn, over
  // and over, instead of `otherwise`: a storm of interruptions, say.
  std::vector<write_step> cycle;
  std::size_t cycle_at = 0;
  // When set, decides every write in place of the above, and nothing is
  // kept in `taken` or `offered_at`: for runs too long to keep.
  std::function<write_step(const char* data, std::size_t size)> handler;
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

// A call without its bytes, for the last few calls of a long run.
struct call_note {
  call what{};
  handle target = ipv4enum::platform::no_handle;
  std::size_t size = 0;
  bool operator==(const call_note&) const = default;
};

void PrintTo(const call_note& n, std::ostream* out);

struct machine {
  // Every call, unless `log_events` is off; the last eight and the number of
  // each kind always.
  bool log_events = true;
  std::vector<event> events;
  std::array<call_note, 8> recent{};
  std::size_t calls = 0;
  std::array<std::uint64_t, call_kinds> counts{};

  channel out;                   // standard output
  channel file;                  // the handle open_range_file gives
  std::deque<read_reply> input;  // answered front first; then the end of input
  // When set, answers every read of standard input in place of `input`,
  // given the size asked for: for input made as it is read.
  std::function<read_reply(std::size_t size)> input_handler;
  bool input_is_console = false;
  handle open_result = file_handle;
  // The directory open_range_file gives with the file, as for a file it
  // created: none unless a test asks for directory_handle.
  handle directory_result = ipv4enum::platform::no_handle;
  // What flush_to_storage and close answer for the range file, its
  // directory and standard output.
  bool flush_result = true;
  bool close_result = true;
  bool directory_flush_result = true;
  bool directory_close_result = true;
  bool output_flush_result = true;
  bool seek_result = true;
  // What every wait for a non-blocking handle answers: false is a failed wait.
  bool wait_result = true;
  // A guard against a run that never ends: past this many writes every write
  // fails and `runaway` is set. Writes decided by a handler do not count.
  std::size_t write_budget = 2'000'000;
  bool runaway = false;

  // Queues `text` as standard input, in reads of the given sizes (the last
  // size repeats; none means the whole text in one read).
  void deliver(std::string_view text, const std::vector<std::size_t>& chunks = {});

  [[nodiscard]] std::vector<event> of(call what) const;
  [[nodiscard]] std::size_t count(call what) const;
  // The bytes offered by every write to `target`, in order.
  [[nodiscard]] std::vector<std::string> writes_to(handle target) const;
  // The last `n` calls (at most eight), oldest first.
  [[nodiscard]] std::vector<call_note> last_calls(std::size_t n) const;
};

// This thread's fake system.
extern thread_local machine fake_system;

// Puts a new fake system in place for this thread.
void reset();

// Text of `n` characters, with an LF and a CR of its own in every eight.
std::string sample_text(std::size_t n);

}  // namespace fake
