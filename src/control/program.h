// The whole run of the program, from the colour step to the give-back of
// unread input.
#pragma once

#include <cstdint>

namespace ipv4enum {

class console_sink;
class input_stream;

// Exit statuses: a run that wrote everything it was asked to; or an invalid
// choice, a range file that could not be opened, or output that was lost.
inline constexpr int status_good = 0;
inline constexpr int status_failed = 1;

// The program's dialogue and its one branch by the choice read: the opening
// text and menu, the choice, then the addresses from address number `first`
// (the program's own runs start at 0.0.0.0) or a message. Returns the exit
// status.
int main_flow(console_sink& console, input_stream& input, std::uint32_t first = 0);

// Runs the program on the process's standard handles, including the steps
// around main_flow that start-up and exit would run, and returns the exit
// status. Only tests start anywhere but at 0.0.0.0, to reach the end of a
// run in milliseconds.
int run_program(std::uint32_t first = 0);

}  // namespace ipv4enum
