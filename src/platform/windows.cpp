// The platform seam on Windows, with no C runtime stream: GetStdHandle,
// GetFileType, WriteFile, ReadFile, SetFilePointerEx, CreateFileA,
// GetFileInformationByHandleEx, GetFileInformationByHandle, ReOpenFile,
// SetEndOfFile, SetConsoleTextAttribute, FlushFileBuffers and CloseHandle,
// and GetLastError and SetLastError for their errors. A failed write or read
// gives the negated GetLastError() code as its result.
#include "platform/platform.h"

#include <windows.h>

#include <algorithm>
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

// What tells one file from another, as the system gives it for a handle: a
// volume serial and a file ID.
struct file_identity {
  // FileIdInfo's: a 64-bit serial and a 128-bit ID, which together name one
  // file of the computer.
  bool has_id = false;
  FILE_ID_INFO id{};
  // GetFileInformationByHandle's: a 32-bit serial and a 64-bit index, which
  // need not be unique on ReFS, and the file's attributes.
  bool has_info = false;
  BY_HANDLE_FILE_INFORMATION info{};
};

// `h`'s identity, of both kinds where the system gives them. FileIdInfo needs
// Windows 8 or Server 2012, and a file system that has it: elsewhere the call
// fails (ERROR_INVALID_PARAMETER or ERROR_NOT_SUPPORTED, say). A serial of 0
// counts as none: wine gives it for a handle it got from Linux, which names no
// volume, so that the same file opened by name, with its drive's serial,
// would pass for another.
file_identity identity_of(HANDLE h) {
  file_identity identity;
  identity.has_id =
      GetFileInformationByHandleEx(h, FileIdInfo, &identity.id, sizeof identity.id) != 0 &&
      identity.id.VolumeSerialNumber != 0;
  identity.has_info = GetFileInformationByHandle(h, &identity.info) != 0;
  return identity;
}

// What a standard handle is against the range file: another file, the same
// one, or what cannot be told.
enum class standard_match : std::uint8_t { other, same, unknown };

// Whether `a` and `b` are one file, compared by an identity of the same kind
// that both have: FileIdInfo's, else GetFileInformationByHandle's.
standard_match compare(const file_identity& a, const file_identity& b) {
  if (a.has_id && b.has_id) {
    const bool same = a.id.VolumeSerialNumber == b.id.VolumeSerialNumber &&
                      std::ranges::equal(a.id.FileId.Identifier, b.id.FileId.Identifier);
    return same ? standard_match::same : standard_match::other;
  }
  if (a.has_info && b.has_info) {
    const bool same = a.info.dwVolumeSerialNumber == b.info.dwVolumeSerialNumber &&
                      a.info.nFileIndexHigh == b.info.nFileIndexHigh &&
                      a.info.nFileIndexLow == b.info.nFileIndexLow;
    return same ? standard_match::same : standard_match::other;
  }
  return standard_match::unknown;
}

// Whether the disk file of identity `file` is the one the standard handle
// `which` reads or writes, or whether that cannot be told. Emptied, standard
// output's file would lose what it holds, and standard input's the rest that
// the give-back leaves to the next reader; written by both sinks at their own
// offsets it would be corrupt. GetFileInformationByHandle needs
// FILE_READ_ATTRIBUTES, which a handle opened for writing or appending alone
// lacks: where the handle gives no identity to compare, it is reopened for
// that right alone, which no sharing mode refuses.
standard_match match_standard_file(const file_identity& file, DWORD which) {
  const HANDLE held = GetStdHandle(which);
  if (held == nullptr || held == INVALID_HANDLE_VALUE || GetFileType(held) != FILE_TYPE_DISK) {
    return standard_match::other;
  }
  standard_match match = compare(file, identity_of(held));
  if (match == standard_match::unknown) {
    const HANDLE reopened = ReOpenFile(held, FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (reopened != INVALID_HANDLE_VALUE) {
      match = compare(file, identity_of(reopened));
      (void)CloseHandle(reopened);
    }
  }
  return match;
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
  const file_identity identity = identity_of(file);
  if (!identity.has_info) {
    return false;
  }
  constexpr DWORD kept_attributes =
      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  if ((identity.info.dwFileAttributes & kept_attributes) != 0) {
    return false;
  }
  return match_standard_file(identity, STD_OUTPUT_HANDLE) == standard_match::other &&
         match_standard_file(identity, STD_INPUT_HANDLE) == standard_match::other;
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
bool wait_until_writable(handle /*h*/) { return true; }
bool wait_until_readable(handle /*h*/) { return true; }

bool seek_back(handle h, std::size_t distance) {
  // SetFilePointerEx, since SetFilePointer without a high part fails once
  // the new position is 4 GiB or more.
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
  // No directory to flush: Win32 documents no flush of a directory's entries
  // (FlushFileBuffers flushes a file, or every file of a volume), so a new
  // file's entry is left to the file system.
  return {from_native(file), no_handle};
}

bool flush_to_storage(handle h) {
  // Only a disk file has storage to flush; on a pipe FlushFileBuffers would
  // wait until the reader has taken everything. FILE_TYPE_UNKNOWN with an
  // error set is a handle whose type cannot be told.
  SetLastError(ERROR_SUCCESS);
  const DWORD type = GetFileType(to_native(h));
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != ERROR_SUCCESS) {
    return false;
  }
  if (type != FILE_TYPE_DISK) {
    return true;
  }
  return FlushFileBuffers(to_native(h)) != 0;
}

bool close(handle h) { return CloseHandle(to_native(h)) != 0; }

}  // namespace ipv4enum::platform
