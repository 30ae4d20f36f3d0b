// The choice as the program reads it from standard input: which branch an input selects, inputs
// that hold no choice, and where a file given as standard input is left for a later reader.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <string_view>

#include "harness.h"

namespace {

enum class branch { invalid, screen, file_and_screen };

std::string branch_name(branch b) {
  switch (b) {
    case branch::invalid:
      return "invalid";
    case branch::screen:
      return "1";
    case branch::file_and_screen:
      return "2";
  }
  return "?";
}

struct choice_case {
  std::string_view input;
  branch expected;
};

// Inputs whose branch tells a right reading from a plausible wrong one: bases by prefix, the
// 15-character limit, clamping without wrap-around, white space and the end-of-text byte.
// Octal escapes end where a digit follows: \032 is the end-of-text byte (Ctrl+Z).
const choice_case choice_cases[] = {
    {"1\n", branch::screen},
    {"2\n", branch::file_and_screen},
    {"1", branch::screen},
    {"2\r\n", branch::file_and_screen},
    {"  \t2\n", branch::file_and_screen},
    {"\n1\n", branch::screen},
    {"\r\n\r\n 1\r\n", branch::screen},
    {"\v\f\r2", branch::file_and_screen},
    {"+1\n", branch::screen},
    {"+2\n", branch::file_and_screen},
    {"-1\n", branch::invalid},
    {"- 1\n", branch::invalid},
    {"+-1\n", branch::invalid},
    {"--2\n", branch::invalid},
    {"01\n", branch::screen},
    {"02\n", branch::file_and_screen},
    {"00002\n", branch::file_and_screen},
    {"010\n", branch::invalid},
    {"012\n", branch::invalid},
    {"08\n", branch::invalid},
    {"0x2\n", branch::file_and_screen},
    {"0X2\n", branch::file_and_screen},
    {"0x02\n", branch::file_and_screen},
    {"0x1\n", branch::screen},
    {"+0x1\n", branch::screen},
    {"-0x1\n", branch::invalid},
    {"0xA\n", branch::invalid},
    {"0x\n", branch::invalid},
    {"0x 2\n", branch::invalid},
    {"00x1\n", branch::invalid},
    {"0b1\n", branch::invalid},
    {"x2\n", branch::invalid},
    {"1abc\n", branch::screen},
    {"2.5\n", branch::file_and_screen},
    {"1 2\n", branch::screen},
    {"1e5\n", branch::screen},
    {"abc\n", branch::invalid},
    {".2\n", branch::invalid},
    {std::string_view("\0001\n", 3), branch::invalid},
    {"\2401\n", branch::invalid},
    {"\xef\xbc\x91\n", branch::invalid},
    {"000000000000001\n", branch::screen},
    {"0000000000000001\n", branch::invalid},
    {"+00000000000001\n", branch::screen},
    {"+000000000000002\n", branch::invalid},
    {"0x0000000000002\n", branch::file_and_screen},
    {"0x00000000000002\n", branch::invalid},
    {"4294967297\n", branch::invalid},
    {"4294967298\n", branch::invalid},
    {"-4294967295\n", branch::invalid},
    {"0x100000001\n", branch::invalid},
    {"0x1000000000002\n", branch::invalid},
    {"040000000001\n", branch::invalid},
    {"18446744073709551617\n", branch::invalid},
    {"1\x1a", branch::screen},
    {"2\0325\n", branch::file_and_screen},
    {"\0321\n", branch::invalid},
    {" \0322\n", branch::invalid},
    {"+", branch::invalid},
    {"   \n\n  \t ", branch::invalid},
};

std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      static constexpr char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 0xFU];
    }
  }
  return out;
}

TEST(choice, each_input_takes_its_branch) {
  for (const choice_case& c : choice_cases) {
    SCOPED_TRACE("input [" + printable(c.input) + "]");
    const temp_dir dir;
    unique_fd in = input_pipe(c.input);
    fd_pair out = make_pipe();
    child_process child{options_for(in.get(), out.write.get(), dir.path())};
    in.reset();
    out.write.reset();

    EXPECT_EQ(read_exactly(out.read.get(), prompt_then_line_ends().size()),
              prompt_then_line_ends());
    const std::string first = read_exactly(out.read.get(), address_line(0).size());
    branch taken = branch::invalid;
    if (first == address_line(0)) {
      // The range file is opened before the first line goes out.
      taken = path_exists(dir / "IpRange.txt") ? branch::file_and_screen : branch::screen;
      ASSERT_TRUE(child.interrupt());
      EXPECT_TRUE(child.killed_by(SIGINT)) << child.status_text();
    } else {
      EXPECT_EQ(first + read_all(out.read.get()), invalid_message);
      ASSERT_TRUE(child.wait_for_exit());
      EXPECT_TRUE(child.exited_with(1)) << child.status_text();
      EXPECT_FALSE(path_exists(dir / "IpRange.txt"));
    }
    EXPECT_EQ(branch_name(taken), branch_name(c.expected));
    EXPECT_EQ(child.stderr_text(), "");
  }
}

// Standard input that gives no choice at all.
TEST(choice, no_input_is_an_invalid_choice) {
  const temp_dir dir;
  write_file(dir / "empty", "");
  const unique_fd empty_file = open_or_throw(dir / "empty", O_RDONLY);
  const unique_fd dev_null = open_or_throw("/dev/null", O_RDONLY);
  const unique_fd directory = open_or_throw(dir.path(), O_RDONLY | O_DIRECTORY);
  const unique_fd write_only = open_or_throw(dir / "empty", O_WRONLY);
  const struct {
    const char* name;
    int fd;
  } sources[] = {
      {"/dev/null", dev_null.get()},
      {"an empty file", empty_file.get()},
      {"a closed descriptor", closed_fd},
      {"a directory", directory.get()},
      {"a write-only descriptor", write_only.get()},
  };
  for (const auto& source : sources) {
    SCOPED_TRACE(source.name);
    fd_pair out = make_pipe();
    child_process child{options_for(source.fd, out.write.get(), dir.path())};
    out.write.reset();
    EXPECT_EQ(read_all(out.read.get()), prompt_then_line_ends() + std::string(invalid_message));
    ASSERT_TRUE(child.wait_for_exit());
    EXPECT_TRUE(child.exited_with(1)) << child.status_text();
    EXPECT_EQ(child.stderr_text(), "");
  }
  EXPECT_EQ(file_size(dir / "empty"), 0);
}

struct give_back_case {
  std::string name;
  std::string input;
  off_t offset;     // where standard input is left: just behind the last byte the choice used
  off_t start = 0;  // where the program finds it
};

// Every input here is an invalid choice, so the program ends by itself and gives back what it
// read ahead.
std::vector<give_back_case> give_back_cases() {
  return {
      {"CR LF after the number", "7\r\nrest", 1},
      {"LF after the number", "7\nrest", 1},
      {"blank lines before the number", "  \r\n\r\n 7 x", 8},
      {"a sign without a digit", "+x", 0},
      {"a hexadecimal prefix without a digit", "-0x\n", 0},
      {"a lone zero", "0", 1},
      {"letters after the number", "9abc\r\n", 1},
      {"fifteen characters taken, the sixteenth left", "0000000000000003", 15},
      {"a clamped number", "2147483648999\r\nrest", 13},
      {"CR not followed by LF", "\r\r7\rrest", 3},
      {"end-of-text byte after the number", "7\032rest", 1},
      {"end-of-text byte first", "\0327", 0},
      {"end-of-text byte after blanks", "  \r\n\0327", 4},
      {"end-of-text byte ending the first read", std::string(4094, ' ') + "7\0325\r\n", 4095},
      {"many blanks after the number", "7" + std::string(5000, ' '), 1},
      {"many blanks before the number", std::string(5000, ' ') + "7", 5001},
      {"CR LF split by the first read", std::string(4095, ' ') + "\r\n7\r\n", 4098},
      {"number split by the first read", std::string(4095, ' ') + "12 rest", 4097},
      {"prefix without digit split by the first read", std::string(4094, ' ') + "+0x", 4094},
      {"only blanks", std::string(3000, ' ') + "\r\n\n", 3003},
      {"a file already read in part", "skip 7\r\nrest", 6, 5},
  };
}

TEST(choice, a_file_as_input_is_left_just_behind_the_choice) {
  for (const give_back_case& c : give_back_cases()) {
    SCOPED_TRACE(c.name);
    const temp_dir dir;
    write_file(dir / "input", c.input);
    const unique_fd in = open_or_throw(dir / "input", O_RDONLY);
    ASSERT_EQ(lseek(in.get(), c.start, SEEK_SET), c.start);
    fd_pair out = make_pipe();
    child_process child{options_for(in.get(), out.write.get(), dir.path())};
    out.write.reset();
    EXPECT_EQ(read_all(out.read.get()), prompt_then_line_ends() + std::string(invalid_message));
    ASSERT_TRUE(child.wait_for_exit());
    EXPECT_TRUE(child.exited_with(1)) << child.status_text();
    EXPECT_EQ(child.stderr_text(), "");

    // The descriptor shares its offset with the child's standard input.
    EXPECT_EQ(lseek(in.get(), 0, SEEK_CUR), c.offset);
    EXPECT_EQ(read_all(in.get()), c.input.substr(static_cast<std::size_t>(c.offset)));
  }
}

}  // namespace
