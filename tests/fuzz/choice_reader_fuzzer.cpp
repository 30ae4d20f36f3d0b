// A libFuzzer target for the choice reader. Each input is a short header and then the bytes
// that arrive on standard input, in reads whose sizes the header chooses, from a pipe or a
// console, with interrupted and not-ready attempts and a failing read where the header asks for
// them. The reader's result is checked against a model of the reading rules written here from
// the rules alone: whether a value is stored, the value, and where the give-back leaves
// standard input.
//
// Header: byte 0 holds the flags below and, in bits 4 to 6, how many read sizes follow (0 to
// 7), each as two little-endian bytes giving 1 to 4096; the last size repeats, and with none
// every read takes all it is asked for. With `read_fails` set, one more byte gives the index of
// the read that fails. Everything after the header is standard input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "control/input_stream.h"
#include "fake/fake_platform.h"
#include "output/console_sink.h"

namespace {

constexpr std::uint8_t is_console_flag = 1U << 0;
constexpr std::uint8_t storm_flag = 1U << 1;  // every read is first interrupted, then not ready
constexpr std::uint8_t read_fails_flag = 1U << 2;

constexpr char ctrl_z = '\x1a';

// The system as this input scripts it, played by the fake platform.
struct scripted_system {
  std::string input;                    // every byte standard input will ever hold
  std::vector<std::size_t> read_sizes;  // empty: each read takes all it is asked for
  std::size_t failing_read = SIZE_MAX;  // index of the read that fails
  bool console = false;
  bool storm = false;

  // What happened.
  std::size_t offset = 0;              // bytes of `input` delivered so far
  std::size_t reads = 0;               // reads answered with data, the end or a failure
  std::size_t attempts = 0;            // raw read calls, interrupted ones included
  std::size_t received = 0;            // bytes delivered in all
  std::vector<std::string> delivered;  // each read's bytes
  bool read_failed = false;
};

scripted_system sys;

// The size the script gives read `index`; SIZE_MAX for "as much as asked".
std::size_t scheduled_size(std::size_t index) {
  if (sys.read_sizes.empty()) {
    return SIZE_MAX;
  }
  return sys.read_sizes[index < sys.read_sizes.size() ? index : sys.read_sizes.size() - 1];
}

// The fake's answer to a read of up to `size` bytes of standard input.
fake::read_reply scripted_read(std::size_t size) {
  const std::size_t attempt = sys.attempts++;
  if (sys.storm && attempt % 3 == 0) {
    return {"", fake::outcome::interrupted};
  }
  if (sys.storm && attempt % 3 == 1) {
    return {"", fake::outcome::would_block};
  }
  const std::size_t index = sys.reads++;
  if (index == sys.failing_read) {
    sys.read_failed = true;
    return {"", fake::outcome::failed};
  }
  std::size_t n = sys.input.size() - sys.offset;
  n = n < size ? n : size;
  const std::size_t scheduled = scheduled_size(index);
  n = n < scheduled ? n : scheduled;
  std::string bytes = sys.input.substr(sys.offset, n);
  sys.delivered.push_back(bytes);
  sys.offset += n;
  sys.received += n;
  return {std::move(bytes)};
}

// ---- The model: the rules of reading a choice, from the bytes of each read. ----

// A character as the reader sees it, and how many raw bytes it takes (CR LF is one LF of two).
struct text_char {
  unsigned char c;
  std::size_t width;
};

// The bytes of every read the system would deliver, in order: the reads the reader made, then
// the rest of the script as further reads (which a right reader never needed).
std::vector<std::string> all_reads() {
  std::vector<std::string> reads = sys.delivered;
  if (sys.read_failed) {
    return reads;  // the failed read ended the input
  }
  std::size_t at = sys.offset;
  std::size_t index = sys.reads;
  while (at < sys.input.size()) {
    std::size_t n = sys.input.size() - at;
    const std::size_t scheduled = scheduled_size(index);
    n = n < scheduled ? n : scheduled;
    n = n < ipv4enum::input_stream::chunk_size ? n : ipv4enum::input_stream::chunk_size;
    if (index == sys.failing_read) {
      break;
    }
    reads.emplace_back(sys.input, at, n);
    at += n;
    ++index;
  }
  return reads;
}

// Text-mode input: a Ctrl+Z drops itself and the rest of its read, and ends the input unless
// it came from a console after some bytes of that read; a read of nothing ends it too. Then
// CR LF is one LF.
std::vector<text_char> text_mode(const std::vector<std::string>& reads) {
  std::string bytes;
  for (const std::string& r : reads) {
    if (r.empty()) {
      break;
    }
    const std::size_t stop = r.find(ctrl_z);
    bytes += r.substr(0, stop);
    if (stop != std::string::npos && (!sys.console || stop == 0)) {
      break;
    }
  }
  std::vector<text_char> text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      text.push_back({'\n', 2});
      ++i;
    } else {
      text.push_back({c, 1});
    }
  }
  return text;
}

bool white(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int value_in(unsigned char c, int base) {
  int v = 99;
  if (c >= '0' && c <= '9') {
    v = c - '0';
  } else if (c >= 'a' && c <= 'z') {
    v = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'Z') {
    v = c - 'A' + 10;
  }
  return v < base ? v : -1;
}

struct expectation {
  bool stored = false;
  std::int32_t value = 0;
  std::size_t position = 0;  // raw bytes the reader used, from the start of the input
};

// How many characters of `s` form the number: an optional sign, then "0x" and hexadecimal
// digits, or "0" and octal digits, or decimal digits; 15 characters at most, and at least one
// digit after the prefix; 0 when no number begins here.
std::size_t number_length(const std::string& s) {
  constexpr std::size_t cap = 15;
  const std::size_t sign = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  auto digits_from = [&](std::size_t from, int base) {
    std::size_t end = from;
    while (end < s.size() && end < cap && value_in(static_cast<unsigned char>(s[end]), base) >= 0) {
      ++end;
    }
    return end;
  };
  if (sign < s.size() && s[sign] == '0') {
    if (sign + 1 < s.size() && (s[sign + 1] == 'x' || s[sign + 1] == 'X')) {
      const std::size_t end = digits_from(sign + 2, 16);
      return end > sign + 2 ? end : 0;
    }
    return digits_from(sign + 1, 8);
  }
  const std::size_t end = digits_from(sign, 10);
  return end > sign ? end : 0;
}

std::int32_t number_value(const std::string& number) {
  std::size_t i = 0;
  const bool negative = number[0] == '-';
  if (number[0] == '+' || number[0] == '-') {
    ++i;
  }
  int base = 10;
  if (number[i] == '0' && i + 1 < number.size() && (number[i + 1] == 'x' || number[i + 1] == 'X')) {
    base = 16;
    i += 2;
  } else if (number[i] == '0') {
    base = 8;
  }
  unsigned __int128 magnitude = 0;
  for (; i < number.size(); ++i) {
    magnitude = magnitude * static_cast<unsigned>(base) +
                static_cast<unsigned>(value_in(static_cast<unsigned char>(number[i]), base));
  }
  if (negative) {
    return magnitude >= (static_cast<unsigned __int128>(1) << 31)
               ? std::numeric_limits<std::int32_t>::min()
               : static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
  }
  return magnitude > static_cast<unsigned __int128>(std::numeric_limits<std::int32_t>::max())
             ? std::numeric_limits<std::int32_t>::max()
             : static_cast<std::int32_t>(magnitude);
}

expectation model(const std::vector<text_char>& text) {
  expectation e;
  std::size_t i = 0;
  while (i < text.size() && white(text[i].c)) {
    e.position += text[i++].width;
  }
  if (i == text.size()) {
    return e;
  }
  e.stored = true;
  std::string rest;
  for (std::size_t j = i; j < text.size() && rest.size() < 16; ++j) {
    rest += static_cast<char>(text[j].c);
  }
  const std::size_t length = number_length(rest);
  if (length != 0) {
    e.value = number_value(rest.substr(0, length));
    e.position += length;  // no character of a number is a line end
  }
  return e;
}

[[noreturn]] void mismatch(const char* what, long long got, long long expected) {
  std::fprintf(stderr, "choice reader and model differ: %s: reader %lld, model %lld\n", what, got,
               expected);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  sys = scripted_system{};
  const std::uint8_t flags = data[0];
  std::size_t at = 1;
  sys.console = (flags & is_console_flag) != 0;
  sys.storm = (flags & storm_flag) != 0;
  const std::size_t sizes = (flags >> 4U) & 7U;
  for (std::size_t k = 0; k < sizes && at + 1 < size; ++k, at += 2) {
    sys.read_sizes.push_back((data[at] | (std::size_t{data[at + 1]} << 8U)) % 4096 + 1);
  }
  if ((flags & read_fails_flag) != 0 && at < size) {
    sys.failing_read = data[at++];
  }
  sys.input.assign(reinterpret_cast<const char*>(data) + at, size - at);

  fake::reset();
  fake::fake_system.input_is_console = sys.console;
  fake::fake_system.seek_result = !sys.console;
  fake::fake_system.input_handler = scripted_read;
  // A prompt left pending, as main leaves it: the reader must flush it before its first read.
  constexpr std::int32_t sentinel = 0x5eed;
  std::int32_t value = sentinel;
  {
    ipv4enum::console_sink console{fake::stdout_handle};
    ipv4enum::input_stream input{fake::stdin_handle, console};
    console.write_text("prompt\n");
    ipv4enum::read_choice(input, value);
    input.give_back();
  }

  std::vector<std::size_t> seeks;
  bool read_seen = false;
  bool write_after_read = false;
  for (const fake::event& e : fake::fake_system.events) {
    const bool own = (e.what == fake::call::write && e.target == fake::stdout_handle) ||
                     ((e.what == fake::call::read || e.what == fake::call::seek_back ||
                       e.what == fake::call::is_console || e.what == fake::call::wait) &&
                      e.target == fake::stdin_handle);
    if (!own) {
      mismatch("a call on a handle the reader does not own", 1, 0);
    }
    write_after_read = write_after_read || (read_seen && e.what == fake::call::write);
    read_seen = read_seen || e.what == fake::call::read;
    if (e.what == fake::call::seek_back) {
      seeks.push_back(e.size);
    }
  }
  if (fake::fake_system.out.taken != "prompt\r\n" || write_after_read) {
    mismatch("the prompt written once and before the first read", 0, 1);
  }
  const expectation e = model(text_mode(all_reads()));
  if (e.stored && value != e.value) {
    mismatch("the value stored", value, e.value);
  }
  if (!e.stored && value != sentinel) {
    mismatch("a value stored where the input held none", value, sentinel);
  }
  if (seeks.size() > 1) {
    mismatch("seeks made by the give-back", static_cast<long long>(seeks.size()), 1);
  }
  const std::size_t distance = seeks.empty() ? 0 : seeks[0];
  if (!seeks.empty() && distance == 0) {
    mismatch("a seek by no distance", 0, 1);
  }
  if (distance > sys.received) {
    mismatch("a give-back beyond the start", static_cast<long long>(distance),
             static_cast<long long>(sys.received));
  }
  const std::size_t position = sys.received - distance;
  if (position != e.position) {
    mismatch("the position after the give-back", static_cast<long long>(position),
             static_cast<long long>(e.position));
  }
  return 0;
}
