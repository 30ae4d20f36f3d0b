// The file "IpRange.txt" as the program writes it: text-mode lines handed to
// the system in blocks of 512 characters.
#pragma once

#include "output/text_sink.h"

namespace ipv4enum {

// Takes text only while it holds the file, between a good open and the
// close; text given to it at any other time is dropped and fails it.
class range_file : public text_sink {
 public:
  range_file() : text_sink(platform::no_handle) {}
  range_file(const range_file&) = delete;
  range_file& operator=(const range_file&) = delete;
  range_file(range_file&&) = delete;
  range_file& operator=(range_file&&) = delete;
  // A file still held is closed; the program always closes it before.
  ~range_file();

  // Creates the file `name` in the current directory, or empties it if it
  // exists. On failure `failed` is set and an existing file is unchanged.
  // A sink that holds a file already, or has failed, opens nothing and
  // gives false.
  bool open(const char* name);

  // place_line puts the address line `prefix` `end` in the block, where the
  // console can send the same bytes from; it gives nullptr at a block edge
  // or once the file takes no text, and the line's bytes then go in by
  // append, which splits them at the edge.
  using text_sink::append;
  using text_sink::place_line;

  // Writes what is pending, even after a failure, flushes the file to stable
  // storage, and the directory that holds it where the open created it, and
  // releases both. A good close clears `failed`; `ever_failed`
  // stays, so that a block lost midway is still known. A sink that holds no
  // file closes nothing and gives false.
  bool close();

 private:
  bool holds_file_ = false;
  platform::handle directory_ = platform::no_handle;
};

}  // namespace ipv4enum
