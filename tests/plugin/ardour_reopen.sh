#!/usr/bin/env bash
# Runs ardour_reopen.lua in headless Ardour 7 against the built VST3 module.
#   ardour_reopen.sh MODULE_SO PROGRAM PARAMETER VALUE TOLERANCE_DB
# Headless Ardour finds VST3 plug-ins only through its plug-in cache, so the
# bundle is indexed first with Ardour's scanner, all under a home of our own.
set -u
module=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
scanner=/usr/lib/ardour7/ardour-vst3-scanner

for tool in ardour7-lua "$scanner"; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool not found (scripts/setup installs Ardour)"; exit 1; }
done

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
log=$home/ardour.log
fail() { echo "--- Ardour output"; cat "$log"; echo "FAIL: $*"; exit 1; }

export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache XDG_DATA_HOME=$home/.local/share
unset VST3_PATH

# The bundle (three levels above its module) where Ardour looks for VST3 plug-ins.
source_bundle=$(dirname "$(dirname "$(dirname "$module")")")
bundle=$home/.vst3/$(basename "$source_bundle")
mkdir -p "$home/.vst3"
ln -s "$source_bundle" "$bundle"

LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -f -q "$bundle" >"$log" 2>&1 || fail "the scanner could not index $bundle"

# Inside ctest's own time limit, so that a hang still shows Ardour's output.
timeout -k 10 240 ardour7-lua "$here/ardour_reopen.lua" "$home/session" "$@" >>"$log" 2>&1
status=$?
verdict=$(grep -m1 "^FAIL: " "$log")
[ -z "$verdict" ] || fail "${verdict#FAIL: }"
[ "$status" -eq 0 ] || fail "ardour7-lua ended with status $status"
grep -q "^reopen: PASS" "$log" || fail "the script ended without its verdict"
grep "^reopen: " "$log"
