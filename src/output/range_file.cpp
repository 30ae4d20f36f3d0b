#include "output/range_file.h"

namespace ipv4enum {

range_file::~range_file() {
  if (holds_file_) {
    close();
  }
}

bool range_file::open(const char* name) {
  if (holds_file_ || failed()) {
    return false;
  }
  const platform::range_handles opened = platform::open_range_file(name);
  if (opened.file == platform::no_handle) {
    set_failed();
    return false;
  }
  set_target(opened.file);
  directory_ = opened.directory;
  holds_file_ = true;
  take_text();
  return true;
}

bool range_file::close() {
  if (!holds_file_) {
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
  set_target(platform::no_handle);
  directory_ = platform::no_handle;
  holds_file_ = false;
  const bool good = written && stored && entered && closed && directory_closed;
  // What a failed close could not write is dropped with the file.
  stop_taking_text(good);
  return good;
}

}  // namespace ipv4enum
