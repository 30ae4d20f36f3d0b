// Every system call of a run, failed in turn. The program's core on the real system, started four
// blocks before the end (last_blocks), runs once under strace to list the calls it makes, and then
// once more for each of those calls and each error that call can really give there, strace making
// that one call fail (or, for EINTR and EAGAIN, cut it short) instead of running it. Each run must
// end by itself, with status 0 only when both streams hold every byte and each stored one was
// reported stored, otherwise with status 1 and the texts the README gives; a range file that was
// refused, or that existed and was not emptied yet, unchanged; nothing on standard error; and an
// interrupted call retried as if nothing had happened.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "last_blocks.h"
#include "launcher.h"

namespace {

// Whether this suite, and so the program it starts, is the sanitized build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

enum class output_kind : std::uint8_t { regular_file, pipe };

struct scenario {
  const char* name;
  char choice;          // '1' or '2'
  bool existing;        // "IpRange.txt" is there before the run, with text of its own
  output_kind output;   // standard output: a regular file, or a non-blocking pipe
  bool linked = false;  // "IpRange.txt" a link to "sub/made.txt", which does not exist yet
};

// Where a scenario's range file is written, as strace's -y notes name it, in the folder `dir`.
std::string written_file(const scenario& s, const std::string& dir) {
  return dir + (s.linked ? "/sub/made.txt" : "/" + std::string(facts::range_file_name));
}

void PrintTo(const scenario& s, std::ostream* os) { *os << s.name; }

// What a file is, for a comparison before and after a run.
struct file_state {
  bool exists = false;
  std::string content;
  mode_t mode = 0;
  timespec modified{};
  timespec changed{};

  bool operator==(const file_state& other) const {
    const auto same = [](const timespec& a, const timespec& b) {
      return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return exists == other.exists && content == other.content && mode == other.mode &&
           same(modified, other.modified) && same(changed, other.changed);
  }
};

file_state state_of(const std::string& path) {
  file_state state;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    return state;
  }
  state.exists = true;
  state.content = read_file(path);
  state.mode = info.st_mode;
  state.modified = info.st_mtim;
  state.changed = info.st_ctim;
  return state;
}

// What a run leaves, as the checks read it.
struct outcome {
  bool exited = false;  // by itself, with a status
  int status = -1;
  std::string status_text;
  std::string errors;
  std::string output;
  file_state range;
  off_t input_offset = -1;
  std::string trace;
};

// The text an old "IpRange.txt" holds: longer than the run's own, so that a file written over
// and not emptied shows.
const std::string& old_text() {
  static const std::string text = "old lines\r\n" + std::string(3000, 'z');
  return text;
}

// Files that a run's own calls name, as strace's -P takes them (the path of a descriptor's file as
// -y shows it, or a path that a call relative to the working folder passes), with the folder and
// standard output of the run they were found in, so that another run can name its own.
//
// strace's inject counts, for its when=, every call of its name from the start.
// Under qemu-user the emulator makes calls of the program's names before the program's first (the
// loading of its own libraries, its reads of /proc/self/status and /proc/self/maps), and how many
// is not fixed: it reads /proc/self/maps in chunks, as many as the text's length takes, and that
// text holds the mappings of the malloc arena of qemu's RCU thread only once that thread, started
// just before, has run. On a loaded machine it sometimes has not, and an armhf run then made 45
// reads where the listing had made 46, the program's read of standard input the 46th, so that
// when=46 missed it (or, the other way round, failed one of the emulator's). With -P for each of
// these files strace counts, and fails, only the calls on them, where neither the emulator, the
// loader nor the sanitizers look: the occurrence is the program's own.
struct own_files {
  std::string folder;
  std::string output;
  std::set<std::string> paths;
};

// One run of a scenario in a folder of its own, under strace with `strace_options`, started and
// later finished, so that several run at once. Given `counted`, strace traces, counts and fails
// only the calls on those files, as this run's own.
class run_in_folder {
 public:
  run_in_folder(const launcher& program, const std::string& strace, const scenario& s,
                const std::vector<std::string>& strace_options,
                const own_files* counted = nullptr) {
    write_file(dir_ / "input", std::string(1, s.choice) + "\n");
    if (s.linked) {
      if (mkdir((dir_ / "sub").c_str(), 0755) != 0 ||
          symlink("sub/made.txt", range_file_in(dir_).c_str()) != 0) {
        throw std::runtime_error("cannot make the link into sub");
      }
    }
    if (s.existing) {
      write_file(range_file_in(dir_), old_text());
      // Times in the past, so that a write or a truncation shows in them.
      const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
      (void)utimensat(AT_FDCWD, range_file_in(dir_).c_str(), past, 0);
      before_ = state_of(range_file_in(dir_));
    }
    input_ = open_or_throw(dir_ / "input", O_RDONLY);
    int output_fd = -1;
    if (s.output == output_kind::regular_file) {
      output_ = open_or_throw(dir_ / "console", O_WRONLY | O_CREAT | O_TRUNC);
      output_fd = output_.get();
    } else {
      pipe_ = make_pipe();
      const int flags = fcntl(pipe_.write.get(), F_GETFL);
      if (flags < 0 || fcntl(pipe_.write.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        throw std::runtime_error("cannot make the pipe non-blocking");
      }
      output_fd = pipe_.write.get();
    }
    shown_folder_ = real_path(dir_.path());
    struct stat output_file {};
    shown_output_ = s.output == output_kind::pipe && fstat(output_fd, &output_file) == 0
                        ? "pipe:[" + std::to_string(output_file.st_ino) + "]"
                        : shown_folder_ + "/console";
    spawn_options options = options_for(input_.get(), output_fd, dir_.path());
    options.binary = strace;
    // -qq, and no word on standard error of how -P resolved a path.
    options.argv = {strace, "--quiet=attach,personality,exit,path-resolution", "-o",
                    dir_ / "trace"};
    if (counted != nullptr) {
      for (const std::string& path : counted->paths) {
        options.argv.insert(options.argv.end(), {"-P", in_this_run(path, *counted)});
      }
    }
    options.argv.insert(options.argv.end(), strace_options.begin(), strace_options.end());
    for (const std::string& word : program.command(program.short_run_file())) {
      options.argv.push_back(word);
    }
    options.environment.push_back(asan_options_under_ptrace());
    child_ = std::make_unique<child_process>(options);
    output_.reset();
    pipe_.write.reset();
  }

  [[nodiscard]] const file_state& before() const { return before_; }
  [[nodiscard]] const std::string& path() const { return dir_.path(); }
  [[nodiscard]] pid_t tracer() const { return child_->pid(); }
  // The files `paths` of this run, its folder and standard output as strace -y shows them.
  [[nodiscard]] own_files files(std::set<std::string> paths) const {
    return {shown_folder_, shown_output_, std::move(paths)};
  }

  outcome finish() {
    outcome result;
    result.exited = child_->wait_for_exit();
    if (!result.exited) {
      result.status_text = "still running";
      return result;
    }
    result.status_text = child_->status_text();
    for (const int status : {facts::status_good, facts::status_failed}) {
      if (child_->exited_with(status)) {
        result.status = status;
      }
    }
    result.errors = child_->stderr_text();
    result.output =
        pipe_.read.get() >= 0 ? read_all(pipe_.read.get()) : read_file(dir_ / "console");
    result.range = state_of(range_file_in(dir_));
    result.input_offset = lseek(input_.get(), 0, SEEK_CUR);
    result.trace = read_file(dir_ / "trace");
    return result;
  }

 private:
  // `path`, one of `files` of another run, as it is in this one.
  [[nodiscard]] std::string in_this_run(const std::string& path, const own_files& files) const {
    if (path == files.output) {
      return shown_output_;
    }
    if (path == files.folder || path.starts_with(files.folder + "/")) {
      return shown_folder_ + path.substr(files.folder.size());
    }
    return path;
  }

  temp_dir dir_;
  std::string shown_folder_;  // the folder and standard output, as strace -y shows them
  std::string shown_output_;
  file_state before_;
  unique_fd input_;
  unique_fd output_;
  fd_pair pipe_;
  std::unique_ptr<child_process> child_;
};

// What a call does for the run, which decides how its failure must end.
enum class role : std::uint8_t {
  terminal_check,  // whether standard output is a terminal: its failure changes nothing
  input,           // reading the choice: a failed read is the end of the input
  give_back,       // the give-back's move of standard input: its failure changes nothing
  identity,        // what standard input or output is, taken before the range file's open
  console,         // standard output's writes and its flush to storage
  range_open,      // the range file's open, up to the emptying of an old file
  range_written,   // the range file's writes, flushes and closes, its directory's too
};

// Whether `name` is the system call of an fstat or a stat: newfstatat, or statx where the C
// library makes it so (a 32-bit build with 64-bit times, armhf's).
bool is_stat(const std::string& name) { return name == "newfstatat" || name == "statx"; }

// One call of the listed run, and what failing it means.
struct planned_call {
  traced_call call;
  std::size_t occurrence;  // among the listing's calls of its name, from 1
  role what;
  std::vector<const char*> errors;
};

// The descriptor of a call's first argument, without strace's -y note of its file.
std::string descriptor_of(const traced_call& call) {
  const std::string first = first_argument(call);
  return first.substr(0, first.find('<'));
}

// The calls of a run in the folder `dir`, from the program's first own call (its SIGPIPE made
// ignored; before it the loader, and under qemu-user the emulator, run), each with the errors it
// can give there. Calls on no descriptor of the run's own (the sanitizers' or the emulator's) are
// left out.
std::vector<planned_call> plan(const std::vector<traced_call>& calls, const scenario& s,
                               const std::string& dir) {
  std::map<std::string, std::size_t> seen;
  std::vector<planned_call> planned;
  bool started = false;
  std::size_t first_open = 0;   // index in `planned` of the program's first openat
  std::size_t first_write = 0;  // and of the first write to the range file
  for (const traced_call& call : calls) {
    const std::size_t occurrence = ++seen[call.name];
    if (!started) {
      started =
          call.name == "rt_sigaction" && call.arguments.starts_with("SIGPIPE, {sa_handler=SIG_IGN");
      continue;
    }
    const std::string fd = descriptor_of(call);
    // The program's own opens: of a relative name, or of a path in the run's folder (the folder
    // of a link's target, found from /proc/self/fd).
    const bool own_open =
        call.name == "openat" && (call.arguments.find(", \"/") == std::string::npos ||
                                  call.arguments.find(", \"" + dir + "/") != std::string::npos);
    const bool own_descriptor =
        fd == "0" || fd == "1" || first_argument(call).find("<" + dir) != std::string::npos;
    if (!own_open && (call.name == "openat" || !own_descriptor)) {
      continue;
    }
    const bool to_file = s.output == output_kind::regular_file;
    planned_call p{call, occurrence, role::console, {}};
    if (call.name == "ioctl") {
      p = {call, occurrence, role::terminal_check, {"EIO"}};
    } else if (call.name == "read") {
      p = {call, occurrence, role::input, {"EIO", "EINTR"}};
    } else if (call.name == "lseek") {
      p = {call, occurrence, role::give_back, {"ESPIPE"}};
    } else if (call.name == "write" && fd == "1") {
      p.errors = to_file ? std::vector<const char*>{"EIO", "ENOSPC", "EFBIG", "EINTR"}
                         : std::vector<const char*>{"EPIPE", "EAGAIN", "EINTR"};
    } else if (fd == "1" && (is_stat(call.name) || call.name == "fsync")) {
      p.errors = call.name == "fsync"
                     ? std::vector<const char*>{"EIO", "ENOSPC", "EROFS", "EINVAL", "EINTR"}
                     : std::vector<const char*>{"EIO", "EBADF"};
    } else if (fd == "0" && is_stat(call.name)) {
      p = {call, occurrence, role::identity, {"EIO", "EBADF"}};
    } else {
      p.what = role::range_written;
      if (call.name == "openat") {
        p.errors = {"EINTR", "EMFILE", "EACCES"};
        if (call.arguments.find("O_CREAT") != std::string::npos) {
          p.errors.push_back("ENOSPC");
        }
      } else if (call.name == "write") {
        p.errors = {"EIO", "ENOSPC", "EFBIG", "EINTR"};
      } else if (is_stat(call.name)) {
        p.errors = {"EIO", "EBADF"};
      } else if (call.name == "readlinkat") {
        p.errors = {"EIO", "ENOMEM"};
      } else if (call.name == "fcntl") {
        p.errors = {"EBADF"};
      } else if (call.name == "ftruncate") {
        p.errors = {"EIO", "EINTR"};
      } else if (call.name == "fsync") {
        p.errors = {"EIO", "ENOSPC", "EROFS", "EINVAL", "EINTR"};
      } else if (call.name == "close") {
        p.errors = {"EIO", "EINTR"};
      } else {
        continue;
      }
    }
    if (call.name == "openat" && first_open == 0) {
      first_open = planned.size() + 1;
    }
    if (p.what == role::range_written && call.name == "write" && first_write == 0) {
      first_write = planned.size() + 1;
    }
    planned.push_back(std::move(p));
  }
  // What comes between the range file's first open and its first write readies it; standard
  // output's fstat before that open is the identity the open checks against.
  for (std::size_t i = 0; i < planned.size(); ++i) {
    planned_call& p = planned[i];
    const bool before_open = first_open != 0 && i + 1 < first_open;
    if (p.what == role::console && is_stat(p.call.name) && before_open) {
      p.what = role::identity;
    }
    if (p.what == role::range_written && (first_write == 0 || i + 1 < first_write)) {
      p.what = role::range_open;
    }
  }
  return planned;
}

// The path of the descriptor that a call's first argument names, as strace's -y note shows it, or
// "" where it names none (AT_FDCWD, the working folder, which strace's -P does not match).
std::string shown_path(const traced_call& call) {
  const std::string first = first_argument(call);
  const std::size_t open = first.find('<');
  if (open == std::string::npos || first.starts_with("AT_FDCWD") || !first.ends_with(">")) {
    return {};
  }
  return first.substr(open + 1, first.size() - open - 2);
}

// The path that a call of a folder's descriptor and a path (openat, newfstatat, readlinkat, statx)
// passes after the descriptor, or "".
std::string path_argument(const traced_call& call) {
  const std::string after = call.arguments.substr(first_argument(call).size());
  if (!(call.name.ends_with("at") || call.name == "statx") || !after.starts_with(", \"")) {
    return {};
  }
  return after.substr(3, after.find('"', 3) - 3);
}

// The files that the planned calls name (own_files).
std::set<std::string> named_by(const std::vector<planned_call>& planned) {
  std::set<std::string> paths;
  for (const planned_call& p : planned) {
    const std::string shown = shown_path(p.call);
    paths.insert(shown.empty() ? path_argument(p.call) : shown);
  }
  paths.erase("");
  return paths;
}

// Whether strace, given -P for each of `paths`, takes `call` for one on them: by its first
// argument's descriptor or, for a call of a folder and a path, by the path it passes after it.
bool on_paths(const traced_call& call, const std::set<std::string>& paths) {
  return paths.contains(shown_path(call)) || paths.contains(path_argument(call));
}

// Each planned call's occurrence among the calls of its name in `calls`, the listing, that are on
// `paths`: what strace's when= counts under -P for each of them.
std::vector<std::size_t> occurrences_on(const std::vector<planned_call>& planned,
                                        const std::vector<traced_call>& calls,
                                        const std::set<std::string>& paths) {
  std::map<std::string, std::vector<std::size_t>> counted;  // per name, after each of its calls
  for (const traced_call& call : calls) {
    std::vector<std::size_t>& so_far = counted[call.name];
    so_far.push_back((so_far.empty() ? 0 : so_far.back()) + (on_paths(call, paths) ? 1 : 0));
  }
  std::vector<std::size_t> occurrences;
  for (const planned_call& p : planned) {
    if (!on_paths(p.call, paths)) {
      throw std::runtime_error("a planned call on none of the run's files: " + p.call.text);
    }
    occurrences.push_back(counted.at(p.call.name).at(p.occurrence - 1));
  }
  return occurrences;
}

// One failure to make: a planned call and one of its errors.
struct fault {
  const planned_call* call;
  const char* error;
};

std::string describe(const fault& f) {
  return std::string(f.error) + " for call " + std::to_string(f.call->occurrence) + " of " +
         f.call->call.name + ": " + f.call->call.text;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// What the run of choice 2 writes to standard output before a message, and the file's bytes.
std::string full_console() {
  return facts::prompt_then_line_ends() +
         facts::address_lines(last_blocks_start, last_blocks_lines);
}
std::string full_file() { return facts::address_lines(last_blocks_start, last_blocks_lines); }

// The checks of one run with `f` injected, from a scenario whose range file was `before`.
::testing::AssertionResult meets_the_promises(const scenario& s, const fault& f,
                                              const file_state& before, const outcome& r) {
  auto failure = [&](std::string_view what) {
    const std::size_t shown = 120;
    const std::string end =
        r.output.size() > shown ? r.output.substr(r.output.size() - shown) : r.output;
    return ::testing::AssertionFailure()
           << describe(f) << ": " << what << " (" << r.status_text << "); standard output, "
           << r.output.size() << " bytes, ending [" << printable(end) << "]; standard error ["
           << printable(r.errors) << "]";
  };
  if (!r.exited || (r.status != facts::status_good && r.status != facts::status_failed)) {
    return failure("no status 0 or 1");
  }
  if (!r.errors.empty()) {
    return failure("something on standard error");
  }
  // strace made exactly the planned call fail.
  std::size_t injected = 0;
  for (const traced_call& call : parse_trace(r.trace)) {
    if (call.text.find("(INJECTED)") != std::string::npos) {
      ++injected;
      if (call.name != f.call->call.name || descriptor_of(call) != descriptor_of(f.call->call)) {
        return failure("the failure reached another call: " + call.text);
      }
    }
  }
  if (injected != 1) {
    return failure(std::to_string(injected) + " calls failed, not one");
  }

  const std::string error = f.error;
  const role what = f.call->what;
  const bool choice_2 = s.choice == '2';
  const bool retried = error == "EINTR" || error == "EAGAIN";
  // An fsync's EINVAL says the object has nothing to synchronise (a file of /proc or /sys, which
  // took every byte when it was written): it is stored.
  const bool nothing_to_synchronise = f.call->call.name == "fsync" && error == "EINVAL";
  const bool harmless =
      retried || nothing_to_synchronise || what == role::terminal_check || what == role::give_back;
  const std::string console = full_console();
  const std::string prompt = facts::prompt_then_line_ends();
  const bool refused = r.output == prompt + std::string(facts::error_message);
  // A file that was refused, or not emptied yet, is as it was; one the run would create is not
  // there, or empty where its creation came before the failure.
  const bool range_kept =
      s.existing ? r.range == before : !r.range.exists || r.range.content.empty();

  if (harmless && r.status != facts::status_good) {
    return failure(retried ? "an interrupted call was not retried as if nothing happened"
                           : "a failure that changes nothing failed the run");
  }
  if (r.status == facts::status_good) {
    if (!harmless && !(what == role::identity && error == "EBADF")) {
      return failure("status 0 though a call that stores or checks failed");
    }
    if (r.output != console) {
      return failure("status 0 without every byte on standard output");
    }
    if (choice_2 ? r.range.content != full_file() : r.range.exists) {
      return failure("status 0 without the right range file");
    }
    const off_t left_at = what == role::give_back ? 2 : 1;
    if (r.input_offset != left_at) {
      return failure("standard input left at " + std::to_string(r.input_offset));
    }
    return ::testing::AssertionSuccess();
  }

  // Status 1: the texts of the failure that came, and both files as that failure leaves them.
  switch (what) {
    case role::input:
      if (r.output != prompt + std::string(facts::invalid_message) || r.range != before) {
        return failure("a failed read is not the end of the input");
      }
      break;
    case role::identity:
    case role::range_open:
      if (!refused || !range_kept) {
        return failure("not a refused open that leaves the range file as it was");
      }
      break;
    case role::console:
      if (!starts_with(console, r.output)) {
        return failure("standard output is no prefix of the run's bytes");
      }
      if (choice_2 && r.range.content != full_file()) {
        return failure("the range file is not complete beside a failed console");
      }
      if (!choice_2 && r.range.exists) {
        return failure("choice 1 made a range file");
      }
      break;
    case role::range_written:
      if (r.output != console + std::string(facts::error_message)) {
        return failure("a lost range file is not reported after every line");
      }
      if (!starts_with(full_file(), r.range.content)) {
        return failure("the range file is no prefix of its bytes");
      }
      break;
    case role::terminal_check:
    case role::give_back:
      break;
  }
  return ::testing::AssertionSuccess();
}

// Whether, among `calls`, a good fsync of the descriptor whose -y note holds `shown_as` follows
// its last write (or, where `after` names a file, that file's flush).
::testing::AssertionResult flushed_at_the_end(const std::vector<traced_call>& calls,
                                              const std::string& shown_as,
                                              const std::string& after = "") {
  const std::string& last_of = after.empty() ? shown_as : after;
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const bool on_it = first_argument(calls[i]).find(last_of) != std::string::npos;
    if (on_it && calls[i].name == (after.empty() ? "write" : "fsync")) {
      last = i;
    }
  }
  if (!last) {
    return ::testing::AssertionFailure()
           << "no " << (after.empty() ? "write to " : "flush of ") << last_of;
  }
  for (std::size_t i = *last + 1; i < calls.size(); ++i) {
    if (calls[i].name == "fsync" && calls[i].result == 0 &&
        first_argument(calls[i]).find(shown_as) != std::string::npos) {
      return ::testing::AssertionSuccess();
    }
  }
  return ::testing::AssertionFailure()
         << "no flush to storage of " << shown_as << " after " << calls[*last].text;
}

class every_call_failed_in_turn : public on_launcher<scenario> {};

TEST_P(every_call_failed_in_turn, ends_with_status_0_only_when_all_is_stored) {
  const scenario& s = test_case();
  std::string strace;
  const std::string unusable = strace_unusable(strace);
  if (!unusable.empty()) {
    GTEST_SKIP() << unusable;
  }

  // The listing: a run with no fault, which must itself keep every promise.
  run_in_folder listing{program(), strace, s, {"-y"}};
  const file_state before = listing.before();
  const outcome clean = listing.finish();
  ASSERT_TRUE(clean.exited && clean.status == facts::status_good) << clean.status_text;
  ASSERT_EQ(clean.errors, "");
  ASSERT_EQ(clean.output, full_console());
  if (s.choice == '2') {
    ASSERT_EQ(clean.range.content, full_file());
  }
  const std::vector<traced_call> calls = parse_trace(clean.trace);
  const std::string dir = real_path(listing.path());
  // Each stored stream is flushed to storage once written, and a new file's entry after it.
  if (s.output == output_kind::regular_file) {
    EXPECT_TRUE(flushed_at_the_end(calls, "1<" + dir + "/console>"));
  }
  if (s.choice == '2') {
    const std::string range = "<" + written_file(s, dir) + ">";
    EXPECT_TRUE(flushed_at_the_end(calls, range));
    if (!s.existing) {
      EXPECT_TRUE(flushed_at_the_end(calls, "<" + dir + (s.linked ? "/sub>" : ">"), range));
    }
  }
  const std::vector<planned_call> planned = plan(calls, s, dir);
  const own_files own = listing.files(named_by(planned));
  const std::vector<std::size_t> when = occurrences_on(planned, calls, own.paths);

  // Under qemu-user, whose every start costs a tenth of a second, and in the sanitized build, whose
  // every start costs several of a plain one's, each kind of call (its name, its descriptor and
  // its role) fails at its first and its last occurrence, with its first error and its
  // interruption: the program's handling of an error is the same source at every occurrence, and
  // what the emulation or the sanitizers can add (the call's arguments and results as they cross
  // the emulation, the memory an error path touches) one error of each kind at each end shows.
  const bool sampled = program().emulated() || sanitized;
  const auto kind_of = [](const planned_call& p) {
    return p.call.name + " " + descriptor_of(p.call) + " " +
           std::to_string(static_cast<int>(p.what));
  };
  std::map<std::string, std::pair<std::size_t, std::size_t>> ends;  // first and last, per kind
  for (std::size_t i = 0; i < planned.size(); ++i) {
    ends.try_emplace(kind_of(planned[i]), i, i).first->second.second = i;
  }
  std::vector<fault> faults;
  std::map<std::string, std::size_t> per_call;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    const planned_call& p = planned[i];
    ++per_call[p.call.name];
    const auto [first, last] = ends.at(kind_of(p));
    if (sampled && i != first && i != last) {
      continue;
    }
    for (const char* error : p.errors) {
      const std::string_view e = error;
      const bool interruption = e == "EINTR" || e == "EAGAIN";
      if (!sampled || error == p.errors.front() || interruption) {
        faults.push_back({&p, error});
      }
    }
  }
  std::cout << s.name << ": " << planned.size() << " calls, " << faults.size() << " faults:";
  for (const auto& [name, count] : per_call) {
    std::cout << " " << name << " " << count;
  }
  std::cout << std::endl;
  ASSERT_FALSE(planned.empty()) << "no call of the program's in the trace:\n" << clean.trace;

  // The runs, several at a time.
  constexpr std::size_t at_once = 4;
  std::size_t failed = 0;
  for (std::size_t first = 0; first < faults.size() && failed < 20; first += at_once) {
    std::vector<std::unique_ptr<run_in_folder>> runs;
    const std::size_t end = std::min(faults.size(), first + at_once);
    for (std::size_t i = first; i < end; ++i) {
      const fault& f = faults[i];
      const std::string name = f.call->call.name;
      const std::size_t occurrence = when[static_cast<std::size_t>(f.call - planned.data())];
      runs.push_back(std::make_unique<run_in_folder>(
          program(), strace, s,
          // Only the failed call's name stops the program (seccomp-bpf, which needs -f), and its
          // descriptor is told by its number: each run costs the least strace can. when= counts
          // the calls on the run's own files alone (own_files).
          std::vector<std::string>{
              "-f", "--seccomp-bpf", "-e", "trace=" + name, "-e",
              "inject=" + name + ":error=" + f.error + ":when=" + std::to_string(occurrence)},
          &own));
    }
    for (std::size_t i = first; i < end; ++i) {
      run_in_folder& run = *runs[i - first];
      const outcome result = run.finish();
      const ::testing::AssertionResult kept =
          meets_the_promises(s, faults[i], run.before(), result);
      EXPECT_TRUE(kept);
      failed += kept ? 0U : 1U;
    }
  }
}

const scenario every_scenario[] = {
    {"choice_1_output_a_file", '1', false, output_kind::regular_file},
    {"choice_1_output_a_pipe", '1', false, output_kind::pipe},
    {"choice_2_new_file_output_a_file", '2', false, output_kind::regular_file},
    {"choice_2_new_file_output_a_pipe", '2', false, output_kind::pipe},
    {"choice_2_existing_file_output_a_file", '2', true, output_kind::regular_file},
    {"choice_2_existing_file_output_a_pipe", '2', true, output_kind::pipe},
    // The link followed by the system in the open that makes its target, whose folder is then
    // found from /proc/self/fd, opened and checked.
    {"choice_2_dangling_link_output_a_pipe", '2', false, output_kind::pipe, true},
};

// Under qemu-user the two runs that between them make every kind of call the others make but
// the link's readlinkat, on a new file and an old one, with standard output a file and a pipe.
const scenario emulated_scenarios[] = {every_scenario[2], every_scenario[5]};

INSTANTIATE_ON_LAUNCHER(native, native_program, every_call_failed_in_turn,
                        ::testing::ValuesIn(every_scenario));
INSTANTIATE_ON_LAUNCHER(arm64, arm64_program, every_call_failed_in_turn,
                        ::testing::ValuesIn(emulated_scenarios));
INSTANTIATE_ON_LAUNCHER(armhf, armhf_program, every_call_failed_in_turn,
                        ::testing::ValuesIn(emulated_scenarios));
INSTANTIATE_ON_LAUNCHER(s390x, s390x_program, every_call_failed_in_turn,
                        ::testing::ValuesIn(emulated_scenarios));

}  // namespace
