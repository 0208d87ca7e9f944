#!/usr/bin/env python3
"""Runs the real Sorvane program as a screen reader meets it: reads its
accessibility tree over AT-SPI (pyatspi) in a private session bus, while
the keyboard drives it through the same X server and driver as
dialog_e2e.py. Checks the dialog's role and every control's name, the
dialog reported unavailable while a message box is up, the window menu and
the text boxes' own menu from the Menu key and Shift+F10, the text boxes'
menu in Traditional Chinese, and Ctrl+Enter breaking the line in the message
box.

Needs the Debian interpreter that python3-pyatspi installs into. Runs in a
private network namespace of its own, as dialog_e2e.py does; the session
bus, the accessibility bus it starts and everything else started here end
with it.

Exit codes: 0 pass, 1 fail, 77 skipped (no private network namespace).
"""
import argparse
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dialog_e2e as e2e  # noqa: E402  (the driver: X server, program, waits)
from dialog_e2e import Failure, check, log, wait_for  # noqa: E402

BUS_MARK = "SORVANE_E2E_A11Y_BUS"
TREE_WAIT_S = 20
MENU_WAIT_S = 10

# Template 102 as a screen reader reads it, in template order: role and name.
EXPECTED_CONTROLS = [
    ("push button", "傳送簡訊"), ("push button", "離開"),
    ("label", "帳號："), ("text", "帳號："),
    ("label", "密碼："), ("password text", "密碼："),
    ("label", "簡訊內容"), ("panel", "傳送號碼"),
    ("text", "傳送號碼 1"), ("label", "1."), ("label", "2."), ("text", "傳送號碼 2"),
    ("label", "3."), ("text", "傳送號碼 3"), ("label", "4."), ("text", "傳送號碼 4"),
    ("label", "5."), ("text", "傳送號碼 5"), ("label", "6."), ("text", "傳送號碼 6"),
    ("text", "簡訊內容"),
    ("push button", "連線測試"), ("push button", "查詢結果"),
]
# The text boxes' menu, Qt's own texts in its Traditional Chinese
# translation (as read: the mnemonic's '&' left out).
EDIT_MENU = ["復原", "重做", "剪下", "複製", "貼上", "刪除", "全部選擇"]
SYSTEM_MENU = ["關閉", "關於 Sorvane"]

# How long the session bus may take to print its address.
BUS_START_BOUND = 20


class SessionBus:
    """A private D-Bus session bus; a screen reader's request to turn
    accessibility on makes it start the accessibility bus."""

    def __init__(self, procs, root, env):
        self.mark = os.path.join(root, "bus")
        self.address = f"unix:path={self.mark}"
        read_end, write_end = os.pipe()
        self.daemon = procs.start(
            ["dbus-daemon", "--session", "--nofork", f"--address={self.address}",
             f"--print-address={write_end}"],
            pass_fds=(write_end,), env=dict(env, **{BUS_MARK: self.mark}),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end, "rb", buffering=0) as f:
            check(self._read_line(f, BUS_START_BOUND), "the session bus did not start")
        log(f"session bus {self.address}")

    @staticmethod
    def _read_line(f, bound):
        """The first line the daemon prints, or "" when none comes within
        `bound` seconds (a daemon that hangs must not hang the test)."""
        line, deadline = b"", time.monotonic() + bound
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([f], [], [], left)[0]:
                return ""
            chunk = f.read(256)
            if not chunk:
                break
            line += chunk
        return line.decode().strip()

    def stop(self):
        """Ends the processes the bus started (the accessibility bus and
        registry), found by the mark in their environment."""
        for pid in self._started():
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass

    def _started(self):
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    environ = f.read().split(b"\0")
            except OSError:
                continue
            if f"{BUS_MARK}={self.mark}".encode() in environ and int(entry) != self.daemon.pid:
                pids.append(int(entry))
        return pids


class Reader:
    """The screen reader's side: the program's tree over AT-SPI."""

    def __init__(self, pid):
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Gio, GLib
        # What a screen reader does on start: ask the desktop for accessibility.
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                      GLib.Variant("(ssv)", ("org.a11y.Status", "ScreenReaderEnabled",
                                             GLib.Variant("b", True))),
                      None, Gio.DBusCallFlags.NONE, 10000, None)
        import pyatspi
        from gi.repository import Atspi
        self.atspi = pyatspi
        self.context = GLib.MainContext.default()
        self.pid = pid
        # Popup menus are no children of the application: a screen reader
        # learns of them by the event of their showing.
        self.shown = []
        self.listener = Atspi.EventListener.new(self._on_showing)
        self.listener.register("object:state-changed:showing")

    def _on_showing(self, event):
        if event.detail1 == 1:
            self.shown.append(event.source)

    def pump(self):
        """Takes in the events that arrived."""
        while self.context.pending():
            self.context.iteration(False)

    def app(self):
        desktop = self.atspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            if a is not None and a.get_process_id() == self.pid:
                a.clear_cache()
                return a
        return None

    def windows(self):
        """(role, name, accessible) of the program's top-level windows."""
        a = self.app()
        if a is None:
            return []
        out = []
        for i in range(a.childCount):
            w = a.getChildAtIndex(i)
            if w is not None:
                out.append((w.getRoleName(), w.name, w))
        return out

    def dialog(self):
        for role, name, w in self.windows():
            if name == "Sorvane" and w.childCount == len(EXPECTED_CONTROLS):
                return w
        return None

    def states(self, acc):
        acc.clear_cache()
        return {self.atspi.stateToString(s) for s in acc.getState().getStates()}

    def controls(self, dialog):
        return [dialog.getChildAtIndex(i) for i in range(dialog.childCount)]

    def focused(self, dialog):
        for c in self.controls(dialog):
            if "focused" in self.states(c):
                return c.name
        return None

    def menu(self):
        """The item names of the popup menu that is showing, or None."""
        self.pump()
        for m in reversed(self.shown):
            try:
                if m.getRoleName() == "popup menu" and "showing" in self.states(m):
                    return [m.getChildAtIndex(i).name for i in range(m.childCount)]
            except Exception:  # a menu already gone
                continue
        return None

    def text(self, acc):
        t = acc.queryText()
        return t.getText(0, t.characterCount)


def wait_menu(reader, what):
    items = wait_for(what, reader.menu, MENU_WAIT_S)
    log(f"{what}: {items}")
    return items


def check_menu_has(items, wanted, what):
    for w in wanted:
        check(any(w in item for item in items), f"{what} lacks {w!r}: {items}")


def close_menu(screen, reader):
    screen.key("Escape")
    wait_for("the menu to close", lambda: reader.menu() is None, MENU_WAIT_S)


def names_and_roles(reader, dialog):
    log("the tree: the dialog and its controls")
    check(dialog.getRoleName() == "dialog", f"the window's role is {dialog.getRoleName()!r}")
    got = [(c.getRoleName(), c.name) for c in reader.controls(dialog)]
    check(got == EXPECTED_CONTROLS, "controls as read:\n" +
          "\n".join(f"  {g!r}  want {w!r}" for g, w in zip(got, EXPECTED_CONTROLS) if g != w))
    check({"enabled", "sensitive"} <= reader.states(dialog), f"dialog states {reader.states(dialog)}")
    check(reader.focused(dialog) == "傳送簡訊", f"initial focus on {reader.focused(dialog)!r}")


def menus_by_keyboard(screen, reader, dialog):
    log("Menu key and Shift+F10 on a button: the window menu")
    for key in ("Menu", "shift+F10"):
        screen.key(key)
        check_menu_has(wait_menu(reader, f"the window menu by {key}"), SYSTEM_MENU, "the window menu")
        close_menu(screen, reader)
    log("Menu key and Shift+F10 in the account box: its own menu, in Traditional Chinese")
    screen.key("Tab", "Tab")
    wait_for("the focus in the account box", lambda: reader.focused(dialog) == "帳號：", MENU_WAIT_S)
    for key in ("Menu", "shift+F10"):
        screen.key(key)
        items = wait_menu(reader, f"the account box's menu by {key}")
        check_menu_has(items, EDIT_MENU, "the text box's menu")
        check(not any(s in item for item in items for s in ("Undo", "Paste", "Select")),
              f"English in the text box's menu: {items}")
        close_menu(screen, reader)


def ctrl_enter_breaks_the_line(screen, reader, dialog, program):
    log("Ctrl+Enter in the message box breaks the line")
    program.click("message")
    wait_for("the focus in the message box", lambda: reader.focused(dialog) == "簡訊內容", MENU_WAIT_S)
    screen.type("ab")
    screen.key("ctrl+Return")
    screen.type("cd")
    message = reader.controls(dialog)[EXPECTED_CONTROLS.index(("text", "簡訊內容"))]
    got = wait_for("the message text", lambda: reader.text(message) if "cd" in reader.text(message) else None,
                   MENU_WAIT_S)
    check(got == "ab\ncd", f"the message box holds {got!r}")
    check(len(screen.windows("^Sorvane$")) == 1, "Ctrl+Enter opened a box")


def unavailable_under_a_box(screen, reader, dialog, program):
    log("Enter sends: the box over the dialog, which reads as unavailable meanwhile")
    screen.key("Return")  # no account: the send's first check answers
    box = program.box()
    states = wait_for("the dialog to read as unavailable",
                      lambda: (lambda s: s if "enabled" not in s else None)(reader.states(dialog)), MENU_WAIT_S)
    check("sensitive" not in states, f"dialog states under the box {states}")
    screen.focus(box)
    screen.key("Return")
    program.wait_box_gone(box)
    wait_for("the dialog to read as available again",
             lambda: {"enabled", "sensitive"} <= reader.states(dialog), MENU_WAIT_S)
    program.focus()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--screens", required=True)
    args = ap.parse_args()
    args.app = os.path.abspath(args.app)
    args.screens = os.path.abspath(args.screens)
    e2e.enter_private_network()

    procs = e2e.Processes()
    root = tempfile.mkdtemp(prefix="sorvane-a11y-")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    screen = bus = None
    try:
        work, home, runtime = (os.path.join(root, d) for d in ("work", "home", "runtime"))
        for d in (work, home, runtime):
            os.makedirs(d, mode=0o700)
        screen = e2e.Screen(procs, args.screens)
        bus = SessionBus(procs, root, dict(screen.env, XDG_RUNTIME_DIR=runtime, HOME=home))
        os.environ.update(DISPLAY=screen.display, DBUS_SESSION_BUS_ADDRESS=bus.address,
                          XDG_RUNTIME_DIR=runtime)
        env = dict(screen.env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local/share"), XDG_RUNTIME_DIR=runtime,
                   DBUS_SESSION_BUS_ADDRESS=bus.address, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        env.pop("QT_QPA_PLATFORM", None)
        # The screen reader is up before the program starts, as a user has it.
        reader = Reader(pid=None)
        program = e2e.Program(screen, procs, args.app, work, env)
        reader.pid = program.proc.pid
        dialog = wait_for("the dialog in the accessibility tree", reader.dialog, TREE_WAIT_S)
        program.focus()

        names_and_roles(reader, dialog)
        menus_by_keyboard(screen, reader, dialog)
        ctrl_enter_breaks_the_line(screen, reader, dialog, program)
        unavailable_under_a_box(screen, reader, dialog, program)
        screen.key("Escape")
        program.wait_exit()
        log("all accessibility checks passed")
        return 0
    except Failure as e:
        print(f"FAILED: {e}", flush=True)
        if screen:
            try:
                print("visible windows:\n" + screen.describe())
                screen.keep(screen.grab("root"), "a11y-failure-screen.png")
            except Exception:
                pass
        return 1
    finally:
        if bus:
            bus.stop()
        procs.stop_all()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
