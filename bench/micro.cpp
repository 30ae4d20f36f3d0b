// Micro-benchmarks of the pieces of one address line, against the fake
// platform with a write that takes everything and logs nothing, so that a
// regression shows where it is.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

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

// The octets of successive addresses, so that the lengths vary as in a run.
ipv4enum::octet_counters next_address(ipv4enum::octet_counters o) {
  if (!ipv4enum::advance_octets(o)) {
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
    console.write_line(prefix, ipv4enum::line_ends[static_cast<std::uint8_t>(o.d)]);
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
  ipv4enum::range_file file;
  file.open("IpRange.txt");
  ipv4enum::octet_counters o{};
  ipv4enum::line_prefix prefix = ipv4enum::make_prefix(0, 0, 0);
  for (auto _ : state) {
    const ipv4enum::line_end& end = ipv4enum::line_ends[static_cast<std::uint8_t>(o.d)];
    if (const char* line = file.place_line(prefix, end)) {
      console.write_line(line, ipv4enum::line_bytes(prefix, end));
    } else {
      std::array<char, ipv4enum::line_reach> built{};
      ipv4enum::copy_line(built.data(), prefix, end);
      file.append(built.data(), ipv4enum::line_bytes(prefix, end));
      console.write_line(built.data(), ipv4enum::line_bytes(prefix, end));
    }
    o = next_address(o);
    if (o.d == 0) {
      prefix = ipv4enum::make_prefix(o.a, o.b, o.c);
    }
  }
  file.close();
}
BENCHMARK(line_through_both_sinks);

void one_advance_octets(benchmark::State& state) {
  ipv4enum::octet_counters o{};
  for (auto _ : state) {
    if (!ipv4enum::advance_octets(o)) {
      o = {};
    }
    benchmark::DoNotOptimize(o);
  }
}
BENCHMARK(one_advance_octets);

}  // namespace
