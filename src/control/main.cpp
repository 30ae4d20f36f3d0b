// The program takes no arguments: whatever the command line holds is ignored.
#include "control/program.h"

int main() { return ipv4enum::run_program(); }
