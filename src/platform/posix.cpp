// The platform seam on POSIX systems, on descriptors 0 and 1 and those it
// opens: signal(3) for SIGPIPE and SIGXFSZ; isatty(3), ttyname(3) and
// open(2) for the colour; read(2), poll(2) and lseek(2) for standard input
// and the waits; for the range file fstat(2), open(2), stat(2),
// readlinkat(2) of /proc/self/fd, openat(2) and fstatat(2) of its folder,
// fcntl(2) and ftruncate(2); fstat(2) and fsync(2) for the flush to
// storage; close(2). Every write is write_all's (see platform.h), and
// classify is posix_outcome.cpp's. A failed read or write gives -errno as its
// result.
#include "platform/platform.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <charconv>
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
auto retrying(call attempt) {
  auto result = attempt();
  while (result == -1 && errno == EINTR) {
    result = attempt();
  }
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

// Whether `a` and `b` are one inode of one file system.
bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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
    return same_inode(a, b);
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

// One poll(2) of `h` for `events`, with no time limit; false when poll fails
// otherwise than by a signal. What it finds (an error or a hang-up too) the
// next attempt on `h` reports.
bool wait_for(handle h, short events) {
  pollfd p{static_cast<int>(h), events, 0};
  return poll(&p, 1, -1) >= 0 || errno == EINTR;
}

constexpr int write_flags = O_WRONLY | O_NONBLOCK | O_CLOEXEC;
constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Opens the directory that holds the entry of the open file `fd`, which
// `file` describes; -1 where it cannot be found.
//
// The kernel's lookup put the file there, following links under its own
// rules, and /proc/self/fd names the place it found, a path with no link
// in it. That path is only read, and its directory opened, read-only and
// as a directory; the directory is taken only when its entry of the file's
// name, not followed, is `file` itself, so that a name changed meanwhile
// gives a refusal, never another folder, and nothing is opened through a
// link. Kept out of line: its buffer is on the stack only when a link's
// new target makes it needed.
[[gnu::noinline]] int directory_holding(int fd, const struct stat& file) {
  constexpr std::string_view self = "/proc/self/fd/";
  std::array<char, self.size() + 12> link{};
  std::memcpy(link.data(), self.data(), self.size());
  (void)std::to_chars(link.data() + self.size(), link.data() + link.size() - 1, fd);
  // Not cleared: the read fills what is used of it.
  std::array<char, PATH_MAX> place;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  const ssize_t size = retrying(
      [&link, &place] { return readlinkat(AT_FDCWD, link.data(), place.data(), place.size()); });
  if (size <= 0 || static_cast<std::size_t>(size) >= place.size() || place[0] != '/') {
    return -1;
  }
  place[static_cast<std::size_t>(size)] = '\0';
  char* const slash = std::strrchr(place.data(), '/');
  const char* const leaf = slash + 1;
  // "/name" lies in "/".
  *slash = '\0';
  const char* const folder = slash == place.data() ? "/" : place.data();
  const int directory = retrying([folder] { return openat(AT_FDCWD, folder, directory_flags); });
  struct stat entry {};
  if (directory >= 0 &&
      (fstatat(directory, leaf, &entry, AT_SYMLINK_NOFOLLOW) != 0 || !same_inode(entry, file))) {
    ::close(directory);
    return -1;
  }
  return directory;
}

// The range file as open_for_writing leaves it.
struct opened_file {
  int fd = -1;
  struct stat info {};     // what `fd` is
  bool created = false;    // made by this call's exclusive creation
  bool new_entry = false;  // its name may be new, so that `directory` must be flushed
  int directory = -1;      // the directory that holds the name, where new_entry; else -1
};

// Opens `name` for writing, without waiting for the reader of a FIFO: a
// file this call creates, or what is there, a link's target included. -1
// as the descriptor on failure.
//
// Every path is the kernel's to resolve, under its own rules for links and
// for files in shared folders (protected_symlinks, protected_regular,
// protected_fifos, nosymfollow): nothing is followed by hand. Creation is
// exclusive, so that a file counts as created only when this call made it;
// O_EXCL follows no link, so where the name is taken the second open, with
// O_CREAT but without O_EXCL or O_TRUNC, lets the kernel follow it (and
// make a dangling link's target), and what it gives is checked as any
// existing file. Its name is new unless the name led to that same file
// before the second open.
opened_file open_for_writing(const char* name) {
  opened_file o;
  struct stat before {};
  bool was_there = false;
  o.fd = retrying([name] { return open(name, write_flags | O_CREAT | O_EXCL, 0644); });
  o.created = o.fd >= 0;
  if (!o.created) {
    if (errno != EEXIST) {
      return o;
    }
    was_there = retrying([name, &before] { return stat(name, &before); }) == 0;
    if (!was_there && errno != ENOENT) {
      return o;
    }
    o.fd = retrying([name] { return open(name, write_flags | O_CREAT, 0644); });
    if (o.fd < 0) {
      return o;
    }
  }
  if (fstat(o.fd, &o.info) != 0) {
    ::close(o.fd);
    o.fd = -1;
    return o;
  }
  o.new_entry = o.created || !was_there || !same_inode(before, o.info);
  if (o.created) {
    // The current directory, which holds the name.
    o.directory = retrying([] { return open(".", directory_flags); });
  } else if (o.new_entry) {
    o.directory = directory_holding(o.fd, o.info);
  }
  return o;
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

bool wait_until_writable(handle h) { return wait_for(h, POLLOUT); }

bool wait_until_readable(handle h) { return wait_for(h, POLLIN); }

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
  // call made may be left behind by a refusal, empty.
  const opened_file o = open_for_writing(name);
  const int fd = above_standard_descriptors(o.fd);
  const int directory = above_standard_descriptors(o.directory);
  const bool ready = fd >= 0 && (!o.new_entry || directory >= 0) && !is_held_stream(o.info, held) &&
                     !(!o.created && is_read_only(o.info)) && make_blocking(fd) &&
                     (o.created || empty_if_regular(fd, o.info));
  if (!ready) {
    if (fd >= 0) {
      ::close(fd);
    }
    if (directory >= 0) {
      ::close(directory);
    }
    return {};
  }
  return {fd, directory};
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
