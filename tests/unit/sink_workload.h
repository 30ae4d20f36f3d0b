// A scripted sequence of insertions and flush points, played on a console
// sink or a range file against the fake, with a record of which operation
// made which system writes; and the checks that every run under faults must
// pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace fake {

struct sink_op {
  enum class kind : std::uint8_t {
    text,    // write_text
    number,  // write_int
    flush,   // the console's flush
    finish,  // the console's exit-time flush, or the range file's close
  };
  kind what = kind::text;
  std::string text{};
  std::int32_t number = 0;
};

struct workload {
  std::vector<sink_op> ops;
  // Every character inserted, in order, before translation.
  std::string text{};

  void add_text(const std::string& piece);
  void add_number(std::int32_t value);
  void add_flush();
  void add_finish();
  // `n` characters of sample text, in pieces of `piece`.
  void add_sample(std::size_t n, std::size_t piece);
  // The address line a.b.c.d the way the odometer writes it.
  void add_line(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d);
};

// What one operation of a run did.
struct op_record {
  sink_op::kind what;
  bool failed_before;  // the sink's mark when the operation began
  std::size_t writes;  // raw writes the operation made
  std::size_t taken;   // bytes the system took during the operation
};

struct run_result {
  std::vector<op_record> ops;
  bool failed = false;
  bool ever_failed = false;  // the console's ever_failed, the file's incomplete
};

// Prompt-like text with full blocks written out while inserting, then short
// lines each followed by a flush, then the exit-time flush.
workload console_workload();
// Text that fills several blocks, pieces that straddle block edges, address
// lines, and the close.
workload range_file_workload();

// Plays `w` on a console sink on the fake's standard output.
run_result play_on_console(const workload& w);
// Opens a range file on the fake, plays `w` on it and destroys it.
run_result play_on_range_file(const workload& w);

// One of the two sinks, with what differs between them.
struct sink_under_test {
  const char* name;
  workload (*make)();  // its workload
  run_result (*play)(const workload&);
  channel& (*target)();  // the fake's channel that it writes to
  handle target_handle;
};

// The console sink and the range file.
extern const std::vector<sink_under_test> both_sinks;

// What reached the system through `c` is a prefix of `expected`, and every raw
// write offered exactly the bytes that follow what had been taken before it:
// nothing twice, nothing skipped, nothing out of order.
void expect_exact_prefix(const channel& c, handle target, const std::string& expected);

}  // namespace fake
