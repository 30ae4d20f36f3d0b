// write_attempt on x86-64 Linux: write(2) issued inline, in the caller's
// loop, so that no function returns between the kernel's return and the
// loop's next line. The result is the kernel's own: the bytes taken, or
// -errno, which classify() reads; errno itself is never set or read.
#pragma once

#if !defined(__linux__) || !defined(__x86_64__) || defined(__ILP32__)
#error "write_attempt_syscall.h is for x86-64 Linux; use write_attempt_called.h elsewhere"
#endif

namespace ipv4enum::platform {

inline raw_result write_attempt(handle h, const char* data, std::size_t size) {
  // System call 1 is write. The kernel takes rdi, rsi and rdx, returns in
  // rax and overwrites rcx and r11; "memory" keeps every store of the bytes
  // before the call.
  raw_result result = 1;
  asm volatile("syscall" : "+a"(result) : "D"(h), "S"(data), "d"(size) : "rcx", "r11", "memory");
  return result;
}

}  // namespace ipv4enum::platform
