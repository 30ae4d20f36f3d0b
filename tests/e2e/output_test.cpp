// The bytes on standard output and in the range file for whole runs that are cut short, and how
// the program behaves when standard output goes away or is missing.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// Characters of lines 0 to count - 1, each LF counted as one.
std::size_t characters_of_lines(std::size_t count) {
  std::size_t characters = 0;
  for (std::uint32_t index = 0; index < count; ++index) {
    characters += address_line(index).size() - 1;
  }
  return characters;
}

TEST(output, an_invalid_choice_writes_the_same_bytes_to_a_pipe_and_a_file_whatever_the_arguments) {
  const std::vector<std::string> no_arguments;
  const std::vector<std::string> arguments{"x", "--help", "-1"};
  for (const bool to_file : {false, true}) {
    for (const std::vector<std::string>* argv : {&no_arguments, &arguments}) {
      SCOPED_TRACE(std::string(to_file ? "file" : "pipe") +
                   (argv->empty() ? "" : ", with arguments"));
      const temp_dir dir;
      unique_fd in = input_pipe("7\n");
      fd_pair out = make_pipe();
      unique_fd console_file;
      if (to_file) {
        console_file = open_or_throw(dir / "console", O_WRONLY | O_CREAT | O_TRUNC);
      }
      spawn_options options;
      options.argv = *argv;
      options.stdin_fd = in.get();
      options.stdout_fd = to_file ? console_file.get() : out.write.get();
      options.cwd = dir.path();
      child_process child{options};
      in.reset();
      out.write.reset();
      console_file.reset();

      const std::string written = to_file ? "" : read_all(out.read.get());
      ASSERT_TRUE(child.wait_for_exit());
      EXPECT_TRUE(child.exited_with(1)) << child.status_text();
      EXPECT_EQ(to_file ? read_file(dir / "console") : written,
                prompt_then_line_ends() + std::string(invalid_message));
      EXPECT_EQ(child.stderr_text(), "");
      EXPECT_FALSE(path_exists(dir / "IpRange.txt"));
    }
  }
}

// Both choices with standard output a regular file, interrupted once the console has passed the
// line 0.1.0.0: whole lines only, and for choice 2 a file of whole blocks that lags the console
// by less than one block.
TEST(output, an_interrupted_run_leaves_whole_lines_and_whole_blocks) {
  constexpr std::size_t lines_wanted = 65600;
  const std::size_t console_wanted =
      prompt_then_line_ends().size() + address_lines(0, lines_wanted).size();
  for (const char* choice : {"1\n", "2\n"}) {
    SCOPED_TRACE(choice);
    const temp_dir dir;
    unique_fd in = input_pipe(choice);
    unique_fd console_file = open_or_throw(dir / "console", O_WRONLY | O_CREAT | O_TRUNC);
    child_process child{options_for(in.get(), console_file.get(), dir.path())};
    in.reset();
    console_file.reset();

    ASSERT_TRUE(eventually(
        [&] { return file_size(dir / "console") >= static_cast<long long>(console_wanted); }));
    ASSERT_TRUE(child.interrupt());
    EXPECT_TRUE(child.killed_by(SIGINT)) << child.status_text();
    EXPECT_EQ(child.stderr_text(), "");

    std::size_t lines = 0;
    ASSERT_TRUE(is_console_prefix(read_file(dir / "console"), &lines));
    EXPECT_GE(lines, lines_wanted);
    if (choice[0] == '1') {
      EXPECT_FALSE(path_exists(dir / "IpRange.txt"));
      continue;
    }
    std::size_t blocks = 0;
    ASSERT_TRUE(is_block_prefix(read_file(dir / "IpRange.txt"), &blocks));
    // The file has every character of the lines on the console, and at most the next line more,
    // all but its pending block.
    EXPECT_LE(characters_of_lines(lines), (blocks + 1) * 512);
    EXPECT_LT(blocks * 512, characters_of_lines(lines + 1));
  }
}

TEST(output, choice_1_ends_by_itself_with_status_1_when_the_reader_goes_away) {
  const temp_dir dir;
  unique_fd in = input_pipe("1\n");
  fd_pair out = make_pipe();
  child_process child{options_for(in.get(), out.write.get(), dir.path())};
  in.reset();
  out.write.reset();

  const std::string expected = prompt_then_line_ends() + address_lines(0, 20);
  EXPECT_EQ(read_exactly(out.read.get(), expected.size()), expected);
  out.read.reset();
  ASSERT_TRUE(child.wait_for_exit(milliseconds{5000})) << "still running without a reader";
  EXPECT_TRUE(child.exited_with(1)) << child.status_text();
  EXPECT_EQ(child.stderr_text(), "");
  EXPECT_FALSE(path_exists(dir / "IpRange.txt"));
}

// With choice 2 the file is still worth writing once the console is gone.
TEST(output, choice_2_goes_on_writing_the_file_when_the_reader_goes_away) {
  const temp_dir dir;
  const std::string range = dir / "IpRange.txt";
  unique_fd in = input_pipe("2\n");
  fd_pair out = make_pipe();
  child_process child{options_for(in.get(), out.write.get(), dir.path())};
  in.reset();
  out.write.reset();

  const std::string expected = prompt_then_line_ends() + address_lines(0, 20);
  EXPECT_EQ(read_exactly(out.read.get(), expected.size()), expected);
  out.read.reset();
  const long long size_at_close = file_size(range);
  ASSERT_TRUE(eventually([&] { return file_size(range) >= size_at_close + (1 << 20); }))
      << "the file stopped at " << file_size(range) << " bytes; " << child.status_text();
  ASSERT_TRUE(child.running()) << child.status_text();
  ASSERT_TRUE(child.interrupt());
  EXPECT_TRUE(child.killed_by(SIGINT)) << child.status_text();
  EXPECT_EQ(child.stderr_text(), "");
  std::size_t blocks = 0;
  EXPECT_TRUE(is_block_prefix(read_file(range), &blocks));
}

struct closed_output_case {
  const char* input;
  bool keeps_running;  // only the range file still takes lines
};

// The program starts without descriptor 1: the console fails from its first write, and the
// range file must not take descriptor 1's place.
TEST(output, a_missing_standard_output_fails_the_console_but_not_the_file) {
  const closed_output_case cases[] = {{"7\n", false}, {"1\n", false}, {"2\n", true}};
  for (const closed_output_case& c : cases) {
    SCOPED_TRACE(c.input);
    const temp_dir dir;
    const std::string range = dir / "IpRange.txt";
    unique_fd in = input_pipe(c.input);
    child_process child{options_for(in.get(), closed_fd, dir.path())};
    in.reset();

    if (!c.keeps_running) {
      ASSERT_TRUE(child.wait_for_exit(milliseconds{5000})) << "still running with no sink";
      EXPECT_TRUE(child.exited_with(1)) << child.status_text();
      EXPECT_FALSE(path_exists(range));
    } else {
      ASSERT_TRUE(eventually([&] { return file_size(range) >= (1 << 20); }))
          << "the file stopped at " << file_size(range) << " bytes; " << child.status_text();
      ASSERT_TRUE(child.interrupt());
      EXPECT_TRUE(child.killed_by(SIGINT)) << child.status_text();
      std::size_t blocks = 0;
      EXPECT_TRUE(is_block_prefix(read_file(range), &blocks));
    }
    EXPECT_EQ(child.stderr_text(), "");
  }
}

// Descriptors left non-blocking by whoever started the program: it waits for input and for room
// in the pipe instead of taking "not ready" for the end of input or a failed write.
TEST(output, non_blocking_descriptors_are_waited_on) {
  const temp_dir dir;
  fd_pair in = make_pipe();
  fd_pair out = make_pipe();
  ASSERT_EQ(fcntl(out.write.get(), F_SETPIPE_SZ, 4096), 4096);
  for (const int fd : {in.read.get(), out.write.get()}) {
    ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
  }
  child_process child{options_for(in.read.get(), out.write.get(), dir.path())};
  in.read.reset();
  out.write.reset();

  EXPECT_EQ(read_exactly(out.read.get(), prompt_bytes().size()), prompt_bytes());
  eventually([&] { return !child.running() || process_state(child.pid()) == 'S'; });
  ASSERT_TRUE(child.running()) << "no wait for input; " << child.status_text();
  write_all(in.write.get(), "1\n");
  // Far more than the pipe holds, so that the program finds it full many times.
  const std::string expected = "\r\n\r\n" + address_lines(0, 20000);
  EXPECT_EQ(read_exactly(out.read.get(), expected.size()), expected);
  ASSERT_TRUE(child.interrupt());
  EXPECT_TRUE(child.killed_by(SIGINT)) << child.status_text();
  EXPECT_EQ(child.stderr_text(), "");
}

// A range file on a full disk and a console that is gone or never was: no sink can take a line,
// so the run ends by itself, with status 1.
TEST(output, a_run_with_no_working_sink_left_ends_with_status_1) {
  if (!path_exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full";
  }
  for (const bool reader_goes_away : {false, true}) {
    SCOPED_TRACE(reader_goes_away ? "the reader goes away" : "no standard output");
    const temp_dir dir;
    ASSERT_EQ(symlink("/dev/full", (dir / "IpRange.txt").c_str()), 0);
    unique_fd in = input_pipe("2\n");
    fd_pair out = make_pipe();
    child_process child{options_for(in.get(), reader_goes_away ? out.write.get() : closed_fd, dir.path())};
    in.reset();
    out.write.reset();

    if (reader_goes_away) {
      const std::string expected = prompt_then_line_ends() + address_lines(0, 20);
      EXPECT_EQ(read_exactly(out.read.get(), expected.size()), expected);
      out.read.reset();
    }
    ASSERT_TRUE(child.wait_for_exit(milliseconds{5000})) << "still running with no sink";
    EXPECT_TRUE(child.exited_with(1)) << child.status_text();
    EXPECT_EQ(child.stderr_text(), "");
  }
}

}  // namespace
