// Micro-benchmarks of the pieces of one address line, against the fake
// platform with a write that takes everything and logs nothing, so that a
// regression shows where it is.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>

#include "enumeration/odometer.h"
#include "fake/fake_platform.h"
#include "output/address_line.h"
#include "output/console_sink.h"
#include "output/range_file.h"

namespace {

// A fake system whose writes are all taken, unseen.
struct null_system {
  null_system() {
    fake::reset();
    fake::fake_system.log_events = false;
    const auto take = [](const char* data, std::size_t /*size*/) {
      benchmark::DoNotOptimize(data);
      return fake::take_all;
    };
    fake::fake_system.out.handler = take;
    fake::fake_system.file.handler = take;
  }
};

// The octets of the address after `o`, so that the lengths vary as in a
// run; back to 0.0.0.0 after the last.
ipv4enum::octet_counters next_address(ipv4enum::octet_counters o) {
  if (o.d != 255) {
    ++o.d;
  } else if (!ipv4enum::advance_octets(o)) {
    o = {};
  }
  return o;
}

// One line of the dialogue's text through write_text and the flush: the
// way of every text but the address lines.
void text_line_by_write_text(benchmark::State& state) {
  const null_system system;
  ipv4enum::console_sink console{fake::stdout_handle};
  for (auto _ : state) {
    console.write_text("1. Print to screen\n").flush();
  }
}
BENCHMARK(text_line_by_write_text);

// One line the fast way of choice 1: the prefix made once per 256 lines.
void line_through_console(benchmark::State& state) {
  const null_system system;
  ipv4enum::console_sink console{fake::stdout_handle};
  ipv4enum::octet_counters o{};
  ipv4enum::line_prefix prefix = ipv4enum::make_prefix(0, 0, 0);
  for (auto _ : state) {
    const ipv4enum::line_end* end = &ipv4enum::line_ends[static_cast<std::uint8_t>(o.d)];
    console.send_lines(prefix, end, end + 1);
    o = next_address(o);
    if (o.d == 0) {
      prefix = ipv4enum::make_prefix(o.a, o.b, o.c);
    }
  }
}
BENCHMARK(line_through_console);

// One line the fast way of choice 2: placed in the file's block, sent by the
// console from there, the block's edges taken the slow way.
void line_through_both_sinks(benchmark::State& state) {
  const null_system system;
  ipv4enum::console_sink console{fake::stdout_handle};
  ipv4enum::range_file file = ipv4enum::range_file::open("IpRange.txt");
  ipv4enum::octet_counters o{};
  ipv4enum::line_prefix prefix = ipv4enum::make_prefix(0, 0, 0);
  for (auto _ : state) {
    const ipv4enum::line_end& end = ipv4enum::line_ends[static_cast<std::uint8_t>(o.d)];
    file.write_line(console, prefix, end);
    o = next_address(o);
    if (o.d == 0) {
      prefix = ipv4enum::make_prefix(o.a, o.b, o.c);
    }
  }
  (void)std::move(file).close();
}
BENCHMARK(line_through_both_sinks);

// One advance_octets, from the last of 256 lines to the next prefix.
void one_advance_octets(benchmark::State& state) {
  ipv4enum::octet_counters o{0, 0, 0, 255};
  for (auto _ : state) {
    if (!ipv4enum::advance_octets(o)) {
      o = {};
    }
    o.d = 255;
    benchmark::DoNotOptimize(o);
  }
}
BENCHMARK(one_advance_octets);

}  // namespace
