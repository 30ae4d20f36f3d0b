// Where the end-to-end suite's short run of the program starts: 255.255.255.128, four whole blocks
// of 32 lines of 16 characters before the end of the address space.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t last_blocks_start = 0xFFFFFF80;
inline constexpr std::uint32_t last_blocks_lines = 128;
