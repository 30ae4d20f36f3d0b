#!/bin/sh
# Makes ("setup") or removes ("cleanup") the wine prefix that the Windows tests
# share: one per test run, with a wine server kept alive meanwhile so that each
# start of the program costs a fraction of a second.
#   wine_prefix.sh setup|cleanup PREFIX WINE TMPDIR
# WINE is the wine command found when the build was configured, or empty; the
# step is then skipped (status 77). TMPDIR, a folder inside PREFIX, is wine's
# TMPDIR in every wine command of the tests: the server keeps its folder (its
# socket and its lock) there, not in /tmp, and the prefix's removal, once the
# server is gone, removes it too.
set -eu
action=$1
prefix=$2
wine=${3:-}
tmpdir=$4
case $wine in
  "" | *NOTFOUND) echo "Skipped: wine was not found when the build was configured"; exit 77 ;;
esac
bin=$(dirname "$wine")
export WINEPREFIX="$prefix" WINEDEBUG=-all TMPDIR="$tmpdir"
# No Mono or Gecko installers and no desktop menu entries: the tests need none.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

log="$prefix.log"

# Ends the prefix's server, if one runs, and waits until it is gone. Without the
# TMPDIR folder wine can reach no server, and would make none.
stop_server() {
  if [ -d "$tmpdir" ]; then
    "$bin/wineserver" -k </dev/null >/dev/null 2>&1 || true
  fi
}

case $action in
  setup)
    stop_server
    rm -rf "$prefix"
    mkdir -p "$prefix" "$tmpdir"
    # The server and the services that wineboot starts outlive this script;
    # none of them may hold the test runner's output open, or it would wait
    # for them. The server stays up to five minutes after its last client.
    # Wine's processes run without address randomization, as in the tests
    # (run_under_wine in tests/e2e/launcher.cpp says why).
    status=0
    {
      "$bin/wineserver" -p300 && setarch "$(uname -m)" -R "$bin/wineboot" --init
    } </dev/null >"$log" 2>&1 || status=$?
    if [ "$status" -ne 0 ] || [ ! -d "$prefix/drive_c/windows" ]; then
      cat "$log"
      echo "wine could not make the prefix $prefix (status $status)"
      exit 1
    fi
    ;;
  cleanup)
    stop_server
    # Where the user has a runtime folder, the server keeps its folder there
    # instead, named after the prefix's device and inode, whatever TMPDIR says.
    runtime=/run/user/$(id -u)/wine
    if [ -d "$prefix" ] && [ -d "$runtime" ]; then
      rm -rf "$runtime/server-$(stat -c %D "$prefix")-$(printf %x "$(stat -c %i "$prefix")")"
      rmdir "$runtime" 2>/dev/null || true
    fi
    rm -rf "$prefix" "$log"
    ;;
  *)
    echo "usage: $0 setup|cleanup PREFIX WINE TMPDIR" >&2
    exit 2
    ;;
esac
