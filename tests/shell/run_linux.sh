#!/bin/sh
# Runs the tray and notification tests in a private X session (x_session.sh): trayer as the X tray,
# the session bus with its services (dunst is started on demand), then the no-service case alone on
# a bus that starts nothing.
#   run_linux.sh <x_session.sh> <shell_tests binary> <bus_without_services.conf>
set -eu
x_session=$1
tests=$2
bare_bus=$3
exec "$x_session" -- sh -c '
  tests=$1
  bare_bus=$2
  trayer --edge top --align left --widthtype request --height 32 --SetDockType true --expand false \
    >/dev/null 2>&1 &
  trayer=$!
  for _ in $(seq 1 50); do
    xdotool search --class trayer >/dev/null 2>&1 && break
    sleep 0.1
  done
  status=0
  "$tests" --gtest_filter="-LinuxNotificationsNoService.*" || status=$?
  dbus-run-session --config-file="$bare_bus" -- "$tests" --gtest_filter="LinuxNotificationsNoService.*" || status=$?
  kill "$trayer" 2>/dev/null || true
  wait "$trayer" 2>/dev/null || true
  exit $status
' run_linux "$tests" "$bare_bus"
