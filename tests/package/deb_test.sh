#!/usr/bin/env bash
# Builds the .deb from the build tree into OUT_DIR under umask 0002 (for
# lintian_test.sh and manual_test.sh too), checks its fields and files, their
# modes, owners and times, the changelog's and the manual page's version and
# date, and the hardening of its program; unpacks it with dpkg-deb -x into a
# temporary folder and runs the program from there; makes two more release
# builds under other umasks and time zones, without SOURCE_DATE_EPOCH
# (release_builds.sh), and checks that their .debs have the same bytes,
# dated by the last commit; installs the build into a temporary prefix, with
# the user's page as its README. Status 77: skipped.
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
. "$(dirname "$0")/release_builds.sh"
expect_equal() {  # what, actual, expected
  if [ "$2" != "$3" ]; then
    fail "$1: got [$2], expected [$3]"
  fi
}

# The package of the tests' build, made under umask 0002, a desktop user's on
# several distributions, which must not show in it, and with the
# SOURCE_DATE_EPOCH that build was made with, or none: cpack builds the folder
# again first, and with another date would link the tests' Windows build
# again while the Windows tests run it. Everything it carries is dated by
# that SOURCE_DATE_EPOCH, else by the last commit.
date=$(commit_date)
main_date=${SOURCE_DATE_EPOCH:-$date}
make_deb() {  # build folder, output folder
  (umask 0002 && cpack --config "$1/CPackConfig.cmake" -G DEB -B "$2") >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
}

# check_modes_and_times DEB TIME: the ar members (each header read here) are
# debian-binary, control.tar.gz and data.tar.gz, owned by 0/0 with mode
# 100644 and dated TIME; in data.tar every folder has the mode 0755, the
# program 0755 and every other file 0644, all owned by root and dated TIME.
check_modes_and_times() {
  local deb=$1 time=$2 offset=8 size header name mtime uid gid mode length members=""
  size=$(stat -c %s "$deb")
  while [ "$offset" -lt "$size" ]; do
    # head stops reading the file, not a pipe: no writer of the pipeline is cut
    # short (SIGPIPE), which pipefail would take for a failure.
    header=$(head -c "$((offset + 58))" "$deb" | tail -c 58)
    read -r name mtime uid gid mode length <<<"$header"
    members+="$name $mtime $uid/$gid $mode; "
    offset=$((offset + 60 + length + length % 2))
  done
  expect_equal "the ar members of $(basename "$deb")" "$members" \
    "debian-binary $time 0/0 100644; control.tar.gz $time 0/0 100644; data.tar.gz $time 0/0 100644; "
  dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar --full-time -tvf - |
    awk -v when="$(TZ=UTC date -d "@$time" '+%F %T')" '
      { mode = $6 ~ /\/$/ ? "drwxr-xr-x" : $6 == "./usr/bin/ipv4-enum" ? "-rwxr-xr-x" : "-rw-r--r--"
        if ($1 != mode || $2 != "root/root" || $4 " " $5 != when)
          print "  " $0 " (expected " mode " root/root " when ")" }' >"$work/entries"
  if [ -s "$work/entries" ]; then
    fail "entries of $(basename "$deb") with another mode, owner or time:"
    cat "$work/entries"
  fi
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
./usr/share/doc/ipv4-enum/README ./usr/share/doc/ipv4-enum/changelog.gz \
./usr/share/doc/ipv4-enum/copyright ./usr/share/man/man1/ipv4-enum.1.gz "
[ -z "$main_date" ] || check_modes_and_times "$deb" "$main_date"
program=$root/usr/bin/ipv4-enum
manual=$root/usr/share/man/man1/ipv4-enum.1.gz
[ -x "$program" ] || fail "the program is not executable"
expect_equal "the changelog's first line" \
  "$(gzip -dc "$root/usr/share/doc/ipv4-enum/changelog.gz" | head -n 1)" \
  "ipv4-enum (${version}) unstable; urgency=medium"
# check_dates ROOT TIME: the changelog and the manual page unpacked in ROOT
# are dated TIME.
check_dates() {
  expect_equal "the changelog's date" \
    "$(gzip -dc "$1/usr/share/doc/ipv4-enum/changelog.gz" | sed -n 's/^ -- .*>  //p')" \
    "$(LC_ALL=C date -u -d "@$2" '+%a, %d %b %Y %H:%M:%S +0000')"
  expect_equal "the manual page's version and date" \
    "$(gzip -dc "$1/usr/share/man/man1/ipv4-enum.1.gz" |
       sed -n 's/^\.TH IPV4-ENUM 1 \([^ ]*\) "ipv4-enum \([^"]*\)".*/\1 \2/p')" \
    "$(date -u -d "@$2" +%F) $version"
}
[ -z "$main_date" ] || check_dates "$root" "$main_date"

# Hardened as Debian builds: position independent, full RELRO with
# bind-now, the stack protector in its code, and every source of the program
# compiled with -Werror=format-security and with _FORTIFY_SOURCE (the
# compiler's own definition counts).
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
# without_flag FLAG: "N of M", the program's objects compiled without FLAG.
without_flag() {
  awk -v flag=" $1 " '
    /^ *"command": .* -o CMakeFiles\/(ipv4enum_core|ipv4-enum)\.dir\// {
      all++
      if (index($0, flag) == 0) bare++
    }
    END { printf "%d of %d", bare + 0, all + 0 }' "$compile_commands"
}
if [ ! -f "$compile_commands" ]; then
  fail "no $compile_commands to read the program's compile commands from"
else
  flags=(-Werror=format-security)
  if grep -q '^IPV4_ENUM_FORTIFY_UNSET:INTERNAL=1$' "$build/CMakeCache.txt"; then
    flags+=(-D_FORTIFY_SOURCE=2)
  fi
  for flag in "${flags[@]}"; do
    counts=$(without_flag "$flag")
    case $counts in
      "0 of 0" | [1-9]*) fail "objects of the program compiled without $flag: $counts" ;;
    esac
  done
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

# Two builders without SOURCE_DATE_EPOCH, in other folders, umasks and time
# zones, make the same package, dated by the last commit; with
# SOURCE_DATE_EPOCH (a time of day that is not midnight, and a date of no
# earlier entry) it carries that date instead.
if [ -z "$date" ]; then
  echo "Not compared: $source is neither a git checkout nor a tarball of one, so no commit dates its release"
else
  release_builds DEB
  first=$work/first/packages/$(basename "$deb")
  cmp "$first" "$work/second/packages/$(basename "$deb")" ||
    fail "two builders, under umasks 0022 and 0002 and in UTC and Tokyo, made two .debs"
  check_modes_and_times "$first" "$date"
  SOURCE_DATE_EPOCH=1800000000 make_deb "$work/first" "$work/dated"
  check_modes_and_times "$work/dated/$(basename "$deb")" 1800000000
  dpkg-deb -x "$work/dated/$(basename "$deb")" "$work/dated-root"
  check_dates "$work/dated-root" 1800000000
fi

# cmake --install: the program in bin/, the manual page in share/man/man1, and
# in share/doc the user's page as README, not the repository's README.md,
# whose build folder and developers' files are not installed.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
doc=$work/prefix/share/doc/ipv4-enum
for file in bin/ipv4-enum share/man/man1/ipv4-enum.1.gz share/doc/ipv4-enum/copyright \
            share/doc/ipv4-enum/README; do
  [ -f "$work/prefix/$file" ] || fail "cmake --install put nothing at $file"
done
[ ! -e "$doc/README.md" ] || fail "cmake --install put the repository's README.md in share/doc"
if [ -f "$doc/README" ]; then
  cmp -s "$doc/README" "$root/usr/share/doc/ipv4-enum/README" ||
    fail "the README of cmake --install is not the .deb's"
  if grep -nE '\./build|build/|DEVELOPING|bench/|tests/|\.md\b' "$doc/README" >"$work/repository-paths"; then
    fail "the installed README names files of the repository, which are not installed:"
    cat "$work/repository-paths"
  fi
fi

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "the .deb builds, unpacks and runs, with fixed modes and times, and two builders make the same bytes"
