/*
 * Starts programs in child processes whose descriptors, environment, signals and limits the test
 * chooses, and checks what they print, write to files and ask of the system. `run_to_the_end`
 * shows the usual path: a pipe takes the output, `child_process` forks and executes, the parent
 * drops its copy of the write end, `read_all` reads to the end, and then the exit is awaited. Time
 * limits pass through `scaled`, so a busy machine gets longer. `exited_with` and `killed_by` rest
 * on the status that `running` stores when it reaps the child. The console, block and trace checks
 * work afterwards on collected text and say what differs.
 */
#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/personality.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// Takes the error from errno, so it has to be called before anything else can overwrite the failed
// call's value.
[[noreturn]] void fail_system(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Clamped at 0 because poll takes a negative timeout as "wait without limit". The cast cuts
// fractions, so with 0.9 ms left the result is 0 and poll just looks once.
int remaining_ms(clock_type::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - clock_type::now());
  return static_cast<int>(std::max<long long>(left.count(), 0));
}

// Waits until `fd` is readable; false when the deadline passes first.
bool wait_readable(int fd, clock_type::time_point deadline) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, remaining_ms(deadline));
    // A hang-up or an error on the descriptor counts as ready too, so the read that follows gets
    // to see the end of a closed pipe.
    if (ready > 0) {
      return true;
    }
    if (ready == 0) {
      return false;
    }
    // An interrupted poll goes round again with the remaining time computed afresh, so signals do
    // not push the deadline back.
    if (errno != EINTR) {
      fail_system("poll");
    }
  }
}

// Gives an empty text when the file cannot be opened, which is how callers see that a process has
// left /proc. It reads until read returns nothing instead of asking for the size, since /proc
// files report a size of 0.
std::string read_text(const std::string& path) {
  unique_fd fd{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (fd.get() < 0) {
    return {};
  }
  std::string text;
  std::array<char, 4096> buffer{};
  ssize_t got = 0;
  while ((got = read(fd.get(), buffer.data(), buffer.size())) > 0) {
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return text;
}

// The test's environment with `added` ("NAME=value") in place of any entry of the same name.
std::vector<std::string> with_added(const std::vector<std::string>& added) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view current = *entry;
    // The name keeps its "=", so that "PATH=" does not match "PATHS=/x".
    const std::string_view name = current.substr(0, current.find('=') + 1);
    const bool replaced = std::any_of(added.begin(), added.end(), [&](const std::string& a) {
      return std::string_view(a).substr(0, a.find('=') + 1) == name;
    });
    if (!replaced) {
      result.emplace_back(current);
    }
  }
  result.insert(result.end(), added.begin(), added.end());
  return result;
}

}  // namespace

std::string program_path() { return IPV4_ENUM_BINARY; }

std::string last_blocks_path() { return IPV4_ENUM_LAST_BLOCKS; }

// Sequenced packets keep the borders between messages, which `read_record` needs to return one
// record per call.
fd_pair make_seqpacket_pair() {
  std::array<int, 2> fds{};
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds.data()) != 0) {
    fail_system("socketpair");
  }
  return {unique_fd{fds[0]}, unique_fd{fds[1]}};
}

std::string range_file_in(const temp_dir& dir) { return dir / facts::range_file_name; }

std::string real_path(const std::string& path) {
  // With a null second argument realpath allocates the result itself, hence the copy and the free
  // below.
  char* const resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    throw std::runtime_error("realpath " + path + ": " + std::strerror(errno));
  }
  std::string result = resolved;
  std::free(resolved);
  return result;
}

// -1 tells a file that cannot be examined from an empty one, which gives 0. Symbolic links are
// followed.
long long file_size(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    return -1;
  }
  return static_cast<long long>(info.st_size);
}

namespace {

// The processors this process may run on: its affinity mask, or every one online.
double usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return CPU_COUNT(&set);
  }
  // sysconf may return -1; the lower bound of 1 keeps the divisor in `scaled` positive.
  return static_cast<double>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

}  // namespace

// Stretches a limit by the load per usable processor, and never shortens it. With a load of 6.0, 3
// runnable processes and 4 processors the factor is 6.0 / 4 = 1.5, so 1000 ms become 1500 ms;
// `most_slowness` caps the factor.
milliseconds scaled(milliseconds limit) {
  // "0.52 0.58 0.59 3/456 7890": the load averages of 1, 5 and 15 minutes, then the processes
  // runnable now (this one among them) and in all.
  std::istringstream fields(read_text("/proc/loadavg"));
  double last_minute = 0;
  double runnable = 0;
  std::string ignored;
  // Reading the fourth field stops at the "/", so "3/456" yields 3. If the file cannot be read,
  // both numbers stay 0 and the clamp gives a factor of 1.
  fields >> last_minute >> ignored >> ignored >> runnable;
  const double slowness =
      std::clamp(std::max(last_minute, runnable) / usable_processors(), 1.0, double{most_slowness});
  return milliseconds{static_cast<long long>(static_cast<double>(limit.count()) * slowness)};
}

// One deadline covers the whole read, not each piece. The end comes once all copies of the write
// end are closed, so a caller that still holds one runs into the timeout.
std::string read_all(int fd, milliseconds timeout) {
  const auto deadline = clock_type::now() + scaled(timeout);
  std::string text;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    if (!wait_readable(fd, deadline)) {
      throw std::runtime_error("timed out reading to the end; got " + std::to_string(text.size()) +
                               " bytes");
    }
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      fail_system("read");
    }
    if (got == 0) {
      return text;
    }
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

// Takes no byte beyond `size`, so whatever follows stays in the pipe for the next reader. A size
// of 0 returns at once without touching the descriptor.
std::string read_exactly(int fd, std::size_t size, milliseconds timeout) {
  const auto deadline = clock_type::now() + scaled(timeout);
  std::string text;
  std::vector<char> buffer(1 << 16);
  while (text.size() < size) {
    if (!wait_readable(fd, deadline)) {
      throw std::runtime_error("timed out after " + std::to_string(text.size()) + " of " +
                               std::to_string(size) + " bytes");
    }
    // The request is capped at what is still missing: with 70000 bytes wanted and 65536 read, it
    // asks for 4464.
    const ssize_t got = read(fd, buffer.data(), std::min(buffer.size(), size - text.size()));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      fail_system("read");
    }
    if (got == 0) {
      throw std::runtime_error("the end came after " + std::to_string(text.size()) + " of " +
                               std::to_string(size) + " bytes: [" + text + "]");
    }
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return text;
}

// No value means that the other side has closed. An empty record would look the same, because recv
// returns 0 for both. A record has to fit into the 65536 bytes of the buffer, since the rest of a
// longer one is dropped.
std::optional<std::string> read_record(int fd, milliseconds timeout) {
  const auto deadline = clock_type::now() + scaled(timeout);
  std::vector<char> buffer(1 << 16);
  for (;;) {
    if (!wait_readable(fd, deadline)) {
      throw std::runtime_error("timed out waiting for a record");
    }
    const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      fail_system("recv");
    }
    if (got == 0) {
      return std::nullopt;
    }
    return std::string(buffer.data(), static_cast<std::size_t>(got));
  }
}

// The whole input is written before anything reads it, so it has to fit into the pipe's buffer.
// The write end closes on return, and the reader therefore finds the end right after the input.
unique_fd input_pipe(std::string_view input) {
  fd_pair pipe = make_pipe();
  write_all(pipe.write.get(), input);
  return std::move(pipe.read);
}

// Also true at the end of the data or after a hang-up, when a read would return without waiting.
bool readable_now(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// Keeps the bytes 0x20 to 0x7e and writes the others as two hex digits: a line feed, 0x0a, becomes
// "\x0a". A backslash in the text is left as it is, so the result cannot be turned back with
// certainty.
std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // char may be signed; without the cast a byte such as 0xff would be negative and give a wrong
    // index into the digits.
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

// Counts the bytes that wait unread in the pipe and leaves them there.
int pipe_bytes(int fd) {
  int bytes = 0;
  if (ioctl(fd, FIONREAD, &bytes) != 0) {
    fail_system("ioctl FIONREAD");
  }
  return bytes;
}

// Shrinks the pipe to one page and fills it up to the last `room` bytes, so that a writer blocks
// at a known point. The pipe has to be empty beforehand. The filler is returned because a reader
// meets it ahead of the program's own output.
std::string leave_room_in_pipe(int fd, std::size_t room) {
  if (fcntl(fd, F_SETPIPE_SZ, pipe_page) != pipe_page || fcntl(fd, F_GETPIPE_SZ) != pipe_page ||
      room > pipe_page) {
    throw std::runtime_error("a one-page pipe with room for " + std::to_string(room) + " bytes");
  }
  // `room` was checked against `pipe_page` above; a larger value would wrap around in this
  // unsigned subtraction.
  std::string filler(pipe_page - room, '#');
  write_all(fd, filler);
  return filler;
}

// Everything that allocates memory happens before fork, because another thread may hold the
// allocator's lock at that moment and the child would then wait for it forever. The child works on
// the pointers prepared here. The constructor returns once exec has succeeded and throws if a step
// before it failed.
child_process::child_process(const spawn_options& options) {
  std::vector<std::string> args = options.argv;
  // Without arguments the program gets its own path as argv[0].
  if (args.empty()) {
    args.push_back(options.binary);
  }
  // These pointers lead into the strings of `args`, which must therefore stay unchanged until
  // exec; `envp` below relies on `environment` in the same way.
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  fd_pair error_pipe;
  int stderr_source = options.stderr_fd;
  if (options.stderr_fd == capture_fd) {
    error_pipe = make_pipe();
    stderr_source = error_pipe.write.get();
  }
  // The child reports a failed step before exec through this pipe; exec closes it.
  fd_pair exec_report = make_pipe();
  const std::array<int, 3> sources{options.stdin_fd, options.stdout_fd, stderr_source};
  const char* binary = options.binary.c_str();
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
  const std::vector<int>& ignored = options.ignored_signals;
  const std::optional<rlim_t> file_size_limit = options.file_size_limit;
  const bool fixed_addresses = options.fixed_addresses;
  std::vector<std::string> environment = with_added(options.environment);
  std::vector<char*> envp;
  for (std::string& entry : environment) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) {
    fail_system("fork");
  }
  if (pid_ == 0) {
    // Only async-signal-safe calls from here to exec.
    const int report = exec_report.write.get();
    // Sends the step's number and errno as two integers, which a pipe passes on in one piece.
    // _exit leaves out the exit handlers and stream buffers that were copied from the test
    // process.
    auto die = [report](int stage) {
      const std::array<int, 2> what{stage, errno};
      (void)!write(report, what.data(), sizeof what);
      _exit(127);
    };
    // An ignored signal stays ignored across exec, so what the test process inherited would reach
    // the program. The defaults come first, so that a signal listed in `ignored` still ends up
    // ignored.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(SIGINT, &default_action, nullptr);
    sigaction(SIGPIPE, &default_action, nullptr);
    sigaction(SIGXFSZ, &default_action, nullptr);
    struct sigaction ignore_action {};
    ignore_action.sa_handler = SIG_IGN;
    sigemptyset(&ignore_action.sa_mask);
    for (const int number : ignored) {
      sigaction(number, &ignore_action, nullptr);
    }
    if (file_size_limit) {
      // Soft and hard limit are the same, so a program without privileges cannot raise its limit
      // again.
      const rlimit limit{*file_size_limit, *file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        die(7);
      }
    }
    // The signal mask also survives exec; a SIGINT blocked in the test process would otherwise
    // stay blocked in the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Lifted above 2 first, so that no source is overwritten before it is used.
    std::array<int, 3> lifted{-1, -1, -1};
    for (std::size_t i = 0; i < 3; ++i) {
      // If stdin came from 5 and stdout from 0, a direct dup2(5, 0) would destroy the source of
      // stdout. The copies start at 10, clear of the targets 0 to 2. A negative source keeps its
      // -1 and leads to a closed descriptor below.
      if (sources[i] >= 0 && (lifted[i] = fcntl(sources[i], F_DUPFD_CLOEXEC, 10)) < 0) {
        die(1);
      }
    }
    for (std::size_t i = 0; i < 3; ++i) {
      const int target = static_cast<int>(i);
      if (lifted[i] >= 0) {
        // dup2 does not pass on the close-on-exec flag, so 0 to 2 stay open in the program while
        // the lifted copies vanish.
        if (dup2(lifted[i], target) < 0) {
          die(2);
        }
      } else {
        close(target);
      }
    }
    // Nothing but the three standard descriptors reaches the program.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      // The descriptors are marked for closing at exec and not closed now, so the report pipe can
      // still carry this failure and the later ones.
      die(3);
    }
    // The change comes before exec, so a relative program path is looked up from the new
    // directory.
    if (cwd != nullptr && chdir(cwd) != 0) {
      die(4);
    }
    // The personality outlives exec, so the program is loaded without address randomization.
    if (fixed_addresses && personality(ADDR_NO_RANDOMIZE) == -1) {
      die(9);
    }
    execve(binary, argv.data(), envp.data());
    // Reached when execve has returned, which it does on failure alone.
    die(6);
  }
  // The parent's own write ends have to go first: with them open, the read below would wait
  // forever after a successful exec, and `stderr_text` would not reach its end.
  exec_report.write.reset();
  error_pipe.write.reset();
  stderr_ = std::move(error_pipe.read);
  std::array<int, 2> what{};
  ssize_t got = 0;
  do {
    // Blocks until the child has either reported or executed the program. 0 bytes mean that exec
    // closed the last write end, hence success.
    got = read(exec_report.read.get(), what.data(), sizeof what);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    // The destructor does not run for an object whose constructor throws, so the child is reaped
    // here.
    waitpid(pid_, &status_, 0);
    ended_ = true;
    // Set after waitpid, which may change errno, so that the exception carries the child's error.
    errno = what[1];
    fail_system("starting the program, step " + std::to_string(what[0]));
  }
}

child_process::~child_process() {
  // Once the child has been reaped, its id may belong to another process; `ended_` keeps the kill
  // away from that one. The wait after it leaves no zombie.
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
}

// Reaps the child when it has ended and keeps its status for the queries below. After that waitpid
// is not called again, because the id is no longer a child of this process.
bool child_process::running() {
  if (ended_) {
    return false;
  }
  const pid_t done = waitpid(pid_, &status_, WNOHANG);
  if (done == pid_) {
    ended_ = true;
  } else if (done < 0 && errno != EINTR) {
    fail_system("waitpid");
  }
  return !ended_;
}

// Returns false on a timeout and leaves the child running.
bool child_process::wait_for_exit(milliseconds timeout) {
  return eventually([this] { return !running(); }, timeout);
}

bool child_process::interrupt() {
  // An ended child is not signalled. If it ends just after the check, its id stays reserved until
  // this process reaps it, so the signal cannot hit a stranger.
  if (running() && kill(pid_, SIGINT) != 0) {
    fail_system("kill");
  }
  return wait_for_exit();
}

// Looks at the stored status alone: false until `running` or `wait_for_exit` has noticed the end.
bool child_process::exited_with(int code) const {
  return ended_ && WIFEXITED(status_) && WEXITSTATUS(status_) == code;
}

bool child_process::killed_by(int signal) const {
  return ended_ && WIFSIGNALED(status_) && WTERMSIG(status_) == signal;
}

std::string child_process::status_text() const {
  if (!ended_) {
    return "still running";
  }
  if (WIFEXITED(status_)) {
    return "exit status " + std::to_string(WEXITSTATUS(status_));
  }
  if (WIFSIGNALED(status_)) {
    return std::string("killed by ") + strsignal(WTERMSIG(status_));
  }
  return "raw status " + std::to_string(status_);
}

// Reads until all holders of the write end have closed it, so it belongs after the program's end.
// A second call, or one without a captured stderr, returns an empty text.
std::string child_process::stderr_text() {
  if (stderr_.get() < 0) {
    return {};
  }
  std::string text = read_all(stderr_.get());
  stderr_.reset();
  return text;
}

finished_run run_to_the_end(spawn_options options) {
  fd_pair out = make_pipe();
  options.stdout_fd = out.write.get();
  child_process child{options};
  // Without this the test would hold a write end itself and `read_all` could not find the end.
  out.write.reset();
  finished_run run;
  // The output is taken before waiting for the exit, because a program with more to say than the
  // pipe holds would block and not end.
  run.output = read_all(out.read.get());
  if (!child.wait_for_exit()) {
    // `errors` stays empty here, as reading stderr of a live program could run into the timeout;
    // the destructor of `child` kills it on return.
    run.status = "still running";
    return run;
  }
  run.status = child.status_text();
  run.errors = child.stderr_text();
  return run;
}

finished_run run_to_the_end(spawn_options options, std::string_view input) {
  const unique_fd in = input_pipe(input);
  options.stdin_fd = in.get();
  return run_to_the_end(std::move(options));
}

// Has to match the wording of `status_text`, since tests compare it with `finished_run::status`.
std::string exit_status_text(int code) { return "exit status " + std::to_string(code); }

char process_state(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  // The command name may hold spaces and parentheses; the state follows the last ")".
  const std::size_t close = stat.rfind(')');
  // An ended process leaves an empty text, which gives '?'. In "12 (a) b) S 1" the last ")" is
  // followed by a blank and then the state, hence the distance of 2.
  if (close == std::string::npos || close + 2 >= stat.size()) {
    return '?';
  }
  return stat[close + 2];
}

std::string process_wchan(pid_t pid) {
  return read_text("/proc/" + std::to_string(pid) + "/wchan");
}

// A full pipe alone could have been left by a writer that is already done, so the process must
// also be asleep in the named place.
bool full_with_writer_in(int fd, pid_t pid, std::string_view where) {
  return pipe_bytes(fd) == pipe_page && sleeping_in(pid, where);
}

// Returns the first child that the listing of /proc happens to show, or -1 if there is none, so it
// suits a parent with a single child.
pid_t child_of(pid_t parent) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) {
    return -1;
  }
  pid_t found = -1;
  while (const dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::string stat;
    try {
      stat = read_file("/proc/" + name + "/stat");
    } catch (const std::exception&) {
      continue;  // the process ended meanwhile
    }
    // The parent's id is the second field after the command name, which ends at the last ")".
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    // From "12 (sh) S 7 ..." the stream holds " S 7 ...", which gives the state S and the parent
    // 7.
    char state = 0;
    pid_t ppid = -1;
    fields >> state >> ppid;
    if (ppid == parent) {
      found = static_cast<pid_t>(std::stol(name));
      break;
    }
  }
  closedir(proc);
  return found;
}

bool sleeping_in(pid_t pid, std::string_view where) {
  if (process_state(pid) != 'S') {
    return false;
  }
  const std::string wchan = process_wchan(pid);
  // The kernel may withhold the place, leaving an empty text or "0"; then the sleeping state alone
  // has to do.
  return wchan.empty() || wchan == "0" || wchan.find(where) != std::string::npos;
}

// Tries the condition before looking at the clock, so it is checked at least once even with no
// time left. The pauses double from 200 to 6400 microseconds and then stay at 10000, which catches
// quick changes early without keeping a processor busy.
bool eventually(const std::function<bool()>& condition, milliseconds timeout) {
  const auto deadline = clock_type::now() + scaled(timeout);
  auto pause = std::chrono::microseconds{200};
  for (;;) {
    if (condition()) {
      return true;
    }
    if (clock_type::now() >= deadline) {
      // A last look, because the condition may have come true between the check above and the
      // reading of the clock.
      return condition();
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds{10000});
  }
}

// An empty text means that nothing stands in the way. As root, each folder from the temporary one
// up to "/" must let other users pass, since the copy runs under another user.
std::string unprivileged_program::unavailable() {
  if (geteuid() != 0) {
    return "";
  }
  for (std::filesystem::path folder = std::filesystem::temp_directory_path();;
       folder = folder.parent_path()) {
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
      return "the temporary folder is closed to other users at " + folder.string() +
             ", so nobody cannot run a copy of the program from there";
    }
    // The root is its own parent, so the walk stops here after the root itself has been checked.
    if (folder == folder.parent_path()) {
      return "";
    }
  }
}

// As root, the program is copied to a new folder and run as user and group 65534; otherwise it
// runs from where it is, under the test's own user.
unprivileged_program::unprivileged_program(const std::string& file) : binary_(file) {
  if (geteuid() != 0) {
    return;
  }
  folder_.emplace();
  const std::string copy = *folder_ / "ipv4-enum";
  // Reads from the original path, so `binary_` may change to the copy only afterwards.
  write_file(copy, read_file(binary_), 0755);
  binary_ = copy;
  user_ = credentials{65534, 65534};
}

std::string invalid_choice_output() {
  return facts::prompt_then_line_ends() + std::string(facts::invalid_message);
}

std::string open_failure_output() {
  return facts::prompt_then_line_ends() + std::string(facts::error_message);
}

void expect_a_reported_open_and_no_change(spawn_options options, std::string_view choice_2,
                                          const temp_dir& dir) {
  const std::string before = describe_directory(dir.path());
  // Taken after the reads of the description, which may set the access times once.
  const std::string times_before = entry_times(dir.path());
  const finished_run run = run_to_the_end(std::move(options), choice_2);
  EXPECT_EQ(run.output, open_failure_output());
  EXPECT_EQ(run.status, exit_status_text(facts::status_failed));
  EXPECT_EQ(run.errors, "");
  // Compared before the directory is described again, because the reads of that description may
  // move the access times.
  EXPECT_EQ(entry_times(dir.path()), times_before);
  EXPECT_EQ(describe_directory(dir.path()), before);
}

// Builds the text with a CR before each LF, dropping the CRs that the address lines bring along.
// `characters` does not count CRs: a line of 9 bytes with one CR uses up 8.
std::string translated_range_text(std::size_t characters) {
  std::string text;
  std::size_t counted = 0;
  for (std::uint32_t index = 0; counted < characters; ++index) {
    for (const char c : facts::address_line(index)) {
      if (c == '\r') {
        continue;
      }
      // The limit may fall inside a line. A CR is added together with its LF, so the text does not
      // end on a lone CR.
      if (counted == characters) {
        break;
      }
      if (c == '\n') {
        text += '\r';
      }
      text += c;
      ++counted;
    }
  }
  return text;
}

std::size_t characters_of_lines(std::size_t count) {
  std::size_t characters = 0;
  for (std::uint32_t index = 0; index < count; ++index) {
    // The 1 taken off is the line's CR, in step with the counting in `translated_range_text`.
    characters += facts::address_line(index).size() - 1;
  }
  return characters;
}

namespace {

// Ctrl+C may cut the write it finds under way to a regular file, at a page of the system's cache:
// Linux copies a write into the cache page by page and stops between two pages once the process
// is being killed, and a signal whose default action ends the process kills it so. The file then
// keeps the pages copied so far. These are the bytes of such a page.
std::size_t cache_page_size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

// With pages of 4096 bytes a size of 8192 passes and 8200 does not. An empty file is refused,
// though 0 is a multiple too.
bool ends_at_a_page(const std::string& file) {
  return !file.empty() && file.size() % cache_page_size() == 0;
}

}  // namespace

::testing::AssertionResult is_console_prefix(const std::string& console, std::size_t* lines,
                                             bool cut_by_ctrl_c) {
  // Walks through the address lines behind the prompt and stores the number of complete ones in
  // `lines`; on failure `lines` is left untouched.
  const std::string head = facts::prompt_then_line_ends();
  if (console.compare(0, head.size(), head) != 0) {
    return ::testing::AssertionFailure() << "the output does not begin with the prompt and two "
                                            "line ends: ["
                                         << console.substr(0, head.size() + 20) << "]";
  }
  std::size_t at = head.size();
  std::uint32_t index = 0;
  while (at < console.size()) {
    const std::string line = facts::address_line(index);
    const std::string_view rest = std::string_view(console).substr(at);
    // A partial last line passes if Ctrl+C was sent, the whole output ends at a page and the rest
    // begins the expected line. The page is measured from the first byte of `console`, so it must
    // hold the file from its start.
    if (cut_by_ctrl_c && rest.size() < line.size() && ends_at_a_page(console) &&
        line.starts_with(rest)) {
      break;
    }
    // compare shortens its range at the end of the text, so an incomplete last line that was not
    // let through above counts as different.
    if (console.compare(at, line.size(), line) != 0) {
      return ::testing::AssertionFailure()
             << "line " << index << " at byte " << at << " should be [" << line << "] but is ["
             << console.substr(at, line.size()) << "]";
    }
    at += line.size();
    ++index;
  }
  *lines = index;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult is_block_prefix(const std::string& file, std::size_t* blocks) {
  std::string expected;
  for (std::uint32_t index = 0; expected.size() < file.size(); ++index) {
    expected += facts::address_line(index);
  }
  // `expected` is at least as long as the file, which this form of mismatch requires, as it checks
  // the end of the first range alone.
  const auto mismatch = std::mismatch(file.begin(), file.end(), expected.begin());
  if (mismatch.first != file.end()) {
    const auto at = static_cast<std::size_t>(mismatch.first - file.begin());
    return ::testing::AssertionFailure() << "byte " << at << " differs from the address lines: ["
                                         << file.substr(at > 20 ? at - 20 : 0, 40) << "]";
  }
  // A CR whose LF is missing is no character yet.
  const auto returns = static_cast<std::size_t>(std::count(file.begin(), file.end(), '\r'));
  const std::size_t characters = file.size() - returns;
  // One whole block plus a single CR has the character count of a whole block, so the last byte is
  // checked as well.
  const bool whole_blocks =
      !file.empty() && file.back() != '\r' && characters % facts::block_characters == 0;
  // An empty file fails both tests. A file cut at a page passes with a partial block, which the
  // division below leaves out: two and a half blocks count as 2.
  if (!whole_blocks && !ends_at_a_page(file)) {
    return ::testing::AssertionFailure()
           << "a file of " << file.size() << " bytes holds " << characters
           << " characters, not whole blocks of " << facts::block_characters
           << ", and does not end at a page boundary (" << cache_page_size() << " bytes)";
  }
  *blocks = characters / facts::block_characters;
  return ::testing::AssertionSuccess();
}

namespace {

// Where `name` is found on the PATH, or "" when it is not.
std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path == nullptr ? "/usr/bin:/bin" : path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    // An empty entry in PATH, as in "/bin::/usr/bin", stands for the current directory.
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

}  // namespace

// Returns the reason why tracing is impossible, or an empty text. `strace` receives the path that
// was found.
std::string strace_unusable(std::string& strace) {
  strace = find_on_path("strace");
  if (strace.empty()) {
    return "strace is not installed (Debian: apt-get install strace)";
  }
  if (!path_exists("/dev/full") || !path_exists("/bin/true")) {
    return "no /dev/full or /bin/true";
  }
  // An installed strace may still be refused ptrace, for example in a container, so a trial run on
  // /bin/true decides.
  spawn_options probe;
  probe.binary = strace;
  probe.argv = {strace, "-o", "/dev/null", "/bin/true"};
  child_process run{probe};
  if (!run.wait_for_exit()) {
    throw std::runtime_error("strace does not end: " + strace);
  }
  if (!run.exited_with(0)) {
    return "strace cannot trace here (ptrace not permitted?): " + run.stderr_text();
  }
  return {};
}

// LeakSanitizer does not work under ptrace. Its switch goes last because the later of two settings
// wins: "verbosity=1" becomes "ASAN_OPTIONS=verbosity=1:detect_leaks=0". The "NAME=value" form
// lets `with_added` replace the inherited entry.
std::string asan_options_under_ptrace() {
  std::string options = "ASAN_OPTIONS=";
  if (const char* own = std::getenv("ASAN_OPTIONS"); own != nullptr && *own != '\0') {
    options += own;
    options += ':';
  }
  return options + "detect_leaks=0";
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_word(char c) {
  return is_digit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// `line` without the process id strace -f puts in front: "[pid  123] " or "123 ".
std::string_view without_pid(std::string_view line) {
  if (line.starts_with("[pid")) {
    const std::size_t close = line.find("] ");
    return close == std::string_view::npos ? line : line.substr(close + 2);
  }
  std::size_t digits = 0;
  while (digits < line.size() && is_digit(line[digits])) {
    ++digits;
  }
  // Digits count as a process id if a blank follows them; otherwise the line is kept whole.
  if (digits > 0 && digits < line.size() && is_blank(line[digits])) {
    line.remove_prefix(digits);
    while (!line.empty() && is_blank(line.front())) {
      line.remove_prefix(1);
    }
  }
  return line;
}

// The result of a call whose line goes on at `rest` behind its closing parenthesis, when `rest`
// is blanks, "=", blanks and an integer, whatever follows it (an error name, a comment).
std::optional<long long> result_after(std::string_view rest) {
  std::size_t at = 0;
  const auto skip_blanks = [&] {
    const std::size_t from = at;
    while (at < rest.size() && is_blank(rest[at])) {
      ++at;
    }
    return at > from;
  };
  // The order matters: the bounds check protects the access, and `at++` steps over the "=" before
  // the blanks behind it are skipped.
  if (!skip_blanks() || at == rest.size() || rest[at++] != '=' || !skip_blanks()) {
    return std::nullopt;
  }
  const std::size_t number = at;
  if (at < rest.size() && rest[at] == '-') {
    ++at;
  }
  const std::size_t digits = at;
  while (at < rest.size() && is_digit(rest[at])) {
    ++at;
  }
  // No digits, as in " = ?" for a call that does not return, means no result. " = -1 ENOSPC (...)"
  // gives -1.
  if (at == digits) {
    return std::nullopt;
  }
  return std::stoll(std::string(rest.substr(number, at - number)));
}

}  // namespace

std::vector<traced_call> parse_trace(const std::string& trace) {
  std::vector<traced_call> calls;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string_view call = without_pid(line);
    std::size_t open = 0;
    while (open < call.size() && is_word(call[open])) {
      ++open;
    }
    // Lines that do not start with a name and "(" are dropped, such as signal notes or the second
    // half of a call that strace split in two.
    if (open == 0 || open == call.size() || call[open] != '(') {
      continue;
    }
    // The arguments end at the last parenthesis that the result follows: they may hold
    // parentheses of their own.
    for (std::size_t close = call.rfind(')'); close != std::string_view::npos && close > open;
         close = call.rfind(')', close - 1)) {
      // In `write(1, "a", 1) = -1 ENOSPC (No space left)` nothing follows the last ")", so the
      // search steps back to the one before " = -1".
      if (const std::optional<long long> result = result_after(call.substr(close + 1))) {
        calls.push_back({std::string(call.substr(0, open)),
                         std::string(call.substr(open + 1, close - open - 1)), *result, line});
        break;
      }
    }
  }
  return calls;
}

// For `3</tmp/a>, "x", 1` this is `3</tmp/a>`. Without a comma, as in a close, it is the whole
// argument list.
std::string first_argument(const traced_call& call) {
  return call.arguments.substr(0, call.arguments.find(','));
}

::testing::AssertionResult flush_then_close_end_the_file(const std::string& trace,
                                                         std::string_view shown_as, bool flushed,
                                                         std::string_view directory) {
  std::size_t writes = 0;
  std::size_t flushes = 0;
  std::vector<traced_call> after_last_write;
  std::vector<std::string> directory_calls;
  bool file_flushed_first = true;
  bool file_flushed = false;
  for (const traced_call& call : parse_trace(trace)) {
    const bool flush = call.name == "fsync" || call.name == "fdatasync" || call.name == "syncfs";
    // Flushes on all descriptors are counted, so one on an unrelated file also makes the total at
    // the end wrong.
    flushes += flush ? 1U : 0U;
    const std::string descriptor = first_argument(call);
    // The directory's calls at the end, after the file's writes: not the close of a first
    // descriptor on it that the open moved above 2.
    if (!directory.empty() && writes != 0 &&
        descriptor.ends_with("<" + std::string(directory) + ">") &&
        (flush || call.name == "close")) {
      // The added " failed" keeps an unsuccessful call from matching the expected names.
      directory_calls.push_back(call.name + (call.result == 0 ? "" : " failed"));
      // Turns false for good once the directory is flushed without an earlier successful flush of
      // the file.
      file_flushed_first = file_flushed_first && (!flush || file_flushed);
      continue;
    }
    if (descriptor.find(shown_as) == std::string::npos) {
      continue;
    }
    if (call.name == "write") {
      ++writes;
      // A further write voids what was collected, so that in the end the list holds what came
      // after the last one.
      after_last_write.clear();
    } else {
      file_flushed = file_flushed || (flush && call.result == 0);
      after_last_write.push_back(call);
    }
  }
  const std::vector<std::string> expected =
      flushed ? std::vector<std::string>{"fsync", "close"} : std::vector<std::string>{"close"};
  const std::vector<std::string> expected_of_directory =
      directory.empty() ? std::vector<std::string>{} : std::vector<std::string>{"fsync", "close"};
  std::vector<std::string> names;
  bool one_descriptor_and_good = true;
  for (const traced_call& call : after_last_write) {
    names.push_back(call.name);
    // Flush and close must have succeeded on the same descriptor, not on two that show the same
    // path.
    one_descriptor_and_good = one_descriptor_and_good && call.result == 0 &&
                              first_argument(call) == first_argument(after_last_write.back());
  }
  // The directory's list is empty or has two names, one of them a flush, so halving it gives 0 or
  // 1. With `flushed` and a directory 2 are expected.
  const std::size_t expected_flushes = (flushed ? 1U : 0U) + expected_of_directory.size() / 2;
  // Without a write the file's calls prove nothing about their order, so a trace that lacks one
  // fails even if the names fit.
  if (writes == 0 || names != expected || !one_descriptor_and_good ||
      directory_calls != expected_of_directory || !file_flushed_first ||
      flushes != expected_flushes) {
    auto failure = ::testing::AssertionFailure()
                   << writes << " writes to the file, " << flushes << " flushes in all, of which "
                   << expected_flushes << " expected; the directory's calls:";
    for (const std::string& name : directory_calls) {
      failure << " " << name;
    }
    failure << (file_flushed_first ? "" : " (before the file's flush)")
            << "; after the last write:";
    for (const traced_call& call : after_last_write) {
      failure << "\n  " << call.text;
    }
    return failure << "\nthe whole trace:\n" << trace;
  }
  return ::testing::AssertionSuccess();
}

spawn_options options_for(int stdin_fd, int stdout_fd, const std::string& cwd) {
  spawn_options options;
  options.stdin_fd = stdin_fd;
  options.stdout_fd = stdout_fd;
  options.cwd = cwd;
  return options;
}
