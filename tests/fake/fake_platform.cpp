/*
 * Answers platform calls from one per-thread record that a test fills in beforehand and inspects
 * afterwards. Each operation that touches the fake system logs itself through record(), then takes
 * its answer from that record: scripted steps for writes, queued or computed replies for reads,
 * plain flags for waits, seeks, flushes and closes. Raw writes and reads return a byte count or a
 * negative errno value. A test calls reset() first, sets up the answers, runs the code under test
 * on the same thread, and then reads the log and the bytes taken.
 */
#include "fake_platform.h"

#include <algorithm>
#include <cerrno>

namespace fake {

// Code that runs on another thread meets that thread's own default machine, not the one a test set
// up here.
thread_local machine fake_system;

// raw() is constexpr, so these three are initialised before any dynamic initialiser runs and
// static tables in other sources can use them.
const write_step fail = raw(-EIO);
const write_step interrupted = raw(-EINTR);
const write_step would_block = raw(-EAGAIN);

namespace {

void record(event e) {
  machine& m = fake_system;
  // The ring is filled before the event is moved into the log below. With eight slots, the ninth
  // call (calls is 8) overwrites slot 0.
  m.recent[m.calls++ % m.recent.size()] = {e.what, e.target, e.size};
  ++m.counts[static_cast<std::size_t>(e.what)];
  if (m.log_events) {
    m.events.push_back(std::move(e));
  }
}

channel* channel_of(handle target) {
  machine& m = fake_system;
  if (target == stdout_handle) {
    return &m.out;
  }
  // The no_handle test matters when a test makes the open fail: open_result is then no_handle, and
  // a write to no_handle would otherwise match the file channel.
  if (target != ipv4enum::platform::no_handle && target == m.open_result) {
    return &m.file;
  }
  return nullptr;
}

// Scripted steps are used up first; only then does a non-empty cycle repeat, and `otherwise`
// answers when there is none.
write_step next_step(channel& c) {
  if (!c.script.empty()) {
    const write_step step = c.script.front();
    c.script.pop_front();
    return step;
  }
  if (!c.cycle.empty()) {
    return c.cycle[c.cycle_at++ % c.cycle.size()];
  }
  return c.otherwise;
}

raw_result result_of(const write_step& step, std::size_t size) {
  switch (step.what) {
    case write_step::kind::take_all:
      return static_cast<raw_result>(size);
    case write_step::kind::take_first:
      // Capped at the size offered, so take_first(10) on a 4-byte write reports 4. A `result` step
      // is passed on uncapped.
      return static_cast<raw_result>(std::min(step.count, size));
    case write_step::kind::result:
      break;
  }
  return step.result;
}

raw_result code_of(outcome status) {
  switch (status) {
    case outcome::interrupted:
      return -EINTR;
    case outcome::would_block:
      return -EAGAIN;
    case outcome::failed:
      return -EIO;
    case outcome::done:
      break;
  }
  return 0;
}

const char* name_of(call what) {
  switch (what) {
    case call::prepare_process:
      return "prepare_process";
    case call::set_console_green:
      return "set_console_green";
    case call::is_console:
      return "is_console";
    case call::write:
      return "write";
    case call::read:
      return "read";
    case call::wait:
      return "wait";
    case call::seek_back:
      return "seek_back";
    case call::open:
      return "open";
    case call::flush:
      return "flush";
    case call::close:
      return "close";
  }
  return "?";
}

}  // namespace

void PrintTo(const event& e, std::ostream* out) {
  *out << name_of(e.what) << "(handle " << e.target << ", size " << e.size;
  if (e.what == call::wait) {
    *out << (e.for_writing ? ", for writing" : ", for reading");
  }
  *out << ", \"";
  // Control bytes are escaped to keep a failure message on one line. The cast to unsigned char
  // keeps bytes from 0x80 up out of the control branch where char is signed.
  for (const char c : e.bytes) {
    if (c == '\r') {
      *out << "\\r";
    } else if (c == '\n') {
      *out << "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      *out << "\\x" << std::hex << static_cast<int>(c) << std::dec;
    } else {
      *out << c;
    }
  }
  *out << "\")";
}

void PrintTo(const call_note& n, std::ostream* out) {
  *out << name_of(n.what) << "(handle " << n.target << ", size " << n.size << ")";
}

void channel::repeat(write_step step, std::size_t n) { script.insert(script.end(), n, step); }

void machine::deliver(std::string_view text, const std::vector<std::size_t>& chunks) {
  std::size_t i = 0;
  while (!text.empty()) {
    std::size_t n = text.size();
    if (!chunks.empty()) {
      // Sizes {3, 2} split 8 characters into reads of 3, 2, 2 and 1. The last size must be above
      // zero, because it repeats until the text is used up.
      n = std::min(n, chunks[std::min(i, chunks.size() - 1)]);
    }
    input.push_back({std::string(text.substr(0, n))});
    text.remove_prefix(n);
    ++i;
  }
}

std::vector<event> machine::of(call what) const {
  std::vector<event> found;
  std::copy_if(events.begin(), events.end(), std::back_inserter(found),
               [what](const event& e) { return e.what == what; });
  return found;
}

// Counts logged events, so it gives 0 while log_events is off; `counts` is kept up either way.
std::size_t machine::count(call what) const {
  return static_cast<std::size_t>(std::count_if(events.begin(), events.end(),
                                                [what](const event& e) { return e.what == what; }));
}

// Includes writes that failed or were taken in part. A write decided by a handler appears as an
// empty string.
std::vector<std::string> machine::writes_to(handle target) const {
  std::vector<std::string> found;
  for (const event& e : events) {
    if (e.what == call::write && e.target == target) {
      found.push_back(e.bytes);
    }
  }
  return found;
}

std::vector<call_note> machine::last_calls(std::size_t n) const {
  // Limiting n to `calls` keeps calls - i from going below zero. After 10 calls, n = 3 reads slots
  // 7, 0 and 1.
  n = std::min({n, calls, recent.size()});
  std::vector<call_note> notes;
  for (std::size_t i = n; i > 0; --i) {
    notes.push_back(recent[(calls - i) % recent.size()]);
  }
  return notes;
}

void reset() { fake_system = machine{}; }

std::string sample_text(std::size_t n) {
  const std::string pattern = "12\r\n345\n";
  std::string text;
  while (text.size() < n) {
    text += pattern;
  }
  // The last copy of the pattern may be cut anywhere, even between CR and LF: n = 3 ends in a lone
  // CR.
  text.resize(n);
  return text;
}

}  // namespace fake

// The platform's operations, answered by this thread's fake system; what a
// result means is the POSIX platform's own rule (posix_outcome.cpp).
namespace ipv4enum::platform {

using fake::call;
using fake::fake_system;

void prepare_process() { fake::record({call::prepare_process}); }
handle standard_output() { return fake::stdout_handle; }
handle standard_input() { return fake::stdin_handle; }
void set_console_green() { fake::record({call::set_console_green}); }

bool is_console(handle target) {
  fake::record({call::is_console, target});
  return target == fake::stdin_handle && fake_system.input_is_console;
}

raw_result write_attempt(handle target, const char* data, std::size_t size) {
  fake::machine& m = fake_system;
  fake::channel* c = fake::channel_of(target);
  // The handler path returns before the write budget and the channel's records are touched, and
  // logs no bytes, so a very long run does not pile up text.
  if (c != nullptr && c->handler) {
    fake::record({call::write, target, {}, size});
    return fake::result_of(c->handler(data, size), size);
  }
  fake::record({call::write, target, m.log_events ? std::string(data, size) : std::string(), size});
  if (c == nullptr) {
    return -EBADF;
  }
  // A write refused here is still logged but uses no script step.
  if (m.write_budget == 0) {
    m.runaway = true;
    return -EIO;
  }
  --m.write_budget;
  const raw_result result = fake::result_of(fake::next_step(*c), size);
  // Noted before the append below, so each entry is the offset at which that write began, and a
  // retry after an interruption shows the same offset again.
  c->offered_at.push_back(c->taken.size());
  if (result > 0) {
    // A result past the bytes given (which no kernel gives) took only those.
    c->taken.append(data, std::min(static_cast<std::size_t>(result), size));
  }
  return result;
}

raw_result read_once(handle target, char* data, std::size_t size) {
  fake::machine& m = fake_system;
  fake::read_reply reply;
  if (target == fake::stdin_handle && m.input_handler) {
    reply = m.input_handler(size);
    // Bytes beyond the size asked for are dropped here, unlike queued input, whose remainder goes
    // back to the front with the same status.
    reply.bytes.resize(std::min(reply.bytes.size(), size));
  } else if (target == fake::stdin_handle && !m.input.empty()) {
    reply = m.input.front();
    m.input.pop_front();
    if (reply.bytes.size() > size) {
      m.input.push_front({reply.bytes.substr(size), reply.status});
      reply.bytes.resize(size);
    }
  }
  // Logged once the reply is known, so the event holds the bytes delivered. With nothing queued
  // the reply stays empty and done, which returns 0, the end of input.
  fake::record({call::read, target, reply.bytes, size});
  std::copy(reply.bytes.begin(), reply.bytes.end(), data);
  if (reply.status != outcome::done) {
    return fake::code_of(reply.status);
  }
  return static_cast<raw_result>(reply.bytes.size());
}

bool wait_until_writable(handle target) {
  fake::record({call::wait, target, {}, 0, true});
  return fake_system.wait_result;
}

bool wait_until_readable(handle target) {
  fake::record({call::wait, target, {}, 0, false});
  return fake_system.wait_result;
}

// Only the distance is logged; queued input is not rewound, so a later read carries on from where
// the last one stopped.
bool seek_back(handle target, std::size_t distance) {
  fake::record({call::seek_back, target, {}, distance});
  return fake_system.seek_result;
}

range_handles open_range_file(const char* name) {
  // A failed open is logged too, with no_handle as its target.
  fake::record({call::open, fake_system.open_result, name});
  if (fake_system.open_result == no_handle) {
    return {};
  }
  return {fake_system.open_result, fake_system.directory_result};
}

bool flush_to_storage(handle target) {
  fake::record({call::flush, target});
  const fake::machine& m = fake_system;
  if (target == fake::stdout_handle) {
    return m.output_flush_result;
  }
  // directory_result is no_handle by default, so a flush of the range file then gets flush_result.
  return target == m.directory_result ? m.directory_flush_result : m.flush_result;
}

bool close(handle target) {
  fake::record({call::close, target});
  return target == fake_system.directory_result ? fake_system.directory_close_result
                                                : fake_system.close_result;
}

}  // namespace ipv4enum::platform
