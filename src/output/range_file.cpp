#include "output/range_file.h"

namespace ipv4enum {

bool range_file::write_line_slowly(console_sink& console, line_prefix prefix, line_end end) {
  if (console.failed() && failed()) {
    return false;
  }
  put_line(prefix, end);
  console.send_lines(prefix, &end, &end + 1);
  return true;
}

bool range_file::close() && {
  if (target() == platform::no_handle) {
    return false;
  }
  const bool written = flush();
  // Some storage reports a failure only when the system writes its cache out
  // later, and close does not wait for that; the flush does. A new file's
  // entry is its directory's, which the file's flush need not store.
  const bool stored = platform::flush_to_storage(target());
  const bool entered = directory_ == platform::no_handle || platform::flush_to_storage(directory_);
  const bool closed = platform::close(target());
  const bool directory_closed = directory_ == platform::no_handle || platform::close(directory_);
  const bool good = written && stored && entered && closed && directory_closed && !failed();
  // The numbers of the handles may be another file's from now on.
  end_use();
  directory_ = platform::no_handle;
  return good;
}

}  // namespace ipv4enum
