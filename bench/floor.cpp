// The system-call floor: the address lines of a run, with CR LF, written to
// standard output with one write(2) per line and nothing else, from the 256
// precomputed octet texts and a cached prefix. Given "2", it also writes the
// same text to the file named next (default "IpRange.txt") in translated
// blocks of 512 characters, one write per block. It reads no input and
// writes no prompt; it runs until it is stopped or the space is done.
//
// Built as `floor`, each write is libc's write(); built as `raw_floor`
// (FLOOR_RAW_SYSCALL, x86-64 Linux), the system call is issued inline in the
// loop, as the program does there: the limit of one system call per line.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

struct octet {
  char text[3];
  unsigned char size;
};

octet octets[256];

// A line as it goes out: "A.B.C." cached, then D and CR LF.
char line[32];
std::size_t prefix_size = 0;

void set_prefix(int a, int b, int c) {
  std::size_t n = 0;
  for (int v : {a, b, c}) {
    std::memcpy(line + n, octets[v].text, octets[v].size);
    n += octets[v].size;
    line[n++] = '.';
  }
  prefix_size = n;
}

#ifdef FLOOR_RAW_SYSCALL
long write_once(int fd, const char* data, std::size_t size) {
  long result = 1;  // write
  asm volatile("syscall"
               : "+a"(result)
               : "D"(static_cast<long>(fd)), "S"(data), "d"(size)
               : "rcx", "r11", "memory");
  return result;
}
#else
long write_once(int fd, const char* data, std::size_t size) { return write(fd, data, size); }
#endif

bool write_line(int fd, const char* data, std::size_t size) {
  return write_once(fd, data, size) == static_cast<long>(size);
}

// The file's blocks: 512 characters each, an LF counting as one.
char block[1024];
std::size_t block_bytes = 0;
std::size_t block_characters = 0;

bool add_to_file(int fd, const char* data, std::size_t size) {
  // `data` is one translated line; its characters are its bytes but one.
  const std::size_t characters = size - 1;
  if (block_characters + characters < 512) {
    std::memcpy(block + block_bytes, data, size);
    block_bytes += size;
    block_characters += characters;
    return true;
  }
  // The block fills within this line: the cut falls before the LF or
  // right after it, never between its CR and LF.
  const std::size_t head = 512 - block_characters;
  const std::size_t head_bytes = head == characters ? size : head;
  std::memcpy(block + block_bytes, data, head_bytes);
  if (!write_line(fd, block, block_bytes + head_bytes)) {
    return false;
  }
  block_bytes = size - head_bytes;
  block_characters = characters - head;
  std::memcpy(block, data + head_bytes, block_bytes);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  for (int v = 0; v < 256; ++v) {
    char digits[4];
    const int n = std::snprintf(digits, sizeof digits, "%d", v);
    std::memcpy(octets[v].text, digits, static_cast<std::size_t>(n));
    octets[v].size = static_cast<unsigned char>(n);
  }
  int file = -1;
  if (argc > 1 && std::strcmp(argv[1], "2") == 0) {
    file = open(argc > 2 ? argv[2] : "IpRange.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) {
      return 1;
    }
  }
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      for (int c = 0; c < 256; ++c) {
        set_prefix(a, b, c);
        for (int d = 0; d < 256; ++d) {
          char* end = line + prefix_size;
          std::memcpy(end, octets[d].text, 3);
          end += octets[d].size;
          *end++ = '\r';
          *end++ = '\n';
          const auto size = static_cast<std::size_t>(end - line);
          if (!write_line(STDOUT_FILENO, line, size)) {
            return 1;
          }
          if (file >= 0 && !add_to_file(file, line, size)) {
            return 1;
          }
        }
      }
    }
  }
  if (file >= 0 && (!write_line(file, block, block_bytes) || close(file) != 0)) {
    return 1;
  }
  return 0;
}
