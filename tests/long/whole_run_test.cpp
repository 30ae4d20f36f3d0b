// The real program over all 4,294,967,296 addresses, in-process, against a
// fake platform that checks every byte as it arrives: choice 1, the good end
// of choice 2, choice 2 with a file block refused midway and choice 2 with a
// console that fails midway. The passes run two at a time, each on a thread
// of its own with its own fake system.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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

// Every address line in order, CR LF ended, 256 lines at a time: those of
// a.b.c.0 to a.b.c.255.
class line_generator {
 public:
  // The most one group takes, and what it may write beyond that.
  static constexpr std::size_t max_group = 256 * 17;
  static constexpr std::size_t slack = 16;

  line_generator() {
    for (std::size_t v = 0; v < 256; ++v) {
      std::memcpy(last_.data() + 8 * v, octets_.text[v].data(), octets_.size[v]);
      std::memcpy(last_.data() + 8 * v + octets_.size[v], "\r\n", 2);
    }
  }

  [[nodiscard]] bool done() const { return a_ == 256; }

  // Writes the next group to `out`, which has room for max_group + slack
  // bytes, and returns its size.
  std::size_t emit(char* out) {
    std::array<char, 16> prefix{};
    std::size_t p = 0;
    for (const std::size_t o : {a_, b_, c_}) {
      std::memcpy(&prefix[p], octets_.text[o].data(), octets_.size[o]);
      p += octets_.size[o];
      prefix[p++] = '.';
    }
    char* const start = out;
    for (std::size_t d = 0; d < 256; ++d) {
      std::memcpy(out, prefix.data(), prefix.size());
      out += p;
      std::memcpy(out, last_.data() + 8 * d, 8);
      out += octets_.size[d] + 2;
    }
    const auto size = static_cast<std::size_t>(out - start);
    if (lines == 0) {
      first_line.assign(start, p + 3);
    }
    lines += 256;
    bytes += size;
    characters += size - 256;
    if (++c_ == 256) {
      c_ = 0;
      if (++b_ == 256) {
        b_ = 0;
        ++a_;
      }
    }
    if (done()) {
      last_line.assign(out - p - 5, p + 5);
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
  std::size_t a_ = 0;
  std::size_t b_ = 0;
  std::size_t c_ = 0;
};

// The bytes one handle must receive: `head`, every address line, `tail`;
// each arriving byte is compared with the next one expected.
class expected_stream {
 public:
  expected_stream(std::string head, std::string tail)
      : head_(std::move(head)), tail_(std::move(tail)), buffer_(1 << 20) {}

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

struct pass_plan {
  const char* name;
  const char* input;
  // The console refuses, from then on, every write from the one for this
  // address line (0 for 0.0.0.0).
  std::uint64_t console_fails_at_line = never;
  // The file refuses this one write (1 for the first).
  std::uint64_t file_refuses_write = never;
  std::string console_tail{};
};

// One pass's fake system: what it was told to do and everything it saw.
struct pass_state {
  explicit pass_state(pass_plan p)
      : plan(std::move(p)), console(dialogue, plan.console_tail), file("", "") {}

  write_step write_console(const char* data, std::size_t size) {
    if (++console_writes >= console_fails_from) [[unlikely]] {
      return refuse_console(data, size);
    }
    console.take(data, size);
    return fake::take_all;
  }

  write_step write_file(const char* data, std::size_t size) {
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

  // What the fake system saw besides the writes: the number of each kind of
  // call, and the last calls in order.
  [[nodiscard]] std::uint64_t calls_of(call what) const {
    return counts[static_cast<std::size_t>(what)];
  }
  [[nodiscard]] std::vector<call_note> tail_of_calls(std::size_t n) const {
    std::vector<call_note> notes(recent.begin(), recent.end());
    return {notes.end() - static_cast<std::ptrdiff_t>(n), notes.end()};
  }

  pass_plan plan;
  std::uint64_t console_fails_from = plan.console_fails_at_line == never
                                         ? never
                                         : dialogue_writes + plan.console_fails_at_line + 1;
  expected_stream console;
  expected_stream file;
  int status = -1;
  double seconds = 0;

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

  std::array<std::uint64_t, fake::call_kinds> counts{};
  std::vector<call_note> recent;
};

// Runs the program on this thread's fake system, which logs no call but
// counts them, keeps the last eight, and hands every write to the pass.
void run_pass(pass_state& s) {
  fake::reset();
  fake::machine& m = fake::fake_system;
  m.log_events = false;
  m.deliver(s.plan.input);
  m.out.handler = [&s](const char* data, std::size_t size) { return s.write_console(data, size); };
  m.file.handler = [&s](const char* data, std::size_t size) { return s.write_file(data, size); };
  const auto start = std::chrono::steady_clock::now();
  s.status = ipv4enum::run_program();
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  s.counts = m.counts;
  s.recent = m.last_calls(8);
}

// Runs every pass, `threads` at a time, in the order given.
void run_passes(std::vector<pass_state>& passes, unsigned threads) {
  std::mutex m;
  std::size_t next = 0;
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (;;) {
        std::size_t mine = 0;
        {
          const std::lock_guard<std::mutex> lock(m);
          if (next == passes.size()) {
            return;
          }
          mine = next++;
        }
        run_pass(passes[mine]);
      }
    });
  }
  for (std::thread& w : workers) {
    w.join();
  }
}

void expect_every_line_on_the_console(pass_state& s) {
  EXPECT_TRUE(s.console.matched) << "first wrong byte at " << s.console.mismatch_at;
  EXPECT_EQ(s.console.extra, 0U);
  EXPECT_TRUE(s.console.complete());
  EXPECT_EQ(s.console.taken(), dialogue.size() + all_bytes + s.plan.console_tail.size());
  // Each line in one write of its own.
  EXPECT_EQ(s.console_writes, dialogue_writes + all_lines + (s.plan.console_tail.empty() ? 0 : 1));
  EXPECT_EQ(s.console.lines.lines, all_lines);
  EXPECT_EQ(s.console.lines.characters, all_characters);
  EXPECT_EQ(s.console.lines.bytes, all_bytes);
  EXPECT_EQ(s.console.lines.first_line, "0.0.0.0\r\n");
  EXPECT_EQ(s.console.lines.last_line, "255.255.255.255\r\n");
}

void expect_the_whole_file(pass_state& s) {
  EXPECT_TRUE(s.file.matched) << "first wrong byte at " << s.file.mismatch_at;
  EXPECT_EQ(s.file.extra, 0U);
  EXPECT_TRUE(s.file.complete());
  EXPECT_EQ(s.file_writes, all_file_writes);
  EXPECT_EQ(s.file_bytes, all_bytes);
  EXPECT_EQ(s.file_line_ends, all_lines);
  EXPECT_EQ(s.file_bytes - s.file_line_ends, all_characters);
  // Every block holds 512 characters, the last too: the 32 lines from
  // 255.255.255.224, handed over by the close after the console's last line.
  EXPECT_EQ(s.file_blocks_not_512, 0U);
  std::string last_lines;
  for (int d = 224; d < 256; ++d) {
    last_lines += "255.255.255." + std::to_string(d) + "\r\n";
  }
  EXPECT_EQ(last_lines.size(), 544U);
  EXPECT_EQ(std::string(s.last_block.data(), s.last_block_size), last_lines);
  EXPECT_EQ(s.console_writes_at_last_file_write, dialogue_writes + all_lines);
  EXPECT_EQ(s.first_block.size(), 570U);
  EXPECT_EQ(s.first_block.substr(0, 18), "0.0.0.0\r\n0.0.0.1\r\n");
  EXPECT_EQ(s.first_block.substr(570 - 10), "0.0.0.57\r\n");
}

TEST(whole_address_space, every_line_of_both_choices_and_the_ends_of_choice_2) {
  // The console refuses the line 224.0.48.57 and every write after it; the
  // file refuses its block write number 105,000,000 once. Both come late in
  // the run, since a failed sink's slow path, taken for every piece it then
  // drops, costs more than the whole good path.
  const std::uint64_t console_line = (224ULL << 24) + (48 << 8) + 57;
  const std::uint64_t file_write = 105'000'000;

  // The longest first, so that the two threads end close together.
  std::vector<pass_state> passes;
  passes.reserve(4);
  pass_state& lost_console = passes.emplace_back(
      pass_plan{"choice 2, the console lost at 224.0.48.57", "2\n", console_line});
  pass_state& refused_block = passes.emplace_back(pass_plan{
      "choice 2, file block 105,000,000 refused once", "2\n", never, file_write, "Error!\r\n"});
  pass_state& good_end = passes.emplace_back(pass_plan{"choice 2, the good end", "2\n"});
  pass_state& choice_1 = passes.emplace_back(pass_plan{"choice 1", "1\n"});

  run_passes(passes, 2);

  for (pass_state& s : passes) {
    std::printf("%s: %.0f s\n", s.plan.name, s.seconds);
    SCOPED_TRACE(s.plan.name);
    EXPECT_EQ(s.calls_of(call::write), s.console_writes + s.file_writes)
        << "every write went to the console or the file";
    EXPECT_EQ(s.calls_of(call::read), 1U) << "the choice is read once, and nothing more";
    EXPECT_EQ(s.calls_of(call::wait), 0U);
  }

  using n = call_note;
  const n last_line{call::write, out_handle, 17};
  const n give_back{call::seek_back, in_handle, 1};
  const n flush{call::flush, file_handle, 0};
  const n close{call::close, file_handle, 0};
  {
    pass_state& s = choice_1;
    SCOPED_TRACE(s.plan.name);
    EXPECT_EQ(s.status, ipv4enum::status_good);
    expect_every_line_on_the_console(s);
    EXPECT_EQ(s.calls_of(call::open), 0U);
    EXPECT_EQ(s.tail_of_calls(2), (std::vector<n>{last_line, give_back}));
  }
  {
    pass_state& s = good_end;
    SCOPED_TRACE(s.plan.name);
    EXPECT_EQ(s.status, ipv4enum::status_good);
    expect_every_line_on_the_console(s);
    expect_the_whole_file(s);
    EXPECT_EQ(s.calls_of(call::open), 1U);
    EXPECT_EQ(s.calls_of(call::flush), 1U);
    EXPECT_EQ(s.calls_of(call::close), 1U);
    // Nothing after the last line but the close's block, the flush to
    // storage, the close and the give-back of the input behind the choice.
    EXPECT_EQ(
        s.tail_of_calls(5),
        (std::vector<n>{last_line, {call::write, file_handle, 544}, flush, close, give_back}));
  }
  {
    pass_state& s = refused_block;
    SCOPED_TRACE(s.plan.name);
    EXPECT_EQ(s.status, ipv4enum::status_failed);
    expect_every_line_on_the_console(s);
    // Nothing reached the file after the refused block until the close,
    // whose one retry of it was taken: the file holds that many blocks.
    EXPECT_EQ(s.file_writes, file_write + 1);
    EXPECT_TRUE(s.retry_offers_refused_block);
    EXPECT_TRUE(s.file.matched) << "first wrong byte at " << s.file.mismatch_at;
    EXPECT_EQ(s.file_bytes - s.file_line_ends, file_write * 512);
    EXPECT_EQ(s.file_blocks_not_512, 0U);
    EXPECT_EQ(s.console_writes_at_last_file_write, dialogue_writes + all_lines);
    EXPECT_EQ(s.calls_of(call::open), 1U);
    EXPECT_EQ(s.calls_of(call::close), 1U);
    EXPECT_EQ(s.tail_of_calls(6),
              (std::vector<n>{last_line,
                              {call::write, file_handle, s.refused_block.size()},
                              flush,
                              close,
                              {call::write, out_handle, 8},
                              give_back}));
  }
  {
    pass_state& s = lost_console;
    SCOPED_TRACE(s.plan.name);
    EXPECT_EQ(s.status, ipv4enum::status_failed);
    expect_the_whole_file(s);
    // The console took every line before the refused one, each whole; every
    // later flush, the exit-time flush included, retried just that line.
    EXPECT_TRUE(s.console.matched) << "first wrong byte at " << s.console.mismatch_at;
    EXPECT_EQ(s.refused_line, "224.0.48.57\r\n");
    EXPECT_EQ(s.console.next(s.refused_line.size()), s.refused_line);
    EXPECT_EQ(s.console_writes, dialogue_writes + all_lines + 1);
    EXPECT_EQ(s.console_refusals, all_lines - console_line + 1);
    EXPECT_EQ(s.console_retries_not_the_refused_line, 0U);
    const n retry{call::write, out_handle, s.refused_line.size()};
    EXPECT_EQ(
        s.tail_of_calls(6),
        (std::vector<n>{retry, {call::write, file_handle, 544}, flush, close, retry, give_back}));
  }
}

}  // namespace
