// The range file "IpRange.txt": what an interrupted run leaves in it at exact lines, the places
// where it cannot be opened, standard output or input as the range file itself (a file, a pipe or
// a block device), and named pipes and devices in its place.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "launcher.h"

namespace {

struct stop_case {
  const char* name;
  std::uint32_t line;  // the run is stopped in the console write of this line (0 is 0.0.0.0)
  std::size_t blocks;  // blocks on disk by then
  std::size_t bytes;   // their size on disk
  // "IpRange.txt" exists beforehand with content longer than that, or none (0): 5,000 bytes, or
  // past 4 GiB as an earlier run leaves it, sparse behind them. A file past 2 GiB is what a
  // 32-bit file offset cannot describe: its fstat fails, and the file would be refused.
  off_t old_size;
};

constexpr off_t old_content = 5000;
constexpr off_t past_4_gib = (off_t{1} << 32) + 570;

void PrintTo(const stop_case& c, std::ostream* os) {
  *os << "line " << c.line << ", " << c.bytes << " bytes";
  if (c.old_size != 0) {
    *os << ", old file of " << c.old_size << " bytes";
  }
}

class stopped_run : public on_launcher<stop_case> {};

// Standard output is a one-page pipe already holding filler, so that the room left is exactly
// what the program writes before the chosen line: it then blocks in that line's write, and
// Ctrl+C ends it there.
TEST_P(stopped_run, leaves_the_blocks_written_before_the_line) {
  const stop_case& c = test_case();
  const temp_dir dir;
  const std::string range = range_file_in(dir);
  if (c.old_size != 0) {
    write_file(range, std::string(static_cast<std::size_t>(old_content), 'z'));
    ASSERT_EQ(truncate(range.c_str(), c.old_size), 0);
  }
  unique_fd in = input_pipe(program().typed("2"));
  fd_pair out = make_pipe();
  const std::string before_line = facts::prompt_then_line_ends() + facts::address_lines(0, c.line);
  const std::string filler = leave_room_in_pipe(out.write.get(), before_line.size());

  child_process child{program().options(in.get(), out.write.get(), dir.path())};
  in.reset();
  out.write.reset();

  const auto ended = [&] { return process_state(child.pid()) == 'Z'; };
  ASSERT_TRUE(eventually([&] {
    return full_with_writer_in(out.read.get(), child.pid(), "pipe_write") || ended();
  })) << "state "
      << process_state(child.pid()) << " in " << process_wchan(child.pid());
  // A program that ends by itself (on a refused file, say) shows what it wrote behind the filler.
  ASSERT_FALSE(ended()) << "the program ended by itself after ["
                        << printable(read_all(out.read.get()).substr(filler.size())) << "]";
  EXPECT_TRUE(program().interrupt(child));

  ASSERT_TRUE(path_exists(range));
  ASSERT_EQ(file_size(range), static_cast<long long>(c.bytes));
  EXPECT_EQ(read_file(range), translated_range_text(c.blocks * facts::block_characters));
  EXPECT_EQ(read_all(out.read.get()), filler + before_line);
  EXPECT_EQ(child.stderr_text(), "");
}

// The first block ends inside line 0.0.0.57 and goes out with the line that finds it full.
INSTANTIATE_ON_EVERY_LAUNCHER(
    stopped_run,
    ::testing::Values(stop_case{"line_0_over_an_old_file", 0, 0, 0, old_content},
                      stop_case{"line_57", 57, 0, 0, 0},
                      stop_case{"line_58_over_an_old_file", 58, 1, 570, old_content},
                      stop_case{"line_58_over_an_old_file_past_4_gib", 58, 1, 570, past_4_gib},
                      stop_case{"line_112", 112, 1, 570, 0},
                      stop_case{"line_113_over_an_old_file", 113, 2, 1137, old_content}));

struct refusal_case {
  const char* name;
  bool unprivileged;
  void (*prepare)(const temp_dir& dir);
  // Why the case cannot apply to the Windows build under wine, or nullptr.
  const char* not_under_wine = nullptr;
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

const refusal_case refusal_cases[] = {
    {"an_unwritable_directory", true,
     [](const temp_dir& dir) { ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0); }},
    {"a_read_only_file_in_a_writable_directory", true,
     [](const temp_dir& dir) {
       write_file(range_file_in(dir), "old lines\r\n", 0444);
       ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
     }},
    // As root, whom no mode stops, too: its owner made it read-only to keep it.
    {"a_read_only_file_as_the_tests_own_user", false,
     [](const temp_dir& dir) { write_file(range_file_in(dir), "old lines\r\n", 0444); }},
    {"a_directory_of_that_name", false,
     [](const temp_dir& dir) {
       ASSERT_EQ(mkdir(range_file_in(dir).c_str(), 0755), 0);
       write_file(range_file_in(dir) + "/inside", "kept");
     }},
    {"a_directory_of_that_name_without_privileges", true,
     [](const temp_dir& dir) {
       ASSERT_EQ(mkdir(range_file_in(dir).c_str(), 0777), 0);
       ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
     }},
    {"a_link_into_a_missing_directory", false,
     [](const temp_dir& dir) {
       ASSERT_EQ(symlink("missing/IpRange.txt", range_file_in(dir).c_str()), 0);
     }},
    // Opening a named pipe waits for a reader unless it is non-blocking; a reader must come first.
    {"a_named_pipe_without_a_reader", false,
     [](const temp_dir& dir) { ASSERT_EQ(mkfifo(range_file_in(dir).c_str(), 0644), 0); },
     "wine's server opens the range file for reading and writing: no named pipe lacks a reader"},
};

class unopenable_range_file : public on_launcher<refusal_case> {};

TEST_P(unopenable_range_file, is_reported_and_nothing_is_written) {
  const refusal_case& c = test_case();
  std::optional<unprivileged_program> nobody;
  if (c.unprivileged) {
    nobody.emplace(program().program_file());
  }
  const temp_dir dir;
  c.prepare(dir);
  spawn_options options = nobody && nobody->another_user()
                              ? program().unprivileged(*nobody)
                              : program().options(closed_fd, closed_fd, dir.path());
  options.cwd = dir.path();
  expect_a_reported_open_and_no_change(std::move(options), program().typed("2"), dir);
}

// The Windows build takes the cases that apply under wine: none that it cannot apply to, and,
// since wine runs only as the owner of its prefix, none as another user where the tests run as
// root (whose unprivileged runs are nobody's).
std::vector<refusal_case> refusals_under_wine() {
  std::vector<refusal_case> cases;
  for (const refusal_case& c : refusal_cases) {
    if (c.not_under_wine == nullptr && (!c.unprivileged || geteuid() != 0)) {
      cases.push_back(c);
    }
  }
  return cases;
}

INSTANTIATE_ON_LINUX_LAUNCHERS(unopenable_range_file, ::testing::ValuesIn(refusal_cases));
INSTANTIATE_ON_LAUNCHER(windows, windows_program, unopenable_range_file,
                        ::testing::ValuesIn(refusals_under_wine()));

struct creation_case {
  const char* name;
  mode_t umask;
  mode_t mode;  // of the file the program makes
};

void PrintTo(const creation_case& c, std::ostream* os) { *os << c.name; }

class created_range_file : public on_launcher<creation_case> {};

// A missing file is made with the mode 0644 less the umask, and written whatever that leaves:
// a read-only file of the run's own making is no file of someone else's to keep.
TEST_P(created_range_file, has_the_mode_0644_less_the_umask_and_is_written) {
  const creation_case& c = test_case();
  const temp_dir dir;
  const std::string range = range_file_in(dir);
  unique_fd in = input_pipe(program().typed("2"));
  fd_pair out = make_pipe();
  spawn_options options = program().options(in.get(), out.write.get(), dir.path());
  options.umask = c.umask;
  child_process child{options};
  in.reset();
  out.write.reset();
  const std::size_t first_block = translated_range_text(facts::block_characters).size();
  ASSERT_TRUE(eventually([&] { return file_size(range) >= static_cast<long long>(first_block); }))
      << "the file holds " << file_size(range) << " bytes";
  EXPECT_TRUE(program().interrupt(child));
  struct stat info {};
  ASSERT_EQ(stat(range.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, c.mode) << std::oct << (info.st_mode & 07777);
  EXPECT_EQ(read_file(range).substr(0, first_block),
            translated_range_text(facts::block_characters));
  EXPECT_EQ(child.stderr_text(), "");
}

// File modes and the umask are a POSIX matter.
INSTANTIATE_ON_LINUX_LAUNCHERS(created_range_file,
                               ::testing::Values(creation_case{"umask_022", 022, 0644},
                                                 creation_case{"umask_077", 077, 0600},
                                                 creation_case{"umask_000", 0, 0644},
                                                 creation_case{"umask_222", 0222, 0444}));

// Whether this build has AddressSanitizer, whose runtime cannot start with three descriptors; the
// program is built with the same flags as the tests. GCC says so by a macro, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define IPV4_ENUM_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IPV4_ENUM_SANITIZED_BUILD 1
#endif
#endif
#ifndef IPV4_ENUM_SANITIZED_BUILD
#define IPV4_ENUM_SANITIZED_BUILD 0
#endif

class no_descriptor_free_above_2 : public on_launcher<> {};

// The open gets descriptor 2, and no other is free to move it to: the old file must not have been
// emptied by then.
TEST_P(no_descriptor_free_above_2, leaves_an_old_range_file_unchanged) {
  const temp_dir dir;
  write_file(range_file_in(dir), "old lines\r\n");
  spawn_options options = program().options(closed_fd, closed_fd, dir.path());
  options.stderr_fd = closed_fd;
  options.open_files_limit = 3;
  expect_a_reported_open_and_no_change(std::move(options), "2\n", dir);
}

// Descriptor numbers are a POSIX matter, and wine cannot start with three; nor can the
// sanitizers' runtime, so a sanitized build has no such case.
#if !IPV4_ENUM_SANITIZED_BUILD
INSTANTIATE_ON_LINUX_LAUNCHERS(no_descriptor_free_above_2, ::testing::Values(single_run{}));
#endif

class output_into_the_range_file : public on_launcher<output_into_range_file> {};

// Standard output already writes to the range file, where both would write at their own offsets:
// the open is refused like any other, and the file keeps what the shell left of it and what the
// program wrote to standard output before the refusal. A file-size limit ends a run that would
// go on writing the file.
TEST_P(output_into_the_range_file, is_refused_and_the_file_not_emptied) {
  const output_into_range_file& c = test_case();
  const std::string unavailable = program().redirection_unavailable();
  if (!unavailable.empty()) {
    GTEST_SKIP() << unavailable;
  }
  const temp_dir dir;
  c.prepare(dir);
  write_file(dir / "input", "2\r\n");
  const std::unique_ptr<child_process> child =
      program().start_redirected("input", c.target, c.appends(), dir.path(), 1 << 20);

  ASSERT_TRUE(child->wait_for_exit(milliseconds{5000})) << "still running";
  EXPECT_TRUE(child->exited_with(facts::status_failed)) << child->status_text();
  EXPECT_EQ(child->stderr_text(), "");
  EXPECT_EQ(read_file(range_file_in(dir)), c.after_refusal());
}

INSTANTIATE_ON_EVERY_LAUNCHER(output_into_the_range_file,
                              ::testing::ValuesIn(outputs_into_range_file));

class input_from_the_range_file : public on_launcher<> {};

// Standard input read from "IpRange.txt" itself, as with `ipv4-enum < IpRange.txt`: emptied, the
// file would lose the rest that the give-back leaves to the next reader. The open is refused, and
// the file keeps every byte.
TEST_P(input_from_the_range_file, is_refused_and_the_file_kept) {
  const std::string unavailable = program().redirection_unavailable();
  if (!unavailable.empty()) {
    GTEST_SKIP() << unavailable;
  }
  const temp_dir dir;
  const std::string held = "2\r\nmore for the next reader\r\n";
  write_file(range_file_in(dir), held);
  const std::unique_ptr<child_process> child = program().start_redirected(
      std::string(facts::range_file_name), "console", false, dir.path(), 1 << 20);

  ASSERT_TRUE(child->wait_for_exit(milliseconds{5000})) << "still running";
  EXPECT_TRUE(child->exited_with(facts::status_failed)) << child->status_text();
  EXPECT_EQ(child->stderr_text(), "");
  EXPECT_EQ(read_file(dir / "console"), open_failure_output());
  EXPECT_EQ(read_file(range_file_in(dir)), held);
}

INSTANTIATE_ONCE_ON_EVERY_LAUNCHER(input_from_the_range_file);

// The standard streams of a run in which "IpRange.txt" is one object with one of them.
struct held_streams {
  unique_fd in;                         // the child's standard input
  unique_fd out;                        // the child's standard output
  unique_fd taken;                      // the reading end of standard output's pipe, if it is one
  std::unique_ptr<loop_device> device;  // standard output's device, if it is one
};

// Standard output a pipe, and "IpRange.txt" `link` to it, or to standard input's pipe.
held_streams pipes_with_a_link(const temp_dir& dir, const char* link) {
  held_streams s;
  s.in = input_pipe("2\n");
  fd_pair out = make_pipe();
  s.out = std::move(out.write);
  s.taken = std::move(out.read);
  if (symlink(link, range_file_in(dir).c_str()) != 0) {
    throw std::runtime_error("symlink");
  }
  return s;
}

// Standard output a loop device, and "IpRange.txt" a link to its node, or a node of its own with
// the same device number.
held_streams one_block_device(const temp_dir& dir, bool node_of_its_own) {
  held_streams s;
  s.device = std::make_unique<loop_device>(1 << 16, false);
  const std::string range = range_file_in(dir);
  struct stat node {};
  if (stat(s.device->path().c_str(), &node) != 0) {
    throw std::runtime_error("stat " + s.device->path());
  }
  const int made = node_of_its_own ? mknod(range.c_str(), S_IFBLK | 0600, node.st_rdev)
                                   : symlink(s.device->path().c_str(), range.c_str());
  if (made != 0) {
    throw std::runtime_error("the range file's node");
  }
  // The second node must open as the device, or the refusal would prove nothing.
  (void)open_or_throw(range, O_RDONLY);
  s.in = input_pipe("2\n");
  s.out = open_or_throw(s.device->path(), O_WRONLY);
  return s;
}

struct held_stream_case {
  const char* name;
  held_streams (*prepare)(const temp_dir& dir);
  bool needs_loop_devices;
  const char* not_under_wine;
};

void PrintTo(const held_stream_case& c, std::ostream* os) { *os << c.name; }

constexpr const char* wine_opens_by_its_server =
    "wine's server opens the range file, so /dev/fd and /proc/self name its descriptors";

const held_stream_case held_stream_cases[] = {
    // The file's blocks would go into the console's stream.
    {"standard_output_a_pipe_named_through_dev_fd_1",
     [](const temp_dir& dir) { return pipes_with_a_link(dir, "/dev/fd/1"); }, false,
     wine_opens_by_its_server},
    // The program would write into the pipe that it alone reads, until it is full, for ever.
    {"standard_input_a_pipe_named_through_proc_self_fd_0",
     [](const temp_dir& dir) { return pipes_with_a_link(dir, "/proc/self/fd/0"); }, false,
     wine_opens_by_its_server},
    // As `mkfifo IpRange.txt; cat IpRange.txt & ipv4-enum > IpRange.txt`.
    {"standard_output_the_named_pipe_of_that_name",
     [](const temp_dir& dir) {
       held_streams s;
       const std::string range = range_file_in(dir);
       if (mkfifo(range.c_str(), 0644) != 0) {
         throw std::runtime_error("mkfifo");
       }
       s.taken = open_or_throw(range, O_RDONLY | O_NONBLOCK);
       s.out = open_or_throw(range, O_WRONLY);
       s.in = input_pipe("2\n");
       return s;
     },
     false, "a named pipe in a folder is a POSIX matter; wine cannot name the Unix side's pipe"},
    // Both sinks would write the device at their own offsets.
    {"standard_output_the_block_device_it_links_to",
     [](const temp_dir& dir) { return one_block_device(dir, false); }, true,
     "loop devices are a Linux matter"},
    {"standard_output_another_node_of_the_same_block_device",
     [](const temp_dir& dir) { return one_block_device(dir, true); }, true,
     "loop devices are a Linux matter"},
};

class range_file_a_held_stream : public on_launcher<held_stream_case> {};

// "IpRange.txt" names the pipe or the block device that standard output or input already is: the
// open is refused like any other, in time, and standard output holds the prompt and the message
// and nothing of the file.
TEST_P(range_file_a_held_stream, is_refused) {
  const held_stream_case& c = test_case();
  if (c.needs_loop_devices) {
    const std::string unavailable = loop_device::unavailable();
    if (!unavailable.empty()) {
      GTEST_SKIP() << unavailable;
    }
  }
  const temp_dir dir;
  held_streams s = c.prepare(dir);
  child_process child{program().options(s.in.get(), s.out.get(), dir.path())};
  s.in.reset();
  s.out.reset();

  ASSERT_TRUE(child.wait_for_exit(milliseconds{5000})) << "still running";
  EXPECT_TRUE(child.exited_with(facts::status_failed)) << child.status_text();
  EXPECT_EQ(child.stderr_text(), "");
  const std::string expected = open_failure_output();
  if (s.device) {
    // The rest of the device is as it was: zeros.
    const std::string start = s.device->read_start(4 * expected.size());
    EXPECT_EQ(start, expected + std::string(3 * expected.size(), '\0'));
  } else {
    EXPECT_EQ(read_all(s.taken.get()), expected);
  }
}

// Not for the Windows build: each case's reason is its not_under_wine.
INSTANTIATE_ON_LINUX_LAUNCHERS(range_file_a_held_stream, ::testing::ValuesIn(held_stream_cases));

// The writes to /dev/null in a trace of strace -y: the console's address lines and the range
// file's blocks, told apart by their sizes.
struct device_writes {
  std::size_t lines = 0;
  std::size_t blocks = 0;
};

device_writes writes_to_dev_null(const std::string& trace) {
  device_writes seen;
  for (const traced_call& call : parse_trace(trace)) {
    if (call.name != "write" || !first_argument(call).ends_with("</dev/null>")) {
      continue;
    }
    seen.lines += call.result >= 9 && call.result <= 17 ? 1U : 0U;
    seen.blocks += call.result >= 544 && call.result <= 570 ? 1U : 0U;
  }
  return seen;
}

class device_of_standard_output : public on_launcher<> {};

// Devices are never one file with standard output: "IpRange.txt" a link to /dev/null, with
// standard output on /dev/null too, takes every block beside the console's lines, as a trace of
// the program's writes shows.
TEST_P(device_of_standard_output, is_written_as_the_range_file) {
  std::string strace;
  const std::string unusable = strace_unusable(strace);
  if (!unusable.empty()) {
    GTEST_SKIP() << unusable;
  }
  const temp_dir dir;
  ASSERT_EQ(symlink("/dev/null", range_file_in(dir).c_str()), 0);
  unique_fd in = input_pipe(program().typed("2"));
  unique_fd out = open_or_throw("/dev/null", O_WRONLY);
  const std::string trace = dir / "trace";
  child_process child{program().traced(strace, "write", in.get(), out.get(), dir.path(), trace)};
  in.reset();
  out.reset();

  // Ten blocks are some 400 lines.
  EXPECT_TRUE(eventually([&] {
    return path_exists(trace) && writes_to_dev_null(read_file(trace)).blocks >= 10;
  })) << child.status_text();
  // Ctrl+C for the traced program, not for strace.
  const pid_t traced = child_of(child.pid());
  ASSERT_GT(traced, 0);
  ASSERT_EQ(kill(traced, SIGINT), 0);
  ASSERT_TRUE(child.wait_for_exit());
  EXPECT_EQ(child.stderr_text(), "");
  const device_writes seen = writes_to_dev_null(read_file(trace));
  EXPECT_GE(seen.lines, 10 * 32U) << "the console's lines";
  EXPECT_GE(seen.blocks, 10U) << "the range file's blocks";
}

INSTANTIATE_ONCE_ON_EVERY_LAUNCHER(device_of_standard_output);

class named_pipe_with_a_reader : public on_launcher<> {};

// A named pipe whose reader is there first, as with `mkfifo IpRange.txt; gzip < IpRange.txt &`:
// the reader takes the file's blocks as they come.
TEST_P(named_pipe_with_a_reader, takes_the_blocks) {
  const temp_dir dir;
  ASSERT_EQ(mkfifo(range_file_in(dir).c_str(), 0644), 0);
  const unique_fd reader = open_or_throw(range_file_in(dir), O_RDONLY | O_NONBLOCK);
  unique_fd in = input_pipe(program().typed("2"));
  unique_fd out = open_or_throw("/dev/null", O_WRONLY);
  child_process child{program().options(in.get(), out.get(), dir.path())};
  in.reset();
  out.reset();

  // More than the pipe holds, so that the program waits for room again and again.
  const std::string expected = translated_range_text(200 * facts::block_characters);
  EXPECT_EQ(read_exactly(reader.get(), expected.size()), expected);
  EXPECT_TRUE(program().interrupt(child));
  EXPECT_EQ(child.stderr_text(), "");
}

INSTANTIATE_ONCE_ON_EVERY_LAUNCHER(named_pipe_with_a_reader);

}  // namespace
