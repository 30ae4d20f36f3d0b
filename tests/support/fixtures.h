// Descriptors, scoped temporary directories, files and loop devices on the real system, for the
// suites that work on it: the end-to-end suite and the platform suite. Every failure of a step
// throws.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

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
unique_fd open_or_throw(const std::string& path, int flags, mode_t mode = 0644);

// A fresh directory (mode 0755, reachable by the unprivileged user some tests run as) that is
// removed with all it holds.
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

// Writes all of `data`, or throws.
void write_all(int fd, std::string_view data);
// `content` as the file `path`, with exactly the mode `mode`, whatever the umask.
void write_file(const std::string& path, std::string_view content, mode_t mode = 0644);
// A regular file's bytes, read to its end.
std::string read_file(const std::string& path);
bool path_exists(const std::string& path);
// Names, types, modes, sizes and contents of a directory's entries, for before/after checks.
std::string describe_directory(const std::string& path);
// The times of each entry of `path` (the entry itself, not what a link names), in nanoseconds:
// modified, changed and, but for a link, which following reads, accessed.
std::string entry_times(const std::string& path);

// A loop device over a sparse file of `size` bytes alone on a small tmpfs, which is unmounted at
// once (lazily: it lives on while the device uses the file). The device is detached when its last
// descriptor closes, so nothing is left behind even if the test dies. With `storage_full` the
// tmpfs has no room left: the device takes writes into the system's cache and loses them when the
// cache is written back, as a disk that fails does.
class loop_device {
 public:
  // Why a loop device cannot be made here, or "" when it can.
  static std::string unavailable();
  loop_device(std::size_t size, bool storage_full);
  ~loop_device();
  loop_device(const loop_device&) = delete;
  loop_device& operator=(const loop_device&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  // The first `size` bytes of the device, as the system's cache holds them.
  [[nodiscard]] std::string read_start(std::size_t size) const;

 private:
  std::string path_;
  unique_fd device_;
};
