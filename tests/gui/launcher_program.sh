#!/bin/sh
# The window program end to end, run inside x_session.sh: a copy of the program in a scratch tree
# whose development marker names a source root of its own, so the built pages are found (or not)
# there and nothing of the user's is touched.
#   launcher_program.sh <plivek-launcher> <built pages folder>
# Checks: without pages it says "Frontend not built: ..." and ends with 1; with them, started
# minimised with the foreground tracer, its three windows load and start-up ends; a second start
# prints the hand-over line, ends with 0 and wakes the first one, which goes on running.
# Exits 77 (skipped) when the pages are not built.
set -eu
program=$1
pages=$2
if [ ! -f "$pages/main.html" ] || [ ! -f "$pages/dock.html" ] || [ ! -f "$pages/preview.html" ]; then
  echo "launcher_program: the pages are not built ($pages); run frontend/build" >&2
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/plivek-gui.XXXXXX")
first=
cleanup() {
  if [ -n "$first" ]; then
    kill "$first" 2>/dev/null || true
    wait "$first" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "launcher_program: $*" >&2
  for f in "$work"/*.out "$work"/*.err; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }
  done
  exit 1
}

mkdir -p "$work/root/bin" "$work/home" "$work/appdata" "$work/tmp"
cp "$program" "$work/root/bin/plivek-launcher"
printf '..\n' > "$work/root/bin/plivek-dev-build.txt"
export HOME="$work/home" LOCALAPPDATA="$work/appdata" XDG_CONFIG_HOME="$work/home/.config"
export PLIVEK_INSTALL_PATH="$work/tools" PLIVEK_SERVER_URL="http://127.0.0.1:9"
export PLIVEK_LOG_FILE="$work/launcher.log"
# The guard's channel in a folder of this test's own: other launchers of this user (another test,
# a developer's run) must neither answer nor be woken.
export TMPDIR="$work/tmp"
unset XDG_RUNTIME_DIR
unset PLIVEK_DEV_SERVER
launcher="$work/root/bin/plivek-launcher"

# No pages: the message and status 1, before any window.
status=0
"$launcher" > "$work/missing.out" 2> "$work/missing.err" || status=$?
[ "$status" -eq 1 ] || fail "without pages the status was $status"
grep -q "^Frontend not built: .* in $work/root/frontend\$" "$work/missing.err" || fail "no 'Frontend not built' message"

mkdir -p "$work/root/frontend"
cp -r "$pages" "$work/root/frontend/dist"

PLIVEK_TRACE_FOREGROUND=1 PLIVEK_TRACE_SECONDS=60 "$launcher" --Minimized > "$work/first.out" 2> "$work/first.err" &
first=$!
for _ in $(seq 1 ${PLIVEK_GUI_TEST_WAIT:-600}); do
  grep -q "startup done, foreground unlocked" "$work/first.err" && break
  kill -0 "$first" 2>/dev/null || fail "the first start ended early"
  sleep 0.1
done
if ! grep -q "startup done, foreground unlocked" "$work/first.err"; then
  if [ -n "${PLIVEK_GUI_TEST_STACKS:-}" ] && command -v gdb >/dev/null; then
    gdb -p "$first" -batch -ex "thread apply all bt 12" > "$PLIVEK_GUI_TEST_STACKS" 2>&1 || true
  fi
  fail "start-up did not finish within 60 s"
fi
for label in "process start" "foreground lock: " "on_started" "all windows loaded"; do
  grep -q "^\[fg  *[0-9]*\.[0-9][0-9][0-9]\] -- $label" "$work/first.err" || fail "no trace line for '$label'"
done
grep -q "^\[fg  *[0-9]*\.[0-9][0-9][0-9]\] \*\* foreground -> " "$work/first.err" || fail "the watcher wrote nothing"
# Started minimised: the main window is not shown.
if xdotool search --onlyvisible --name "^Plivek Launcher v" >/dev/null 2>&1; then
  fail "the main window is visible after a minimised start"
fi

status=0
"$launcher" --some-argument > "$work/second.out" 2> "$work/second.err" || status=$?
[ "$status" -eq 0 ] || fail "the second start ended with $status"
grep -qx "Plivek Launcher is already running; brought it to the front." "$work/second.out" || fail "no hand-over line"
for _ in $(seq 1 100); do
  xdotool search --onlyvisible --name "^Plivek Launcher v" >/dev/null 2>&1 && break
  sleep 0.1
done
xdotool search --onlyvisible --name "^Plivek Launcher v" >/dev/null 2>&1 || fail "the wake did not show the main window"
kill -0 "$first" 2>/dev/null || fail "the first launcher ended"
echo "launcher_program: all checks passed"
