// A fake operating system beneath the platform seam: it records every call in
// order, delivers scripted input and takes writes as a test tells it to.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace fake {

using ipv4enum::platform::handle;
using ipv4enum::platform::outcome;
using ipv4enum::platform::transfer;

inline constexpr handle stdin_handle = 0;
inline constexpr handle stdout_handle = 1;
inline constexpr handle file_handle = 7;

enum class call { prepare, colour, write, read, wait, seek, open, close, is_console };

struct event {
  call what;
  handle target;
  std::string bytes;     // write: what was offered; read: what was delivered
  std::size_t size = 0;  // write/read: bytes asked for; seek: the distance
};

// Decides one raw write: how much of `offered` is taken, or how it fails.
using write_policy = std::function<transfer(handle target, std::string_view offered)>;

struct system {
  std::vector<event> events;
  // Bytes each handle has taken, in order.
  std::string stdout_bytes;
  std::string file_bytes;

  // Standard input: `input` delivered in reads of at most the next size of
  // `chunks` (cycled; empty means as much as asked for), then the end.
  std::string input;
  std::vector<std::size_t> chunks;
  std::size_t input_position = 0;
  std::size_t reads = 0;
  bool input_is_console = false;
  // Further reads after the input is used up, each its own delivery (a
  // console line after a Ctrl+Z, say).
  std::vector<std::string> later_reads;

  write_policy on_write;  // empty: every write is taken whole
  handle open_result = file_handle;
  bool close_result = true;
  bool seek_result = true;

  [[nodiscard]] std::vector<event> of(call what) const;
  // The offered bytes of every write to `target`, in order.
  [[nodiscard]] std::vector<std::string> writes_to(handle target) const;
};

// The one fake in use; reset by `installed`.
system& current();

// Puts a fresh fake beneath the platform seam for a test's lifetime.
class installed {
 public:
  installed();
  ~installed();
  installed(const installed&) = delete;
  installed& operator=(const installed&) = delete;
  system& operator*() const { return current(); }
  system* operator->() const { return &current(); }
};

// Policies for common faults.
transfer take_all(std::string_view offered);
// Takes the first `limit` bytes that reach `target` in all, then refuses.
write_policy take_at_most(handle target, std::size_t limit, outcome refusal = outcome::failed);

// Fixture that installs the fake for each test.
class fixture : public ::testing::Test {
 protected:
  installed fake_;
};

}  // namespace fake
