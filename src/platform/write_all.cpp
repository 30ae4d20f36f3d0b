// The rest of the program's one write loop, on whichever platform: what
// write_attempt's results mean is the platform's classify.
#include "platform/platform.h"

namespace ipv4enum::platform {

std::size_t write_rest(handle h, const char* data, std::size_t size, raw_result first) {
  raw_result result = first;
  std::size_t taken = 0;
  for (;;) {
    switch (classify(result)) {
      case outcome::done:
        // A write that takes nothing would take nothing again. One that
        // reports more than it was given (no kernel does) counts as all of it.
        if (result == 0) {
          return taken;
        }
        taken += static_cast<std::size_t>(result) < size - taken ? static_cast<std::size_t>(result)
                                                                 : size - taken;
        if (taken == size) {
          return taken;
        }
        break;
      case outcome::interrupted:
        break;
      case outcome::would_block:
        if (!wait_until_writable(h)) {
          return taken;
        }
        break;
      case outcome::failed:
        return taken;
    }
    result = write_attempt(h, data + taken, size - taken);
  }
}

}  // namespace ipv4enum::platform
