#include "launcher.h"

#include <fcntl.h>

#include <algorithm>
#include <csignal>
#include <string_view>

// Where the Windows build, wine, its prefix and the redirecting program are; the Windows tests'
// folder of the build defines them, and without it they are empty.
#ifndef IPV4_ENUM_EXE
#define IPV4_ENUM_EXE ""
#endif
#ifndef IPV4_ENUM_WINE
#define IPV4_ENUM_WINE ""
#endif
#ifndef IPV4_ENUM_WINE_PREFIX
#define IPV4_ENUM_WINE_PREFIX ""
#endif
#ifndef IPV4_ENUM_WINE_TMPDIR
#define IPV4_ENUM_WINE_TMPDIR ""
#endif
#ifndef IPV4_ENUM_REDIRECT_EXE
#define IPV4_ENUM_REDIRECT_EXE ""
#endif
// Where the arm64, armhf and s390x builds and their emulators are; the cross tests' folder of the
// build defines them (each empty where its tool was not found).
#ifdef IPV4_ENUM_S390X_BINARY
constexpr bool cross_configured = true;
#else
constexpr bool cross_configured = false;
#define IPV4_ENUM_ARM64_FOLDER ""
#define IPV4_ENUM_ARM64_BINARY ""
#define IPV4_ENUM_ARM64_QEMU ""
#define IPV4_ENUM_ARMHF_FOLDER ""
#define IPV4_ENUM_ARMHF_BINARY ""
#define IPV4_ENUM_ARMHF_QEMU ""
#define IPV4_ENUM_S390X_FOLDER ""
#define IPV4_ENUM_S390X_BINARY ""
#define IPV4_ENUM_S390X_QEMU ""
#endif

namespace {

constexpr std::string_view windows_exe = IPV4_ENUM_EXE;
constexpr std::string_view wine = IPV4_ENUM_WINE;
constexpr std::string_view wine_prefix = IPV4_ENUM_WINE_PREFIX;
constexpr std::string_view wine_tmpdir = IPV4_ENUM_WINE_TMPDIR;
constexpr std::string_view redirect_exe = IPV4_ENUM_REDIRECT_EXE;

// A build for another Linux machine and how it runs here.
struct cross_build {
  const char* machine;  // as the instances are named
  std::string_view folder;
  std::string_view binary;
  std::string_view qemu;
  const char* compiler;   // the cross compiler, for messages
  const char* emulator;   // qemu-user's program, for messages
  const char* c_library;  // the cross C library's root, for qemu's -L
};

constexpr cross_build arm64_build{"arm64",
                                  IPV4_ENUM_ARM64_FOLDER,
                                  IPV4_ENUM_ARM64_BINARY,
                                  IPV4_ENUM_ARM64_QEMU,
                                  "aarch64-linux-gnu-g++",
                                  "qemu-aarch64",
                                  "/usr/aarch64-linux-gnu"};
constexpr cross_build armhf_build{"armhf",
                                  IPV4_ENUM_ARMHF_FOLDER,
                                  IPV4_ENUM_ARMHF_BINARY,
                                  IPV4_ENUM_ARMHF_QEMU,
                                  "arm-linux-gnueabihf-g++",
                                  "qemu-arm",
                                  "/usr/arm-linux-gnueabihf"};
constexpr cross_build s390x_build{"s390x",
                                  IPV4_ENUM_S390X_FOLDER,
                                  IPV4_ENUM_S390X_BINARY,
                                  IPV4_ENUM_S390X_QEMU,
                                  "s390x-linux-gnu-g++",
                                  "qemu-s390x",
                                  "/usr/s390x-linux-gnu"};

// What every run under wine starts with: the shared prefix and its TMPDIR, where the wine server
// keeps its folder, no wine diagnostics on standard error, SIGXFSZ ignored, and no address
// randomization. Windows has no signal for the file-size limit, so the program sets none; wine
// would take the signal's default action, which ends it. Debian's 64-bit wine has no preloader:
// it claims the fixed addresses a Windows process needs (the shared user data at 0x7ffe0000
// among them) once it runs, and Linux puts its heap anywhere in a gibibyte above its loader at
// 0x7d000000, so that about one start in a few thousand finds the heap there and ends at once,
// with status 1 and no word. Unrandomized, the heap lies just above the loader.
void run_under_wine(spawn_options& options) {
  options.binary = std::string(wine);
  options.environment = {"WINEPREFIX=" + std::string(wine_prefix),
                         "TMPDIR=" + std::string(wine_tmpdir), "WINEDEBUG=-all"};
  options.ignored_signals.push_back(SIGXFSZ);
  options.fixed_addresses = true;
}

// `path` as a Windows program names it under wine: through drive Z:, with backslashes.
std::string windows_path(std::string_view path) {
  std::string named = "Z:" + std::string(path);
  std::replace(named.begin(), named.end(), '/', '\\');
  return named;
}

}  // namespace

const char* launcher::name() const {
  switch (platform_) {
    case platform::native:
      return "native";
    case platform::windows:
      return "windows";
    case platform::arm64:
      return arm64_build.machine;
    case platform::armhf:
      return armhf_build.machine;
    case platform::s390x:
      return s390x_build.machine;
  }
  return "?";
}

namespace {

const cross_build& cross_of(launcher::platform runs) {
  switch (runs) {
    case launcher::platform::arm64:
      return arm64_build;
    case launcher::platform::armhf:
      return armhf_build;
    default:
      return s390x_build;
  }
}

std::string cross_unavailable(const cross_build& build) {
  const std::string machine = build.machine;
  if (!cross_configured) {
    return "the " + machine + " tests are not configured in this build";
  }
  if (build.binary.empty()) {
    return "no " + machine + " build: " + build.compiler +
           " was not found when the build was configured";
  }
  if (build.qemu.empty()) {
    return std::string(build.emulator) + " (qemu-user) was not found when the build was configured";
  }
  if (!path_exists(std::string(build.binary))) {
    return "the " + machine + " build " + std::string(build.binary) + " is missing";
  }
  return {};
}

}  // namespace

std::string launcher::unavailable() const {
  if (emulated()) {
    return cross_unavailable(cross_of(platform_));
  }
  if (!windows()) {
    return {};
  }
  if (wine_prefix.empty()) {
    return "the Windows tests are not configured in this build";
  }
  if (windows_exe.empty()) {
    return "no Windows build: x86_64-w64-mingw32-g++ was not found when the build was configured";
  }
  if (wine.empty()) {
    return "wine was not found when the build was configured";
  }
  if (!path_exists(std::string(windows_exe))) {
    return "the Windows build " + std::string(windows_exe) + " is missing";
  }
  return {};
}

::testing::AssertionResult launcher::ready() const {
  if (windows() && !path_exists(std::string(wine_prefix) + "/drive_c")) {
    return ::testing::AssertionFailure()
           << "no wine prefix at " << wine_prefix << "; ctest makes it before these tests";
  }
  return ::testing::AssertionSuccess();
}

std::string launcher::program_file() const {
  if (windows()) {
    return std::string(windows_exe);
  }
  return emulated() ? std::string(cross_of(platform_).binary) : program_path();
}

std::string launcher::short_run_file() const {
  if (windows()) {
    return {};
  }
  return emulated() ? std::string(cross_of(platform_).folder) + "/tests/last_blocks"
                    : last_blocks_path();
}

std::vector<std::string> launcher::command(const std::string& file) const {
  if (!emulated()) {
    return {file};
  }
  const cross_build& build = cross_of(platform_);
  return {std::string(build.qemu), "-L", build.c_library, file};
}

spawn_options launcher::options(int stdin_fd, int stdout_fd, const std::string& cwd,
                                const std::vector<std::string>& arguments) const {
  spawn_options options = options_for(stdin_fd, stdout_fd, cwd);
  if (windows()) {
    run_under_wine(options);
    options.argv = {"wine", std::string(windows_exe)};
  } else {
    options.argv = command(program_file());
    options.binary = options.argv.front();
  }
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  return options;
}

::testing::AssertionResult launcher::interrupt(child_process& child) const {
  if (!child.interrupt()) {
    return ::testing::AssertionFailure() << "still running after Ctrl+C";
  }
  const bool as_expected =
      windows() ? child.exited_with(0) || child.exited_with(0x3A) : child.killed_by(SIGINT);
  if (!as_expected) {
    return ::testing::AssertionFailure() << "Ctrl+C left " << child.status_text();
  }
  return ::testing::AssertionSuccess();
}

spawn_options launcher::traced(const std::string& strace, const std::string& calls, int stdin_fd,
                               int stdout_fd, const std::string& cwd,
                               const std::string& trace_file) const {
  spawn_options options = options_for(stdin_fd, stdout_fd, cwd);
  const std::string wanted = "trace=" + calls;
  std::vector<std::string> output;
  if (!trace_file.empty()) {
    output = {"-o", trace_file};
  }
  if (windows()) {
    run_under_wine(options);
    options.argv = {strace, "-f", "-y", "-e", wanted};
    options.argv.insert(options.argv.end(), output.begin(), output.end());
    options.argv.insert(options.argv.end(), {std::string(wine), std::string(windows_exe)});
  } else {
    options.argv = {strace, "-y", "-e", wanted};
    options.argv.insert(options.argv.end(), output.begin(), output.end());
    options.environment.push_back(asan_options_under_ptrace());
    for (const std::string& word : command(program_file())) {
      options.argv.push_back(word);
    }
  }
  options.binary = strace;
  return options;
}

spawn_options launcher::windows_tool(const std::string& exe,
                                     const std::vector<std::string>& arguments,
                                     const std::string& cwd) const {
  spawn_options options = options_for(closed_fd, closed_fd, cwd);
  run_under_wine(options);
  options.argv = {"wine", exe};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  return options;
}

std::string launcher::redirection_unavailable() const {
  if (windows() && (redirect_exe.empty() || !path_exists(std::string(redirect_exe)))) {
    return "no redirecting Windows program: it is built with x86_64-w64-mingw32-g++";
  }
  return {};
}

std::unique_ptr<child_process> launcher::start_redirected(const std::string& input,
                                                          const std::string& output, bool append,
                                                          const std::string& cwd,
                                                          rlim_t limit) const {
  if (windows()) {
    spawn_options options =
        windows_tool(std::string(redirect_exe),
                     {input, output, append ? "1" : "0", windows_path(windows_exe)}, cwd);
    options.file_size_limit = limit;
    return std::make_unique<child_process>(options);
  }
  const unique_fd in = open_or_throw(cwd + "/" + input, O_RDONLY);
  const unique_fd out =
      open_or_throw(cwd + "/" + output, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC));
  spawn_options options = this->options(in.get(), out.get(), cwd);
  options.file_size_limit = limit;
  return std::make_unique<child_process>(options);
}
