#!/usr/bin/env bash
# The release workflows as the README gives them, each where it is meant to
# run, without SOURCE_DATE_EPOCH. In a checkout (a copy of this tree's
# tracked files as they are now, committed in a repository of its own),
# `cmake --workflow --preset release` ends with status 0 and gives the .deb
# and the source tarball. That tarball unpacked in a folder of its own is no
# checkout: there `cmake --workflow --preset deb` must end with status 0 and
# give the checkout's .deb, byte for byte (dated by the commit time that the
# tarball carries), and `cmake --workflow --preset release` must stop at the
# tarball, with an error that names the deb workflow, and leave no tarball.
# Both in a folder outside any repository and in one inside another
# repository, where git finds a last commit, of another time, that does not
# hold the unpacked files.
# Status 77: skipped.
#   workflow_test.sh SOURCE_DIR VERSION
set -euo pipefail
source=$1
version=$2

for tool in git:git xz:xz-utils dpkg-deb:dpkg-dev dpkg-shlibdeps:dpkg-dev; do
  if ! command -v "${tool%%:*}" >/dev/null; then
    echo "Skipped: ${tool%%:*} was not found (Debian: ${tool#*:})"
    exit 77
  fi
done
if ! git -C "$source" rev-parse --verify -q HEAD >/dev/null 2>&1; then
  echo "Skipped: $source is not a git checkout with a commit; the release workflow runs in one"
  exit 77
fi

. "$(dirname "$0")/../script_checks.sh" workflow
. "$(dirname "$0")/committed_copy.sh"
unset SOURCE_DATE_EPOCH

# workflow TREE PRESET LOG: runs the workflow PRESET in TREE, as its user
# does, its output in LOG.
workflow() {
  (cd "$1" && cmake --workflow --preset "$2") >"$3" 2>&1
}

checkout=$work/checkout
committed_copy "$source" "$checkout"
deb_name=ipv4-enum_${version}_$(dpkg --print-architecture).deb
tarball_name=ipv4-enum-${version}.tar.xz
workflow "$checkout" release "$work/checkout.log" || { cat "$work/checkout.log"; exit 1; }
deb=$checkout/build-release/packages/$deb_name
tarball=$checkout/build-release/packages/$tarball_name
for made in "$deb" "$tarball"; do
  [ -f "$made" ] || fail "the release workflow in a checkout made no $(basename "$made")"
done
[ "$failures" -eq 0 ] || exit 1

other=$work/other
git init -q "$other"
echo other >"$other/other.txt"
git -C "$other" add other.txt
GIT_COMMITTER_DATE='2001-02-03T04:05:06Z' git -C "$other" -c user.name=test \
  -c user.email=test@example.invalid commit -q --date='2001-02-03T04:05:06Z' -m other

for place in "$work/plain" "$other/unpacked"; do
  mkdir "$place"
  tar -C "$place" -xJf "$tarball"
  tree=$place/ipv4-enum-${version}
  if ! workflow "$tree" deb "$place.deb.log"; then
    fail "cmake --workflow --preset deb failed in the tarball unpacked in $place:"
    cat "$place.deb.log"
    continue
  fi
  cmp -s "$tree/build-release/packages/$deb_name" "$deb" ||
    fail "the tarball unpacked in $place gave another .deb than the checkout's"
  if workflow "$tree" release "$place.release.log"; then
    fail "cmake --workflow --preset release made a source tarball in the tarball unpacked in $place"
  fi
  # CMake wraps an error's lines: the pointer may span two of them.
  tr -s ' \n' '  ' <"$place.release.log" | grep -qF 'cmake --workflow --preset deb builds the .deb alone' ||
    fail "the release workflow's error in the tarball unpacked in $place does not name the deb workflow:
$(cat "$place.release.log")"
  [ ! -e "$tree/build-release/packages/$tarball_name" ] ||
    fail "the release workflow left a tarball in the tarball unpacked in $place"
done

[ "$failures" -eq 0 ] || exit 1
echo "the release workflow in a checkout ends with status 0; in its tarball, unpacked outside any repository and inside one, the deb workflow ends with status 0 and gives the same .deb, and the release workflow stops at the tarball, naming the deb workflow"
