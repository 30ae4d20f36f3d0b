#!/usr/bin/env bash
# Builds the Windows zip from the Windows build, checks that it holds the .exe,
# the README and the licence, unpacks it and runs the .exe from there under
# wine against the Linux build's bytes. Status 77: skipped.
#   zip_test.sh WINDOWS_BUILD_DIR LINUX_PROGRAM WINE WINEPREFIX
set -euo pipefail
windows_build=$1
linux_program=$2
wine=$3
export WINEPREFIX=$4 WINEDEBUG=-all

if [ ! -f "$windows_build/CPackConfig.cmake" ]; then
  echo "Skipped: no Windows build (x86_64-w64-mingw32-g++ was not found)"
  exit 77
fi
case $wine in
  "" | *NOTFOUND) echo "Skipped: wine was not found when the build was configured"; exit 77 ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/ipv4-enum-zip.XXXXXX")
trap 'rm -rf "$work"' EXIT

cpack --config "$windows_build/CPackConfig.cmake" -G ZIP -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
zip=$work/out/ipv4-enum-1.0.0-win64.zip
[ -f "$zip" ] || { echo "FAILED: no $zip among: $(ls "$work/out")"; exit 1; }

mkdir "$work/unpacked" "$work/run"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
listing=$(cd "$work/unpacked" && find . -type f | sort | tr '\n' ' ')
expected="./ipv4-enum-1.0.0-win64/LICENSE ./ipv4-enum-1.0.0-win64/README.md ./ipv4-enum-1.0.0-win64/ipv4-enum.exe "
if [ "$listing" != "$expected" ]; then
  echo "FAILED: the zip holds [$listing], expected [$expected]"
  exit 1
fi

cd "$work/run"
status=0
printf '3\r\n' | "$wine" "$work/unpacked/ipv4-enum-1.0.0-win64/ipv4-enum.exe" \
  >"$work/windows.out" 2>"$work/windows.err" || status=$?
linux_status=0
printf '3\r\n' | "$linux_program" >"$work/linux.out" || linux_status=$?
failed=0
[ "$status" -eq 1 ] || { echo "FAILED: status $status, expected 1"; failed=1; }
[ "$linux_status" -eq 1 ] || { echo "FAILED: the Linux build's status $linux_status"; failed=1; }
cmp "$work/windows.out" "$work/linux.out" || { echo "FAILED: the outputs differ"; failed=1; }
[ ! -s "$work/windows.err" ] || { echo "FAILED: standard error: $(cat "$work/windows.err")"; failed=1; }
grep -q 'Error! Invalid input\.' "$work/windows.out" || { echo "FAILED: no message"; failed=1; }
[ "$failed" -eq 0 ] || exit 1
echo "the zip holds the program, the README and the licence, and the program runs"
