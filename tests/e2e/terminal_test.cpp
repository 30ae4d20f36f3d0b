// The program on a pseudo-terminal: the colour escape, the prompt as the terminal shows it, the
// choice typed at the keyboard and the console interrupt. Every build but the Windows one has one.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "launcher.h"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

constexpr std::string_view green_on_black = facts::terminal_colour;

// Generous, and stretched by the machine's load (scaled); only a failing test waits this long.
constexpr milliseconds arrival_timeout = 10s;
// How long the program must stay silent to count as waiting for input.
constexpr auto quiet_period = 200ms;

// Not instantiated for the Windows build: under wine it writes to wine's console, not to the
// pseudo-terminal.

// What the program writes, as the terminal shows it: the terminal's ONLCR makes each LF of the
// program's CR LF one more CR LF.
std::string as_on_terminal(std::string_view written) { return facts::with_crlf(written); }

std::string screen_prompt() {
  return std::string{green_on_black} + as_on_terminal(facts::prompt());
}

// The address with number `n`, as one line on the terminal.
std::string address_line(std::uint32_t n) { return as_on_terminal(facts::address_line(n)); }

// The two line ends that follow the choice, as the terminal shows them.
std::string line_ends_on_terminal() {
  return as_on_terminal(std::string(facts::after_input) + std::string(facts::after_input));
}

void set_cloexec(int fd) { (void)fcntl(fd, F_SETFD, FD_CLOEXEC); }

void close_fd(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

enum class output_target { terminal, pipe };

// Whether the program may open its terminal again by name: a terminal of another user's (after su
// or sudo -u) it may not. When the tests run as root the program then runs as nobody, with the
// terminal root's and of mode 0600; otherwise as the tests' own user, with the terminal of mode
// 0000, which shuts out its owner too.
enum class terminal_access { reopenable, locked };

// One run of the program with standard input (and, by default, standard output) on the slave
// side of a fresh pseudo-terminal, its controlling terminal, and standard error on a pipe. The
// test plays the keyboard and the screen through the master side.
class terminal_run {
 public:
  explicit terminal_run(const launcher& program, output_target target = output_target::terminal,
                        terminal_access access = terminal_access::reopenable) {
    if (access == terminal_access::reopenable) {
      start(program.command(program.program_file()), target, nullptr);
      return;
    }
    const unprivileged_program& other = other_user_.emplace(program.program_file());
    locked_ = true;
    start(program.command(other.binary()), target, other.user());
  }

  terminal_run(const terminal_run&) = delete;
  terminal_run& operator=(const terminal_run&) = delete;
  terminal_run(terminal_run&&) = delete;
  terminal_run& operator=(terminal_run&&) = delete;

  ~terminal_run() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    close_fd(master_);
    close_fd(slave_);
    close_fd(piped_fd_);
    close_fd(errors_fd_);
    if (!directory_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(directory_, ignored);
    }
  }

  [[nodiscard]] bool started() const { return pid_ > 0; }
  [[nodiscard]] const std::string& problem() const { return problem_; }
  // What the terminal has shown, what came through the stdout pipe and what came on stderr.
  [[nodiscard]] const std::string& screen() const { return screen_; }
  [[nodiscard]] const std::string& piped() const { return piped_; }
  [[nodiscard]] const std::string& errors() const { return errors_; }
  [[nodiscard]] const std::filesystem::path& directory() const { return directory_; }

  // Keys typed at the terminal.
  void type(std::string_view keys) const {
    while (!keys.empty()) {
      const ssize_t n = write(master_, keys.data(), keys.size());
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        ADD_FAILURE() << "writing to the terminal failed: " << std::strerror(errno);
        return;
      }
      keys.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void send_signal(int number) const { (void)kill(pid_, number); }

  // Reads until the screen holds at least `size` bytes; false on timeout or after the end.
  bool read_screen(std::size_t size) {
    return read_until([&] { return screen_.size() >= size; });
  }

  bool read_screen_until(std::string_view needle, std::size_t from) {
    return read_until([&] { return screen_.find(needle, from) != std::string::npos; });
  }

  bool read_piped(std::size_t size) {
    return read_until([&] { return piped_.size() >= size; });
  }

  // Everything that arrives within the quiet period; empty while the program waits.
  std::string arrivals_while_waiting() {
    const std::size_t screen_before = screen_.size();
    const std::size_t piped_before = piped_.size();
    const auto deadline = clock_type::now() + quiet_period;
    while (clock_type::now() < deadline && pump(remaining_ms(deadline))) {
    }
    return screen_.substr(screen_before) + piped_.substr(piped_before);
  }

  [[nodiscard]] bool running() {
    poll_exit();
    return !status_;
  }

  // The wait status once the program has ended, with all its output collected.
  std::optional<int> wait_for_end() {
    const auto deadline = clock_type::now() + scaled(arrival_timeout);
    while (!poll_exit() && clock_type::now() < deadline) {
      pump(20);
    }
    if (status_) {
      drain();
    }
    return status_;
  }

 private:
  void start(std::vector<std::string> command, output_target target, const credentials* user) {
    std::string templ = (std::filesystem::temp_directory_path() / "ipv4-enum-pty-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) {
      problem_ = "mkdtemp failed";
      return;
    }
    directory_ = templ;
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      problem_ = "no pseudo-terminal";
      return;
    }
    set_cloexec(master_);
    const char* name = ptsname(master_);
    if (name == nullptr) {
      problem_ = "ptsname failed";
      return;
    }
    const std::string slave_name = name;
    // Held open here as well, so that the screen keeps what the program wrote until it is read.
    slave_ = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    std::array<int, 2> errors_pipe{-1, -1};
    std::array<int, 2> output_pipe{-1, -1};
    if (slave_ < 0 || pipe(errors_pipe.data()) != 0 ||
        (target == output_target::pipe && pipe(output_pipe.data()) != 0)) {
      problem_ = "opening the slave or a pipe failed";
      return;
    }
    set_cloexec(slave_);
    for (const int fd : {errors_pipe[0], errors_pipe[1], output_pipe[0], output_pipe[1]}) {
      if (fd >= 0) {
        set_cloexec(fd);
      }
    }
    const std::string dir = directory_.string();
    std::vector<char*> argv;
    for (std::string& word : command) {
      argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      run_child(argv.data(), slave_name.c_str(), dir.c_str(), errors_pipe[1], output_pipe[1],
                locked_, user);
    }
    close(errors_pipe[1]);
    errors_fd_ = errors_pipe[0];
    if (output_pipe[1] >= 0) {
      close(output_pipe[1]);
      piped_fd_ = output_pipe[0];
    }
    if (pid_ < 0) {
      problem_ = "fork failed";
    }
  }

  [[noreturn]] static void fail(std::string_view what) {
    (void)!write(STDERR_FILENO, what.data(), what.size());
    _exit(127);
  }

  [[noreturn]] static void run_child(char* const* argv, const char* slave, const char* dir,
                                     int errors, int output, bool locked, const credentials* user) {
    dup2(errors, STDERR_FILENO);
    if (setsid() < 0) {
      fail("setsid failed\n");
    }
    const int fd = open(slave, O_RDWR);
    if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0) {
      fail("the terminal did not become the controlling terminal\n");
    }
    dup2(fd, STDIN_FILENO);
    dup2(output >= 0 ? output : fd, STDOUT_FILENO);
    if (fd > STDERR_FILENO) {
      close(fd);
    }
    if (chdir(dir) != 0) {
      fail("chdir failed\n");
    }
    if (locked && fchmod(STDIN_FILENO, user != nullptr ? 0600 : 0) != 0) {
      fail("the terminal's mode could not be set\n");
    }
    if (user != nullptr &&
        (setgroups(0, nullptr) != 0 || setgid(user->gid) != 0 || setuid(user->uid) != 0)) {
      fail("dropping to the unprivileged user failed\n");
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (const int number : {SIGINT, SIGPIPE, SIGTSTP}) {
      sigaction(number, &default_action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(argv[0], argv);
    fail("exec failed\n");
  }

  static int remaining_ms(clock_type::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  }

  template <typename Done>
  bool read_until(Done done) {
    const auto deadline = clock_type::now() + scaled(arrival_timeout);
    while (!done()) {
      if (poll_exit()) {
        drain();
        return done();
      }
      if (clock_type::now() >= deadline) {
        return false;
      }
      pump(remaining_ms(deadline) < 50 ? remaining_ms(deadline) : 50);
    }
    return true;
  }

  // Waits up to `timeout_ms` for output and collects it; true if anything arrived.
  bool pump(int timeout_ms) {
    std::vector<pollfd> fds;
    std::vector<std::string*> sinks;
    std::vector<int*> owners;
    const auto watch = [&](int& fd, std::string& sink) {
      if (fd >= 0) {
        fds.push_back({fd, POLLIN, 0});
        sinks.push_back(&sink);
        owners.push_back(&fd);
      }
    };
    watch(master_, screen_);
    watch(piped_fd_, piped_);
    watch(errors_fd_, errors_);
    if (fds.empty() || poll(fds.data(), fds.size(), timeout_ms) <= 0) {
      return false;
    }
    bool arrived = false;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        continue;
      }
      std::array<char, 4096> buffer{};
      const ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
        arrived = true;
      } else if (n == 0 || errno != EINTR) {
        // End of a pipe, or EIO from a master whose slave is closed everywhere.
        close_fd(*owners[i]);
      }
    }
    return arrived;
  }

  bool poll_exit() {
    if (!status_ && pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
      }
    }
    return status_.has_value();
  }

  // After the end: lets go of the slave and reads everything that is left.
  void drain() {
    close_fd(slave_);
    const auto deadline = clock_type::now() + scaled(arrival_timeout);
    while ((master_ >= 0 || piped_fd_ >= 0 || errors_fd_ >= 0) && clock_type::now() < deadline) {
      pump(50);
    }
  }

  std::optional<unprivileged_program> other_user_;
  bool locked_ = false;
  std::filesystem::path directory_;
  std::string problem_;
  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;
  int piped_fd_ = -1;
  int errors_fd_ = -1;
  std::optional<int> status_;
  std::string screen_;
  std::string piped_;
  std::string errors_;
};

// Starts the program and waits until the whole prompt is on the screen.
::testing::AssertionResult reached_prompt(terminal_run& run) {
  if (!run.started()) {
    return ::testing::AssertionFailure() << "not started: " << run.problem();
  }
  const std::string expected = screen_prompt();
  if (!run.read_screen(expected.size())) {
    return ::testing::AssertionFailure()
           << "the prompt did not arrive; screen " << ::testing::PrintToString(run.screen())
           << ", stderr " << ::testing::PrintToString(run.errors());
  }
  if (run.screen() != expected) {
    return ::testing::AssertionFailure() << "screen " << ::testing::PrintToString(run.screen())
                                         << "\nexpected " << ::testing::PrintToString(expected);
  }
  return ::testing::AssertionSuccess();
}

bool died_by(const std::optional<int>& status, int number) {
  return status && WIFSIGNALED(*status) && WTERMSIG(*status) == number;
}

bool exited_with(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

std::string describe(const std::optional<int>& status) {
  if (!status) {
    return "still running";
  }
  if (WIFSIGNALED(*status)) {
    return "killed by signal " + std::to_string(WTERMSIG(*status));
  }
  return "exit status " + std::to_string(WEXITSTATUS(*status));
}

// The terminal suites: single runs, on the Linux launchers alone.
class terminal : public on_launcher<> {};

TEST_P(terminal, shows_the_colour_escape_once_then_the_whole_prompt_while_waiting) {
  terminal_run run{program()};
  ASSERT_TRUE(reached_prompt(run));
  EXPECT_EQ(run.arrivals_while_waiting(), "");
  EXPECT_TRUE(run.running());
  EXPECT_EQ(run.errors(), "");
}

// The terminal belongs to someone else, so that the program cannot open it again by its name:
// the escape comes through standard output itself, still once and before any text.
TEST_P(terminal, shows_the_colour_escape_on_a_terminal_it_cannot_open_again) {
  const std::string unavailable = unprivileged_program::unavailable();
  if (!unavailable.empty()) {
    GTEST_SKIP() << unavailable;
  }
  terminal_run run{program(), output_target::terminal, terminal_access::locked};
  ASSERT_TRUE(reached_prompt(run));
  EXPECT_EQ(run.arrivals_while_waiting(), "");
  run.type("7\n");
  const auto status = run.wait_for_end();
  EXPECT_TRUE(exited_with(status, facts::status_failed)) << describe(status);
  EXPECT_EQ(run.screen(), screen_prompt() + "7\r\n" + line_ends_on_terminal() +
                              as_on_terminal(facts::invalid_message));
  EXPECT_EQ(run.errors(), "");
}

TEST_P(terminal, ctrl_c_at_the_prompt_ends_the_program_with_nothing_more_written) {
  terminal_run run{program()};
  ASSERT_TRUE(reached_prompt(run));
  run.type("\x03");
  const auto status = run.wait_for_end();
  EXPECT_TRUE(died_by(status, SIGINT)) << describe(status);
  // "^C" is the terminal's own echo of the key.
  EXPECT_EQ(run.screen().substr(screen_prompt().size()), "^C");
  EXPECT_EQ(run.errors(), "");
}

TEST_P(terminal, ctrl_c_during_the_addresses_leaves_only_whole_lines_in_order) {
  terminal_run run{program()};
  ASSERT_TRUE(reached_prompt(run));
  run.type("1\n");
  const std::string header = screen_prompt() + "1\r\n" + line_ends_on_terminal();
  // Past the carry into the third octet before the interrupt comes.
  ASSERT_TRUE(run.read_screen_until(address_line(256), header.size()))
      << ::testing::PrintToString(run.screen().substr(0, header.size() + 200));
  run.type("\x03");
  const auto status = run.wait_for_end();
  EXPECT_TRUE(died_by(status, SIGINT)) << describe(status);
  ASSERT_EQ(run.screen().substr(0, header.size()), header);

  std::string lines = run.screen().substr(header.size());
  if (const auto echo = lines.find("^C"); echo != std::string::npos) {
    lines.erase(echo, 2);
  }
  std::uint32_t count = 0;
  std::size_t at = 0;
  for (std::string line = address_line(0); lines.compare(at, line.size(), line) == 0;
       line = address_line(++count)) {
    at += line.size();
  }
  EXPECT_GT(count, 256U);
  // A write cut short by the signal may leave the start of the next line, nothing else.
  const std::string rest = lines.substr(at);
  const std::string next = address_line(count);
  EXPECT_TRUE(rest.size() < next.size() && next.starts_with(rest))
      << "after " << count << " whole lines: " << ::testing::PrintToString(rest.substr(0, 64));
  EXPECT_TRUE(std::filesystem::is_empty(run.directory()));
  EXPECT_EQ(run.errors(), "");
}

enum class branch { invalid, addresses };

// Keys typed in one go, and the terminal's echo of them.
struct keystrokes {
  std::string_view keys;
  std::string_view echo;
};

struct choice_case {
  const char* name;
  // After every group but the last the program must still be waiting for input.
  std::vector<keystrokes> groups;
  branch result;
};

// Ctrl+V makes the next key literal; the terminal echoes it as "^" and a backspace.
const choice_case choice_cases[] = {
    {"seven", {{"7\n", "7\r\n"}}, branch::invalid},
    {"one", {{"1\n", "1\r\n"}}, branch::addresses},
    {"ctrl_d_at_line_start", {{"\x04", ""}}, branch::invalid},
    {"empty_line_then_one", {{"\n", "\r\n"}, {"1\n", "1\r\n"}}, branch::addresses},
    {"literal_ctrl_z_at_line_start", {{"\x16\x1a\n", "^\b^Z\r\n"}}, branch::invalid},
    {"zero_ctrl_z_then_one_is_octal_one",
     {{"0\x16\x1a\n", "0^\b^Z\r\n"}, {"1\n", "1\r\n"}},
     branch::addresses},
    {"one_ctrl_z_then_empty_line",
     {{"1\x16\x1a\n", "1^\b^Z\r\n"}, {"\n", "\r\n"}},
     branch::addresses},
};

void PrintTo(const choice_case& c, std::ostream* out) { *out << c.name; }

class terminal_choice : public on_launcher<choice_case> {};

TEST_P(terminal_choice, typed_input_leads_to_its_branch) {
  const choice_case& c = test_case();
  terminal_run run{program()};
  ASSERT_TRUE(reached_prompt(run));
  std::string expected = screen_prompt();
  for (std::size_t i = 0; i < c.groups.size(); ++i) {
    SCOPED_TRACE("typing group " + std::to_string(i));
    run.type(c.groups[i].keys);
    expected += c.groups[i].echo;
    if (i + 1 < c.groups.size()) {
      ASSERT_TRUE(run.read_screen(expected.size()));
      ASSERT_EQ(run.screen(), expected);
      EXPECT_EQ(run.arrivals_while_waiting(), "");
      ASSERT_TRUE(run.running());
    }
  }
  expected += line_ends_on_terminal();
  if (c.result == branch::invalid) {
    const auto status = run.wait_for_end();
    EXPECT_TRUE(exited_with(status, facts::status_failed)) << describe(status);
    // Nothing after the message either: the colour is left as it was set.
    EXPECT_EQ(run.screen(), expected + as_on_terminal(facts::invalid_message));
  } else {
    expected += address_line(0) + address_line(1);
    EXPECT_TRUE(run.read_screen(expected.size()));
    EXPECT_EQ(run.screen().substr(0, expected.size()), expected);
    run.send_signal(SIGINT);
    const auto status = run.wait_for_end();
    EXPECT_TRUE(died_by(status, SIGINT)) << describe(status);
  }
  EXPECT_EQ(run.errors(), "");
}

INSTANTIATE_ON_LINUX_LAUNCHERS(terminal_choice, ::testing::ValuesIn(choice_cases));

TEST_P(terminal, as_standard_input_with_output_to_a_pipe_puts_no_colour_escape_anywhere) {
  terminal_run run{program(), output_target::pipe};
  ASSERT_TRUE(run.started()) << run.problem();
  const std::string prompt = facts::prompt();
  ASSERT_TRUE(run.read_piped(prompt.size())) << ::testing::PrintToString(run.errors());
  EXPECT_EQ(run.piped(), prompt);
  EXPECT_EQ(run.arrivals_while_waiting(), "");
  EXPECT_EQ(run.screen(), "");
  run.type("7\n");
  const auto status = run.wait_for_end();
  EXPECT_TRUE(exited_with(status, facts::status_failed)) << describe(status);
  EXPECT_EQ(run.piped(), invalid_choice_output());
  EXPECT_EQ(run.piped().find('\x1b'), std::string::npos);
  // The terminal shows only the echo of the typed line.
  EXPECT_EQ(run.screen(), "7\r\n");
  EXPECT_EQ(run.errors(), "");
}

INSTANTIATE_ON_LINUX_LAUNCHERS(terminal, ::testing::Values(single_run{}));

}  // namespace
