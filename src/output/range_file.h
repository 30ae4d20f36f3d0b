// The file "IpRange.txt" as the program writes it: text-mode lines handed to
// the system in blocks of 512 characters.
#pragma once

#include "output/text_sink.h"
#include "platform/platform.h"

namespace ipv4enum {

// Made by its open, it takes lines until its close, which ends its use.
class range_file : public text_sink {
 public:
  range_file(const range_file&) = delete;
  range_file& operator=(const range_file&) = delete;
  range_file(range_file&&) = delete;
  range_file& operator=(range_file&&) = delete;
  ~range_file() = default;

  // Opens the file `name` in the current directory, creating it, or
  // emptying it if it exists. On failure the sink is failed, holds no file,
  // and an existing file is unchanged.
  static range_file open(const char* name) { return range_file{platform::open_range_file(name)}; }

  // place_line puts an address line in the block, where the console can send
  // the same bytes from; at a block edge, or once the file has failed, it
  // places nothing, and write_line takes the line instead, splitting it at
  // the edge so that the full block goes out first.
  using text_sink::place_line;
  void write_line(const line_prefix& prefix, const line_end& end) { put_line(prefix, end); }

  // Writes what is pending, a failed file's too, flushes the file to stable
  // storage, and the directory that holds it where the open created it, and
  // releases both: the end of the sink's use, as `std::move(file).close()`.
  // Returns whether every byte given to the file was written and reported
  // stored, and both were released.
  bool close() &&;

 private:
  explicit range_file(platform::range_handles opened)
      : text_sink(opened.file, opened.file == platform::no_handle), directory_(opened.directory) {}

  platform::handle directory_;
};

}  // namespace ipv4enum
