# Sourced by the package tests after script_checks.sh: two release builds of
# the sources in $source, made as two builders would make them, so that the
# test can compare their bytes. Each is configured, its program built (the
# tests are not) and packaged, in a folder of its own under $work, with
# SOURCE_DATE_EPOCH unset; the first under umask 0022 in UTC, the second
# under umask 0002 in Tokyo's time zone (JST-9: nine hours ahead of UTC, a
# POSIX TZ string, which needs no tzdata). They run at the same time.
#   release_builds GENERATOR [CMAKE ARGUMENTS...]
#       packages into $work/first/packages and $work/second/packages
#   commit_date
#       prints the time of the sources' last commit, which the release
#       carries without SOURCE_DATE_EPOCH, or nothing where none is known

# release_build FOLDER UMASK TZ GENERATOR [CMAKE ARGUMENTS...]
release_build() {
  local folder=$1 mask=$2 zone=$3 generator=$4
  shift 4
  (
    umask "$mask"
    export TZ=$zone
    unset SOURCE_DATE_EPOCH
    cmake -S "$source" -B "$folder" -DCMAKE_BUILD_TYPE=Release "$@" &&
      cmake --build "$folder" --target ipv4-enum &&
      cpack --config "$folder/CPackConfig.cmake" -G "$generator" -B "$folder/packages"
  ) >"$folder.log" 2>&1
}

release_builds() {
  local first second status=0
  release_build "$work/first" 0022 UTC "$@" &
  first=$!
  release_build "$work/second" 0002 JST-9 "$@" &
  second=$!
  wait "$first" || { status=1; cat "$work/first.log"; }
  wait "$second" || { status=1; cat "$work/second.log"; }
  [ "$status" -eq 0 ] || { echo "FAILED: a release build failed"; exit 1; }
}

commit_date() {
  local date=""
  [ ! -f "$source/cmake/commit_time.txt" ] || date=$(head -n 1 "$source/cmake/commit_time.txt")
  case $date in
    "" | *[!0-9]*) date=$(git -C "$source" log -1 --format=%ct HEAD 2>/dev/null || true) ;;
  esac
  echo "$date"
}
