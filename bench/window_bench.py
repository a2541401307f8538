#!/usr/bin/env python3
"""The cost of the launcher's window program beside a bare WebKitGTK program on the same three pages
(bench_bare_window), in one run inside an X session (tests/support/x_session.sh).

Each round starts both programs one after the other (the order swapped every round) with fresh
settings and a catalogue of the sample tools, and takes for each:
  start_ms      process start (just before the fork) to the main page's first call, as the program
                itself marks it (PLIVEK_TIMING_MARKS=1: "[mark] first_call <page> <ns>", CLOCK_MONOTONIC)
  pss_mib       PSS of the whole process tree (the web and network processes included) from
                /proc/<pid>/smaps_rollup, once the three pages made their first call and settled;
                pss_anon_mib its anonymous part, which other programs' use of the same libraries
                does not move
  push_ms       engine event to the pages' handlers: ours from the "running" event that a tool's start
                or end raises in the process scan, marked from the handler's start to its broadcast's
                end (each push returns once the page's handler ran); the bare program broadcasting
                the same scripts through the same call, marked the same way
  idle_cpu_pct  CPU of the whole process tree (utime + stime, of ended children too, from
                /proc/<pid>/stat) over the idle window, as a percentage of one core; ours in mini mode
                (the dock shown, on auto-hide, collapsed) with the process scan running;
                idle_threads_pct names the threads that used most of it
Each round also starts each program --starts more times, interleaved, for the start and the memory
alone; "starts" holds those of every start. The figures go to the JSON file named by --out.

  window_bench.py --launcher PROGRAM --bare PROGRAM --cli PLIVEK --server URL --pages DIR --work DIR
                  [--rounds N] [--idle SECONDS] [--events N] [--settle SECONDS] [--starts N] [--no-warm-up]
                  --out FILE
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

TOOL = "Sleeper"  # the repository's tool whose program stays running until it is stopped
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def fail(message):
    raise SystemExit("window_bench: " + message)


# ---- the process tree ----------------------------------------------------------------------------

def stat_fields(pid):
    with open("/proc/%d/stat" % pid) as f:
        text = f.read()
    return text[text.rindex(")") + 2:].split()  # fields from the state on: the name may hold blanks


def tree(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                children.setdefault(int(stat_fields(int(entry))[1]), []).append(int(entry))
            except (OSError, ValueError, IndexError):
                pass  # ended while we looked
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def tree_pss_mib(root):
    """PSS of the tree, and the anonymous part of it. The file part (the toolkit's and the engine's
    libraries) is shared out among every process of the machine that maps the same files, so it
    moves with what else runs; the anonymous part is the tree's own."""
    total = {"Pss": 0, "Pss_Anon": 0}
    for pid in tree(root):
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    key = line.split(":")[0]
                    if key in total:
                        total[key] += int(line.split()[1])
        except OSError:
            pass
    return {"pss_mib": total["Pss"] / 1024, "pss_anon_mib": total["Pss_Anon"] / 1024}


def tree_cpu_ticks(root):
    # utime, stime, cutime, cstime: a child that ended and was waited for moves its time into its
    # parent's, so the sum over the tree still counts it.
    total = 0
    for pid in tree(root):
        try:
            fields = stat_fields(pid)
            total += sum(int(fields[i]) for i in (11, 12, 13, 14))
        except (OSError, ValueError, IndexError):
            pass
    return total


# ---- a program under test ------------------------------------------------------------------------

class Program:
    """A started program whose standard error is read for marks as it comes."""

    def __init__(self, argv, env, log_path, stdin=None):
        self._lines = []
        self._changed = threading.Condition()
        self._log = open(log_path, "w")
        self.started_ns = time.monotonic_ns()
        self.process = subprocess.Popen(argv, env=env, stdin=stdin, stdout=self._log, stderr=subprocess.PIPE,
                                        text=True, start_new_session=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.process.stderr:
            self._log.write(line)
            # A mark is one write, but another thread's line may have been half written before it.
            at = line.find("[mark] ")
            if at >= 0:
                with self._changed:
                    self._lines.append(line[at + 7:].split())
                    self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def marks(self):
        with self._changed:
            return list(self._lines)

    def wait_mark(self, test, after=0, timeout=60.0, what="a mark"):
        """The first mark from index `after` on that `test` accepts, and its index."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for i in range(after, len(self._lines)):
                    if test(self._lines[i]):
                        return i, self._lines[i]
                left = deadline - time.monotonic()
                if left <= 0 or self.process.poll() is not None:
                    break
                self._changed.wait(min(left, 0.5))
        self.stop()
        fail("%s never came (%s); see %s" % (what, "the program ended" if self.process.poll() is not None
                                             else "%.0f s" % timeout, self._log.name))

    def first_calls(self, timeout=60.0):
        """Nanoseconds from the start to each page's first call, by page name."""
        calls = {}
        for page in ("main", "dock", "preview"):
            _, mark = self.wait_mark(lambda m, p=page: m[0] == "first_call" and m[1].endswith("/%s.html" % p),
                                     timeout=timeout, what="the %s page's first call" % page)
            calls[page] = int(mark[2]) - self.started_ns
        return calls

    def stop(self):
        if self.process.poll() is None:
            pids = tree(self.process.pid)
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
            # The engine's own processes end with their program; anything left is ended here.
            for pid in pids[1:]:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        self._reader.join(timeout=5)
        self._log.close()


def thread_ticks(root):
    """utime + stime by thread, keyed "process name/thread name/thread id"."""
    out = {}
    for pid in tree(root):
        try:
            process = open("/proc/%d/comm" % pid).read().strip()
            for tid in os.listdir("/proc/%d/task" % pid):
                with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                    text = f.read()
                fields = text[text.rindex(")") + 2:].split()
                name = "%s/%s/%s" % (process, text[text.index("(") + 1:text.rindex(")")], tid)
                out[name] = int(fields[11]) + int(fields[12])
        except (OSError, ValueError, IndexError):
            pass
    return out


def idle_cpu(program, seconds):
    """The tree's CPU over `seconds` as a percentage of one core, and the threads that used most."""
    before, threads_before = tree_cpu_ticks(program.process.pid), thread_ticks(program.process.pid)
    start = time.monotonic()
    time.sleep(seconds)
    used = tree_cpu_ticks(program.process.pid) - before
    spent = time.monotonic() - start
    threads = thread_ticks(program.process.pid)
    if program.process.poll() is not None:
        fail("%s ended while idle" % program.process.args[0])
    busiest = sorted(((t - threads_before.get(name, 0), name) for name, t in threads.items()), reverse=True)[:5]
    return {"idle_cpu_pct": 100.0 * used / CLOCK_TICKS / spent,
            "idle_threads_pct": {name: round(100.0 * t / CLOCK_TICKS / spent, 3) for t, name in busiest if t > 0}}


# ---- the launcher's side -------------------------------------------------------------------------

def launcher_env(args, folder):
    env = dict(os.environ)
    for sub in ("home", "appdata", "tmp"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    env.update({"HOME": os.path.join(folder, "home"), "LOCALAPPDATA": os.path.join(folder, "appdata"),
                "XDG_CONFIG_HOME": os.path.join(folder, "appdata"), "TMPDIR": os.path.join(folder, "tmp"),
                "PLIVEK_INSTALL_PATH": os.path.join(args.work, "tools"), "PLIVEK_SERVER_URL": args.server,
                "PLIVEK_LOG_FILE": os.path.join(folder, "launcher.log"), "PLIVEK_TIMING_MARKS": "1"})
    env.pop("PLIVEK_DEV_SERVER", None)
    env.pop("XDG_RUNTIME_DIR", None)  # the guard's channel in this run's own folder
    return env


def fresh_folder(args, name):
    folder = os.path.join(args.work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def start_launcher(args, name):
    folder = fresh_folder(args, name)
    env = launcher_env(args, folder)
    # The dock slides out of sight when the cursor leaves it: the state the idle figure is for.
    settings = os.path.join(env["LOCALAPPDATA"], "PlivekLauncher")
    os.makedirs(settings)
    with open(os.path.join(settings, "settings.ini"), "w") as f:
        f.write("[General]\nauto_hide = True\nauto_hide_edge = bottom\n")
    return Program([args.launcher], env, os.path.join(folder, "launcher.err"))


def xdotool(*argv):
    done = subprocess.run(["xdotool"] + list(argv), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return done.stdout.split() if done.returncode == 0 else []


def visible_window(title_pattern, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = xdotool("search", "--onlyvisible", "--name", title_pattern)
        if found:
            return found[0]
        time.sleep(0.1)
    return None


def to_mini_mode(program):
    """Clicks the main page's dock button (the fourth window control from the right, 46 CSS pixels
    each, in the 44-pixel title bar) as a user would, and waits until the dock shows."""
    main = visible_window("^Plivek Launcher v")
    if main is None:
        program.stop()
        fail("the main window is not shown")
    geometry = dict(item.split("=") for item in xdotool("getwindowgeometry", "--shell", main))
    x = int(geometry["X"]) + int(geometry["WIDTH"]) - 3 * 46 - 23
    y = int(geometry["Y"]) + 22
    xdotool("mousemove", str(x), str(y), "click", "1")
    if visible_window("^Plivek Dock$") is None:
        program.stop()
        fail("the dock did not show after a click on the main page's dock button at %d,%d" % (x, y))
    # Away from where the dock is, so that auto-hide collapses it once the reveal's hold is over.
    xdotool("mousemove", str(x), "0")


def run_tool():
    return subprocess.Popen([os.path.join(ARGS.work, "tools", TOOL, "sleeper"), "3600"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def ours_round(args):
    launcher = start_launcher(args, "ours")
    calls = launcher.first_calls()
    time.sleep(args.settle)
    figures = dict(start_ms=calls["main"] / 1e6, **tree_pss_mib(launcher.process.pid))
    latencies = []
    after = len(launcher.marks())
    running = None
    for i in range(args.events):
        if running is None:
            running = run_tool()
        else:
            running.terminate()
            running.wait()
            running = None
        after, mark = launcher.wait_mark(lambda m: m[0] == "event" and m[1] == "running_changed", after=after,
                                         timeout=15, what="the running event of %s" % TOOL)
        after += 1
        latencies.append((int(mark[3]) - int(mark[2])) / 1e6)
    if running is not None:
        running.terminate()
        running.wait()
        launcher.wait_mark(lambda m: m[0] == "event" and m[1] == "running_changed", after=after, timeout=15,
                           what="the running event of %s's end" % TOOL)
    figures["push_ms"] = latencies
    to_mini_mode(launcher)
    time.sleep(args.settle + 4)  # the reveal's hold of 2.5 s, the wait before hiding and the slide
    figures.update(idle_cpu(launcher, args.idle))
    launcher.stop()
    return figures


# ---- the bare program's side -----------------------------------------------------------------------

def bare_round(args):
    folder = fresh_folder(args, "bare")
    env = dict(os.environ, PLIVEK_TIMING_MARKS="1")
    bare = Program([args.bare, args.pages, os.path.join(args.work, "snapshot.json")], env,
                   os.path.join(folder, "bare.err"), stdin=subprocess.PIPE)
    calls = bare.first_calls()
    time.sleep(args.settle)
    figures = dict(start_ms=calls["main"] / 1e6, **tree_pss_mib(bare.process.pid))
    latencies = []
    after = len(bare.marks())
    for i in range(args.events):
        data = json.dumps({TOOL: 1} if i % 2 == 0 else {}, ensure_ascii=True)
        bare.process.stdin.write('push running %s\n' % data)
        bare.process.stdin.flush()
        after, mark = bare.wait_mark(lambda m: m[0] == "push", after=after, timeout=15, what="a push's end")
        after += 1
        latencies.append((int(mark[2]) - int(mark[1])) / 1e6)
        time.sleep(0.5)  # the launcher's events come a second or two apart, not back to back
    figures["push_ms"] = latencies
    time.sleep(4)  # as long as the launcher's switch to the dock takes
    figures.update(idle_cpu(bare, args.idle))
    bare.process.stdin.close()
    bare.stop()
    return figures


# ---- fixtures and rounds -------------------------------------------------------------------------

def snapshot(args):
    """The state the launcher gives its pages, for the bare program: the same cards (the command-line
    launcher builds them with the same code) and the launcher's other keys at their start values."""
    env = launcher_env(args, fresh_folder(args, "cli"))
    done = subprocess.run([args.cli, "--json", "--install-path", env["PLIVEK_INSTALL_PATH"], "--server", args.server,
                           "list"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.stderr.write(done.stderr)
        fail("plivek --json list failed")
    cards = json.loads(done.stdout)
    installed = sorted((c for c in cards if c.get("installed")),
                       key=lambda c: (not c.get("favorite", False), c.get("name", "").lower()))
    dock = [{k: c.get(k) for k in ("name", "icon", "running", "favorite", "windows", "version")} for c in installed]
    state = {"theme": "nord", "apps": cards, "dock_apps": dock, "dock": {"auto_hide": True, "edge": "bottom"},
             "running": {}, "diag": {"main": {}, "dock": {}, "preview": {"registered": 0, "failed": 0}, "drop": None,
                                     "focus": {}},
             "version": "2.1", "online": True, "launcher_update": None, "close_to_tray": True, "debug": False}
    with open(os.path.join(args.work, "snapshot.json"), "w") as f:
        json.dump(state, f, ensure_ascii=False)
    if not any(c.get("name") == TOOL and c.get("installed") for c in cards):
        fail("%s is not installed in %s" % (TOOL, env["PLIVEK_INSTALL_PATH"]))


def warm_up(args):
    """One start of each, unmeasured: the first of a session fills the file caches and the launcher's
    icon cache."""
    for start in (lambda: start_launcher(args, "warm-ours"),
                  lambda: Program([args.bare, args.pages, os.path.join(args.work, "snapshot.json")],
                                  dict(os.environ, PLIVEK_TIMING_MARKS="1"),
                                  os.path.join(fresh_folder(args, "warm-bare"), "bare.err"), stdin=subprocess.PIPE)):
        program = start()
        program.first_calls()
        time.sleep(args.settle)
        program.stop()


def start_only(args, side):
    """The start and the memory of one more start, which then ends: both figures are noisy (the
    memory's file part with what else runs), and these cost seconds where a round costs minutes."""
    if side == "ours":
        program = start_launcher(args, "start-ours")
    else:
        program = Program([args.bare, args.pages, os.path.join(args.work, "snapshot.json")],
                          dict(os.environ, PLIVEK_TIMING_MARKS="1"),
                          os.path.join(fresh_folder(args, "start-bare"), "bare.err"), stdin=subprocess.PIPE)
    calls = program.first_calls()
    time.sleep(args.settle)
    figures = dict(start_ms=calls["main"] / 1e6, **tree_pss_mib(program.process.pid))
    program.stop()
    return figures


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("--launcher", "--bare", "--cli", "--server", "--pages", "--work", "--out"):
        parser.add_argument(name, required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--idle", type=float, default=60)
    parser.add_argument("--events", type=int, default=10)
    parser.add_argument("--settle", type=float, default=3)
    parser.add_argument("--starts", type=int, default=3, help="starts of each per round that take only the start")
    parser.add_argument("--no-warm-up", dest="warm_up", action="store_false")
    ARGS = args = parser.parse_args()
    if "DISPLAY" not in os.environ:
        fail("no DISPLAY; run it inside tests/support/x_session.sh")
    snapshot(args)
    if args.warm_up:
        warm_up(args)
    rounds = {"ours": [], "bare": []}
    starts = {"ours": [], "bare": []}  # start_ms, pss_mib and pss_anon_mib of every start
    for round_ in range(args.rounds):
        order = ("ours", "bare") if round_ % 2 == 0 else ("bare", "ours")
        for _ in range(args.starts):
            for side in order:
                starts[side].append(start_only(args, side))
        for side in order:
            figures = ours_round(args) if side == "ours" else bare_round(args)
            starts[side].append({key: figures[key] for key in ("start_ms", "pss_mib", "pss_anon_mib")})
            rounds[side].append(figures)
    with open(args.out, "w") as out:
        json.dump({"idle_seconds": args.idle, "events": args.events, "starts": starts, "rounds": rounds}, out,
                  indent=2)


ARGS = None

if __name__ == "__main__":
    main()
