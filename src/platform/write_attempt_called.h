// write_attempt where the build issues no system call of its own: a function
// of the platform source (posix_write.cpp, windows.cpp, or the tests' fake),
// one write(2) or one WriteFile.
#pragma once

namespace ipv4enum::platform {

raw_result write_attempt(handle h, const char* data, std::size_t size);

}  // namespace ipv4enum::platform
