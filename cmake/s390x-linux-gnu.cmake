# Cross-compiles for big-endian 64-bit IBM Z (s390x) Linux with Debian's
# g++-s390x-linux-gnu; the programs run here under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(cross_prefix s390x-linux-gnu)
set(cross_arch s390x)
set(cross_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross-linux.cmake)
