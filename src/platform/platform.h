// The one seam between the program and the operating system.
//
// The operations below are defined by the platform sources the build links
// (posix.cpp or windows.cpp, or a fake that records every call for the
// tests). write_attempt and read_once are one attempt of one system call
// each: write_all, below, is the one loop over write_attempt, and the input
// stream's read the one over read_once. is_console, the two waits,
// seek_back and close are one call each too. prepare_process,
// set_console_green, open_range_file and flush_to_storage take several
// (see each); standard_output and standard_input name a handle.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ipv4enum::platform {

// A descriptor on POSIX, a HANDLE on Windows.
using handle = std::intptr_t;
inline constexpr handle no_handle = -1;

// What one attempt of a write or a read gives: the number of bytes moved (0
// from a read is the end of input), or a negative code of the platform's.
using raw_result = std::intptr_t;

// How an attempt ended.
enum class outcome : std::uint8_t {
  done,         // bytes were moved, or a read found the end of input
  interrupted,  // a signal came first; nothing was moved
  would_block,  // a non-blocking handle is not ready; nothing was moved
  failed,       // any other error, a broken pipe included
};

// Names the outcome of `result`.
outcome classify(raw_result result);

// Makes a reader that goes away, and a write past the file-size limit, a
// failed write instead of a fatal signal.
void prepare_process();
handle standard_output();
handle standard_input();
// Turns the console's text green when standard output is a console, and
// does nothing otherwise. On POSIX it asks whether standard output is a
// terminal and writes the colour's escape to it once, through a descriptor
// of its own opened on the terminal's name, or through standard output
// itself where the terminal cannot be opened again; on Windows it sets the
// console's text attribute, which fails harmlessly on anything else.
void set_console_green();
// Whether `h` is an interactive console (terminal), which changes how a
// Ctrl+Z byte on input is taken.
bool is_console(handle h);
// One attempt to read up to `size` bytes from `h` into `data`.
raw_result read_once(handle h, char* data, std::size_t size);
// Waits until a non-blocking `h` takes more bytes, or has some to read, or
// a signal comes; false when the wait itself fails, so that the write or
// read that would block again ends as failed instead of trying for ever.
bool wait_until_writable(handle h);
bool wait_until_readable(handle h);
// Moves `h`'s position `distance` bytes back; false where it cannot.
bool seek_back(handle h, std::size_t distance);
// The range file as open_range_file gives it: the file, and, where its name
// may be new (on POSIX: the file this run created, or a dangling link's
// target that the open made), the directory that holds that name, which
// must be flushed to storage too; no_handle for what there is not.
struct range_handles {
  handle file = no_handle;
  handle directory = no_handle;
};
// Opens the named file for writing, in steps (each call that a signal can
// cut short retried): the file's creation, exclusive so that it counts as this
// call's only when this call made it; where the name is taken, an open of
// what is there, a link followed by the system under its own rules (a
// dangling one's target made), which is then checked as any existing file;
// a refusal when it is the object standard input or output already is (one
// file, pipe or block device; a character device never counts), when that
// cannot be told, or when a file that existed is read-only (for every user,
// root included); a refusal too where the directory of a new name cannot be
// opened; then the emptying of a file that existed. No file when any step
// fails; a refused or failed open empties nothing, though a file it made
// may be left behind, empty.
range_handles open_range_file(const char* name);
// Asks what `h` is, then flushes it to stable storage when it has storage
// behind it (on POSIX a regular file, a block device or a directory; on
// Windows a disk file), retried when a signal cuts it short; true at once
// for anything else. False when the system reports that written bytes were
// not stored, or cannot say what `h` is.
bool flush_to_storage(handle h);
bool close(handle h);

}  // namespace ipv4enum::platform

// write_attempt(h, data, size): one attempt to write `size` bytes of `data`
// to `h`. CMakeLists.txt (write_attempt_header) names the header that
// defines it: write_attempt_syscall.h, the system call inline in the
// caller's loop, on x86-64 Linux without the sanitizers; else
// write_attempt_called.h, a function of the platform source.
#include IPV4_ENUM_WRITE_ATTEMPT_HEADER

namespace ipv4enum::platform {

// The rest of write_all after a first attempt that gave `first`
// (write_all.cpp).
[[gnu::cold]] std::size_t write_rest(handle h, const char* data, std::size_t size,
                                     raw_result first);

// Writes the `size` bytes of `data` to `h`: the program's one write loop. A
// short write is resumed at the first byte not taken, an interruption
// retried and a handle that is not ready waited on; any other failure, and a
// write that takes nothing, stops it. Returns how many bytes were taken,
// `size` when all were.
inline std::size_t write_all(handle h, const char* data, std::size_t size) {
  const raw_result first = write_attempt(h, data, size);
  if (first == static_cast<raw_result>(size)) [[likely]] {
    return size;
  }
  return write_rest(h, data, size, first);
}

}  // namespace ipv4enum::platform
