/*
 * Implements the recording fake as a table of plain functions that all work on the one `system`
 * held in `instance`. An `installed` object creates that system and puts the table beneath the
 * seam; its destructor puts the host's table back and destroys the system, so current() is valid
 * only while an `installed` lives. Writes are answered by the test's policy, and standard input is
 * served from the system's own text.
 */
#include "fake_system.h"

#include <algorithm>
#include <memory>

namespace fake {
namespace {

using ipv4enum::platform::system_calls;

std::unique_ptr<system> instance;

void record(call what, handle target, std::string bytes = {}, std::size_t size = 0) {
  current().events.push_back({what, target, std::move(bytes), size});
}

void prepare() { record(call::prepare, -1); }
// The two handle lookups leave no event, so they do not show in the call order a test compares.
handle standard_output() { return stdout_handle; }
handle standard_input() { return stdin_handle; }
void colour() { record(call::colour, stdout_handle); }

bool is_console(handle target) {
  record(call::is_console, target);
  return target == stdin_handle && current().input_is_console;
}

transfer write(handle target, const char* data, std::size_t size) {
  system& s = current();
  const std::string_view offered(data, size);
  // Recorded before the policy answers, so a refused write appears among the events with all its
  // offered bytes.
  record(call::write, target, std::string(offered), size);
  const transfer t = s.on_write ? s.on_write(target, offered) : take_all(offered);
  if (t.status == outcome::done) {
    const std::string_view taken = offered.substr(0, std::min(t.bytes, size));
    (target == file_handle ? s.file_bytes : s.stdout_bytes).append(taken);
  }
  return t;
}

// With input "abcdef", chunks {2, 3} and a size of 10, the reads give "ab", "cde" and "f", then
// `later_reads`, then zero bytes with `done`, the end of input. `reads` picks the chunk and counts
// reads of other handles too.
transfer read(handle target, char* data, std::size_t size) {
  system& s = current();
  std::string delivered;
  if (target == stdin_handle) {
    if (s.input_position < s.input.size()) {
      std::size_t n = std::min(size, s.input.size() - s.input_position);
      if (!s.chunks.empty()) {
        n = std::min(n, s.chunks[s.reads % s.chunks.size()]);
      }
      delivered = s.input.substr(s.input_position, n);
      s.input_position += n;
    } else if (!s.later_reads.empty()) {
      delivered = s.later_reads.front().substr(0, size);
      s.later_reads.erase(s.later_reads.begin());
    }
  }
  ++s.reads;
  std::copy(delivered.begin(), delivered.end(), data);
  record(call::read, target, delivered, size);
  if (target != stdin_handle) {
    return {0, outcome::failed};
  }
  return {delivered.size(), outcome::done};
}

void wait(handle target, bool for_writing) {
  // The event has no field for the direction, so `size` carries it: 1 for writing, 0 for reading.
  record(call::wait, target, {}, for_writing ? 1 : 0);
}

bool seek_back(handle target, std::size_t distance) {
  record(call::seek, target, {}, distance);
  return current().seek_result;
}

handle open_range_file(const char* name) {
  record(call::open, current().open_result, name);
  return current().open_result;
}

bool close(handle target) {
  record(call::close, target);
  return current().close_result;
}

constexpr system_calls fake_calls{
    prepare, standard_output, standard_input, colour,          is_console, write,
    read,    wait,            seek_back,      open_range_file, close,
};

}  // namespace

system& current() { return *instance; }

std::vector<event> system::of(call what) const {
  std::vector<event> found;
  std::copy_if(events.begin(), events.end(), std::back_inserter(found),
               [what](const event& e) { return e.what == what; });
  return found;
}

std::vector<std::string> system::writes_to(handle target) const {
  std::vector<std::string> found;
  for (const event& e : events) {
    if (e.what == call::write && e.target == target) {
      found.push_back(e.bytes);
    }
  }
  return found;
}

installed::installed() {
  instance = std::make_unique<system>();
  ipv4enum::platform::calls = fake_calls;
}

installed::~installed() {
  ipv4enum::platform::calls = ipv4enum::platform::host_calls;
  // Destroyed only after the host's calls are back, so the table never leads to a null `instance`.
  instance.reset();
}

transfer take_all(std::string_view offered) { return {offered.size(), outcome::done}; }

write_policy take_at_most(handle target, std::size_t limit, outcome refusal) {
  // Shared because a std::function may be copied, and the copies must count against one limit.
  // With a limit of 5, offers of 3 and 4 bytes get 3 and 2 taken, and the next is refused.
  auto taken = std::make_shared<std::size_t>(0);
  return [=](handle h, std::string_view offered) -> transfer {
    if (h != target) {
      return take_all(offered);
    }
    const std::size_t room = limit - *taken;
    if (room == 0) {
      return {0, refusal};
    }
    const std::size_t n = std::min(room, offered.size());
    *taken += n;
    return {n, outcome::done};
  };
}

}  // namespace fake
