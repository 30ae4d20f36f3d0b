// A small process harness for the end-to-end tests: temporary directories, descriptors, the
// program in a child process, waiting with deadlines, and the exact bytes the program writes.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

using std::chrono::milliseconds;

// Deadlines generous enough for a loaded two-core machine.
inline constexpr milliseconds patience{10000};

// The binary under test.
std::string program_path();

// A descriptor that is closed when it goes out of scope.
class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  ~unique_fd() { reset(); }
  unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept;
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  int release();
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Both ends of a pipe, or of a socket pair (`read` is ours, `write` the child's).
struct fd_pair {
  unique_fd read;
  unique_fd write;
};

fd_pair make_pipe();
// One record per write(2) arrives at `read`.
fd_pair make_seqpacket_pair();
unique_fd open_or_throw(const std::string& path, int flags, mode_t mode = 0644);

// A fresh directory (mode 0755) that is removed with all it holds.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

void write_file(const std::string& path, std::string_view content, mode_t mode = 0644);
std::string read_file(const std::string& path);
bool path_exists(const std::string& path);
// The size of a regular file, or -1 when it does not exist.
long long file_size(const std::string& path);
// Names, types, modes, sizes and contents of a directory's entries, for before/after checks.
std::string describe_directory(const std::string& path);

// Writes all of `data`, or throws.
void write_all(int fd, std::string_view data);
// Reads until the end of input; throws when `timeout` passes first.
std::string read_all(int fd, milliseconds timeout = patience);
// Reads exactly `size` bytes; throws on an early end or when `timeout` passes first.
std::string read_exactly(int fd, std::size_t size, milliseconds timeout = patience);
// The next record of a SOCK_SEQPACKET socket, or nullopt at its end; throws on timeout.
std::optional<std::string> read_record(int fd, milliseconds timeout = patience);
// The read end of a pipe that holds `input` and then ends.
unique_fd input_pipe(std::string_view input);
// Whether `fd` has data (or its end) ready right now.
bool readable_now(int fd);
// Bytes waiting in a pipe, asked through either end.
int pipe_bytes(int fd);

// Descriptor choices for the child's standard streams.
inline constexpr int closed_fd = -1;   // the child starts without this descriptor
inline constexpr int capture_fd = -2;  // standard error only: a pipe the harness reads

struct credentials {
  uid_t uid;
  gid_t gid;
};

struct spawn_options {
  std::string binary = program_path();
  // argv[0] onwards; empty means just the binary's path.
  std::vector<std::string> argv;
  int stdin_fd = closed_fd;
  int stdout_fd = closed_fd;
  int stderr_fd = capture_fd;
  // Empty: the test's own working directory.
  std::string cwd;
  // Dropped to before exec, supplementary groups included.
  std::optional<credentials> user;
  // Signals the child starts with ignored; all others start at their default actions.
  std::vector<int> ignored_signals;
  // The child's RLIMIT_FSIZE, the largest file it may write, in bytes.
  std::optional<rlim_t> file_size_limit;
  // The child's RLIMIT_NOFILE, one more than the highest descriptor it may open, set last
  // before exec.
  std::optional<rlim_t> open_files_limit;
};

// The usual run: the given standard input and output, in directory `cwd`.
spawn_options options_for(int stdin_fd, int stdout_fd, const std::string& cwd);

// The program in a child process, with SIGINT and SIGPIPE at their default actions (unless
// ignored by the options) and an empty signal mask. A child still running at destruction is killed
// and reaped.
class child_process {
 public:
  explicit child_process(const spawn_options& options);
  ~child_process();
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  // Reaps the child if it has ended; true while it runs.
  bool running();
  // True once the child has ended within `timeout`.
  bool wait_for_exit(milliseconds timeout = patience);
  void send(int signal) const;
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

// The /proc view of a process: its state letter and where it sleeps in the kernel.
char process_state(pid_t pid);
std::string process_wchan(pid_t pid);
// Whether `pid` sleeps in a kernel function whose name contains `where` (for example
// "pipe_write"); where the kernel hides that name, a sleeping state is taken as enough.
bool sleeping_in(pid_t pid, std::string_view where);
// Polls `condition` until it holds or `timeout` passes; returns its last value.
bool eventually(const std::function<bool()>& condition, milliseconds timeout = patience);

// The program as a user without privileges: when the tests run as root, a copy of the binary
// in a world-readable directory, to be run as nobody; otherwise the binary itself, as ourselves.
class unprivileged_program {
 public:
  unprivileged_program();
  [[nodiscard]] spawn_options options() const;

 private:
  std::optional<temp_dir> folder_;
  std::string binary_;
  std::optional<credentials> user_;
};

// The three writes of the prompt, as they reach standard output.
const std::vector<std::string>& prompt_writes();
// The three writes joined.
const std::string& prompt_bytes();
// The prompt and the two line ends that follow the input: what precedes a message or the first
// address line.
const std::string& prompt_then_line_ends();
// What follows the input in every branch, as two writes of this.
inline constexpr std::string_view after_input = "\r\n";
inline constexpr std::string_view invalid_message = "Error! Invalid input.\r\n\r\n";
inline constexpr std::string_view open_failure_message = "Error!\r\n";

// Standard output onto "IpRange.txt" itself, as a shell gives it with `>` or `>>`, through the
// file's own name or through "link", a hard link to it. The file holds text of its own before
// the run.
struct output_into_range_file {
  const char* redirection;  // ">" (the shell empties the file first) or ">>"
  const char* target;       // "IpRange.txt" or "link"
  // The redirection as a shell writes it, such as ">> IpRange.txt".
  [[nodiscard]] std::string name() const;
  [[nodiscard]] bool appends() const;
  // Makes "IpRange.txt" with its old text in `dir`, and the link where the target is one.
  void prepare(const temp_dir& dir) const;
  // Prepares `dir` and opens standard output onto the target as the shell would.
  [[nodiscard]] unique_fd open_in(const temp_dir& dir) const;
  // What the file must then hold after a run refused by the program: what the shell kept of
  // the old text, then the prompt, the two line ends and the message.
  [[nodiscard]] std::string after_refusal() const;
};

const std::vector<output_into_range_file>& outputs_into_range_file();

// Line `index` (0 is 0.0.0.0) with its CR LF, built from the address number.
std::string address_line(std::uint32_t index);
// Lines `first` to `first + count - 1`, joined.
std::string address_lines(std::uint32_t first, std::uint32_t count);
// The range file's text as it reaches disk: its first `characters` characters, each LF
// counted as one character and written as CR LF.
std::string translated_range_text(std::size_t characters);

// Where `name` is found on the PATH, or "" when it is not.
std::string find_on_path(const std::string& name);
// Why strace cannot trace a program here, or "" when it can; gives its path in `strace`.
std::string strace_unusable(std::string& strace);

// One call in a trace of strace.
struct traced_call {
  std::string name;
  std::string arguments;
  long long result;
  std::string text;  // the whole line, for messages
};

// The calls in a trace of strace, each line "NAME(ARGUMENTS) = RESULT ...", with the process id in
// front where -f is given.
std::vector<traced_call> parse_trace(const std::string& trace);
// The descriptor a call works on: its first argument.
std::string first_argument(const traced_call& call);
// Checks, in a trace of `strace -y` that holds the calls write, close and the flushes to storage
// (fsync, fdatasync, syncfs), that the range file's last write is followed by a flush and a close
// of its descriptor when `flushed`, by the close alone otherwise, each successful, and that no
// other flush is made. `shown_as` is how the file's descriptors end in the trace ("/IpRange.txt>",
// or "</dev/full>" for a link to the device).
::testing::AssertionResult flush_then_close_end_the_file(const std::string& trace,
                                                         std::string_view shown_as, bool flushed);

// Checks that `console` is the prompt, the two line ends and then whole address lines from
// 0.0.0.0 on; gives the number of those lines.
::testing::AssertionResult is_console_prefix(const std::string& console, std::size_t* lines);
// Checks that `file` is the range file's translated text cut after exactly k x 512 characters
// for some k >= 1; gives k.
::testing::AssertionResult is_block_prefix(const std::string& file, std::size_t* blocks);
