#!/usr/bin/env bash
# Runs a command inside a private desktop session: Xvfb on a display of its own, openbox as the
# window manager, and a private D-Bus session bus. Everything it started is stopped when the command
# ends, whatever its outcome, so no server or bus outlives a test.
#   x_session.sh [--size WxH] [--no-wm] [--monitors] [--] command...
#     --size WxH   the screen's size (default 1920x1080)
#     --no-wm      no window manager (for tests of what happens without one)
#     --monitors   split the screen into two monitors side by side with xrandr --setmonitor
#                  (left "A" and right "B", each half the width)
# The command sees DISPLAY, DBUS_SESSION_BUS_ADDRESS and PLIVEK_X_SESSION_WM (openbox or none).
set -euo pipefail

size=1920x1080
wm=openbox
monitors=0
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --no-wm) wm=none; shift ;;
    --monitors) monitors=1; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "x_session.sh: no command given" >&2
  exit 2
fi

state=$(mktemp -d "${TMPDIR:-/tmp}/plivek-x.XXXXXX")
xvfb_pid=
wm_pid=
stop() {
  for pid in $wm_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $wm_pid $xvfb_pid; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$state"
}
trap stop EXIT
trap 'exit 130' INT TERM

# Xvfb picks a free display itself and writes its number to the descriptor it is given.
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset +extension RANDR +extension Composite \
  3>"$state/display" >"$state/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$state/display" ] && break
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "x_session.sh: Xvfb did not start:" >&2
    cat "$state/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
if [ ! -s "$state/display" ]; then
  echo "x_session.sh: Xvfb gave no display within 5 s" >&2
  exit 1
fi
export DISPLAY=":$(head -n 1 "$state/display")"

if [ "$monitors" -eq 1 ]; then
  w=${size%x*}
  h=${size#*x}
  half=$((w / 2))
  # The millimetre sizes only matter for DPI; 96 DPI keeps the scale at 1.
  mm_w=$((half * 254 / 960))
  mm_h=$((h * 254 / 960))
  # Naming the output for the first takes the place of the automatic whole-screen monitor.
  xrandr --setmonitor A "${half}/${mm_w}x${h}/${mm_h}+0+0" screen >/dev/null
  xrandr --setmonitor B "${half}/${mm_w}x${h}/${mm_h}+${half}+0" none >/dev/null
fi

if [ "$wm" = openbox ]; then
  openbox --sm-disable >"$state/wm.log" 2>&1 &
  wm_pid=$!
  # The window manager is ready once it has named itself on the root window.
  ready=0
  for _ in $(seq 1 100); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
      ready=1
      break
    fi
    sleep 0.05
  done
  if [ "$ready" -ne 1 ]; then
    echo "x_session.sh: openbox did not come up within 5 s:" >&2
    cat "$state/wm.log" >&2
    exit 1
  fi
fi
export PLIVEK_X_SESSION_WM=$wm

# Web views under Xvfb: the DMA-BUF renderer only costs start-up time and memory there, and the
# accessibility bus would be one more service to start.
export WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1 GDK_BACKEND=x11
unset DBUS_SESSION_BUS_ADDRESS
status=0
dbus-run-session -- "$@" || status=$?
exit $status
