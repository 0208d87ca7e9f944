"""Kannel for the relay tests: Debian's bearerbox and smsbox with a
configuration written here, beside Kannel's own test SMS centre (fakesmsc)
or an SMPP stand-in (smpp_smsc.pl, Net::SMPP), and the real sorvane-gateway
in relay mode. Everything runs on loopback in a private network namespace;
every wait waits for an event (a line, an HTTP answer) with a bound."""

import os
import random
import re
import signal
import socket
import sqlite3
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
# The dialog test's namespace, process and wait helpers.
import dialog_e2e as e2e  # noqa: E402
from dialog_e2e import SKIP, Failure, _die_with_parent, check, log, wait_for  # noqa: E402,F401

BEARERBOX = "/usr/sbin/bearerbox"
SMSBOX = "/usr/sbin/smsbox"
FAKESMSC = "/usr/lib/kannel/test/fakesmsc"
HERE = os.path.dirname(os.path.abspath(__file__))
# The sample setup-kannel writes kannel.conf from: its sms-service group is
# what the replies test gives this Kannel.
SAMPLE_CONF = os.path.join(HERE, "..", "..", "docs", "kannel", "kannel-smpp.conf")
SMPP_STANDIN = os.path.join(HERE, "smpp_smsc.pl")

START_WAIT_S = 20
STOP_WAIT_S = 10
KANNEL_USER = "sorvane"
KANNEL_PASSWORD = "kannel-secret-1"
ADMIN_PASSWORD = "admin-secret-1"


def enter_private_network():
    """Skips without Kannel, then re-runs the script in a private network
    namespace as the dialog test does."""
    for tool in (BEARERBOX, SMSBOX, FAKESMSC):
        if not os.access(tool, os.X_OK):
            print(f"skipped: {tool} is missing (packages kannel, kannel-extras)")
            sys.exit(SKIP)
    e2e.enter_private_network()


_handed_out = set()


def free_port():
    """A free port below the kernel's ephemeral range, never handed out twice.

    A port the kernel picks for bind(0) comes from the range it also takes
    the local ports of outgoing connections from: bearerbox's connection to
    the SMS centre could take it before smsbox binds it ("Address already in
    use"). Below that range only the listeners told to use a port get it.
    """
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range", encoding="ascii") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        low = 32768
    first = max(1024, low - 20000)
    for _ in range(1000):
        port = random.randrange(first, low)
        if port in _handed_out:
            continue
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        _handed_out.add(port)
        return port
    raise Failure("no free port below the ephemeral range")


def http_get(url, timeout=5):
    """(status, body) of a GET, or (0, error text) when no answer came."""
    try:
        with urllib.request.urlopen(url, timeout=timeout) as r:
            return r.status, r.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode("utf-8", "replace")
    except (urllib.error.URLError, OSError) as e:
        return 0, str(e)


class Process:
    """One program with its output collected line by line on a thread."""

    def __init__(self, argv, log_path, **kw):
        self.argv = argv
        self.lines = []
        self.cond = threading.Condition()
        self.log = open(log_path, "a", encoding="utf-8")
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     preexec_fn=_die_with_parent, **kw)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            self.log.write(line + "\n")
            self.log.flush()
            with self.cond:
                self.lines.append(line)
                self.cond.notify_all()

    def wait_line(self, pattern, timeout, what=None):
        deadline = time.monotonic() + timeout
        rx = re.compile(pattern)
        with self.cond:
            while True:
                for line in self.lines:
                    m = rx.search(line)
                    if m:
                        return m
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None and not self.reader.is_alive():
                    raise Failure(f"no line /{pattern}/ from {os.path.basename(self.argv[0])} "
                                  f"({what or 'waited'} {timeout} s)")
                self.cond.wait(min(left, 0.2))

    def matching(self, pattern):
        rx = re.compile(pattern)
        with self.cond:
            return [m for m in (rx.search(line) for line in self.lines) if m]

    def alive(self):
        return self.proc.poll() is None

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            self.proc.wait(timeout=STOP_WAIT_S)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.reader.join(timeout=STOP_WAIT_S)
        return self.proc.returncode

    def kill_hard(self):
        return self.stop(signal.SIGKILL)


class Kannel:
    """bearerbox + an SMS centre + smsbox with a configuration of their own.
    smsc is "fake" (fakesmsc) or "smpp" (the Net::SMPP stand-in in `smpp_mode`)."""

    def __init__(self, workdir, smsc="fake", smpp_mode="undeliverable", quiet=False):
        self.dir = workdir
        # The boxes write every debug line to their output unless told
        # otherwise; quiet leaves warnings and errors only there (the log
        # files keep level 1 either way), for runs where that output's cost
        # would weigh on what is measured.
        self.box_flags = ["-v", "2"] if quiet else []
        os.makedirs(workdir, exist_ok=True)
        self.smsc = smsc
        self.smpp_mode = smpp_mode
        self.admin_port = free_port()
        self.box_port = free_port()
        self.smsc_port = free_port()
        self.sendsms_port = free_port()
        self.conf = os.path.join(workdir, "kannel.conf")
        self.procs = {}
        self.fake_log = []  # fakesmsc lines of every run
        self._write_conf()

    @property
    def sendsms_url(self):
        return f"http://127.0.0.1:{self.sendsms_port}/cgi-bin/sendsms"

    def _write_conf(self):
        if self.smsc == "fake":
            smsc = (f"group = smsc\nsmsc = fake\nsmsc-id = fake1\nport = {self.smsc_port}\n"
                    "connect-allow-ip = 127.0.0.1\n")
        else:
            smsc = (f"group = smsc\nsmsc = smpp\nsmsc-id = smpp1\nhost = 127.0.0.1\n"
                    f"port = {self.smsc_port}\ntransceiver-mode = true\nsmsc-username = kannel\n"
                    "smsc-password = standin\nsystem-type = \"\"\nreconnect-delay = 1\n"
                    "enquire-link-interval = 30\n")
        store = os.path.join(self.dir, "bearerbox.store")
        text = f"""group = core
admin-port = {self.admin_port}
admin-password = {ADMIN_PASSWORD}
smsbox-port = {self.box_port}
box-allow-ip = 127.0.0.1
admin-allow-ip = 127.0.0.1
dlr-storage = internal
store-type = file
store-location = {store}
log-file = {os.path.join(self.dir, "bearerbox.log")}
log-level = 1

{smsc}
group = smsbox
bearerbox-host = 127.0.0.1
bearerbox-port = {self.box_port}
sendsms-port = {self.sendsms_port}
http-request-retry = 30
http-queue-delay = 1
log-file = {os.path.join(self.dir, "smsbox.log")}
log-level = 1

group = sendsms-user
username = {KANNEL_USER}
password = {KANNEL_PASSWORD}
concatenation = true
max-messages = 3
"""
        with open(self.conf, "w", encoding="utf-8") as f:
            f.write(text)

    def add_replies(self, get_url):
        """The sample's sms-service group, which hands every message a phone
        sends to `get_url` (the gateway's report port), before start."""
        with open(SAMPLE_CONF, encoding="utf-8") as f:
            sample = f.read()
        group = sample[sample.index("group = sms-service"):]
        lines = [f'get-url = "{get_url}"' if line.startswith("get-url") else line
                 for line in group.splitlines()]
        with open(self.conf, "a", encoding="utf-8") as f:
            f.write("\n" + "\n".join(lines) + "\n")

    def phone_sends(self, message):
        """fakesmsc sends one message as a phone would ("FROM TO ucs2|text
        DATA"), in place of the one that keeps the link; it stays connected
        after."""
        old = self.procs.pop("fakesmsc", None)
        if old:
            self.fake_log.extend(old.lines)
            old.stop()
        p = Process([FAKESMSC, "-H", "127.0.0.1", "-r", str(self.smsc_port), "-m", "1",
                     "-i", "900", message], os.path.join(self.dir, "fake.out"))
        self.procs["fakesmsc"] = p
        p.wait_line(r"fakesmsc: sent message 1", START_WAIT_S, "the phone's message")

    def _status(self):
        return http_get(f"http://127.0.0.1:{self.admin_port}/status.txt?password={ADMIN_PASSWORD}",
                        timeout=2)

    def start(self):
        log(f"kannel: starting ({self.smsc})")
        if self.smsc == "smpp":
            p = Process(["perl", SMPP_STANDIN, str(self.smsc_port), self.smpp_mode],
                        os.path.join(self.dir, "standin.out"))
            self.procs["standin"] = p
            p.wait_line(r"^listening", START_WAIT_S)
        self.procs["bearerbox"] = Process([BEARERBOX, *self.box_flags, self.conf], os.path.join(self.dir, "bb.out"))
        wait_for("bearerbox's admin page", lambda: self._status()[0] == 200, START_WAIT_S)
        if self.smsc == "fake":
            # One message of its own, then it stays connected for the run.
            p = Process([FAKESMSC, "-H", "127.0.0.1", "-r", str(self.smsc_port), "-m", "1",
                         "-i", "900", "100 200 text hi"], os.path.join(self.dir, "fake.out"))
            self.procs["fakesmsc"] = p
        wait_for("the SMS centre connection", lambda: "online" in self._status()[1], START_WAIT_S)
        self.procs["smsbox"] = Process([SMSBOX, *self.box_flags, self.conf], os.path.join(self.dir, "sb.out"))
        wait_for("smsbox's sendsms port",
                 lambda: http_get(self.sendsms_url, timeout=2)[0] != 0 and
                 "smsbox" in self._status()[1].lower(), START_WAIT_S)
        # smsbox answers once it is connected to bearerbox.
        wait_for("smsbox connected", lambda: re.search(r"(?i)box connections:.*smsbox",
                                                       self._status()[1], re.S), START_WAIT_S)

    def stop(self):
        for name in ("smsbox", "fakesmsc", "bearerbox", "standin"):
            p = self.procs.pop(name, None)
            if p:
                if name == "fakesmsc":
                    self.fake_log.extend(p.lines)
                p.stop()

    def delivered(self):
        """(to, kind, data) of every message fakesmsc got from us, over all runs."""
        lines = list(self.fake_log)
        if "fakesmsc" in self.procs:
            with self.procs["fakesmsc"].cond:
                lines += self.procs["fakesmsc"].lines
        out = []
        for line in lines:
            m = re.search(r"Got message \d+: <Sorvane (\S+) (\S+) (.*)>$", line)
            if m:
                out.append((m.group(1), m.group(2), m.group(3)))
        return out


def decode_fake(kind, data):
    """The text of one fakesmsc line: 'text' is URL-encoded UTF-8 (or the
    GSM text), 'ucs-2' URL-encoded UTF-16BE, 'udh U data D' a part."""
    raw = urllib.parse.unquote_to_bytes(data)
    return raw.decode("utf-16-be") if kind == "ucs-2" else raw.decode("utf-8", "replace")


class Gateway:
    """sorvane-gateway in relay mode toward `kannel`."""

    def __init__(self, exe, workdir, kannel_url, password=KANNEL_PASSWORD, extra=(),
                 listen="127.0.0.1:0"):
        self.exe = exe
        self.dir = workdir
        self.data = os.path.join(workdir, "data")
        os.makedirs(self.data, mode=0o700, exist_ok=True)
        self.password_file = os.path.join(workdir, "kannel-password")
        with open(self.password_file, "w", encoding="utf-8") as f:
            f.write(password + "\n")
        os.chmod(self.password_file, 0o600)
        self.kannel_url = kannel_url
        self.extra = list(extra)
        self.listen = listen
        self.proc = None
        self.port = None
        self.report_port = None
        self.runs = []

    def add_account(self, name, password):
        subprocess.run([self.exe, "add-account", name, "--data", self.data],
                       input=(password + "\n").encode(), check=True, capture_output=True, timeout=30)

    def start(self):
        argv = [self.exe, "--data", self.data, "--listen", self.listen,
                "--kannel", self.kannel_url, "--kannel-user", KANNEL_USER,
                "--kannel-password-file", self.password_file, "--dlr-listen", "127.0.0.1:0",
                *self.extra]
        self.proc = Process(argv, os.path.join(self.dir, "gateway.out"))
        self.runs.append(self.proc)
        self.port = int(self.proc.wait_line(r"^listening on 127\.0\.0\.1:(\d+)", START_WAIT_S).group(1))
        self.report_port = int(self.proc.wait_line(r"^delivery reports on 127\.0\.0\.1:(\d+)",
                                                   START_WAIT_S).group(1))

    # What a sanitizer build prints on a finding (the relay runs in the
    # sanitizer suite too).
    SANITIZER = re.compile(r"ERROR: (Address|Leak)Sanitizer|runtime error:")

    def sanitizer_findings(self):
        """Lines of a sanitizer's report, over every run of the gateway."""
        return [line for p in self.runs for line in p.lines if self.SANITIZER.search(line)]

    def accepted_by_kannel(self):
        """References Kannel accepted, over every run of the gateway."""
        refs = []
        for p in self.runs:
            refs += [int(m.group(1)) for m in p.matching(r"^relay (\d+) accepted by Kannel")]
        return refs

    def relay_row(self, reference):
        db = sqlite3.connect(os.path.join(self.data, "messages.db"), timeout=5)
        try:
            return db.execute("SELECT state, attempts, token, report, answer FROM relay "
                              "WHERE reference = ?", (reference,)).fetchone()
        finally:
            db.close()

    def list_replies(self):
        r = subprocess.run([self.exe, "list", "--replies", "--data", self.data], capture_output=True,
                           timeout=30)
        return r.stdout.decode("utf-8", "replace").splitlines()

    def list_lines(self):
        r = subprocess.run([self.exe, "list", "--data", self.data], capture_output=True, timeout=30)
        return r.stdout.decode("utf-8", "replace").splitlines()

    def stop(self):
        if self.proc:
            self.proc.stop()
            self.proc = None


class Client:
    """A raw client of the gateway's 258-byte protocol."""

    FRAME = 258
    REPLY = 129

    def __init__(self, port, timeout=10):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)

    def close(self):
        self.sock.close()

    def ask(self, kind, payload):
        frame = bytes([0, kind, len(payload)]) + payload
        self.sock.sendall(frame + bytes(self.FRAME - len(frame)))
        # A reply is the status byte and a text up to its NUL.
        reply = b""
        while len(reply) < 2 or b"\0" not in reply[1:]:
            chunk = self.sock.recv(1)
            if not chunk:
                raise Failure("the gateway closed the connection")
            reply += chunk
        return reply[0], reply[1:-1].decode("cp950")

    def login(self, account, password):
        return self.ask(0, account.encode("cp950") + b"\0" + password.encode("cp950") + b"\0")

    def submit(self, number, big5, option=100):
        return self.ask(1, number.encode() + b"\0" + big5 + b"\0" + bytes([option]) + b"\0\0\0")

    def query(self, number, reference):
        return self.ask(2, number.encode() + b"\0" + str(reference).encode() + b"\0")
