#!/usr/bin/env python3
"""The web-view host beside a bare engine program: start to the page's first call, push and call
round trips. Runs inside an X session (tests/support/x_session.sh); the two programs alternate, the
order swapped every round, and the medians are written as JSON.

  host_bench.py --ours PROGRAM --bare PROGRAM --pages DIR --rounds N --calls N --out FILE
"""
import argparse
import json
import statistics
import subprocess
import sys
import time


def one_run(program, pages, calls):
    started = time.monotonic_ns()  # CLOCK_MONOTONIC, the clock the programs report in
    done = subprocess.run([program, pages, str(calls)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=60)
    if done.returncode != 0:
        sys.stderr.write(done.stderr)
        raise SystemExit("host_bench: %s failed with status %d" % (program, done.returncode))
    line = [l for l in done.stdout.splitlines() if l.startswith("{")][-1]
    figures = json.loads(line)
    return {"start_ms": (figures["first_call_ns"] - started) / 1e6, "call_ms": figures["call_ms"],
            "push_ms": figures["push_ms"]}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ours", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--pages", required=True)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--calls", type=int, default=200)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    runs = {"ours": [], "bare": []}
    # One run of each first, unmeasured: the first engine start of a session fills the caches.
    one_run(args.ours, args.pages, 10)
    one_run(args.bare, args.pages, 10)
    for round_ in range(args.rounds):
        order = ("ours", "bare") if round_ % 2 == 0 else ("bare", "ours")
        for side in order:
            runs[side].append(one_run(args.ours if side == "ours" else args.bare, args.pages, args.calls))
    medians = {side: {key: statistics.median(run[key] for run in runs[side]) for key in runs[side][0]}
               for side in runs}
    with open(args.out, "w") as out:
        json.dump(medians, out, indent=2)


if __name__ == "__main__":
    main()
