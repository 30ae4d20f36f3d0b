// The POSIX platform on real descriptors, in process: the range file's open against each kind of
// object its name can lead to and each standard stream it can be, the flush to storage of each
// kind of descriptor, the give-back's move, and the results of a write and a read as the kernel
// gives them, which the fake platform of the unit suite can only restate. What the program does
// with each answer is the unit suite's and the end-to-end suite's.
//
// The cases run in a folder of their own, as the program's current directory, and call the
// platform with the program's own relative name. Where a case gives the call standard streams of
// its own, the test process's are put back before any check, since GoogleTest writes its
// messages to descriptor 1.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "facts/program_facts.h"
#include "platform/platform.h"
#include "support/fixtures.h"

namespace {

namespace platform = ipv4enum::platform;
using std::chrono::milliseconds;

const char* const range_name = facts::range_file_name.data();
// A descriptor the call is given as closed.
constexpr int closed = -1;

// The test process's standard input and output replaced by `in` and `out` (or closed) while it
// lives, and put back after.
class replaced_streams {
 public:
  replaced_streams(int in, int out) {
    std::fflush(stdout);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO}) {
      // -1 where the test process has no such stream itself.
      saved_.at(static_cast<std::size_t>(fd)) = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    }
    put(in, STDIN_FILENO);
    put(out, STDOUT_FILENO);
  }
  ~replaced_streams() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO}) {
      const int saved = saved_.at(static_cast<std::size_t>(fd));
      put(saved, fd);
      if (saved >= 0) {
        ::close(saved);
      }
    }
  }
  replaced_streams(const replaced_streams&) = delete;
  replaced_streams& operator=(const replaced_streams&) = delete;

 private:
  static void put(int source, int target) {
    if (source >= 0) {
      (void)dup2(source, target);
    } else {
      ::close(target);
    }
  }

  std::array<int, 2> saved_{-1, -1};
};

// Names each test after its case.
struct case_name {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// The descriptors the test process holds, to show that a call leaves none behind. The listing's
// own descriptor is among them, the same number each time.
std::vector<int> open_descriptors() {
  std::vector<int> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    fds.push_back(std::stoi(entry.path().filename().string()));
  }
  std::sort(fds.begin(), fds.end());
  return fds;
}

// The identity of what `fd`, or `path` (followed), is.
std::pair<dev_t, ino_t> identity(int fd) {
  struct stat info {};
  EXPECT_EQ(fstat(fd, &info), 0);
  return {info.st_dev, info.st_ino};
}
std::pair<dev_t, ino_t> identity(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return {info.st_dev, info.st_ino};
}

// A folder of the test's own as the current directory, the previous one restored after.
class in_a_folder : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = unique_fd{open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override { (void)fchdir(previous_.get()); }

  [[nodiscard]] std::string range() const { return dir_ / range_name; }

  temp_dir dir_;
  unique_fd previous_;
};

// Runs `call` as the user nobody where the tests run as root, whom no mode stops; otherwise as
// the tests' own user, who has no privileges to begin with. Throws where nobody cannot be
// become, which a check reports once the standard streams are back.
platform::range_handles as_unprivileged(const std::function<platform::range_handles()>& call) {
  if (geteuid() != 0) {
    return call();
  }
  constexpr uid_t nobody = 65534;
  if (setegid(nobody) != 0 || seteuid(nobody) != 0) {
    (void)setegid(0);
    throw std::system_error(errno, std::generic_category(), "becoming nobody");
  }
  const platform::range_handles handles = call();
  // Root again, or every later case would run as nobody.
  if (seteuid(0) != 0 || setegid(0) != 0) {
    std::abort();
  }
  return handles;
}

// A tmpfs mounted nosymfollow on `path`, as the current directory, in a mount namespace that the
// test process enters for the rest of its life, so that nothing of it reaches the system's
// mounts; unmounted again, and the current directory left, at its end.
class nosymfollow_mount {
 public:
  explicit nosymfollow_mount(const std::string& path) : path_(path) {
    if (unshare(CLONE_NEWNS) != 0) {
      unavailable_ = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      unavailable_ = std::string("making the mounts private: ") + std::strerror(errno);
    } else if (mount("ipv4-enum-test", path.c_str(), "tmpfs", MS_NOSYMFOLLOW, "mode=0755") != 0) {
      unavailable_ = std::string("mounting a nosymfollow tmpfs: ") + std::strerror(errno);
    } else if (chdir(path.c_str()) != 0) {
      unavailable_ = std::string("chdir: ") + std::strerror(errno);
    }
  }
  ~nosymfollow_mount() {
    (void)chdir("/");
    (void)umount2(path_.c_str(), MNT_DETACH);
  }
  nosymfollow_mount(const nosymfollow_mount&) = delete;
  nosymfollow_mount& operator=(const nosymfollow_mount&) = delete;

  [[nodiscard]] const std::string& unavailable() const { return unavailable_; }

 private:
  std::string path_;
  std::string unavailable_;
};

// ---- The open ----

// What a case makes in the folder, and the standard streams the call is given: by default two
// pipes, which no name of the folder leads to.
struct scene {
  explicit scene(const temp_dir& folder) : dir(folder) {
    fd_pair input = make_pipe();
    fd_pair output = make_pipe();
    in = std::move(input.read);
    out = std::move(output.write);
    held.push_back(std::move(input.write));
    held.push_back(std::move(output.read));
  }

  [[nodiscard]] std::string range() const { return dir / range_name; }

  const temp_dir& dir;
  unique_fd in;
  unique_fd out;
  std::vector<unique_fd> held;  // what must stay open meanwhile: a pipe's other end, a reader
  std::unique_ptr<loop_device> device;
  std::unique_ptr<loop_device> other_device;
};

struct open_case {
  const char* name;
  void (*make)(scene& s);
  bool opened;
  bool unprivileged = false;  // called as a user without privileges
  bool needs_loop = false;    // a loop device: root
  bool needs_root = false;    // a mode that only root's opens pass, or a mount of its own
  bool nosymfollow = false;   // in a folder on a mount where the system follows no link
};

void PrintTo(const open_case& c, std::ostream* os) { *os << c.name; }

void make_loop_device(scene& s) { s.device = std::make_unique<loop_device>(1 << 16, false); }

// "IpRange.txt" the first of `count` links, each to the next, the last to "sub/made.txt", which
// does not exist.
void make_link_chain(const std::string& folder, int count) {
  if (mkdir((folder + "/sub").c_str(), 0755) != 0) {
    throw std::system_error(errno, std::generic_category(), "mkdir sub");
  }
  for (int i = 0; i < count; ++i) {
    const std::string name = i == 0 ? std::string(range_name) : "link" + std::to_string(i);
    const std::string target = i + 1 == count ? "sub/made.txt" : "link" + std::to_string(i + 1);
    if (symlink(target.c_str(), (folder + "/" + name).c_str()) != 0) {
      throw std::system_error(errno, std::generic_category(), "symlink " + name);
    }
  }
}

// Standard output the loop device, and the range file's name a link to its node, or a node of its
// own with the same device number.
void output_a_block_device(scene& s, bool node_of_its_own) {
  make_loop_device(s);
  struct stat node {};
  ASSERT_EQ(stat(s.device->path().c_str(), &node), 0);
  if (node_of_its_own) {
    ASSERT_EQ(mknod(s.range().c_str(), S_IFBLK | 0600, node.st_rdev), 0);
    // It must open as the device, or its refusal would prove nothing.
    ASSERT_GE(unique_fd(open(s.range().c_str(), O_RDONLY | O_CLOEXEC)).get(), 0);
  } else {
    ASSERT_EQ(symlink(s.device->path().c_str(), s.range().c_str()), 0);
  }
  s.out = open_or_throw(s.device->path(), O_WRONLY);
}

const open_case open_cases[] = {
    {"a_new_file", [](scene& /*s*/) {}, true},
    {"an_existing_file", [](scene& s) { write_file(s.range(), "old lines\r\n"); }, true},
    // Its owner made it read-only to keep it: refused as root too, whom the system would let in.
    {"a_read_only_file", [](scene& s) { write_file(s.range(), "old lines\r\n", 0444); }, false},
    {"a_read_only_file_in_a_writable_folder_as_another_user",
     [](scene& s) {
       write_file(s.range(), "old lines\r\n", 0444);
       ASSERT_EQ(chmod(s.dir.path().c_str(), 0777), 0);
     },
     false, true},
    // Read-only means that nobody may write it: a file its group may write is no file kept, and
    // root, whom the owner's bit does not stop, writes it.
    {"a_file_only_its_group_may_write_as_root",
     [](scene& s) { write_file(s.range(), "old lines\r\n", 0464); }, true, false, false, true},
    {"an_unwritable_folder_as_another_user",
     [](scene& s) { ASSERT_EQ(chmod(s.dir.path().c_str(), 0555), 0); }, false, true},
    {"a_folder_of_that_name",
     [](scene& s) {
       ASSERT_EQ(mkdir(s.range().c_str(), 0755), 0);
       write_file(s.range() + "/inside", "kept");
     },
     false},
    {"a_folder_of_that_name_as_another_user",
     [](scene& s) {
       ASSERT_EQ(mkdir(s.range().c_str(), 0777), 0);
       ASSERT_EQ(chmod(s.dir.path().c_str(), 0777), 0);
     },
     false, true},
    {"a_link_into_a_missing_folder",
     [](scene& s) { ASSERT_EQ(symlink("missing/IpRange.txt", s.range().c_str()), 0); }, false},
    // One link more than the system follows in a name (40): refused, nothing made.
    {"a_chain_of_41_dangling_links", [](scene& s) { make_link_chain(s.dir.path(), 41); }, false},
    // The system follows no link on a nosymfollow mount, and neither does the open.
    {"a_dangling_link_on_a_nosymfollow_mount",
     [](scene& s) {
       ASSERT_EQ(mkdir((s.dir / "sub").c_str(), 0755), 0);
       ASSERT_EQ(symlink("sub/made.txt", s.range().c_str()), 0);
     },
     false, false, false, true, true},
    {"a_link_to_a_file_on_a_nosymfollow_mount",
     [](scene& s) {
       write_file(s.dir / "kept.txt", "kept lines\r\n");
       ASSERT_EQ(symlink("kept.txt", s.range().c_str()), 0);
     },
     false, false, false, true, true},
    // One inode number on two file systems is two files: standard output a file of a tmpfs of its
    // own with the same number as the range file's, on the folder's own fresh tmpfs.
    {"standard_output_a_file_of_another_file_system_with_the_same_inode_number",
     [](scene& s) {
       write_file(s.range(), "old lines\r\n");
       const std::string other = s.dir / "other";
       ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
       ASSERT_EQ(mount("ipv4-enum-test", other.c_str(), "tmpfs", 0, "mode=0755"), 0);
       write_file(other + "/console", "console lines\r\n");
       s.out = open_or_throw(other + "/console", O_WRONLY | O_APPEND);
       // The same number, or the case would prove nothing.
       struct stat file {};
       struct stat output {};
       ASSERT_EQ(stat(s.range().c_str(), &file), 0);
       ASSERT_EQ(fstat(s.out.get(), &output), 0);
       ASSERT_EQ(file.st_ino, output.st_ino);
       ASSERT_NE(file.st_dev, output.st_dev);
     },
     true, false, false, true, true},
    // Opened without waiting for a reader: refused at once.
    {"a_named_pipe_without_a_reader",
     [](scene& s) { ASSERT_EQ(mkfifo(s.range().c_str(), 0644), 0); }, false},
    // Beside standard streams that are pipes too: a named pipe is told from them by its inode.
    {"a_named_pipe_with_a_reader",
     [](scene& s) {
       ASSERT_EQ(mkfifo(s.range().c_str(), 0644), 0);
       s.held.push_back(open_or_throw(s.range(), O_RDONLY | O_NONBLOCK));
     },
     true},
    // Emptied, standard output's file would lose what it holds.
    {"standard_output_s_own_file",
     [](scene& s) {
       write_file(s.range(), "old lines\r\n");
       s.out = open_or_throw(s.range(), O_WRONLY | O_APPEND);
     },
     false},
    {"a_hard_link_to_standard_output_s_file",
     [](scene& s) {
       write_file(s.dir / "console", "old lines\r\n");
       ASSERT_EQ(link((s.dir / "console").c_str(), s.range().c_str()), 0);
       s.out = open_or_throw(s.dir / "console", O_WRONLY | O_APPEND);
     },
     false},
    // Emptied, standard input's file would lose the rest that the give-back leaves to the next
    // reader.
    {"standard_input_s_own_file",
     [](scene& s) {
       write_file(s.range(), "2\r\nmore for the next reader\r\n");
       s.in = open_or_throw(s.range(), O_RDONLY);
     },
     false},
    // The file's blocks would go into the console's stream.
    {"standard_output_a_pipe_named_through_dev_fd_1",
     [](scene& s) { ASSERT_EQ(symlink("/dev/fd/1", s.range().c_str()), 0); }, false},
    // The program would write into the pipe that it alone reads, until it is full, for ever.
    {"standard_input_a_pipe_named_through_proc_self_fd_0",
     [](scene& s) { ASSERT_EQ(symlink("/proc/self/fd/0", s.range().c_str()), 0); }, false},
    // As `mkfifo IpRange.txt; cat IpRange.txt & ipv4-enum > IpRange.txt`.
    {"standard_output_the_named_pipe_of_that_name",
     [](scene& s) {
       ASSERT_EQ(mkfifo(s.range().c_str(), 0644), 0);
       s.held.push_back(open_or_throw(s.range(), O_RDONLY | O_NONBLOCK));
       s.out = open_or_throw(s.range(), O_WRONLY);
     },
     false},
    // Character devices never count: a link to /dev/null beside standard output on /dev/null
    // takes the file's blocks.
    {"a_link_to_dev_null_with_standard_output_on_it",
     [](scene& s) {
       ASSERT_EQ(symlink("/dev/null", s.range().c_str()), 0);
       s.out = open_or_throw("/dev/null", O_WRONLY);
     },
     true},
    {"a_link_to_a_block_device",
     [](scene& s) {
       make_loop_device(s);
       ASSERT_EQ(symlink(s.device->path().c_str(), s.range().c_str()), 0);
     },
     true, false, true},
    // Two block devices are two objects.
    {"a_link_to_a_block_device_beside_standard_output_on_another",
     [](scene& s) {
       make_loop_device(s);
       ASSERT_EQ(symlink(s.device->path().c_str(), s.range().c_str()), 0);
       s.other_device = std::make_unique<loop_device>(1 << 16, false);
       s.out = open_or_throw(s.other_device->path(), O_WRONLY);
     },
     true, false, true},
    // Both sinks would write the device at their own offsets.
    {"standard_output_the_block_device_it_links_to",
     [](scene& s) { output_a_block_device(s, false); }, false, false, true},
    {"standard_output_another_node_of_the_same_block_device",
     [](scene& s) { output_a_block_device(s, true); }, false, false, true},
};

class range_file_open : public in_a_folder, public ::testing::WithParamInterface<open_case> {};

// Refused: no handle, nothing of the folder changed (its entries' times included) and no
// descriptor left behind. Opened: a handle above the standard descriptors that blocks, the
// folder's handle only for a file the call created, and an existing file emptied.
TEST_P(range_file_open, gives_the_file_or_refuses_it_and_changes_nothing) {
  const open_case& c = GetParam();
  if (c.needs_root && geteuid() != 0) {
    GTEST_SKIP() << "needs root";
  }
  if (c.needs_loop) {
    const std::string unavailable = loop_device::unavailable();
    if (!unavailable.empty()) {
      GTEST_SKIP() << unavailable;
    }
  }
  std::optional<nosymfollow_mount> mounted;
  if (c.nosymfollow) {
    mounted.emplace(dir_.path());
    if (!mounted->unavailable().empty()) {
      GTEST_SKIP() << mounted->unavailable();
    }
  }
  scene s{dir_};
  c.make(s);
  if (HasFatalFailure()) {
    return;
  }
  const bool existed = path_exists(range());
  const std::string device_start = s.device ? s.device->read_start(4096) : "";
  const std::string before = describe_directory(dir_.path());
  const std::string times_before = entry_times(dir_.path());
  const std::vector<int> descriptors_before = open_descriptors();

  // On a thread, so that a call that waits (for a named pipe's reader, say) can be released and
  // reported.
  std::future<platform::range_handles> call;
  bool waited = false;
  {
    const replaced_streams streams{s.in.get(), s.out.get()};
    call = std::async(std::launch::async, [&c] {
      const auto open = [] { return platform::open_range_file(range_name); };
      return c.unprivileged ? as_unprivileged(open) : open();
    });
    waited = call.wait_for(milliseconds{10000}) != std::future_status::ready;
    if (waited) {
      const unique_fd reader{open(range_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
      call.wait();
    }
  }
  EXPECT_FALSE(waited) << "the open waited for a reader";
  const platform::range_handles handles = call.get();

  if (!c.opened) {
    EXPECT_EQ(handles.file, platform::no_handle);
    EXPECT_EQ(handles.directory, platform::no_handle);
    EXPECT_EQ(entry_times(dir_.path()), times_before);
    EXPECT_EQ(describe_directory(dir_.path()), before);
    EXPECT_EQ(open_descriptors(), descriptors_before);
    if (s.device) {
      EXPECT_EQ(s.device->read_start(4096), device_start);
    }
    return;
  }
  ASSERT_GT(handles.file, STDERR_FILENO);
  const unique_fd file{static_cast<int>(handles.file)};
  const unique_fd directory{static_cast<int>(handles.directory)};
  EXPECT_EQ(identity(file.get()), identity(range()));
  EXPECT_EQ(fcntl(file.get(), F_GETFL) & O_NONBLOCK, 0) << "a named pipe's writes would not wait";
  if (existed) {
    EXPECT_EQ(handles.directory, platform::no_handle);
  } else {
    ASSERT_GT(handles.directory, STDERR_FILENO);
    EXPECT_EQ(identity(directory.get()), identity(dir_.path()));
  }
  struct stat info {};
  ASSERT_EQ(fstat(file.get(), &info), 0);
  if (S_ISREG(info.st_mode)) {
    EXPECT_EQ(info.st_size, 0) << "not emptied";
  }
  if (s.device) {
    EXPECT_EQ(s.device->read_start(4096), device_start);
  }
}

INSTANTIATE_TEST_SUITE_P(posix, range_file_open, ::testing::ValuesIn(open_cases), case_name{});

// ---- A new file ----

struct umask_case {
  const char* name;
  mode_t umask;
  mode_t mode;
};

void PrintTo(const umask_case& c, std::ostream* os) { *os << c.name; }

class created_range_file : public in_a_folder, public ::testing::WithParamInterface<umask_case> {};

// The file is made with the mode 0644 less the umask, and written whatever that leaves: a
// read-only file of the call's own making is no file of someone else's to keep.
TEST_P(created_range_file, has_the_mode_0644_less_the_umask_and_takes_writes) {
  const mode_t previous = umask(GetParam().umask);
  const platform::range_handles handles = platform::open_range_file(range_name);
  umask(previous);
  ASSERT_NE(handles.file, platform::no_handle);
  const unique_fd file{static_cast<int>(handles.file)};
  const unique_fd directory{static_cast<int>(handles.directory)};
  struct stat info {};
  ASSERT_EQ(stat(range().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, GetParam().mode) << std::oct << (info.st_mode & 07777);
  EXPECT_EQ(platform::write_all(file.get(), "line\r\n", 6), 6U);
}

INSTANTIATE_TEST_SUITE_P(posix, created_range_file,
                         ::testing::Values(umask_case{"umask_022", 022, 0644},
                                           umask_case{"umask_077", 077, 0600},
                                           umask_case{"umask_000", 0, 0644},
                                           umask_case{"umask_222", 0222, 0444}),
                         case_name{});

struct dangling_link_case {
  const char* name;
  // The links made in the folder, each "NAME>TARGET"; "@" in a target is the folder's own path.
  std::vector<const char*> links;
  int chain = 0;        // or, instead, a chain of this many links to sub/made.txt
  bool shared = false;  // the folder is a shared one, sticky and writable by all (mode 1777)
};

void PrintTo(const dangling_link_case& c, std::ostream* os) { *os << c.name; }

class dangling_link : public in_a_folder,
                      public ::testing::WithParamInterface<dangling_link_case> {};

// "IpRange.txt" a symbolic link to a file that does not exist yet (on a larger disk, say): the
// link is followed and its target created in the folder "sub" it leads to, whose handle is the one
// given for the flush, since it holds the new entry; the links stay links.
TEST_P(dangling_link, is_followed_and_its_target_created_in_the_folder_whose_handle_is_given) {
  if (GetParam().shared) {
    ASSERT_EQ(chmod(dir_.path().c_str(), 01777), 0);
  }
  if (GetParam().chain != 0) {
    make_link_chain(dir_.path(), GetParam().chain);
  } else {
    ASSERT_EQ(mkdir((dir_ / "sub").c_str(), 0755), 0);
  }
  for (const std::string link : GetParam().links) {
    std::string target = link.substr(link.find('>') + 1);
    if (const std::size_t at = target.find('@'); at != std::string::npos) {
      target.replace(at, 1, dir_.path());
    }
    ASSERT_EQ(symlink(target.c_str(), (dir_ / link.substr(0, link.find('>'))).c_str()), 0);
  }
  const platform::range_handles handles = platform::open_range_file(range_name);
  ASSERT_NE(handles.file, platform::no_handle);
  ASSERT_NE(handles.directory, platform::no_handle);
  const unique_fd file{static_cast<int>(handles.file)};
  const unique_fd directory{static_cast<int>(handles.directory)};
  EXPECT_EQ(identity(file.get()), identity(dir_ / "sub/made.txt"));
  EXPECT_EQ(identity(directory.get()), identity(dir_ / "sub"));
  struct stat link {};
  ASSERT_EQ(lstat(range().c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
}

INSTANTIATE_TEST_SUITE_P(
    posix, dangling_link,
    ::testing::Values(
        dangling_link_case{"into_a_folder", {"IpRange.txt>sub/made.txt"}},
        dangling_link_case{"through_a_second_link", {"IpRange.txt>second", "second>sub/made.txt"}},
        dangling_link_case{"by_an_absolute_path", {"IpRange.txt>@/sub/made.txt"}},
        // A relative target is read from the folder of its link.
        dangling_link_case{"through_a_link_in_the_folder",
                           {"IpRange.txt>sub/second", "sub/second>made.txt"}},
        // As many links as the system follows in a name.
        dangling_link_case{"through_a_chain_of_40_links", {}, 40},
        // A link of one's own in a shared folder: the system follows it.
        dangling_link_case{"of_its_own_in_a_shared_folder", {"IpRange.txt>sub/made.txt"}, 0, true}),
    case_name{});

struct made_then_refused_case {
  const char* name;
  void (*make)(const temp_dir& dir);
  const char* made;  // the file the call makes and leaves behind, empty, in the folder
  mode_t umask = 022;
  bool unprivileged = false;  // called as a user without privileges
};

void PrintTo(const made_then_refused_case& c, std::ostream* os) { *os << c.name; }

class made_then_refused : public in_a_folder,
                          public ::testing::WithParamInterface<made_then_refused_case> {};

// What the open makes before it can refuse: a dangling link's target that the umask left
// read-only, checked as any existing file; a new name whose directory cannot be opened to be
// flushed. Refused, with no descriptor left behind and nothing changed but that one empty file.
TEST_P(made_then_refused, leaves_the_file_it_made_empty_and_nothing_else) {
  const made_then_refused_case& c = GetParam();
  c.make(dir_);
  if (HasFatalFailure()) {
    return;
  }
  const std::string before = describe_directory(dir_.path());
  const std::vector<int> descriptors_before = open_descriptors();
  const mode_t previous = umask(c.umask);
  platform::range_handles handles;
  {
    const fd_pair input = make_pipe();
    const fd_pair output = make_pipe();
    const replaced_streams streams{input.read.get(), output.write.get()};
    const auto open = [] { return platform::open_range_file(range_name); };
    handles = c.unprivileged ? as_unprivileged(open) : open();
  }
  umask(previous);
  EXPECT_EQ(handles.file, platform::no_handle);
  EXPECT_EQ(handles.directory, platform::no_handle);
  EXPECT_EQ(open_descriptors(), descriptors_before);
  const std::string made = dir_ / c.made;
  ASSERT_TRUE(path_exists(made));
  EXPECT_EQ(read_file(made), "");
  ASSERT_EQ(unlink(made.c_str()), 0);
  EXPECT_EQ(describe_directory(dir_.path()), before);
}

void make_dangling_link_into_sub(const temp_dir& dir, mode_t sub_mode) {
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  ASSERT_EQ(chmod((dir / "sub").c_str(), sub_mode), 0);
  ASSERT_EQ(symlink("sub/made.txt", (dir / range_name).c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    posix, made_then_refused,
    ::testing::Values(
        made_then_refused_case{"a_dangling_link_s_target_under_umask_222",
                               [](const temp_dir& dir) { make_dangling_link_into_sub(dir, 0755); },
                               "sub/made.txt", 0222},
        // Writable and searchable, not readable: the name is made, its folder cannot be opened.
        made_then_refused_case{
            "a_new_file_in_a_folder_it_cannot_read_as_another_user",
            [](const temp_dir& dir) { ASSERT_EQ(chmod(dir.path().c_str(), 0333), 0); }, range_name,
            022, true},
        made_then_refused_case{"a_dangling_link_into_a_folder_it_cannot_read_as_another_user",
                               [](const temp_dir& dir) { make_dangling_link_into_sub(dir, 0333); },
                               "sub/made.txt", 022, true}),
    case_name{});

// ---- Standard streams closed ----

struct closed_streams_case {
  const char* name;
  bool input_closed;
  bool existing;
};

void PrintTo(const closed_streams_case& c, std::ostream* os) { *os << c.name; }

class closed_streams : public in_a_folder,
                       public ::testing::WithParamInterface<closed_streams_case> {};

// With standard input or output closed at start, the open would get their numbers, and console
// text would land in the file: its handles are moved above 2, and the low numbers are closed again.
TEST_P(closed_streams, leave_the_handles_above_2_and_the_streams_closed) {
  const closed_streams_case& c = GetParam();
  if (c.existing) {
    write_file(range(), "old lines\r\n");
  }
  const fd_pair input = make_pipe();
  const std::vector<int> descriptors_before = open_descriptors();
  platform::range_handles handles;
  bool input_closed_after = false;
  bool output_closed_after = false;
  {
    const replaced_streams streams{c.input_closed ? closed : input.read.get(), closed};
    handles = platform::open_range_file(range_name);
    input_closed_after = !is_open(STDIN_FILENO);
    output_closed_after = !is_open(STDOUT_FILENO);
  }
  ASSERT_NE(handles.file, platform::no_handle);
  unique_fd file{static_cast<int>(handles.file)};
  unique_fd directory{static_cast<int>(handles.directory)};
  EXPECT_GT(handles.file, STDERR_FILENO);
  if (c.existing) {
    EXPECT_EQ(handles.directory, platform::no_handle);
  } else {
    EXPECT_GT(handles.directory, STDERR_FILENO);
  }
  EXPECT_EQ(input_closed_after, c.input_closed);
  EXPECT_TRUE(output_closed_after);
  file.reset();
  directory.reset();
  EXPECT_EQ(open_descriptors(), descriptors_before);
}

INSTANTIATE_TEST_SUITE_P(
    posix, closed_streams,
    ::testing::Values(closed_streams_case{"output_closed_a_new_file", false, false},
                      closed_streams_case{"both_closed_a_new_file", true, false},
                      closed_streams_case{"both_closed_an_existing_file", true, true}),
    case_name{});

using no_descriptor_free_above_2 = in_a_folder;

// The open gets descriptor 0, and no other is free to move it to: refused, the old file not
// emptied by then, and descriptor 0 closed again.
TEST_F(no_descriptor_free_above_2, the_open_is_refused_and_an_old_file_kept) {
  write_file(range(), "old lines\r\n");
  const std::string before = describe_directory(dir_.path());
  const std::string times_before = entry_times(dir_.path());
  const fd_pair output = make_pipe();
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  platform::range_handles handles;
  bool input_closed_after = false;
  {
    const replaced_streams streams{closed, output.write.get()};
    const rlimit three{3, limit.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &three) == 0) {
      handles = platform::open_range_file(range_name);
      input_closed_after = !is_open(STDIN_FILENO);
      (void)setrlimit(RLIMIT_NOFILE, &limit);
    }
  }
  EXPECT_EQ(handles.file, platform::no_handle);
  EXPECT_EQ(handles.directory, platform::no_handle);
  EXPECT_TRUE(input_closed_after);
  EXPECT_EQ(entry_times(dir_.path()), times_before);
  EXPECT_EQ(describe_directory(dir_.path()), before);
}

// With standard input and output closed, the folder's handle gets descriptor 0 and the new file
// descriptor 1; the file's moves to the one free number the limit leaves above 2, and the
// folder's has none to go to: refused, every descriptor closed, and only the new file, empty, is
// left of the call.
TEST_F(no_descriptor_free_above_2, for_the_folder_the_open_is_refused) {
  int lowest_free = STDERR_FILENO + 1;
  while (is_open(lowest_free)) {
    ++lowest_free;
  }
  const std::vector<int> descriptors_before = open_descriptors();
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  platform::range_handles handles;
  bool streams_closed_after = false;
  {
    const replaced_streams streams{closed, closed};
    const rlimit one_free{static_cast<rlim_t>(lowest_free) + 1, limit.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &one_free) == 0) {
      handles = platform::open_range_file(range_name);
      streams_closed_after = !is_open(STDIN_FILENO) && !is_open(STDOUT_FILENO);
      (void)setrlimit(RLIMIT_NOFILE, &limit);
    }
  }
  EXPECT_EQ(handles.file, platform::no_handle);
  EXPECT_EQ(handles.directory, platform::no_handle);
  EXPECT_TRUE(streams_closed_after);
  EXPECT_EQ(open_descriptors(), descriptors_before);
  EXPECT_TRUE(path_exists(range()));
  EXPECT_EQ(read_file(range()), "");
}

// ---- The console's colour ----

struct colour_case {
  const char* name;
  int output_flags;  // how standard output holds the terminal
};

void PrintTo(const colour_case& c, std::ostream* os) { *os << c.name; }

class console_green : public ::testing::TestWithParam<colour_case> {};

// With standard output a terminal, the escape reaches the terminal through a descriptor of the
// call's own, which it closes: a standard output that only reads the terminal still gets it.
TEST_P(console_green, reaches_the_terminal_through_a_descriptor_of_its_own) {
  const unique_fd terminal{posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)};
  ASSERT_GE(terminal.get(), 0);
  ASSERT_EQ(grantpt(terminal.get()), 0);
  ASSERT_EQ(unlockpt(terminal.get()), 0);
  const unique_fd output = open_or_throw(ptsname(terminal.get()), GetParam().output_flags);
  const fd_pair input = make_pipe();
  const std::vector<int> descriptors_before = open_descriptors();
  {
    const replaced_streams streams{input.read.get(), output.get()};
    platform::set_console_green();
  }
  EXPECT_EQ(open_descriptors(), descriptors_before);
  std::string screen;
  std::array<char, 64> buffer{};
  pollfd ready{terminal.get(), POLLIN, 0};
  while (poll(&ready, 1, 1000) == 1 && (ready.revents & POLLIN) != 0) {
    const ssize_t got = read(terminal.get(), buffer.data(), buffer.size());
    if (got <= 0) {
      break;
    }
    screen.append(buffer.data(), static_cast<std::size_t>(got));
    if (screen.size() >= facts::terminal_colour.size()) {
      break;
    }
  }
  EXPECT_EQ(screen, facts::terminal_colour);
}

INSTANTIATE_TEST_SUITE_P(posix, console_green,
                         ::testing::Values(colour_case{"read_and_written", O_RDWR | O_NOCTTY},
                                           colour_case{"only_read", O_RDONLY | O_NOCTTY}),
                         case_name{});

// ---- The flush to storage ----

struct flush_scene {
  temp_dir dir;
  std::vector<unique_fd> held;
  std::unique_ptr<loop_device> device;

  int hold(unique_fd fd) {
    held.push_back(std::move(fd));
    return held.back().get();
  }
};

struct flush_case {
  const char* name;
  int (*make)(flush_scene& s);  // the descriptor flushed, which the scene holds
  bool stored;
  bool needs_loop = false;
};

void PrintTo(const flush_case& c, std::ostream* os) { *os << c.name; }

// The loop device, written so that its cache holds bytes that its storage must take.
int written_loop_device(flush_scene& s, bool storage_full) {
  s.device = std::make_unique<loop_device>(1 << 20, storage_full);
  const int fd = s.hold(open_or_throw(s.device->path(), O_WRONLY));
  write_all(fd, std::string(1 << 16, 'x'));
  return fd;
}

const flush_case flush_cases[] = {
    {"a_written_file",
     [](flush_scene& s) {
       const int fd = s.hold(open_or_throw(s.dir / "file", O_WRONLY | O_CREAT));
       write_all(fd, "line\r\n");
       return fd;
     },
     true},
    {"a_folder",
     [](flush_scene& s) { return s.hold(open_or_throw(s.dir.path(), O_RDONLY | O_DIRECTORY)); },
     true},
    {"a_pipe",
     [](flush_scene& s) {
       fd_pair pipe = make_pipe();
       s.hold(std::move(pipe.read));
       return s.hold(std::move(pipe.write));
     },
     true},
    {"dev_null", [](flush_scene& s) { return s.hold(open_or_throw("/dev/null", O_WRONLY)); }, true},
    // A regular file with nothing to synchronise: fsync answers EINVAL.
    {"a_file_of_proc",
     [](flush_scene& s) { return s.hold(open_or_throw("/proc/version", O_RDONLY)); }, true},
    // What it is cannot be told.
    {"a_closed_descriptor",
     [](flush_scene& /*s*/) { return open_or_throw("/dev/null", O_RDONLY).get(); }, false},
    {"a_block_device_with_room", [](flush_scene& s) { return written_loop_device(s, false); }, true,
     true},
    {"a_block_device_losing_its_writeback",
     [](flush_scene& s) { return written_loop_device(s, true); }, false, true},
};

class flush_to_storage : public ::testing::TestWithParam<flush_case> {};

TEST_P(flush_to_storage, reports_whether_the_written_bytes_are_stored) {
  const flush_case& c = GetParam();
  if (c.needs_loop) {
    const std::string unavailable = loop_device::unavailable();
    if (!unavailable.empty()) {
      GTEST_SKIP() << unavailable;
    }
  }
  flush_scene s;
  EXPECT_EQ(platform::flush_to_storage(c.make(s)), c.stored);
}

INSTANTIATE_TEST_SUITE_P(posix, flush_to_storage, ::testing::ValuesIn(flush_cases), case_name{});

// ---- The give-back ----

struct seek_case {
  const char* name;
  bool pipe;
  off_t at;  // the position before the move, in a file
};

void PrintTo(const seek_case& c, std::ostream* os) { *os << c.name; }

class seek_back : public ::testing::TestWithParam<seek_case> {};

// Four bytes back from where the read stopped, in a file, from past 4 GiB too, which a 32-bit
// offset cannot say; a pipe cannot move.
TEST_P(seek_back, moves_a_file_back_and_reports_a_pipe) {
  const seek_case& c = GetParam();
  if (c.pipe) {
    const fd_pair pipe = make_pipe();
    write_all(pipe.write.get(), "2\nmore");
    EXPECT_FALSE(platform::seek_back(pipe.read.get(), 4));
    return;
  }
  const temp_dir dir;
  const unique_fd fd = open_or_throw(dir / "input", O_RDWR | O_CREAT);
  ASSERT_EQ(ftruncate(fd.get(), c.at + 100), 0);
  ASSERT_EQ(lseek(fd.get(), c.at, SEEK_SET), c.at);
  EXPECT_TRUE(platform::seek_back(fd.get(), 4));
  EXPECT_EQ(lseek(fd.get(), 0, SEEK_CUR), c.at - 4);
}

INSTANTIATE_TEST_SUITE_P(posix, seek_back,
                         ::testing::Values(seek_case{"a_file", false, 10},
                                           seek_case{"a_file_past_4_gib", false,
                                                     (off_t{1} << 32) + 10},
                                           seek_case{"a_pipe", true, 0}),
                         case_name{});

// ---- One attempt of a write or a read ----

// A pipe of one page, so that a few bytes fill it.
fd_pair small_pipe() {
  fd_pair pipe = make_pipe();
  EXPECT_EQ(fcntl(pipe.write.get(), F_SETPIPE_SZ, 4096), 4096);
  return pipe;
}

void fill(const fd_pair& pipe) {
  const int flags = fcntl(pipe.write.get(), F_GETFL);
  ASSERT_EQ(fcntl(pipe.write.get(), F_SETFL, flags | O_NONBLOCK), 0);
  const std::string page(4096, 'f');
  while (write(pipe.write.get(), page.data(), page.size()) > 0) {
  }
  ASSERT_EQ(fcntl(pipe.write.get(), F_SETFL, flags), 0);
}

void make_non_blocking(int fd) { ASSERT_EQ(fcntl(fd, F_SETFL, O_NONBLOCK), 0); }

// A signal with a handler that does not restart calls, every 20 ms while it lives, so that a call
// that waits is cut short.
class ticking_signal {
 public:
  ticking_signal() {
    struct sigaction action {};
    action.sa_handler = [](int /*signal*/) {};
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &previous_);
    const itimerval every_20_ms{{0, 20000}, {0, 20000}};
    setitimer(ITIMER_REAL, &every_20_ms, nullptr);
  }
  ~ticking_signal() {
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous_, nullptr);
  }
  ticking_signal(const ticking_signal&) = delete;
  ticking_signal& operator=(const ticking_signal&) = delete;

 private:
  struct sigaction previous_ {};
};

struct attempt_case {
  const char* name;
  // Makes the descriptor and gives one attempt's result.
  platform::raw_result (*attempt)();
  platform::outcome outcome;
  platform::raw_result result;  // where it is known: the bytes moved, or -errno
};

void PrintTo(const attempt_case& c, std::ostream* os) { *os << c.name; }

constexpr platform::raw_result any = 1 << 30;

platform::raw_result write_to(const fd_pair& pipe) {
  return platform::write_attempt(pipe.write.get(), "line\r\n", 6);
}

platform::raw_result read_from(const fd_pair& pipe) {
  std::array<char, 16> buffer{};
  return platform::read_once(pipe.read.get(), buffer.data(), buffer.size());
}

const attempt_case attempt_cases[] = {
    {"a_write_to_a_pipe_with_room", [] { return write_to(small_pipe()); }, platform::outcome::done,
     6},
    {"a_write_to_a_pipe_without_a_reader",
     [] {
       platform::prepare_process();
       fd_pair pipe = small_pipe();
       pipe.read.reset();
       return write_to(pipe);
     },
     platform::outcome::failed, -EPIPE},
    {"a_write_to_a_full_non_blocking_pipe",
     [] {
       const fd_pair pipe = small_pipe();
       fill(pipe);
       make_non_blocking(pipe.write.get());
       return write_to(pipe);
     },
     platform::outcome::would_block, any},
    {"a_write_to_a_full_pipe_that_a_signal_cuts_short",
     [] {
       const fd_pair pipe = small_pipe();
       fill(pipe);
       const ticking_signal signal;
       return write_to(pipe);
     },
     platform::outcome::interrupted, -EINTR},
    {"a_write_to_a_descriptor_open_for_reading",
     [] {
       const fd_pair pipe = make_pipe();
       return platform::write_attempt(pipe.read.get(), "x", 1);
     },
     platform::outcome::failed, -EBADF},
    {"a_read_of_a_pipe_that_holds_bytes",
     [] {
       const fd_pair pipe = make_pipe();
       write_all(pipe.write.get(), "2\r\n");
       return read_from(pipe);
     },
     platform::outcome::done, 3},
    {"a_read_at_the_end_of_input",
     [] {
       fd_pair pipe = make_pipe();
       pipe.write.reset();
       return read_from(pipe);
     },
     platform::outcome::done, 0},
    {"a_read_of_an_empty_non_blocking_pipe",
     [] {
       const fd_pair pipe = make_pipe();
       make_non_blocking(pipe.read.get());
       return read_from(pipe);
     },
     platform::outcome::would_block, any},
    {"a_read_that_a_signal_cuts_short",
     [] {
       const fd_pair pipe = make_pipe();
       const ticking_signal signal;
       return read_from(pipe);
     },
     platform::outcome::interrupted, -EINTR},
    {"a_read_of_a_descriptor_open_for_writing",
     [] {
       const fd_pair pipe = make_pipe();
       std::array<char, 16> buffer{};
       return platform::read_once(pipe.write.get(), buffer.data(), buffer.size());
     },
     platform::outcome::failed, -EBADF},
};

class one_attempt : public ::testing::TestWithParam<attempt_case> {};

// The kernel's answer, as the build's write (issued inline on x86-64) and read give it, means
// what the loops over them take it for.
TEST_P(one_attempt, gives_the_kernels_result_as_its_outcome) {
  const attempt_case& c = GetParam();
  const platform::raw_result result = c.attempt();
  EXPECT_EQ(platform::classify(result), c.outcome) << "result " << result;
  if (c.result != any) {
    EXPECT_EQ(result, c.result);
  }
}

INSTANTIATE_TEST_SUITE_P(posix, one_attempt, ::testing::ValuesIn(attempt_cases), case_name{});

// The waits of a non-blocking descriptor end once it is ready: write_all hands a one-page pipe
// three pages while the reader takes them slowly, and every byte arrives in order.
TEST(waits, end_when_the_pipe_takes_more_or_has_bytes) {
  const fd_pair pipe = small_pipe();
  make_non_blocking(pipe.write.get());
  std::string sent(3 * 4096, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) {
    sent[i] = static_cast<char>('a' + i % 26);
  }
  std::string received;
  std::thread reader{[&] {
    const std::string_view all = sent;
    std::array<char, 1000> buffer{};
    while (received.size() < all.size()) {
      std::this_thread::sleep_for(milliseconds{2});
      const ssize_t got = read(pipe.read.get(), buffer.data(), buffer.size());
      if (got <= 0) {
        break;
      }
      received.append(buffer.data(), static_cast<std::size_t>(got));
    }
  }};
  EXPECT_EQ(platform::write_all(pipe.write.get(), sent.data(), sent.size()), sent.size());
  reader.join();
  EXPECT_EQ(received, sent);

  make_non_blocking(pipe.read.get());
  std::thread writer{[&] {
    std::this_thread::sleep_for(milliseconds{20});
    write_all(pipe.write.get(), "2\n");
  }};
  EXPECT_TRUE(platform::wait_until_readable(pipe.read.get()));
  writer.join();
  std::array<char, 4> buffer{};
  EXPECT_EQ(platform::read_once(pipe.read.get(), buffer.data(), buffer.size()), 2);
}

// A wait that poll refuses (here one descriptor more than the limit of open files, 0, allows:
// EINVAL) is a failed wait, and a full non-blocking pipe's write_all then stops with what was taken
// instead of trying for ever.
TEST(waits, fail_where_poll_fails_and_the_write_stops) {
  const fd_pair pipe = small_pipe();
  make_non_blocking(pipe.write.get());
  const std::string page(4096, 'p');
  ASSERT_EQ(write(pipe.write.get(), page.data(), page.size()), 4096);
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit none{0, limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  const bool waited = platform::wait_until_writable(pipe.write.get());
  // Only where the wait failed: otherwise the write would wait for ever.
  const std::size_t taken = waited ? 1 : platform::write_all(pipe.write.get(), "more", 4);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_FALSE(waited);
  EXPECT_EQ(taken, 0U);
}

}  // namespace
