// A second Windows program beside the program under test, run under wine in the same prefix: it
// opens the range file as another program would while the file grows, or gives it attributes.
//   file_probe read NAME SIZE         opens NAME for reading and writes its first SIZE bytes to
//                                     standard output
//   file_probe write NAME             opens NAME for writing and closes it untouched
//   file_probe attributes NAME FLAGS  gives NAME the attributes FLAGS (h hidden, s system) and
//                                     checks that the file system keeps them
// Both opens share reading and writing, so that only the sharing of the file's other handles can
// refuse them. Statuses: 0 done; 1 usage; 2 the open failed (GetLastError() on standard output;
// 32 is a sharing violation); 3 the read failed; 4 the attributes could not be set; 5 they were
// not kept.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int open_failed() {
  std::printf("%lu", GetLastError());
  return 2;
}

int read_start(const char* name, DWORD size) {
  HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return open_failed();
  }
  std::string bytes(size, '\0');
  DWORD got = 0;
  while (got < size) {
    DWORD part = 0;
    if (ReadFile(file, &bytes[got], size - got, &part, nullptr) == 0 || part == 0) {
      return 3;
    }
    got += part;
  }
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), size, &written, nullptr);
  CloseHandle(file);
  return written == size ? 0 : 3;
}

int open_for_writing(const char* name) {
  HANDLE file = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return open_failed();
  }
  CloseHandle(file);
  return 0;
}

int give_attributes(const char* name, const char* flags) {
  DWORD wanted = 0;
  for (const char* flag = flags; *flag != '\0'; ++flag) {
    if (*flag == 'h') {
      wanted |= FILE_ATTRIBUTE_HIDDEN;
    } else if (*flag == 's') {
      wanted |= FILE_ATTRIBUTE_SYSTEM;
    } else {
      return 1;
    }
  }
  if (wanted == 0 || SetFileAttributesA(name, wanted) == 0) {
    return 4;
  }
  const DWORD kept = GetFileAttributesA(name);
  return kept != INVALID_FILE_ATTRIBUTES && (kept & wanted) == wanted ? 0 : 5;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "read") == 0) {
    return read_start(argv[2], static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10)));
  }
  if (argc == 3 && std::strcmp(argv[1], "write") == 0) {
    return open_for_writing(argv[2]);
  }
  if (argc == 4 && std::strcmp(argv[1], "attributes") == 0) {
    return give_attributes(argv[2], argv[3]);
  }
  return 1;
}
