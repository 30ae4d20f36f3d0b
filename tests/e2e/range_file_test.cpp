// The range file "IpRange.txt": what an interrupted run leaves in it at exact lines, what the
// program does when the open refuses it, standard output as the range file itself, and, for the
// Windows build, standard input as that file, both streams on other files beside it, the reasons
// of its refusals and named pipes and devices in its place. The POSIX platform's reasons for each
// refusal are the platform suite's (tests/platform).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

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
  void (*prepare)(const temp_dir& dir);
  // The system refuses the open to a user without privileges alone: not for the Windows build
  // where the tests run as root, since wine runs only as the owner of its prefix.
  bool without_privileges = false;
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

// As root, whom no mode stops, too: its owner made it read-only to keep it.
const refusal_case read_only_file{
    "a_read_only_file_as_the_tests_own_user",
    [](const temp_dir& dir) { write_file(range_file_in(dir), "old lines\r\n", 0444); }};

// The Windows build's refusals, which windows.cpp tells apart; on POSIX the platform suite
// (tests/platform) holds every reason, and one refusal here shows what the program then does.
const refusal_case refusals_under_wine[] = {
    {"an_unwritable_directory",
     [](const temp_dir& dir) { ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0); }, true},
    {"a_read_only_file_in_a_writable_directory",
     [](const temp_dir& dir) {
       write_file(range_file_in(dir), "old lines\r\n", 0444);
       ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
     },
     true},
    read_only_file,
    {"a_directory_of_that_name",
     [](const temp_dir& dir) {
       ASSERT_EQ(mkdir(range_file_in(dir).c_str(), 0755), 0);
       write_file(range_file_in(dir) + "/inside", "kept");
     }},
    {"a_directory_of_that_name_without_privileges",
     [](const temp_dir& dir) {
       ASSERT_EQ(mkdir(range_file_in(dir).c_str(), 0777), 0);
       ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
     },
     true},
    {"a_link_into_a_missing_directory",
     [](const temp_dir& dir) {
       ASSERT_EQ(symlink("missing/IpRange.txt", range_file_in(dir).c_str()), 0);
     }},
};

class unopenable_range_file : public on_launcher<refusal_case> {};

TEST_P(unopenable_range_file, is_reported_and_nothing_is_written) {
  const temp_dir dir;
  test_case().prepare(dir);
  expect_a_reported_open_and_no_change(program().options(closed_fd, closed_fd, dir.path()),
                                       program().typed("2"), dir);
}

std::vector<refusal_case> applicable_under_wine() {
  std::vector<refusal_case> cases;
  for (const refusal_case& c : refusals_under_wine) {
    if (!c.without_privileges || geteuid() != 0) {
      cases.push_back(c);
    }
  }
  return cases;
}

INSTANTIATE_ON_LINUX_LAUNCHERS(unopenable_range_file, ::testing::Values(read_only_file));
INSTANTIATE_ON_LAUNCHER(windows, windows_program, unopenable_range_file,
                        ::testing::ValuesIn(applicable_under_wine()));

constexpr std::string_view old_range_text = "old lines\r\n";

// Standard output onto "IpRange.txt" itself, as a shell gives it with `>` or `>>`, through the
// file's own name or through "link", a hard link to it. The file holds text of its own before
// the run.
struct output_into_range_file {
  const char* name;
  const char* redirection;  // ">" (the shell empties the file first) or ">>"
  const char* target;       // "IpRange.txt" or "link"

  [[nodiscard]] bool appends() const { return std::string_view(redirection) == ">>"; }
  // Makes "IpRange.txt" with its old text in `dir`, and the link where the target is one.
  void prepare(const temp_dir& dir) const {
    write_file(range_file_in(dir), old_range_text);
    if (std::string_view(target) != facts::range_file_name) {
      ASSERT_EQ(link(range_file_in(dir).c_str(), (dir / target).c_str()), 0);
    }
  }
  // What the file must then hold after a run refused by the program: what the shell kept of
  // the old text, then the prompt, the two line ends and the message.
  [[nodiscard]] std::string after_refusal() const {
    return (appends() ? std::string(old_range_text) : std::string()) + open_failure_output();
  }
};

// The redirection as a shell writes it, such as ">> IpRange.txt".
void PrintTo(const output_into_range_file& c, std::ostream* os) {
  *os << c.redirection << " " << c.target;
}

constexpr output_into_range_file outputs_into_range_file[] = {
    {"truncated_by_its_name", ">", "IpRange.txt"},
    {"appended_to_by_its_name", ">>", "IpRange.txt"},
    {"truncated_through_a_hard_link", ">", "link"},
};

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
  if (HasFatalFailure()) {
    return;
  }
  write_file(dir / "input", "2\r\n");
  const std::unique_ptr<child_process> child =
      program().start_redirected("input", c.target, c.appends(), dir.path(), 1 << 20);

  ASSERT_TRUE(child->wait_for_exit(milliseconds{5000})) << "still running";
  EXPECT_TRUE(child->exited_with(facts::status_failed)) << child->status_text();
  EXPECT_EQ(child->stderr_text(), "");
  EXPECT_EQ(read_file(range_file_in(dir)), c.after_refusal());
}

// On Linux one redirection shows the program's reaction; the platform suite tells standard
// output's file from any other however it is named. The Windows build tells them apart in
// windows.cpp, which only these runs reach.
INSTANTIATE_ON_LINUX_LAUNCHERS(output_into_the_range_file,
                               ::testing::Values(outputs_into_range_file[1]));
INSTANTIATE_ON_LAUNCHER(windows, windows_program, output_into_the_range_file,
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

// The Windows build's check of standard input; on POSIX the platform suite's.
INSTANTIATE_ON_LAUNCHER(windows, windows_program, input_from_the_range_file,
                        ::testing::Values(single_run{}));

class streams_beside_the_range_file : public on_launcher<> {};

// Standard input and output on files of their own, "input" and "console" beside "IpRange.txt" on
// the same volume, opened by name so that their identities can be read: neither is the range
// file, which is emptied and written. Wine gives these handles, as those of the refusals above,
// GetFileInformationByHandleEx(FileIdInfo), so these runs compare by it; none reaches the
// fallback to GetFileInformationByHandle. Wine's file ID is the Linux inode, with zeroes in its
// high 64 bits, and every file here has one serial, so a comparison of the ID's low half alone,
// or of the ID without the serial, is not shown wrong here. The file-size limit ends the run.
TEST_P(streams_beside_the_range_file, leave_the_range_file_written) {
  const std::string unavailable = program().redirection_unavailable();
  if (!unavailable.empty()) {
    GTEST_SKIP() << unavailable;
  }
  const temp_dir dir;
  write_file(range_file_in(dir), old_range_text);
  write_file(dir / "input", "2\r\n");
  const std::unique_ptr<child_process> child =
      program().start_redirected("input", "console", false, dir.path(), 1 << 20);

  ASSERT_TRUE(child->wait_for_exit(milliseconds{5000})) << "still running";
  EXPECT_EQ(child->stderr_text(), "");
  std::size_t blocks = 0;
  EXPECT_TRUE(is_block_prefix(read_file(range_file_in(dir)), &blocks)) << child->status_text();
}

// The Windows build tells the files apart in windows.cpp; on POSIX the platform suite does.
INSTANTIATE_ON_LAUNCHER(windows, windows_program, streams_beside_the_range_file,
                        ::testing::Values(single_run{}));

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

// The Windows build's handling of a character device; on POSIX the platform suite opens the
// link beside standard output on /dev/null.
INSTANTIATE_ON_LAUNCHER(windows, windows_program, device_of_standard_output,
                        ::testing::Values(single_run{}));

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

// The Windows build's open of a named pipe, which wine's server opens; on POSIX the platform
// suite opens one beside standard streams that are pipes, and the lost-console runs write
// blocks to one.
INSTANTIATE_ON_LAUNCHER(windows, windows_program, named_pipe_with_a_reader,
                        ::testing::Values(single_run{}));

}  // namespace
