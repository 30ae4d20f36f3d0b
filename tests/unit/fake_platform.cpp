/*
 * Stands in for the operating system by filling the table of platform calls with functions that
 * act on one shared record, fake_system. Nearly every call first appends an event to that record,
 * then answers from what the test has set up: scripted steps for writes, queued replies for reads,
 * fixed results for the rest. Tests put the table in place with install, run the code, then query
 * the events and the bytes each channel took.
 */
#include "fake_platform.h"

#include <algorithm>

namespace fake {

machine fake_system;

namespace {

using ipv4enum::platform::system_calls;

void record(event e) { fake_system.events.push_back(std::move(e)); }

void prepare_process() { record({call::prepare_process}); }
// The two handle lookups leave no event, so a test that compares the whole event list need not
// allow for them.
handle standard_output() { return stdout_handle; }
handle standard_input() { return stdin_handle; }
void set_console_green() { record({call::set_console_green}); }

bool is_console(handle target) {
  record({call::is_console, target});
  return target == stdin_handle && fake_system.input_is_console;
}

transfer write(handle target, const char* data, std::size_t size) {
  machine& m = fake_system;
  // Recorded before any answer is chosen, so refused and interrupted attempts count as writes too,
  // with all the bytes offered rather than those taken.
  record({call::write, target, std::string(data, size), size});
  channel* c = nullptr;
  if (target == stdout_handle) {
    c = &m.out;
  } else if (target != ipv4enum::platform::no_handle && target == m.open_result) {
    c = &m.file;
  }
  if (c == nullptr) {
    return {0, outcome::failed};
  }
  // A loop that retries without end runs out of budget here and gets a failure instead of hanging
  // the test; the fixture reports the mark at teardown.
  if (m.write_budget == 0) {
    m.runaway = true;
    return {0, outcome::failed};
  }
  --m.write_budget;
  write_step step = c->otherwise;
  // Script steps are used up first, one per write; then the cycle repeats without being consumed,
  // and only with neither does the channel's standing answer apply.
  if (!c->script.empty()) {
    step = c->script.front();
    c->script.pop_front();
  } else if (!c->cycle.empty()) {
    step = c->cycle[c->cycle_at++ % c->cycle.size()];
  }
  // Notes how much had been taken before this attempt. With "ab" taken, an offer of "cde" under
  // take_first(2) notes 2, leaves "abcd" taken and returns 2.
  c->offered_at.push_back(c->taken.size());
  std::size_t taken = 0;
  switch (step.what) {
    case write_step::kind::take_all:
      taken = size;
      break;
    case write_step::kind::take_first:
      taken = std::min(step.count, size);
      break;
    case write_step::kind::fail:
      return {0, outcome::failed};
    case write_step::kind::interrupted:
      return {0, outcome::interrupted};
    case write_step::kind::would_block:
      return {0, outcome::would_block};
  }
  c->taken.append(data, taken);
  return {taken, outcome::done};
}

transfer read(handle target, char* data, std::size_t size) {
  machine& m = fake_system;
  read_reply reply;
  if (target == stdin_handle && !m.input.empty()) {
    reply = m.input.front();
    m.input.pop_front();
    // A reply larger than the buffer is split, and its rest goes back to the front with the same
    // status. Ten bytes read through a buffer of four arrive as 4, 4 and 2.
    if (reply.bytes.size() > size) {
      m.input.push_front({reply.bytes.substr(size), reply.status});
      reply.bytes.resize(size);
    }
  }
  record({call::read, target, reply.bytes, size});
  std::copy(reply.bytes.begin(), reply.bytes.end(), data);
  return {reply.bytes.size(), reply.status};
}

void wait(handle target, bool for_writing) { record({call::wait, target, {}, 0, for_writing}); }

bool seek_back(handle target, std::size_t distance) {
  record({call::seek_back, target, {}, distance});
  return fake_system.seek_result;
}

handle open_range_file(const char* name) {
  record({call::open, fake_system.open_result, name});
  return fake_system.open_result;
}

bool flush_to_storage(handle target) {
  record({call::flush, target});
  return fake_system.flush_result;
}

bool close(handle target) {
  record({call::close, target});
  return fake_system.close_result;
}

// The entries are matched by position, and several share a signature, so swapping close and
// flush_to_storage would still compile.
constexpr system_calls fake_calls{
    prepare_process,
    standard_output,
    standard_input,
    set_console_green,
    is_console,
    write,
    read,
    wait,
    seek_back,
    open_range_file,
    flush_to_storage,
    close,
};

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

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of event.
void PrintTo(const event& e, std::ostream* out) {
  *out << name_of(e.what) << "(handle " << e.target << ", size " << e.size;
  if (e.what == call::wait) {
    *out << (e.for_writing ? ", for writing" : ", for reading");
  }
  *out << ", \"";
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

void channel::repeat(write_step step, std::size_t n) { script.insert(script.end(), n, step); }

void machine::deliver(std::string_view text, const std::vector<std::size_t>& chunks) {
  std::size_t i = 0;
  while (!text.empty()) {
    std::size_t n = text.size();
    if (!chunks.empty()) {
      // The last size repeats once the list runs out: ten bytes with chunks {2, 3} arrive as 2, 3,
      // 3, 2. That last size must not be zero, or the text never shrinks and the loop never ends.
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

std::size_t machine::count(call what) const {
  return static_cast<std::size_t>(std::count_if(events.begin(), events.end(),
                                                [what](const event& e) { return e.what == what; }));
}

std::vector<std::string> machine::writes_to(handle target) const {
  std::vector<std::string> found;
  for (const event& e : events) {
    if (e.what == call::write && e.target == target) {
      found.push_back(e.bytes);
    }
  }
  return found;
}

void install() {
  // Assigned in place, so references to fake_system, such as the fixture's, stay valid.
  fake_system = machine{};
  ipv4enum::platform::calls = fake_calls;
}

void uninstall() { ipv4enum::platform::calls = ipv4enum::platform::host_calls; }

// A CR already before an LF is kept, so "a\r\nb" becomes "a\r\r\nb".
std::string with_crlf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += '\r';
    }
    out += c;
  }
  return out;
}

std::string sample_text(std::size_t n) {
  const std::string pattern = "12\r\n345\n";
  std::string text;
  while (text.size() < n) {
    text += pattern;
  }
  // The cut may split a CR LF pair: a length of 3 gives "12\r".
  text.resize(n);
  return text;
}

}  // namespace fake
