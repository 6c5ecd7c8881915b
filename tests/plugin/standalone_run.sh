#!/usr/bin/env bash
# Starts the standalone program, lets it run a few seconds (there is no audio
# device on a build machine), asks it to quit the way JUCE's Linux message loop
# understands (an interrupt becomes the application's quit request) and checks
# that it quit by itself, successfully, having written its settings, with nothing
# from a sanitizer in its output.
#   standalone_run.sh PROGRAM [SECONDS]
set -u
program=$1
seconds=${2:-3}

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
log=$home/output.log
fail() { echo "FAIL: $*"; echo "--- program output"; cat "$log"; exit 1; }

# A home of its own, so the settings file is ours to inspect and nobody's is touched.
HOME=$home XDG_CONFIG_HOME=$home/.config "$program" >"$log" 2>&1 &
pid=$!

sleep "$seconds"
kill -0 "$pid" 2>/dev/null || { wait "$pid"; fail "ended by itself within $seconds s (status $?)"; }

kill -INT "$pid"
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  kill -KILL "$pid"
  wait "$pid"
  fail "still running 10 s after the quit request"
fi
wait "$pid"
status=$?

[ "$status" -eq 0 ] || fail "exit status $status"
! grep -qE "Sanitizer|runtime error|JUCE Assertion" "$log" || fail "sanitizer or assertion report"
# The window's destructor stores its position and the application's shutdown
# writes the file: both run only on the program's own way out.
settings="$home/.config/Cutoff Velvanne.settings"
[ -f "$settings" ] || fail "no settings file: the program did not take its own way out"
grep -q "windowX" "$settings" || { cat "$settings"; fail "settings without the window's position"; }
echo "PASS: ran $seconds s and quit cleanly"
