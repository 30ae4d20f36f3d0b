// The platform seam on POSIX systems: descriptors 0 and 1, read(2), poll(2),
// lseek(2), openat(2) and fsync(2); every write is write_all's (see
// platform.h), and classify is posix_outcome.cpp's. A failed call gives
// -errno as its result.
#include "platform/platform.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <string_view>

// The range file grows to 61 GiB; a 32-bit off_t stops it at 2 GiB.
static_assert(sizeof(off_t) >= 8, "off_t has 32 bits: build with -D_FILE_OFFSET_BITS=64");

namespace ipv4enum::platform {
namespace {

// Green on black, the terminal's counterpart of a green console attribute.
constexpr std::string_view green_on_black = "\x1b[0;32;40m";

raw_result result_of(ssize_t result) { return result >= 0 ? result : -errno; }

// Makes the call `attempt` again while a signal cuts it short; returns its
// last result, -1 on failure.
template <class call>
int retrying(call attempt) {
  int result = -1;
  do {
    result = attempt();
  } while (result == -1 && errno == EINTR);
  return result;
}

// The descriptor `fd` moved above descriptor 2: `fd` itself when it is above
// 2 already (or -1), else a duplicate above 2, with `fd` closed either way,
// or -1 where no duplicate can be made.
int above_standard_descriptors(int fd) {
  // With standard input or output closed at start the file could get their
  // number, and console text would land in it.
  if (fd < 0 || fd > STDERR_FILENO) {
    return fd;
  }
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return high;
}

// What the program already holds as standard input and output, taken before
// the open so that its own descriptor can never pass for one of them.
struct held_streams {
  struct stat input {};
  struct stat output {};
  bool input_open = false;
  bool output_open = false;
};

// Takes what `fd` is into `info`, and whether it is open; false when the
// system cannot tell (EBADF is an answer: the descriptor is closed).
bool look_at(int fd, struct stat& info, bool& open) {
  open = fstat(fd, &info) == 0;
  return open || errno == EBADF;
}

// Takes what standard input and output are; false when that cannot be told.
bool look_at_standard_streams(held_streams& held) {
  return look_at(STDIN_FILENO, held.input, held.input_open) &&
         look_at(STDOUT_FILENO, held.output, held.output_open);
}

// Whether `a` and `b` are one object the program would both read or write
// through the stream and write as the range file: one regular file or FIFO
// (a pipe too) by its inode, or one block device by its device number, which
// two nodes of a device share. Character devices never count, so that a link
// to /dev/null with standard output on /dev/null keeps working.
bool same_object(const struct stat& a, const struct stat& b) {
  if ((a.st_mode & S_IFMT) != (b.st_mode & S_IFMT)) {
    return false;
  }
  if (S_ISREG(a.st_mode) || S_ISFIFO(a.st_mode)) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  }
  return S_ISBLK(a.st_mode) && a.st_rdev == b.st_rdev;
}

// Whether the opened range file `file` is standard input's or standard
// output's object. Emptied, standard output's file would lose what it holds,
// and standard input's the rest that the give-back leaves to the next reader;
// written, a pipe would carry the file's blocks into the console's stream or
// back into the program's own input, and a device would be written by both
// sinks at their own offsets.
bool is_held_stream(const struct stat& file, const held_streams& held) {
  return (held.output_open && same_object(file, held.output)) ||
         (held.input_open && same_object(file, held.input));
}

// Clears O_NONBLOCK on `fd`, which the open set only to fail at once on a
// FIFO without a reader; false when that fails.
bool make_blocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Empties `fd`, described by `file`, when it is a regular file; a FIFO or a
// device has nothing to empty. False when the truncation fails.
bool empty_if_regular(int fd, const struct stat& file) {
  return !S_ISREG(file.st_mode) || retrying([fd] { return ftruncate(fd, 0); }) == 0;
}

// Whether fsync's error `code` leaves the file's bytes unstored. EINVAL says
// the object cannot be synchronised (a file of /proc or /sys, which took every
// byte when it was written), so there is nothing left to store.
bool lost_by_flush(int code) { return code != EINVAL; }

// One poll(2) of `h` for `events`, with no time limit.
void wait_for(handle h, short events) {
  pollfd p{static_cast<int>(h), events, 0};
  (void)poll(&p, 1, -1);
}

// The most symbolic links followed to the place of a new file: the kernel's
// own limit for a path (MAXSYMLINKS).
constexpr int most_links = 40;

void close_held(int directory) {
  if (directory != AT_FDCWD) {
    ::close(directory);
  }
}

// Opens, for reading and for its flush, the directory in which `path`
// (relative to the directory `base`) names its last part, and points `leaf`
// at that part; -1 on failure.
int open_parent(int base, const char* path, const char*& leaf) {
  constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  const char* const slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    leaf = path;
    return retrying([base] { return openat(base, ".", flags); });
  }
  leaf = slash + 1;
  std::array<char, PATH_MAX> parent{};
  // "/name" lies in "/".
  const auto size = static_cast<std::size_t>(slash == path ? 1 : slash - path);
  std::memcpy(parent.data(), path, size);
  return retrying([base, &parent] { return openat(base, parent.data(), flags); });
}

// Opens `name` for writing, without waiting for the reader of a FIFO: the
// file that is there, or one this call creates where the name leads, a
// dangling link's target included. For a file it created, `directory` is
// the directory that holds the new entry, else -1. -1 on failure.
//
// Creation is exclusive (O_EXCL), so a file counts as created only when this
// call made it; O_EXCL never follows a link, so a dangling one is followed
// here, one step at a time, from the directory it lies in.
int open_for_writing(const char* name, int& directory) {
  constexpr int flags = O_WRONLY | O_NONBLOCK | O_CLOEXEC;
  directory = -1;
  std::array<char, PATH_MAX> path{};    // the place tried, once it is not `name`
  std::array<char, PATH_MAX> target{};  // a link's target, as read
  const char* at = name;                // relative to `base`
  int base = AT_FDCWD;
  for (int links = 0; links <= most_links; ++links) {
    const int fd = retrying([base, at] { return openat(base, at, flags); });
    if (fd >= 0 || errno != ENOENT) {
      close_held(base);
      return fd;
    }
    // Nothing there, or a link to nothing: create the file in the directory
    // that its name leads to.
    const char* leaf = nullptr;
    const int parent = open_parent(base, at, leaf);
    close_held(base);
    if (parent < 0) {
      return -1;
    }
    base = parent;
    const int made =
        retrying([parent, leaf] { return openat(parent, leaf, flags | O_CREAT | O_EXCL, 0644); });
    if (made >= 0) {
      directory = parent;
      return made;
    }
    if (errno != EEXIST) {
      ::close(parent);
      return -1;
    }
    // An entry is there after all: a file made meanwhile, opened as it is by
    // the next round, or a link to nothing, whose target is the next place.
    const ssize_t size = readlinkat(parent, leaf, target.data(), target.size());
    if (size < 0 && errno != EINVAL && errno != ENOENT) {
      ::close(parent);
      return -1;
    }
    if (size >= static_cast<ssize_t>(target.size())) {
      ::close(parent);
      errno = ENAMETOOLONG;
      return -1;
    }
    if (size < 0) {
      // Not a link, or gone again: the same name once more.
      std::memmove(path.data(), leaf, std::strlen(leaf) + 1);
    } else {
      std::memcpy(path.data(), target.data(), static_cast<std::size_t>(size));
      path[static_cast<std::size_t>(size)] = '\0';
    }
    at = path.data();
  }
  close_held(base);
  errno = ELOOP;
  return -1;
}

// Whether `file` is read-only: a regular file whose mode lets nobody write
// it. Root may write it all the same, but its owner made it so to keep it.
bool is_read_only(const struct stat& file) {
  return S_ISREG(file.st_mode) && (file.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

void prepare_process() {
  // Only SIGPIPE and SIGXFSZ change: a reader that goes away must be a failed
  // write (EPIPE), and so must a write past the file-size limit (EFBIG), so
  // that the other sink goes on. SIGINT keeps whatever disposition the parent
  // gave.
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
}

handle standard_output() { return STDOUT_FILENO; }

handle standard_input() { return STDIN_FILENO; }

void set_console_green() {
  if (isatty(STDOUT_FILENO) == 0) {
    return;
  }
  // The escape goes through a descriptor of its own, so that descriptor 1
  // carries nothing but the program's text. Where the terminal cannot be
  // opened again (another user's, after su or sudo -u, or one whose name is
  // unknown), standard output itself is that terminal.
  const char* name = ttyname(STDOUT_FILENO);
  const int fd = name == nullptr
                     ? -1
                     : retrying([name] { return open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC); });
  const handle target = fd < 0 ? STDOUT_FILENO : fd;
  (void)write_all(target, green_on_black.data(), green_on_black.size());
  if (fd >= 0) {
    ::close(fd);
  }
}

bool is_console(handle h) { return isatty(static_cast<int>(h)) != 0; }

raw_result read_once(handle h, char* data, std::size_t size) {
  return result_of(read(static_cast<int>(h), data, size));
}

void wait_until_writable(handle h) { wait_for(h, POLLOUT); }

void wait_until_readable(handle h) { wait_for(h, POLLIN); }

bool seek_back(handle h, std::size_t distance) {
  const auto offset = -static_cast<off_t>(distance);
  return lseek(static_cast<int>(h), offset, SEEK_CUR) != -1;
}

range_handles open_range_file(const char* name) {
  // Taken first: with descriptor 0 or 1 closed, the open itself may get it.
  held_streams held;
  if (!look_at_standard_streams(held)) {
    return {};
  }
  // Non-blocking, so that a FIFO without a reader fails at once (ENXIO)
  // instead of waiting for one; a file that existed is not truncated until
  // the descriptor is final and known to be none of the streams nor a
  // read-only file, so that a refused open leaves it as it was. A file this
  // call created may be left behind by a refusal, empty.
  int directory = -1;
  int fd = above_standard_descriptors(open_for_writing(name, directory));
  const bool created = directory >= 0;
  if (created) {
    directory = above_standard_descriptors(directory);
  }
  struct stat file {};
  const bool ready = fd >= 0 && (!created || directory >= 0) && fstat(fd, &file) == 0 &&
                     !is_held_stream(file, held) && !(!created && is_read_only(file)) &&
                     make_blocking(fd) && (created || empty_if_regular(fd, file));
  if (!ready) {
    if (fd >= 0) {
      ::close(fd);
    }
    if (directory >= 0) {
      ::close(directory);
    }
    return {};
  }
  return {fd, created ? directory : no_handle};
}

bool flush_to_storage(handle h) {
  const int fd = static_cast<int>(h);
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    return false;
  }
  // A FIFO, a socket or a character device has no storage behind it; a
  // regular file, a block device and a directory (its entries) have, and may
  // report a lost write only here.
  if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode) && !S_ISDIR(info.st_mode)) {
    return true;
  }
  return retrying([fd] { return fsync(fd); }) == 0 || !lost_by_flush(errno);
}

bool close(handle h) {
  // On Linux the descriptor is released even when close reports EINTR, and
  // a retry could close a descriptor opened meanwhile; EINTR is no failure.
  return ::close(static_cast<int>(h)) == 0 || errno == EINTR;
}

}  // namespace ipv4enum::platform
