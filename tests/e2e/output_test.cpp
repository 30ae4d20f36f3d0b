// The bytes on standard output and in the range file for whole runs that are cut short, and how
// the program behaves when standard output is missing, goes away, or waits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "launcher.h"

namespace {

struct invalid_choice_case {
  const char* name;
  bool to_file;
  bool with_arguments;
};

void PrintTo(const invalid_choice_case& c, std::ostream* os) { *os << c.name; }

class invalid_choice : public on_launcher<invalid_choice_case> {};

// Standard output a pipe or a file, and arguments, which the program ignores.
TEST_P(invalid_choice, writes_the_prompt_and_the_message_wherever_and_whatever_the_arguments) {
  const invalid_choice_case& c = test_case();
  const temp_dir dir;
  unique_fd in = input_pipe(program().typed("7"));
  fd_pair out = make_pipe();
  unique_fd console_file;
  if (c.to_file) {
    console_file = open_or_throw(dir / "console", O_WRONLY | O_CREAT | O_TRUNC);
  }
  const std::vector<std::string> arguments =
      c.with_arguments ? std::vector<std::string>{"x", "--help", "/?", "-1"}
                       : std::vector<std::string>{};
  child_process child{program().options(in.get(), c.to_file ? console_file.get() : out.write.get(),
                                        dir.path(), arguments)};
  in.reset();
  out.write.reset();
  console_file.reset();

  const std::string written = read_all(out.read.get());
  ASSERT_TRUE(child.wait_for_exit());
  EXPECT_TRUE(child.exited_with(facts::status_failed)) << child.status_text();
  EXPECT_EQ(c.to_file ? read_file(dir / "console") : written, invalid_choice_output());
  EXPECT_EQ(child.stderr_text(), "");
  EXPECT_FALSE(path_exists(range_file_in(dir)));
}

INSTANTIATE_ON_EVERY_LAUNCHER(
    invalid_choice, ::testing::Values(invalid_choice_case{"to_a_pipe", false, false},
                                      invalid_choice_case{"to_a_file", true, false},
                                      invalid_choice_case{"to_a_pipe_with_arguments", false, true},
                                      invalid_choice_case{"to_a_file_with_arguments", true, true}));

struct choice_run {
  const char* name;
  const char* choice;
};

void PrintTo(const choice_run& c, std::ostream* os) { *os << c.name; }

const auto both_choices =
    ::testing::Values(choice_run{"choice_1", "1"}, choice_run{"choice_2", "2"});

// Lines that take the console past the carry of 0.0.255.255 into 0.1.0.0.
constexpr std::uint32_t lines_past_the_carry = 65600;

class interrupted_run : public on_launcher<choice_run> {};

// Standard output a regular file, interrupted once the console has passed the carry into
// 0.1.0.0: whole lines, and for choice 2 a file of whole blocks that lags the console by less
// than one block; in each file the write that Ctrl+C found under way may be cut at a page.
TEST_P(interrupted_run, leaves_whole_lines_and_whole_blocks) {
  const bool choice_2 = std::string_view(test_case().choice) == "2";
  const std::size_t console_wanted =
      facts::prompt_then_line_ends().size() + facts::address_lines(0, lines_past_the_carry).size();
  const temp_dir dir;
  unique_fd in = input_pipe(program().typed(test_case().choice));
  unique_fd console_file = open_or_throw(dir / "console", O_WRONLY | O_CREAT | O_TRUNC);
  child_process child{program().options(in.get(), console_file.get(), dir.path())};
  in.reset();
  console_file.reset();

  ASSERT_TRUE(eventually(
      [&] { return file_size(dir / "console") >= static_cast<long long>(console_wanted); }));
  EXPECT_TRUE(program().interrupt(child));
  EXPECT_EQ(child.stderr_text(), "");

  std::size_t lines = 0;
  ASSERT_TRUE(is_console_prefix(read_file(dir / "console"), &lines, true));
  EXPECT_GE(lines, lines_past_the_carry);
  if (!choice_2) {
    EXPECT_FALSE(path_exists(range_file_in(dir)));
    return;
  }
  std::size_t blocks = 0;
  ASSERT_TRUE(is_block_prefix(read_file(range_file_in(dir)), &blocks));
  // The file has every character of the lines on the console, and at most the next line more,
  // all but its pending block.
  EXPECT_LE(characters_of_lines(lines), (blocks + 1) * facts::block_characters);
  EXPECT_LT(blocks * facts::block_characters, characters_of_lines(lines + 1));
}

// Not choice 2 under wine, where the Windows build cannot read the identity of a file that Linux
// opened as its standard output, and refuses to write the range file beside it
// (unidentified_output, below).
INSTANTIATE_ON_LAUNCHER(native, native_program, interrupted_run, both_choices);
INSTANTIATE_ON_LAUNCHER(windows, windows_program, interrupted_run,
                        ::testing::Values(choice_run{"choice_1", "1"}));
INSTANTIATE_ON_LAUNCHER(arm64, arm64_program, interrupted_run, both_choices);
INSTANTIATE_ON_LAUNCHER(armhf, armhf_program, interrupted_run, both_choices);
INSTANTIATE_ON_LAUNCHER(s390x, s390x_program, interrupted_run, both_choices);

class first_mebibyte_on_a_pipe : public on_launcher<choice_run> {};

// The first mebibyte on a pipe, past the carry into 0.1.0.0, is exactly the prompt, the line ends
// and the address lines; then the reader goes away. Choice 1 ends by itself with status 1;
// choice 2 goes on writing the file, which is still worth having, until Ctrl+C.
TEST_P(first_mebibyte_on_a_pipe, is_exact_past_the_carry_and_then_the_reader_goes_away) {
  const bool choice_2 = std::string_view(test_case().choice) == "2";
  constexpr std::size_t compared = std::size_t{1} << 20;
  ASSERT_GT(compared, facts::prompt_then_line_ends().size() +
                          facts::address_lines(0, lines_past_the_carry).size());
  const temp_dir dir;
  const std::string range = range_file_in(dir);
  unique_fd in = input_pipe(program().typed(test_case().choice));
  fd_pair out = make_pipe();
  child_process child{program().options(in.get(), out.write.get(), dir.path())};
  in.reset();
  out.write.reset();

  const std::string output = read_exactly(out.read.get(), compared);
  out.read.reset();
  std::size_t lines = 0;
  EXPECT_TRUE(is_console_prefix(output.substr(0, output.rfind('\n') + 1), &lines));
  EXPECT_TRUE(facts::address_line(static_cast<std::uint32_t>(lines))
                  .starts_with(output.substr(output.rfind('\n') + 1)));
  if (!choice_2) {
    ASSERT_TRUE(child.wait_for_exit(milliseconds{5000})) << "still running without a reader";
    EXPECT_TRUE(child.exited_with(facts::status_failed)) << child.status_text();
    EXPECT_FALSE(path_exists(range));
  } else {
    // Far more than the block pending when the console went.
    const long long size_at_close = file_size(range);
    ASSERT_TRUE(eventually([&] { return file_size(range) >= size_at_close + (1 << 16); }))
        << "the file stopped at " << file_size(range) << " bytes; " << child.status_text();
    EXPECT_TRUE(program().interrupt(child));
    std::size_t blocks = 0;
    EXPECT_TRUE(is_block_prefix(read_file(range), &blocks));
  }
  EXPECT_EQ(child.stderr_text(), "");
}

INSTANTIATE_ON_EVERY_LAUNCHER(first_mebibyte_on_a_pipe, both_choices);

class non_blocking_descriptors : public on_launcher<> {};

// Descriptors left non-blocking by whoever started the program: it waits for input and for room
// in the pipe instead of taking "not ready" for the end of input or a failed write.
TEST_P(non_blocking_descriptors, are_waited_on) {
  const temp_dir dir;
  fd_pair in = make_pipe();
  fd_pair out = make_pipe();
  ASSERT_EQ(fcntl(out.write.get(), F_SETPIPE_SZ, 4096), 4096);
  for (const int fd : {in.read.get(), out.write.get()}) {
    ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
  }
  child_process child{program().options(in.read.get(), out.write.get(), dir.path())};
  in.read.reset();
  out.write.reset();

  EXPECT_EQ(read_exactly(out.read.get(), facts::prompt().size()), facts::prompt());
  eventually([&] { return !child.running() || process_state(child.pid()) == 'S'; });
  ASSERT_TRUE(child.running()) << "no wait for input; " << child.status_text();
  write_all(in.write.get(), program().typed("1"));
  // More than twice what the pipe holds, so that the program finds it full again and again.
  const std::string expected = std::string(facts::after_input) + std::string(facts::after_input) +
                               facts::address_lines(0, 1000);
  EXPECT_EQ(read_exactly(out.read.get(), expected.size()), expected);
  EXPECT_TRUE(program().interrupt(child));
  EXPECT_EQ(child.stderr_text(), "");
}

INSTANTIATE_ONCE_ON_EVERY_LAUNCHER(non_blocking_descriptors);

// ---- A console that is closed or whose reader goes away ----

enum class console_loss : std::uint8_t {
  closed,              // the program starts without standard output
  gone_before_start,   // a pipe whose reader has already gone
  gone_while_waiting,  // the reader takes the prompt and goes while the choice is awaited
  gone_at_line_40,     // the reader goes while the program waits to write the line 0.0.0.40
};

// What stands in place of the range file for choice 2.
enum class range_target : std::uint8_t {
  none,         // nothing: the choice is not 2
  held_pipe,    // a named pipe that takes a few blocks and then keeps the program waiting
  full_device,  // a link to /dev/full, whose every write fails
};

// A named pipe in place of "IpRange.txt", one page large and already holding filler, so that
// the program can hand over exactly `blocks` blocks and then waits in the next block's write.
// The test holds both ends, so what the program wrote stays readable after its end.
class range_pipe {
 public:
  range_pipe(const std::string& path, std::size_t blocks)
      : expected_(translated_range_text(blocks * facts::block_characters)) {
    if (mkfifo(path.c_str(), 0644) != 0) {
      throw std::runtime_error("mkfifo " + path);
    }
    fd_ = open_or_throw(path, O_RDWR);
    filler_ = leave_room_in_pipe(fd_.get(), expected_.size());
  }

  // Whether the pipe is full and `program`, started as `pid`, waits to write more.
  [[nodiscard]] bool full_with_writer_waiting(const launcher& program, pid_t pid) const {
    return full_with_writer_in(fd_.get(), pid, program.range_pipe_wait());
  }

  // What the pipe holds, for messages.
  [[nodiscard]] int bytes() const { return pipe_bytes(fd_.get()); }

  // Everything the program wrote to it.
  std::string written() {
    std::string all = read_exactly(fd_.get(), pipe_page);
    if (all.compare(0, filler_.size(), filler_) != 0) {
      return "<the filler was changed>";
    }
    return all.substr(filler_.size());
  }

  [[nodiscard]] const std::string& expected() const { return expected_; }

 private:
  std::string expected_;
  std::string filler_;
  unique_fd fd_;
};

// Starts `program` with `choice` typed in `dir` and loses its console as `loss` says.
class console_lost_run {
 public:
  console_lost_run(const launcher& program, console_loss loss, const std::string& choice,
                   const std::string& dir) {
    fd_pair in = make_pipe();
    fd_pair out = make_pipe();
    if (loss == console_loss::gone_before_start) {
      out.read.reset();
    }
    if (loss == console_loss::gone_at_line_40) {
      // A one-page pipe with room for exactly what precedes the line.
      const std::string before_line = facts::prompt_then_line_ends() + facts::address_lines(0, 40);
      leave_room_in_pipe(out.write.get(), before_line.size());
    }
    if (loss != console_loss::gone_while_waiting) {
      write_all(in.write.get(), choice);
    }
    const int stdout_fd = loss == console_loss::closed ? closed_fd : out.write.get();
    child_.emplace(program.options(in.read.get(), stdout_fd, dir));
    in.read.reset();
    out.write.reset();

    if (loss == console_loss::gone_while_waiting) {
      EXPECT_EQ(read_exactly(out.read.get(), facts::prompt().size()), facts::prompt());
      EXPECT_TRUE(eventually([&] {
        return pipe_bytes(in.write.get()) == 0 && sleeping_in(child_->pid(), "pipe_read");
      })) << "not waiting for the choice";
      out.read.reset();
      write_all(in.write.get(), choice);
    }
    if (loss == console_loss::gone_at_line_40) {
      EXPECT_TRUE(eventually([&] {
        return full_with_writer_in(out.read.get(), child_->pid(), "pipe_write");
      })) << "not waiting to write the line 0.0.0.40";
      out.read.reset();
    }
  }

  child_process& child() { return *child_; }

 private:
  std::optional<child_process> child_;
};

struct lost_console_case {
  const char* name;
  console_loss loss;
  const char* choice;
  range_target file;
  std::size_t blocks = 0;  // a held pipe: the blocks it takes before the test stops the run
};

void PrintTo(const lost_console_case& c, std::ostream* os) { *os << c.name; }

class lost_console : public on_launcher<lost_console_case> {};

// With a range file that still takes lines the run goes on: held after its blocks, the file
// holds exactly their text, translated, and no console text. With no sink left that can take a
// line the run ends at once by itself, with status 1.
TEST_P(lost_console, the_file_goes_on_or_the_run_ends_with_status_1) {
  const lost_console_case& c = test_case();
  const temp_dir dir;
  const std::string range = range_file_in(dir);
  std::optional<range_pipe> file;
  if (c.file == range_target::held_pipe) {
    file.emplace(range, c.blocks);
  }
  if (c.file == range_target::full_device) {
    if (!path_exists("/dev/full")) {
      GTEST_SKIP() << "no /dev/full";
    }
    ASSERT_EQ(symlink("/dev/full", range.c_str()), 0);
  }
  console_lost_run run{program(), c.loss, program().typed(c.choice), dir.path()};
  if (file) {
    ASSERT_TRUE(eventually([&] {
      return file->full_with_writer_waiting(program(), run.child().pid());
    })) << "the program does not wait to write block "
        << c.blocks + 1 << "; the pipe holds " << file->bytes() << " bytes; "
        << run.child().status_text();
    EXPECT_TRUE(program().interrupt(run.child()));
    EXPECT_EQ(file->written(), file->expected());
  } else {
    ASSERT_TRUE(run.child().wait_for_exit(milliseconds{5000})) << "still running with no sink";
    EXPECT_TRUE(run.child().exited_with(facts::status_failed)) << run.child().status_text();
    EXPECT_EQ(path_exists(range), c.file == range_target::full_device);
  }
  EXPECT_EQ(run.child().stderr_text(), "");
}

INSTANTIATE_ON_EVERY_LAUNCHER(
    lost_console,
    ::testing::Values(
        lost_console_case{"invalid_choice_closed", console_loss::closed, "7", range_target::none},
        lost_console_case{"choice_1_closed", console_loss::closed, "1", range_target::none},
        lost_console_case{"choice_1_gone_before_start", console_loss::gone_before_start, "1",
                          range_target::none},
        lost_console_case{"choice_1_gone_while_waiting", console_loss::gone_while_waiting, "1",
                          range_target::none},
        lost_console_case{"choice_2_closed", console_loss::closed, "2", range_target::held_pipe, 2},
        lost_console_case{"choice_2_gone_before_start", console_loss::gone_before_start, "2",
                          range_target::held_pipe, 0},
        lost_console_case{"choice_2_gone_while_waiting", console_loss::gone_while_waiting, "2",
                          range_target::held_pipe, 1},
        lost_console_case{"choice_2_gone_at_line_40", console_loss::gone_at_line_40, "2",
                          range_target::held_pipe, 7},
        lost_console_case{"choice_2_closed_and_a_full_disk", console_loss::closed, "2",
                          range_target::full_device},
        lost_console_case{"choice_2_gone_at_line_40_and_a_full_disk", console_loss::gone_at_line_40,
                          "2", range_target::full_device}));

}  // namespace
