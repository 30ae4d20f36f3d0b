/*
 * Builds scripted runs of insertions, flushes and a finish, plays them on a real sink over the
 * fake system, and checks the bytes that arrive. Each workload keeps its operations and, beside
 * them, the plain text they insert, from which a test derives the expected bytes. Playing records
 * what each operation made the system do, then the sink's failure marks. All runs share
 * fake_system, so its state must be fresh before a run whose output goes to expect_exact_prefix.
 */
#include "sink_workload.h"

#include "output/console_sink.h"
#include "output/range_file.h"

namespace fake {

void workload::add_text(const std::string& piece) {
  ops.push_back({sink_op::kind::text, piece});
  text += piece;
}

void workload::add_number(std::int32_t value) {
  ops.push_back({sink_op::kind::number, {}, value});
  text += std::to_string(value);
}

void workload::add_flush() { ops.push_back({.what = sink_op::kind::flush}); }

void workload::add_finish() { ops.push_back({.what = sink_op::kind::finish}); }

// The last piece may be shorter: 1100 characters in pieces of 7 make 157 full pieces and one of 1.
// A piece of 0 would never end the loop.
void workload::add_sample(std::size_t n, std::size_t piece) {
  const std::string sample = sample_text(n);
  for (std::size_t at = 0; at < n; at += piece) {
    add_text(sample.substr(at, piece));
  }
}

void workload::add_line(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
  add_number(a);
  add_text(".");
  add_number(b);
  add_text(".");
  add_number(c);
  add_text(".");
  add_number(d);
  add_text("\n");
}

workload console_workload() {
  workload w;
  // Two full blocks go out while inserting, the rest at the flush.
  w.add_sample(1100, 7);
  w.add_flush();
  for (std::int32_t d = 0; d < 30; ++d) {
    w.add_line(192, 168, 0, d);
    w.add_flush();
  }
  w.add_finish();
  return w;
}

workload range_file_workload() {
  workload w;
  w.add_sample(700, 13);
  for (std::int32_t i = 0; i < 250; ++i) {
    w.add_line(172, 16, i / 56, 200 + i % 56);
  }
  w.add_finish();
  return w;
}

namespace {

// Plays every operation of `w` on `sink`; `finish` is the sink's last step.
template <class sink_type, class finish_type>
std::vector<op_record> play(sink_type& sink, const channel& target, const workload& w,
                            finish_type finish) {
  std::vector<op_record> records;
  for (const sink_op& op : w.ops) {
    // Taken before the operation runs, so an insertion whose own write is refused does not count
    // as made on a failed sink.
    const bool failed_before = sink.failed();
    const std::size_t before = fake_system.count(call::write);
    const std::size_t taken_before = target.taken.size();
    switch (op.what) {
      case sink_op::kind::text:
        sink.write_text(op.text.c_str());
        break;
      case sink_op::kind::number:
        sink.write_int(op.number);
        break;
      case sink_op::kind::flush:
        // Decided at compile time, since a sink type without flush() could not compile the call.
        if constexpr (requires { sink.flush(); }) {
          sink.flush();
        } else {
          ADD_FAILURE() << "a range file has no flush";
        }
        break;
      case sink_op::kind::finish:
        finish(sink);
        break;
    }
    records.push_back({op.what, failed_before, fake_system.count(call::write) - before,
                       target.taken.size() - taken_before});
  }
  return records;
}

}  // namespace

run_result play_on_console(const workload& w) {
  ipv4enum::console_sink sink{stdout_handle};
  run_result r;
  r.ops = play(sink, fake_system.out, w, [](ipv4enum::console_sink& s) { s.flush_at_exit(); });
  r.failed = sink.failed();
  r.ever_failed = sink.ever_failed();
  return r;
}

run_result play_on_range_file(const workload& w) {
  run_result r;
  {
    ipv4enum::range_file file;
    if (!file.open("IpRange.txt")) {
      ADD_FAILURE() << "the fake's open failed";
      return r;
    }
    r.ops = play(file, fake_system.file, w, [](ipv4enum::range_file& f) { f.close(); });
    // Read after the close, so the mark reflects the close's own retry.
    r.failed = file.failed();
    r.ever_failed = file.incomplete();
  }
  return r;
}

// Each channel is reached through a function, so fake_system is not touched while this table is
// initialized.
const std::vector<sink_under_test> both_sinks = {
    {"console", console_workload, play_on_console, []() -> channel& { return fake_system.out; },
     stdout_handle},
    {"range file", range_file_workload, play_on_range_file,
     []() -> channel& { return fake_system.file; }, file_handle},
};

void expect_exact_prefix(const channel& c, handle target, const std::string& expected) {
  EXPECT_EQ(c.taken, expected.substr(0, c.taken.size())) << "the system got wrong bytes";
  const std::vector<std::string> offers = fake_system.writes_to(target);
  ASSERT_EQ(offers.size(), c.offered_at.size());
  for (std::size_t i = 0; i < offers.size(); ++i) {
    const std::size_t at = c.offered_at[i];
    // An offer must match at the count of bytes taken before it, so a skipped or repeated byte
    // shows even if the write was refused. The size test comes first because compare throws for a
    // start past the end.
    if (at > expected.size() || expected.compare(at, offers[i].size(), offers[i]) != 0) {
      ADD_FAILURE() << "write " << i + 1 << " offers bytes that do not follow the " << at
                    << " bytes taken before it";
      return;
    }
  }
}

}  // namespace fake
