// The one seam between the program and the operating system.
//
// Each operation below is one attempt of a system call, defined by the one
// platform source the build links: posix.cpp or windows.cpp, or a fake that
// records every call for the tests. The line write, the one call of the hot
// loop, is an inline function of a header the build picks beside this one.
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
// Turns the console's text green when standard output is a console.
void set_console_green();
// Whether `h` is an interactive console (terminal), which changes how a
// Ctrl+Z byte on input is taken.
bool is_console(handle h);
// One attempt to write `size` bytes of `data` to `h`.
raw_result write_once(handle h, const char* data, std::size_t size);
// One attempt to read up to `size` bytes from `h` into `data`.
raw_result read_once(handle h, char* data, std::size_t size);
// Waits until a non-blocking `h` is ready for writing or for reading.
void wait(handle h, bool for_writing);
// Moves `h`'s position `distance` bytes back; false where it cannot.
bool seek_back(handle h, std::size_t distance);
// Creates or empties the named file for writing; no_handle on failure, and
// when it is the regular file standard output already writes to.
handle open_range_file(const char* name);
// Flushes the range file `h` to stable storage; true at once where `h` is
// no regular file, which has no storage of its own.
bool flush_to_storage(handle h);
bool close(handle h);

}  // namespace ipv4enum::platform

// write_line(h, data, size): one attempt to write, inline in the caller's
// loop where the build can issue the system call itself.
#include "write_line.h"
