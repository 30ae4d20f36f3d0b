/*
 * Wraps raw POSIX and Linux calls for tests: descriptors get one owner, failed calls become
 * std::system_error, and directories and loop devices last as long as their objects. The file
 * helpers pass descriptors around as unique_fd, so a throw midway still closes them. Building a
 * loop device joins most of the parts: a temp_dir is the mount point of a short-lived tmpfs, a
 * file there is bound to a free device, and the device then lives on without either path. That
 * step needs root, so loop_device::unavailable() is to be asked first.
 */
#include "support/fixtures.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <vector>

namespace {

// Takes its error code from errno, which must still hold the failed call's value on entry;
// clean-up done in between has to save and restore it.
[[noreturn]] void fail_system(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

// The other object gives up its descriptor before the one held here is closed, so no descriptor
// ever has two owners.
unique_fd& unique_fd::operator=(unique_fd&& other) noexcept {
  if (this != &other) {
    reset(other.release());
  }
  return *this;
}

// Hands ownership to the caller: with -1 left behind, the destructor closes nothing.
int unique_fd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

// Closes what is held, then takes over `fd`; the default of -1 just closes. Passing the descriptor
// already held would close it and keep its stale number.
void unique_fd::reset(int fd) {
  if (fd_ >= 0) {
    close(fd_);
  }
  fd_ = fd;
}

fd_pair make_pipe() {
  std::array<int, 2> fds{};
  if (pipe2(fds.data(), O_CLOEXEC) != 0) {
    fail_system("pipe2");
  }
  return {unique_fd{fds[0]}, unique_fd{fds[1]}};
}

// `mode` counts only when `flags` creates the file, and the umask still trims it. Close-on-exec is
// added whatever the caller passes, so programs the tests start don't inherit the descriptor.
unique_fd open_or_throw(const std::string& path, int flags, mode_t mode) {
  unique_fd fd{open(path.c_str(), flags | O_CLOEXEC, mode)};
  if (fd.get() < 0) {
    fail_system("open " + path);
  }
  return fd;
}

temp_dir::temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ipv4-enum-test.XXXXXX").string();
  // Writes the chosen name over the X's in place, hence the mutable string. The directory starts
  // with mode 0700, which is why the chmod follows.
  if (mkdtemp(pattern.data()) == nullptr) {
    fail_system("mkdtemp");
  }
  path_ = pattern;
  if (chmod(path_.c_str(), 0755) != 0) {
    fail_system("chmod " + path_);
  }
}

temp_dir::~temp_dir() {
  namespace fs = std::filesystem;
  std::error_code error;
  // Directories made read-only by a test must be writable again before their entries go.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
  // The iterator enters a directory only on increment, after the body has made it accessible, so
  // nested locked directories are reached too. Errors go to `error`, as a destructor must not
  // throw.
  for (auto it = fs::recursive_directory_iterator(path_, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // is_directory follows links and so does the permission change; without the symlink test, a
    // link could alter a directory outside the tree.
    if (it->is_directory(error) && !it->is_symlink(error)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
  }
  fs::remove_all(path_, error);
}

std::string temp_dir::operator/(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

// A write may take only part: if 4 of "abcdef" go out, the next round offers "ef". Empty data
// makes no call, and a write that takes nothing counts as failure rather than looping for ever.
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = write(fd, data.data(), data.size());
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      fail_system("write");
    }
    data.remove_prefix(static_cast<std::size_t>(put));
  }
}

void write_file(const std::string& path, std::string_view content, mode_t mode) {
  const unique_fd fd = open_or_throw(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  write_all(fd.get(), content);
  // The mode given to open is cut by the umask and ignored for an existing file. Under umask 077,
  // 0644 would create 0600; this sets 0644 again.
  if (fchmod(fd.get(), mode) != 0) {
    fail_system("fchmod " + path);
  }
}

std::string read_file(const std::string& path) {
  const unique_fd fd = open_or_throw(path, O_RDONLY);
  std::string text;
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    const ssize_t got = read(fd.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      fail_system("read " + path);
    }
    if (got == 0) {
      return text;
    }
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

// Looks at the entry itself, so a dangling link exists. Any lstat failure, not just a missing
// name, gives false.
bool path_exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

std::string describe_directory(const std::string& path) {
  std::vector<std::string> entries;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    fail_system("opendir " + path);
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    const std::string full = path + "/" + name;
    struct stat info {};
    if (lstat(full.c_str(), &info) != 0) {
      closedir(dir);
      fail_system("lstat " + full);
    }
    // The mode is printed in decimal with its type bits: a regular file of mode 0644 is octal
    // 100644, shown as 33188. Links are neither read nor entered.
    std::string line = name + " mode " + std::to_string(info.st_mode) + " uid " +
                       std::to_string(info.st_uid) + " size " + std::to_string(info.st_size);
    if (S_ISREG(info.st_mode)) {
      line += " content [" + read_file(full) + "]";
    } else if (S_ISDIR(info.st_mode)) {
      line += " holds {" + describe_directory(full) + "}";
    }
    entries.push_back(line);
  }
  closedir(dir);
  // readdir promises no order, so sorting is what makes two descriptions of an unchanged directory
  // equal.
  std::sort(entries.begin(), entries.end());
  std::string description;
  for (const std::string& line : entries) {
    description += line + "\n";
  }
  return description;
}

std::string entry_times(const std::string& path) {
  std::string times;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    struct stat info {};
    if (lstat(entry.path().c_str(), &info) != 0) {
      fail_system("lstat " + entry.path().string());
    }
    std::vector<timespec> kept{info.st_mtim, info.st_ctim};
    if (!S_ISLNK(info.st_mode)) {
      kept.push_back(info.st_atim);
    }
    std::ostringstream line;
    for (const timespec& t : kept) {
      line << t.tv_sec << '.' << t.tv_nsec << ' ';
    }
    line << entry.path().filename().string() << '\n';
    times += line.str();
  }
  return times;
}

std::string loop_device::unavailable() {
  if (geteuid() != 0) {
    return "loop devices and mounts need root";
  }
  if (!path_exists("/dev/loop-control")) {
    return "no /dev/loop-control: the kernel has no loop devices here";
  }
  return {};
}

namespace {

// A sparse file of `size` bytes alone on a tmpfs of `room` bytes mounted at `dir`, filled to the
// last byte when `full`; the tmpfs is unmounted (lazily) before this returns, whatever happens.
unique_fd file_on_its_own_tmpfs(const std::string& dir, std::size_t size, std::size_t room,
                                bool full) {
  const std::string options = "size=" + std::to_string(room) + ",mode=0700";
  if (mount("ipv4-enum-test", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
            options.c_str()) != 0) {
    fail_system("mount tmpfs on " + dir);
  }
  unique_fd file{open((dir + "/backing").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)};
  // ftruncate sets the length without storing data, so the file fits even where `size` exceeds the
  // room.
  bool made = file.get() >= 0 && ftruncate(file.get(), static_cast<off_t>(size)) == 0;
  if (made && full) {
    // Every block of the tmpfs taken, so that no page of the sparse file can be stored.
    const unique_fd filler{open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)};
    const std::string chunk(4096, 'f');
    // Writes until one fails; with 4096-byte pages, a room of 65536 takes 16 chunks. The filler
    // stays on the tmpfs after its descriptor closes, so the room stays taken.
    while (filler.get() >= 0 && write(filler.get(), chunk.data(), chunk.size()) > 0) {
    }
    made = filler.get() >= 0 && errno == ENOSPC;
  }
  const int saved = errno;
  // A detached mount leaves the tree at once but lives while a file on it is open, so the returned
  // descriptor keeps it alive.
  const bool unmounted = umount2(dir.c_str(), MNT_DETACH) == 0;
  errno = saved;
  if (!made) {
    fail_system("backing file on the tmpfs of " + dir);
  }
  if (!unmounted) {
    fail_system("umount " + dir);
  }
  return file;
}

}  // namespace

loop_device::loop_device(std::size_t size, bool storage_full) {
  const temp_dir mount_point;
  // Twice the size leaves room to store every block of the file; the full case gets a small fixed
  // room that is quick to fill.
  const unique_fd backing = file_on_its_own_tmpfs(mount_point.path(), size,
                                                  storage_full ? 65536 : 2 * size, storage_full);
  const unique_fd control = open_or_throw("/dev/loop-control", O_RDWR | O_CLOEXEC);
  // Another process may take the free device between the question and the binding.
  for (int attempt = 0; attempt < 20 && device_.get() < 0; ++attempt) {
    const int number = ioctl(control.get(), LOOP_CTL_GET_FREE);
    if (number < 0) {
      fail_system("LOOP_CTL_GET_FREE");
    }
    const std::string path = "/dev/loop" + std::to_string(number);
    unique_fd device{open(path.c_str(), O_RDWR | O_CLOEXEC)};
    if (device.get() >= 0 && ioctl(device.get(), LOOP_SET_FD, backing.get()) == 0) {
      path_ = path;
      device_ = std::move(device);
    }
  }
  if (device_.get() < 0) {
    fail_system("binding a loop device");
  }
  loop_info64 info{};
  // Autoclear makes the kernel detach the device at its last close, even if the process dies. The
  // zeroed offset and size limit expose the whole file.
  info.lo_flags = LO_FLAGS_AUTOCLEAR;
  if (ioctl(device_.get(), LOOP_SET_STATUS64, &info) != 0) {
    // The destructor doesn't run for a constructor that throws, so the binding is undone here,
    // with errno kept for the message.
    const int saved = errno;
    (void)ioctl(device_.get(), LOOP_CLR_FD, 0);
    errno = saved;
    fail_system("LOOP_SET_STATUS64 " + path_);
  }
}

loop_device::~loop_device() {
  // With other descriptors still open the device is detached when the last one closes.
  (void)ioctl(device_.get(), LOOP_CLR_FD, 0);
}

std::string loop_device::read_start(std::size_t size) const {
  std::string bytes(size, '\0');
  const ssize_t got = pread(device_.get(), bytes.data(), size, 0);
  if (got < 0) {
    fail_system("pread " + path_);
  }
  // Cuts the string to what one pread returned, so a device shorter than `size` gives fewer bytes,
  // not zero padding.
  bytes.resize(static_cast<std::size_t>(got));
  return bytes;
}
