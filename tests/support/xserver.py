#!/usr/bin/env python3
"""Starts an X server (Xvfb) that clients can already talk to.

Xvfb -displayfd writes the display number in two writes, the digits and
then a newline; a reader that closes the pipe after the digits makes the
second write fail, and the server ends ("Cannot write display number to fd
N") just as the first client tries it. So the number is read up to its
newline, the server counts as started only once a client (xdpyinfo) has
connected to it, and a server that ends before that is started again. Every
wait is bounded.

With -displayfd Xvfb takes no lock file: it takes the first display whose
abstract socket @/tmp/.X11-unix/X<n> it can bind. That name is private to
the network namespace, so every test in a namespace of its own gets :0, and
the socket file /tmp/.X11-unix/X<n>, which all namespaces share, would be
unlinked and bound again by each of them in turn. So the server listens on
the abstract socket only (-nolisten unix): it leaves the shared directory
alone, and no client can reach another test's server through it.

As a module, with a launcher that takes Popen's arguments:
    process, display = xserver.start(subprocess.Popen)
As a command (tests/support/xserver.sh wraps it for shell scripts):
    xserver.py            prints "DISPLAY PID" once a client has connected;
                          the server keeps running until the caller kills PID.
                          Exit status 1, with the reason, when none came up.
"""
import os
import select
import subprocess
import sys
import tempfile
import time

SCREEN = "1024x768x24"
# -noreset: the server keeps its state (keyboard map, resources) when its
# last client disconnects, instead of starting over between two clients.
XVFB_ARGS = ["-screen", "0", SCREEN, "-nolisten", "tcp", "-nolisten", "unix", "-noreset"]
READY_S = 20          # per attempt: the display number and the first connection
ATTEMPTS = 3
PROBE_INTERVAL_S = 0.05
STOP_S = 5


class XServerError(Exception):
    pass


def _read_display(fd, proc, deadline):
    """The display number Xvfb writes to fd, up to its newline; None when the
    server ends or the deadline passes first."""
    data = b""
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        ready, _, _ = select.select([fd], [], [], min(left, 0.5))
        if not ready:
            if proc.poll() is not None:
                return None
            continue
        chunk = os.read(fd, 64)
        if not chunk:
            return None
        data += chunk
    number = data.decode(errors="replace").strip()
    return number if number.isdigit() else None


def _client_connects(display, proc, deadline):
    """True once xdpyinfo connects to display; False when the server ends or
    the deadline passes first."""
    env = dict(os.environ, DISPLAY=display)
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return False
        try:
            r = subprocess.run(["xdpyinfo"], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=max(1, deadline - time.monotonic()))
            if r.returncode == 0:
                return proc.poll() is None
        except subprocess.TimeoutExpired:
            pass
        time.sleep(PROBE_INTERVAL_S)
    return False


def _stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=STOP_S)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def _tail(log):
    log.seek(0)
    lines = log.read().decode(errors="replace").splitlines()
    return "\n".join(lines[-8:])


def start(launch=subprocess.Popen, extra_args=()):
    """Starts Xvfb; returns (process, ":N") once a client has connected.
    Raises XServerError when no attempt brought one up."""
    reasons = []
    for _ in range(ATTEMPTS):
        read_end, write_end = os.pipe()
        log = tempfile.TemporaryFile()
        try:
            proc = launch(["Xvfb", "-displayfd", str(write_end), *XVFB_ARGS, *extra_args],
                          pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=log)
        finally:
            os.close(write_end)
        deadline = time.monotonic() + READY_S
        try:
            number = _read_display(read_end, proc, deadline)
        finally:
            os.close(read_end)
        display = f":{number}" if number else None
        if display and _client_connects(display, proc, deadline):
            log.close()
            return proc, display
        _stop(proc)
        reasons.append(f"display {display or '(none reported)'}, exit {proc.returncode}: {_tail(log)}")
        log.close()
    raise XServerError("no X server came up:\n" + "\n".join(reasons))


def main():
    try:
        proc, display = start(extra_args=sys.argv[1:])
    except XServerError as e:
        print(f"xserver: {e}", file=sys.stderr)
        return 1
    print(display, proc.pid, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
