#!/usr/bin/python3
"""The launcher's window program as a person uses it, end to end: the real Release program in the
current X session (run it inside tests/support/x_session.sh), its real pages in the real WebKitGTK
driven through WebKit's WebDriver, real X input (xdotool) where the desktop is involved, against the
reference repository server on 127.0.0.1 with the sample tools.

    walkthrough.py --build BUILD_DIR --shots DIR [--demo]

Every flow checks what the pages show and what the files say, and saves a screenshot of the whole
screen into DIR. Without --demo it is the end-to-end test (exit status 0 when every check passed);
with --demo it is the headless demo's walk-through: the same steps, told as they happen.
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import dbus

sys.path.insert(0, str(Path(__file__).resolve().parent))
from webdriver import Session, WebDriverError  # noqa: E402

ROOT = Path(__file__).resolve().parents[3]
MAIN_TITLE = re.compile(r"^Plivek Launcher v")


class Failure(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, check, timeout=15.0, every=0.1):
    """Polls `check` until it gives something true; that value, or a Failure naming `what`."""
    end = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = check()
            if value:
                return value
        except (WebDriverError, OSError, ValueError, KeyError) as error:
            last_error = error
        if time.monotonic() > end:
            raise Failure(f"{what} (waited {timeout} s{f'; last error: {last_error}' if last_error else ''})")
        time.sleep(every)


def expect(condition, what):
    if not condition:
        raise Failure(what)


def read_json(path):
    return json.loads(Path(path).read_text(encoding="utf-8"))


def read_lines(path):
    try:
        return [json.loads(line) for line in Path(path).read_text(encoding="utf-8").splitlines() if line.strip()]
    except FileNotFoundError:
        return []


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=10)


def visible_windows(name):
    out = xdotool("search", "--onlyvisible", "--name", name)
    return [int(w) for w in out.stdout.split()] if out.returncode == 0 else []


def window_geometry(window):
    out = xdotool("getwindowgeometry", "--shell", str(window)).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def active_window():
    out = xdotool("getactivewindow")
    return int(out.stdout.strip()) if out.returncode == 0 and out.stdout.strip() else None


def pixel(png, x, y):
    """The colour of one pixel of a screenshot as 'rrggbb'."""
    out = subprocess.run(["convert", str(png), "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
                         capture_output=True, text=True, timeout=20).stdout
    match = re.search(r"#([0-9A-Fa-f]{6})", out)
    return match.group(1).lower() if match else None


def close_to(colour, expected, tolerance=24):
    if colour is None:
        return False
    a = [int(colour[i:i + 2], 16) for i in (0, 2, 4)]
    b = [int(expected[i:i + 2], 16) for i in (0, 2, 4)]
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def children_of(pid):
    """Every process below `pid` (the web engine's processes, the tools it started)."""
    parents = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                stat = (entry / "stat").read_text()
                parents[int(entry.name)] = int(stat[stat.rfind(")") + 2:].split()[1])
            except (OSError, ValueError, IndexError):
                pass
    found, todo = set(), [pid]
    while todo:
        parent = todo.pop()
        for child, p in parents.items():
            if p == parent and child not in found:
                found.add(child)
                todo.append(child)
    return found


def alive(pid):
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
        return stat[stat.rfind(")") + 2] not in "ZX"
    except OSError:
        return False


class Run:
    """One walk-through: its folders, its servers and desktop peers, the launcher processes."""

    def __init__(self, build, shots, demo):
        self.build = Path(build).resolve()
        self.shots = Path(shots).resolve()
        self.demo = demo
        self.work = Path(tempfile.mkdtemp(prefix="plivek-e2e."))
        self.processes = []
        self.shot_count = 0
        self.passed = []
        self.session = None
        self.driver = None
        self.launcher = None
        self.handles = {}
        self.publish = self.build / "tools/publish/plivek-publish"
        self.server_program = self.build / "tools/repo_server/plivek-repo-server"
        self.program = self.build / "src/plivek-launcher"
        for needed in (self.publish, self.server_program, self.program):
            expect(needed.exists(), f"{needed} is not built")
        expect((ROOT / "frontend/dist/main.html").exists(), "the pages are not built (frontend/build)")
        if self.shots.exists():
            shutil.rmtree(self.shots)
        self.shots.mkdir(parents=True)
        for sub in ("repo", "tools", "appdata", "home", "config", "tmp", "peers", "program", "keys", "control"):
            (self.work / sub).mkdir()
        self.repo = self.work / "repo"
        self.tools = self.work / "tools"

    # -- telling and recording --------------------------------------------------------------
    def say(self, text):
        print(("==> " if self.demo else "e2e: ") + text, flush=True)

    def screenshot(self, name, what):
        self.shot_count += 1
        path = self.shots / f"{self.shot_count:02d}-{name}.png"
        subprocess.run(["import", "-window", "root", str(path)], check=True, timeout=30)
        self.say(f"   screenshot {path.name}: {what}")
        return path

    def flow(self, name):
        self.say(name)
        self.passed.append(name)

    # -- processes --------------------------------------------------------------------------
    def start(self, args, name, env=None, **kwargs):
        out = open(self.work / f"{name}.out", "w")
        err = open(self.work / f"{name}.err", "w")
        process = subprocess.Popen(args, stdout=out, stderr=err, env=env, **kwargs)
        self.processes.append(process)
        return process

    def stop(self, process, timeout=10):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def first_line(self, name, process, what):
        def port():
            text = (self.work / f"{name}.out").read_text().split("\n", 1)[0].strip()
            if process.poll() is not None:
                raise Failure(f"{what} ended: {(self.work / f'{name}.err').read_text()}")
            return int(text) if text.isdigit() else None
        return wait_for(f"{what} reports its port", port, 10)

    def cleanup(self):
        if self.session:
            self.session.close()
        for process in reversed(self.processes):
            self.stop(process, 5)
        keep = os.environ.get("PLIVEK_E2E_KEEP")
        if keep:
            print(f"e2e: the run's folders are kept in {self.work}")
        else:
            shutil.rmtree(self.work, ignore_errors=True)

    # -- the repository ---------------------------------------------------------------------
    def publish_samples(self, *filters):
        subprocess.run([str(ROOT / "samples/build_repository.sh"), "--publish", str(self.publish),
                        "--build", str(self.work / "samples-build"), "--key", str(self.key), *filters,
                        str(self.repo)], check=True, stdout=subprocess.DEVNULL, timeout=120)

    def set_up(self):
        self.say("A signed sample repository, served by plivek-repo-server on 127.0.0.1")
        self.key = self.work / "keys/catalogue.key"
        subprocess.run([str(self.publish), "--generate-key", str(self.key)], check=True,
                       stdout=subprocess.DEVNULL, timeout=30)
        self.publish_samples("--except", "Greeter/1.1", "--except", "Easel/1.1")
        self.feedback = self.work / "feedback.jsonl"
        server = self.start([str(self.server_program), str(self.repo), "--port", "0", "--host", "127.0.0.1",
                             "--feedback", str(self.feedback)], "server")
        self.url = f"http://127.0.0.1:{self.first_line('server', server, 'plivek-repo-server')}"

        # The notification service and tray watcher of this session's bus.
        peers = self.work / "peers"
        self.start(["/usr/bin/python3", str(Path(__file__).parent / "desktop_peers.py"), str(peers)], "peers")
        wait_for("the notification service and tray watcher are on the bus", lambda: (peers / "ready").exists())
        self.notifications = peers / "notifications.jsonl"
        self.tray_record = peers / "tray.jsonl"

        # A copy of the program in a folder of its own, as the demo runs it: a development marker
        # keeps its data beside it, where the pages are linked in, and its settings.ini trusts the
        # run's key alone.
        program = self.work / "program"
        shutil.copy2(self.program, program / "plivek-launcher")
        (program / "plivek-dev-build.txt").write_text("")
        (program / "frontend").symlink_to(ROOT / "frontend")
        (program / "PlivekLauncher.ico").symlink_to(ROOT / "PlivekLauncher.ico")
        public_key = Path(str(self.key) + ".pub").read_text().strip()
        (program / "settings.ini").write_text(
            f"[Repository]\ntrusted_keys = {public_key}\ncatalogue_max_age_days = 30\n")
        self.launcher_path = program / "plivek-launcher"

    def environment(self, server_url=None):
        env = dict(os.environ)
        env.update(HOME=str(self.work / "home"), LOCALAPPDATA=str(self.work / "appdata"),
                   XDG_CONFIG_HOME=str(self.work / "config"), PLIVEK_INSTALL_PATH=str(self.tools),
                   PLIVEK_SERVER_URL=server_url or self.url, TMPDIR=str(self.work / "tmp"))
        for name in ("XDG_RUNTIME_DIR", "PLIVEK_DEV_SERVER", "PLIVEK_TRACE_FOREGROUND", "WEBKIT_INSPECTOR_SERVER"):
            env.pop(name, None)
        return env

    # -- the launcher and its pages ---------------------------------------------------------
    def start_launcher(self, name, *args, server_url=None):
        inspector = free_port()
        env = self.environment(server_url)
        env.update(PLIVEK_ALLOW_AUTOMATION="1", WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{inspector}")
        self.launcher = self.start([str(self.launcher_path), "--automation", *args], name, env=env)
        self.launcher_name = name
        driver_port = free_port()
        self.driver = self.start(["WebKitWebDriver", f"--port={driver_port}", f"--target=127.0.0.1:{inspector}"],
                                 name + "-driver")
        time.sleep(0.3)
        self.session = wait_for("WebKit's driver reaches the launcher's pages", lambda: not self.ended_early() and Session(
            f"http://127.0.0.1:{driver_port}", {"webkitgtk:browserOptions": {
                "targetAddress": "127.0.0.1", "targetPort": inspector}}, 10), 60, 0.5)
        # Start-up ends with the tray icon; the flows begin from there.
        wait_for("the launcher's windows are loaded", lambda: len(self.session.handles()) == 3, 30)
        self.handles = {}
        for handle in self.session.handles():
            self.session.switch_to(handle)
            page = self.session.url().rsplit("/", 1)[-1].split(".")[0]
            self.handles[page] = handle
        expect(set(self.handles) == {"main", "dock", "preview"}, f"the launcher's pages: {sorted(self.handles)}")
        self.page("main")

    def ended_early(self):
        if self.launcher.poll() is not None:
            raise Failure(f"the launcher ended with {self.launcher.returncode}: {self.err(self.launcher_name)[-2000:]}")
        return False

    def err(self, name):
        try:
            return (self.work / f"{name}.err").read_text(errors="replace")
        except FileNotFoundError:
            return ""

    def end_session(self):
        if self.session:
            self.session.close()
            self.session = None
        if self.driver:
            self.stop(self.driver)
            self.driver = None

    def page(self, name):
        self.session.switch_to(self.handles[name])
        return self.session

    def main_visible(self):
        return bool(visible_windows("^Plivek Launcher v"))

    def text(self, css="body"):
        return self.session.script(
            "const e = document.querySelector(arguments[0]); return e ? e.innerText : '';", css)

    def toast(self, text, timeout=15):
        """Waits for a toast of the main page holding `text`; its whole text."""
        return wait_for(f"a toast saying {text!r}", lambda: next(
            (t for t in self.session.script(
                "return Array.from(document.querySelectorAll('.toast-text')).map(e => e.textContent);")
             if text in t), None), timeout)

    def notified(self, summary, body, count=1, timeout=10):
        wait_for(f"{count} notification(s) {summary!r}: {body!r}", lambda: len(
            [n for n in read_lines(self.notifications) if n["summary"] == summary and n["body"] == body]) >= count,
            timeout)

    def card(self, name):
        return self.session.script(
            "const c = Array.from(document.querySelectorAll('article.card')).find("
            "c => c.querySelector('.card-name').textContent.trim() === arguments[0]);"
            "return c ? {cls: c.className, text: c.innerText} : null;", name)

    def card_state(self, name, state, timeout=15):
        return wait_for(f"{name}'s card shows state {state}", lambda: (
            (c := self.card(name)) and f"state-{state}" in c["cls"].split() and c), timeout)

    def click(self, label, timeout=10):
        wait_for(f"a button {label!r} to click", lambda: self.session.find(f'button[aria-label="{label}"]', 0.2),
                 timeout).click()

    def nav(self, label):
        self.session.find_by_text(".sidebar button, .sidebar a", label).click()

    def index(self):
        path = self.tools / "local_installed.json"
        return read_json(path) if path.exists() else {}

    def tray_item(self):
        """The launcher's tray item on the bus, as the watcher recorded it last."""
        records = wait_for("the tray icon registers with the watcher", lambda: read_lines(self.tray_record))
        return records[-1]["service"]

    def tray_activate(self):
        bus = dbus.SessionBus()
        item = bus.get_object(self.tray_item(), "/StatusNotifierItem")
        item.Activate(0, 0, dbus_interface="org.kde.StatusNotifierItem")

    def tray_menu(self, label):
        """Picks an item of the tray icon's menu, by its label, as a tray host does: the menu's own
        layout read from the bus, then its "clicked" event."""
        bus = dbus.SessionBus()
        menu = bus.get_object(self.tray_item(), "/MenuBar")
        _, (_, _, children) = menu.GetLayout(0, -1, [], dbus_interface="com.canonical.dbusmenu")
        ids = [int(child[0]) for child in children if str(child[1].get("label", "")) == label]
        expect(ids, f"the tray menu has an item {label!r}")
        menu.Event(dbus.Int32(ids[0]), "clicked", dbus.String("", variant_level=1), dbus.UInt32(0),
                   dbus_interface="com.canonical.dbusmenu")

    def easel_windows(self):
        return visible_windows("^Easel canvas")

    def dock_icon_point(self, name):
        """Where the dock's icon of a tool is on the screen, from the dock page's own layout."""
        self.page("dock")
        rect = self.session.find(f'[data-app="{name}"]' if name else ".dock-home").rect()
        dock = wait_for("the dock is on screen", lambda: visible_windows("^Plivek Dock$"))[0]
        x, y, _, _ = window_geometry(dock)
        return x + int(rect["x"] + rect["width"] / 2), y + int(rect["y"] + rect["height"] / 2)

    def real_click(self, page, css):
        """A real click (X input) on an element of a page, at the place the page reports. For buttons
        that hide their own window: the driver's click waits for the page to paint again, which a
        hidden window never does."""
        self.page(page)
        rect = self.session.find(css).rect()
        title = {"main": "^Plivek Launcher v", "dock": "^Plivek Dock$"}[page]
        window = wait_for(f"the {page} window is on screen", lambda: visible_windows(title))[0]
        x, y, _, _ = window_geometry(window)
        xdotool("mousemove", str(x + int(rect["x"] + rect["width"] / 2)), str(y + int(rect["y"] + rect["height"] / 2)))
        time.sleep(0.2)
        xdotool("click", "1")

    def dock_menu(self, name, moves, done, what):
        """Right-clicks the tool's dock icon (None: the dock's home button, whose menu is the dock's
        own), picks the menu item `moves` steps down and waits until `done` says the choice took
        effect. A menu that was not open yet when the keys came is opened again, twice at most."""
        x, y = self.dock_icon_point(name)
        for _ in range(3):
            xdotool("mousemove", str(x), str(y))
            time.sleep(0.3)
            xdotool("click", "3")
            time.sleep(0.8)
            for _ in range(moves):
                xdotool("key", "Down")
                time.sleep(0.1)
            time.sleep(0.3)
            xdotool("key", "Return")
            try:
                return wait_for(what, done, 8)
            except Failure:
                xdotool("key", "Escape")
        raise Failure(f"{what}, after three tries of the dock's menu")


# -- the flows, in the order a person meets them, in one launcher process --------------------------
def first_start(run):
    run.flow("First start: the catalogue")
    for name in ("Calendar", "Dice", "Easel", "Greeter"):
        run.card_state(name, "available", 30)
    expect("Online" in run.text(".titlebar"), "the title bar says Online")
    run.screenshot("catalogue", "the main window's library with the four sample tools, all Available")
    expect(run.index() == {}, "nothing is installed yet")


def install(run):
    run.flow("Install Easel from its card: progress, the ready toast and notification")
    s = run.session
    # Whether the card ever showed its progress bar: the page's own DOM, watched from the start.
    s.script("window.__sawProgress = false; new MutationObserver(() => {"
             " if (document.querySelector('article.card.working .progress-block')) window.__sawProgress = true;"
             "}).observe(document.body, {subtree: true, childList: true, attributes: true});")
    run.click("Install Easel")
    toast = run.toast("Easel v1.0 is ready")
    expect(s.script("return window.__sawProgress;"), "the card showed a progress bar while installing")
    run.notified("Plivek Launcher", "Easel is ready!")
    run.card_state("Easel", "installed")
    entry = run.index().get("Easel", {})
    expect(entry.get("version") == "1.0", f"the index holds Easel 1.0: {entry}")
    folder = run.tools / "Easel"
    expect((folder / "easel").exists() and (folder / "easel.ini").exists(), "Easel's folder holds its program and settings")
    run.screenshot("installed", f"Easel installed, its toast \"{toast}\"")


def launch(run):
    run.flow("Launch Easel from its card: running in the main page and in the dock")
    run.click("Launch Easel")
    wait_for("Easel's canvas opens", run.easel_windows)
    card = run.card_state("Easel", "running")
    expect("Running" in card["text"], "the card says Running")
    log = (run.tools / "Easel/easel.log").read_text()
    expect("easel 1.0 started" in log, f"Easel noted its start: {log}")
    run.page("dock")
    wait_for("the dock shows Easel running", lambda: "running" in run.session.find('[data-app="Easel"]').attribute("class"))
    run.page("main")
    run.screenshot("running", "Easel running: its teal canvas over the main window, the card's Running chip")


def user_changes_settings(run):
    run.flow("The user changes Easel's settings file: two canvases")
    ini = run.tools / "Easel/easel.ini"
    text = ini.read_text().replace("canvases=1", "canvases=2")
    ini.write_text(text)
    run.user_ini = text


def new_version(run):
    run.flow("Easel 1.1 is published; Check for updates shows the toast and the notification")
    run.publish_samples("--only", "Easel/1.1")
    run.click("Check for updates now")
    run.toast("Update available for Easel")
    run.notified("Updates Found", "Update available for Easel")
    card = run.card("Easel")
    expect("Update ready" in card["text"], f"the running tool's card says an update is ready: {card['text']}")
    run.screenshot("update-found", "the update toast; Easel's card with Update ready beside Running")


def update(run):
    run.flow("Update Easel: the user's file is kept, and the page says so")
    run.click("Stop Easel")
    wait_for("Easel's canvas closes", lambda: not run.easel_windows())
    run.card_state("Easel", "update")
    run.click("Update Easel")
    kept = run.toast("Easel: kept your settings (")
    expect("easel.ini" in kept and kept.endswith(" — new defaults saved as *.new"), f"the kept-files toast: {kept}")
    run.toast("Easel v1.1 is ready")
    folder = run.tools / "Easel"
    expect((folder / "easel.ini").read_text() == run.user_ini, "the update kept the user's easel.ini")
    expect((folder / "easel.ini.new").exists(), "1.1's defaults are saved beside it as easel.ini.new")
    expect(run.index()["Easel"]["version"] == "1.1", "the index holds Easel 1.1")
    run.card_state("Easel", "installed")
    run.screenshot("updated", f"Easel updated to v1.1, the toast \"{kept}\"")


def mini_mode_and_preview(run):
    run.flow("Mini mode: the dock, the preview of a running tool with live thumbnails, Close all")
    run.click("Launch Easel")
    wait_for("Easel 1.1 opens its two canvases", lambda: len(run.easel_windows()) == 2, 15)
    run.real_click("main", 'button[aria-label="Switch to the dock"]')
    wait_for("the main window hides", lambda: not run.main_visible())
    wait_for("the dock shows", lambda: visible_windows("^Plivek Dock$"))
    run.page("dock")
    wait_for("the dock counts Easel's two windows", lambda: "2 windows" in
             run.session.find('[data-app="Easel"]').attribute("aria-label"), 15)
    run.screenshot("dock", "mini mode: the main window hidden, the dock with Easel running (two windows)")

    x, y = run.dock_icon_point("Easel")
    xdotool("mousemove", str(x - 30), str(y))
    time.sleep(0.2)
    xdotool("mousemove", str(x), str(y))
    # The popup is always mapped; it is parked off every screen while it shows nothing.
    popup = visible_windows("^Plivek Preview$")[0]
    wait_for("the preview pops up over the dock", lambda: window_geometry(popup)[0] >= 0, 10)
    run.page("preview")
    tiles = wait_for("the preview lists Easel's two windows", lambda: (
        t := run.session.find_all('[aria-label="Windows of Easel"] button[aria-label^="Show "]')) and len(t) == 2 and t, 10)
    time.sleep(1.0)  # the X server draws the thumbnails; the page only lays out their places
    px, py, _, _ = window_geometry(popup)
    shot = run.screenshot("preview", "the preview above Easel's dock icon with two live thumbnails of its teal canvases")
    seen = []
    for tile in tiles:
        r = tile.rect()
        colour = pixel(shot, px + int(r["x"] + r["width"] / 2), py + int(r["y"] + r["height"] / 2))
        seen.append(colour)
    expect(all(close_to(c, "00897b") for c in seen), f"both thumbnails show Easel's canvas colour #00897b: {seen}")
    run.say(f"   the thumbnails' centres on the screen: {', '.join('#' + c for c in seen)}")

    # Launch new instance, Close all instances, ...
    run.dock_menu("Easel", 2, lambda: not run.easel_windows(), "Close all instances closes both canvases")
    run.page("dock")
    wait_for("the dock shows Easel stopped", lambda: "running" not in
             run.session.find('[data-app="Easel"]').attribute("class").split(), 15)


def drop_on_dock(run):
    run.flow("A file dropped on Easel's dock icon starts it with the file's path")
    picture = run.work / "home/holiday sketch.png"
    picture.write_bytes(b"not really a picture")
    source = run.start(["/usr/bin/python3", str(Path(__file__).parent / "drag_source.py"), "200", "200",
                        str(picture)], "drag-source")
    wait_for("the drag source is on screen", lambda: "ready" in (run.work / "drag-source.out").read_text())
    time.sleep(0.3)
    window = visible_windows("^drag source$")[0]
    sx, sy, _, _ = window_geometry(window)
    tx, ty = run.dock_icon_point("Easel")
    xdotool("mousemove", str(sx + 60), str(sy + 60), "mousedown", "1")
    # Small steps, as a hand moves, so that both sides see the drag begin and enter.
    for step in range(1, 21):
        xdotool("mousemove", str(sx + 60 + (tx - sx - 60) * step // 20), str(sy + 60 + (ty - sy - 60) * step // 20))
        time.sleep(0.03)
    # A few moves over the icon: the page learns where the drag is from the motion inside it.
    for dx in (2, -2, 1, 0):
        time.sleep(0.1)
        xdotool("mousemove", str(tx + dx), str(ty))
    time.sleep(0.3)
    xdotool("mouseup", "1")
    log = run.tools / "Easel/easel.log"
    wait_for("Easel starts with the dropped file", lambda: f"[{picture}]" in log.read_text(), 15)
    wait_for("its canvases open", lambda: len(run.easel_windows()) == 2)
    run.stop(source)
    run.screenshot("dropped", "Easel started by the drop on its dock icon, the dock marking the drop")
    run.dock_menu("Easel", 2, lambda: not run.easel_windows(), "Close all instances closes the canvases")


def tray_toggle(run):
    run.flow("The tray's left click toggles the windows")
    run.real_click("dock", 'button[aria-label="Open Plivek Launcher"]')
    wait_for("the dock's home button opens the main window", run.main_visible)
    run.tray_activate()
    wait_for("a tray click hides the main window", lambda: not run.main_visible())
    expect(not visible_windows("^Plivek Dock$"), "in full mode the dock stays hidden")
    run.tray_activate()
    wait_for("a second tray click shows it again", run.main_visible)
    run.page("main")


def close_to_tray(run):
    run.flow("Closing the main window keeps the launcher in the tray, and says so once")
    for attempt in range(2):
        run.page("main")
        run.real_click("main", 'button[aria-label="Close"]')
        wait_for("the main window hides", lambda: not run.main_visible())
        expect(run.launcher.poll() is None, "the launcher goes on running")
        run.notified("Plivek Launcher", "App is running in background.")
        if attempt == 0:
            run.screenshot("in-tray", "the main window closed to the tray: an empty desktop")
            run.tray_activate()
            wait_for("the tray brings it back", run.main_visible)
    time.sleep(1.0)
    count = len([n for n in read_lines(run.notifications) if n["body"] == "App is running in background."])
    expect(count == 1, f"the background notice is sent once per run, not {count} times")


def second_start(run):
    run.flow("A second start wakes the first one")
    out = subprocess.run([str(run.launcher_path), "--minimized"], env=run.environment(), capture_output=True,
                         text=True, timeout=30)
    expect(out.returncode == 0, f"the second start ends with 0: {out.returncode} {out.stderr[-500:]}")
    expect(out.stdout.strip() == "Plivek Launcher is already running; brought it to the front.",
           f"the hand-over line: {out.stdout!r}")
    wait_for("the first launcher shows its main window", run.main_visible)
    expect(run.launcher.poll() is None, "the first launcher goes on running")


def settings(run):
    run.flow("Settings: the server test, good and bad; start at login")
    run.page("main")
    s = run.session
    run.nav("Settings")
    field = s.find("#server-url")
    help_text = lambda: s.find(".field-help").text  # noqa: E731
    s.find_by_text("button", "Test").click()
    good = wait_for("the test of the right address answers", lambda: (t := help_text()).startswith("Reached in") and t)
    expect(re.fullmatch(r"Reached in \d+ ms: 4 tools published\.", good), f"the good address's wording: {good}")
    field.clear()
    field.send_keys("http://127.0.0.1:9")
    s.find_by_text("button", "Test").click()
    bad = wait_for("the test of a wrong address answers", lambda: s.find_all(".field-help .field-error") and help_text())
    expect("Cannot connect" in bad, f"the wrong address's wording: {bad}")
    run.screenshot("settings-server-test", f"Settings: the server test of a wrong address says \"{bad}\"")
    settings_file = run.work / "appdata/PlivekLauncher/settings.ini"
    before = settings_file.read_text() if settings_file.exists() else ""
    expect("127.0.0.1:9" not in before, "a test saves nothing")
    field.clear()
    field.send_keys(run.url)

    autostart = run.work / "config/autostart"
    s.find_by_text("label.switch-row", "Start with Windows").click()
    entry = wait_for("start at login writes the autostart entry", lambda: list(autostart.glob("*.desktop")))
    text = entry[0].read_text()
    expect(str(run.launcher_path) in text, f"the entry starts this launcher: {text}")
    s.find_by_text("label.switch-row", "Start minimised").click()
    wait_for("start minimised adds the flag", lambda: "--minimized" in entry[0].read_text())
    s.find_by_text("label.switch-row", "Start with Windows").click()
    wait_for("turning it off removes the entry", lambda: not list(autostart.glob("*.desktop")))


def relocation(run):
    run.flow("Settings: the install folder moves, after the page showed its plan")
    s = run.session
    target = run.work / "library"
    field = s.find("#new-folder")
    field.send_keys(str(target))
    s.find_by_text("button", "Change…").click()
    dialog = wait_for("the plan is shown", lambda: (t := run.text(".dialog, [role=dialog]")) and "Move" in t and t)
    expect(str(run.tools) in dialog and str(target) in dialog, f"the plan names both folders: {dialog}")
    run.screenshot("relocation-plan", "the relocation dialog: from, to, and what moving and switching would do")
    s.find_by_text("button", "Move my tools here").click()
    run.toast(f"The install folder is now {target}", 60)
    expect((target / "Easel/easel").exists() and (target / "local_installed.json").exists(),
           "Easel and the index moved to the new folder")
    expect(not (run.tools / "Easel").exists(), "nothing of Easel stays in the old folder")
    run.tools = target
    run.nav("Library")
    run.card_state("Easel", "installed")


def log_viewer(run):
    run.flow("The log viewer shows the application log")
    s = run.session
    run.nav("Logs")
    log = wait_for("the log viewer shows the install's lines",
                   lambda: "Installing Easel" in (t := run.text('[aria-label="Application log"]')) and t)
    files = list((run.work / "home").rglob("launcher.log"))
    expect(files, "the application log is a file")
    written = files[0].read_text(errors="replace")
    last = [line for line in written.splitlines() if "Easel" in line][-1]
    expect(last.split("] ", 1)[-1][:60] in log, f"the viewer shows what the file says: {last}")
    run.screenshot("logs", "the log viewer with the run's own lines")


def issue_report(run):
    run.flow("An issue report reaches the repository server")
    s = run.session
    run.nav("Report an issue")
    s.find("#report-title").send_keys("Canvas colour")
    s.find("#report-description").send_keys("The canvases could follow the desktop's accent colour.")
    s.find_by_text("button", "Send report").click()
    wait_for("the page thanks the user", lambda: "Thank you, the report was sent." in run.text(".report"))
    reports = wait_for("the server stored the report", lambda: read_lines(run.feedback))
    expect(any("Canvas colour" in json.dumps(r) for r in reports), f"the stored report: {reports}")
    run.screenshot("report-sent", "the issue report form, sent, with its thank-you line")


def quit_leaves_nothing(run):
    run.flow("Quit from the tray's menu leaves no process behind")
    pid = run.launcher.pid
    below = children_of(pid)
    expect(below, "the web engine runs processes below the launcher")
    run.tray_menu("Quit")
    wait_for("the launcher ends", lambda: run.launcher.poll() is not None, 20)
    run.end_session()
    expect(run.launcher.returncode == 0, f"it ends with 0, not {run.launcher.returncode}")
    wait_for("no process of it is left", lambda: not [p for p in below if alive(p)], 10)


# -- started minimised, and the faults seen from the window, in a second launcher process ----------
def started_minimised(run):
    run.flow("Started minimised: the focused window keeps the focus, only the tray shows; a tray click opens the window")
    focus_dir = run.work / "focus"
    focus_dir.mkdir()
    shutil.copy2(run.tools / "Easel/easel", focus_dir / "focus-window")
    (focus_dir / "easel.ini").write_text("canvases=1\ncolour=ffffff\n")
    run.start([str(focus_dir / "focus-window")], "focus-window")
    window = wait_for("the test window opens", lambda: visible_windows("^Easel canvas 1$"))[0]
    xdotool("windowactivate", "--sync", str(window))
    wait_for("the test window holds the focus", lambda: active_window() == window)
    registered = len(read_lines(run.tray_record))
    run.slow_server = run.start(["/usr/bin/python3", str(Path(__file__).parent / "slow_server.py"), str(run.repo),
                                 str(run.work / "control")], "slow-server")
    run.slow_url = f"http://127.0.0.1:{run.first_line('slow-server', run.slow_server, 'the slow server')}"

    focus_seen = set()
    watching = threading.Event()

    def watch():
        while not watching.is_set():
            focus_seen.add(active_window())
            time.sleep(0.02)
    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        run.start_launcher("minimised", "--minimized", server_url=run.slow_url)
        time.sleep(1.0)
    finally:
        watching.set()
        watcher.join()
    expect(focus_seen == {window}, f"the focus stayed with the test window throughout: {focus_seen}")
    expect(not run.main_visible(), "the main window is not shown")
    expect(not visible_windows("^Plivek Dock$"), "nor the dock")
    wait_for("the tray icon registers", lambda: len(read_lines(run.tray_record)) > registered)
    run.screenshot("minimised", "started minimised: only the white test window, which kept the focus")
    run.tray_activate()
    wait_for("the tray click shows the main window", run.main_visible)
    run.page("main")
    run.card_state("Easel", "installed", 30)


def garbage_catalogue(run):
    run.flow("The server answers garbage for the catalogue: offline notice, the cached catalogue stays")
    cache = run.tools / ".cache/server_index.json"
    wait_for("the catalogue is cached", cache.exists)
    wait_for("the launcher is online with the server", lambda: "Online" in run.text(".titlebar"))
    cached = cache.read_text()
    (run.work / "control/garbage").write_text("")
    run.click("Check for updates now")
    wait_for("the title bar says Offline", lambda: "Offline" in run.text(".titlebar"))
    for name in ("Calendar", "Dice", "Greeter"):
        run.card_state(name, "available")
    expect(cache.read_text() == cached, "the cached catalogue is kept as it was")
    run.screenshot("garbage-catalogue", "Offline in the title bar, the library still listing the cached catalogue")
    (run.work / "control/garbage").unlink()
    run.click("Check for updates now")
    wait_for("back online", lambda: "Online" in run.text(".titlebar"))


def program_deleted(run):
    run.flow("Easel's program is deleted by hand: the card warns, launch says what to do")
    folder = run.tools / "Easel"
    user_ini = (folder / "easel.ini").read_text()
    (folder / "easel").unlink()
    # The library redraws its cards on the next change the engine reports; a check is one.
    run.click("Check for updates now")
    card = run.card_state("Easel", "missing")
    expect("Program missing" in card["text"], f"the card warns: {card['text']}")
    s = run.session
    s.find('button[aria-label^="Easel, Program missing"]').click()
    warning = wait_for("the details warn too", lambda: run.text(".notice.warning"))
    expect("Install it again to restore it" in warning, f"the details' warning: {warning}")
    s.find_by_text("button.btn", "Launch").click()
    said = run.toast("Launch failed: ")
    expect(said.endswith(" not found. Install Easel again to restore it."), f"the launch says what to do: {said}")
    expect(run.session.script("return !!document.querySelector('.toast.error');"), "the launch failure is an error toast")
    run.screenshot("program-missing", f"Easel's card says Program missing and offers Install; the toast \"{said}\"")
    # The details redraw as the failed launch's events arrive; the button is taken once they are in.
    time.sleep(0.5)
    s.find_by_text(".details-actions button.btn.primary, button.btn.primary", "Install").click()
    run.toast("Easel v1.1 is ready", 30)
    s.find('button[aria-label="Back to the library"]').click()
    run.card_state("Easel", "installed")
    expect((folder / "easel").exists(), "the install brought the program back")
    expect((folder / "easel.ini").read_text() == user_ini, "and kept the user's settings file")


def server_stops_during_install(run):
    run.flow("The server stops during an install: the card shows the failure, nothing half-installed stays")
    s = run.session
    s.script("window.__sawProgress = false; new MutationObserver(() => {"
             " if (document.querySelector('article.card.working .progress-block')) window.__sawProgress = true;"
             "}).observe(document.body, {subtree: true, childList: true, attributes: true});")
    run.click("Install Calendar")
    wait_for("the install is under way", lambda: s.script("return window.__sawProgress;"))
    time.sleep(0.5)
    run.stop(run.slow_server)
    failure = wait_for("the page shows the failure", lambda: s.script(
        "return Array.from(document.querySelectorAll('.toast.error .toast-text')).map(e => e.textContent)"
        ".find(t => t.includes('Calendar') || t.toLowerCase().includes('download')) || null;"), 60)
    run.card_state("Calendar", "available", 20)
    expect("Calendar" not in run.index(), "the index does not list Calendar")
    expect(not (run.tools / "Calendar").exists(), "no Calendar folder is left")
    # Only the partial download stays, in the download cache, for the next attempt to resume.
    staging = [str(p.relative_to(run.tools)) for p in run.tools.rglob("*") if "calendar" in p.name.lower()
               and p.relative_to(run.tools).parts[0] not in (".cache", ".plivek_tasks")]
    expect(not staging, f"nothing of the broken install stays: {staging}")
    expect((run.tools / ".cache/downloads/Calendar").exists(), "the partial download is kept to resume")
    run.screenshot("install-failed", f"the failed install of Calendar: \"{failure}\"")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("--demo", action="store_true")
    options = parser.parse_args()
    started = time.monotonic()
    run = Run(options.build, options.shots, options.demo)
    status = 0
    try:
        run.set_up()
        run.start_launcher("launcher")
        for flow in (first_start, install, launch, user_changes_settings, new_version, update,
                     mini_mode_and_preview, drop_on_dock, tray_toggle, close_to_tray, second_start, settings, relocation, log_viewer,
                     issue_report, quit_leaves_nothing,
                     started_minimised, garbage_catalogue, program_deleted, server_stops_during_install):
            flow(run)
        # The dock's own menu ends this one.
        run.page("main")
        run.real_click("main", 'button[aria-label="Switch to the dock"]')
        wait_for("the dock shows", lambda: visible_windows("^Plivek Dock$"))
        # Open Launcher, Auto-hide dock, the four edges, Quit Plivek Launcher.
        run.dock_menu(None, 7, lambda: run.launcher.poll() is not None, "the second launcher ends")
        run.end_session()
    except Exception as error:  # noqa: BLE001 - every failure is reported with the launcher's output
        status = 1
        print(f"e2e: FAILED in \"{run.passed[-1] if run.passed else 'set-up'}\": {error}", file=sys.stderr)
        try:
            run.screenshot("failure", "the screen when the check failed")
        except Exception:  # noqa: BLE001
            pass
        if run.launcher is not None:
            print(f"--- the launcher's standard error (last lines):\n{run.err(run.launcher_name)[-3000:]}",
                  file=sys.stderr)
            if run.launcher.poll() is None and shutil.which("gdb"):
                stacks = subprocess.run(["gdb", "-p", str(run.launcher.pid), "-batch", "-ex", "thread apply all bt 15"],
                                        capture_output=True, text=True, timeout=60).stdout
                print(f"--- the launcher is still running; its threads:\n{stacks[-12000:]}", file=sys.stderr)
    finally:
        run.cleanup()
    seconds = time.monotonic() - started
    if status == 0:
        run.say(f"all {len(run.passed)} flows passed in {seconds:.0f} s; screenshots in {run.shots}")
    return status


if __name__ == "__main__":
    sys.exit(main())
