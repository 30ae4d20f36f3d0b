// The one seam between the program and the operating system.
//
// Every system call the program makes goes through `calls`, one attempt per
// entry; the loops below turn those attempts into the blocking operations the
// rest of the program relies on. Tests swap `calls` for a fake that records
// every write, read and seek, or that injects failures.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ipv4enum::platform {

// A descriptor on POSIX, a HANDLE on Windows.
using handle = std::intptr_t;
inline constexpr handle no_handle = -1;

// How one attempt of a raw call ended.
enum class outcome : std::uint8_t {
  done,         // `bytes` were transferred (0 from a read: the end of input)
  interrupted,  // a signal came first; nothing was transferred
  would_block,  // a non-blocking handle is not ready; nothing was transferred
  failed,       // any other error, a broken pipe included
};

struct transfer {
  std::size_t bytes;
  outcome status;
};

// One attempt of each operating-system operation the program needs.
struct system_calls {
  // Makes a reader that goes away, and a write past the file-size limit, a
  // failed write instead of a fatal signal.
  void (*prepare_process)();
  handle (*standard_output)();
  handle (*standard_input)();
  // Turns the console's text green when standard output is a console.
  void (*set_console_green)();
  // Whether `h` is an interactive console (terminal), which changes how a
  // Ctrl+Z byte on input is taken.
  bool (*is_console)(handle h);
  transfer (*write)(handle h, const char* data, std::size_t size);
  transfer (*read)(handle h, char* data, std::size_t size);
  // Waits until a non-blocking `h` is ready for writing or for reading.
  void (*wait)(handle h, bool for_writing);
  // Moves `h`'s position `distance` bytes back; false where it cannot.
  bool (*seek_back)(handle h, std::size_t distance);
  // Creates or empties the named file for writing; no_handle on failure, and
  // when it is the regular file standard output already writes to.
  handle (*open_range_file)(const char* name);
  // Flushes the range file `h` to stable storage; true at once where `h` is
  // no regular file, which has no storage of its own.
  bool (*flush_to_storage)(handle h);
  bool (*close)(handle h);
};

// The host's own calls, unless a test has put others in their place.
extern system_calls calls;
extern const system_calls host_calls;

// Writes all `size` bytes of `data` to `h`, resuming after short writes,
// interruptions and waits; returns how many bytes were taken, which is less
// than `size` only when a call failed or took nothing.
inline std::size_t write_all(handle h, const char* data, std::size_t size) {
  std::size_t taken = 0;
  while (taken < size) {
    const transfer t = calls.write(h, data + taken, size - taken);
    if (t.status == outcome::interrupted) {
      continue;
    }
    if (t.status == outcome::would_block) {
      calls.wait(h, true);
      continue;
    }
    if (t.status != outcome::done || t.bytes == 0) {
      break;
    }
    taken += t.bytes;
  }
  return taken;
}

// Reads up to `size` bytes from `h` into `data`, retrying interruptions and
// waiting on a non-blocking handle; 0 means the end of input or an error.
inline std::size_t read_some(handle h, char* data, std::size_t size) {
  for (;;) {
    const transfer t = calls.read(h, data, size);
    if (t.status == outcome::interrupted) {
      continue;
    }
    if (t.status == outcome::would_block) {
      calls.wait(h, false);
      continue;
    }
    return t.status == outcome::done ? t.bytes : 0;
  }
}

}  // namespace ipv4enum::platform
