// How the program cuts its output into system writes. Standard output is a SOCK_SEQPACKET
// socket here, so every write(2) arrives as one record.
#include <sys/stat.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "launcher.h"

namespace {

template <typename Case = single_run>
class seen_in_writes : public on_launcher<Case> {
 protected:
  void start() {
    child_.emplace(this->program().options(in_.read.get(), out_.write.get(), dir_.path()));
    in_.read.reset();
    out_.write.reset();
  }

  std::string next_record() {
    const std::optional<std::string> record = read_record(out_.read.get());
    return record ? *record : "<end of output>";
  }

  // The program waits for more input: it has taken all that was sent and sleeps in the read.
  [[nodiscard]] bool waits_for_input() {
    return eventually([this] {
      return pipe_bytes(in_.write.get()) == 0 && sleeping_in(child_->pid(), "pipe_read");
    });
  }

  void expect_prompt_then_wait() {
    for (const std::string_view write : facts::prompt_writes) {
      EXPECT_EQ(next_record(), write);
    }
    ASSERT_TRUE(waits_for_input());
    EXPECT_FALSE(readable_now(out_.read.get())) << "a write beyond the prompt before the read";
  }

  void send(std::string_view text) { write_all(in_.write.get(), text); }

  // Typed with the launcher's Enter.
  void type_line(std::string_view text) { send(this->program().typed(text)); }

  void expect_line_ends_then(std::string_view next) {
    EXPECT_EQ(next_record(), facts::after_input);
    EXPECT_EQ(next_record(), facts::after_input);
    EXPECT_EQ(next_record(), next);
  }

  void expect_the_end(int status) {
    EXPECT_EQ(next_record(), "<end of output>");
    ASSERT_TRUE(child_->wait_for_exit());
    EXPECT_TRUE(child_->exited_with(status)) << child_->status_text();
    EXPECT_EQ(child_->stderr_text(), "");
  }

  void interrupt() {
    EXPECT_TRUE(this->program().interrupt(*child_));
    EXPECT_EQ(child_->stderr_text(), "");
  }

  temp_dir dir_;
  fd_pair in_ = make_pipe();
  fd_pair out_ = make_seqpacket_pair();
  std::optional<child_process> child_;
};

class writes : public seen_in_writes<> {};

TEST_P(writes, of_the_prompt_are_three_and_the_end_of_input_two_more_and_the_message) {
  start();
  expect_prompt_then_wait();
  in_.write.reset();
  expect_line_ends_then(facts::invalid_message);
  expect_the_end(facts::status_failed);
}

TEST_P(writes, of_a_failed_open_follow_the_two_line_ends_as_one) {
  ASSERT_EQ(mkdir(range_file_in(dir_).c_str(), 0755), 0);
  start();
  expect_prompt_then_wait();
  type_line("2");
  expect_line_ends_then(facts::error_message);
  expect_the_end(facts::status_failed);
}

// The choice "0x2" typed in three pieces: nothing is written until the number has ended.
TEST_P(writes, wait_for_a_choice_sent_in_pieces) {
  start();
  expect_prompt_then_wait();
  for (const char* piece : {"0", "x"}) {
    SCOPED_TRACE(piece);
    send(piece);
    ASSERT_TRUE(waits_for_input());
    EXPECT_FALSE(readable_now(out_.read.get())) << "a write before the number has ended";
  }
  type_line("2");
  expect_line_ends_then(facts::address_line(0));
  EXPECT_TRUE(path_exists(range_file_in(dir_)));
  interrupt();
}

INSTANTIATE_ONCE_ON_EVERY_LAUNCHER(writes);

struct line_writes_case {
  const char* name;
  const char* choice;
};

void PrintTo(const line_writes_case& c, std::ostream* os) { *os << c.name; }

class line_writes : public seen_in_writes<line_writes_case> {};

// Each address line goes out whole in a write of its own, in order, through the first carry of
// the third octet; with choice 2 the file exists before the first line.
TEST_P(line_writes, are_one_per_address_line) {
  start();
  expect_prompt_then_wait();
  type_line(test_case().choice);
  expect_line_ends_then(facts::address_line(0));
  EXPECT_EQ(path_exists(range_file_in(dir_)), std::string_view(test_case().choice) == "2");
  for (std::uint32_t index = 1; index < 300; ++index) {
    ASSERT_EQ(next_record(), facts::address_line(index)) << "record " << index;
  }
  interrupt();
}

INSTANTIATE_ON_EVERY_LAUNCHER(line_writes, ::testing::Values(line_writes_case{"screen", "1"},
                                                             line_writes_case{"file", "2"}));

}  // namespace
