// An independent generator of the address lines, written apart from the
// program so that a full run can be checked against it: every IPv4 address
// in ascending order, dotted decimal, each line ending in CR LF, on standard
// output. It shares no code with the program.
#include <cstdio>
#include <cstring>
#include <vector>

int main() {
  // The decimal forms of 0 to 255, built once with snprintf.
  char names[256][4];
  std::size_t lengths[256];
  for (int i = 0; i < 256; ++i) {
    lengths[i] = static_cast<std::size_t>(std::snprintf(names[i], sizeof names[i], "%d", i));
  }
  std::vector<char> out(1 << 20);
  std::size_t used = 0;
  auto append = [&](const char* text, std::size_t n) {
    std::memcpy(out.data() + used, text, n);
    used += n;
  };
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      for (int c = 0; c < 256; ++c) {
        for (int d = 0; d < 256; ++d) {
          append(names[a], lengths[a]);
          append(".", 1);
          append(names[b], lengths[b]);
          append(".", 1);
          append(names[c], lengths[c]);
          append(".", 1);
          append(names[d], lengths[d]);
          append("\r\n", 2);
        }
        if (used > out.size() - 256 * 17) {
          if (std::fwrite(out.data(), 1, used, stdout) != used) {
            return 1;
          }
          used = 0;
        }
      }
    }
  }
  return std::fwrite(out.data(), 1, used, stdout) == used && std::fflush(stdout) == 0 ? 0 : 1;
}
