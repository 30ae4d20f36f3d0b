#!/usr/bin/env bash
# The source tarball holds exactly the files git tracks. First the tarball of
# this build is made and its file list compared with `git ls-files` of the
# source tree, both ways; then a copy of the tracked files gets stray
# files of the kinds found in a working folder (a range file, a compressed
# copy, an editor's backup, an untracked source, a build folder), is
# configured, and its tarball must hold the copy's tracked files and no
# stray. The tarball is made from a git checkout only: without git, or
# outside a checkout, the test skips with the reason. Status 77: skipped.
#   source_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1
source=$2
version=$3

if ! command -v git >/dev/null; then
  echo "Skipped: git was not found (Debian: git); the source tarball is made from a git checkout"
  exit 77
fi
if ! git -C "$source" rev-parse --verify -q HEAD >/dev/null 2>&1; then
  echo "Skipped: $source is not a git checkout with a commit; the source tarball is made from one"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/ipv4-enum-source.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# check_tarball BUILD_DIR TREE OUT_DIR: packs BUILD_DIR's source tarball into
# OUT_DIR and compares its files with what git tracks in TREE.
check_tarball() {
  local build=$1 tree=$2 out=$3
  cpack --config "$build/CPackSourceConfig.cmake" -B "$out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
  local made
  made=$(cd "$out" && find . -maxdepth 1 -type f | sort | tr '\n' ' ')
  if [ "$made" != "./ipv4-enum-${version}.tar.xz " ]; then
    echo "FAILED: made [$made], expected the one tarball ipv4-enum-${version}.tar.xz"
    exit 1
  fi
  tar -tJf "$out/ipv4-enum-${version}.tar.xz" | grep -v '/$' |
    sed "s|^ipv4-enum-${version}/||" | LC_ALL=C sort >"$out/packed"
  git -C "$tree" -c core.quotePath=false ls-files | LC_ALL=C sort >"$out/tracked"
  if ! diff "$out/tracked" "$out/packed" >"$out/diff"; then
    echo "FAILED: the tarball of $tree is not the files git tracks (< tracked only, > packed only):"
    cat "$out/diff"
    failures=$((failures + 1))
  fi
}

check_tarball "$build" "$source" "$work/out"

# A copy of the tree's tracked files, as they are now, made a repository of
# its own that tracks them all (in its index: nothing is committed), with
# strays of every kind beside them.
clone=$work/clone
mkdir "$clone"
git -C "$source" ls-files -z | tar -C "$source" --null -T - -cf - | tar -C "$clone" -xf -
git -C "$clone" init -q
git -C "$clone" add -A
strays=(IpRange.txt ip.gz notes.txt~ src/output/stray.cpp stray-folder/file build-x/CMakeCache.txt)
for stray in "${strays[@]}"; do
  mkdir -p "$clone/$(dirname "$stray")"
  echo stray >"$clone/$stray"
done
cmake -S "$clone" -B "$clone/build" >"$work/clone.log" 2>&1 || { cat "$work/clone.log"; exit 1; }
check_tarball "$clone/build" "$clone" "$work/clone-out"
for stray in "${strays[@]}"; do
  if grep -qxF "$stray" "$work/clone-out/packed"; then
    echo "FAILED: the stray file $stray was packed"
    failures=$((failures + 1))
  fi
done

[ "$failures" -eq 0 ] || exit 1
echo "the source tarball holds the $(wc -l <"$work/out/packed") files git tracks and nothing else, strays left out"
