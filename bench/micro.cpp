// Micro-benchmarks of the pieces of one address line, with the system's
// write replaced by one that takes everything, so that a regression shows
// where it is.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "enumeration/odometer.h"
#include "output/console_sink.h"
#include "output/range_file.h"
#include "platform/platform.h"

namespace {

using ipv4enum::platform::transfer;

transfer take_everything(ipv4enum::platform::handle /*h*/, const char* data, std::size_t size) {
  benchmark::DoNotOptimize(data);
  return {size, ipv4enum::platform::outcome::done};
}

ipv4enum::platform::handle open_nothing(const char* /*name*/) { return 3; }

bool flush_nothing(ipv4enum::platform::handle /*h*/) { return true; }

bool close_nothing(ipv4enum::platform::handle /*h*/) { return true; }

// Puts the null calls in place for one benchmark and the host's back after.
struct null_system {
  null_system() {
    ipv4enum::platform::calls.write = take_everything;
    ipv4enum::platform::calls.open_range_file = open_nothing;
    ipv4enum::platform::calls.flush_to_storage = flush_nothing;
    ipv4enum::platform::calls.close = close_nothing;
  }
  ~null_system() { ipv4enum::platform::calls = ipv4enum::platform::host_calls; }
  null_system(const null_system&) = delete;
  null_system& operator=(const null_system&) = delete;
};

// The octets of successive addresses, so that the lengths vary as in a run.
ipv4enum::octet_counters next_address(ipv4enum::octet_counters o) {
  if (!ipv4enum::advance_octets(o)) {
    o = {};
  }
  return o;
}

void octet_through_write_int(benchmark::State& state) {
  const null_system system;
  ipv4enum::console_sink console{1};
  std::int32_t octet = 0;
  for (auto _ : state) {
    console.write_int(octet);
    octet = (octet + 1) & 255;
  }
  console.flush();
}
BENCHMARK(octet_through_write_int);

// One address line's eight insertions, as the odometer makes them.
template <class sink_type>
void insert_line(sink_type& sink, const ipv4enum::octet_counters& o) {
  sink.write_int(o.a).write_text(".");
  sink.write_int(o.b).write_text(".");
  sink.write_int(o.c).write_text(".");
  sink.write_int(o.d).write_text("\n");
}

void line_through_console_sink(benchmark::State& state) {
  const null_system system;
  ipv4enum::console_sink console{1};
  ipv4enum::octet_counters o{0, 0, 0, 0};
  for (auto _ : state) {
    insert_line(console, o);
    console.flush();
    o = next_address(o);
  }
}
BENCHMARK(line_through_console_sink);

void line_through_range_file(benchmark::State& state) {
  const null_system system;
  ipv4enum::range_file file;
  file.open("IpRange.txt");
  ipv4enum::octet_counters o{0, 0, 0, 0};
  for (auto _ : state) {
    insert_line(file, o);
    o = next_address(o);
  }
  file.close();
}
BENCHMARK(line_through_range_file);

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
