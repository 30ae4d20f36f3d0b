# Sourced by the package tests that need a git checkout of this tree as it is
# now: the packaging rules under test are then the tree's own, uncommitted
# edits included.
#   committed_copy SOURCE_DIR DEST
#       copies the files git tracks in SOURCE_DIR, as they are now, into the
#       new folder DEST and commits them there, in a repository of its own
committed_copy() {
  mkdir "$2"
  git -C "$1" ls-files -z | tar -C "$1" --null -T - -cf - | tar -C "$2" -xf -
  git -C "$2" init -q
  git -C "$2" add -A
  git -C "$2" -c user.name=test -c user.email=test@example.invalid commit -q -m copy
}
