#!/usr/bin/env bash
# Builds the Windows zip from the Windows build, checks that it holds the .exe,
# the Windows user's page (not the Linux README) and the licence as text of
# CR LF lines (no bare LF, no bare CR) whose lines are those of their
# sources, unpacks it and runs the .exe from there under
# wine against the Linux build's bytes; builds the .exe again in a second
# folder and checks that its zip has the same bytes. Status 77: skipped.
# WINE_TMPDIR is the TMPDIR of every wine command in WINEPREFIX (wine_prefix.sh).
#   zip_test.sh WINDOWS_BUILD_DIR LINUX_PROGRAM WINE WINEPREFIX WINE_TMPDIR VERSION
set -euo pipefail
windows_build=$1
linux_program=$2
wine=$3
export WINEPREFIX=$4 WINEDEBUG=-all
wine_tmpdir=$5
version=$6

if [ ! -f "$windows_build/CPackConfig.cmake" ]; then
  echo "Skipped: no Windows build (x86_64-w64-mingw32-g++ was not found)"
  exit 77
fi
case $wine in
  "" | *NOTFOUND) echo "Skipped: wine was not found when the build was configured"; exit 77 ;;
esac

. "$(dirname "$0")/../script_checks.sh" zip

# The same sources and the same time stamp must give the same zip.
export SOURCE_DATE_EPOCH=1797897600
make_zip() {  # build folder, output folder
  cpack --config "$1/CPackConfig.cmake" -G ZIP -B "$2" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
}

name=ipv4-enum-${version}-win64
make_zip "$windows_build" "$work/out"
zip=$work/out/$name.zip
[ -f "$zip" ] || { echo "FAILED: no $zip among: $(ls "$work/out")"; exit 1; }

mkdir "$work/unpacked" "$work/run"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
listing=$(cd "$work/unpacked" && find . -type f | sort | tr '\n' ' ')
expected="./$name/LICENSE.txt ./$name/README.txt ./$name/ipv4-enum.exe "
if [ "$listing" != "$expected" ]; then
  echo "FAILED: the zip holds [$listing], expected [$expected]"
  exit 1
fi

source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$windows_build/CMakeCache.txt")
for pair in README.txt:doc/README-windows.txt LICENSE.txt:LICENSE; do
  text=$work/unpacked/$name/${pair%%:*}
  # Every LF follows a CR, every CR precedes an LF, and the text ends in one.
  lf=$(tr -cd '\n' <"$text" | wc -c)
  cr=$(tr -cd '\r' <"$text" | wc -c)
  cr_lf=$(grep -c $'\r$' "$text" || true)
  if [ "$lf" -eq 0 ] || [ "$lf" -ne "$cr_lf" ] || [ "$cr" -ne "$cr_lf" ] ||
     [ "$(tail -c 2 "$text" | od -An -tx1 | tr -d ' ')" != 0d0a ]; then
    fail "${pair%%:*} is not CR LF text: $((lf - cr_lf)) bare LF, $((cr - cr_lf)) bare CR, $cr_lf CR LF"
  fi
  tr -d '\r' <"$text" | cmp -s - "$source/${pair#*:}" ||
    fail "${pair%%:*} does not hold the lines of ${pair#*:}"
done
if tr -d '\r' <"$work/unpacked/$name/README.txt" | cmp -s - "$source/README.md"; then
  fail "README.txt is the Linux README, not the Windows user's page"
fi

cd "$work/run"
status=0
# Without address randomization, as in the end-to-end tests (run_under_wine in
# tests/e2e/launcher.cpp says why).
printf '3\r\n' | TMPDIR=$wine_tmpdir setarch "$(uname -m)" -R "$wine" "$work/unpacked/$name/ipv4-enum.exe" \
  >"$work/windows.out" 2>"$work/windows.err" || status=$?
linux_status=0
printf '3\r\n' | "$linux_program" >"$work/linux.out" || linux_status=$?
[ "$status" -eq 1 ] || fail "status $status, expected 1"
[ "$linux_status" -eq 1 ] || fail "the Linux build's status $linux_status"
cmp "$work/windows.out" "$work/linux.out" || fail "the outputs differ"
[ ! -s "$work/windows.err" ] || fail "standard error: $(cat "$work/windows.err")"
grep -q 'Error! Invalid input\.' "$work/windows.out" || fail "no message"

# A second Windows build folder of the same sources gives the same zip.
toolchain=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$windows_build/CMakeCache.txt")
cmake -S "$source" -B "$work/second" "-DCMAKE_TOOLCHAIN_FILE=$toolchain" \
  -DCMAKE_BUILD_TYPE=Release >"$work/second.log" 2>&1 &&
  cmake --build "$work/second" --target ipv4-enum >>"$work/second.log" 2>&1 ||
  { cat "$work/second.log"; exit 1; }
make_zip "$work/second" "$work/second-out"
cmp "$zip" "$work/second-out/$name.zip" ||
  fail "the zip from a second build folder has other bytes"

[ "$failures" -eq 0 ] || exit 1
echo "the zip holds the program and the Windows README and licence as CR LF text, the program runs, and a second build gives the same bytes"
