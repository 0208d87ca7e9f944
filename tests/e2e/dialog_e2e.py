#!/usr/bin/env python3
"""Runs the real Sorvane program in a real X server (Xvfb) against the real
sorvane-gateway and drives it only with the keyboard and the mouse (xdotool),
as a person would. Checks what a person and the gateway would see: the
messages the gateway stored, the two log files byte for byte (but the
timestamps), the credentials file, and each message box as shown on screen,
compared with the same text shown by the framework's own message box.

The gateway listens at the program's built-in 127.0.0.1:8000, inside a
private network namespace that this script makes for itself, so the port
never clashes with anything on the machine. Xvfb, the gateway and the
program all run inside it; every process started here is killed at the end.

Exit codes: 0 pass, 1 fail, 77 skipped (no private network namespace).
"""
import argparse
import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xserver  # noqa: E402

NETNS_MARK = "SORVANE_E2E_IN_NETNS"
SKIP = 77

ACCOUNT = "tester"
PASSWORD = "pw2468"
MESSAGE = "測試簡訊：明天下午三點開會。"
# Slots 1, 3 and 5: the numbers reach the gateway in slot order. A number
# ending in 0000 is never delivered; 0900000222 never gets an answer.
NUMBERS = {1: "0912345678", 3: "0223450000", 5: "0987654321"}
SILENT_NUMBER = "0900000222"

# The client gives up on a silent gateway after 15 s; the box must be up
# well within this bound.
SILENT_BOUND_S = 30
WINDOW_WAIT_S = 15
EXIT_WAIT_S = 10
KEY_DELAY_MS = "40"
REMAP_SETTLE_S = 0.15  # after each character typed through a remapped keycode

# Template 102 measures 232 x 203 dialog units; positions below are centres
# of controls in dialog units, turned into pixels by the window's own size.
DIALOG_DU = (232, 203)
CENTRES_DU = {
    "phone1": (32 + 45 / 2, 61 + 7),
    "message": (16 + 198 / 2, 131 + 41 / 2),
    "test": (167 + 47 / 2, 16 + 7),     # 1009 連線測試
    "exit": (153 + 25, 181 + 7),        # 2 離開
}

BOX = {
    "refused": "連線失敗，請檢查網路狀態。",
    "login_ok": "連線成功，帳號/密碼檢查正確。",
    "sent": "傳送完成! 傳送結果紀錄在Sorvane1.txt",
    "queried": "查詢完成! 查詢結果紀錄在Sorvane2.txt",
    "receive_error": "socket receive error!",
    "no_number": "請輸入電話號碼!",
}


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def log(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)


# ---------------------------------------------------------------- namespace

def enter_private_network(mounts=False):
    """Re-runs this script in a fresh network namespace with only loopback;
    with mounts, in a mount namespace of its own too."""
    if os.environ.get(NETNS_MARK) == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    spaces = ["-m", "-n"] if mounts else ["-n"]
    unshare = ["unshare"] + spaces if os.geteuid() == 0 else ["unshare", "-r"] + spaces
    if not shutil.which("unshare") or not shutil.which("ip"):
        print("skipped: unshare or ip is missing")
        sys.exit(SKIP)
    probe = subprocess.run(unshare + ["ip", "link", "set", "lo", "up"], capture_output=True, text=True)
    if probe.returncode != 0:
        print(f"skipped: no private network namespace here: {probe.stderr.strip()}")
        sys.exit(SKIP)
    env = dict(os.environ, **{NETNS_MARK: "1"})
    os.execvpe(unshare[0], unshare + [sys.executable] + sys.argv, env)


# ---------------------------------------------------------------- processes

_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def _die_with_parent():
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Processes:
    """Everything started here; all of it is killed at the end."""

    def __init__(self):
        self.started = []

    def start(self, argv, **kw):
        p = subprocess.Popen(argv, preexec_fn=_die_with_parent, **kw)
        self.started.append(p)
        return p

    def stop_all(self):
        for p in reversed(self.started):
            if p.poll() is None:
                p.terminate()
        deadline = time.monotonic() + 5
        for p in self.started:
            try:
                p.wait(timeout=max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def wait_for(what, predicate, timeout, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def run(argv, env=None, input=None, timeout=10):
    return subprocess.run(argv, env=env, input=input, capture_output=True, timeout=timeout)


# ---------------------------------------------------------------- X server

class Screen:
    def __init__(self, procs, screens_dir):
        self.procs = procs
        self.screens_dir = screens_dir
        try:
            self.xvfb, self.display = xserver.start(procs.start)
        except xserver.XServerError as e:
            raise Failure(str(e))
        self.env = dict(os.environ, DISPLAY=self.display)
        log(f"Xvfb on display {self.display}")
        self.map_keys(ACCOUNT + PASSWORD + MESSAGE)

    def map_keys(self, text):
        # The keyboard map gets a key of its own for every character the
        # test types that the map lacks, before any program starts: xdotool
        # would otherwise remap one spare key for each such character while
        # typing, and a client that reads the new map late gets the wrong one.
        wanted = sorted({ch for ch in text if not ch.isascii()})
        free = [int(m.group(1)) for m in
                re.finditer(r"^keycode\s+(\d+)\s*=\s*$", self.x("xmodmap", "-pke"), re.M)]
        check(len(free) >= len(wanted), "too few free key codes for the test's characters")
        expressions = []
        for code, ch in zip(free, wanted):
            expressions += ["-e", f"keycode {code} = U{ord(ch):04X}"]
        if expressions:
            self.x("xmodmap", *expressions)

    def x(self, *argv, check_rc=True, timeout=10):
        r = run(list(argv), env=self.env, timeout=timeout)
        if check_rc and r.returncode != 0:
            raise Failure(f"{argv[0]} {' '.join(argv[1:])} failed: {r.stderr.decode(errors='replace')}")
        return r.stdout.decode(errors="replace")

    def windows(self, name_regex):
        """Visible windows whose name matches, in creation order."""
        out = self.x("xdotool", "search", "--onlyvisible", "--name", name_regex, check_rc=False)
        return [int(w) for w in out.split()]

    def windows_of(self, pid):
        out = self.x("xdotool", "search", "--onlyvisible", "--pid", str(pid), check_rc=False)
        return [int(w) for w in out.split()]

    def describe(self):
        """Every visible window: id, name and size, for failure reports."""
        rows = []
        for w in self.windows("."):
            name = self.x("xdotool", "getwindowname", str(w), check_rc=False).strip()
            rows.append(f"{w} {name!r} {self.size(w)}")
        return "\n".join(rows)

    def size(self, wid):
        out = self.x("xdotool", "getwindowgeometry", "--shell", str(wid), check_rc=False)
        vals = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(vals.get("WIDTH", 0)), int(vals.get("HEIGHT", 0))

    def focus(self, wid):
        # No window manager runs, so the focus goes back to the dialog as a
        # window manager (or a click on the window) would give it back.
        self.x("xdotool", "windowfocus", "--sync", str(wid))

    def key(self, *keys):
        self.x("xdotool", "key", "--delay", KEY_DELAY_MS, *keys)

    def type(self, text):
        # Characters the keyboard map lacks are typed through a keycode that
        # xdotool remaps for each one; a client that reads the new map late
        # gets the wrong character. So such characters go one at a time, with
        # a pause for the map to settle, and the rest in runs.
        run = ""
        for ch in text:
            if ch.isascii():
                run += ch
                continue
            if run:
                self.x("xdotool", "type", "--delay", KEY_DELAY_MS, run, timeout=30)
                run = ""
            self.x("xdotool", "type", "--delay", KEY_DELAY_MS, ch, timeout=30)
            time.sleep(REMAP_SETTLE_S)
        if run:
            self.x("xdotool", "type", "--delay", KEY_DELAY_MS, run, timeout=30)

    def click(self, wid, x, y):
        self.x("xdotool", "mousemove", "--window", str(wid), str(int(x)), str(int(y)),
               "click", "1")
        self.park_pointer()

    def park_pointer(self):
        # Off every window, so that no button is drawn hovered.
        self.x("xdotool", "mousemove", "1020", "760")

    def grab(self, wid):
        """The window's pixels as raw PPM bytes."""
        r = run(["import", "-window", str(wid), "ppm:-"], env=self.env, timeout=10)
        check(r.returncode == 0, f"screenshot of window {wid} failed")
        return r.stdout

    @staticmethod
    def one_colour(ppm):
        """Whether a binary PPM (P6, maxval 255) shows a single colour: a
        window mapped but not painted yet."""
        header = re.match(rb"P6\s+\d+\s+\d+\s+\d+\s", ppm)
        pixels = ppm[header.end():] if header else b""
        return len(pixels) < 3 or pixels == pixels[:3] * (len(pixels) // 3)

    def steady_grab(self, wid):
        """A screenshot once the window is painted: not one colour, and it has
        stopped changing."""
        previous = None
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            time.sleep(0.15)
            shot = self.grab(wid)
            if shot == previous and not self.one_colour(shot):
                return shot
            previous = shot
        raise Failure(f"window {wid} kept changing or was never painted")

    def keep(self, ppm, name):
        os.makedirs(self.screens_dir, exist_ok=True)
        path = os.path.join(self.screens_dir, name)
        r = subprocess.run(["convert", "ppm:-", path], input=ppm, capture_output=True, timeout=10)
        check(r.returncode == 0, f"could not write {path}")
        log(f"screenshot {path}")
        return path

    def clipboard(self):
        return self.x("xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING", check_rc=False)


# ---------------------------------------------------------------- the program

class Program:
    """One run of Sorvane, with its dialog window and its message boxes."""

    def __init__(self, screen, procs, exe, workdir, env):
        self.screen = screen
        self.errors = os.path.join(os.path.dirname(workdir), "program.err")
        with open(self.errors, "ab") as err:
            self.proc = procs.start([exe], cwd=workdir, env=env, stdout=subprocess.DEVNULL, stderr=err)
        self.dialog = wait_for("the dialog", self._find_dialog, WINDOW_WAIT_S)
        self.size = screen.size(self.dialog)
        log(f"dialog {self.dialog} shown, {self.size[0]} x {self.size[1]} pixels")
        screen.park_pointer()

    def _find_dialog(self):
        check(self.proc.poll() is None, f"the program ended early (exit {self.proc.returncode})")
        found = self.screen.windows("^Sorvane$")
        return found[0] if found else None

    def pixels(self, control):
        cx, cy = CENTRES_DU[control]
        return cx * self.size[0] / DIALOG_DU[0], cy * self.size[1] / DIALOG_DU[1]

    def click(self, control):
        self.screen.click(self.dialog, *self.pixels(control))

    def focus(self):
        self.screen.focus(self.dialog)

    def box(self, timeout=WINDOW_WAIT_S):
        """Waits for the message box over the dialog: the other window captioned Sorvane."""
        def find():
            check(self.proc.poll() is None, f"the program ended (exit {self.proc.returncode})")
            others = [w for w in self.screen.windows("^Sorvane$") if w != self.dialog]
            return others[-1] if others else None
        return wait_for("a message box", find, timeout)

    def wait_box_gone(self, box):
        wait_for("the message box to close", lambda: box not in self.screen.windows("^Sorvane$"),
                 WINDOW_WAIT_S)

    def wait_exit(self):
        try:
            rc = self.proc.wait(timeout=EXIT_WAIT_S)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end")
        check(rc == 0, f"the program ended with {rc}: {read(self.errors).decode(errors='replace')}")


class BoxReader:
    """Tells which text a message box shows: the framework's own box with
    the expected text, shown by a small program of ours, must look the same
    to the pixel."""

    def __init__(self, screen, procs, exe, env):
        self.screen, self.procs, self.exe, self.env = screen, procs, exe, env
        self.cache = {}

    def reference(self, text):
        if text not in self.cache:
            env = dict(self.env, E2E_BOX_TEXT=text)
            proc = self.procs.start([self.exe], env=env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            box = wait_for("the reference box", lambda: self.screen.windows_of(proc.pid), WINDOW_WAIT_S)[0]
            self.cache[text] = self.screen.steady_grab(box)
            self.screen.focus(box)
            self.screen.key("Return")
            try:
                proc.wait(timeout=EXIT_WAIT_S)
            except subprocess.TimeoutExpired:
                raise Failure("the reference box did not close")
        return self.cache[text]


def expect_box(program, reader, key, close_keys=("Return",), keep_as=None, timeout=WINDOW_WAIT_S):
    """Waits for the box, checks its text, closes it with the given keys;
    returns when (monotonic clock) the box was found."""
    box = program.box(timeout)
    found_at = time.monotonic()
    shot = program.screen.steady_grab(box)
    if keep_as:
        program.screen.keep(shot, keep_as)
    program.screen.focus(box)
    program.screen.key(*close_keys)
    program.wait_box_gone(box)
    if shot != reader.reference(BOX[key]):
        path = program.screen.keep(shot, f"unexpected-{key}.png")
        raise Failure(f"the message box does not show {BOX[key]!r} (see {path})")
    log(f"box: {BOX[key]}")
    program.focus()
    return found_at


# ---------------------------------------------------------------- files

STAMP = rb"\d{8}\.\d{6}"


def cp950(text):
    return text.encode("cp950")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def check_credentials(path, account):
    data = read(path)
    lines = data.split(b"\r\n")
    check(len(lines) == 3 and lines[2] == b"", f"Sorvane.cfg is not two CR LF lines: {data!r}")
    check(lines[0] == cp950(account), f"Sorvane.cfg holds account {lines[0]!r}, not {account!r}")
    sealed = lines[1]
    check(sealed and re.fullmatch(rb"[!-~]+", sealed), f"the password line is no printable word: {sealed!r}")
    check(cp950(PASSWORD) not in data, "the password stands in clear in Sorvane.cfg")


def log_records(path, started, ended):
    """The records of a log file with their timestamps cut off, each checked
    to lie within the run."""
    data = read(path)
    check(data.endswith(b"\r\n"), f"{path} does not end in CR LF")
    records = []
    for line in data[:-2].split(b"\r\n"):
        m = re.match(rb"(" + STAMP + rb") ", line)
        check(m, f"{path}: record without a timestamp: {line!r}")
        stamp = time.mktime(time.strptime(m.group(1).decode(), "%Y%m%d.%H%M%S"))
        check(started - 2 <= stamp <= ended + 2, f"{path}: timestamp {m.group(1)!r} outside the run")
        records.append(line[m.end():])
    return records


def gateway_messages(gateway, data_dir):
    """(reference, number, state, text) of every stored message, oldest first."""
    r = run([gateway, "list", "--data", data_dir])
    check(r.returncode == 0, f"sorvane-gateway list failed: {r.stderr!r}")
    rows = []
    for line in r.stdout.decode().splitlines():
        m = re.fullmatch(r"(\d+) \d{4}-\d\d-\d\d \d\d:\d\d:\d\d (\S+) (\d+) (.*?) \| (.*)", line)
        check(m, f"unexpected list line {line!r}")
        check(m.group(2) == ACCOUNT, f"message stored for account {m.group(2)!r}")
        rows.append((m.group(1), m.group(3), m.group(4), m.group(5)))
    rows.reverse()  # list shows the newest first
    return rows


# ---------------------------------------------------------------- scenarios

def first_start(ctx):
    log("first start in an empty directory")
    check(os.listdir(ctx.work) == [], "the working directory is not empty")
    p = Program(ctx.screen, ctx.procs, ctx.args.app, ctx.work, ctx.app_env)
    check(os.listdir(ctx.work) == ["Sorvane.cfg"], f"after start-up: {os.listdir(ctx.work)}")
    lines = read(os.path.join(ctx.work, "Sorvane.cfg")).split(b"\r\n")
    check(len(lines) == 3 and lines[0] == b"" and lines[1] and lines[2] == b"",
          f"first Sorvane.cfg: {lines!r}")
    return p


def fill_in_by_tab_order(ctx, p):
    log("filling in the dialog by its tab order")
    p.focus()
    # The send button has the focus; the tab order is 1, 2, 1000, 1001,
    # 1002 to 1007, 1008, 1009, 1010.
    ctx.screen.key("Tab", "Tab")
    ctx.screen.type(ACCOUNT)
    ctx.screen.key("Tab")
    ctx.screen.type(PASSWORD)
    for slot in range(1, 7):
        ctx.screen.key("Tab")
        if slot in NUMBERS:
            ctx.screen.type(NUMBERS[slot])
    ctx.screen.key("Tab")
    ctx.screen.type(MESSAGE)
    shot = ctx.screen.steady_grab(p.dialog)
    ctx.screen.keep(shot, "dialog.png")


def connection_test_refused(ctx, p):
    log("connection test with no gateway")
    ctx.screen.key("Tab", "space")  # from the message box to 1009
    expect_box(p, ctx.boxes, "refused", close_keys=("Escape",))
    check_credentials(os.path.join(ctx.work, "Sorvane.cfg"), ACCOUNT)


def start_gateway(ctx):
    log("starting the gateway at 127.0.0.1:8000")
    with open(os.path.join(ctx.root, "gateway.out"), "wb") as out:
        gw = ctx.procs.start([ctx.args.gateway, "--data", ctx.gw_data, "--simulate", "--deliver-after", "0"],
                             stdout=out, stderr=subprocess.STDOUT)
    out_path = os.path.join(ctx.root, "gateway.out")

    def listening():
        check(gw.poll() is None, f"the gateway ended: {read(out_path)!r}")
        return b"listening on 127.0.0.1:8000" in read(out_path)
    wait_for("the gateway to listen", listening, WINDOW_WAIT_S)


def connection_test_good(ctx, p):
    log("connection test against the gateway, by mouse")
    p.click("test")
    expect_box(p, ctx.boxes, "login_ok")


def send_to_three(ctx, p):
    log("send to three numbers: Enter in the message box")
    p.click("message")
    ctx.screen.key("End", "Return")
    expect_box(p, ctx.boxes, "sent", keep_as="message-box.png")
    ctx.sent_at = time.time()
    rows = gateway_messages(ctx.args.gateway, ctx.gw_data)
    check([r[1] for r in rows] == list(NUMBERS.values()), f"stored numbers: {rows}")
    check(all(r[3] == MESSAGE for r in rows), f"stored texts: {rows}")
    ctx.refs = [r[0] for r in rows]
    check(sorted(ctx.refs, key=int) == ctx.refs and len(set(ctx.refs)) == 3, f"references {ctx.refs}")
    expected = [b"%8s %10s %3d %s %s" % (cp950(ACCOUNT), cp950(num), 0, cp950(ref), cp950(MESSAGE))
                for num, ref in zip(NUMBERS.values(), ctx.refs)]
    got = log_records(os.path.join(ctx.work, "Sorvane1.txt"), ctx.started, time.time())
    check(got == expected, f"Sorvane1.txt:\n got {got}\nwant {expected}")
    ctx.send_log = read(os.path.join(ctx.work, "Sorvane1.txt"))
    ctx.stored = rows


def query(ctx, p):
    log("status query by keyboard: Tab to 1010 and Space")
    ctx.screen.key("Tab", "Tab", "space")  # focus was in the message box
    expect_box(p, ctx.boxes, "queried")
    got = log_records(os.path.join(ctx.work, "Sorvane2.txt"), ctx.started, time.time())
    check(len(got) == 3, f"Sorvane2.txt holds {len(got)} records")
    head = b"%8s %10s %s %3d "
    for record, num, ref in zip(got, NUMBERS.values(), ctx.refs):
        if num.endswith("0000"):
            answer = b"%3d %s" % (2, cp950("無法送達"))
        else:
            m = re.search(rb"  0 " + cp950("已送達 ") + b"(" + STAMP + b") ", record)
            check(m, f"no delivery answer in {record!r}")
            answer = b"%3d %s%s" % (0, cp950("已送達 "), m.group(1))
        want = b"%8s %10s %s %s %s" % (cp950(ACCOUNT), cp950(num), cp950(ref), answer, cp950(MESSAGE))
        check(record == want, f"Sorvane2.txt record\n got {record!r}\nwant {want!r}")


def send_to_silent_number(ctx, p):
    log(f"send with slot 1 = {SILENT_NUMBER}, which never answers")
    p.click("phone1")
    ctx.screen.key("ctrl+a")
    ctx.screen.type(SILENT_NUMBER)
    began = time.monotonic()
    ctx.screen.key("Return")
    came_back = expect_box(p, ctx.boxes, "receive_error", timeout=SILENT_BOUND_S)
    log(f"the dialog came back after {came_back - began:.1f} s")
    check(read(os.path.join(ctx.work, "Sorvane1.txt")) == ctx.send_log,
          "Sorvane1.txt changed by a failed send")
    rows = [r for r in gateway_messages(ctx.args.gateway, ctx.gw_data) if r[1] != SILENT_NUMBER]
    check([r[:2] for r in rows] == [r[:2] for r in ctx.stored], "a failed send stored messages")


def escape_ends(ctx, p):
    log("Escape ends the program")
    ctx.screen.key("Escape")
    p.wait_exit()
    check_credentials(os.path.join(ctx.work, "Sorvane.cfg"), ACCOUNT)


def restart_finds_credentials(ctx):
    log("restart: the credentials are filled in")
    p = Program(ctx.screen, ctx.procs, ctx.args.app, ctx.work, ctx.app_env)
    p.focus()
    ctx.screen.key("Tab", "Tab", "ctrl+a", "ctrl+c")
    account = wait_for("the account on the clipboard", lambda: ctx.screen.clipboard(), 5)
    check(account == ACCOUNT, f"the account box holds {account!r}")
    # Backwards from the account box over 2 and 1, round to 1010: the query
    # finds the numbers empty, as every new run starts them.
    ctx.screen.key("shift+Tab", "shift+Tab", "shift+Tab", "space")
    expect_box(p, ctx.boxes, "no_number")
    # The password box shows only masks: a login that succeeds without typing
    # proves that the password was restored.
    p.click("test")
    expect_box(p, ctx.boxes, "login_ok")
    return p


def about_box(ctx, p):
    log("About box from the system menu (Alt+Space)")
    ctx.screen.key("alt+space")
    time.sleep(0.3)
    ctx.screen.key("a")
    about = wait_for("the About box", lambda: (ctx.screen.windows("^關於 Sorvane$") or [None])[0],
                     WINDOW_WAIT_S)
    ctx.screen.keep(ctx.screen.steady_grab(about), "about.png")
    ctx.screen.focus(about)
    ctx.screen.key("Return")
    wait_for("the About box to close", lambda: not ctx.screen.windows("^關於 Sorvane$"), WINDOW_WAIT_S)
    p.focus()


def exit_button_ends(ctx, p):
    log("the 離開 button ends the program")
    p.click("exit")
    p.wait_exit()
    check_credentials(os.path.join(ctx.work, "Sorvane.cfg"), ACCOUNT)
    check(sorted(os.listdir(ctx.work)) == ["Sorvane.cfg", "Sorvane1.txt", "Sorvane2.txt"],
          f"files left: {os.listdir(ctx.work)}")


class Context:
    pass


def start_context(args, prefix):
    """A run's context: its processes, a temporary root named by `prefix`,
    fresh screenshots, and SIGTERM ending it through the cleanup."""
    ctx = Context()
    ctx.args = args
    ctx.procs = Processes()
    ctx.root = tempfile.mkdtemp(prefix=prefix)
    shutil.rmtree(args.screens, ignore_errors=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    return ctx


def program_env(screen, home, runtime):
    """The program's environment: its own home, configuration and runtime
    directories, a UTF-8 locale, the X server's display."""
    env = dict(screen.env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local/share"),
               XDG_RUNTIME_DIR=runtime, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    env.pop("QT_QPA_PLATFORM", None)
    return env


def report_failure(ctx, failure):
    """Prints the failure, the visible windows and keeps the whole screen."""
    print(f"FAILED: {failure}", flush=True)
    try:
        print("visible windows:\n" + ctx.screen.describe())
        ctx.screen.keep(ctx.screen.grab("root"), "failure-screen.png")
    except Exception:
        pass


def parse_args():
    """The programs and folders an end-to-end run is given, as absolute paths."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--gateway", required=True)
    ap.add_argument("--box-reference", required=True)
    ap.add_argument("--screens", required=True)
    args = ap.parse_args()
    for name in ("app", "gateway", "box_reference", "screens"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    return args


def main():
    args = parse_args()
    enter_private_network()

    ctx = start_context(args, "sorvane-e2e-")
    try:
        ctx.work = os.path.join(ctx.root, "work")
        home = os.path.join(ctx.root, "home")
        runtime = os.path.join(ctx.root, "runtime")
        ctx.gw_data = os.path.join(ctx.root, "gateway")
        for d in (ctx.work, home, runtime):
            os.makedirs(d, mode=0o700)
        ctx.started = time.time()
        ctx.screen = Screen(ctx.procs, args.screens)
        ctx.app_env = program_env(ctx.screen, home, runtime)
        ctx.boxes = BoxReader(ctx.screen, ctx.procs, args.box_reference, ctx.app_env)

        r = run([args.gateway, "add-account", ACCOUNT, "--data", ctx.gw_data], input=(PASSWORD + "\n").encode())
        check(r.returncode == 0, f"add-account failed: {r.stderr!r}")

        p = first_start(ctx)
        fill_in_by_tab_order(ctx, p)
        connection_test_refused(ctx, p)
        start_gateway(ctx)
        connection_test_good(ctx, p)
        send_to_three(ctx, p)
        query(ctx, p)
        send_to_silent_number(ctx, p)
        escape_ends(ctx, p)
        p = restart_finds_credentials(ctx)
        about_box(ctx, p)
        exit_button_ends(ctx, p)
        log("all scenarios passed")
        return 0
    except Failure as e:
        report_failure(ctx, e)
        return 1
    finally:
        ctx.procs.stop_all()
        shutil.rmtree(ctx.root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
