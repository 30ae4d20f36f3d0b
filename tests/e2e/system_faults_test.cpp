// Faults the real system makes: a range file on a full disk and under a file-size limit, the flush
// to storage at the end of a run (a block device that loses its writeback, and the errors and
// interruptions of the open, the truncation and the flush), and the console interrupt while the
// program waits for its choice.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "last_blocks.h"
#include "launcher.h"

namespace {

// The range file's bytes on disk, from its start, far enough for these tests.
const std::string& range_bytes() {
  static const std::string bytes = facts::address_lines(0, 400);
  return bytes;
}

// ---- A full disk ----

class full_disk : public on_launcher<> {};

// Seen in the native program's own calls: the file takes one failed write and no other call,
// while every later line still reaches the console.
TEST_P(full_disk, the_file_takes_one_failed_write_and_the_console_goes_on) {
  std::string strace;
  const std::string unusable = strace_unusable(strace);
  if (!unusable.empty()) {
    GTEST_SKIP() << unusable;
  }

  const temp_dir dir;
  ASSERT_EQ(symlink("/dev/full", range_file_in(dir).c_str()), 0);
  const std::string trace = dir / "trace";
  unique_fd in = input_pipe("2\n");
  fd_pair out = make_pipe();
  spawn_options options = options_for(in.get(), out.write.get(), dir.path());
  options.binary = strace;
  options.argv = {strace, "-f", "-e", "trace=write,openat,close", "-o", trace};
  options.environment.push_back(asan_options_under_ptrace());
  for (const std::string& word : program().command(program().program_file())) {
    options.argv.push_back(word);
  }
  child_process tracer{options};
  in.reset();
  out.write.reset();

  // Far past the first block, whose write fails: every later line still reaches the console.
  constexpr std::uint32_t lines_wanted = 400;
  const std::string expected =
      facts::prompt_then_line_ends() + facts::address_lines(0, lines_wanted);
  EXPECT_EQ(read_exactly(out.read.get(), expected.size()), expected);
  const pid_t traced = child_of(tracer.pid());
  ASSERT_GT(traced, 0);
  ASSERT_EQ(kill(traced, SIGINT), 0);
  ASSERT_TRUE(tracer.wait_for_exit());
  std::size_t lines = 0;
  EXPECT_TRUE(is_console_prefix(expected + read_all(out.read.get()), &lines));

  // The loader's descriptors may have had the file's number before: only what follows its open
  // counts, the one that gave a descriptor (the exclusive creation before it finds the link).
  const std::vector<traced_call> calls = parse_trace(read_file(trace));
  std::string file_fd;
  std::vector<traced_call> file_calls;
  std::size_t console_writes = 0;
  const std::string quoted_name = "\"" + std::string(facts::range_file_name) + "\"";
  for (const traced_call& call : calls) {
    if (call.name == "openat" && call.arguments.find(quoted_name) != std::string::npos &&
        call.result >= 0) {
      EXPECT_TRUE(file_fd.empty()) << "opened twice: " << call.text;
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
  ASSERT_FALSE(file_fd.empty()) << "no open of the range file in the trace";
  ASSERT_EQ(file_calls.size(), 1U)
      << "calls on the file, the first: " << (file_calls.empty() ? "none" : file_calls[0].text);
  EXPECT_EQ(file_calls[0].name, "write");
  EXPECT_EQ(file_calls[0].result, -1);
  EXPECT_NE(file_calls[0].text.find("ENOSPC"), std::string::npos) << file_calls[0].text;
  // The first block: lines 0.0.0.0 to 0.0.0.57 with their CR LF.
  EXPECT_NE(file_calls[0].arguments.find(", 570"), std::string::npos) << file_calls[0].text;
  EXPECT_GE(console_writes, facts::prompt_writes.size() + 2 + std::size_t{lines_wanted});
}

// Not for the Windows build: under wine the server opens the file, so no trace of the program
// holds its open; a run on /dev/full is checked in the lost-console table.
INSTANTIATE_ON_LINUX_LAUNCHERS(full_disk, ::testing::Values(single_run{}));

// ---- The flush to storage ----

struct flush_case {
  const char* name;
  const char* device;  // what "IpRange.txt" links to, or nullptr for a regular file
  bool existing;       // a regular file there before the run
  const char* traced;  // how the end of a descriptor on the file reads in the trace
};

void PrintTo(const flush_case& c, std::ostream* os) { *os << c.name; }

class flush_to_storage : public on_launcher<flush_case> {};

// A run that ends by itself, with standard output a pipe whose reader is gone and the range file
// failed (a regular file under a file-size limit in its second block, or a link to /dev/full):
// the close flushes a
// regular file to storage once (under wine FlushFileBuffers, which wine makes an fsync), after its
// last write and before its close, then, natively, the directory that holds a file the run
// created, whose new entry the file's flush need not store; a device is not flushed at all.
// Windows has no flush of a directory.
TEST_P(flush_to_storage, a_file_then_a_new_files_directory_before_their_close_and_a_device_never) {
  const flush_case& c = test_case();
  std::string strace;
  const std::string unusable = strace_unusable(strace);
  if (!unusable.empty()) {
    GTEST_SKIP() << unusable;
  }
  const temp_dir dir;
  if (c.device != nullptr) {
    ASSERT_EQ(symlink(c.device, range_file_in(dir).c_str()), 0);
  }
  if (c.existing) {
    write_file(range_file_in(dir), "old lines\r\n");
  }
  unique_fd in = input_pipe(program().typed("2"));
  fd_pair out = make_pipe();
  out.read.reset();
  // The trace goes to standard error, a pipe, which the limit does not touch; -y names the file
  // behind each descriptor.
  spawn_options options = program().traced(strace, "openat,write,fsync,fdatasync,syncfs,close",
                                           in.get(), out.write.get(), dir.path());
  options.file_size_limit = 800;
  child_process tracer{options};
  in.reset();
  out.write.reset();
  const std::string trace = tracer.stderr_text();
  ASSERT_TRUE(tracer.wait_for_exit(milliseconds{5000})) << "still running with no sink";
  EXPECT_TRUE(tracer.exited_with(facts::status_failed)) << tracer.status_text();

  const bool created = c.device == nullptr && !c.existing;
  const std::string directory = created && !program().windows() ? real_path(dir.path()) : "";
  EXPECT_TRUE(flush_then_close_end_the_file(trace, c.traced, c.device == nullptr, directory));
}

INSTANTIATE_ON_EVERY_LAUNCHER(
    flush_to_storage,
    ::testing::Values(flush_case{"new_regular_file", nullptr, false, "/IpRange.txt>"},
                      flush_case{"existing_regular_file", nullptr, true, "/IpRange.txt>"},
                      flush_case{"device", "/dev/full", false, "</dev/full>"}));

// ---- The end of a short run on the real system ----

// The cases of a short run are the Linux launchers' alone: the Windows build starts only at
// 0.0.0.0, so no test reaches the end of its run.

// The program of `program`'s machine from last_blocks_start with these standard streams, in
// `cwd`.
spawn_options last_blocks_options(const launcher& program, int stdin_fd, int stdout_fd,
                                  const std::string& cwd) {
  spawn_options options = options_for(stdin_fd, stdout_fd, cwd);
  options.argv = program.command(program.short_run_file());
  options.binary = options.argv.front();
  return options;
}

// What a short run of choice 2 writes to standard output, with "Error!" after the last line
// where the file was reported lost.
std::string last_blocks_console(bool reported) {
  return facts::prompt_then_line_ends() +
         facts::address_lines(last_blocks_start, last_blocks_lines) +
         (reported ? std::string(facts::error_message) : std::string());
}

// What the range file holds after a short run that stored every byte.
std::string last_blocks_file() {
  return facts::address_lines(last_blocks_start, last_blocks_lines);
}

struct device_case {
  const char* name;
  bool storage_full;  // the device's storage has no room, so its writeback is lost
};

void PrintTo(const device_case& c, std::ostream* os) { *os << c.name; }

class block_device_as_the_range_file : public on_launcher<device_case> {};

// "IpRange.txt" a link to a block device: the device takes every write into the system's cache,
// and only the flush at the end learns whether they reached its storage. A device whose storage
// is full loses them: the run is reported ("Error!", status 1) like a lost file.
TEST_P(block_device_as_the_range_file, is_flushed_and_a_lost_writeback_reported) {
  const device_case& c = test_case();
  const std::string unavailable = loop_device::unavailable();
  if (!unavailable.empty()) {
    GTEST_SKIP() << unavailable;
  }
  const temp_dir dir;
  const loop_device device{1 << 20, c.storage_full};
  ASSERT_EQ(symlink(device.path().c_str(), range_file_in(dir).c_str()), 0);

  const finished_run run =
      run_to_the_end(last_blocks_options(program(), closed_fd, closed_fd, dir.path()), "2\n");
  EXPECT_EQ(run.output, last_blocks_console(c.storage_full));
  EXPECT_EQ(run.status,
            exit_status_text(c.storage_full ? facts::status_failed : facts::status_good));
  EXPECT_EQ(run.errors, "");
  if (!c.storage_full) {
    EXPECT_EQ(device.read_start(last_blocks_file().size()), last_blocks_file());
  }
}

INSTANTIATE_ON_LINUX_LAUNCHERS(block_device_as_the_range_file,
                               ::testing::Values(device_case{"with_room", false},
                                                 device_case{"losing_its_writeback", true}));

struct output_device_case {
  const char* name;
  const char* choice;
  bool storage_full;  // the device's storage has no room, so its writeback is lost
};

void PrintTo(const output_device_case& c, std::ostream* os) { *os << c.name; }

class block_device_as_standard_output : public on_launcher<output_device_case> {};

// Standard output a block device, as `> /dev/sdb` gives it: like a disk file it takes every write
// into the system's cache, and only its flush at the end of the run learns whether they reached
// storage. A lost writeback fails the run, status 1, with no message, which would not be stored
// either; the range file of choice 2 is complete all the same.
TEST_P(block_device_as_standard_output, is_flushed_at_the_end_and_a_lost_writeback_fails_the_run) {
  const output_device_case& c = test_case();
  const std::string unavailable = loop_device::unavailable();
  if (!unavailable.empty()) {
    GTEST_SKIP() << unavailable;
  }
  const temp_dir dir;
  const loop_device device{1 << 20, c.storage_full};
  const unique_fd out = open_or_throw(device.path(), O_WRONLY);
  unique_fd in = input_pipe(std::string(c.choice) + "\n");
  child_process child{last_blocks_options(program(), in.get(), out.get(), dir.path())};
  in.reset();
  ASSERT_TRUE(child.wait_for_exit()) << "still running";
  EXPECT_TRUE(child.exited_with(c.storage_full ? facts::status_failed : facts::status_good))
      << child.status_text();
  EXPECT_EQ(child.stderr_text(), "");
  const std::string console = last_blocks_console(false);
  EXPECT_EQ(device.read_start(console.size()), console);
  if (std::string_view(c.choice) == "2") {
    EXPECT_EQ(read_file(range_file_in(dir)), last_blocks_file());
  }
}

INSTANTIATE_ON_LINUX_LAUNCHERS(
    block_device_as_standard_output,
    ::testing::Values(output_device_case{"choice_1_with_room", "1", false},
                      output_device_case{"choice_1_losing_its_writeback", "1", true},
                      output_device_case{"choice_2_losing_its_writeback", "2", true}));

// ---- A file-size limit ----

struct limit_case {
  const char* name;
  rlim_t limit;
};

void PrintTo(const limit_case& c, std::ostream* os) { *os << c.name << " (" << c.limit << ")"; }

// Where the limit cuts the second block between the CR and the LF of a line end.
rlim_t between_cr_and_lf() { return static_cast<rlim_t>(range_bytes().find('\r', 800) + 1); }

class file_size_limit : public on_launcher<limit_case> {};

// The system stores a write up to the limit and refuses the rest: the file, emptied first,
// holds exactly the limit's worth of its right bytes, and the console does not notice.
TEST_P(file_size_limit, the_file_holds_exactly_the_limit_and_the_console_goes_on) {
  const limit_case& c = test_case();
  const temp_dir dir;
  const std::string range = range_file_in(dir);
  write_file(range, std::string(5000, 'z'));
  unique_fd in = input_pipe(program().typed("2"));
  fd_pair out = make_pipe();
  spawn_options options = program().options(in.get(), out.write.get(), dir.path());
  options.file_size_limit = c.limit;
  child_process child{options};
  in.reset();
  out.write.reset();

  // Far past the block that meets the limit.
  const std::string expected = facts::prompt_then_line_ends() + facts::address_lines(0, 400);
  EXPECT_EQ(read_exactly(out.read.get(), expected.size()), expected);
  EXPECT_TRUE(program().interrupt(child));
  EXPECT_EQ(child.stderr_text(), "");
  const std::string file = read_file(range);
  EXPECT_EQ(file.size(), c.limit);
  EXPECT_EQ(file, range_bytes().substr(0, c.limit));
}

INSTANTIATE_ON_EVERY_LAUNCHER(
    file_size_limit, ::testing::Values(limit_case{"one_short_of_the_first_block", 569},
                                       limit_case{"the_first_block", 570},
                                       limit_case{"one_into_the_second_block", 571},
                                       limit_case{"inside_a_line_of_the_second_block", 800},
                                       limit_case{"between_cr_and_lf", between_cr_and_lf()},
                                       limit_case{"two_blocks", 1137}));

struct past_the_limit_case {
  const char* name;
  bool choice_2;  // choice 2 with standard output a pipe, or choice 1 with standard output a file
};

void PrintTo(const past_the_limit_case& c, std::ostream* os) { *os << c.name; }

class write_past_the_limit : public on_launcher<past_the_limit_case> {};

// A write past the limit fails like any other, though SIGXFSZ starts at its default action for
// the native program, which would end it. Choice 2: the console goes on far past the file's
// failure in its second block, and once its reader goes too the run ends by itself with status 1.
// Choice 1 with standard output a file: the console fails at the limit and the run ends at once
// with status 1.
TEST_P(write_past_the_limit, fails_and_the_run_ends_with_status_1) {
  constexpr rlim_t limit = 800;
  const bool choice_2 = test_case().choice_2;
  const temp_dir dir;
  unique_fd in = input_pipe(program().typed(choice_2 ? "2" : "1"));
  fd_pair out = make_pipe();
  unique_fd console_file;
  if (!choice_2) {
    console_file = open_or_throw(dir / "console", O_WRONLY | O_CREAT | O_TRUNC);
  }
  spawn_options options =
      program().options(in.get(), choice_2 ? out.write.get() : console_file.get(), dir.path());
  options.file_size_limit = limit;
  child_process child{options};
  in.reset();
  out.write.reset();
  console_file.reset();

  if (choice_2) {
    const std::string expected = facts::prompt_then_line_ends() + facts::address_lines(0, 400);
    EXPECT_EQ(read_exactly(out.read.get(), expected.size()), expected);
    out.read.reset();
  }
  ASSERT_TRUE(child.wait_for_exit(milliseconds{5000})) << "still running";
  EXPECT_TRUE(child.exited_with(facts::status_failed)) << child.status_text();
  EXPECT_EQ(child.stderr_text(), "");
  if (choice_2) {
    EXPECT_EQ(read_file(range_file_in(dir)), range_bytes().substr(0, limit));
  } else {
    EXPECT_EQ(read_file(dir / "console"),
              (facts::prompt_then_line_ends() + facts::address_lines(0, 100)).substr(0, limit));
    EXPECT_FALSE(path_exists(range_file_in(dir)));
  }
}

INSTANTIATE_ON_EVERY_LAUNCHER(write_past_the_limit,
                              ::testing::Values(past_the_limit_case{"choice_2_on_a_pipe", true},
                                                past_the_limit_case{"choice_1_on_a_file", false}));

// ---- The console interrupt while the choice is awaited ----

struct typed_so_far {
  const char* name;
  const char* typed;
};

void PrintTo(const typed_so_far& c, std::ostream* os) { *os << "[" << printable(c.typed) << "]"; }

class interrupted_while_waiting : public on_launcher<typed_so_far> {};

// Whatever has been typed so far, even a whole "2" that may still go on, the program has not
// touched the range file: an old one keeps its content, and only the prompt was written.
TEST_P(interrupted_while_waiting, leaves_an_old_range_file_alone) {
  const temp_dir dir;
  const std::string range = range_file_in(dir);
  const std::string old = "old content\r\n" + std::string(3000, 'z');
  write_file(range, old);
  fd_pair in = make_pipe();
  fd_pair out = make_pipe();
  write_all(in.write.get(), test_case().typed);
  child_process child{program().options(in.read.get(), out.write.get(), dir.path())};
  in.read.reset();
  out.write.reset();

  EXPECT_EQ(read_exactly(out.read.get(), facts::prompt().size()), facts::prompt());
  ASSERT_TRUE(eventually([&] {
    return pipe_bytes(in.write.get()) == 0 && sleeping_in(child.pid(), "pipe_read");
  })) << "not waiting for the choice";
  EXPECT_TRUE(program().interrupt(child));
  EXPECT_EQ(child.stderr_text(), "");
  in.write.reset();
  EXPECT_EQ(read_all(out.read.get()), "");
  EXPECT_EQ(read_file(range), old);
}

INSTANTIATE_ON_EVERY_LAUNCHER(interrupted_while_waiting,
                              ::testing::Values(typed_so_far{"nothing", ""},
                                                typed_so_far{"two_not_ended", "2"},
                                                typed_so_far{"blank_lines", " \n\n"},
                                                typed_so_far{"hexadecimal_prefix", "0x"},
                                                typed_so_far{"sign", "+"}));

}  // namespace
