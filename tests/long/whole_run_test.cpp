// The real program over all 4,294,967,296 addresses, in process, against the
// fake platform, each byte compared as it arrives with lines the test makes
// itself: choice 1 and choice 2 over a table of ranges that together hold
// every address once, and over the last range choice 2 with a file block
// refused and choice 2 with the console lost. Each pass is a test of its
// own, which CTest runs as a process of its own, in parallel; a range that
// reaches 255.255.255.255 sees the program's own end. A few bounded ranges,
// quick under an emulator, are what the cross builds run.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "control/program.h"
#include "facts/program_facts.h"
#include "fake/fake_platform.h"

namespace {

using fake::call;
using fake::call_note;
using fake::write_step;

constexpr std::uint64_t all_lines = 1ULL << 32;
constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();

// The console's writes before the first address line: the opening text, the
// menu, the hint and credit line, and the two line ends after the choice.
constexpr std::uint64_t dialogue_writes = 5;
const std::string dialogue = facts::prompt_then_line_ends();

constexpr std::uint32_t address(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                std::uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

std::string dotted(std::uint64_t n) {
  std::string line = facts::address_line(static_cast<std::uint32_t>(n));
  line.resize(line.size() - 2);
  return line;
}

// The address lines from address number `first` to `end` - 1, one a.b.c
// group at a time, made from pieces of the facts' own lines: "a." "b." of
// the line a.b.0.0, "c." of the line 0.0.c.0, and "d" CR LF of the line
// 0.0.0.d. Not from the program's tables, whose fault would be expected too;
// nor a facts line for each line (45 ns a line: the label's CPU time would
// more than double), nor one for each group (1.7 s of it).
class line_generator {
 public:
  line_generator(std::uint64_t first, std::uint64_t end) : next_(first), end_(end) {
    for (std::uint32_t v = 0; v < 256; ++v) {
      c_parts_[v] = piece(facts::address_line(v << 8), "0.0.", "0\r\n");
      ends_[v] = piece(facts::address_line(v), "0.0.0.", "");
    }
  }

  [[nodiscard]] bool done() const { return next_ == end_; }

  // The lines of the next group that lie in the range.
  std::string_view next_group() {
    if (next_ >> 16 != ab_of_) {
      ab_of_ = next_ >> 16;
      ab_ = piece(facts::address_line(static_cast<std::uint32_t>(ab_of_ << 16)), "", "0.0\r\n");
    }
    std::array<char, 16> prefix{};
    std::memcpy(prefix.data(), ab_.text.data(), ab_.size);
    const text_piece& c = c_parts_[next_ >> 8 & 0xffU];
    std::memcpy(prefix.data() + ab_.size, c.text.data(), c.size);
    const std::size_t prefix_size = ab_.size + c.size;
    const std::size_t from = next_ & 0xffU;
    const auto to = static_cast<std::size_t>(std::min<std::uint64_t>(256, from + end_ - next_));
    // Whole entries are copied, and what lies behind a line is overwritten
    // by the next.
    char* out = group_.data();
    for (std::size_t d = from; d < to; ++d) {
      std::memcpy(out, prefix.data(), prefix.size());
      out += prefix_size;
      std::memcpy(out, ends_[d].text.data(), ends_[d].text.size());
      out += ends_[d].size;
    }
    next_ += to - from;
    return {group_.data(), static_cast<std::size_t>(out - group_.data())};
  }

 private:
  struct text_piece {
    std::array<char, 8> text{};
    std::size_t size = 0;
  };

  // `line` without the `before` it starts with and the `after` it ends with.
  static text_piece piece(const std::string& line, std::string_view before,
                          std::string_view after) {
    text_piece p;
    p.size = line.size() - before.size() - after.size();
    std::memcpy(p.text.data(), line.data() + before.size(), p.size);
    return p;
  }

  std::array<text_piece, 256> c_parts_{};
  std::array<text_piece, 256> ends_{};
  text_piece ab_;
  std::uint64_t ab_of_ = never;
  // 256 lines of at most 17 bytes, and room for the last one's whole copies.
  std::array<char, 256 * 17 + 16> group_{};
  std::uint64_t next_;
  std::uint64_t end_;
};

// The bytes one handle must receive, `head`, the lines of a range and
// `tail`, each compared as it arrives with the next one expected.
class expected_stream {
 public:
  expected_stream(std::string_view head, std::uint64_t first, std::uint64_t end,
                  std::string_view tail)
      : lines_(first, end), ahead_(head), tail_(tail) {}

  void take(const char* data, std::size_t size) {
    while (size > ahead_.size()) {
      const std::size_t n = ahead_.size();
      if (n > 0) {
        compare(data, n);
      }
      data += n;
      size -= n;
      if (!move_on()) {
        extra += size;
        note_mismatch(0);
        return;
      }
    }
    compare(data, size);
  }

  // Whether everything expected has arrived.
  [[nodiscard]] bool complete() { return ahead_.empty() && !move_on(); }

  // The next `n` bytes expected, for a look at where a stream stopped.
  std::string next(std::size_t n) {
    if (ahead_.empty()) {
      move_on();
    }
    return std::string(ahead_.substr(0, n));
  }

  bool matched = true;
  std::uint64_t mismatch_at = 0;  // the first wrong byte
  std::uint64_t extra = 0;        // bytes beyond everything expected

 private:
  void compare(const char* data, std::size_t n) {
    if (std::memcmp(data, ahead_.data(), n) != 0) [[unlikely]] {
      note_mismatch(
          static_cast<std::size_t>(std::mismatch(data, data + n, ahead_.begin()).first - data));
    }
    ahead_.remove_prefix(n);
    taken_ += n;
  }

  void note_mismatch(std::size_t at) {
    if (matched) {
      matched = false;
      mismatch_at = taken_ + at;
    }
  }

  // What follows the bytes expected so far: the next group of lines, then
  // the tail; false when nothing is left.
  bool move_on() {
    if (!lines_.done()) {
      ahead_ = lines_.next_group();
      return true;
    }
    ahead_ = tail_;
    tail_ = {};
    return !ahead_.empty();
  }

  line_generator lines_;
  std::string_view ahead_;
  std::string_view tail_;
  std::uint64_t taken_ = 0;
};

enum class pass_kind : std::uint8_t { choice_1, choice_2, refused_block, lost_console };

// One pass over one range: the program started at address number `first`,
// watched until the console is offered the line of `end`, or, at the end of
// the run, until it returns.
struct pass_plan {
  pass_kind kind = pass_kind::choice_1;
  std::uint64_t first = 0;
  std::uint64_t end = all_lines;
  // The console refuses, from then on, every write from the one for this
  // address line.
  std::uint64_t console_fails_at_line = never;
  // The file refuses this one of the range's block writes (1 for the first).
  std::uint64_t file_refuses_write = never;

  [[nodiscard]] const char* input() const { return kind == pass_kind::choice_1 ? "1\n" : "2\n"; }
  [[nodiscard]] std::string_view console_tail() const {
    return kind == pass_kind::refused_block ? facts::error_message : std::string_view();
  }
  [[nodiscard]] std::uint64_t lines() const { return end - first; }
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

// Where the whole run is cut: each range ends where the next starts, the
// last at the end of the run. Some starts sit on a carry, most inside a
// group of 256 lines; the range from 127.255.255.128 crosses the carry into
// 128.0.0.0.
//
// Every start is a block edge of the whole run, the lines before it a whole
// number of 512-character blocks, so that each block a range's file receives
// is the whole run's own. The passes prove it, with no count of their own:
// the first range starts at 0.0.0.0, and a range's file is complete when it
// is offered the next range's first line only if the range is a whole
// number of blocks, since every block holds 512 characters; so each passing
// choice-2 pass shows that the next range starts at a block edge too.
constexpr std::array<std::uint32_t, 8> range_starts = {
    address(0, 0, 0, 0),       address(32, 0, 31, 208),     address(64, 0, 61, 227),
    address(96, 0, 93, 179),   address(127, 255, 255, 128), address(160, 0, 155, 52),
    address(192, 0, 185, 218), address(224, 0, 0, 0),
};

// The passes over the whole run: choice 1 and choice 2 over every range, and
// the two faults of choice 2 over the last, both well inside it: the file
// refuses its block write number 625,728 (the run's 105,000,000th) once, and
// the console refuses the line 224.0.48.57 and every write after it.
std::vector<pass_plan> whole_run_passes() {
  std::vector<pass_plan> passes;
  for (std::size_t i = 0; i < range_starts.size(); ++i) {
    const std::uint64_t end = i + 1 < range_starts.size() ? range_starts[i + 1] : all_lines;
    for (const pass_kind kind : {pass_kind::choice_1, pass_kind::choice_2}) {
      passes.push_back({kind, range_starts[i], end});
    }
  }
  const std::uint64_t last = range_starts.back();
  passes.push_back({pass_kind::refused_block, last, all_lines, never, 625'728});
  passes.push_back({pass_kind::lost_console, last, all_lines, address(224, 0, 48, 57)});
  return passes;
}

// From 255.255.255.100 on every line has 16 characters, 32 to a block, and
// the run ends at a block edge (its last pass shows that): the last four
// blocks start at 255.255.255.128.
constexpr std::uint32_t last_four_blocks = address(255, 255, 255, 128);
static_assert(all_lines - last_four_blocks == 4 * facts::longest_lines_per_block);

// Bounded ranges, quick under an emulator: 70,334 lines from 0.0.0.0,
// across the carries into 0.0.1.0 and 0.1.0.0; 573 lines from a start of
// the table across the carry into 128.0.0.0; and the last four blocks to the
// end of the run, with the refused block and the lost console at their
// middle. Each ends at a block edge, which its choice-2 pass shows as above.
std::vector<pass_plan> bounded_passes() {
  std::vector<pass_plan> passes;
  for (const auto [first, end] : {std::array<std::uint64_t, 2>{0, address(0, 1, 18, 190)},
                                  {address(127, 255, 255, 128), address(128, 0, 1, 189)},
                                  {last_four_blocks, all_lines}}) {
    for (const pass_kind kind : {pass_kind::choice_1, pass_kind::choice_2}) {
      passes.push_back({kind, first, end});
    }
  }
  passes.push_back({pass_kind::refused_block, last_four_blocks, all_lines, never, 2});
  passes.push_back(
      {pass_kind::lost_console, last_four_blocks, all_lines, address(255, 255, 255, 192)});
  return passes;
}

// One pass on this thread's fake system: what it was told to do and
// everything it saw.
//
// A range that ends before the end of the run is stopped where the console
// is offered the next range's first line: from then on every write to the
// console and to the file is refused and not looked at, and the program,
// both its outputs lost, ends by its own rule within the next block's lines.
// What a pass saw is what it had seen at that moment.
class pass_state {
 public:
  explicit pass_state(const pass_plan& p)
      : plan(p),
        console(dialogue, p.first, p.end, p.console_tail()),
        file("", p.first, p.end, "") {}

  void run() {
    fake::reset();
    fake::machine& m = fake::fake_system;
    m.log_events = false;
    m.deliver(plan.input());
    m.out.handler = [this](const char* data, std::size_t size) {
      return write_console(data, size);
    };
    m.file.handler = [this](const char* data, std::size_t size) { return write_file(data, size); };
    status = ipv4enum::run_program(static_cast<std::uint32_t>(plan.first));
    if (!stopped) {
      calls = m.counts;
      const std::vector<call_note> recent = m.last_calls(8);
      std::copy(recent.begin(), recent.end(), last_calls.begin());
    }
    fake::reset();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  [[nodiscard]] std::uint64_t calls_of(call what) const {
    return calls[static_cast<std::size_t>(what)];
  }
  [[nodiscard]] std::vector<call_note> tail_of_calls(std::size_t n) const {
    return {last_calls.end() - static_cast<std::ptrdiff_t>(n), last_calls.end()};
  }

  const pass_plan& plan;
  int status = -1;
  bool stopped = false;
  std::string stop_line;
  double seconds = 0;
  std::array<std::uint64_t, fake::call_kinds> calls{};  // at the stop, or at the end
  std::array<call_note, 8> last_calls{};                // at the end

  expected_stream console;
  std::uint64_t console_writes = 0;
  std::uint64_t console_refusals = 0;
  std::uint64_t console_retries_not_the_refused_line = 0;
  std::string refused_line;

  expected_stream file;
  std::uint64_t file_writes = 0;
  std::uint64_t file_line_ends = 0;
  std::uint64_t file_blocks_not_512 = 0;
  std::uint64_t console_writes_at_last_file_write = 0;
  std::string first_block;
  std::string last_block;
  std::string refused_block;
  bool retry_offers_refused_block = false;

 private:
  write_step write_console(const char* data, std::size_t size) {
    if (console_writes + 1 >= console_unusual_from) [[unlikely]] {
      return write_console_unusually(data, size);
    }
    ++console_writes;
    console.take(data, size);
    return fake::take_all;
  }

  // The stop, what follows it, and the lost console's refusals.
  write_step write_console_unusually(const char* data, std::size_t size) {
    if (stopped) {
      return fake::fail;
    }
    if (++console_writes == console_stops_at) {
      stopped = true;
      stop_line.assign(data, size);
      calls = fake::fake_system.counts;
      return fake::fail;
    }
    if (refused_line.empty()) {
      refused_line.assign(data, size);
    } else if (refused_line != std::string_view(data, size)) {
      ++console_retries_not_the_refused_line;
    }
    ++console_refusals;
    return fake::fail;
  }

  write_step write_file(const char* data, std::size_t size) {
    if (stopped) [[unlikely]] {
      return fake::fail;
    }
    const std::uint64_t n = ++file_writes;
    console_writes_at_last_file_write = console_writes;
    if (n == plan.file_refuses_write) [[unlikely]] {
      refused_block.assign(data, size);
      return fake::fail;
    }
    if (n == plan.file_refuses_write + 1) [[unlikely]] {
      retry_offers_refused_block = refused_block == std::string_view(data, size);
    }
    const auto line_ends = static_cast<std::uint64_t>(std::count(data, data + size, '\n'));
    file_line_ends += line_ends;
    if (size - line_ends != 512) [[unlikely]] {
      ++file_blocks_not_512;
    }
    if (n == 1) [[unlikely]] {
      first_block.assign(data, size);
    }
    if (plan.to_the_end()) {
      last_block.assign(data, size);
    }
    file.take(data, size);
    return fake::take_all;
  }

  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  // Console writes are numbered from 1 for the opening text; the range's
  // lines follow the dialogue.
  std::uint64_t console_fails_from =
      plan.console_fails_at_line == never
          ? never
          : dialogue_writes + plan.console_fails_at_line - plan.first + 1;
  std::uint64_t console_stops_at = plan.to_the_end() ? never : dialogue_writes + plan.lines() + 1;
  std::uint64_t console_unusual_from = std::min(console_fails_from, console_stops_at);
};

void expect_every_line_on_the_console(pass_state& s) {
  const pass_plan& p = s.plan;
  EXPECT_TRUE(s.console.matched) << "first wrong byte at " << s.console.mismatch_at;
  EXPECT_EQ(s.console.extra, 0U);
  EXPECT_TRUE(s.console.complete());
  // Each line in one write of its own; a range that stops was offered one
  // more, the next range's first line.
  EXPECT_EQ(s.console_writes, dialogue_writes + p.lines() + (p.console_tail().empty() ? 0 : 1) +
                                  (p.to_the_end() ? 0 : 1));
}

void expect_the_whole_file(pass_state& s) {
  const pass_plan& p = s.plan;
  EXPECT_TRUE(s.file.matched) << "first wrong byte at " << s.file.mismatch_at;
  EXPECT_EQ(s.file.extra, 0U);
  EXPECT_EQ(s.file_blocks_not_512, 0U);
  // Only whole blocks reach the file, so it is complete only where the range
  // ends at a block edge.
  EXPECT_TRUE(s.file.complete()) << "the file lacks the range's last lines: " << dotted(p.end)
                                 << " is no block edge, or a block is missing";
  EXPECT_EQ(s.file_line_ends, p.lines());
  // The range's last block is handed over after the console's write of the
  // range's last line and before that of the next: at the end of the run,
  // by the close.
  EXPECT_EQ(s.console_writes_at_last_file_write, dialogue_writes + p.lines());
  if (p.to_the_end()) {
    // The last block holds 512 characters too: the 32 lines from
    // 255.255.255.224, in 544 bytes.
    EXPECT_EQ(s.last_block, facts::address_lines(all_lines - 32, 32));
  }
  if (p.first == 0) {
    // The first: the 58 lines to 0.0.0.57, in 570 bytes.
    EXPECT_EQ(s.first_block, facts::address_lines(0, 58));
  }
}

void check_pass(const pass_plan& p) {
  pass_state s(p);
  s.run();
  std::printf("%s: %.1f s\n", p.name().c_str(), s.seconds);
  if (!p.to_the_end()) {
    ASSERT_TRUE(s.stopped) << "the console was never offered the line after the range";
    EXPECT_EQ(s.stop_line, facts::address_line(static_cast<std::uint32_t>(p.end)));
  }
  EXPECT_EQ(s.calls_of(call::write), s.console_writes + s.file_writes)
      << "every write went to the console or the file";
  EXPECT_EQ(s.calls_of(call::read), 1U) << "the choice is read once, and nothing more";
  EXPECT_EQ(s.calls_of(call::wait), 0U);

  using n = call_note;
  const n last_line{call::write, fake::stdout_handle, 17};
  const n give_back{call::seek_back, fake::stdin_handle, 1};
  const n flush{call::flush, fake::file_handle, 0};
  const n close{call::close, fake::file_handle, 0};
  // Standard output's flush to storage, after the exit-time flush.
  const n output_flush{call::flush, fake::stdout_handle, 0};
  switch (p.kind) {
    case pass_kind::choice_1:
      expect_every_line_on_the_console(s);
      EXPECT_EQ(s.calls_of(call::open), 0U);
      if (p.to_the_end()) {
        EXPECT_EQ(s.status, ipv4enum::status_good);
        EXPECT_EQ(s.tail_of_calls(3), (std::vector<n>{last_line, output_flush, give_back}));
      }
      break;
    case pass_kind::choice_2:
      expect_every_line_on_the_console(s);
      expect_the_whole_file(s);
      EXPECT_EQ(s.calls_of(call::open), 1U);
      EXPECT_EQ(s.calls_of(call::flush), p.to_the_end() ? 2U : 0U);
      EXPECT_EQ(s.calls_of(call::close), p.to_the_end() ? 1U : 0U);
      if (p.to_the_end()) {
        EXPECT_EQ(s.status, ipv4enum::status_good);
        // Nothing after the last line but the close's block, the flush to
        // storage, the close, standard output's flush and the give-back of
        // the input behind the choice.
        EXPECT_EQ(s.tail_of_calls(6), (std::vector<n>{last_line,
                                                      {call::write, fake::file_handle, 544},
                                                      flush,
                                                      close,
                                                      output_flush,
                                                      give_back}));
      }
      break;
    case pass_kind::refused_block:
      EXPECT_EQ(s.status, ipv4enum::status_failed);
      expect_every_line_on_the_console(s);
      // Nothing reached the file after the refused block until the close,
      // whose one retry of it was taken: the file holds the range's blocks
      // up to that one, each the whole run's own.
      EXPECT_EQ(s.file_writes, p.file_refuses_write + 1);
      EXPECT_TRUE(s.retry_offers_refused_block);
      EXPECT_TRUE(s.file.matched) << "first wrong byte at " << s.file.mismatch_at;
      EXPECT_EQ(s.file_blocks_not_512, 0U);
      EXPECT_EQ(s.console_writes_at_last_file_write, dialogue_writes + p.lines());
      EXPECT_EQ(s.calls_of(call::open), 1U);
      EXPECT_EQ(s.calls_of(call::close), 1U);
      EXPECT_EQ(s.tail_of_calls(7),
                (std::vector<n>{last_line,
                                {call::write, fake::file_handle, s.refused_block.size()},
                                flush,
                                close,
                                {call::write, fake::stdout_handle, facts::error_message.size()},
                                output_flush,
                                give_back}));
      break;
    case pass_kind::lost_console: {
      EXPECT_EQ(s.status, ipv4enum::status_failed);
      expect_the_whole_file(s);
      // The console took every line before the refused one, each whole; every
      // later flush, the exit-time flush included, retried just that line.
      EXPECT_TRUE(s.console.matched) << "first wrong byte at " << s.console.mismatch_at;
      EXPECT_EQ(s.refused_line,
                facts::address_line(static_cast<std::uint32_t>(p.console_fails_at_line)));
      EXPECT_EQ(s.console.next(s.refused_line.size()), s.refused_line);
      EXPECT_EQ(s.console_writes, dialogue_writes + p.lines() + 1);
      EXPECT_EQ(s.console_refusals, all_lines - p.console_fails_at_line + 1);
      EXPECT_EQ(s.console_retries_not_the_refused_line, 0U);
      const n retry{call::write, fake::stdout_handle, s.refused_line.size()};
      EXPECT_EQ(s.tail_of_calls(7), (std::vector<n>{retry,
                                                    {call::write, fake::file_handle, 544},
                                                    flush,
                                                    close,
                                                    retry,
                                                    output_flush,
                                                    give_back}));
      break;
    }
  }
}

class range : public testing::TestWithParam<pass_plan> {};

TEST_P(range, is_exact_byte_for_byte) { check_pass(GetParam()); }

const auto pass_name = [](const testing::TestParamInfo<pass_plan>& param) {
  return param.param.name();
};
INSTANTIATE_TEST_SUITE_P(whole_address_space, range, testing::ValuesIn(whole_run_passes()),
                         pass_name);
INSTANTIATE_TEST_SUITE_P(bounded, range, testing::ValuesIn(bounded_passes()), pass_name);

// The lines the passes expect are the facts' own, across a carry of each
// octet, from and to the middle of a group, and to the end of the run.
TEST(whole_address_space, expects_the_facts_lines) {
  for (const auto [first, count] : {std::array<std::uint32_t, 2>{0, 600},
                                    {address(0, 0, 255, 200), 100},
                                    {address(0, 255, 255, 250), 20},
                                    {address(127, 255, 255, 100), 300},
                                    {address(255, 255, 254, 0), 512}}) {
    SCOPED_TRACE(dotted(first));
    expected_stream stream("", first, std::uint64_t{first} + count, "");
    const std::string lines = facts::address_lines(first, count);
    stream.take(lines.data(), lines.size());
    EXPECT_TRUE(stream.matched) << "first wrong byte at " << stream.mismatch_at;
    EXPECT_EQ(stream.extra, 0U);
    EXPECT_TRUE(stream.complete());
  }
}

}  // namespace
