// The real program over all 4,294,967,296 addresses, in-process, against a
// fake platform that checks every byte as it arrives: choice 1 and choice 2
// over a table of ranges that together hold every address once, each range
// starting where a block of the range file starts; and, over the last range,
// choice 2 with a file block refused and choice 2 with a console that fails.
// Each range is a test of its own, run by the program in a child process that
// is stopped once the console is offered the next range's first line; a range
// that reaches 255.255.255.255 sees the program's own end. CTest runs the
// ranges in parallel; `long_test --range=A.B.C.D[,LINES]` runs one range of
// one's own choosing.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "control/program.h"
#include "facts/program_facts.h"
#include "fake/fake_platform.h"

namespace {

using fake::call;
using fake::call_note;
using fake::handle;
using fake::write_step;

constexpr std::uint64_t all_lines = 1ULL << 32;
constexpr std::uint64_t all_characters = 61'337'501'696;
constexpr std::uint64_t all_bytes = 65'632'468'992;
constexpr std::uint64_t all_file_writes = 119'799'808;
// The console's writes before the first address line: the opening text, the
// menu, the hint and credit line, and the two line ends after the choice.
constexpr std::uint64_t dialogue_writes = 5;

constexpr handle in_handle = fake::stdin_handle;
constexpr handle out_handle = fake::stdout_handle;
constexpr handle file_handle = fake::file_handle;

const std::string dialogue = facts::prompt_then_line_ends();

// The texts "0" to "255", made by counting on characters.
struct octet_table {
  std::array<std::array<char, 4>, 256> text{};
  std::array<std::size_t, 256> size{};
};

octet_table count_octets() {
  octet_table t;
  std::array<char, 4> digits{'0'};
  std::size_t n = 1;
  for (std::size_t v = 0; v < 256; ++v) {
    t.text[v] = digits;
    t.size[v] = n;
    std::size_t i = n;
    while (i > 0 && digits[i - 1] == '9') {
      digits[--i] = '0';
    }
    if (i == 0) {
      std::memmove(&digits[1], &digits[0], n++);
      digits[0] = '1';
    } else {
      ++digits[i - 1];
    }
  }
  return t;
}

// The characters of the lines of addresses 0 to n - 1, each LF counted as
// one: for each octet place, its full cycles of 0 to 255 and the part of one.
std::uint64_t characters_before(std::uint64_t n) {
  static const auto digits_below = [] {
    std::array<std::uint64_t, 257> sums{};
    for (std::size_t v = 0; v < 256; ++v) {
      sums[v + 1] = sums[v] + (v < 10 ? 1 : v < 100 ? 2 : 3);
    }
    return sums;
  }();
  std::uint64_t total = 4 * n;  // three dots and the LF
  for (std::uint64_t weight = 1; weight < all_lines; weight *= 256) {
    const std::uint64_t cycle = 256 * weight;
    const std::uint64_t rest = n % cycle;
    const auto value = static_cast<std::size_t>(rest / weight);
    total += n / cycle * digits_below[256] * weight + digits_below[value] * weight +
             (digits_below[value + 1] - digits_below[value]) * (rest % weight);
  }
  return total;
}

constexpr std::uint32_t address(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                std::uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

// Where the ranges start; each range ends where the next starts, the last at
// the end of the run. Every start is a block edge of the whole run: the
// characters before it are a whole number of blocks, so each block a range
// writes is the whole run's own. Some starts sit on a carry, most inside a
// group of 256 lines.
constexpr std::array<std::uint32_t, 8> range_starts = {
    address(0, 0, 0, 0),       address(32, 0, 31, 208), address(64, 0, 61, 227),
    address(96, 0, 93, 179),   address(128, 0, 0, 0),   address(160, 0, 155, 52),
    address(192, 0, 185, 218), address(224, 0, 0, 0),
};

// The faults of the last range's two choice-2 passes, both well inside it:
// the console refuses the line 224.0.48.57 and every write after it; the
// file refuses its block write number 105,000,000 of the run once.
constexpr std::uint64_t lost_console_line = address(224, 0, 48, 57);
constexpr std::uint64_t refused_file_write = 105'000'000;

std::string dotted(std::uint64_t n) {
  std::string line = facts::address_line(static_cast<std::uint32_t>(n));
  line.resize(line.size() - 2);
  return line;
}

// The address lines from address number `first` to `end` - 1 in order, CR LF
// ended, up to 256 lines at a time: those of one a.b.c group.
class line_generator {
 public:
  // The most one group takes, and what it may write beyond that.
  static constexpr std::size_t max_group = 256 * 17;
  static constexpr std::size_t slack = 16;

  line_generator(std::uint64_t first, std::uint64_t end) : next_(first), end_(end) {
    for (std::size_t v = 0; v < 256; ++v) {
      std::memcpy(last_.data() + 8 * v, octets_.text[v].data(), octets_.size[v]);
      std::memcpy(last_.data() + 8 * v + octets_.size[v], "\r\n", 2);
    }
  }

  [[nodiscard]] bool done() const { return next_ == end_; }

  // Writes the next group's lines to `out`, which has room for max_group +
  // slack bytes, and returns their size.
  std::size_t emit(char* out) {
    std::array<char, 16> prefix{};
    std::size_t p = 0;
    for (const int shift : {24, 16, 8}) {
      const std::size_t o = (next_ >> shift) & 255U;
      std::memcpy(&prefix[p], octets_.text[o].data(), octets_.size[o]);
      p += octets_.size[o];
      prefix[p++] = '.';
    }
    const std::size_t from = next_ & 255U;
    const std::size_t to =
        static_cast<std::size_t>(std::min<std::uint64_t>(256, from + end_ - next_));
    char* const start = out;
    for (std::size_t d = from; d < to; ++d) {
      std::memcpy(out, prefix.data(), prefix.size());
      out += p;
      std::memcpy(out, last_.data() + 8 * d, 8);
      out += octets_.size[d] + 2;
    }
    const auto size = static_cast<std::size_t>(out - start);
    if (lines == 0) {
      first_line.assign(start, p + octets_.size[from] + 2);
    }
    const std::size_t count = to - from;
    lines += count;
    bytes += size;
    characters += size - count;
    next_ += count;
    if (done()) {
      const std::size_t last = p + octets_.size[to - 1] + 2;
      last_line.assign(out - last, last);
    }
    return size;
  }

  std::uint64_t lines = 0;
  std::uint64_t characters = 0;  // LF counted as one
  std::uint64_t bytes = 0;       // CR LF counted as two
  std::string first_line;
  std::string last_line;

 private:
  octet_table octets_ = count_octets();
  std::array<char, 8 * 256> last_{};  // "0\r\n" to "255\r\n", eight bytes apart
  std::uint64_t next_;
  std::uint64_t end_;
};

// The bytes one handle must receive: `head`, the address lines of a range,
// `tail`; each arriving byte is compared with the next one expected.
class expected_stream {
 public:
  expected_stream(std::string head, std::uint64_t first, std::uint64_t end, std::string tail)
      : lines(first, end), head_(std::move(head)), tail_(std::move(tail)), buffer_(1 << 20) {}

  void take(const char* data, std::size_t size) {
    if (size <= static_cast<std::size_t>(end_ - at_)) [[likely]] {
      if (std::memcmp(data, at_, size) != 0) [[unlikely]] {
        note_mismatch();
      }
      at_ += size;
      return;
    }
    take_slowly(data, size);
  }

  // Bytes taken so far.
  [[nodiscard]] std::uint64_t taken() const {
    return consumed_ + static_cast<std::uint64_t>(at_ - buffer_.data());
  }
  // Whether everything expected has arrived, and nothing else.
  [[nodiscard]] bool complete() {
    if (at_ == end_) {
      refill();
    }
    return at_ == end_ && tail_sent_;
  }
  // The next `n` bytes expected, for a look at where a stream stopped.
  std::string next(std::size_t n) {
    if (static_cast<std::size_t>(end_ - at_) < n) {
      refill();
    }
    return {at_, std::min(n, static_cast<std::size_t>(end_ - at_))};
  }

  bool matched = true;
  std::uint64_t mismatch_at = 0;
  std::uint64_t extra = 0;  // bytes beyond everything expected
  line_generator lines;

 private:
  void note_mismatch() {
    if (matched) {
      matched = false;
      mismatch_at = taken();
    }
  }

  void take_slowly(const char* data, std::size_t size) {
    while (size > 0) {
      if (at_ == end_) {
        refill();
        if (at_ == end_) {
          extra += size;
          note_mismatch();
          return;
        }
      }
      const std::size_t n = std::min(size, static_cast<std::size_t>(end_ - at_));
      take(data, n);
      data += n;
      size -= n;
    }
  }

  // Keeps what is not taken yet and appends what comes next.
  void refill() {
    const auto left = static_cast<std::size_t>(end_ - at_);
    consumed_ += static_cast<std::uint64_t>(at_ - buffer_.data());
    std::memmove(buffer_.data(), at_, left);
    at_ = buffer_.data();
    end_ = at_ + left;
    const char* const limit = buffer_.data() + buffer_.size() - line_generator::slack;
    if (!head_sent_) {
      end_ = std::copy(head_.begin(), head_.end(), end_);
      head_sent_ = true;
    }
    while (!lines.done() &&
           limit - end_ >= static_cast<std::ptrdiff_t>(line_generator::max_group)) {
      end_ += lines.emit(end_);
    }
    if (lines.done() && !tail_sent_ && limit - end_ >= static_cast<std::ptrdiff_t>(tail_.size())) {
      end_ = std::copy(tail_.begin(), tail_.end(), end_);
      tail_sent_ = true;
    }
  }

  std::string head_;
  std::string tail_;
  std::vector<char> buffer_;
  char* at_ = buffer_.data();
  char* end_ = buffer_.data();
  std::uint64_t consumed_ = 0;
  bool head_sent_ = false;
  bool tail_sent_ = false;
};

constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();

enum class pass_kind : std::uint8_t { choice_1, choice_2, refused_block, lost_console };

// One pass over one range: the program started at address number `first`,
// watched until the console is offered the line of `end` (or, at the end of
// the run, until it returns). Faults are numbered as in the whole run.
struct pass_plan {
  pass_kind kind = pass_kind::choice_1;
  std::uint64_t first = 0;
  std::uint64_t end = all_lines;
  // The console refuses, from then on, every write from the one for this
  // address line (0 for 0.0.0.0).
  std::uint64_t console_fails_at_line = never;
  // The file refuses this one of the run's block writes (1 for the first).
  std::uint64_t file_refuses_write = never;

  [[nodiscard]] const char* input() const { return kind == pass_kind::choice_1 ? "1\n" : "2\n"; }
  [[nodiscard]] std::string console_tail() const {
    return kind == pass_kind::refused_block ? std::string(facts::error_message) : std::string();
  }
  [[nodiscard]] std::uint64_t lines() const { return end - first; }
  [[nodiscard]] std::uint64_t characters() const {
    return characters_before(end) - characters_before(first);
  }
  [[nodiscard]] std::uint64_t bytes() const { return characters() + lines(); }
  [[nodiscard]] std::uint64_t blocks_before() const { return characters_before(first) / 512; }
  [[nodiscard]] bool to_the_end() const { return end == all_lines; }
  [[nodiscard]] std::string name() const {
    static constexpr std::array<const char*, 4> kinds = {
        "choice_1", "choice_2", "choice_2_refused_block", "choice_2_lost_console"};
    std::string text =
        std::string(kinds[static_cast<std::size_t>(kind)]) + "_from_" + dotted(first);
    if (!to_the_end()) {
      text += "_to_" + dotted(end - 1);
    }
    std::replace(text.begin(), text.end(), '.', '_');
    return text;
  }
};

void PrintTo(const pass_plan& p, std::ostream* out) { *out << p.name(); }

// Text of a bounded size, kept where a parent process can read it.
struct short_text {
  std::array<char, 1024> bytes{};
  std::size_t size = 0;
  void assign(std::string_view s) {
    size = std::min(s.size(), bytes.size());
    std::memcpy(bytes.data(), s.data(), size);
  }
  [[nodiscard]] std::string str() const { return {bytes.data(), size}; }
};

// What a pass's checker made of one handle's bytes.
struct stream_report {
  bool matched = false;
  bool complete = false;
  std::uint64_t mismatch_at = 0;
  std::uint64_t extra = 0;
  std::uint64_t taken = 0;
  std::uint64_t lines = 0;
  std::uint64_t characters = 0;
  std::uint64_t bytes = 0;
  short_text first_line;
  short_text last_line;
  short_text next;  // the bytes expected next, as many as the refused line has
};

// Everything a pass saw, written by the child process that ran it into memory
// its parent shares.
struct pass_report {
  bool returned = false;        // the program returned: the end of the run
  bool stopped_at_end = false;  // the console was offered the line of `end`
  int status = -1;
  double seconds = 0;
  stream_report console;
  stream_report file;
  short_text stop_line;

  std::uint64_t console_writes = 0;
  std::uint64_t console_refusals = 0;
  std::uint64_t console_retries_not_the_refused_line = 0;
  short_text refused_line;

  std::uint64_t file_writes = 0;
  std::uint64_t file_bytes = 0;
  std::uint64_t file_line_ends = 0;
  std::uint64_t file_blocks_not_512 = 0;
  std::uint64_t console_writes_at_last_file_write = 0;
  short_text first_block;
  short_text last_block;
  std::size_t refused_block_size = 0;
  bool retry_offers_refused_block = false;

  std::array<std::uint64_t, fake::call_kinds> counts{};
  std::array<call_note, 8> recent{};

  [[nodiscard]] std::uint64_t calls_of(call what) const {
    return counts[static_cast<std::size_t>(what)];
  }
  [[nodiscard]] std::vector<call_note> tail_of_calls(std::size_t n) const {
    return {recent.end() - static_cast<std::ptrdiff_t>(n), recent.end()};
  }
};

// One pass's fake system: what it was told to do and everything it saw.
struct pass_state {
  explicit pass_state(const pass_plan& p, pass_report& r)
      : plan(p),
        report(r),
        console(dialogue, p.first, p.end, p.console_tail()),
        file("", p.first, p.end, "") {}

  write_step write_console(const char* data, std::size_t size) {
    if (++console_writes >= console_unusual_from) [[unlikely]] {
      if (console_writes == console_stops_at) {
        stop(data, size);
      }
      return refuse_console(data, size);
    }
    console.take(data, size);
    return fake::take_all;
  }

  write_step write_file(const char* data, std::size_t size) {
    const std::uint64_t n = ++file_writes;
    console_writes_at_last_file_write = console_writes;
    if (n == file_refuses_write) [[unlikely]] {
      refused_block.assign(data, size);
      return fake::fail;
    }
    if (n == file_refuses_write + 1) [[unlikely]] {
      retry_offers_refused_block = refused_block == std::string_view(data, size);
    }
    const auto line_ends = static_cast<std::uint64_t>(std::count(data, data + size, '\n'));
    file_line_ends += line_ends;
    file_bytes += size;
    if (size - line_ends != 512) [[unlikely]] {
      ++file_blocks_not_512;
    }
    std::memcpy(last_block.data(), data, std::min(size, last_block.size()));
    last_block_size = size;
    if (n == 1) [[unlikely]] {
      first_block.assign(data, size);
    }
    file.take(data, size);
    return fake::take_all;
  }

  write_step refuse_console(const char* data, std::size_t size) {
    if (refused_line.empty()) {
      refused_line.assign(data, size);
    } else if (refused_line != std::string_view(data, size)) {
      ++console_retries_not_the_refused_line;
    }
    ++console_refusals;
    return fake::fail;
  }

  // The console is offered the first line beyond the range: the range is
  // done, and so is the process.
  [[noreturn]] void stop(const char* data, std::size_t size) {
    report.stopped_at_end = true;
    report.stop_line.assign({data, size});
    finish();
    std::_Exit(0);
  }

  // Writes what the pass saw into the report.
  void finish() {
    const auto seen = [](expected_stream& e, stream_report& r, std::size_t next) {
      r.matched = e.matched;
      r.mismatch_at = e.mismatch_at;
      r.extra = e.extra;
      r.complete = e.complete();
      r.taken = e.taken();
      r.lines = e.lines.lines;
      r.characters = e.lines.characters;
      r.bytes = e.lines.bytes;
      r.first_line.assign(e.lines.first_line);
      r.last_line.assign(e.lines.last_line);
      r.next.assign(e.next(next));
    };
    seen(console, report.console, refused_line.size());
    seen(file, report.file, 0);
    report.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report.console_writes = console_writes;
    report.console_refusals = console_refusals;
    report.console_retries_not_the_refused_line = console_retries_not_the_refused_line;
    report.refused_line.assign(refused_line);
    report.file_writes = file_writes;
    report.file_bytes = file_bytes;
    report.file_line_ends = file_line_ends;
    report.file_blocks_not_512 = file_blocks_not_512;
    report.console_writes_at_last_file_write = console_writes_at_last_file_write;
    report.first_block.assign(first_block);
    report.last_block.assign({last_block.data(), last_block_size});
    report.refused_block_size = refused_block.size();
    report.retry_offers_refused_block = retry_offers_refused_block;
    const fake::machine& m = fake::fake_system;
    report.counts = m.counts;
    const std::vector<call_note> recent = m.last_calls(8);
    std::copy(recent.begin(), recent.end(), report.recent.begin());
  }

  const pass_plan& plan;
  pass_report& report;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  // Console writes are numbered from 1 for the opening text; the range's
  // lines follow the dialogue.
  std::uint64_t console_fails_from =
      plan.console_fails_at_line == never
          ? never
          : dialogue_writes + plan.console_fails_at_line - plan.first + 1;
  std::uint64_t console_stops_at = plan.to_the_end() ? never : dialogue_writes + plan.lines() + 1;
  std::uint64_t console_unusual_from = std::min(console_fails_from, console_stops_at);
  std::uint64_t file_refuses_write =
      plan.file_refuses_write == never ? never : plan.file_refuses_write - plan.blocks_before();
  expected_stream console;
  expected_stream file;

  std::uint64_t console_writes = 0;
  std::uint64_t console_refusals = 0;
  std::uint64_t console_retries_not_the_refused_line = 0;
  std::string refused_line;

  std::uint64_t file_writes = 0;
  std::uint64_t file_bytes = 0;
  std::uint64_t file_line_ends = 0;
  std::uint64_t file_blocks_not_512 = 0;
  std::uint64_t console_writes_at_last_file_write = 0;
  std::string first_block;
  std::array<char, 1024> last_block{};
  std::size_t last_block_size = 0;
  std::string refused_block;
  bool retry_offers_refused_block = false;
};

// Runs the program from the plan's first address in a child process, on a
// fake system that logs no call but counts them, keeps the last eight, and
// hands every write to the pass; returns what the child reported.
pass_report run_pass(const pass_plan& plan) {
  void* const shared =
      mmap(nullptr, sizeof(pass_report), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    ADD_FAILURE() << "no memory to share with the child";
    return {};
  }
  auto* const report = new (shared) pass_report;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    fake::reset();
    fake::machine& m = fake::fake_system;
    m.log_events = false;
    m.deliver(plan.input());
    pass_state s(plan, *report);
    m.out.handler = [&s](const char* data, std::size_t size) {
      return s.write_console(data, size);
    };
    m.file.handler = [&s](const char* data, std::size_t size) { return s.write_file(data, size); };
    report->status = ipv4enum::run_program(static_cast<std::uint32_t>(plan.first));
    report->returned = true;
    s.finish();
    std::_Exit(0);
  }
  int wait_status = 0;
  const bool waited = child > 0 && waitpid(child, &wait_status, 0) == child;
  EXPECT_TRUE(waited && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0)
      << "the child process did not end by itself (wait status " << wait_status << ")";
  const pass_report result = *report;
  report->~pass_report();
  munmap(shared, sizeof(pass_report));
  return result;
}

// The ranges' passes: choice 1 and choice 2 over every range, and the two
// faults of choice 2 over the range that holds them, the last.
std::vector<pass_plan> table_passes() {
  std::vector<pass_plan> passes;
  for (std::size_t i = 0; i < range_starts.size(); ++i) {
    const std::uint64_t end = i + 1 < range_starts.size() ? range_starts[i + 1] : all_lines;
    for (const pass_kind kind : {pass_kind::choice_1, pass_kind::choice_2}) {
      passes.push_back({kind, range_starts[i], end});
    }
  }
  const std::uint64_t last = range_starts.back();
  passes.push_back({pass_kind::refused_block, last, all_lines, never, refused_file_write});
  passes.push_back({pass_kind::lost_console, last, all_lines, lost_console_line});
  return passes;
}

void expect_every_line_on_the_console(const pass_plan& p, const pass_report& r) {
  const stream_report& c = r.console;
  EXPECT_TRUE(c.matched) << "first wrong byte at " << c.mismatch_at;
  EXPECT_EQ(c.extra, 0U);
  EXPECT_TRUE(c.complete);
  const std::string tail = p.console_tail();
  EXPECT_EQ(c.taken, dialogue.size() + p.bytes() + tail.size());
  // Each line in one write of its own; a range that stops was offered one
  // more, the next range's first line.
  EXPECT_EQ(r.console_writes,
            dialogue_writes + p.lines() + (tail.empty() ? 0 : 1) + (p.to_the_end() ? 0 : 1));
  EXPECT_EQ(c.lines, p.lines());
  EXPECT_EQ(c.characters, p.characters());
  EXPECT_EQ(c.bytes, p.bytes());
  EXPECT_EQ(c.first_line.str(), facts::address_line(static_cast<std::uint32_t>(p.first)));
  EXPECT_EQ(c.last_line.str(), facts::address_line(static_cast<std::uint32_t>(p.end - 1)));
}

void expect_the_whole_file(const pass_plan& p, const pass_report& r) {
  const stream_report& f = r.file;
  EXPECT_TRUE(f.matched) << "first wrong byte at " << f.mismatch_at;
  EXPECT_EQ(f.extra, 0U);
  EXPECT_TRUE(f.complete);
  EXPECT_EQ(r.file_writes, p.characters() / 512);
  EXPECT_EQ(r.file_bytes, p.bytes());
  EXPECT_EQ(r.file_line_ends, p.lines());
  EXPECT_EQ(r.file_bytes - r.file_line_ends, p.characters());
  EXPECT_EQ(r.file_blocks_not_512, 0U);
  // The range's last block is handed over after the console's write of the
  // range's last line and before that of the next: at the end of the run,
  // by the close.
  EXPECT_EQ(r.console_writes_at_last_file_write, dialogue_writes + p.lines());
  if (p.to_the_end()) {
    // The last block holds 512 characters too: the 32 lines from
    // 255.255.255.224.
    std::string last_lines;
    for (int d = 224; d < 256; ++d) {
      last_lines += "255.255.255." + std::to_string(d) + "\r\n";
    }
    EXPECT_EQ(last_lines.size(), 544U);
    EXPECT_EQ(r.last_block.str(), last_lines);
  }
  if (p.first == 0) {
    EXPECT_EQ(r.first_block.size, 570U);
    EXPECT_EQ(r.first_block.str().substr(0, 18), "0.0.0.0\r\n0.0.0.1\r\n");
    EXPECT_EQ(r.first_block.str().substr(570 - 10), "0.0.0.57\r\n");
  }
}

class range : public testing::TestWithParam<pass_plan> {};

void check_pass(const pass_plan& p) {
  const pass_report r = run_pass(p);
  std::printf("%s: %.1f s\n", p.name().c_str(), r.seconds);
  if (p.to_the_end()) {
    ASSERT_TRUE(r.returned) << "the program did not return";
  } else {
    ASSERT_TRUE(r.stopped_at_end) << "the console was never offered the line after the range";
    EXPECT_FALSE(r.returned);
    EXPECT_EQ(r.stop_line.str(), facts::address_line(static_cast<std::uint32_t>(p.end)));
  }
  EXPECT_EQ(r.calls_of(call::write), r.console_writes + r.file_writes)
      << "every write went to the console or the file";
  EXPECT_EQ(r.calls_of(call::read), 1U) << "the choice is read once, and nothing more";
  EXPECT_EQ(r.calls_of(call::wait), 0U);

  using n = call_note;
  const n last_line{call::write, out_handle, 17};
  const n give_back{call::seek_back, in_handle, 1};
  const n flush{call::flush, file_handle, 0};
  const n close{call::close, file_handle, 0};
  // Standard output's flush to storage, after the exit-time flush.
  const n output_flush{call::flush, out_handle, 0};
  switch (p.kind) {
    case pass_kind::choice_1:
      expect_every_line_on_the_console(p, r);
      EXPECT_EQ(r.calls_of(call::open), 0U);
      if (p.to_the_end()) {
        EXPECT_EQ(r.status, ipv4enum::status_good);
        EXPECT_EQ(r.tail_of_calls(3), (std::vector<n>{last_line, output_flush, give_back}));
      }
      break;
    case pass_kind::choice_2:
      expect_every_line_on_the_console(p, r);
      expect_the_whole_file(p, r);
      EXPECT_EQ(r.calls_of(call::open), 1U);
      EXPECT_EQ(r.calls_of(call::flush), p.to_the_end() ? 2U : 0U);
      EXPECT_EQ(r.calls_of(call::close), p.to_the_end() ? 1U : 0U);
      if (p.to_the_end()) {
        EXPECT_EQ(r.status, ipv4enum::status_good);
        // Nothing after the last line but the close's block, the flush to
        // storage, the close, standard output's flush and the give-back of
        // the input behind the choice.
        EXPECT_EQ(r.tail_of_calls(6), (std::vector<n>{last_line,
                                                      {call::write, file_handle, 544},
                                                      flush,
                                                      close,
                                                      output_flush,
                                                      give_back}));
      }
      break;
    case pass_kind::refused_block: {
      EXPECT_EQ(r.status, ipv4enum::status_failed);
      expect_every_line_on_the_console(p, r);
      // Nothing reached the file after the refused block until the close,
      // whose one retry of it was taken: the file holds the run's blocks up
      // to that one, each the whole run's own.
      const std::uint64_t blocks = p.file_refuses_write - p.blocks_before();
      EXPECT_EQ(r.file_writes, blocks + 1);
      EXPECT_TRUE(r.retry_offers_refused_block);
      EXPECT_TRUE(r.file.matched) << "first wrong byte at " << r.file.mismatch_at;
      EXPECT_EQ(r.file.taken, r.file_bytes);
      EXPECT_EQ(r.file_bytes - r.file_line_ends, blocks * 512);
      EXPECT_EQ(r.file_blocks_not_512, 0U);
      EXPECT_EQ(r.console_writes_at_last_file_write, dialogue_writes + p.lines());
      EXPECT_EQ(r.calls_of(call::open), 1U);
      EXPECT_EQ(r.calls_of(call::close), 1U);
      EXPECT_EQ(r.tail_of_calls(7),
                (std::vector<n>{last_line,
                                {call::write, file_handle, r.refused_block_size},
                                flush,
                                close,
                                {call::write, out_handle, 8},
                                output_flush,
                                give_back}));
      break;
    }
    case pass_kind::lost_console: {
      EXPECT_EQ(r.status, ipv4enum::status_failed);
      expect_the_whole_file(p, r);
      // The console took every line before the refused one, each whole; every
      // later flush, the exit-time flush included, retried just that line.
      EXPECT_TRUE(r.console.matched) << "first wrong byte at " << r.console.mismatch_at;
      EXPECT_EQ(r.refused_line.str(),
                facts::address_line(static_cast<std::uint32_t>(p.console_fails_at_line)));
      EXPECT_EQ(r.console.next.str(), r.refused_line.str());
      const pass_plan taken{pass_kind::choice_2, p.first, p.console_fails_at_line};
      EXPECT_EQ(r.console.taken, dialogue.size() + taken.bytes());
      EXPECT_EQ(r.console_writes, dialogue_writes + p.lines() + 1);
      EXPECT_EQ(r.console_refusals, all_lines - p.console_fails_at_line + 1);
      EXPECT_EQ(r.console_retries_not_the_refused_line, 0U);
      const n retry{call::write, out_handle, r.refused_line.size};
      EXPECT_EQ(r.tail_of_calls(7), (std::vector<n>{retry,
                                                    {call::write, file_handle, 544},
                                                    flush,
                                                    close,
                                                    retry,
                                                    output_flush,
                                                    give_back}));
      break;
    }
  }
}

TEST_P(range, is_exact_byte_for_byte) { check_pass(GetParam()); }

INSTANTIATE_TEST_SUITE_P(whole_address_space, range, testing::ValuesIn(table_passes()),
                         [](const testing::TestParamInfo<pass_plan>& param) {
                           return param.param.name();
                         });

TEST(whole_address_space, ranges_start_at_block_edges_and_hold_every_address_once) {
  // The counting of characters against what the run is known to hold: the
  // first block is the 58 lines to 0.0.0.57, the last the 32 lines from
  // 255.255.255.224, and the whole run is a whole number of blocks.
  EXPECT_EQ(characters_before(58), 512U);
  EXPECT_EQ(characters_before(all_lines - 32), all_characters - 512);
  EXPECT_EQ(characters_before(all_lines), all_characters);
  EXPECT_EQ(all_characters, all_file_writes * 512);
  EXPECT_EQ(all_bytes, all_characters + all_lines);
  EXPECT_NE(characters_before(57) % 512, 0U);
  EXPECT_NE(characters_before(59) % 512, 0U);

  // The ranges: from 0.0.0.0, each starting where the one before it ends,
  // none empty, the last ending after 255.255.255.255.
  const std::vector<pass_plan> passes = table_passes();
  for (const pass_kind kind : {pass_kind::choice_1, pass_kind::choice_2}) {
    std::uint64_t covered = 0;
    for (const pass_plan& p : passes) {
      if (p.kind != kind) {
        continue;
      }
      SCOPED_TRACE(p.name());
      EXPECT_EQ(p.first, covered) << "a gap or an overlap before " << dotted(p.first);
      EXPECT_LT(p.first, p.end);
      EXPECT_EQ(characters_before(p.first) % 512, 0U) << dotted(p.first) << " is no block edge";
      covered = p.end;
    }
    EXPECT_EQ(covered, all_lines);
  }
  // Each fault lies inside its range, which runs to the end of the run, and
  // leaves blocks of that range before and after it.
  for (const pass_plan& p : passes) {
    if (p.kind == pass_kind::refused_block) {
      EXPECT_TRUE(p.to_the_end());
      EXPECT_GT(p.file_refuses_write, p.blocks_before() + 1);
      EXPECT_LT(p.file_refuses_write, all_file_writes);
    }
    if (p.kind == pass_kind::lost_console) {
      EXPECT_TRUE(p.to_the_end());
      EXPECT_GT(p.console_fails_at_line, p.first);
      EXPECT_LT(p.console_fails_at_line, all_lines - 1);
    }
  }
}

bool is_block_edge(std::uint64_t n) { return characters_before(n) % 512 == 0; }

// `--range=A.B.C.D` or `--range=A.B.C.D,LINES`: the passes of one range of
// one's own choosing, which must start at a block edge; it ends at the first
// block edge that leaves it at least LINES lines, or at the end of the run.
// Choice 1 and choice 2; a range that reaches the end of the run of at least
// two blocks also gets the two faults, at its middle block and its middle
// line. Returns what is wrong with `text`, or nothing.
std::string parse_range(std::string_view text, std::uint64_t& first, std::uint64_t& end) {
  const std::size_t comma = std::min(text.find(','), text.size());
  const std::string given(text.substr(0, comma));
  std::uint64_t value = 0;
  std::uint64_t octet = 0;
  int dots = 0;
  bool digit = false;
  for (std::size_t i = 0; i < comma; ++i) {
    if (text[i] == '.' && digit && dots < 3) {
      value = value << 8 | octet;
      octet = 0;
      digit = false;
      ++dots;
    } else if (text[i] >= '0' && text[i] <= '9' &&
               octet * 10 + static_cast<std::uint64_t>(text[i] - '0') < 256) {
      octet = octet * 10 + static_cast<std::uint64_t>(text[i] - '0');
      digit = true;
    } else {
      dots = -1;
      break;
    }
  }
  if (dots != 3 || !digit) {
    return given + " is not an address A.B.C.D with octets from 0 to 255 (--range=A.B.C.D[,LINES])";
  }
  first = value << 8 | octet;
  end = all_lines;
  if (comma < text.size()) {
    const std::string count(text.substr(comma + 1));
    char* stop = nullptr;
    const unsigned long long lines = std::strtoull(count.c_str(), &stop, 10);
    if (count.empty() || count[0] < '0' || count[0] > '9' || *stop != '\0' || lines == 0 ||
        lines > all_lines - first) {
      return "LINES must be a whole number from 1 to " + std::to_string(all_lines - first) +
             ", the lines from " + given + " to the end: " + count;
    }
    end = first + lines;
    while (!is_block_edge(end)) {
      ++end;
    }
  }
  if (is_block_edge(first)) {
    return {};
  }
  // The nearest starts: 0.0.0.0 is one, and so is the last block's first
  // line, 255.255.255.224; after that, the end of the run is no start.
  std::uint64_t before = first;
  while (!is_block_edge(before)) {
    --before;
  }
  std::uint64_t after = first + 1;
  while (after < all_lines && !is_block_edge(after)) {
    ++after;
  }
  std::string nearest = "the nearest start is " + dotted(before) + " before it";
  if (after < all_lines) {
    nearest = "the nearest starts are " + dotted(before) + " before it and " + dotted(after) +
              " after it";
  }
  return given + " is not where a block of the range file starts (the characters before it " +
         "are no multiple of 512): " + nearest;
}

void register_given_range(std::uint64_t first, std::uint64_t end) {
  std::vector<pass_plan> passes{{pass_kind::choice_1, first, end},
                                {pass_kind::choice_2, first, end}};
  const pass_plan whole{pass_kind::choice_2, first, end};
  const std::uint64_t blocks = whole.characters() / 512;
  if (end == all_lines && blocks >= 2) {
    passes.push_back(
        {pass_kind::refused_block, first, end, never, whole.blocks_before() + blocks / 2});
    passes.push_back({pass_kind::lost_console, first, end, first + whole.lines() / 2});
  }
  for (const pass_plan& p : passes) {
    testing::RegisterTest("given_range", p.name().c_str(), nullptr, nullptr, __FILE__, __LINE__,
                          [p]() -> testing::Test* {
                            struct given : testing::Test {
                              explicit given(pass_plan q) : plan(q) {}
                              void TestBody() override { check_pass(plan); }
                              pass_plan plan;
                            };
                            return new given(p);
                          });
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.substr(0, 8) != "--range=") {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    const std::string error = parse_range(arg.substr(8), first, end);
    if (!error.empty()) {
      std::fprintf(stderr, "%s: %s\n", argv[i], error.c_str());
      return 2;
    }
    register_given_range(first, end);
    if (GTEST_FLAG_GET(filter) == "*") {
      GTEST_FLAG_SET(filter, "given_range.*");
    }
  }
  return RUN_ALL_TESTS();
}
