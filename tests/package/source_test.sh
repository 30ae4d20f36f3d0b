#!/usr/bin/env bash
# The source tarball is git archive's, of the last commit: exactly the files
# git tracks. A copy of this tree's tracked files as they are now (so that
# the packaging rules under test are the tree's own, edits included) is made
# a repository of its own with one commit, gets stray files of the kinds
# found in a working folder (a range file, a compressed copy, an editor's
# backup, an untracked source, a build folder) and is configured. Its
# tarball, made by the target source_tarball, must hold the commit's files
# (git ls-files), each with the mode git records, and no stray, and carry
# the commit's time in cmake/commit_time.txt, by which a build of the
# tarball dates its release; made again after every file's time stamp
# changed, in a second build folder under umask 0002 and in Tokyo's time
# zone, it must have the same bytes. An
# uncommitted edit of a tracked file is refused by name, and leaves no
# tarball behind; cpack asked for a source package refuses too. Without git
# or xz, or outside a checkout, the test skips with the reason. Status 77:
# skipped.
#   source_test.sh SOURCE_DIR VERSION
set -euo pipefail
source=$1
version=$2

for tool in git:git xz:xz-utils; do
  if ! command -v "${tool%%:*}" >/dev/null; then
    echo "Skipped: ${tool%%:*} was not found (Debian: ${tool#*:}); the source tarball is git archive's, compressed by xz"
    exit 77
  fi
done
if ! git -C "$source" rev-parse --verify -q HEAD >/dev/null 2>&1; then
  echo "Skipped: $source is not a git checkout with a commit; the source tarball is made from one"
  exit 77
fi

. "$(dirname "$0")/../script_checks.sh" source
. "$(dirname "$0")/committed_copy.sh"

clone=$work/clone
committed_copy "$source" "$clone"
strays=(IpRange.txt ip.gz notes.txt~ src/output/stray.cpp stray-folder/file build-x/CMakeCache.txt)
for stray in "${strays[@]}"; do
  mkdir -p "$clone/$(dirname "$stray")"
  echo stray >"$clone/$stray"
done
build=$clone/build
cmake -S "$clone" -B "$build" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
tarball=$build/packages/ipv4-enum-${version}.tar.xz

# make_tarball LOG: builds the target source_tarball, its output in LOG.
make_tarball() {
  cmake --build "$build" --target source_tarball >"$1" 2>&1
}

make_tarball "$work/first.log" || { cat "$work/first.log"; exit 1; }
made=$(cd "$build/packages" && find . -maxdepth 1 -type f | sort | tr '\n' ' ')
if [ "$made" != "./ipv4-enum-${version}.tar.xz " ]; then
  fail "made [$made], expected the one tarball ipv4-enum-${version}.tar.xz"
fi
# Each file with its mode as git records it (100644 or 100755), against
# what the tarball holds under ipv4-enum-VERSION/.
git -C "$clone" -c core.quotePath=false ls-files -s |
  awk '{ mode = $1 == "100755" ? "-rwxr-xr-x" : $1 == "100644" ? "-rw-r--r--" : $1;
         sub(/^[^\t]*\t/, ""); print mode " " $0 }' | LC_ALL=C sort >"$work/tracked"
tar -tvJf "$tarball" | awk -v top="ipv4-enum-${version}/" '
  $1 !~ /^d/ { name = $0; for (i = 0; i < 5; i++) sub(/^[^ ]+ +/, "", name)
               print $1 " " (index(name, top) == 1 ? substr(name, length(top) + 1) : "(outside) " name) }' |
  LC_ALL=C sort >"$work/packed"
if ! diff "$work/tracked" "$work/packed" >"$work/diff"; then
  fail "the tarball is not the files git tracks, with their modes (< tracked only, > packed only):"
  cat "$work/diff"
fi
for stray in "${strays[@]}"; do
  if grep -qF " $stray" "$work/packed"; then
    fail "the stray file $stray was packed"
  fi
done

# The time a build of the tarball dates its release by is the commit's.
commit_time=$(tar -xOJf "$tarball" "ipv4-enum-${version}/cmake/commit_time.txt" 2>&1 || true)
if [ "$commit_time" != "$(git -C "$clone" log -1 --format=%ct)" ]; then
  fail "the tarball's cmake/commit_time.txt holds [$commit_time], not the commit's time"
fi

# The same commit, the same bytes, whatever the files' time stamps, the
# build folder, the umask and the time zone.
git -C "$clone" ls-files -z | (cd "$clone" && xargs -0 touch -d '2001-02-03 04:05:06')
second=$clone/build-second
(umask 0002 && TZ=JST-9 cmake -S "$clone" -B "$second" &&
   TZ=JST-9 cmake --build "$second" --target source_tarball) >"$work/second.log" 2>&1 ||
  { cat "$work/second.log"; exit 1; }
cmp -s "$tarball" "$second/packages/ipv4-enum-${version}.tar.xz" ||
  fail "the same commit gave a tarball of other bytes"

# An uncommitted edit of a tracked file: refused by name, no tarball left.
echo edited >>"$clone/src/control/main.cpp"
if make_tarball "$work/edited.log"; then
  fail "a tree with an uncommitted edit was packed"
fi
grep -q 'src/control/main.cpp' "$work/edited.log" ||
  fail "the refusal of an uncommitted edit does not name the file: $(cat "$work/edited.log")"
[ ! -e "$tarball" ] || fail "a refused tarball left $tarball behind"

# cpack's own source package would pack the folder as it is: refused.
if (cd "$build" && cpack --config CPackSourceConfig.cmake) >"$work/cpack.log" 2>&1; then
  fail "cpack made a source package of its own"
fi
grep -q 'source_tarball' "$work/cpack.log" ||
  fail "cpack's refusal does not name the target source_tarball: $(cat "$work/cpack.log")"

[ "$failures" -eq 0 ] || exit 1
echo "the source tarball holds the $(wc -l <"$work/packed") files git tracks with their modes, strays left out, the same bytes again, and an uncommitted edit is refused"
