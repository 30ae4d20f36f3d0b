// What both sinks do alike, run on each of them: blocks of 512 characters
// that go out when one more character arrives, a line end never split by a
// block edge, a write cut at any byte resumed at the next one, any write of
// a run refused, and storms of interruptions and would-block answers. Text
// goes in as the program gives it to each: the console's text, which it
// sends with every LF behind a CR, and the range file's bytes, already so.
// Each sink's own rules are in console_sink_test.cpp and range_file_test.cpp.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "facts/program_facts.h"
#include "fake_fixture.h"
#include "output/console_sink.h"
#include "output/range_file.h"

namespace {

using facts::with_crlf;
using fake::call;
using fake::channel;
using fake::fake_system;
using fake::sample_text;

constexpr std::size_t block = facts::block_characters;

// A scripted use of a sink: insertions and, for the console, flushes; the
// finish (exit-time flush or close) follows the last step.
struct workload {
  struct step {
    enum class kind : std::uint8_t { text, flush };
    kind what = kind::text;
    std::string text{};
  };
  std::vector<step> steps;
  // Every character inserted, in order, before translation.
  std::string text;

  void add_text(const std::string& piece) {
    steps.push_back({step::kind::text, piece});
    text += piece;
  }
  void add_flush() { steps.push_back({step::kind::flush}); }
  // `n` characters of sample text, in pieces of `piece`.
  void add_sample(std::size_t n, std::size_t piece) {
    const std::string sample = sample_text(n);
    for (std::size_t at = 0; at < n; at += piece) {
      add_text(sample.substr(at, piece));
    }
  }
  // The address line a.b.c.d, in pieces: the octets and the dots apart.
  void add_line(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
    for (const std::int32_t octet : {a, b, c}) {
      add_text(std::to_string(octet));
      add_text(".");
    }
    add_text(std::to_string(d));
    add_text("\n");
  }
};

// The console's: two blocks go out while the text is inserted, then short
// lines each with a flush, and text left for the exit-time flush.
workload console_workload() {
  workload w;
  w.add_sample(1100, 7);
  w.add_flush();
  for (std::int32_t d = 0; d < 4; ++d) {
    w.add_line(192, 168, 0, d);
    w.add_flush();
  }
  w.add_text("end\n");
  return w;
}

// The range file's: pieces and lines that straddle block edges, and the
// rest for the close.
workload range_file_workload() {
  workload w;
  w.add_sample(1300, 13);
  for (std::int32_t i = 0; i < 60; ++i) {
    w.add_line(172, 16, i / 56, 200 + i % 56);
  }
  return w;
}

// A chosen raw write that is refused, once or for good, and the offers the
// run then makes: each as the place and size of its bytes in the workload's
// text-mode bytes.
struct refusal {
  std::size_t write;  // 1 is the first
  bool for_good;
  std::vector<std::pair<std::size_t, std::size_t>> expected_offers;
  std::size_t expected_taken;
};

// The console on the fake's standard output: its flush points are its
// flushes and the exit-time flush.
struct console_kind {
  static constexpr const char* name = "console";
  struct sink : ipv4enum::console_sink {
    sink() : console_sink(fake::stdout_handle) {}
  };
  static constexpr fake::handle target = fake::stdout_handle;
  static channel& output() { return fake_system.out; }
  static void start(sink& /*s*/) {}
  static void write(sink& s, const std::string& text) { s.write_text(text.c_str()); }
  static void flush(sink& s) { s.flush(); }
  static void finish(sink& s) { s.flush(); }
  static workload make_workload() { return console_workload(); }
  // Clean, the workload's writes are two blocks of 640 bytes, the rest of
  // the sample at the first flush (95), the four lines at their flushes (13
  // each) and "end" CR LF at the exit-time flush (5): 1,432 bytes. A refused
  // write is offered again at the next flush point, and for good at every
  // one; what was inserted after it is dropped.
  static constexpr std::size_t clean_writes = 8;
  static std::vector<refusal> refusals() {
    return {
        {1, false, {{0, 640}, {0, 640}}, 640},
        {2, false, {{0, 640}, {640, 640}, {640, 640}}, 1280},
        {3, false, {{0, 640}, {640, 640}, {1280, 95}, {1280, 95}}, 1375},
        {5, false, {{0, 640}, {640, 640}, {1280, 95}, {1375, 13}, {1388, 13}, {1388, 13}}, 1401},
        {8,
         false,
         {{0, 640},
          {640, 640},
          {1280, 95},
          {1375, 13},
          {1388, 13},
          {1401, 13},
          {1414, 13},
          {1427, 5}},
         1427},
        {9,
         false,
         {{0, 640},
          {640, 640},
          {1280, 95},
          {1375, 13},
          {1388, 13},
          {1401, 13},
          {1414, 13},
          {1427, 5}},
         1432},
        {1, true, {{0, 640}, {0, 640}, {0, 640}, {0, 640}, {0, 640}, {0, 640}, {0, 640}}, 0},
        {3,
         true,
         {{0, 640},
          {640, 640},
          {1280, 95},
          {1280, 95},
          {1280, 95},
          {1280, 95},
          {1280, 95},
          {1280, 95}},
         1280},
        {6,
         true,
         {{0, 640},
          {640, 640},
          {1280, 95},
          {1375, 13},
          {1388, 13},
          {1401, 13},
          {1401, 13},
          {1401, 13}},
         1401},
    };
  }
};

// The range file on the fake's file handle: its one flush point is the close.
struct range_file_kind {
  static constexpr const char* name = "range_file";
  using sink = ipv4enum::range_file;
  static constexpr fake::handle target = fake::file_handle;
  static channel& output() { return fake_system.file; }
  static void start(sink& s) { ASSERT_TRUE(s.open(facts::range_file_name.data())); }
  static void write(sink& s, const std::string& text) {
    const std::string bytes = with_crlf(text);
    s.append(bytes.data(), bytes.size());
  }
  static void finish(sink& s) { s.close(); }
  static workload make_workload() { return range_file_workload(); }
  // Clean, the workload's writes are the blocks of 640, 640, 599 and 551
  // bytes and the close's 35: 2,465 bytes. The close is the one later flush
  // point, so a refused block is offered again once, there.
  static constexpr std::size_t clean_writes = 5;
  static std::vector<refusal> refusals() {
    return {
        {1, false, {{0, 640}, {0, 640}}, 640},
        {3, false, {{0, 640}, {640, 640}, {1280, 599}, {1280, 599}}, 1879},
        {4, false, {{0, 640}, {640, 640}, {1280, 599}, {1879, 551}, {1879, 551}}, 2430},
        {5, false, {{0, 640}, {640, 640}, {1280, 599}, {1879, 551}, {2430, 35}}, 2430},
        {6, false, {{0, 640}, {640, 640}, {1280, 599}, {1879, 551}, {2430, 35}}, 2465},
        {1, true, {{0, 640}, {0, 640}}, 0},
        {4, true, {{0, 640}, {640, 640}, {1280, 599}, {1879, 551}, {1879, 551}}, 1879},
    };
  }
};

// What one step of a run made the system do.
struct step_record {
  std::size_t writes;  // raw writes the step made
  std::size_t taken;   // bytes the system took during it
};

struct run_record {
  // One for each step, and a last one for the finish.
  std::vector<step_record> steps;
  bool ever_failed = false;
};

// Plays `w` on a new sink of `kind`, then finishes it.
template <class kind>
run_record play(const workload& w) {
  run_record r;
  typename kind::sink s;
  kind::start(s);
  const channel& c = kind::output();
  const auto note = [&](auto&& action) {
    const std::size_t writes = fake_system.count(call::write);
    const std::size_t taken = c.taken.size();
    action();
    r.steps.push_back({fake_system.count(call::write) - writes, c.taken.size() - taken});
  };
  for (const workload::step& st : w.steps) {
    note([&] {
      switch (st.what) {
        case workload::step::kind::text:
          kind::write(s, st.text);
          break;
        case workload::step::kind::flush:
          if constexpr (requires { kind::flush(s); }) {
            kind::flush(s);
          } else {
            ADD_FAILURE() << "this sink has no flush";
          }
          break;
      }
    });
  }
  note([&] { kind::finish(s); });
  r.ever_failed = s.ever_failed();
  return r;
}

// Each case is a function template of the sink's kind, run on each sink as a
// value-parameterized test, so that its name ends in the sink's, the same in
// GoogleTest and CTest: sinks/sink_test.NAME/console.
enum class sink_name : std::uint8_t { console, range_file };

void PrintTo(sink_name s, std::ostream* out) {
  *out << (s == sink_name::console ? console_kind::name : range_file_kind::name);
}

class sink_test : public fake::fixture, public ::testing::WithParamInterface<sink_name> {};

INSTANTIATE_TEST_SUITE_P(sinks, sink_test,
                         ::testing::Values(sink_name::console, sink_name::range_file),
                         [](const auto& p) { return ::testing::PrintToString(p.param); });

// SINK_TEST(NAME) { ... }: a case whose body, with `kind` the sink's kind,
// runs on each sink.
#define SINK_TEST(test)                     \
  template <class kind>                     \
  void test##_on();                         \
  TEST_P(sink_test, test) {                 \
    if (GetParam() == sink_name::console) { \
      test##_on<console_kind>();            \
    } else {                                \
      test##_on<range_file_kind>();         \
    }                                       \
  }                                         \
  template <class kind>                     \
  void test##_on()

SINK_TEST(a_block_goes_out_in_one_write_when_one_more_character_arrives) {
  struct size_case {
    std::size_t characters;
    std::size_t piece;
  };
  const std::vector<size_case> cases = {
      {0, 1},   {1, 1},     {511, 1},   {511, 511}, {512, 1},  {512, 5},     {512, 512}, {513, 1},
      {513, 5}, {513, 513}, {513, 511}, {1024, 7},  {1025, 1}, {1025, 1025}, {1600, 13},
  };
  for (const auto [n, piece] : cases) {
    SCOPED_TRACE(std::to_string(n) + " characters in pieces of " + std::to_string(piece));
    fake::reset();
    const std::string text = sample_text(n);
    typename kind::sink s;
    kind::start(s);
    for (std::size_t at = 0; at < n; at += piece) {
      kind::write(s, text.substr(at, piece));
    }

    std::vector<std::string> expected;
    const std::size_t full_blocks_sent = n == 0 ? 0 : (n - 1) / block;
    for (std::size_t b = 0; b < full_blocks_sent; ++b) {
      expected.push_back(with_crlf(text.substr(b * block, block)));
    }
    EXPECT_EQ(fake_system.writes_to(kind::target), expected) << "before the finish";

    kind::finish(s);
    if (n != 0) {
      expected.push_back(with_crlf(text.substr(full_blocks_sent * block)));
    }
    EXPECT_EQ(fake_system.writes_to(kind::target), expected) << "after the finish";
    EXPECT_EQ(kind::output().taken, with_crlf(text));
    EXPECT_FALSE(s.failed());
    EXPECT_FALSE(s.ever_failed());
  }
}

SINK_TEST(a_line_end_at_a_block_edge_stays_whole) {
  struct edge_case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> expected_writes;
  };
  const std::string a511(block - 1, 'a');
  const std::string a512(block, 'a');
  const std::vector<edge_case> cases = {
      {"lf last in the block, in one piece", {a511 + "\nb"}, {a511 + "\r\n", "b"}},
      {"lf last in the block, alone", {a511, "\n", "b"}, {a511 + "\r\n", "b"}},
      {"lf first in the next block, in one piece", {a512 + "\n"}, {a512, "\r\n"}},
      {"lf first in the next block, alone", {a512, "\n"}, {a512, "\r\n"}},
      {"a cr of its own last, its lf first in the next", {a511 + "\r\n"}, {a511 + "\r", "\r\n"}},
  };
  for (const edge_case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    typename kind::sink s;
    kind::start(s);
    for (const std::string& piece : c.pieces) {
      kind::write(s, piece);
    }
    kind::finish(s);
    EXPECT_EQ(fake_system.writes_to(kind::target), c.expected_writes);
  }
}

SINK_TEST(a_write_cut_at_any_byte_is_resumed_at_the_next_byte) {
  // 510 characters, then a piece whose third character finds the block
  // full: the block is the 510 and "bc".
  const std::string head = sample_text(block - 2);
  const std::string bytes = with_crlf(head + "bc");
  ASSERT_NE(bytes.find("\r\n"), std::string::npos) << "some cut must fall between a CR and its LF";
  const std::string after = with_crlf(
      "def"
      "xyz"
      "12"
      "\n");

  // What follows the attempt that took only the first `cut` bytes.
  enum class then : std::uint8_t {
    rest_taken,             // the next attempt takes the rest: nothing fails
    refused,                // an error; the finish's retry takes the rest
    took_nothing,           // a write of 0 bytes; the finish's retry takes the rest
    retry_cut_and_refused,  // an error; the finish's retry is cut and refused too
  };
  for (const then next :
       {then::rest_taken, then::refused, then::took_nothing, then::retry_cut_and_refused}) {
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
      const std::string rest = bytes.substr(cut);
      const std::size_t second_cut = rest.size() / 2;
      if ((next == then::rest_taken && cut == 0) ||
          (next == then::retry_cut_and_refused && second_cut == 0)) {
        continue;
      }
      SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(bytes.size()) +
                   " bytes, then " + std::to_string(static_cast<int>(next)));
      fake::reset();
      channel& c = kind::output();
      if (cut != 0) {
        c.script.push_back(fake::take_first(cut));
      }
      switch (next) {
        case then::rest_taken:
          break;
        case then::refused:
          c.script.push_back(fake::fail);
          break;
        case then::took_nothing:
          c.script.push_back(fake::take_first(0));
          break;
        case then::retry_cut_and_refused:
          c.script.insert(c.script.end(), {fake::fail, fake::take_first(second_cut), fake::fail});
          break;
      }
      typename kind::sink s;
      kind::start(s);
      for (const char* piece : {head.c_str(), "bcdef", "xyz", "12", "\n"}) {
        kind::write(s, piece);
      }

      std::vector<std::string> offers = {bytes};
      if (cut != 0) {
        offers.push_back(rest);
      }
      EXPECT_EQ(fake_system.writes_to(kind::target), offers)
          << "nothing is written between the failure and the finish";
      kind::finish(s);
      fake::expect_exact_prefix(c, kind::target, bytes + after);
      if (next == then::rest_taken) {
        offers.push_back(after);
        EXPECT_EQ(fake_system.writes_to(kind::target), offers);
        EXPECT_EQ(c.taken, bytes + after);
        EXPECT_FALSE(s.ever_failed());
        continue;
      }
      offers.push_back(rest);
      if (next == then::retry_cut_and_refused) {
        offers.push_back(rest.substr(second_cut));
      }
      EXPECT_EQ(fake_system.writes_to(kind::target), offers) << "the finish retries the rest";
      EXPECT_EQ(c.taken, bytes.substr(0, next == then::retry_cut_and_refused ? cut + second_cut
                                                                             : bytes.size()))
          << "what was inserted after the failure is never written";
      EXPECT_TRUE(s.ever_failed());
    }
  }
}

SINK_TEST(a_refused_write_is_offered_again_whole_at_each_later_flush_point) {
  const workload w = kind::make_workload();
  const std::string expected = with_crlf(w.text);
  for (const refusal& c : kind::refusals()) {
    SCOPED_TRACE("write " + std::to_string(c.write) + " refused " +
                 (c.for_good ? "for good" : "once"));
    fake::reset();
    channel& out = kind::output();
    out.repeat(fake::take_all, c.write - 1);
    out.script.push_back(fake::fail);
    if (c.for_good) {
      out.otherwise = fake::fail;
    }
    const run_record r = play<kind>(w);
    std::vector<std::string> offers;
    for (const auto& [from, size] : c.expected_offers) {
      offers.push_back(expected.substr(from, size));
    }
    EXPECT_EQ(fake_system.writes_to(kind::target), offers);
    EXPECT_EQ(out.taken, expected.substr(0, c.expected_taken));
    fake::expect_exact_prefix(out, kind::target, expected);
    EXPECT_EQ(r.ever_failed, c.write <= kind::clean_writes) << "a lost write is never forgotten";
  }
}

SINK_TEST(storms_of_interruptions_and_would_block_change_nothing_but_the_waits) {
  const workload w = kind::make_workload();
  const run_record clean = play<kind>(w);
  for (const fake::write_storm& storm : fake::write_storms) {
    SCOPED_TRACE(storm.name);
    fake::reset();
    channel& c = kind::output();
    c.cycle = storm.cycle;
    const run_record r = play<kind>(w);
    EXPECT_EQ(c.taken, with_crlf(w.text));
    fake::expect_exact_prefix(c, kind::target, with_crlf(w.text));
    EXPECT_FALSE(r.ever_failed);
    ASSERT_EQ(r.steps.size(), clean.steps.size());
    for (std::size_t i = 0; i < r.steps.size(); ++i) {
      ASSERT_EQ(r.steps[i].taken, clean.steps[i].taken) << "step " << i;
    }
    EXPECT_GT(c.cycle_at, fake_system.writes_to(kind::target).size() / 2) << "the storm did blow";
    std::size_t waits = 0;
    for (const fake::event& e : fake_system.of(call::wait)) {
      EXPECT_EQ(e.target, kind::target);
      EXPECT_TRUE(e.for_writing);
      ++waits;
    }
    EXPECT_EQ(waits, fake::would_blocks_given(c)) << "a wait for every would-block answer";
  }
}

}  // namespace
