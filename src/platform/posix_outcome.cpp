// What a POSIX attempt's result means, apart from the rest of the POSIX
// platform so that the tests' fake reads its results by the same rule.
#include <cerrno>

#include "platform/platform.h"

namespace ipv4enum::platform {

outcome classify(raw_result result) {
  if (result >= 0) {
    return outcome::done;
  }
  if (result == -EINTR) {
    return outcome::interrupted;
  }
  if (result == -EAGAIN || result == -EWOULDBLOCK) {
    return outcome::would_block;
  }
  return outcome::failed;
}

}  // namespace ipv4enum::platform
