// The ways the end-to-end tests start the program: the native binary, the Windows build under
// wine, and the builds for 64-bit ARM, for 32-bit ARM and for big-endian s390x under qemu-user with
// their cross C libraries. Every suite is instantiated once per launcher from the same cases, as
// "native", "windows", "arm64", "armhf" and "s390x"; the launcher supplies what differs between
// them (how the program is started and interrupted, and the status an interrupt leaves), and a
// case that cannot apply on one platform skips there with its reason.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

class launcher {
 public:
  enum class platform : std::uint8_t { native, windows, arm64, armhf, s390x };

  explicit constexpr launcher(platform runs) : platform_(runs) {}

  [[nodiscard]] bool windows() const { return platform_ == platform::windows; }
  // Whether the program is the build for another Linux machine, run under qemu-user.
  [[nodiscard]] bool emulated() const {
    return platform_ == platform::arm64 || platform_ == platform::armhf ||
           platform_ == platform::s390x;
  }
  // "native", "windows", "arm64", "armhf" or "s390x", the name of the suites' instances.
  [[nodiscard]] const char* name() const;
  // What the Enter key ends a typed line with on the platform: LF, or CR LF on Windows.
  [[nodiscard]] std::string_view enter() const { return windows() ? "\r\n" : "\n"; }
  // `line` as typed at the prompt, ended with Enter.
  [[nodiscard]] std::string typed(std::string_view line) const {
    std::string text(line);
    text += enter();
    return text;
  }

  // Why the program cannot run here (a tool missing when the build was configured), or "".
  [[nodiscard]] std::string unavailable() const;
  // Checks what must hold once the program can run: the Windows build's wine prefix exists.
  [[nodiscard]] ::testing::AssertionResult ready() const;

  // The program file this launcher starts: the native binary, the Windows build or a cross build.
  [[nodiscard]] std::string program_file() const;
  // The program's core started four blocks before the end (last_blocks.h), built for this
  // launcher's machine. Not for the Windows build.
  [[nodiscard]] std::string short_run_file() const;
  // The command line that starts `file`, a program of this launcher's machine (a copy of
  // program_file()): the file itself, or under qemu-user the emulator with the cross C library and
  // the file. Not for the Windows build.
  [[nodiscard]] std::vector<std::string> command(const std::string& file) const;
  // The program with these standard streams, in `cwd`, with `arguments` behind its name.
  [[nodiscard]] spawn_options options(int stdin_fd, int stdout_fd, const std::string& cwd,
                                      const std::vector<std::string>& arguments = {}) const;

  // The kernel function the program sleeps in while its write to a full named pipe in place of
  // the range file waits: the pipe's write natively, poll under wine, whose server opens the
  // file for reading and writing, non-blocking.
  [[nodiscard]] const char* range_pipe_wait() const { return windows() ? "poll" : "pipe_write"; }

  // Ctrl+C for the running program `child`: SIGINT, then the wait for its end, and a check of how
  // it ended. The native program dies by the signal, and so does qemu-user, which takes the
  // guest's default action for it as its own. Under wine SIGINT becomes the
  // console's Ctrl+C event, and with no handler of the program's, wine's default one ends the
  // process with status 0, where Windows gives STATUS_CONTROL_C_EXIT (0xC000013A, whose low byte
  // a wait shows).
  [[nodiscard]] ::testing::AssertionResult interrupt(child_process& child) const;

  // The program with standard input `stdin_fd` and standard output `stdout_fd`, in `cwd`, under
  // strace -y tracing the calls `calls` (a list for -e trace=), its trace on standard error or,
  // where `trace_file` is given, in that file. Under
  // wine the trace follows every thread and process of wine (-f); under qemu-user it is the
  // emulator's trace, which makes the program's calls as its own, with calls of its own beside
  // them.
  [[nodiscard]] spawn_options traced(const std::string& strace, const std::string& calls,
                                     int stdin_fd, int stdout_fd, const std::string& cwd,
                                     const std::string& trace_file = "") const;

  // A Windows program of the tests' own, `exe`, with `arguments`, in `cwd`, with no standard
  // streams, under wine in the prefix of the Windows build, so that it meets the program's files
  // as another Windows program would. Only for the Windows build.
  [[nodiscard]] spawn_options windows_tool(const std::string& exe,
                                           const std::vector<std::string>& arguments,
                                           const std::string& cwd) const;

  // Why the program cannot be started with standard output opened by name, or "" when it can.
  [[nodiscard]] std::string redirection_unavailable() const;
  // Starts the program in `cwd` with standard input the file `input` and standard output the
  // file `output` (names in `cwd`), opened as a shell opens them for `<` and for `>`, or `>>`
  // when `append`, under the file-size limit `limit`. Natively the shell is the test; for the
  // Windows build it is a small Windows program, since a descriptor handed down from Linux has
  // no volume serial under wine, and wine's cmd holds a redirected file without write sharing.
  [[nodiscard]] std::unique_ptr<child_process> start_redirected(const std::string& input,
                                                                const std::string& output,
                                                                bool append, const std::string& cwd,
                                                                rlim_t limit) const;

 private:
  platform platform_;
};

inline constexpr launcher native_program{launcher::platform::native};
inline constexpr launcher windows_program{launcher::platform::windows};
inline constexpr launcher arm64_program{launcher::platform::arm64};
inline constexpr launcher armhf_program{launcher::platform::armhf};
inline constexpr launcher s390x_program{launcher::platform::s390x};

inline void PrintTo(const launcher& program, std::ostream* os) { *os << program.name(); }

// The parameter of a suite without a table of cases: one run per launcher.
struct single_run {
  const char* name = "once";
};

inline void PrintTo(const single_run& /*run*/, std::ostream* os) { *os << "once"; }

// A suite run on a launcher with each case of a table; the cases have a `name` and a PrintTo.
// The tests skip where the launcher's program cannot run.
template <typename Case = single_run>
class on_launcher : public ::testing::TestWithParam<std::tuple<launcher, Case>> {
 protected:
  void SetUp() override {
    const std::string missing = program().unavailable();
    if (!missing.empty()) {
      GTEST_SKIP() << missing;
    }
    ASSERT_TRUE(program().ready());
  }

  [[nodiscard]] const launcher& program() const { return std::get<0>(this->GetParam()); }
  [[nodiscard]] const Case& test_case() const { return std::get<1>(this->GetParam()); }
};

// Prints a case alone: the launcher is the instance's name.
template <typename Case>
void PrintTo(const std::tuple<launcher, Case>& param, std::ostream* os) {
  PrintTo(std::get<1>(param), os);
}

// Names each test after its case.
struct case_name {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return std::get<1>(info.param).name;
  }
};

// Instantiates `suite` on the launcher `program`, as `instance`, with the cases of `cases`.
#define INSTANTIATE_ON_LAUNCHER(instance, program, suite, cases)                                   \
  INSTANTIATE_TEST_SUITE_P(instance, suite, ::testing::Combine(::testing::Values(program), cases), \
                           case_name{})

// Instantiates `suite` on every launcher with the cases that the generator `cases` yields.
#define INSTANTIATE_ON_EVERY_LAUNCHER(suite, cases)                \
  INSTANTIATE_ON_LAUNCHER(native, native_program, suite, cases);   \
  INSTANTIATE_ON_LAUNCHER(windows, windows_program, suite, cases); \
  INSTANTIATE_ON_LAUNCHER(arm64, arm64_program, suite, cases);     \
  INSTANTIATE_ON_LAUNCHER(armhf, armhf_program, suite, cases);     \
  INSTANTIATE_ON_LAUNCHER(s390x, s390x_program, suite, cases)

// Instantiates `suite` on the launchers of Linux programs (native and under qemu-user), for what
// is a POSIX matter, with the cases that `cases` yields.
#define INSTANTIATE_ON_LINUX_LAUNCHERS(suite, cases)             \
  INSTANTIATE_ON_LAUNCHER(native, native_program, suite, cases); \
  INSTANTIATE_ON_LAUNCHER(arm64, arm64_program, suite, cases);   \
  INSTANTIATE_ON_LAUNCHER(armhf, armhf_program, suite, cases);   \
  INSTANTIATE_ON_LAUNCHER(s390x, s390x_program, suite, cases)

// Instantiates `suite`, a suite of single runs, on every launcher.
#define INSTANTIATE_ONCE_ON_EVERY_LAUNCHER(suite) \
  INSTANTIATE_ON_EVERY_LAUNCHER(suite, ::testing::Values(single_run{}))
