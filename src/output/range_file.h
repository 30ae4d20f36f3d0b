// The file "IpRange.txt" as the program writes it: text-mode lines handed to
// the system in blocks of 512 characters.
#pragma once

#include "output/address_line.h"
#include "output/console_sink.h"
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

  // Opens the file `name`, a name in the current directory, which may be a
  // link to a file elsewhere: creates it (a dangling link's target too), or
  // empties it if it exists. On failure the sink is failed, holds no file,
  // and an existing file is unchanged.
  static range_file open(const char* name) { return range_file{platform::open_range_file(name)}; }

  // Writes the address line `prefix` `end` to the file, then has `console`
  // send it: placed whole in the block, the console sending the same bytes
  // from there; at a block edge, or once the file has failed, split at the
  // edge so that the full block goes out first (or dropped by the failed
  // file), and the console sends a line of its own. Returns false, writing
  // nothing, once both have failed.
  bool write_line(console_sink& console, const line_prefix& prefix, const line_end& end) {
    if (place_line(prefix, end, console)) [[likely]] {
      return true;
    }
    return write_line_slowly(console, prefix, end);
  }

  // Writes what is pending, a failed file's too, flushes the file to stable
  // storage, and the directory that holds its name where the open may have
  // made that name, and releases both: the end of the sink's use, as
  // `std::move(file).close()`.
  // Returns whether every byte given to the file was written and reported
  // stored, and both were released. Whatever it returns, the file is then
  // failed and holds no file: a line given to it later is dropped and no
  // call reaches the system, a second close's neither (it returns false, as
  // does the close of a file whose open failed).
  bool close() &&;

 private:
  explicit range_file(platform::range_handles opened)
      : text_sink(opened.file, opened.file == platform::no_handle), directory_(opened.directory) {}

  // write_line where the block does not take the line whole: put_line's
  // split, dropped by a failed file, then the console's send_lines, which a
  // failed console makes a retry of what it could not take.
  [[gnu::cold]] bool write_line_slowly(console_sink& console, line_prefix prefix, line_end end);

  platform::handle directory_;
};

}  // namespace ipv4enum
