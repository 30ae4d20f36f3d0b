#!/usr/bin/env bash
# Builds the source tarball from the build tree and checks that it is one
# .tar.xz holding the sources and nothing else: in a git checkout, exactly the
# files git knows (tracked, or new and not ignored); elsewhere, no build tree.
#   source_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1
source=$2
version=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/ipv4-enum-source.XXXXXX")
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackSourceConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
made=$(cd "$work/out" && find . -maxdepth 1 -type f | sort | tr '\n' ' ')
if [ "$made" != "./ipv4-enum-${version}.tar.xz " ]; then
  echo "FAILED: made [$made], expected the one tarball ipv4-enum-${version}.tar.xz"
  exit 1
fi
tar -tJf "$work/out/ipv4-enum-${version}.tar.xz" | grep -v '/$' |
  sed "s|^ipv4-enum-${version}/||" | sort >"$work/packed"

if [ -d "$source/.git" ] && command -v git >/dev/null; then
  git -C "$source" ls-files --cached --others --exclude-standard | sort -u >"$work/known"
  # A file deleted but not yet committed is known to git and rightly absent.
  while read -r file; do
    [ -e "$source/$file" ] && echo "$file"
  done <"$work/known" >"$work/present"
  if ! diff "$work/present" "$work/packed" >"$work/diff"; then
    echo "FAILED: the tarball differs from the files of the source tree (< only in the tree, > only in the tarball):"
    cat "$work/diff"
    exit 1
  fi
else
  if grep -E '(^|/)CMakeCache\.txt$|^build[^/]*/' "$work/packed"; then
    echo "FAILED: the tarball holds a build tree"
    exit 1
  fi
  grep -qx CMakeLists.txt "$work/packed" || { echo "FAILED: no CMakeLists.txt"; exit 1; }
fi
echo "the source tarball holds the $(wc -l <"$work/packed") files of the source tree and nothing else"
