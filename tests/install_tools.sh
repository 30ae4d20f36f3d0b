#!/usr/bin/env bash
# Installs with apt-get every Debian package that the test command uses and
# that is not installed yet; CI runs it too (.ci/run), so this is the one
# list. As root it runs apt-get itself, otherwise through sudo. It prints the
# command it runs, and nothing when everything is there.
#   tests/install_tools.sh
set -euo pipefail

packages=(
  # The build, and GoogleTest for every suite.
  g++ cmake make libgtest-dev
  # The .deb: dpkg-dev builds it (and finds its dependencies), binutils'
  # readelf checks its hardening, lintian checks the package.
  dpkg-dev binutils lintian
  # Its manual page, rendered by man (man-db) through groff (groff-base) and
  # col (bsdextrautils).
  man-db groff-base bsdextrautils
  # The source tarball: git archive makes it, xz compresses it and lets tar
  # read it.
  git xz-utils
  # The Windows build and its runs: mingw-w64, with its binutils (windres
  # compiles the .exe's version resource, objdump shows it and its time
  # stamp), and wine with its 64-bit loader (64-bit alone: no i386
  # architecture is needed).
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64
  # The cross builds, their C libraries, and qemu-user, which runs what they
  # build here: arm64, big-endian s390x and 32-bit armhf.
  g++-aarch64-linux-gnu libc6-dev-arm64-cross
  g++-s390x-linux-gnu libc6-dev-s390x-cross
  g++-arm-linux-gnueabihf libc6-dev-armhf-cross
  qemu-user
  # strace traces the range file's system calls; clang and its runtimes
  # build the fuzz target and the coverage build (GCC's sanitizer runtimes
  # come with g++).
  strace clang libclang-rt-dev
  # The coverage command (tests/coverage.sh): llvm's llvm-profdata and
  # llvm-cov merge and report clang's profiles, jq reads llvm-cov's export
  # for the list of unreached branches.
  llvm jq
  # The formatting and static-analysis checks.
  clang-format clang-tidy
  # The benchmark script's option and cleanup test runs the script.
  python3
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ "${#missing[@]}" -eq 0 ] && exit 0

apt=(env DEBIAN_FRONTEND=noninteractive apt-get)
[ "$(id -u)" -eq 0 ] || apt=(sudo "${apt[@]}")
echo "+ ${apt[*]} update -qq && ${apt[*]} install -y -qq --no-install-recommends ${missing[*]}"
"${apt[@]}" update -qq
"${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
