// Reads the version resource of a Windows program as Explorer's Properties, Details does, through
// GetFileVersionInfo, and prints what it holds, one "name=value" line each: the fixed file and
// product versions, then the strings of the US English, Unicode table.
//   version_probe PROGRAM
// Statuses: 0 printed; 1 usage; 2 the program has no version resource (GetLastError() on
// standard output); 3 the resource lacks its fixed part.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

void print_string(const std::string& data, const char* name) {
  std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
  void* value = nullptr;
  UINT length = 0;
  if (VerQueryValueA(data.data(), path.c_str(), &value, &length) != 0 && length > 0) {
    std::printf("%s=%s\n", name, static_cast<const char*>(value));
  } else {
    std::printf("%s is missing\n", name);
  }
}

void print_version(const char* name, DWORD high, DWORD low) {
  std::printf("%s=%u.%u.%u.%u\n", name, unsigned{HIWORD(high)}, unsigned{LOWORD(high)},
              unsigned{HIWORD(low)}, unsigned{LOWORD(low)});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: version_probe PROGRAM\n", stderr);
    return 1;
  }
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(argv[1], &handle);
  if (size == 0) {
    std::printf("%lu\n", GetLastError());
    return 2;
  }
  std::string data(size, '\0');
  if (GetFileVersionInfoA(argv[1], 0, size, data.data()) == 0) {
    std::printf("%lu\n", GetLastError());
    return 2;
  }
  void* fixed_part = nullptr;
  UINT length = 0;
  if (VerQueryValueA(data.data(), "\\", &fixed_part, &length) == 0 ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return 3;
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(fixed_part);
  print_version("fixed file version", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
  print_version("fixed product version", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
  for (const char* name : {"ProductName", "FileDescription", "FileVersion", "ProductVersion",
                           "LegalCopyright", "CompanyName", "OriginalFilename"}) {
    print_string(data, name);
  }
  return 0;
}
