// Faults the real system makes, on the built binary: a range file on a full disk and under a
// file-size limit, the flush to storage at the end of a run, a console that is closed or whose
// reader goes away at chosen points, and the console interrupt while the program waits for its
// choice.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// The range file's bytes on disk, from its start, far enough for these tests.
const std::string& range_bytes() {
  static const std::string bytes = address_lines(0, 400);
  return bytes;
}

// The one child of `parent`, found through /proc; -1 when there is none.
pid_t child_of(pid_t parent) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) {
    return -1;
  }
  pid_t found = -1;
  while (const dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::string stat;
    try {
      stat = read_file("/proc/" + name + "/stat");
    } catch (const std::exception&) {
      continue;  // the process ended meanwhile
    }
    // The parent's id is the second field after the command name, which ends at the last ")".
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    char state = 0;
    pid_t ppid = -1;
    fields >> state >> ppid;
    if (ppid == parent) {
      found = static_cast<pid_t>(std::stol(name));
      break;
    }
  }
  closedir(proc);
  return found;
}

// A named pipe in place of "IpRange.txt", one page large and already holding filler, so that
// the program can hand over exactly `blocks` blocks and then waits in the next block's write.
// The test holds both ends, so what the program wrote stays readable after its end.
class range_pipe {
 public:
  range_pipe(const std::string& path, std::size_t blocks)
      : expected_(translated_range_text(blocks * 512)) {
    if (mkfifo(path.c_str(), 0644) != 0) {
      throw std::runtime_error("mkfifo " + path);
    }
    fd_ = open_or_throw(path, O_RDWR);
    if (fcntl(fd_.get(), F_SETPIPE_SZ, page) != page || expected_.size() > page) {
      throw std::runtime_error("a one-page pipe for " + std::to_string(blocks) + " blocks");
    }
    filler_ = std::string(page - expected_.size(), '#');
    write_all(fd_.get(), filler_);
  }

  // Whether the pipe is full and `pid` waits to write more.
  [[nodiscard]] bool full_with_writer_waiting(pid_t pid) const {
    return pipe_bytes(fd_.get()) == page && sleeping_in(pid, "pipe_write");
  }

  // Everything the program wrote to it.
  std::string written() {
    std::string all = read_exactly(fd_.get(), page);
    if (all.compare(0, filler_.size(), filler_) != 0) {
      return "<the filler was changed>";
    }
    return all.substr(filler_.size());
  }

  [[nodiscard]] const std::string& expected() const { return expected_; }

 private:
  static constexpr int page = 4096;
  std::string expected_;
  std::string filler_;
  unique_fd fd_;
};

// ---- A full disk ----

TEST(full_disk, the_file_takes_one_failed_write_and_the_console_goes_on) {
  std::string strace;
  const std::string unusable = strace_unusable(strace);
  if (!unusable.empty()) {
    GTEST_SKIP() << unusable;
  }

  const temp_dir dir;
  ASSERT_EQ(symlink("/dev/full", (dir / "IpRange.txt").c_str()), 0);
  const std::string trace = dir / "trace";
  unique_fd in = input_pipe("2\n");
  fd_pair out = make_pipe();
  spawn_options options = options_for(in.get(), out.write.get(), dir.path());
  options.binary = strace;
  options.argv = {strace, "-f", "-e", "trace=write,openat,close", "-o", trace, program_path()};
  child_process tracer{options};
  in.reset();
  out.write.reset();

  // Far past the first block, whose write fails: every later line still reaches the console.
  constexpr std::uint32_t lines_wanted = 3000;
  const std::string expected = prompt_then_line_ends() + address_lines(0, lines_wanted);
  EXPECT_EQ(read_exactly(out.read.get(), expected.size()), expected);
  const pid_t program = child_of(tracer.pid());
  ASSERT_GT(program, 0);
  ASSERT_EQ(kill(program, SIGINT), 0);
  ASSERT_TRUE(tracer.wait_for_exit());
  std::size_t lines = 0;
  EXPECT_TRUE(is_console_prefix(expected + read_all(out.read.get()), &lines));

  // The loader's descriptors may have had the file's number before: only what follows its open
  // counts.
  const std::vector<traced_call> calls = parse_trace(read_file(trace));
  std::string file_fd;
  std::vector<traced_call> file_calls;
  std::size_t console_writes = 0;
  for (const traced_call& call : calls) {
    if (call.name == "openat" && call.arguments.find("\"IpRange.txt\"") != std::string::npos) {
      EXPECT_TRUE(file_fd.empty()) << "opened twice: " << call.text;
      ASSERT_GE(call.result, 0) << call.text;
      file_fd = std::to_string(call.result);
      continue;
    }
    const bool on_descriptor = call.name == "write" || call.name == "close";
    if (on_descriptor && !file_fd.empty() && first_argument(call) == file_fd) {
      file_calls.push_back(call);
    }
    if (call.name == "write" && first_argument(call) == "1") {
      ++console_writes;
    }
    EXPECT_FALSE(call.name == "write" && first_argument(call) == "2") << call.text;
  }
  ASSERT_FALSE(file_fd.empty()) << "no open of IpRange.txt in the trace";
  ASSERT_EQ(file_calls.size(), 1U)
      << "calls on the file, the first: " << (file_calls.empty() ? "none" : file_calls[0].text);
  EXPECT_EQ(file_calls[0].name, "write");
  EXPECT_EQ(file_calls[0].result, -1);
  EXPECT_NE(file_calls[0].text.find("ENOSPC"), std::string::npos) << file_calls[0].text;
  // The first block: lines 0.0.0.0 to 0.0.0.57 with their CR LF.
  EXPECT_NE(file_calls[0].arguments.find(", 570"), std::string::npos) << file_calls[0].text;
  EXPECT_GE(console_writes, 3 + 2 + static_cast<std::size_t>(lines_wanted));
}

// ---- The flush to storage ----

struct flush_case {
  const char* name;
  const char* device;  // what "IpRange.txt" links to, or nullptr for a regular file
  const char* traced;  // how the end of a descriptor on the file reads in the trace
};

void PrintTo(const flush_case& c, std::ostream* os) { *os << c.name; }

class flush_to_storage : public ::testing::TestWithParam<flush_case> {};

// LeakSanitizer cannot work under ptrace: in a sanitized build, strace's options that turn the
// program's leak check off; none otherwise.
std::vector<std::string> without_leak_check() {
  const char* options = std::getenv("ASAN_OPTIONS");
  if (options == nullptr) {
    return {};
  }
  return {"-E", std::string("ASAN_OPTIONS=") + options + ":detect_leaks=0"};
}

// A run that ends by itself, with standard output closed and the range file failed (a regular
// file under a file-size limit in its second block, or a link to /dev/full): the close flushes a
// regular file to storage once, after its last write and before its close, and a device not at
// all.
TEST_P(flush_to_storage, a_regular_file_once_before_its_close_and_a_device_never) {
  const flush_case& c = GetParam();
  std::string strace;
  const std::string unusable = strace_unusable(strace);
  if (!unusable.empty()) {
    GTEST_SKIP() << unusable;
  }
  const temp_dir dir;
  if (c.device != nullptr) {
    ASSERT_EQ(symlink(c.device, (dir / "IpRange.txt").c_str()), 0);
  }
  unique_fd in = input_pipe("2\n");
  spawn_options options = options_for(in.get(), closed_fd, dir.path());
  options.file_size_limit = 800;
  options.binary = strace;
  // The trace goes to standard error, a pipe, which the limit does not touch; -y names the file
  // behind each descriptor.
  options.argv = {strace, "-y", "-e", "trace=openat,write,fsync,fdatasync,syncfs,close"};
  for (const std::string& option : without_leak_check()) {
    options.argv.push_back(option);
  }
  options.argv.push_back(program_path());
  child_process tracer{options};
  in.reset();
  const std::string trace = tracer.stderr_text();
  ASSERT_TRUE(tracer.wait_for_exit(milliseconds{5000})) << "still running with no sink";
  EXPECT_TRUE(tracer.exited_with(1)) << tracer.status_text();

  EXPECT_TRUE(flush_then_close_end_the_file(trace, c.traced, c.device == nullptr));
}

INSTANTIATE_TEST_SUITE_P(files, flush_to_storage,
                         ::testing::Values(flush_case{"regular_file", nullptr, "/IpRange.txt>"},
                                           flush_case{"device", "/dev/full", "</dev/full>"}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- A file-size limit ----

struct limit_case {
  const char* name;
  rlim_t limit;
};

void PrintTo(const limit_case& c, std::ostream* os) { *os << c.name << " (" << c.limit << ")"; }

// Where the limit cuts the second block between the CR and the LF of a line end.
rlim_t between_cr_and_lf() { return static_cast<rlim_t>(range_bytes().find('\r', 800) + 1); }

class file_size_limit : public ::testing::TestWithParam<limit_case> {};

// The system stores a write up to the limit and refuses the rest: the file, emptied first,
// holds exactly the limit's worth of its right bytes, and the console does not notice.
TEST_P(file_size_limit, the_file_holds_exactly_the_limit_and_the_console_goes_on) {
  const limit_case& c = GetParam();
  const temp_dir dir;
  const std::string range = dir / "IpRange.txt";
  write_file(range, std::string(5000, 'z'));
  unique_fd in = input_pipe("2\n");
  fd_pair out = make_pipe();
  spawn_options options = options_for(in.get(), out.write.get(), dir.path());
  options.file_size_limit = c.limit;
  child_process child{options};
  in.reset();
  out.write.reset();

  const std::string expected = prompt_then_line_ends() + address_lines(0, 2000);
  EXPECT_EQ(read_exactly(out.read.get(), expected.size()), expected);
  ASSERT_TRUE(child.interrupt());
  EXPECT_TRUE(child.killed_by(SIGINT)) << child.status_text();
  EXPECT_EQ(child.stderr_text(), "");
  const std::string file = read_file(range);
  EXPECT_EQ(file.size(), c.limit);
  EXPECT_EQ(file, range_bytes().substr(0, c.limit));
}

INSTANTIATE_TEST_SUITE_P(limits, file_size_limit,
                         ::testing::Values(limit_case{"one_short_of_the_first_block", 569},
                                           limit_case{"the_first_block", 570},
                                           limit_case{"one_into_the_second_block", 571},
                                           limit_case{"inside_a_line_of_the_second_block", 800},
                                           limit_case{"between_cr_and_lf", between_cr_and_lf()},
                                           limit_case{"two_blocks", 1137}),
                         [](const auto& p) { return std::string(p.param.name); });

// With SIGXFSZ at its default action, which would end the process, a write past the limit fails
// like any other. Choice 2: the console goes on far past the file's failure in its second block,
// and once its reader goes too the run ends by itself with status 1. Choice 1 with standard output
// a file: the console fails at the limit and the run ends at once with status 1.
TEST(file_size_limit_with_the_default_action,
     a_write_past_the_limit_fails_and_the_run_ends_with_1) {
  constexpr rlim_t limit = 800;
  for (const bool choice_2 : {true, false}) {
    SCOPED_TRACE(choice_2 ? "choice 2, standard output a pipe"
                          : "choice 1, standard output a file");
    const temp_dir dir;
    unique_fd in = input_pipe(choice_2 ? "2\n" : "1\n");
    fd_pair out = make_pipe();
    unique_fd console_file;
    if (!choice_2) {
      console_file = open_or_throw(dir / "console", O_WRONLY | O_CREAT | O_TRUNC);
    }
    spawn_options options =
        options_for(in.get(), choice_2 ? out.write.get() : console_file.get(), dir.path());
    options.file_size_limit = limit;
    child_process child{options};
    in.reset();
    out.write.reset();
    console_file.reset();

    if (choice_2) {
      const std::string expected = prompt_then_line_ends() + address_lines(0, 2000);
      EXPECT_EQ(read_exactly(out.read.get(), expected.size()), expected);
      out.read.reset();
    }
    ASSERT_TRUE(child.wait_for_exit(milliseconds{5000})) << "still running";
    EXPECT_TRUE(child.exited_with(1)) << child.status_text();
    EXPECT_EQ(child.stderr_text(), "");
    if (choice_2) {
      EXPECT_EQ(read_file(dir / "IpRange.txt"), range_bytes().substr(0, limit));
    } else {
      EXPECT_EQ(read_file(dir / "console"),
                (prompt_then_line_ends() + address_lines(0, 100)).substr(0, limit));
      EXPECT_FALSE(path_exists(dir / "IpRange.txt"));
    }
  }
}

// ---- A console that is closed or whose reader goes away ----

enum class console_loss : std::uint8_t {
  closed,              // the program starts without descriptor 1
  gone_before_start,   // a pipe whose reader has already gone
  gone_while_waiting,  // the reader takes the prompt and goes while the choice is awaited
  gone_at_line_40,     // the reader goes while the program waits to write the line 0.0.0.40
};

const char* name_of(console_loss loss) {
  switch (loss) {
    case console_loss::closed:
      return "closed";
    case console_loss::gone_before_start:
      return "gone_before_start";
    case console_loss::gone_while_waiting:
      return "gone_while_waiting";
    case console_loss::gone_at_line_40:
      return "gone_at_line_40";
  }
  return "?";
}

// Starts the program with choice `choice` in `dir` and loses its console as `loss` says.
class console_lost_run {
 public:
  console_lost_run(console_loss loss, const std::string& choice, const std::string& dir) {
    fd_pair in = make_pipe();
    fd_pair out = make_pipe();
    std::string before_line;
    if (loss == console_loss::gone_before_start) {
      out.read.reset();
    }
    if (loss == console_loss::gone_at_line_40) {
      // A one-page pipe with room for exactly what precedes the line.
      before_line = prompt_then_line_ends() + address_lines(0, 40);
      if (fcntl(out.write.get(), F_SETPIPE_SZ, 4096) != 4096 || before_line.size() > 4096) {
        throw std::runtime_error("a one-page pipe");
      }
      write_all(out.write.get(), std::string(4096 - before_line.size(), '#'));
    }
    if (loss != console_loss::gone_while_waiting) {
      write_all(in.write.get(), choice);
    }
    const int stdout_fd = loss == console_loss::closed ? closed_fd : out.write.get();
    child_.emplace(options_for(in.read.get(), stdout_fd, dir));
    in.read.reset();
    out.write.reset();

    if (loss == console_loss::gone_while_waiting) {
      EXPECT_EQ(read_exactly(out.read.get(), prompt_bytes().size()), prompt_bytes());
      EXPECT_TRUE(eventually([&] {
        return pipe_bytes(in.write.get()) == 0 && sleeping_in(child_->pid(), "pipe_read");
      })) << "not waiting for the choice";
      out.read.reset();
      write_all(in.write.get(), choice);
    }
    if (loss == console_loss::gone_at_line_40) {
      EXPECT_TRUE(eventually([&] {
        return pipe_bytes(out.read.get()) == 4096 && sleeping_in(child_->pid(), "pipe_write");
      })) << "not waiting to write the line 0.0.0.40";
      out.read.reset();
    }
  }

  child_process& child() { return *child_; }

 private:
  std::optional<child_process> child_;
};

void PrintTo(console_loss loss, std::ostream* os) { *os << name_of(loss); }

struct console_loss_case {
  console_loss loss;
  std::size_t blocks;  // choice 2: blocks the range file takes before the test stops the run
};

void PrintTo(const console_loss_case& c, std::ostream* os) {
  *os << name_of(c.loss) << ", " << c.blocks << " blocks";
}

class lost_console_choice_1 : public ::testing::TestWithParam<console_loss> {};

// Nothing can take the addresses: the run ends at once, with status 1.
TEST_P(lost_console_choice_1, ends_at_once_with_status_1) {
  const temp_dir dir;
  console_lost_run run{GetParam(), "1\n", dir.path()};
  ASSERT_TRUE(run.child().wait_for_exit(milliseconds{5000})) << "still running with no console";
  EXPECT_TRUE(run.child().exited_with(1)) << run.child().status_text();
  EXPECT_EQ(run.child().stderr_text(), "");
  EXPECT_FALSE(path_exists(dir / "IpRange.txt"));
}

// A closed descriptor 1 and a reader gone after some lines have tests of their own.
INSTANTIATE_TEST_SUITE_P(points, lost_console_choice_1,
                         ::testing::Values(console_loss::gone_before_start,
                                           console_loss::gone_while_waiting),
                         [](const auto& p) { return std::string(name_of(p.param)); });

class lost_console_choice_2 : public ::testing::TestWithParam<console_loss_case> {};

// The file still takes every block: held after `blocks` of them, it holds exactly their text,
// translated, and no console text.
TEST_P(lost_console_choice_2, the_file_goes_on_and_holds_exactly_its_blocks) {
  const console_loss_case& c = GetParam();
  const temp_dir dir;
  range_pipe file{dir / "IpRange.txt", c.blocks};
  console_lost_run run{c.loss, "2\n", dir.path()};
  ASSERT_TRUE(eventually([&] { return file.full_with_writer_waiting(run.child().pid()); }))
      << "the program does not wait to write block " << c.blocks + 1 << "; "
      << run.child().status_text();
  ASSERT_TRUE(run.child().interrupt());
  EXPECT_TRUE(run.child().killed_by(SIGINT)) << run.child().status_text();
  EXPECT_EQ(run.child().stderr_text(), "");
  EXPECT_EQ(file.written(), file.expected());
}

INSTANTIATE_TEST_SUITE_P(points, lost_console_choice_2,
                         ::testing::Values(console_loss_case{console_loss::closed, 2},
                                           console_loss_case{console_loss::gone_before_start, 0},
                                           console_loss_case{console_loss::gone_while_waiting, 1},
                                           console_loss_case{console_loss::gone_at_line_40, 7}),
                         [](const auto& p) { return std::string(name_of(p.param.loss)); });

// ---- The console interrupt while the choice is awaited ----

class interrupted_while_waiting : public ::testing::TestWithParam<const char*> {};

// Whatever has been typed so far, even a whole "2" that may still go on, the program has not
// touched the range file: an old one keeps its content, and only the prompt was written.
TEST_P(interrupted_while_waiting, leaves_an_old_range_file_alone) {
  const temp_dir dir;
  const std::string range = dir / "IpRange.txt";
  const std::string old = "old content\r\n" + std::string(3000, 'z');
  write_file(range, old);
  fd_pair in = make_pipe();
  fd_pair out = make_pipe();
  write_all(in.write.get(), GetParam());
  child_process child{options_for(in.read.get(), out.write.get(), dir.path())};
  in.read.reset();
  out.write.reset();

  ASSERT_TRUE(eventually([&] {
    return pipe_bytes(in.write.get()) == 0 && sleeping_in(child.pid(), "pipe_read");
  })) << "not waiting for the choice";
  ASSERT_TRUE(child.interrupt());
  EXPECT_TRUE(child.killed_by(SIGINT)) << child.status_text();
  EXPECT_EQ(child.stderr_text(), "");
  in.write.reset();
  EXPECT_EQ(read_all(out.read.get()), prompt_bytes());
  EXPECT_EQ(read_file(range), old);
}

INSTANTIATE_TEST_SUITE_P(typed, interrupted_while_waiting,
                         ::testing::Values("", "2", " \n\n", "0x", "+"), [](const auto& p) {
                           const std::string typed = p.param;
                           if (typed.empty()) {
                             return std::string("nothing");
                           }
                           if (typed == "2") {
                             return std::string("two_not_ended");
                           }
                           if (typed == "0x") {
                             return std::string("hexadecimal_prefix");
                           }
                           return typed == "+" ? std::string("sign") : std::string("blank_lines");
                         });

}  // namespace
