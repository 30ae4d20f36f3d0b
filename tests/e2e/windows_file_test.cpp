// The range file among other Windows programs, under wine: a second program of the same prefix
// opens it for reading and for writing while the program writes it, and a hidden or a system file
// of that name is refused, and so is choice 2 beside a standard output whose file cannot be told
// apart from it. All are Windows matters, so these suites run on the Windows build alone; the probe
// is a Windows program of the tests (tests/windows/file_probe.cpp).
#include <fcntl.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "launcher.h"

// Where the probe is; the Windows tests' folder of the build defines it.
#ifndef IPV4_ENUM_FILE_PROBE_EXE
#define IPV4_ENUM_FILE_PROBE_EXE ""
#endif

namespace {

constexpr std::string_view file_probe_exe = IPV4_ENUM_FILE_PROBE_EXE;

// The probe's statuses when the file system does not keep the attributes it gives.
constexpr int attributes_not_set = 4;
constexpr int attributes_not_kept = 5;

// Why the probe cannot run, or "" when it can.
std::string probe_unavailable() {
  if (file_probe_exe.empty() || !path_exists(std::string(file_probe_exe))) {
    return "no Windows file probe: it is built with x86_64-w64-mingw32-g++";
  }
  return {};
}

// The probe run to its end in `dir` with `arguments`.
finished_run probe(const launcher& program, const temp_dir& dir,
                   const std::vector<std::string>& arguments) {
  return run_to_the_end(program.windows_tool(std::string(file_probe_exe), arguments, dir.path()));
}

struct second_open_case {
  const char* name;
  // The probe reads the file's first block and writes it out, or opens the file for writing.
  bool reads;
};

void PrintTo(const second_open_case& c, std::ostream* os) { *os << c.name; }

class range_file_shared : public on_launcher<second_open_case> {};

// Once the program has written its first block, the probe opens the file beside it (and reads
// the block), and the program goes on writing. Standard output is a pipe that is read only
// after the probe, so that the program waits there meanwhile instead of filling the disk.
TEST_P(range_file_shared, opens_for_another_program_while_the_program_writes_it) {
  const second_open_case& c = test_case();
  const std::string missing = probe_unavailable();
  if (!missing.empty()) {
    GTEST_SKIP() << missing;
  }
  const temp_dir dir;
  const std::string range = range_file_in(dir);
  const std::string first_block = translated_range_text(facts::block_characters);
  const std::string name(facts::range_file_name);
  const std::vector<std::string> arguments =
      c.reads ? std::vector<std::string>{"read", name, std::to_string(first_block.size())}
              : std::vector<std::string>{"write", name};
  unique_fd in = input_pipe(program().typed("2"));
  fd_pair out = make_pipe();
  child_process child{program().options(in.get(), out.write.get(), dir.path())};
  in.reset();
  out.write.reset();
  ASSERT_TRUE(eventually([&] {
    return file_size(range) >= static_cast<long long>(first_block.size());
  })) << "the file holds "
      << file_size(range) << " bytes; " << child.status_text();

  const finished_run opened = probe(program(), dir, arguments);
  EXPECT_EQ(opened.status, exit_status_text(0))
      << "the second open failed with the error " << opened.output << " (32: a sharing violation)";
  EXPECT_EQ(opened.output, c.reads ? first_block : "");
  EXPECT_EQ(opened.errors, "");

  // The program goes on: a mebibyte more on its console, and the file past what it held.
  const long long size_at_the_probe = file_size(range);
  (void)read_exactly(out.read.get(), std::size_t{1} << 20);
  EXPECT_GT(file_size(range), size_at_the_probe);
  EXPECT_TRUE(program().interrupt(child));
  std::size_t blocks = 0;
  EXPECT_TRUE(is_block_prefix(read_file(range), &blocks));
  EXPECT_EQ(child.stderr_text(), "");
}

INSTANTIATE_ON_LAUNCHER(windows, windows_program, range_file_shared,
                        ::testing::Values(second_open_case{"for_reading", true},
                                          second_open_case{"for_writing", false}));

struct attribute_case {
  const char* name;
  const char* flags;  // as the probe takes them
};

void PrintTo(const attribute_case& c, std::ostream* os) { *os << c.name; }

class range_file_with_attributes : public on_launcher<attribute_case> {};

// A hidden or a system "IpRange.txt", given the attribute by the probe as a Windows program would
// give it, is refused like a file that cannot be opened, and kept as it was. Wine keeps these
// attributes in an extended attribute of the file (user.DOSATTRIB); on a file system without them
// the case skips. A read-only file is one of the refusals of every launcher (range_file_test.cpp).
TEST_P(range_file_with_attributes, is_refused_and_the_file_kept) {
  const std::string missing = probe_unavailable();
  if (!missing.empty()) {
    GTEST_SKIP() << missing;
  }
  const temp_dir dir;
  write_file(range_file_in(dir), "old lines\r\n");
  const finished_run given =
      probe(program(), dir, {"attributes", std::string(facts::range_file_name), test_case().flags});
  if (given.status == exit_status_text(attributes_not_set) ||
      given.status == exit_status_text(attributes_not_kept)) {
    GTEST_SKIP() << "wine cannot keep the attribute on the file system of " << dir.path()
                 << ": it stores it as the extended attribute user.DOSATTRIB";
  }
  ASSERT_EQ(given.status, exit_status_text(0));
  expect_a_reported_open_and_no_change(program().options(closed_fd, closed_fd, dir.path()),
                                       program().typed("2"), dir);
}

INSTANTIATE_ON_LAUNCHER(windows, windows_program, range_file_with_attributes,
                        ::testing::Values(attribute_case{"hidden", "h"},
                                          attribute_case{"system", "s"}));

class unidentified_output : public on_launcher<> {};

// Standard output a regular file that Linux opened and handed down: under wine its handle is a
// disk file whose identity the Windows build cannot read (GetFileInformationByHandleEx(FileIdInfo)
// gives the volume serial 0, which names no volume, GetFileInformationByHandle fails, and so does
// ReOpenFile), so it cannot tell that file from the range file and refuses choice 2 rather than
// risk emptying it. (Windows itself reads the identity of a disk file's handle, reopened for
// FILE_READ_ATTRIBUTES where the handle lacks that right; wine cannot show that.) The file-size
// limit ends, in a second, a build that writes on.
TEST_P(unidentified_output, is_refused_and_an_old_range_file_kept) {
  const temp_dir dir;
  const std::string old = "old lines\r\n";
  write_file(range_file_in(dir), old);
  unique_fd in = input_pipe(program().typed("2"));
  unique_fd console = open_or_throw(dir / "console", O_WRONLY | O_CREAT | O_TRUNC);
  spawn_options options = program().options(in.get(), console.get(), dir.path());
  options.file_size_limit = 1 << 20;
  child_process child{options};
  in.reset();
  console.reset();
  ASSERT_TRUE(child.wait_for_exit()) << "still running";
  EXPECT_TRUE(child.exited_with(facts::status_failed)) << child.status_text();
  EXPECT_EQ(child.stderr_text(), "");
  EXPECT_EQ(read_file(dir / "console"), open_failure_output());
  EXPECT_EQ(read_file(range_file_in(dir)), old);
}

INSTANTIATE_ON_LAUNCHER(windows, windows_program, unidentified_output,
                        ::testing::Values(single_run{}));

}  // namespace
