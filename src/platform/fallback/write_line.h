// The line write where the build issues no system call of its own: one
// attempt through the platform source (write(2), or WriteFile on Windows).
#pragma once

#include "platform/platform.h"

namespace ipv4enum::platform {

inline raw_result write_line(handle h, const char* data, std::size_t size) {
  return write_once(h, data, size);
}

}  // namespace ipv4enum::platform
