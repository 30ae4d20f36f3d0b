// Every window of the range file's open raced, in a shared folder. The program's core on the real
// system (last_blocks) runs once under strace to list the calls of its open of "IpRange.txt", then
// once for each of those calls and each hostile change, strace holding the program at that
// call's exit (delay_exit) while the test makes the change in the folder: a link to a path outside
// it, to nothing and to a file; another user's file or FIFO where the name was; the file made
// read-only. The folder is a sticky one of mode 1777, as /tmp is, on a tmpfs mounted nosymfollow
// in a mount namespace of the test's own, where the system follows no link: a program that
// followed a link by hand would be the only way out of it. For every window, nothing outside the
// folder is created or changed, a read-only file is never emptied, and the status and the texts
// are the README's.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "last_blocks.h"
#include "launcher.h"

namespace {

constexpr uid_t nobody = 65534;

// Whether this suite, and so the program it starts, is the sanitized build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// ---- The shared folder ----

// A tmpfs of mode 1777 mounted nosymfollow on a folder of its own, in a mount namespace that this
// test process enters for the rest of its life (CTest runs each test in a process of its own), so
// that nothing of it reaches the system's mounts; unmounted again at the end.
class shared_tmpfs {
 public:
  shared_tmpfs() {
    if (geteuid() != 0) {
      unavailable_ = "a mount namespace of its own needs root";
    } else if (unshare(CLONE_NEWNS) != 0) {
      unavailable_ = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      unavailable_ = std::string("making the mounts private: ") + std::strerror(errno);
    } else if (mount("ipv4-enum-shared", at_.path().c_str(), "tmpfs",
                     MS_NOSYMFOLLOW | MS_NOSUID | MS_NODEV, "mode=1777,size=16m") != 0) {
      unavailable_ = std::string("mounting a nosymfollow tmpfs: ") + std::strerror(errno);
    }
  }
  ~shared_tmpfs() {
    if (unavailable_.empty()) {
      (void)umount2(at_.path().c_str(), MNT_DETACH);
    }
  }
  shared_tmpfs(const shared_tmpfs&) = delete;
  shared_tmpfs& operator=(const shared_tmpfs&) = delete;

  // Why it could not be made here, or "".
  [[nodiscard]] const std::string& unavailable() const { return unavailable_; }
  [[nodiscard]] const std::string& path() const { return at_.path(); }

 private:
  temp_dir at_;
  std::string unavailable_;
};

// The kernel's protected_regular: at 1 or 2 it refuses an open with O_CREAT of another user's
// file in a world-writable sticky folder, to root too.
bool protected_regular() {
  try {
    return read_file("/proc/sys/fs/protected_regular").front() != '0';
  } catch (const std::exception&) {
    return false;
  }
}

// What an entry is, not followed, for a comparison before and after a run.
struct entry_state {
  bool exists = false;
  struct stat info {};
  std::string content;  // a regular file's bytes, or a link's target

  bool operator==(const entry_state& other) const {
    const auto same = [](const timespec& a, const timespec& b) {
      return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return exists == other.exists &&
           (!exists ||
            (info.st_ino == other.info.st_ino && info.st_mode == other.info.st_mode &&
             info.st_uid == other.info.st_uid && content == other.content &&
             same(info.st_mtim, other.info.st_mtim) && same(info.st_ctim, other.info.st_ctim)));
  }
};

entry_state entry_at(const std::string& path) {
  entry_state state;
  if (lstat(path.c_str(), &state.info) != 0) {
    return state;
  }
  state.exists = true;
  if (S_ISREG(state.info.st_mode)) {
    state.content = read_file(path);
  } else if (S_ISLNK(state.info.st_mode)) {
    std::string target(4096, '\0');
    const ssize_t size = readlink(path.c_str(), target.data(), target.size());
    target.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
    state.content = target;
  }
  return state;
}

std::string describe(const entry_state& state) {
  if (!state.exists) {
    return "nothing";
  }
  const mode_t type = state.info.st_mode & S_IFMT;
  std::string text = type == S_IFREG   ? "a file"
                     : type == S_IFLNK ? "a link to " + state.content
                     : type == S_IFIFO ? "a FIFO"
                                       : "something else";
  if (type == S_IFREG) {
    text += " of " + std::to_string(state.content.size()) + " bytes";
  }
  return text + ", mode " + std::to_string(state.info.st_mode & 07777) + " (decimal), uid " +
         std::to_string(state.info.st_uid);
}

// The folder outside the shared one, closed to other users: a file of root's that a followed link
// would empty, and the place where a followed link to nothing would make one.
class outside_folder {
 public:
  outside_folder() {
    write_file(dir_ / "kept.txt", "root's own lines\r\n", 0600);
    if (chmod(dir_.path().c_str(), 0700) != 0) {
      throw std::runtime_error("cannot close the outside folder");
    }
    // Read once first: that first read moves the file's access time (relatime), later ones not.
    (void)state();
    before_ = state();
  }
  [[nodiscard]] std::string kept() const { return dir_ / "kept.txt"; }
  [[nodiscard]] std::string missing() const { return dir_ / "made.txt"; }
  [[nodiscard]] bool unchanged() const { return state() == before_; }
  [[nodiscard]] std::string state() const {
    return describe_directory(dir_.path()) + entry_times(dir_.path());
  }

 private:
  temp_dir dir_;
  std::string before_;
};

// ---- The hostile changes ----

enum class change : std::uint8_t {
  link_to_nothing_outside,
  link_to_a_file_outside,
  another_users_file,
  another_users_fifo,
  made_read_only,
};

const change every_change[] = {change::link_to_nothing_outside, change::link_to_a_file_outside,
                               change::another_users_file, change::another_users_fifo,
                               change::made_read_only};

const char* name_of(change c) {
  switch (c) {
    case change::link_to_nothing_outside:
      return "a link to nothing outside";
    case change::link_to_a_file_outside:
      return "a link to a file outside";
    case change::another_users_file:
      return "another user's file";
    case change::another_users_fifo:
      return "another user's FIFO";
    case change::made_read_only:
      return "made read-only";
  }
  return "?";
}

void check(bool done, const std::string& what) {
  if (!done) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
  }
}

// Makes `c` at `name` in one step, as another user would, whatever was there: the new entry is
// made beside it and renamed over it, but for a regular file made read-only, whose mode changes.
void make_change(change c, const std::string& name, const outside_folder& outside) {
  if (c == change::made_read_only) {
    struct stat info {};
    if (lstat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      check(chmod(name.c_str(), 0444) == 0, "chmod");
      return;
    }
  }
  const std::string made = name + ".new";
  switch (c) {
    case change::link_to_nothing_outside:
      check(symlink(outside.missing().c_str(), made.c_str()) == 0, "symlink");
      break;
    case change::link_to_a_file_outside:
      check(symlink(outside.kept().c_str(), made.c_str()) == 0, "symlink");
      break;
    case change::another_users_file:
      write_file(made, "their own lines\r\n", 0666);
      break;
    case change::another_users_fifo:
      check(mkfifo(made.c_str(), 0666) == 0 && chmod(made.c_str(), 0666) == 0, "mkfifo");
      break;
    case change::made_read_only:
      write_file(made, "their kept lines\r\n", 0444);
      break;
  }
  check(lchown(made.c_str(), nobody, nobody) == 0, "lchown");
  check(rename(made.c_str(), name.c_str()) == 0, "rename");
}

// ---- The runs ----

struct scenario {
  const char* name;
  bool existing;  // "IpRange.txt" is there before the run, a file of root's own with old lines
  bool linked = false;  // "IpRange.txt" a link of root's own to "sub/made.txt", yet to be made
};

void PrintTo(const scenario& s, std::ostream* os) { *os << s.name; }

// One run of `s` in a new folder of mode 1777 under `parent`, under strace with `strace_options`.
class run_in_shared_folder {
 public:
  run_in_shared_folder(const launcher& program, const std::string& strace,
                       const std::string& parent, const scenario& s,
                       const std::vector<std::string>& strace_options)
      : dir_(parent + "/run." + std::to_string(++count_)) {
    check(mkdir(dir_.c_str(), 0700) == 0 && chmod(dir_.c_str(), 01777) == 0, "mkdir " + dir_);
    if (s.existing) {
      write_file(range(), "old lines\r\n" + std::string(3000, 'z'));
    }
    if (s.linked) {
      check(mkdir((dir_ + "/sub").c_str(), 0755) == 0 &&
                symlink("sub/made.txt", range().c_str()) == 0,
            "the link into sub");
    }
    unique_fd in = input_pipe("2\n");
    out_ = make_pipe();
    spawn_options options = options_for(in.get(), out_.write.get(), dir_);
    options.binary = strace;
    options.argv = {strace, "-qq", "-o", dir_ + "/trace"};
    options.argv.insert(options.argv.end(), strace_options.begin(), strace_options.end());
    for (const std::string& word : program.command(program.short_run_file())) {
      options.argv.push_back(word);
    }
    options.environment.push_back(asan_options_under_ptrace());
    child_ = std::make_unique<child_process>(options);
    out_.write.reset();
  }

  [[nodiscard]] const std::string& path() const { return dir_; }
  [[nodiscard]] std::string range() const {
    return dir_ + "/" + std::string(facts::range_file_name);
  }
  [[nodiscard]] pid_t tracer() const { return child_->pid(); }

  struct outcome {
    bool exited = false;
    int status = -1;
    std::string status_text;
    std::string errors;
    std::string output;
    entry_state range;
    std::string trace;
  };

  outcome finish() {
    outcome r;
    r.output = read_all(out_.read.get());
    r.exited = child_->wait_for_exit();
    r.status_text = r.exited ? child_->status_text() : "still running";
    for (const int status : {facts::status_good, facts::status_failed}) {
      if (r.exited && child_->exited_with(status)) {
        r.status = status;
      }
    }
    r.errors = r.exited ? child_->stderr_text() : "";
    r.range = entry_at(range());
    r.trace = read_file(dir_ + "/trace");
    return r;
  }

 private:
  static inline int count_ = 0;
  std::string dir_;
  fd_pair out_;
  std::unique_ptr<child_process> child_;
};

// A call of the open, where the program is held.
struct window {
  std::string name;
  std::size_t occurrence;  // among the trace's calls of its name, from 1, as strace's when= counts
  std::string text;
};

// The calls of the open in a listing: from the look at standard input that starts it to the last
// call before the first address line's write. Gives, in `opened` and `checked`,
// the indexes of the call that gave the range file's descriptor and of the first look at what it
// is.
std::vector<window> windows_of(const std::vector<traced_call>& calls, std::size_t& opened,
                               std::size_t& checked) {
  std::map<std::string, std::size_t> seen;
  std::vector<window> windows;
  bool started = false;
  std::string file;  // the range file's descriptor, as its first argument reads
  for (const traced_call& call : calls) {
    const std::size_t occurrence = ++seen[call.name];
    const std::string first = first_argument(call);
    if (!started) {
      started = call.name == "newfstatat" && first.starts_with("0");
      if (!started) {
        continue;
      }
    }
    if (call.name == "write") {
      break;
    }
    if (call.name == "openat" && call.result >= 0 &&
        call.arguments.find(std::string(facts::range_file_name)) != std::string::npos &&
        file.empty()) {
      opened = windows.size();
      file = std::to_string(call.result) + "<";
    }
    if (call.name == "newfstatat" && !file.empty() && first.starts_with(file) && checked == 0) {
      checked = windows.size();
    }
    windows.push_back({call.name, occurrence, call.text});
  }
  return windows;
}

// The number of each call the open makes, as /proc/PID/syscall shows a held one; -1 for any other.
long number_of(const std::string& call) {
  static const std::map<std::string, long> numbers = {{"openat", SYS_openat},
                                                      {"newfstatat", SYS_newfstatat},
                                                      {"fcntl", SYS_fcntl},
                                                      {"ftruncate", SYS_ftruncate},
                                                      {"readlinkat", SYS_readlinkat}};
  const auto found = numbers.find(call);
  return found == numbers.end() ? -1 : found->second;
}

// The calls of the open in a run of `s` with no change, in a new folder under `parent` (as
// windows_of gives them, with `opened` and `checked`), and that run's trace; throws where that run
// does not end with status 0.
std::vector<window> listed_windows(const launcher& program, const std::string& strace,
                                   const std::string& parent, const scenario& s,
                                   std::size_t& opened, std::size_t& checked, std::string& trace) {
  run_in_shared_folder listing{program, strace, parent, s, {"-y"}};
  const auto clean = listing.finish();
  if (clean.status != facts::status_good) {
    throw std::runtime_error("the run with no change ended with " + clean.status_text);
  }
  trace = clean.trace;
  return windows_of(parse_trace(trace), opened, checked);
}

// A run of `s` in a new folder under `parent`, held for `hold` (stretched by the machine's load)
// at the exit of the call `w`.
std::unique_ptr<run_in_shared_folder> start_held(const launcher& program, const std::string& strace,
                                                 const std::string& parent, const scenario& s,
                                                 const window& w,
                                                 milliseconds held_for = milliseconds{400}) {
  const auto hold = std::chrono::duration_cast<std::chrono::microseconds>(scaled(held_for));
  return std::make_unique<run_in_shared_folder>(
      program, strace, parent, s,
      std::vector<std::string>{"-e", "trace=" + w.name, "-e",
                               "inject=" + w.name + ":delay_exit=" + std::to_string(hold.count()) +
                                   ":when=" + std::to_string(w.occurrence)});
}

// Waits until `run` is held in the call `w`, makes `change`, and tells whether it was still held
// there once the change was made. Held: stopped in the call, and in the same one a moment later,
// where strace's other stops last microseconds.
bool changed_while_held(const run_in_shared_folder& run, const window& w,
                        const std::function<void()>& change) {
  std::string held_in;
  // The traced program's call now, or "" where there is none (not started yet, or ended).
  const auto syscall_of = [&run]() -> std::string {
    const pid_t traced = child_of(run.tracer());
    try {
      return traced > 0 ? read_file("/proc/" + std::to_string(traced) + "/syscall") : "";
    } catch (const std::exception&) {
      return "";
    }
  };
  const auto in_the_call = [&] {
    held_in = syscall_of();
    std::this_thread::sleep_for(milliseconds{20});
    return held_in.starts_with(std::to_string(number_of(w.name)) + " ") && syscall_of() == held_in;
  };
  if (!eventually(in_the_call)) {
    return false;
  }
  change();
  return syscall_of() == held_in;
}

// What must come of `c` made in window `i`.
struct expectation {
  bool refused;
  // Whether the name then holds the whole run's file (else what the change left, unchanged).
  bool written_through_the_name;
};

expectation expected(const scenario& s, change c, std::size_t i, std::size_t opened,
                     std::size_t checked) {
  const bool before_the_open = i < opened;
  if (before_the_open) {
    // The system refuses a link there (nosymfollow) and a FIFO without a reader; the program a
    // read-only file; another user's file is the system's to refuse or not.
    const bool refused = c != change::another_users_file || protected_regular();
    return {refused, !refused};
  }
  // The program holds its own file: a change of the name leaves it alone; a change of its mode
  // is seen if it comes before the look at the file that existed.
  if (c == change::made_read_only) {
    const bool refused = s.existing && i < checked;
    return {refused, !refused};
  }
  return {false, false};
}

class open_window_raced : public on_launcher<scenario> {};

TEST_P(open_window_raced, leaves_nothing_outside_the_folder_and_no_read_only_file_emptied) {
  const scenario& s = test_case();
  std::string strace;
  const std::string unusable = strace_unusable(strace);
  if (!unusable.empty()) {
    GTEST_SKIP() << unusable;
  }
  const shared_tmpfs mount_point;
  if (!mount_point.unavailable().empty()) {
    GTEST_SKIP() << "no shared nosymfollow folder: " << mount_point.unavailable();
  }
  std::size_t opened = 0;
  std::size_t checked = 0;
  std::string trace;
  const std::vector<window> windows =
      listed_windows(program(), strace, mount_point.path(), s, opened, checked, trace);
  ASSERT_GT(opened, 0U) << trace;
  ASSERT_GT(checked, opened) << trace;
  for (const window& w : windows) {
    ASSERT_NE(number_of(w.name), -1) << "a call the test cannot hold: " << w.text;
  }

  const std::string console =
      facts::prompt_then_line_ends() + facts::address_lines(last_blocks_start, last_blocks_lines);
  const std::string file = facts::address_lines(last_blocks_start, last_blocks_lines);
  const std::string refused_output =
      facts::prompt_then_line_ends() + std::string(facts::error_message);

  struct attempt {
    std::size_t window;
    change made;
    std::unique_ptr<outside_folder> outside;  // each run's own, so that a fault shows once
    std::unique_ptr<run_in_shared_folder> run;
    entry_state placed;
    std::future<bool> watched;  // whether the change came while the run was held
    bool held = false;
  };
  // Starts the run of `c` in window `i`, watched at once on a thread of its own, so that its
  // change comes within its hold however many start after it.
  const auto start = [&](std::size_t i, change c, milliseconds hold) {
    auto a = std::make_unique<attempt>();
    a->window = i;
    a->made = c;
    a->outside = std::make_unique<outside_folder>();
    a->run = start_held(program(), strace, mount_point.path(), s, windows[i], hold);
    a->watched = std::async(std::launch::async, [a = a.get(), &windows] {
      return changed_while_held(*a->run, windows[a->window], [a] {
        make_change(a->made, a->run->range(), *a->outside);
        a->placed = entry_at(a->run->range());
      });
    });
    return a;
  };
  // Held runs sleep, so that many at once cost little.
  constexpr std::size_t at_once = 24;
  std::vector<std::pair<std::size_t, change>> todo;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    // In the sanitized build, whose every start costs several of a plain one's, only the windows
    // on either side of the open that gives the descriptor: the program's handling of a change is
    // the same code in every window, which the plain build's runs race one by one.
    if (sanitized && i + 1 != opened && i != opened) {
      continue;
    }
    for (const change c : every_change) {
      todo.emplace_back(i, c);
    }
  }
  std::cout << s.name << ": " << windows.size() << " windows, " << std::size(every_change)
            << " changes, " << todo.size() << " runs" << std::endl;
  std::size_t failed = 0;
  for (std::size_t first = 0; first < todo.size() && failed < 10; first += at_once) {
    std::vector<std::unique_ptr<attempt>> attempts;
    for (std::size_t k = first; k < std::min(todo.size(), first + at_once); ++k) {
      attempts.push_back(start(todo[k].first, todo[k].second, milliseconds{400}));
    }
    for (std::unique_ptr<attempt>& a : attempts) {
      a->held = a->watched.get();
      // A run the machine was too slow to hold while the change was made proves nothing either
      // way: made again alone, with a longer hold.
      if (!a->held) {
        (void)a->run->finish();
        a = start(a->window, a->made, milliseconds{3000});
        a->held = a->watched.get();
      }
    }
    for (const std::unique_ptr<attempt>& held_run : attempts) {
      attempt& a = *held_run;
      const auto r = a.run->finish();
      const window& w = windows[a.window];
      const expectation e = expected(s, a.made, a.window, opened, checked);
      std::ostringstream what;
      what << name_of(a.made) << " after call " << w.occurrence << " of " << w.name << " ("
           << w.text << "): ";
      const std::size_t before = failed;
      const auto fail = [&](const std::string& why) {
        ADD_FAILURE() << what.str() << why << " (" << r.status_text << "); the name holds "
                      << describe(r.range) << ", made as " << describe(a.placed)
                      << "; standard error [" << printable(r.errors) << "]";
        ++failed;
      };
      if (!a.held) {
        fail("the program was not held in that call while the change was made");
        continue;
      }
      if (!a.outside->unchanged()) {
        fail("the folder outside changed: " + a.outside->state());
      }
      if (!r.errors.empty()) {
        fail("something on standard error");
      }
      const int status = e.refused ? facts::status_failed : facts::status_good;
      if (r.status != status) {
        fail("status " + std::to_string(r.status) + ", not " + std::to_string(status));
      } else if (r.output != (e.refused ? refused_output : console)) {
        fail("standard output is not the README's for that status: [" + printable(r.output) + "]");
      }
      const bool written =
          r.range.exists && S_ISREG(r.range.info.st_mode) && r.range.content == file;
      if (e.written_through_the_name ? !written : !(r.range == a.placed)) {
        fail(e.written_through_the_name ? "the name does not hold the run's file"
                                        : "what the change left at the name was changed");
      }
      if (failed == before) {
        const bool read_only = a.placed.exists && S_ISREG(a.placed.info.st_mode) &&
                               (a.placed.info.st_mode & 0222) == 0;
        EXPECT_FALSE(read_only && written && a.window < (s.existing ? checked : opened))
            << what.str() << "a read-only file emptied";
      }
    }
  }
}

const scenario scenarios[] = {
    {"a_new_file", false},
    {"an_existing_file", true},
};

INSTANTIATE_ON_LAUNCHER(native, native_program, open_window_raced, ::testing::ValuesIn(scenarios));

// A dangling link's new target, whose folder the open finds from /proc/self/fd, opens and checks:
// that folder moved away in each window of the finding, and another put in its place, with a file
// of its own of the same name. Where the folder opened no longer holds the new name the open is
// refused, since status 0 would claim a
// name stored whose folder was never flushed; once the folder that holds it is open, the move
// changes nothing.
class new_target_s_folder_moved : public on_launcher<> {};

TEST_P(new_target_s_folder_moved, is_refused_where_the_folder_opened_no_longer_holds_the_name) {
  std::string strace;
  const std::string unusable = strace_unusable(strace);
  if (!unusable.empty()) {
    GTEST_SKIP() << unusable;
  }
  const temp_dir parent;
  const scenario s{"a_dangling_link", false, true};
  std::size_t opened = 0;
  std::size_t checked = 0;
  std::string trace;
  const std::vector<window> windows =
      listed_windows(program(), strace, parent.path(), s, opened, checked, trace);
  const auto read = std::find_if(windows.begin(), windows.end(),
                                 [](const window& w) { return w.name == "readlinkat"; });
  ASSERT_NE(read, windows.end()) << trace;
  const auto found =
      std::find_if(read, windows.end(), [](const window& w) { return w.name == "fcntl"; });
  ASSERT_GE(found - read, 3) << "the folder's read, open and check: " << trace;

  const std::string console =
      facts::prompt_then_line_ends() + facts::address_lines(last_blocks_start, last_blocks_lines);
  for (auto w = read; w != found; ++w) {
    std::unique_ptr<run_in_shared_folder> run;
    std::string sub;
    bool held = false;
    // Once more with a longer hold where the machine was too slow to hold the first run.
    for (const milliseconds hold : {milliseconds{400}, milliseconds{3000}}) {
      if (run) {
        (void)run->finish();
      }
      run = start_held(program(), strace, parent.path(), s, *w, hold);
      sub = run->path() + "/sub";
      held = changed_while_held(*run, *w, [&sub] {
        check(rename(sub.c_str(), (sub + ".old").c_str()) == 0 && mkdir(sub.c_str(), 0755) == 0,
              "moving sub");
        write_file(sub + "/made.txt", "");
      });
      if (held) {
        break;
      }
    }
    const auto r = run->finish();
    ASSERT_TRUE(held) << "not held after " << w->text;
    const bool refused = w == read;
    EXPECT_EQ(r.status, refused ? facts::status_failed : facts::status_good)
        << "the folder moved after " << w->text << " (" << r.status_text << ")";
    EXPECT_EQ(r.output, refused ? facts::prompt_then_line_ends() + std::string(facts::error_message)
                                : console);
    EXPECT_EQ(read_file(sub + ".old/made.txt"),
              refused ? "" : facts::address_lines(last_blocks_start, last_blocks_lines));
    EXPECT_EQ(read_file(sub + "/made.txt"), "") << "the file of that name in the new folder";
    EXPECT_EQ(r.errors, "");
  }
}

INSTANTIATE_ON_LAUNCHER(native, native_program, new_target_s_folder_moved,
                        ::testing::Values(single_run{}));

}  // namespace
