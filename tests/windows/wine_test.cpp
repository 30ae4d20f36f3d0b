// The Windows build under wine, through pipes and files: its bytes against the Linux build's,
// the choice table, the give-back on a file, the range file stopped at chosen lines or refused,
// standard output onto it, its flush to storage, and a reader that goes away. Wine starts
// slowly, so each test keeps its launches few.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace {

constexpr std::string_view windows_program_path = IPV4_ENUM_EXE;
constexpr std::string_view wine_path = IPV4_ENUM_WINE;
constexpr std::string_view wine_prefix = IPV4_ENUM_WINE_PREFIX;

// Why the Windows build cannot run here, or nothing when it can.
std::string missing_tool() {
  if (windows_program_path.empty()) {
    return "no Windows build: x86_64-w64-mingw32-g++ was not found when the build was configured";
  }
  if (wine_path.empty()) {
    return "wine was not found when the build was configured";
  }
  if (!path_exists(std::string(windows_program_path))) {
    return "the Windows build " + std::string(windows_program_path) + " is missing";
  }
  return {};
}

class wine : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = missing_tool();
    if (!missing.empty()) {
      GTEST_SKIP() << missing;
    }
    ASSERT_TRUE(path_exists(std::string(wine_prefix) + "/drive_c"))
        << "no wine prefix at " << wine_prefix << "; ctest makes it before these tests";
    // Every launch inherits these: the shared prefix, and no wine diagnostics on standard error.
    ASSERT_EQ(setenv("WINEPREFIX", std::string(wine_prefix).c_str(), 1), 0);
    ASSERT_EQ(setenv("WINEDEBUG", "-all", 1), 0);
  }
};

// The Windows build under wine, with the given standard input and output, in `cwd`.
spawn_options windows_program(int stdin_fd, int stdout_fd, const std::string& cwd,
                              const std::vector<std::string>& arguments = {}) {
  spawn_options options = options_for(stdin_fd, stdout_fd, cwd);
  options.binary = std::string(wine_path);
  options.argv = {"wine", std::string(windows_program_path)};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  return options;
}

// Ctrl+C as wine can give it: SIGINT becomes a console control event, and with no handler of
// the program's the system's default one ends the process at once. Wine's ends it with status
// 0, where Windows gives STATUS_CONTROL_C_EXIT (0xC000013A, whose low byte a wait shows).
void press_ctrl_c(child_process& child) {
  ASSERT_TRUE(child.interrupt()) << "still running after Ctrl+C";
  EXPECT_TRUE(child.exited_with(0) || child.exited_with(0x3A)) << child.status_text();
}

// What a run with standard output a pipe writes before it ends by itself, its exit status
// and its standard error.
struct finished_run {
  std::string output;
  std::string status;
  std::string errors;
};

finished_run run_to_the_end(const spawn_options& options, std::string_view input) {
  unique_fd in = input_pipe(input);
  fd_pair out = make_pipe();
  spawn_options with_pipes = options;
  with_pipes.stdin_fd = in.get();
  with_pipes.stdout_fd = out.write.get();
  child_process child{with_pipes};
  in.reset();
  out.write.reset();
  finished_run run;
  run.output = read_all(out.read.get());
  if (!child.wait_for_exit()) {
    run.status = "still running";
    return run;
  }
  run.status = child.status_text();
  run.errors = child.stderr_text();
  return run;
}

// Where two texts of one length first differ.
std::size_t first_difference(const std::string& a, const std::string& b) {
  const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first;
  return static_cast<std::size_t>(at - a.begin());
}

std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      static constexpr char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 0xFU];
    }
  }
  return out;
}

enum class branch { invalid, screen, file_and_screen };

struct choice_case {
  std::string_view input;
  branch expected;
};

// A Ctrl+Z byte behind a blank in the first read of 4,096 bytes, and a choice in the second
// read: from a pipe or a file, which GetFileType tells from a console, the input ended at the
// Ctrl+Z; a console would go on to the choice.
const std::string choice_after_ctrl_z = " \x1a" + std::string(4094, ' ') + "1\n";

// Inputs that reach each branch through the Windows reading path: CR LF, a Ctrl+Z byte from a
// pipe (which ends the input there for good), the end of the pipe, and the number rules.
// Octal escapes end where a digit follows: \032 is Ctrl+Z.
const choice_case choice_cases[] = {
    {choice_after_ctrl_z, branch::invalid},
    {"1\n", branch::screen},
    {"2\r\n", branch::file_and_screen},
    {"\r\n\r\n 1\r\n", branch::screen},
    {"+1", branch::screen},
    {"02\n", branch::file_and_screen},
    {"0x2\n", branch::file_and_screen},
    {"1\x1a", branch::screen},
    {"2\0325\n", branch::file_and_screen},
    {"3\n", branch::invalid},
    {"0\r\n", branch::invalid},
    {"-1\n", branch::invalid},
    {"", branch::invalid},
    {"   \r\n\r\n\t", branch::invalid},
    {"\0321\n", branch::invalid},
    {"+", branch::invalid},
    {"0x\r\n", branch::invalid},
    {"abc\n", branch::invalid},
    {"08\n", branch::invalid},
    {"2147483648\n", branch::invalid},
    {"0000000000000001\n", branch::invalid},
    {"0x100000001\n", branch::invalid},
};

// Each input under wine, and for the invalid ones the Linux build too: the same bytes, the
// same status, nothing on standard error.
TEST_F(wine, each_input_takes_its_branch_with_the_linux_bytes) {
  const std::string invalid_output = prompt_then_line_ends() + std::string(invalid_message);
  for (const choice_case& c : choice_cases) {
    SCOPED_TRACE("input [" + printable(c.input) + "]");
    const temp_dir dir;
    if (c.expected == branch::invalid) {
      const finished_run windows_run =
          run_to_the_end(windows_program(closed_fd, closed_fd, dir.path()), c.input);
      const finished_run linux_run =
          run_to_the_end(options_for(closed_fd, closed_fd, dir.path()), c.input);
      EXPECT_EQ(windows_run.output, invalid_output);
      EXPECT_EQ(windows_run.output, linux_run.output);
      EXPECT_EQ(windows_run.status, "exit status 1");
      EXPECT_EQ(windows_run.status, linux_run.status);
      EXPECT_EQ(windows_run.errors, "");
      EXPECT_FALSE(path_exists(dir / "IpRange.txt"));
      continue;
    }
    unique_fd in = input_pipe(c.input);
    fd_pair out = make_pipe();
    child_process child{windows_program(in.get(), out.write.get(), dir.path())};
    in.reset();
    out.write.reset();
    const std::string head = prompt_then_line_ends() + address_lines(0, 3);
    EXPECT_EQ(read_exactly(out.read.get(), head.size()), head);
    // The range file is opened before the first line goes out.
    EXPECT_EQ(path_exists(dir / "IpRange.txt"), c.expected == branch::file_and_screen);
    press_ctrl_c(child);
    EXPECT_EQ(child.stderr_text(), "");
  }
}

// Standard input that holds no choice, standard output a file, and arguments, which the program
// ignores.
TEST_F(wine, no_input_a_file_as_output_and_arguments_change_nothing) {
  const temp_dir dir;
  write_file(dir / "empty", "");
  const unique_fd empty_file = open_or_throw(dir / "empty", O_RDONLY);
  const unique_fd dev_null = open_or_throw("/dev/null", O_RDONLY);
  const struct {
    const char* name;
    int stdin_fd;
    bool output_to_file;
    std::vector<std::string> arguments;
  } cases[] = {
      {"/dev/null", dev_null.get(), false, {}},
      {"an empty file", empty_file.get(), false, {}},
      {"no standard input", closed_fd, false, {}},
      {"output to a file", dev_null.get(), true, {}},
      {"arguments", dev_null.get(), false, {"x", "/?", "-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fd_pair out = make_pipe();
    unique_fd console_file;
    if (c.output_to_file) {
      console_file = open_or_throw(dir / "console", O_WRONLY | O_CREAT | O_TRUNC);
    }
    child_process child{windows_program(c.stdin_fd,
                                        c.output_to_file ? console_file.get() : out.write.get(),
                                        dir.path(), c.arguments)};
    out.write.reset();
    console_file.reset();
    const std::string written = read_all(out.read.get());
    ASSERT_TRUE(child.wait_for_exit());
    EXPECT_TRUE(child.exited_with(1)) << child.status_text();
    EXPECT_EQ(c.output_to_file ? read_file(dir / "console") : written,
              prompt_then_line_ends() + std::string(invalid_message));
    EXPECT_EQ(child.stderr_text(), "");
  }
  EXPECT_FALSE(path_exists(dir / "IpRange.txt"));
}

// The first mebibyte of both choices, past the carry into 0.1.0.0, from both builds; then the
// reader goes away. Choice 1 then ends by itself with status 1; choice 2 goes on writing the
// file until Ctrl+C.
TEST_F(wine, both_choices_write_the_linux_bytes_until_the_reader_goes_away) {
  constexpr std::size_t compared = std::size_t{1} << 20;
  ASSERT_GT(compared, prompt_then_line_ends().size() + address_lines(0, 65537).size());
  for (const std::string_view choice : {"1\n", "2\n"}) {
    SCOPED_TRACE(choice);
    std::string outputs[2];
    for (const bool on_windows : {false, true}) {
      SCOPED_TRACE(on_windows ? "Windows build" : "Linux build");
      const temp_dir dir;
      const std::string range = dir / "IpRange.txt";
      unique_fd in = input_pipe(choice);
      fd_pair out = make_pipe();
      child_process child{on_windows ? windows_program(in.get(), out.write.get(), dir.path())
                                     : options_for(in.get(), out.write.get(), dir.path())};
      in.reset();
      out.write.reset();
      outputs[on_windows ? 1 : 0] = read_exactly(out.read.get(), compared);
      out.read.reset();
      if (choice == "1\n") {
        ASSERT_TRUE(child.wait_for_exit(milliseconds{5000})) << "still running without a reader";
        EXPECT_TRUE(child.exited_with(1)) << child.status_text();
        EXPECT_FALSE(path_exists(range));
      } else if (on_windows) {
        const long long size_at_close = file_size(range);
        ASSERT_TRUE(eventually([&] { return file_size(range) >= size_at_close + (1 << 20); }))
            << "the file stopped at " << file_size(range) << " bytes; " << child.status_text();
        press_ctrl_c(child);
        std::size_t blocks = 0;
        EXPECT_TRUE(is_block_prefix(read_file(range), &blocks));
      } else {
        ASSERT_TRUE(child.interrupt());
        EXPECT_TRUE(child.killed_by(SIGINT)) << child.status_text();
      }
      EXPECT_EQ(child.stderr_text(), "");
    }
    EXPECT_TRUE(outputs[0] == outputs[1])
        << "the builds differ from byte " << first_difference(outputs[0], outputs[1]);
    std::size_t lines = 0;
    const std::string whole_lines = outputs[1].substr(0, outputs[1].rfind('\n') + 1);
    EXPECT_TRUE(is_console_prefix(whole_lines, &lines));
  }
}

// Both choices with standard output a regular file, stopped by Ctrl+C once the console has passed
// the line 0.1.0.0: whole lines only, and for choice 2 a file of whole blocks, never closed,
// that lags the console by less than one block.
TEST_F(wine, ctrl_c_leaves_whole_lines_and_whole_blocks) {
  constexpr std::size_t lines_wanted = 65600;
  const std::size_t console_wanted =
      prompt_then_line_ends().size() + address_lines(0, lines_wanted).size();
  for (const char* choice : {"1\n", "2\n"}) {
    SCOPED_TRACE(choice);
    const temp_dir dir;
    unique_fd in = input_pipe(choice);
    unique_fd console_file = open_or_throw(dir / "console", O_WRONLY | O_CREAT | O_TRUNC);
    child_process child{windows_program(in.get(), console_file.get(), dir.path())};
    in.reset();
    console_file.reset();
    ASSERT_TRUE(eventually(
        [&] { return file_size(dir / "console") >= static_cast<long long>(console_wanted); }));
    press_ctrl_c(child);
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
    std::size_t characters = 0;
    for (std::uint32_t index = 0; index < lines; ++index) {
      characters += address_line(index).size() - 1;
    }
    const std::size_t next_line = address_line(static_cast<std::uint32_t>(lines)).size() - 1;
    EXPECT_LE(characters, (blocks + 1) * 512);
    EXPECT_LT(blocks * 512, characters + next_line);
  }
}

struct stop_case {
  std::uint32_t line;  // the run is stopped in the console write of this line (0 is 0.0.0.0)
  std::size_t blocks;  // 512-character blocks on disk by then
  std::size_t bytes;   // their size on disk
  bool old_content;    // "IpRange.txt" exists beforehand with content longer than that
};

void PrintTo(const stop_case& c, std::ostream* os) {
  *os << "line " << c.line << ", " << c.bytes << " bytes" << (c.old_content ? ", old file" : "");
}

class stopped_run : public wine, public ::testing::WithParamInterface<stop_case> {};

// Standard output is a one-page pipe already holding filler, so that the room left is exactly
// what the program writes before the chosen line: it then blocks in that line's WriteFile, and
// Ctrl+C ends it there.
TEST_P(stopped_run, leaves_the_blocks_written_before_the_line) {
  const stop_case& c = GetParam();
  const temp_dir dir;
  const std::string range = dir / "IpRange.txt";
  if (c.old_content) {
    write_file(range, std::string(5000, 'z'));
  }
  unique_fd in = input_pipe("2\n");
  fd_pair out = make_pipe();
  ASSERT_EQ(fcntl(out.write.get(), F_SETPIPE_SZ, 4096), 4096);
  ASSERT_EQ(fcntl(out.write.get(), F_GETPIPE_SZ), 4096);
  const std::string before_line = prompt_then_line_ends() + address_lines(0, c.line);
  ASSERT_LT(before_line.size(), 4096U);
  const std::string filler(4096 - before_line.size(), '#');
  write_all(out.write.get(), filler);

  child_process child{windows_program(in.get(), out.write.get(), dir.path())};
  in.reset();
  out.write.reset();

  ASSERT_TRUE(eventually([&] {
    return pipe_bytes(out.read.get()) == 4096 && sleeping_in(child.pid(), "pipe_write");
  })) << "state "
      << process_state(child.pid()) << " in " << process_wchan(child.pid());
  press_ctrl_c(child);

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
                                           stop_case{113, 2, 1137, false}),
                         [](const auto& p) {
                           return "line_" + std::to_string(p.param.line) +
                                  (p.param.old_content ? "_over_an_old_file" : "");
                         });

struct give_back_case {
  std::string name;
  std::string input;
  off_t offset;     // where standard input is left: just behind the last byte the choice used
  off_t start = 0;  // where the program finds it
};

// Every input is an invalid choice, so the program ends by itself and SetFilePointer gives back
// what it read ahead; the test's descriptor shares the file position with the program's
// standard input, as a following command of a shell would.
TEST_F(wine, a_file_as_input_is_left_just_behind_the_choice) {
  const give_back_case cases[] = {
      {"CR LF after the number", "7\r\nrest", 1},
      {"LF after the number", "7\nrest", 1},
      {"blank lines before the number", "  \r\n\r\n 7 x", 8},
      {"a sign without a digit", "+x", 0},
      {"Ctrl+Z after the number", "7\032rest", 1},
      {"Ctrl+Z after blanks", "  \r\n\0327", 4},
      {"Ctrl+Z in the first read, a choice in the second", choice_after_ctrl_z, 1},
      {"CR LF split by the first read", std::string(4095, ' ') + "\r\n7\r\n", 4098},
      {"many blanks after the number", "7" + std::string(5000, ' '), 1},
      {"a file already read in part", "skip 7\r\nrest", 6, 5},
  };
  for (const give_back_case& c : cases) {
    SCOPED_TRACE(c.name);
    const temp_dir dir;
    write_file(dir / "input", c.input);
    const unique_fd in = open_or_throw(dir / "input", O_RDONLY);
    ASSERT_EQ(lseek(in.get(), c.start, SEEK_SET), c.start);
    fd_pair out = make_pipe();
    child_process child{windows_program(in.get(), out.write.get(), dir.path())};
    out.write.reset();
    EXPECT_EQ(read_all(out.read.get()), prompt_then_line_ends() + std::string(invalid_message));
    ASSERT_TRUE(child.wait_for_exit());
    EXPECT_TRUE(child.exited_with(1)) << child.status_text();
    EXPECT_EQ(child.stderr_text(), "");
    EXPECT_EQ(lseek(in.get(), 0, SEEK_CUR), c.offset);
    EXPECT_EQ(read_all(in.get()), c.input.substr(static_cast<std::size_t>(c.offset)));
  }
}

// CreateFileA refuses a directory of that name and a path through a missing directory: the
// message, status 1, no address line, and nothing changed on disk.
TEST_F(wine, a_range_file_that_cannot_be_opened_is_reported) {
  const struct {
    const char* name;
    void (*prepare)(const temp_dir& dir);
  } cases[] = {
      {"a directory of that name",
       [](const temp_dir& dir) {
         ASSERT_EQ(mkdir((dir / "IpRange.txt").c_str(), 0755), 0);
         write_file(dir / "IpRange.txt/inside", "kept");
       }},
      {"a link into a missing directory",
       [](const temp_dir& dir) {
         ASSERT_EQ(symlink("missing/IpRange.txt", (dir / "IpRange.txt").c_str()), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const temp_dir dir;
    c.prepare(dir);
    const std::string before = describe_directory(dir.path());
    const finished_run run =
        run_to_the_end(windows_program(closed_fd, closed_fd, dir.path()), "2\n");
    EXPECT_EQ(run.output, prompt_then_line_ends() + std::string(open_failure_message));
    EXPECT_EQ(run.status, "exit status 1");
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(describe_directory(dir.path()), before);
  }
}

// A range file whose WriteFile fails (it is /dev/full) and a console that is gone or never was:
// no sink can take a line, so the run ends by itself, with status 1.
TEST_F(wine, a_run_with_no_working_sink_left_ends_with_status_1) {
  if (!path_exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full";
  }
  for (const bool reader_goes_away : {false, true}) {
    SCOPED_TRACE(reader_goes_away ? "the reader goes away" : "no standard output");
    const temp_dir dir;
    ASSERT_EQ(symlink("/dev/full", (dir / "IpRange.txt").c_str()), 0);
    unique_fd in = input_pipe("2\n");
    fd_pair out = make_pipe();
    child_process child{
        windows_program(in.get(), reader_goes_away ? out.write.get() : closed_fd, dir.path())};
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

// A Windows launcher: runs a program with standard input from a file and standard output onto a
// file it opens by name with read and write sharing (appending when asked), as a shell of Windows
// redirects, and exits with the program's status. Wine's own cmd holds a redirected file without
// write sharing, so the program's open fails there by a sharing violation whatever it compares,
// and a descriptor handed down from Linux has no volume serial under wine.
constexpr std::string_view launcher_source = R"(#include <windows.h>
// launcher INPUT OUTPUT APPEND COMMAND
int main(int argc, char** argv) {
  if (argc != 5) return 100;
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const bool append = argv[3][0] == '1';
  HANDLE in = CreateFileA(argv[1], GENERIC_READ, share, &inherited, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE out = CreateFileA(argv[2], append ? FILE_APPEND_DATA : GENERIC_WRITE, share, &inherited,
                           append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) return 101;
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = in;
  start.hStdOutput = out;
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child{};
  if (!CreateProcessA(nullptr, argv[4], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                      &child)) return 102;
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 103;
  GetExitCodeProcess(child.hProcess, &status);
  return static_cast<int>(status);
}
)";

// Builds the launcher as `exe` with the cross compiler found on the PATH; why it could not, or "".
std::string build_launcher(const temp_dir& dir, const std::string& exe) {
  const std::string compiler = find_on_path("x86_64-w64-mingw32-g++");
  if (compiler.empty()) {
    return "x86_64-w64-mingw32-g++ is not on the PATH";
  }
  write_file(dir / "launcher.cpp", launcher_source);
  spawn_options options;
  options.binary = compiler;
  options.argv = {compiler, "-static", "-O1", "-o", exe, dir / "launcher.cpp"};
  child_process build{options};
  if (!build.wait_for_exit(milliseconds{60000}) || !build.exited_with(0)) {
    return "the launcher does not build: " + build.status_text() + " " + build.stderr_text();
  }
  return {};
}

// Standard output onto the range file, by its name or a hard link: the program finds the file by
// its volume serial and file index and refuses it, and the file keeps the old text where it was
// appended to, and what the program wrote before the refusal. A file-size limit ends a run that
// would go on writing the file.
TEST_F(wine, standard_output_onto_the_range_file_is_refused) {
  const temp_dir tools;
  const std::string launcher = tools / "launcher.exe";
  const std::string unbuilt = build_launcher(tools, launcher);
  if (!unbuilt.empty()) {
    GTEST_SKIP() << unbuilt;
  }
  std::string windows_path = "Z:" + std::string(windows_program_path);
  std::replace(windows_path.begin(), windows_path.end(), '/', '\\');
  for (const output_into_range_file& c : outputs_into_range_file()) {
    SCOPED_TRACE(c.name());
    const temp_dir dir;
    c.prepare(dir);
    write_file(dir / "input", "2\r\n");
    spawn_options options = options_for(closed_fd, closed_fd, dir.path());
    options.binary = std::string(wine_path);
    options.argv = {"wine", launcher, "input", c.target, c.appends() ? "1" : "0", windows_path};
    options.file_size_limit = 1 << 20;
    const finished_run run = run_to_the_end(options, "");
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.status, "exit status 1");
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(read_file(dir / "IpRange.txt"), c.after_refusal());
  }
}

// A run that ends by itself, with standard output closed and the range file failed (a regular
// file under a file-size limit in its second block, or a link to /dev/full): the close flushes a
// regular file to storage once (FlushFileBuffers, which wine makes an fsync), after its last write
// and before its close, and a device not at all. Windows has no signal for the file-size limit;
// wine would take SIGXFSZ's default action, so it starts with the signal ignored.
TEST_F(wine, a_regular_file_is_flushed_once_before_its_close_and_a_device_never) {
  std::string strace;
  const std::string unusable = strace_unusable(strace);
  if (!unusable.empty()) {
    GTEST_SKIP() << unusable;
  }
  for (const char* device : {static_cast<const char*>(nullptr), "/dev/full"}) {
    SCOPED_TRACE(device == nullptr ? "a regular file" : device);
    const temp_dir dir;
    if (device != nullptr) {
      ASSERT_EQ(symlink(device, (dir / "IpRange.txt").c_str()), 0);
    }
    unique_fd in = input_pipe("2\n");
    spawn_options options = options_for(in.get(), closed_fd, dir.path());
    options.file_size_limit = 800;
    options.ignored_signals = {SIGXFSZ};
    options.binary = strace;
    options.argv = {strace,
                    "-f",
                    "-y",
                    "-e",
                    "trace=write,fsync,fdatasync,syncfs,close",
                    std::string(wine_path),
                    std::string(windows_program_path)};
    child_process tracer{options};
    in.reset();
    const std::string trace = tracer.stderr_text();
    ASSERT_TRUE(tracer.wait_for_exit()) << "still running with no sink";
    EXPECT_TRUE(tracer.exited_with(1)) << tracer.status_text();
    EXPECT_TRUE(flush_then_close_end_the_file(
        trace, device == nullptr ? "/IpRange.txt>" : "</dev/full>", device == nullptr));
  }
}

}  // namespace
