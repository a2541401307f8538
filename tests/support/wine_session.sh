#!/usr/bin/env bash
# Runs a command with the Wine server of WINEPREFIX and Wine's background programs (services, the
# desktop window's process) already running, started here with their output on /dev/null and kept
# until the command ends. Started by a test's first Wine program instead, they inherit that test's
# output pipe and hold it until the server ends, so the test runner waits on a test that has ended.
#   wine_session.sh command...
set -euo pipefail
: "${WINEPREFIX:?wine_session.sh: WINEPREFIX is not set}"
if [ $# -eq 0 ]; then
  echo "wine_session.sh: no command given" >&2
  exit 2
fi
# A server that an earlier step left (a prefix's first boot) ends first: -p needs the prefix free.
wineserver -w || true
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT
# wineboot starts the services; the desktop's process comes up with them on a display.
wine wineboot </dev/null >/dev/null 2>&1 || true
"$@"
