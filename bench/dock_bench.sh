#!/usr/bin/env bash
# The dock's idle cost and the live thumbnails' latency, in a private X session with openbox:
#
#   bench/dock_bench.sh [--build DIR] [--seconds N] [--frames N]
#
# Builds dock_bench in a Release tree (build/linux unless --build names another) and prints the CPU
# share of an idle dock with auto-hide on (goal: under 1 % of one core), the server time of one
# thumbnail frame, and the time from a window's paint to its thumbnail's beside a bare XComposite +
# XRender program (goal: within 1.5 times). Exit status 1 when a goal is missed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/linux
seconds=10
frames=100
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift ;;
    --seconds) seconds=$2; shift ;;
    --frames) frames=$2; shift ;;
    -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench/dock_bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target dock_bench -j 6 >/dev/null
status=0
"$root/tests/support/x_session.sh" -- "$build/bench/dock_bench" tick "$seconds" || status=1
"$root/tests/support/x_session.sh" -- "$build/bench/dock_bench" thumb "$frames" || status=1
exit $status
