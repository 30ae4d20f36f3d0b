// A small process harness for the end-to-end tests: the program in a child process, waiting with
// deadlines, strace's traces, and checks of the exact bytes the program writes, built on the
// program's facts; descriptors, folders and files are tests/support's.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "facts/program_facts.h"
#include "support/fixtures.h"

using std::chrono::milliseconds;

// The limit of a wait on an idle machine. Every wait of the harness ends as soon as what it waits
// for comes (output, an end, a state of the program), so its limit only tells a hang from a slow
// machine; each wait stretches its limit by the machine's load when it starts (scaled), since a
// loaded two-core machine starts wine and qemu many times slower.
inline constexpr milliseconds patience{10000};
// `limit` stretched by how much slower than idle the machine is now: the processes ready to run
// (the load average of the last minute, or those runnable now if more) per processor that the
// tests may use, counted as at least 1 and at most `most_slowness`.
inline constexpr int most_slowness = 6;
milliseconds scaled(milliseconds limit);

// The native binary under test.
std::string program_path();
// The same program on the real system, started four blocks before the end of the address space
// (last_blocks.h), so that a run of choice 2 ends by itself at once.
std::string last_blocks_path();

// One record per write(2) arrives at `read`.
fd_pair make_seqpacket_pair();

// `path` with every symbolic link resolved, as strace -y shows a descriptor's file; throws when
// it does not exist.
std::string real_path(const std::string& path);
// The size of a regular file, or -1 when it does not exist.
long long file_size(const std::string& path);
// The path of the range file in `dir`.
std::string range_file_in(const temp_dir& dir);

// Reads until the end of input; throws when `timeout` (scaled) passes first.
std::string read_all(int fd, milliseconds timeout = patience);
// Reads exactly `size` bytes; throws on an early end or when `timeout` (scaled) passes first.
std::string read_exactly(int fd, std::size_t size, milliseconds timeout = patience);
// The next record of a SOCK_SEQPACKET socket, or nullopt at its end; throws on timeout.
std::optional<std::string> read_record(int fd, milliseconds timeout = patience);
// The read end of a pipe that holds `input` and then ends.
unique_fd input_pipe(std::string_view input);
// Whether `fd` has data (or its end) ready right now.
bool readable_now(int fd);
// Bytes waiting in a pipe, asked through either end.
int pipe_bytes(int fd);

// The smallest a pipe can be made: one page.
inline constexpr int pipe_page = 4096;
// Makes the pipe of `fd` (either end) one page large and fills it so that exactly `room` more
// bytes fit, so that a writer of more waits there; returns the filler. Throws where the pipe
// cannot be made that small or `room` is more than a page.
std::string leave_room_in_pipe(int fd, std::size_t room);
// `text` with every byte outside printable ASCII written as \xNN, for messages.
std::string printable(std::string_view text);

// Descriptor choices for the child's standard streams.
inline constexpr int closed_fd = -1;   // the child starts without this descriptor
inline constexpr int capture_fd = -2;  // standard error only: a pipe the harness reads

// A user to run a program as.
struct credentials {
  uid_t uid;
  gid_t gid;
};

struct spawn_options {
  std::string binary = program_path();
  // argv[0] onwards; empty means just the binary's path.
  std::vector<std::string> argv;
  // "NAME=value" entries added to the test's own environment.
  std::vector<std::string> environment;
  int stdin_fd = closed_fd;
  int stdout_fd = closed_fd;
  int stderr_fd = capture_fd;
  // Empty: the test's own working directory.
  std::string cwd;
  // Signals the child starts with ignored; all others start at their default actions.
  std::vector<int> ignored_signals;
  // The child's RLIMIT_FSIZE, the largest file it may write, in bytes.
  std::optional<rlim_t> file_size_limit;
  // Whether the child and what it starts lay out their memory without randomization
  // (personality ADDR_NO_RANDOMIZE).
  bool fixed_addresses = false;
};

// The native binary with the given standard input and output, in directory `cwd`.
spawn_options options_for(int stdin_fd, int stdout_fd, const std::string& cwd);

// A program in a child process, with SIGINT, SIGPIPE and SIGXFSZ at their default actions
// (unless ignored by the options) and an empty signal mask. A child still running at
// destruction is killed and reaped.
class child_process {
 public:
  explicit child_process(const spawn_options& options);
  ~child_process();
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  // Reaps the child if it has ended; true while it runs.
  bool running();
  // True once the child has ended within `timeout` (scaled).
  bool wait_for_exit(milliseconds timeout = patience);
  // SIGINT, then the wait for the end; true when the child ended within the deadline.
  bool interrupt();

  [[nodiscard]] bool exited_with(int code) const;
  [[nodiscard]] bool killed_by(int signal) const;
  [[nodiscard]] std::string status_text() const;
  // What the child wrote to the captured standard error; read after its end.
  std::string stderr_text();

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool ended_ = false;
  unique_fd stderr_;
};

// What a run writes to standard output (a pipe) before it ends by itself, how it ended and
// what it wrote to standard error.
struct finished_run {
  std::string output;
  std::string status;
  std::string errors;
};

// Runs `options` to the end with standard output a pipe.
finished_run run_to_the_end(spawn_options options);
// The same with standard input a pipe that holds `input` and then ends.
finished_run run_to_the_end(spawn_options options, std::string_view input);
// How status_text and finished_run show an exit with status `code`.
std::string exit_status_text(int code);

// The /proc view of a process: its state letter and where it sleeps in the kernel.
char process_state(pid_t pid);
std::string process_wchan(pid_t pid);
// The one child of `parent`, found through /proc; -1 when there is none.
pid_t child_of(pid_t parent);
// Whether `pid` sleeps in a kernel function whose name contains `where` (for example
// "pipe_write"); where the kernel hides that name, a sleeping state is taken as enough.
bool sleeping_in(pid_t pid, std::string_view where);
// Whether the one-page pipe `fd` is full and `pid` sleeps in `where`, waiting to write more.
bool full_with_writer_in(int fd, pid_t pid, std::string_view where);
// Polls `condition` until it holds or `timeout` (scaled) passes; returns its last value.
bool eventually(const std::function<bool()>& condition, milliseconds timeout = patience);

// A program file as a user without privileges: when the tests run as root, a copy of it in a
// world-readable directory, to be run as nobody; otherwise the file itself, as ourselves.
class unprivileged_program {
 public:
  // Why nobody could not run the copy (the temporary folder, $TMPDIR, or a folder above it,
  // closed to other users), or "".
  static std::string unavailable();
  explicit unprivileged_program(const std::string& file);
  [[nodiscard]] const std::string& binary() const { return binary_; }
  // The user to run it as, or nullptr for the tests' own.
  [[nodiscard]] const credentials* user() const { return user_ ? &*user_ : nullptr; }

 private:
  std::optional<temp_dir> folder_;
  std::string binary_;
  std::optional<credentials> user_;
};

// What precedes a message or the first address line, and the two endings of a run that
// writes no address: an invalid choice, and a range file that cannot be opened.
std::string invalid_choice_output();
std::string open_failure_output();

// Runs `options` with `choice_2` (choice 2 and Enter) typed and standard output a pipe, and
// checks that the open is reported, that nothing else is written and that `dir` is unchanged,
// its entries' times included.
void expect_a_reported_open_and_no_change(spawn_options options, std::string_view choice_2,
                                          const temp_dir& dir);

// The range file's text as it reaches disk: its first `characters` characters, each LF
// counted as one character and written as CR LF.
std::string translated_range_text(std::size_t characters);
// Characters of the address lines 0 to `count` - 1, each CR LF counted as one.
std::size_t characters_of_lines(std::size_t count);

// Why strace cannot trace a program here, or "" when it can; gives its path in `strace`.
std::string strace_unusable(std::string& strace);
// "ASAN_OPTIONS=..." for a program run under strace: the test's own sanitizer options, if any,
// with the leak check off, since LeakSanitizer cannot work under ptrace. Given whatever the
// environment holds; a build without sanitizers reads no such variable.
std::string asan_options_under_ptrace();

// One call in a trace of strace.
struct traced_call {
  std::string name;
  std::string arguments;
  long long result;
  std::string text;  // the whole line, for messages
};

// The calls in a trace of strace, each line "NAME(ARGUMENTS) = RESULT ...", with the process id in
// front where -f is given; lines of another form (resumed or unfinished calls, signals, exits)
// are left out.
std::vector<traced_call> parse_trace(const std::string& trace);
// The descriptor a call works on: its first argument.
std::string first_argument(const traced_call& call);
// Checks, in a trace of `strace -y` that holds the calls write, close and the flushes to storage
// (fsync, fdatasync, syncfs), that the range file's last write is followed by a flush and a close
// of its descriptor when `flushed`, by the close alone otherwise, each successful; that the
// directory `directory` (its path, or "" for none) is flushed after the file and closed, each
// successfully; and that no other flush is made. `shown_as` is how the file's descriptors end in
// the trace ("/IpRange.txt>", or "</dev/full>" for a link to the device).
::testing::AssertionResult flush_then_close_end_the_file(const std::string& trace,
                                                         std::string_view shown_as, bool flushed,
                                                         std::string_view directory);

// Checks that `console` is the prompt, the two line ends and then whole address lines from
// 0.0.0.0 on; gives the number of those lines. With `cut_by_ctrl_c`, for a regular file that
// Ctrl+C left, the last line may also be cut short where the file ends at a page boundary.
::testing::AssertionResult is_console_prefix(const std::string& console, std::size_t* lines,
                                             bool cut_by_ctrl_c = false);
// Checks that `file`, a range file that Ctrl+C left, is the range file's translated text cut
// after exactly k x 512 characters for some k >= 1, or cut inside block k + 1 where the file ends
// at a page boundary, the block's write cut short; gives k.
::testing::AssertionResult is_block_prefix(const std::string& file, std::size_t* blocks);
