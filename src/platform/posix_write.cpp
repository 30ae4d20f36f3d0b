// write_attempt on POSIX where the build issues no system call of its own
// (see platform.h): one write(2), -errno on failure.
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace ipv4enum::platform {

raw_result write_attempt(handle h, const char* data, std::size_t size) {
  const ssize_t result = write(static_cast<int>(h), data, size);
  return result >= 0 ? result : -errno;
}

}  // namespace ipv4enum::platform
