// The range file "IpRange.txt": what an interrupted run leaves in it at exact lines, the places
// where it cannot be opened, standard output as the range file itself, and named pipes and devices
// in its place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <exception>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

struct stop_case {
  std::uint32_t line;  // the run is stopped in the console write of this line (0 is 0.0.0.0)
  std::size_t blocks;  // 512-character blocks on disk by then
  std::size_t bytes;   // their size on disk
  bool old_content;    // "IpRange.txt" exists beforehand with content longer than that
};

void PrintTo(const stop_case& c, std::ostream* os) {
  *os << "line " << c.line << ", " << c.bytes << " bytes" << (c.old_content ? ", old file" : "");
}

class stopped_run : public ::testing::TestWithParam<stop_case> {};

// Standard output is a one-page pipe already holding filler, so that the room left is exactly
// what the program writes before the chosen line: it then blocks in that line's write.
TEST_P(stopped_run, leaves_the_blocks_written_before_the_line) {
  const stop_case& c = GetParam();
  const temp_dir dir;
  const std::string range = dir / "IpRange.txt";
  const std::string old(5000, 'z');
  if (c.old_content) {
    write_file(range, old);
  }
  unique_fd in = input_pipe("2\n");
  fd_pair out = make_pipe();
  ASSERT_EQ(fcntl(out.write.get(), F_SETPIPE_SZ, 4096), 4096);
  ASSERT_EQ(fcntl(out.write.get(), F_GETPIPE_SZ), 4096);
  const std::string before_line = prompt_then_line_ends() + address_lines(0, c.line);
  ASSERT_LT(before_line.size(), 4096U);
  const std::string filler(4096 - before_line.size(), '#');
  write_all(out.write.get(), filler);

  child_process child{options_for(in.get(), out.write.get(), dir.path())};
  in.reset();
  out.write.reset();

  ASSERT_TRUE(eventually([&] {
    return pipe_bytes(out.read.get()) == 4096 && sleeping_in(child.pid(), "pipe_write");
  })) << "state "
      << process_state(child.pid()) << " in " << process_wchan(child.pid());
  ASSERT_TRUE(child.interrupt());
  EXPECT_TRUE(child.killed_by(SIGINT)) << child.status_text();

  ASSERT_TRUE(path_exists(range));
  const std::string file = read_file(range);
  EXPECT_EQ(file.size(), c.bytes);
  EXPECT_EQ(file, translated_range_text(c.blocks * 512));
  EXPECT_EQ(read_all(out.read.get()), filler + before_line);
  EXPECT_EQ(child.stderr_text(), "");
}

INSTANTIATE_TEST_SUITE_P(lines, stopped_run,
                         ::testing::Values(stop_case{0, 0, 0, true}, stop_case{57, 0, 0, false},
                                           stop_case{58, 1, 570, true},
                                           stop_case{112, 1, 570, false},
                                           stop_case{113, 2, 1137, true}),
                         [](const auto& p) {
                           return "line_" + std::to_string(p.param.line) +
                                  (p.param.old_content ? "_over_an_old_file" : "");
                         });

struct refusal_case {
  const char* name;
  bool unprivileged;
  void (*prepare)(const temp_dir& dir);
};

const refusal_case refusal_cases[] = {
    {"an unwritable directory", true,
     [](const temp_dir& dir) { ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0); }},
    {"a read-only file in a writable directory", true,
     [](const temp_dir& dir) {
       write_file(dir / "IpRange.txt", "old lines\r\n", 0444);
       ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
     }},
    {"a directory of that name", false,
     [](const temp_dir& dir) {
       ASSERT_EQ(mkdir((dir / "IpRange.txt").c_str(), 0755), 0);
       write_file(dir / "IpRange.txt/inside", "kept");
     }},
    {"a directory of that name, without privileges", true,
     [](const temp_dir& dir) {
       ASSERT_EQ(mkdir((dir / "IpRange.txt").c_str(), 0777), 0);
       ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
     }},
    {"a link into a missing directory", false,
     [](const temp_dir& dir) {
       ASSERT_EQ(symlink("missing/IpRange.txt", (dir / "IpRange.txt").c_str()), 0);
     }},
    // Opening a named pipe waits for a reader unless it is non-blocking; a reader must come first.
    {"a named pipe without a reader", false,
     [](const temp_dir& dir) { ASSERT_EQ(mkfifo((dir / "IpRange.txt").c_str(), 0644), 0); }},
};

// Runs choice 2 as `options` say, with pipes for standard input and output, in `dir`, and checks
// that the open is reported, that nothing else is written and that `dir` is unchanged.
void expect_a_reported_open_and_no_change(spawn_options options, const temp_dir& dir) {
  const std::string before = describe_directory(dir.path());
  unique_fd in = input_pipe("2\n");
  fd_pair out = make_pipe();
  options.stdin_fd = in.get();
  options.stdout_fd = out.write.get();
  options.cwd = dir.path();
  child_process child{options};
  in.reset();
  out.write.reset();

  EXPECT_EQ(read_all(out.read.get()), prompt_then_line_ends() + std::string(open_failure_message));
  ASSERT_TRUE(child.wait_for_exit());
  EXPECT_TRUE(child.exited_with(1)) << child.status_text();
  EXPECT_EQ(child.stderr_text(), "");
  EXPECT_EQ(describe_directory(dir.path()), before);
}

TEST(range_file, a_file_that_cannot_be_opened_is_reported_and_nothing_is_written) {
  const unprivileged_program nobody;
  for (const refusal_case& c : refusal_cases) {
    SCOPED_TRACE(c.name);
    const temp_dir dir;
    c.prepare(dir);
    expect_a_reported_open_and_no_change(c.unprivileged ? nobody.options() : spawn_options{}, dir);
  }
}

// Whether this build has AddressSanitizer, whose runtime cannot start with three descriptors; the
// program is built with the same flags as the tests. GCC says so by a macro, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized_build = true;
#elif defined(__has_feature)
constexpr bool sanitized_build = __has_feature(address_sanitizer);
#else
constexpr bool sanitized_build = false;
#endif

// The open gets descriptor 2, and no other is free to move it to: the old file must not have been
// emptied by then.
TEST(range_file, an_open_with_no_descriptor_free_above_2_leaves_an_old_file_unchanged) {
  if (sanitized_build) {
    GTEST_SKIP() << "the sanitizers' runtime cannot start with three descriptors";
  }
  const temp_dir dir;
  write_file(dir / "IpRange.txt", "old lines\r\n");
  spawn_options options;
  options.stderr_fd = closed_fd;
  options.open_files_limit = 3;
  expect_a_reported_open_and_no_change(options, dir);
}

// Standard output already writes to the range file, where both would write at their own offsets:
// the open is refused like any other, and the file keeps what the shell left of it and what the
// program wrote to standard output before the refusal.
TEST(range_file, standard_output_into_the_range_file_is_refused_and_the_file_not_emptied) {
  for (const output_into_range_file& c : outputs_into_range_file()) {
    SCOPED_TRACE(c.name());
    const temp_dir dir;
    unique_fd in = input_pipe("2\n");
    unique_fd out = c.open_in(dir);
    child_process child{options_for(in.get(), out.get(), dir.path())};
    in.reset();
    out.reset();

    ASSERT_TRUE(child.wait_for_exit(milliseconds{5000})) << "still running";
    EXPECT_TRUE(child.exited_with(1)) << child.status_text();
    EXPECT_EQ(child.stderr_text(), "");
    EXPECT_EQ(read_file(dir / "IpRange.txt"), c.after_refusal());
  }
}

// The bytes `pid` has handed to write calls so far, from /proc; 0 once it is gone.
long long bytes_written(pid_t pid) {
  std::string io;
  try {
    io = read_file("/proc/" + std::to_string(pid) + "/io");
  } catch (const std::exception&) {
    return 0;
  }
  const std::size_t at = io.find("wchar: ");
  return at == std::string::npos ? 0 : std::stoll(io.substr(at + 7));
}

// Devices are never one file with standard output: "IpRange.txt" a link to /dev/null, with
// standard output on /dev/null too, takes every line.
TEST(range_file, a_link_to_the_device_standard_output_is_on_is_written) {
  const temp_dir dir;
  ASSERT_EQ(symlink("/dev/null", (dir / "IpRange.txt").c_str()), 0);
  unique_fd in = input_pipe("2\n");
  unique_fd out = open_or_throw("/dev/null", O_WRONLY);
  child_process child{options_for(in.get(), out.get(), dir.path())};
  in.reset();
  out.reset();

  // A mebibyte is thousands of lines; the prompt and a message are a few hundred bytes.
  EXPECT_TRUE(eventually([&] { return bytes_written(child.pid()) >= (1 << 20); }))
      << child.status_text();
  ASSERT_TRUE(child.interrupt());
  EXPECT_TRUE(child.killed_by(SIGINT)) << child.status_text();
  EXPECT_EQ(child.stderr_text(), "");
}

// A named pipe whose reader is there first, as with `mkfifo IpRange.txt; gzip < IpRange.txt &`:
// the reader takes the file's blocks as they come.
TEST(range_file, a_named_pipe_whose_reader_came_first_takes_the_blocks) {
  const temp_dir dir;
  ASSERT_EQ(mkfifo((dir / "IpRange.txt").c_str(), 0644), 0);
  const unique_fd reader = open_or_throw(dir / "IpRange.txt", O_RDONLY | O_NONBLOCK);
  unique_fd in = input_pipe("2\n");
  unique_fd out = open_or_throw("/dev/null", O_WRONLY);
  child_process child{options_for(in.get(), out.get(), dir.path())};
  in.reset();
  out.reset();

  // More than the pipe holds, so that the program waits for room again and again.
  const std::string expected = translated_range_text(200 * 512);
  EXPECT_EQ(read_exactly(reader.get(), expected.size()), expected);
  ASSERT_TRUE(child.interrupt());
  EXPECT_TRUE(child.killed_by(SIGINT)) << child.status_text();
  EXPECT_EQ(child.stderr_text(), "");
}

}  // namespace
