// The choice as the program reads it from standard input: the branch that the lines of the
// choice table whose bytes the read path treats apart select, and beside them the cases about
// the input stream itself (a Ctrl+Z byte
// from a pipe, the end of the pipe, reads of 4,096 bytes); inputs that hold no choice; and where
// a file given as standard input is left for a later reader.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "launcher.h"

namespace {

enum class branch { invalid, screen, file_and_screen };

const char* name_of(branch b) {
  switch (b) {
    case branch::invalid:
      return "the invalid choice";
    case branch::screen:
      return "choice 1";
    case branch::file_and_screen:
      return "choice 2";
  }
  return "?";
}

branch branch_of(std::int32_t value) {
  if (value == 1) {
    return branch::screen;
  }
  return value == 2 ? branch::file_and_screen : branch::invalid;
}

struct choice_case {
  std::string name;
  std::string input;
  // A line typed at the prompt: the launcher's Enter follows it.
  bool typed;
  branch expected;
};

void PrintTo(const choice_case& c, std::ostream* os) {
  *os << "[" << printable(c.input) << "]" << (c.typed ? " Enter" : "") << ": "
      << name_of(c.expected);
}

// A Ctrl+Z byte behind a blank in the first read of 4,096 bytes, and a choice in the second
// read: from a pipe the input ended at the Ctrl+Z; a console would go on to the choice.
const std::string choice_after_ctrl_z = " \x1a" + std::string(facts::read_size - 2, ' ') + "1\n";

// The rows of the choice table whose bytes the platform's read path treats apart from others:
// the two choices themselves, line ends of CR LF, and bytes above 0x7F. The whole table is the
// choice reader's, read in process (read_choice_test.cpp) and by the fuzz target's seeds.
constexpr std::string_view rows_read_apart[] = {"one", "two", "blank_lines_first", "high_byte",
                                                "fullwidth_digit"};

// Those typed lines, and the stream's own cases, whose input is what the pipe holds: the end of
// the input, a Ctrl+Z byte, CR LF, and a number cut across two reads. Octal escapes end where a
// digit follows: \032 is Ctrl+Z.
std::vector<choice_case> choice_cases() {
  std::vector<choice_case> cases;
  for (const facts::choice_row& row : facts::choice_table) {
    if (std::find(std::begin(rows_read_apart), std::end(rows_read_apart), row.name) !=
        std::end(rows_read_apart)) {
      cases.push_back({row.name, std::string(row.line), true, branch_of(row.value)});
    }
  }
  const std::vector<choice_case> stream_cases = {
      {"the_end_of_the_pipe_after_1", "1", false, branch::screen},
      {"cr_lf_after_2", "2\r\n", false, branch::file_and_screen},
      {"a_lone_cr_is_white_space", "\v\f\r2\n", false, branch::file_and_screen},
      {"ctrl_z_after_1", "1\x1a", false, branch::screen},
      {"ctrl_z_ends_the_pipe_between_2_and_5", "2\0325\n", false, branch::file_and_screen},
      {"ctrl_z_first", "\0321\n", false, branch::invalid},
      {"ctrl_z_after_a_blank", " \0322\n", false, branch::invalid},
      {"ctrl_z_in_the_first_read_a_choice_in_the_second", choice_after_ctrl_z, false,
       branch::invalid},
      {"an_empty_pipe", "", false, branch::invalid},
      {"blanks_then_the_end", "   \r\n\n  \t ", false, branch::invalid},
      {"a_sign_then_the_end", "+", false, branch::invalid},
      {"octal_02_across_a_full_read", std::string(facts::read_size - 1, ' ') + "02\n", false,
       branch::file_and_screen},
      {"hex_0x2_across_a_full_read", std::string(facts::read_size - 2, ' ') + "0x2\n", false,
       branch::file_and_screen},
  };
  cases.insert(cases.end(), stream_cases.begin(), stream_cases.end());
  return cases;
}

class choice : public on_launcher<choice_case> {};

// The branch shows in what follows the prompt and the two line ends: the first address line,
// with the range file made before it for choice 2; or the message and status 1, with no file.
TEST_P(choice, selects_its_branch) {
  const choice_case& c = test_case();
  const temp_dir dir;
  unique_fd in = input_pipe(c.typed ? program().typed(c.input) : c.input);
  fd_pair out = make_pipe();
  child_process child{program().options(in.get(), out.write.get(), dir.path())};
  in.reset();
  out.write.reset();

  const std::string head = facts::prompt_then_line_ends();
  EXPECT_EQ(read_exactly(out.read.get(), head.size()), head);
  const std::string first = read_exactly(out.read.get(), facts::address_line(0).size());
  branch taken = branch::invalid;
  if (first == facts::address_line(0)) {
    taken = path_exists(range_file_in(dir)) ? branch::file_and_screen : branch::screen;
    EXPECT_TRUE(program().interrupt(child));
  } else {
    EXPECT_EQ(first + read_all(out.read.get()), facts::invalid_message);
    ASSERT_TRUE(child.wait_for_exit());
    EXPECT_TRUE(child.exited_with(facts::status_failed)) << child.status_text();
    EXPECT_FALSE(path_exists(range_file_in(dir)));
  }
  EXPECT_STREQ(name_of(taken), name_of(c.expected));
  EXPECT_EQ(child.stderr_text(), "");
}

INSTANTIATE_ON_EVERY_LAUNCHER(choice, ::testing::ValuesIn(choice_cases()));

enum class source { dev_null, empty_file, closed, directory, write_only };

struct no_choice_case {
  const char* name;
  source input;
};

void PrintTo(const no_choice_case& c, std::ostream* os) { *os << c.name; }

class no_choice : public on_launcher<no_choice_case> {};

// Standard input that gives no choice at all: the invalid choice.
TEST_P(no_choice, is_the_invalid_choice) {
  const temp_dir dir;
  write_file(dir / "empty", "");
  unique_fd in;
  switch (test_case().input) {
    case source::dev_null:
      in = open_or_throw("/dev/null", O_RDONLY);
      break;
    case source::empty_file:
      in = open_or_throw(dir / "empty", O_RDONLY);
      break;
    case source::closed:
      break;
    case source::directory:
      in = open_or_throw(dir.path(), O_RDONLY | O_DIRECTORY);
      break;
    case source::write_only:
      in = open_or_throw(dir / "empty", O_WRONLY);
      break;
  }
  const finished_run run = run_to_the_end(program().options(in.get(), closed_fd, dir.path()));
  EXPECT_EQ(run.output, invalid_choice_output());
  EXPECT_EQ(run.status, exit_status_text(facts::status_failed));
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(file_size(dir / "empty"), 0);
}

INSTANTIATE_ON_EVERY_LAUNCHER(no_choice,
                              ::testing::Values(no_choice_case{"dev_null", source::dev_null},
                                                no_choice_case{"an_empty_file", source::empty_file},
                                                no_choice_case{"closed", source::closed},
                                                no_choice_case{"a_directory", source::directory},
                                                no_choice_case{"write_only", source::write_only}));

struct give_back_case {
  std::string name;
  std::string input;
  off_t offset;     // where standard input is left: just behind the last byte the choice used
  off_t start = 0;  // where the program finds it
  // Where `input` lies in the file, behind a hole; `offset` and `start` count from there.
  off_t hole = 0;
};

// Past the 4 GiB that a move of 32 bits reaches.
constexpr off_t past_4_gib = (off_t{1} << 32) + 100;

void PrintTo(const give_back_case& c, std::ostream* os) {
  *os << "[" << printable(c.input.substr(0, 40)) << "] left at " << c.offset;
}

// Every input here is an invalid choice, so the program ends by itself and gives back what it
// read ahead. Octal escapes end where a digit follows: \032 is Ctrl+Z.
std::vector<give_back_case> give_back_cases() {
  return {
      {"cr_lf_after_the_number", "7\r\nrest", 1},
      {"lf_after_the_number", "7\nrest", 1},
      {"blank_lines_before_the_number", "  \r\n\r\n 7 x", 8},
      {"a_sign_without_a_digit", "+x", 0},
      {"a_hexadecimal_prefix_without_a_digit", "-0x\n", 0},
      {"a_lone_zero", "0", 1},
      {"letters_after_the_number", "9abc\r\n", 1},
      {"fifteen_characters_taken_the_sixteenth_left", "0000000000000003", 15},
      {"a_clamped_number", "2147483648999\r\nrest", 13},
      {"cr_not_followed_by_lf", "\r\r7\rrest", 3},
      {"ctrl_z_after_the_number", "7\032rest", 1},
      {"ctrl_z_first", "\0327", 0},
      {"ctrl_z_after_blanks", "  \r\n\0327", 4},
      {"ctrl_z_ending_the_first_read", std::string(facts::read_size - 2, ' ') + "7\0325\r\n", 4095},
      {"ctrl_z_in_the_first_read_a_choice_in_the_second", choice_after_ctrl_z, 1},
      {"many_blanks_after_the_number", "7" + std::string(5000, ' '), 1},
      {"many_blanks_before_the_number", std::string(5000, ' ') + "7", 5001},
      {"cr_lf_split_by_the_first_read", std::string(facts::read_size - 1, ' ') + "\r\n7\r\n", 4098},
      {"a_number_split_by_the_first_read", std::string(facts::read_size - 1, ' ') + "12 rest",
       4097},
      {"a_prefix_without_a_digit_split_by_the_first_read",
       std::string(facts::read_size - 2, ' ') + "+0x", 4094},
      {"only_blanks", std::string(3000, ' ') + "\r\n\n", 3003},
      {"a_file_already_read_in_part", "skip 7\r\nrest", 6, 5},
      {"a_file_read_from_past_4_gib", "7\r\nrest", 1, 0, past_4_gib},
  };
}

class give_back : public on_launcher<give_back_case> {};

// The test's descriptor shares the file position with the program's standard input, as a
// following command of a shell would.
TEST_P(give_back, leaves_a_file_as_input_just_behind_the_choice) {
  const give_back_case& c = test_case();
  const temp_dir dir;
  {
    const unique_fd made = open_or_throw(dir / "input", O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_EQ(pwrite(made.get(), c.input.data(), c.input.size(), c.hole),
              static_cast<ssize_t>(c.input.size()));
  }
  const unique_fd in = open_or_throw(dir / "input", O_RDONLY);
  ASSERT_EQ(lseek(in.get(), c.hole + c.start, SEEK_SET), c.hole + c.start);
  fd_pair out = make_pipe();
  child_process child{program().options(in.get(), out.write.get(), dir.path())};
  out.write.reset();
  EXPECT_EQ(read_all(out.read.get()), invalid_choice_output());
  ASSERT_TRUE(child.wait_for_exit());
  EXPECT_TRUE(child.exited_with(facts::status_failed)) << child.status_text();
  EXPECT_EQ(child.stderr_text(), "");

  EXPECT_EQ(lseek(in.get(), 0, SEEK_CUR), c.hole + c.offset);
  EXPECT_EQ(read_all(in.get()), c.input.substr(static_cast<std::size_t>(c.offset)));
}

INSTANTIATE_ON_EVERY_LAUNCHER(give_back, ::testing::ValuesIn(give_back_cases()));

}  // namespace
