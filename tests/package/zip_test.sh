#!/usr/bin/env bash
# Builds the Windows zip from the Windows build under umask 0002 in Tokyo's
# time zone, checks that it holds the .exe, the Windows user's page (not the
# Linux README) and the licence as text of CR LF lines (no bare LF, no bare
# CR) whose lines are those of their sources; unpacks it and runs the .exe
# from there under wine against the Linux build's bytes, and reads the .exe's
# version resource with VERSION_PROBE (tests/windows/version_probe.cpp);
# makes two more Windows release builds under other umasks and time zones,
# without SOURCE_DATE_EPOCH (release_builds.sh), and checks that their .exe
# and zip have the same bytes, dated by the last commit in UTC, as the first
# zip is, and that with SOURCE_DATE_EPOCH set both carry it instead. Status
# 77: skipped. WINE_TMPDIR is the TMPDIR of every wine command in WINEPREFIX
# (wine_prefix.sh).
#   zip_test.sh WINDOWS_BUILD_DIR LINUX_PROGRAM WINE WINEPREFIX WINE_TMPDIR VERSION VERSION_PROBE
set -euo pipefail
windows_build=$1
linux_program=$2
wine=$3
export WINEPREFIX=$4 WINEDEBUG=-all
wine_tmpdir=$5
version=$6
version_probe=$7

if [ ! -f "$windows_build/CPackConfig.cmake" ]; then
  echo "Skipped: no Windows build (x86_64-w64-mingw32-g++ was not found)"
  exit 77
fi
case $wine in
  "" | *NOTFOUND) echo "Skipped: wine was not found when the build was configured"; exit 77 ;;
esac

. "$(dirname "$0")/../script_checks.sh" zip
. "$(dirname "$0")/release_builds.sh"
source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$windows_build/CMakeCache.txt")
expect_equal() {  # what, actual, expected
  if [ "$2" != "$3" ]; then
    fail "$1: got [$2], expected [$3]"
  fi
}

# The zip of the tests' Windows build, made in Tokyo (JST-9) under umask
# 0002, with the SOURCE_DATE_EPOCH that build was made with, or none: with
# another, cpack, which builds the folder again first, would link its .exe
# again while the Windows tests run it.
make_zip() {  # build folder, output folder
  (umask 0002 && TZ=JST-9 cpack --config "$1/CPackConfig.cmake" -G ZIP -B "$2") >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
}

# zip_entry_times ZIP: "DATE TIME NAME" for each entry of the central
# directory, read here: the DOS date and time, as a Windows user's tools show
# them, which are local times, without a time zone.
zip_entry_times() {
  local zip=$1 end count offset i time day name name_length extra_length comment_length
  number() {  # OFFSET BYTES: the little-endian number there
    od -An --endian=little -tu"$2" -j "$1" -N "$2" "$zip" | tr -d ' '
  }
  end=$(($(stat -c %s "$zip") - 22))
  [ "$(number "$end" 4)" -eq $((0x06054b50)) ] || { fail "$zip has no end record where expected"; return; }
  count=$(number $((end + 10)) 2)
  offset=$(number $((end + 16)) 4)
  for ((i = 0; i < count; i++)); do
    time=$(number $((offset + 12)) 2)
    day=$(number $((offset + 14)) 2)
    name_length=$(number $((offset + 28)) 2)
    extra_length=$(number $((offset + 30)) 2)
    comment_length=$(number $((offset + 32)) 2)
    # head stops reading the file, not a pipe, so that pipefail meets no SIGPIPE.
    name=$(head -c $((offset + 46 + name_length)) "$zip" | tail -c "$name_length")
    printf '%04d-%02d-%02d %02d:%02d:%02d %s\n' $(((day >> 9) + 1980)) $(((day >> 5) & 15)) \
      $((day & 31)) $((time >> 11)) $(((time >> 5) & 63)) $(((time & 31) * 2)) "$name"
    offset=$((offset + 46 + name_length + extra_length + comment_length))
  done
}

# check_dates ZIP EXE TIME: every entry of ZIP has the DOS time of TIME in
# UTC, and EXE the time stamp TIME.
check_dates() {
  local when
  when=$(TZ=UTC date -d "@$(($3 - $3 % 2))" '+%F %T')
  zip_entry_times "$1" | awk -v when="$when" '$1 " " $2 != when' >"$work/times"
  if [ -s "$work/times" ]; then
    fail "entries of $1 not dated $when (UTC):"
    cat "$work/times"
  fi
  expect_equal "the time stamp of $2" \
    "$(TZ=UTC x86_64-w64-mingw32-objdump -p "$2" | sed -n 's/^Time\/Date[[:space:]]*//p')" \
    "$(LC_ALL=C TZ=UTC date -d "@$3" '+%a %b %e %H:%M:%S %Y')"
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

# The .exe says what it is, in Properties, Details: its version resource, as
# objdump shows it and as GetFileVersionInfo reads it under wine.
x86_64-w64-mingw32-objdump -p "$work/unpacked/$name/ipv4-enum.exe" >"$work/headers"
grep -q 'Resource Directory \[\.rsrc\]' "$work/headers" || fail "the .exe has no resource directory"
status=0
TMPDIR=$wine_tmpdir setarch "$(uname -m)" -R "$wine" "$version_probe" \
  "$work/unpacked/$name/ipv4-enum.exe" >"$work/version.out" 2>"$work/version.err" || status=$?
expect_equal "the version probe's status (2: no version resource)" "$status" 0
copyright=$(grep -m 1 '^Copyright ' "$source/LICENSE")
expect_equal "the version resource" "$(tr -d '\r' <"$work/version.out")" "fixed file version=$version.0
fixed product version=$version.0
ProductName=ipv4-enum
FileDescription=write every IPv4 address, 0.0.0.0 to 255.255.255.255
FileVersion=$version
ProductVersion=$version
LegalCopyright=$copyright
CompanyName=ipv4-enum authors
OriginalFilename=ipv4-enum.exe"

# Two builders without SOURCE_DATE_EPOCH, in other folders, umasks and time
# zones, make the same .exe and zip, dated by the last commit.
date=$(commit_date)
if [ -z "$date" ]; then
  echo "Not compared: $source is neither a git checkout nor a tarball of one, so no commit dates its release"
else
  toolchain=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$windows_build/CMakeCache.txt")
  release_builds ZIP "-DCMAKE_TOOLCHAIN_FILE=$toolchain"
  cmp "$work/first/ipv4-enum.exe" "$work/second/ipv4-enum.exe" ||
    fail "two builders, under umasks 0022 and 0002 and in UTC and Tokyo, made two .exe files"
  cmp "$work/first/packages/$name.zip" "$work/second/packages/$name.zip" ||
    fail "two builders, under umasks 0022 and 0002 and in UTC and Tokyo, made two zips"
  check_dates "$work/first/packages/$name.zip" "$work/first/ipv4-enum.exe" "$date"
  check_dates "$zip" "$work/unpacked/$name/ipv4-enum.exe" "${SOURCE_DATE_EPOCH:-$date}"
  # With SOURCE_DATE_EPOCH, an odd second (a DOS time counts two), the zip
  # made in Tokyo carries it, in UTC, and so does the .exe linked again.
  SOURCE_DATE_EPOCH=1797897601 make_zip "$work/first" "$work/dated"
  check_dates "$work/dated/$name.zip" "$work/first/ipv4-enum.exe" 1797897601
fi

[ "$failures" -eq 0 ] || exit 1
echo "the zip holds the program, with its version, and the Windows README and licence as CR LF text, dated in UTC; the program runs; two builders make the same bytes"
