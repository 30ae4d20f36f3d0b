// The program on the real system, started four blocks before the end of the address space, so
// that a run of choice 2 ends by itself in milliseconds: the end-to-end suite sees its close, the
// flush to storage and the status that follows, which the program itself reaches only after
// 4,294,967,296 lines.
#include "last_blocks.h"
#include "control/program.h"

int main() { return ipv4enum::run_program(last_blocks_start); }
