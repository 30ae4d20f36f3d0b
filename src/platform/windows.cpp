// The platform seam on Windows: the standard handles, WriteFile, ReadFile,
// SetFilePointerEx, CreateFileA, ReOpenFile, SetEndOfFile, FlushFileBuffers
// and CloseHandle, with no C runtime stream. A failed call gives the negated GetLastError()
// code as its result.
#include "platform/platform.h"

#include <windows.h>

#include <cstdint>
#include <limits>

namespace ipv4enum::platform {
namespace {

// The seam keeps a HANDLE as an integer of pointer size; converting back is
// the one place a pointer is made from it.
HANDLE to_native(handle h) {
  return reinterpret_cast<HANDLE>(h);  // NOLINT(performance-no-int-to-ptr)
}

handle from_native(HANDLE h) { return reinterpret_cast<handle>(h); }

// One call moves at most this many bytes; WriteFile and ReadFile count in a
// DWORD, and the loops over them (write_all, the input stream's) resume
// where a call stopped.
constexpr std::size_t max_transfer = std::numeric_limits<DWORD>::max();

DWORD clamp_size(std::size_t size) {
  return static_cast<DWORD>(size < max_transfer ? size : max_transfer);
}

// The result of a failed call: the error code, negated (never 0, which a
// read gives at the end of input).
raw_result last_error() {
  const DWORD code = GetLastError();
  return -static_cast<raw_result>(code == 0 ? ERROR_GEN_FAILURE : code);
}

// The result of a console read that Ctrl+C cut short, which is retried.
constexpr raw_result read_interrupted = std::numeric_limits<raw_result>::min();

// Whether a read that delivered nothing was a console read cut short by
// Ctrl+C. The default handler then ends the process from another thread;
// taken for the end of input, the read would let the program write its line
// ends and message first. Retried, it waits until the process is gone.
bool cut_short_by_ctrl_c(handle h) {
  return GetLastError() == ERROR_OPERATION_ABORTED && GetFileType(to_native(h)) == FILE_TYPE_CHAR;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// What the standard handle `which` is, against the disk file `file`.
enum class standard_match : std::uint8_t { other, same, unknown };

// Whether the disk file `file` is the one the standard handle `which` reads
// or writes, or whether that cannot be told. Emptied, standard output's file would lose what it
// holds, and standard input's the rest that the give-back leaves to the next reader; written by
// both sinks at their own offsets it would be corrupt. Reading a handle's identity needs
// FILE_READ_ATTRIBUTES, which a handle opened for writing or appending alone lacks, so such a
// handle is reopened for that right alone, which no sharing mode refuses.
standard_match match_standard_file(const BY_HANDLE_FILE_INFORMATION& file, DWORD which) {
  const HANDLE held = GetStdHandle(which);
  if (held == nullptr || held == INVALID_HANDLE_VALUE || GetFileType(held) != FILE_TYPE_DISK) {
    return standard_match::other;
  }
  BY_HANDLE_FILE_INFORMATION identity{};
  bool known = GetFileInformationByHandle(held, &identity) != 0;
  if (!known) {
    const HANDLE reopened = ReOpenFile(held, FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (reopened != INVALID_HANDLE_VALUE) {
      known = GetFileInformationByHandle(reopened, &identity) != 0;
      (void)CloseHandle(reopened);
    }
  }
  if (!known) {
    return standard_match::unknown;
  }
  return same_file(file, identity) ? standard_match::same : standard_match::other;
}

// Whether the newly opened `file`, of the type `type`, may be written as the
// range file: a type the system can tell, and, for a disk file, known to be
// none of the standard streams' files, not hidden or system, which
// CREATE_ALWAYS would refuse, and not read-only, which its owner means to
// keep whoever runs the program (wine as root, say, may write it).
bool may_be_written(HANDLE file, DWORD type) {
  if (type == FILE_TYPE_UNKNOWN) {
    return false;
  }
  if (type != FILE_TYPE_DISK) {
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(file, &info) == 0) {
    return false;
  }
  constexpr DWORD kept_attributes =
      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  if ((info.dwFileAttributes & kept_attributes) != 0) {
    return false;
  }
  return match_standard_file(info, STD_OUTPUT_HANDLE) == standard_match::other &&
         match_standard_file(info, STD_INPUT_HANDLE) == standard_match::other;
}

// Empties `file`, of the type `type`, when it is a disk file, whose position
// is still 0; anything else has nothing to empty.
bool empty_if_disk_file(HANDLE file, DWORD type) {
  return type != FILE_TYPE_DISK || SetEndOfFile(file) != 0;
}

}  // namespace

outcome classify(raw_result result) {
  if (result >= 0) {
    return outcome::done;
  }
  // The handles are blocking, so nothing is ever not ready.
  return result == read_interrupted ? outcome::interrupted : outcome::failed;
}

void prepare_process() {
  // Nothing to do: Windows has no SIGPIPE and no file-size limit signal. A
  // reader that goes away already makes WriteFile fail (ERROR_BROKEN_PIPE or
  // ERROR_NO_DATA), and Ctrl+C keeps the system's default action, since no
  // console handler is set.
}

handle standard_output() { return from_native(GetStdHandle(STD_OUTPUT_HANDLE)); }

handle standard_input() { return from_native(GetStdHandle(STD_INPUT_HANDLE)); }

void set_console_green() {
  // Fails harmlessly when standard output is no console; nothing to check.
  (void)SetConsoleTextAttribute(GetStdHandle(STD_OUTPUT_HANDLE), FOREGROUND_GREEN);
}

bool is_console(handle h) { return GetFileType(to_native(h)) == FILE_TYPE_CHAR; }

raw_result write_attempt(handle h, const char* data, std::size_t size) {
  DWORD written = 0;
  if (WriteFile(to_native(h), data, clamp_size(size), &written, nullptr) != 0) {
    return written;
  }
  // ERROR_BROKEN_PIPE and ERROR_NO_DATA (the reader went away) fail like any
  // other error, as EPIPE does on POSIX.
  return last_error();
}

raw_result read_once(handle h, char* data, std::size_t size) {
  DWORD got = 0;
  // A read that succeeds need not set the last error, which an earlier call
  // may have left at ERROR_OPERATION_ABORTED.
  SetLastError(ERROR_SUCCESS);
  if (ReadFile(to_native(h), data, clamp_size(size), &got, nullptr) != 0) {
    if (got == 0 && cut_short_by_ctrl_c(h)) {
      return read_interrupted;
    }
    return got;
  }
  // A failure is the end of the input to the reader, a pipe whose writer has
  // closed (ERROR_BROKEN_PIPE) included, but for a console read that Ctrl+C
  // cut short.
  if (cut_short_by_ctrl_c(h)) {
    return read_interrupted;
  }
  return last_error();
}

// The handles are blocking, so no call ever reports would_block and there is
// nothing to wait for. (A read cut short by Ctrl+C is retried at once.)
void wait_until_writable(handle /*h*/) {}
void wait_until_readable(handle /*h*/) {}

bool seek_back(handle h, std::size_t distance) {
  // SetFilePointerEx, since SetFilePointer without a high part fails once
  // the position is 4 GiB or more.
  LARGE_INTEGER move{};
  move.QuadPart = -static_cast<LONGLONG>(distance);
  return SetFilePointerEx(to_native(h), move, nullptr, FILE_CURRENT) != 0;
}

range_handles open_range_file(const char* name) {
  // OPEN_ALWAYS, not CREATE_ALWAYS, so that nothing is emptied before the
  // checks on this very handle; a file that did not exist may still be
  // created by a refused open. Reading the attributes is no data access, so
  // it meets no one's sharing.
  HANDLE file =
      CreateFileA(name, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return {};
  }
  const DWORD type = GetFileType(file);
  if (!may_be_written(file, type) || !empty_if_disk_file(file, type)) {
    (void)CloseHandle(file);
    return {};
  }
  // No directory to flush: Win32 has no flush of a directory's entries
  // (FlushFileBuffers takes a file or a volume), so a new file's entry is
  // left to the file system.
  return {from_native(file), no_handle};
}

bool flush_to_storage(handle h) {
  // Only a disk file has storage to flush; on a pipe FlushFileBuffers would
  // wait until the reader has taken everything.
  if (GetFileType(to_native(h)) != FILE_TYPE_DISK) {
    return true;
  }
  return FlushFileBuffers(to_native(h)) != 0;
}

bool close(handle h) { return CloseHandle(to_native(h)) != 0; }

}  // namespace ipv4enum::platform
