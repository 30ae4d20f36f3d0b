#include "control/program.h"

#include <cstdint>
#include <utility>

#include "control/input_stream.h"
#include "enumeration/odometer.h"
#include "output/console_sink.h"
#include "output/range_file.h"
#include "platform/platform.h"

namespace ipv4enum {
namespace {

constexpr const char* range_file_name = "IpRange.txt";

void newline_and_flush(console_sink& console) { console.write_char('\n').flush(); }

int mode_1(console_sink& console, std::uint32_t first) {
  enumerate_addresses(console, first);
  return status_good;
}

int mode_2(console_sink& console, std::uint32_t first) {
  range_file file = range_file::open(range_file_name);
  if (file.failed()) {
    console.write_text("Error!\n");
    return status_failed;
  }
  enumerate_addresses(console, file, first);
  // Judged by the whole of the file's use, so that a block lost midway and
  // taken by the close's retry is still reported.
  if (!std::move(file).close()) {
    console.write_text("Error!\n");
    return status_failed;
  }
  return status_good;
}

}  // namespace

int main_flow(console_sink& console, input_stream& input, std::uint32_t first) {
  console_sink::colour_step();
  std::int32_t output_mode = 0;
  console.write_text("This program will print the whole IPv4 range 0.0.0.0 - 255.255.255.255\n")
      .write_text("through a selected output mode.\n")
      .write_text("Printing to a textfile will require you to have approx.\n")
      .write_text("60 gb of free space in the root directory of this executable.\n");
  newline_and_flush(console);
  console.write_text("Select output mode and press enter:\n")
      .write_text("1. Print to screen\n")
      .write_text("2. Print to textfile and screen (approx. 60gb)\n");
  newline_and_flush(console);
  // No flush: reading the choice flushes first.
  console.write_text("Press Ctrl + C to exit.\n")
      .write_text("\nMade by Tamsek Ferrowby and Quillon Ludrawe\n\n");
  read_choice(input, output_mode);
  newline_and_flush(console);
  newline_and_flush(console);
  if (output_mode == 1) {
    return mode_1(console, first);
  }
  if (output_mode == 2) {
    return mode_2(console, first);
  }
  // Like the other messages, it reaches the screen with the exit-time flush.
  console.write_text("Error! Invalid input.\n\n");
  return status_failed;
}

int run_program(std::uint32_t first) {
  platform::prepare_process();
  console_sink console{platform::standard_output()};
  input_stream input{platform::standard_input(), console};
  int status = main_flow(console, input, first);
  // The exit-time flush: what the messages left pending, or a failed
  // console's last retry. Then standard output's flush to storage, where it
  // is a disk file, so that status 0 means its bytes were stored; a message
  // after a failed flush would not be stored either, so the status alone
  // tells.
  console.flush();
  const bool stored = platform::flush_to_storage(platform::standard_output());
  input.give_back();
  if (console.failed() || !stored) {
    status = status_failed;
  }
  return status;
}

}  // namespace ipv4enum
