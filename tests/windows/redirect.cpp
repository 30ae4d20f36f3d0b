// A Windows program that redirects as a shell of Windows does: it runs COMMAND with standard
// input from the file INPUT and standard output onto the file OUTPUT, both opened by name with
// read and write sharing (OUTPUT appended to when APPEND is 1, emptied otherwise), and exits with
// the command's status. The end-to-end tests run the Windows build through it where standard
// output must be a file the program can recognise; statuses 100 to 103 are its own failures.
//   redirect INPUT OUTPUT APPEND COMMAND
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 5) {
    return 100;
  }
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const bool append = argv[3][0] == '1';
  HANDLE in = CreateFileA(argv[1], GENERIC_READ, share, &inherited, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE out = CreateFileA(argv[2], append ? FILE_APPEND_DATA : GENERIC_WRITE, share, &inherited,
                           append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) {
    return 101;
  }
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = in;
  start.hStdOutput = out;
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child{};
  if (!CreateProcessA(nullptr, argv[4], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                      &child)) {
    return 102;
  }
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 103;
  GetExitCodeProcess(child.hProcess, &status);
  return static_cast<int>(status);
}
