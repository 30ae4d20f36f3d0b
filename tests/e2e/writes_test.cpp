// How the program cuts its output into system writes. Standard output is a SOCK_SEQPACKET
// socket here, so every write(2) arrives as one record.
#include <sys/stat.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace {

class writes : public ::testing::Test {
 protected:
  void start() {
    spawn_options options;
    options.stdin_fd = in_.read.get();
    options.stdout_fd = out_.write.get();
    options.cwd = dir_.path();
    child_.emplace(options);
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
    for (const std::string& write : prompt_writes()) {
      EXPECT_EQ(next_record(), write);
    }
    ASSERT_TRUE(waits_for_input());
    EXPECT_FALSE(readable_now(out_.read.get())) << "a write beyond the prompt before the read";
  }

  void send(std::string_view text) { write_all(in_.write.get(), text); }

  temp_dir dir_;
  fd_pair in_ = make_pipe();
  fd_pair out_ = make_seqpacket_pair();
  std::optional<child_process> child_;
};

TEST_F(writes, the_prompt_takes_three_writes_and_the_end_of_input_two_more_and_the_message) {
  start();
  expect_prompt_then_wait();
  in_.write.reset();
  EXPECT_EQ(next_record(), after_input);
  EXPECT_EQ(next_record(), after_input);
  EXPECT_EQ(next_record(), invalid_message);
  EXPECT_EQ(next_record(), "<end of output>");
  ASSERT_TRUE(child_->wait_for_exit());
  EXPECT_TRUE(child_->exited_with(1)) << child_->status_text();
  EXPECT_EQ(child_->stderr_text(), "");
}

TEST_F(writes, a_failed_open_follows_the_two_line_ends_as_one_write) {
  ASSERT_EQ(mkdir((dir_ / "IpRange.txt").c_str(), 0755), 0);
  start();
  expect_prompt_then_wait();
  send("2\n");
  EXPECT_EQ(next_record(), after_input);
  EXPECT_EQ(next_record(), after_input);
  EXPECT_EQ(next_record(), open_failure_message);
  EXPECT_EQ(next_record(), "<end of output>");
  ASSERT_TRUE(child_->wait_for_exit());
  EXPECT_TRUE(child_->exited_with(1)) << child_->status_text();
  EXPECT_EQ(child_->stderr_text(), "");
}

class line_writes : public writes, public ::testing::WithParamInterface<const char*> {};

// Each address line goes out whole in a write of its own, in order, through the first carry of
// the third octet; with choice 2 the file exists before the first line.
TEST_P(line_writes, every_address_line_is_one_write) {
  start();
  expect_prompt_then_wait();
  send(GetParam());
  EXPECT_EQ(next_record(), after_input);
  EXPECT_EQ(next_record(), after_input);
  EXPECT_EQ(next_record(), address_line(0));
  EXPECT_EQ(path_exists(dir_ / "IpRange.txt"), GetParam()[0] == '2');
  for (std::uint32_t index = 1; index < 300; ++index) {
    ASSERT_EQ(next_record(), address_line(index)) << "record " << index;
  }
  ASSERT_TRUE(child_->interrupt());
  EXPECT_TRUE(child_->killed_by(SIGINT)) << child_->status_text();
  EXPECT_EQ(child_->stderr_text(), "");
}

INSTANTIATE_TEST_SUITE_P(choices, line_writes, ::testing::Values("1\n", "2\n"),
                         [](const auto& p) { return p.param[0] == '1' ? "screen" : "file"; });

// The choice "0x2" typed in three pieces: nothing is written until the number has ended.
TEST_F(writes, a_choice_sent_in_pieces_is_read_whole) {
  start();
  expect_prompt_then_wait();
  for (const char* piece : {"0", "x"}) {
    SCOPED_TRACE(piece);
    send(piece);
    ASSERT_TRUE(waits_for_input());
    EXPECT_FALSE(readable_now(out_.read.get())) << "a write before the number has ended";
  }
  send("2\n");
  EXPECT_EQ(next_record(), after_input);
  EXPECT_EQ(next_record(), after_input);
  EXPECT_EQ(next_record(), address_line(0));
  EXPECT_TRUE(path_exists(dir_ / "IpRange.txt"));
  ASSERT_TRUE(child_->interrupt());
  EXPECT_TRUE(child_->killed_by(SIGINT)) << child_->status_text();
  EXPECT_EQ(child_->stderr_text(), "");
}

}  // namespace
