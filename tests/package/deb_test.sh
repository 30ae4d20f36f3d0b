#!/usr/bin/env bash
# Builds the .deb from the build tree into OUT_DIR, checks its fields and
# files, the changelog's and the manual page's version and date, and the
# hardening of its program; unpacks it with dpkg-deb -x into a temporary
# folder and runs the program from there; builds the program again in a
# second folder and checks that its .deb has the same bytes; installs the
# build into a temporary prefix. Status 77: skipped.
#   deb_test.sh BUILD_DIR SOURCE_DIR VERSION OUT_DIR
set -euo pipefail
build=$1
source=$2
version=$3
out=$4

for tool in dpkg-deb:dpkg-dev dpkg-shlibdeps:dpkg-dev readelf:binutils; do
  if ! command -v "${tool%%:*}" >/dev/null; then
    echo "Skipped: ${tool%%:*} was not found (Debian: ${tool#*:})"
    exit 77
  fi
done

. "$(dirname "$0")/../script_checks.sh" deb
expect_equal() {  # what, actual, expected
  if [ "$2" != "$3" ]; then
    fail "$1: got [$2], expected [$3]"
  fi
}

# The same sources and the same time stamp must give the same package. The
# changelog and the manual page are dated by it: a time of day that is not
# midnight, and a date of no earlier entry.
export SOURCE_DATE_EPOCH=1800000000
make_deb() {  # build folder, output folder
  cpack --config "$1/CPackConfig.cmake" -G DEB -B "$2" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
}

rm -rf "$out"
make_deb "$build" "$out"
debs=("$out"/*.deb)
expect_equal "packages made" "${#debs[@]}" 1
deb=${debs[0]}
expect_equal "file name" "$(basename "$deb")" "ipv4-enum_${version}_$(dpkg --print-architecture).deb"
expect_equal "Package" "$(dpkg-deb -f "$deb" Package)" ipv4-enum
expect_equal "Version" "$(dpkg-deb -f "$deb" Version)" "$version"
expect_equal "Maintainer" "$(dpkg-deb -f "$deb" Maintainer)" \
  "ipv4-enum authors <maintainers@ipv4-enum.invalid>"
case $(dpkg-deb -f "$deb" Depends) in
  *libc6*) ;;
  *) fail "Depends does not name libc6: [$(dpkg-deb -f "$deb" Depends)]" ;;
esac

root=$work/root
dpkg-deb -x "$deb" "$root"
listing=$(cd "$root" && find . -type f | sort | tr '\n' ' ')
expect_equal "files" "$listing" "./usr/bin/ipv4-enum ./usr/share/doc/ipv4-enum/LICENSE \
./usr/share/doc/ipv4-enum/README.md ./usr/share/doc/ipv4-enum/changelog.gz \
./usr/share/doc/ipv4-enum/copyright ./usr/share/man/man1/ipv4-enum.1.gz "
program=$root/usr/bin/ipv4-enum
manual=$root/usr/share/man/man1/ipv4-enum.1.gz
[ -x "$program" ] || fail "the program is not executable"
expect_equal "the changelog's first line" \
  "$(gzip -dc "$root/usr/share/doc/ipv4-enum/changelog.gz" | head -n 1)" \
  "ipv4-enum (${version}) unstable; urgency=medium"
expect_equal "the changelog's date" \
  "$(gzip -dc "$root/usr/share/doc/ipv4-enum/changelog.gz" | sed -n 's/^ -- .*>  //p')" \
  "$(LC_ALL=C date -u -d "@$SOURCE_DATE_EPOCH" '+%a, %d %b %Y %H:%M:%S +0000')"
expect_equal "the manual page's version and date" \
  "$(gzip -dc "$manual" | sed -n 's/^\.TH IPV4-ENUM 1 \([^ ]*\) "ipv4-enum \([^"]*\)".*/\1 \2/p')" \
  "$(date -u -d "@$SOURCE_DATE_EPOCH" +%F) $version"

# Hardened as Debian builds: position independent, full RELRO with
# bind-now, the stack protector in its code, and every source of the program
# compiled with _FORTIFY_SOURCE (the compiler's own definition counts).
# lintian_test.sh checks the same through lintian's hardening tags.
elf_header=$(readelf -hW "$program")
case $elf_header in
  *"Type:"*"DYN"*) ;;
  *) fail "the program is not position independent: $(grep Type: <<<"$elf_header")" ;;
esac
readelf -lW "$program" | grep -q '^ *GNU_RELRO ' || fail "the program has no RELRO segment"
readelf -dW "$program" | grep -q '(FLAGS_1).*\bNOW\b' || fail "the program is not linked with -z now"
readelf --dyn-syms -W "$program" | grep -q ' __stack_chk_fail' ||
  fail "the program calls no stack protector check"
# The compile database lists each object's command; the program's objects are
# those of the targets ipv4enum_core and ipv4-enum.
compile_commands=$build/compile_commands.json
if [ ! -f "$compile_commands" ]; then
  fail "no $compile_commands to read the program's compile commands from"
elif grep -q '^IPV4_ENUM_FORTIFY_UNSET:INTERNAL=1$' "$build/CMakeCache.txt"; then
  counts=$(awk '
    /^ *"command": .* -o CMakeFiles\/(ipv4enum_core|ipv4-enum)\.dir\// {
      all++
      if (index($0, " -D_FORTIFY_SOURCE=2 ") == 0) bare++
    }
    END { printf "%d of %d", bare + 0, all + 0 }' "$compile_commands")
  case $counts in
    "0 of 0" | [1-9]*) fail "objects of the program compiled without -D_FORTIFY_SOURCE=2: $counts" ;;
  esac
fi

# The unpacked program, in a folder of its own as the current directory.
mkdir "$work/run"
cd "$work/run"
status=0
printf '3\n' | "$program" >"$work/invalid.out" 2>"$work/invalid.err" || status=$?
expect_equal "status after choice 3" "$status" 1
expect_equal "standard error after choice 3" "$(cat "$work/invalid.err")" ""
printf '\r\n\r\nError! Invalid input.\r\n\r\n' >"$work/invalid.tail"
tail -c "$(wc -c <"$work/invalid.tail")" "$work/invalid.out" | cmp -s - "$work/invalid.tail" ||
  fail "choice 3 does not end with two line ends and the message: [$(tail -c 40 "$work/invalid.out")]"
first=$(head -n 1 "$work/invalid.out")
expect_equal "first line" "$first" \
  $'This program will print the whole IPv4 range 0.0.0.0 - 255.255.255.255\r'

# Choice 1 into a pipe whose reader goes away after the first lines: those
# lines, then status 1.
run_choice_1() {
  local status=0
  printf '1\n' | "$program" 2>"$work/screen.err" || status=$?
  echo "status $status" >"$work/screen.status"
}
lines=$(run_choice_1 | { tail -n +16 || true; } | head -n 3 | tr -d '\r' | tr '\n' ' ')
expect_equal "first address lines" "$lines" "0.0.0.0 0.0.0.1 0.0.0.2 "
expect_equal "status once the reader went away" "$(cat "$work/screen.status")" "status 1"
expect_equal "standard error with choice 1" "$(cat "$work/screen.err")" ""
[ ! -e IpRange.txt ] || fail "choice 1 made IpRange.txt"

# A second build folder of the same sources gives the same package.
cmake -S "$source" -B "$work/second" -DCMAKE_BUILD_TYPE=Release >"$work/second.log" 2>&1 &&
  cmake --build "$work/second" --target ipv4-enum >>"$work/second.log" 2>&1 ||
  { cat "$work/second.log"; exit 1; }
make_deb "$work/second" "$work/second-out"
cmp "$deb" "$work/second-out/$(basename "$deb")" ||
  fail "the .deb from a second build folder has other bytes"

# cmake --install: the program in bin/, the manual page in share/man/man1.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for file in bin/ipv4-enum share/man/man1/ipv4-enum.1.gz share/doc/ipv4-enum/copyright; do
  [ -f "$work/prefix/$file" ] || fail "cmake --install put nothing at $file"
done

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "the .deb builds, unpacks and runs, and a second build gives the same bytes"
