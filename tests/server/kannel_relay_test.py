#!/usr/bin/env python3
"""The relay mode against the real Kannel (bearerbox, smsbox, fakesmsc or an
SMPP stand-in), in a private network namespace. Usage:

    kannel_relay_test.py --gateway EXE --work DIR [CASE...]

Exit codes: 0 pass, 1 fail, 77 skipped (no Kannel or no network namespace)."""

import argparse
import base64
import collections
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kannel_harness as kh  # noqa: E402
from kannel_harness import Client, Failure, Gateway, Kannel, check, log, wait_for  # noqa: E402

ACCOUNT, PASSWORD = "relay", "pw123456"
NUMBER = "0912345678"
DELIVERY_WAIT_S = 30
# The most messages a crash can send twice: the relay's window (set to 64
# in flight for the crash, well below the 400 messages sent) and the two
# windows it marks ahead, all of whose requests may have ended before their
# results were stored (Relay.cpp).
CRASH_WINDOW = 64
CRASH_DUPLICATES_AT_MOST = 3 * CRASH_WINDOW
IN_TRANSIT, DELIVERED, UNDELIVERABLE = 1, 0, 2


def logged_in(gateway):
    c = Client(gateway.port)
    check(c.login(ACCOUNT, PASSWORD) == (0, "登入成功"), "login")
    return c


def submit_ok(client, number, big5):
    status, text = client.submit(number, big5)
    check(status == 0 and text.isdigit(), f"submit answered {status} {text!r}")
    return int(text)


def wait_query(client, number, reference, status, what):
    def asked():
        s, t = client.query(number, reference)
        return (s, t) if s == status else None
    return wait_for(what, asked, DELIVERY_WAIT_S, interval=0.1)


def setup(ctx, name, smsc="fake", smpp_mode="undeliverable", password=kh.KANNEL_PASSWORD,
          start_kannel=True, extra=()):
    work = os.path.join(ctx.work, name)
    shutil.rmtree(work, ignore_errors=True)
    kannel = Kannel(os.path.join(work, "kannel"), smsc=smsc, smpp_mode=smpp_mode)
    ctx.cleanup.append(kannel.stop)
    gateway = Gateway(ctx.exe, work, kannel.sendsms_url, password=password, extra=extra)
    ctx.cleanup.append(gateway.stop)
    ctx.gateways.append(gateway)
    gateway.add_account(ACCOUNT, PASSWORD)
    if start_kannel:
        kannel.start()
    gateway.start()
    return kannel, gateway


# ---------------------------------------------------------------- cases

def characters_and_delivery(ctx):
    """Chinese text goes as UCS-2, plain text as GSM 7-bit; both arrive as
    the right characters and are then shown as delivered with the report's
    time; the number gets the country code on the way to Kannel."""
    kannel, gateway = setup(ctx, "characters", extra=["--country-code", "886"])
    c = logged_in(gateway)
    chinese = "你好，測試簡訊！".encode("cp950")
    plain = b"Hello {world} 100%"
    r1 = submit_ok(c, NUMBER, chinese)
    r2 = submit_ok(c, NUMBER, plain)
    got = wait_for("two messages at fakesmsc", lambda: len(kannel.delivered()) >= 2 and
                   kannel.delivered(), DELIVERY_WAIT_S)
    by_kind = {kind: (to, kh.decode_fake(kind, data)) for to, kind, data in got}
    check(by_kind.get("ucs-2") == ("+886912345678", chinese.decode("cp950")),
          f"UCS-2 message: {by_kind}")
    check(by_kind.get("text") == ("+886912345678", plain.decode("cp950")),
          f"GSM message: {by_kind}")
    for r in (r1, r2):
        s, t = wait_query(c, NUMBER, r, DELIVERED, f"message {r} delivered")
        check(t.startswith("已送達 ") and len(t) == len("已送達 YYYYMMDD.HHMMSS"), f"query: {t!r}")
    row = gateway.relay_row(r1)
    check(row[0] == 2 and row[1] == 1 and row[3] == 1, f"relay row {row}")
    listed = [l for l in gateway.list_lines() if l.startswith(f"{r1} ")]
    check(listed and "relay=accepted attempts=1 report=1" in listed[0] and
          "Accepted for delivery" in listed[0], f"list: {listed}")
    check(not any(kh.KANNEL_PASSWORD in l for l in gateway.list_lines() + gateway.proc.lines),
          "the Kannel password shows in list or the gateway's output")
    check(len(kannel.delivered()) == 2, "each message goes to Kannel once")


def replies_from_phones(ctx):
    """What phones send reaches the gateway through Kannel's sms-service as
    the sample has it (fakesmsc sends as a phone would): a Chinese reply in
    UCS-2 from the number a message went to answers that message, one from
    a number the office never wrote to answers none; nothing goes back to
    either phone."""
    secret = "kannel-replies-secret-1"
    secret_file = os.path.join(ctx.work, "replies-secret")
    with open(secret_file, "w", encoding="ascii") as f:
        f.write(secret + "\n")
    os.chmod(secret_file, 0o600)
    kannel, gateway = setup(ctx, "replies", start_kannel=False,
                            extra=["--country-code", "886", "--replies-secret-file", secret_file])
    kannel.add_replies(f"http://127.0.0.1:{gateway.report_port}/reply?secret={secret}"
                       "&from=%p&to=%P&time=%T&coding=%c&charset=%C&text=%b")
    kannel.start()
    c = logged_in(gateway)
    reference = submit_ok(c, NUMBER, "明天下午三點見".encode("cp950"))
    wait_query(c, NUMBER, reference, DELIVERED, "the message delivered")
    answer = "收到，謝謝 😀"
    kannel.phone_sends("+886912345678 0223456789 ucs2 " +
                       kh.urllib.parse.quote_from_bytes(answer.encode("utf-16-be")))
    kannel.phone_sends("0933000111 0223456789 text who is this?")

    def listed():
        lines = [l for l in gateway.list_replies() if "from=100 " not in l]
        return lines if len(lines) >= 2 else None
    lines = wait_for("both replies stored", listed, DELIVERY_WAIT_S)
    check(f"from=+886912345678 to=0223456789" in lines[1] and
          lines[1].endswith(f"coding=ucs2 answers={reference} | {answer}"), f"the reply: {lines[1]}")
    check("from=0933000111" in lines[0] and lines[0].endswith("coding=gsm answers=- | who is this?"),
          f"the unknown number's: {lines[0]}")
    time.sleep(1)  # what Kannel would send back would have come by now
    check(len(kannel.delivered()) == 1, f"nothing went back to the phones: {kannel.delivered()}")


def long_message(ctx):
    """160 bytes of Big5 (80 Chinese characters) arrive as one concatenated
    message: parts with one concatenation reference, in order, the whole text."""
    kannel, gateway = setup(ctx, "long")
    c = logged_in(gateway)
    text = ("一二三四五六七八九十" * 8).encode("cp950")
    check(len(text) == 160, "160 bytes")
    reference = submit_ok(c, NUMBER, text)
    wait_query(c, NUMBER, reference, DELIVERED, "the long message delivered")
    parts = [d for d in kannel.delivered() if d[1] == "udh"]
    check(len(parts) == 2 and len(kannel.delivered()) == 2, f"two parts: {kannel.delivered()}")
    pieces = []
    for _, _, data in parts:
        udh, payload = data.split(" ", 1)
        header = kh.urllib.parse.unquote_to_bytes(udh)
        check(header[:3] == b"\x05\x00\x03", f"concatenation header {header!r}")
        payload = payload.removeprefix("data ").removeprefix("ucs-2 ")
        pieces.append((header[3], header[4], header[5], payload))
    check(len({p[0] for p in pieces}) == 1 and {p[1] for p in pieces} == {2},
          f"one reference, two parts: {pieces}")
    whole = "".join(kh.urllib.parse.unquote_to_bytes(p[3]).decode("utf-16-be")
                    for p in sorted(pieces, key=lambda p: p[2]))
    check(whole == text.decode("cp950"), f"reassembled: {whole!r}")


def kannel_down_at_submit(ctx):
    """Kannel is down: the submit is answered at once, the query shows 傳送中;
    once Kannel starts, the message is delivered."""
    kannel, gateway = setup(ctx, "down", start_kannel=False)
    c = logged_in(gateway)
    started = time.monotonic()
    reference = submit_ok(c, NUMBER, "稍後送達".encode("cp950"))
    check(time.monotonic() - started < 2, "the reference comes at once")
    # The journal hears of the trouble once, not of each message's retry.
    gateway.proc.wait_line(r"^sorvane-gateway: relay: nothing answers at http://127\.0\.0\.1:\d+/cgi-bin/"
                           r"sendsms \(.*\): Kannel's smsbox is not running or cannot be reached; "
                           r"1 message\(s\) wait", 10)
    check(c.query(NUMBER, reference) == (IN_TRANSIT, "傳送中"), "in transit while Kannel is down")
    kannel.start()
    wait_query(c, NUMBER, reference, DELIVERED, "delivered after Kannel started")
    check(len(kannel.delivered()) == 1, f"once: {kannel.delivered()}")


def flood_and_interrupt(ctx, name, interrupt, count=400, senders=4, duplicates_at_most=None,
                        extra=()):
    """Submits `count` messages from `senders` clients and calls `interrupt`
    once a third has been relayed; then every acknowledged message must reach
    fakesmsc, none more than twice (and at most `duplicates_at_most` twice),
    and none that Kannel had accepted before the interruption again. Returns
    the figure for the report."""
    kannel, gateway = setup(ctx, name, extra=extra)
    texts = {}  # reference -> text, for every submit the gateway answered
    lock = threading.Lock()

    def send(k):
        c = logged_in(gateway)
        for i in range(k, count, senders):
            text = f"{name} {i:04d}".encode()
            try:
                reference = submit_ok(c, NUMBER, text)
            except (Failure, OSError):
                return  # the gateway is gone: this one was never acknowledged
            with lock:
                texts[reference] = text.decode()

    threads = [threading.Thread(target=send, args=(k,)) for k in range(senders)]
    for t in threads:
        t.start()
    wait_for("a third relayed", lambda: len(gateway.accepted_by_kannel()) >= count // 3, 30)
    accepted_before = interrupt(kannel, gateway, threads)
    wait_for("every acknowledged message at fakesmsc",
             lambda: set(texts.values()) <= {kh.decode_fake(k, d) for _, k, d in kannel.delivered()},
             60)
    seen = collections.Counter(kh.decode_fake(k, d) for _, k, d in kannel.delivered())
    duplicates = {t: n for t, n in seen.items() if n > 1}
    check(all(n <= 2 for n in seen.values()), f"a message arrived more than twice: {duplicates}")
    if duplicates_at_most is not None:
        check(len(duplicates) <= duplicates_at_most,
              f"{len(duplicates)} messages arrived twice, more than {duplicates_at_most}")
    again = [r for r in accepted_before if seen[texts[r]] > 1]
    check(not again, f"accepted by Kannel before the interruption and sent again: {again}")
    # A message submitted now is reported delivered. Of the others, Kannel
    # may have lost the reports it owed when it stopped (smsbox calls the
    # report URLs); they stay 傳送中, never anything else.
    c = logged_in(gateway)
    fresh = submit_ok(c, NUMBER, f"{name} after".encode())
    wait_query(c, NUMBER, fresh, DELIVERED, "a message after the interruption delivered")
    states = collections.Counter(c.query(NUMBER, r)[0] for r in texts)
    check(set(states) <= {DELIVERED, IN_TRANSIT}, f"query states {states}")
    return (f"{len(duplicates)} duplicates among {len(texts)} acknowledged messages "
            f"({len(texts) - len(accepted_before)} not yet accepted by Kannel at the interruption); "
            f"{states[DELIVERED]} reported delivered, {states[IN_TRANSIT]} still without a report")


def kill_and_restart(ctx):
    """Messages queued and in flight when the gateway is killed (kill -9) and
    Kannel restarted: all reach Kannel after the restart; none that Kannel had
    accepted is sent again; the duplicates are counted."""
    def interrupt(kannel, gateway, threads):
        gateway.proc.kill_hard()
        for t in threads:
            t.join(timeout=30)
        accepted = set(gateway.accepted_by_kannel())
        kannel.stop()
        kannel.start()
        gateway.start()
        return accepted
    figure = flood_and_interrupt(ctx, "kill", interrupt, duplicates_at_most=CRASH_DUPLICATES_AT_MOST,
                                 extra=("--relay-window", str(CRASH_WINDOW)))
    log(f"kill: {figure}")
    ctx.figures["gateway kill -9 and Kannel restart"] = figure


def kannel_restart(ctx):
    """Kannel stopped and started again while messages flow: the gateway
    keeps taking submits, retries, and every message reaches Kannel."""
    def interrupt(kannel, gateway, threads):
        kannel.stop()
        accepted = set(gateway.accepted_by_kannel())
        kannel.start()
        for t in threads:
            t.join(timeout=60)
        return accepted
    figure = flood_and_interrupt(ctx, "restart", interrupt)
    log(f"Kannel restart: {figure}")
    ctx.figures["Kannel restart"] = figure


def forged_reports(ctx):
    """Forged, token-less, unknown and replayed reports are refused or change
    nothing."""
    kannel, gateway = setup(ctx, "reports")
    c = logged_in(gateway)
    reference = submit_ok(c, NUMBER, b"report test")
    gateway.proc.wait_line(rf"^relay {reference} accepted by Kannel", DELIVERY_WAIT_S)
    delivered = wait_query(c, NUMBER, reference, DELIVERED, "delivered")
    token = gateway.relay_row(reference)[2]
    base = f"http://127.0.0.1:{gateway.report_port}/dlr"
    wrong = ("0" if token[0] != "0" else "1") + token[1:]
    cases = [
        (f"{base}?ref={reference}&token={wrong}&type=2&time=1", 403, "wrong token"),
        (f"{base}?ref={reference}&type=2&time=1", 403, "no token"),
        (f"{base}?ref={reference}&token=abc&type=2&time=1", 403, "short token"),
        (f"{base}?ref={reference + 1000}&token={token}&type=2&time=1", 404, "unknown message"),
        (f"{base}?ref={reference}&token={token}&type=99&time=1", 404, "unknown kind"),
        (f"http://127.0.0.1:{gateway.report_port}/other?ref={reference}&token={token}&type=2&time=1",
         404, "other path"),
        (f"{base}?ref={reference}&token={token}&type=2&time=1", 200, "replay after a final report"),
    ]
    for url, status, what in cases:
        got = kh.http_get(url)[0]
        check(got == status, f"{what}: HTTP {got}, expected {status}")
    check(c.query(NUMBER, reference) == delivered, "reports after the final one change nothing")
    check(gateway.relay_row(reference)[3] == 1, "the stored report is still 1")


def slow_clients_on_report_port(ctx):
    """140 connections from each of two other local addresses trickle a byte
    every 4 s into the report port and never finish: Kannel's reports still
    arrive and the messages show as delivered."""
    kannel, gateway = setup(ctx, "slow-reports")
    stop = threading.Event()
    slow = []

    def connect(source):
        s = socket.socket()
        s.bind((source, 0))
        try:
            s.connect(("127.0.0.1", gateway.report_port))
        except OSError:
            s.close()
            return None
        return s

    def trickle():
        while not stop.is_set():
            for i, (source, s) in enumerate(slow):
                try:
                    if s is None:
                        raise OSError("reconnect")
                    s.send(b"G")
                except OSError:
                    if s is not None:
                        s.close()
                    slow[i] = (source, connect(source))
            stop.wait(4)

    for source in ("127.0.0.3", "127.0.0.4"):
        slow += [(source, connect(source)) for _ in range(140)]
    ctx.cleanup.append(lambda: [s.close() for _, s in slow if s is not None])
    trickler = threading.Thread(target=trickle, daemon=True)
    trickler.start()
    ctx.cleanup.append(stop.set)
    c = logged_in(gateway)
    references = [submit_ok(c, NUMBER, f"slow {i}".encode()) for i in range(5)]
    for r in references:
        wait_query(c, NUMBER, r, DELIVERED, f"message {r} delivered while slow clients hold on")


def refused_by_kannel(ctx):
    """Kannel refuses the login (a wrong password: 403 Authorization failed):
    no fault of the message, which waits 傳送中 (never 無法送達); the gateway
    says once what is wrong, naming the password file, and no line shows a
    password. Once the file holds Kannel's password the message goes, without
    a restart or a reload (the file is read again at each retry)."""
    kannel, gateway = setup(ctx, "refused", password="not-the-password")
    c = logged_in(gateway)
    reference = submit_ok(c, NUMBER, b"refused")
    told = gateway.proc.wait_line(r"^sorvane-gateway: relay: Kannel refuses the login of sendsms-user "
                                  r"'sorvane' \(403 Authorization failed.*\): the password in (\S+) is not "
                                  r"the one Kannel has; 1 message\(s\) wait", DELIVERY_WAIT_S)
    check(told.group(1) == gateway.password_file, f"names the file: {told.group(0)}")
    check(c.query(NUMBER, reference) == (IN_TRANSIT, "傳送中"), "in transit, not undeliverable")
    row = gateway.relay_row(reference)
    check(row[0] == 0 and row[4].startswith("403"), f"queued again: {row}")
    listed = [l for l in gateway.list_lines() if l.startswith(f"{reference} ")]
    check(listed and "relay=queued" in listed[0] and "傳送中" in listed[0], f"list: {listed}")
    with open(gateway.password_file, "w", encoding="utf-8") as f:
        f.write(kh.KANNEL_PASSWORD + "\n")
    wait_query(c, NUMBER, reference, DELIVERED, "delivered once the password is right")
    with gateway.proc.cond:
        lines = list(gateway.proc.lines)
    check(len([l for l in lines if "refuses the login" in l]) == 1, "told once")
    check(not any("not-the-password" in l or kh.KANNEL_PASSWORD in l for l in lines),
          "no line shows a password")


def smsc_reports(ctx, mode, kind):
    kannel, gateway = setup(ctx, f"smpp-{mode}", smsc="smpp", smpp_mode=mode)
    c = logged_in(gateway)
    reference = submit_ok(c, NUMBER, f"smpp {mode}".encode())
    wait_query(c, NUMBER, reference, UNDELIVERABLE, f"undeliverable after report {kind}")
    check(gateway.relay_row(reference)[3] == kind, f"report {gateway.relay_row(reference)}")


def undeliverable_report(ctx):
    """An SMS centre's receipt stat:UNDELIV (report 2) gives 無法送達."""
    smsc_reports(ctx, "undeliverable", 2)


def rejected_report(ctx):
    """An SMS centre that rejects the submit (report 16) gives 無法送達."""
    smsc_reports(ctx, "reject", 16)


def scrape(url, auth):
    request = urllib.request.Request(url + "/metrics", headers={"Authorization": auth})
    with urllib.request.urlopen(request, timeout=5) as r:
        return r.read().decode("utf-8")


def sample(text, name):
    """The value of the sample `name` (with its labels, as written), or None."""
    for line in text.splitlines():
        if line.startswith(name + " "):
            return float(line.split(" ")[-1])
    return None


def bearerbox_links_on_the_console(ctx):
    """With --kannel-status, the console's dashboard and /metrics show
    bearerbox's own view of its SMS centre link, from the real /status.xml:
    its state and figures after a message each way, and its fall when the
    SMS centre goes; the scrape is clean by promtool's check."""
    work = os.path.join(ctx.work, "status")
    shutil.rmtree(work, ignore_errors=True)
    kannel = Kannel(os.path.join(work, "kannel"))
    ctx.cleanup.append(kannel.stop)
    status_password = os.path.join(work, "status-password")
    os.makedirs(work, exist_ok=True)
    with open(status_password, "w", encoding="utf-8") as f:
        f.write(kh.ADMIN_PASSWORD + "\n")
    os.chmod(status_password, 0o600)
    gateway = Gateway(ctx.exe, work, kannel.sendsms_url, extra=[
        "--console", "127.0.0.1:0",
        "--kannel-status", f"http://127.0.0.1:{kannel.admin_port}/status.xml",
        "--kannel-status-password-file", status_password])
    ctx.cleanup.append(gateway.stop)
    ctx.gateways.append(gateway)
    subprocess.run([ctx.exe, "add-operator", "boss", "--data", gateway.data],
                   input=b"console-pw-1\n", check=True, capture_output=True, timeout=30)
    gateway.add_account(ACCOUNT, PASSWORD)
    kannel.start()
    gateway.start()
    url = gateway.proc.wait_line(r"^console on (http://\S+)", 5).group(1)
    auth = "Basic " + base64.b64encode(b"boss:console-pw-1").decode()

    def links():
        request = urllib.request.Request(url + "/api/dashboard", headers={"Authorization": auth})
        with urllib.request.urlopen(request, timeout=5) as r:
            return json.load(r)["kannel"]["links"]

    def fake1():
        return next((l for l in links() if l.get("id") == "fake1"), {})
    # fakesmsc's own message came in; ours goes out.
    c = logged_in(gateway)
    submit_ok(c, NUMBER, b"status")
    wait_for("fakesmsc got our message", lambda: kannel.delivered(), DELIVERY_WAIT_S)
    wait_for("bearerbox's link online with a message each way on the dashboard",
             lambda: fake1().get("up") and fake1().get("sent", 0) >= 1 and fake1().get("received", 0) >= 1,
             20)
    shown = links()
    check(kh.ADMIN_PASSWORD not in json.dumps(shown), f"the status password shown: {shown}")
    check("online" in fake1()["status"] and fake1()["failed"] == 0 and fake1()["queued"] == 0 and
          fake1()["outbound_per_s"] >= 0, f"the link's figures: {fake1()}")

    text = scrape(url, auth)
    check(sample(text, 'sorvane_kannel_link_up{link="fake1"}') == 1, "link_up of fake1:\n" + text)
    check(sample(text, 'sorvane_kannel_link_sent_total{link="fake1"}') >= 1, "sent_total:\n" + text)
    check(sample(text, 'sorvane_kannel_link_received_total{link="fake1"}') >= 1, "received_total:\n" + text)
    check('link="sendsms"' not in text, "the relay's link beside bearerbox's:\n" + text)
    check(shutil.which("promtool"), "promtool is missing (Debian package prometheus)")
    lint = subprocess.run(["promtool", "check", "metrics"], input=text.encode(), capture_output=True,
                          timeout=30)
    check(lint.returncode == 0 and not lint.stdout and not lint.stderr,
          f"promtool check metrics: {lint.stdout.decode()}{lint.stderr.decode()}")

    # The SMS centre goes: bearerbox's link is down on the next look.
    kannel.procs.pop("fakesmsc").stop()
    wait_for("fake1 down in /metrics",
             lambda: sample(scrape(url, auth), 'sorvane_kannel_link_up{link="fake1"}') == 0, 20)
    check(not fake1().get("up"), f"the dashboard still shows fake1 up: {fake1()}")
    c.close()


CASES = [characters_and_delivery, replies_from_phones, long_message, kannel_down_at_submit, kill_and_restart,
         kannel_restart,
         forged_reports, slow_clients_on_report_port, refused_by_kannel, undeliverable_report, rejected_report,
         bearerbox_links_on_the_console]


class Context:
    def __init__(self, exe, work):
        self.exe = exe
        self.work = work
        self.cleanup = []
        self.gateways = []
        self.figures = {}

    def close(self):
        while self.cleanup:
            try:
                self.cleanup.pop()()
            except Exception as e:  # noqa: BLE001 - cleanup goes on
                log(f"cleanup: {e}")


def main():
    kh.enter_private_network()
    ap = argparse.ArgumentParser()
    ap.add_argument("--gateway", required=True)
    ap.add_argument("--work")
    ap.add_argument("cases", nargs="*")
    a = ap.parse_args()
    work = a.work or tempfile.mkdtemp(prefix="sorvane-kannel-")
    os.makedirs(work, exist_ok=True)
    chosen = [c for c in CASES if not a.cases or c.__name__ in a.cases]
    failed = []
    for case in chosen:
        ctx = Context(a.gateway, work)
        started = time.monotonic()
        try:
            case(ctx)
            log(f"PASS {case.__name__} ({time.monotonic() - started:.1f} s)")
        except Exception:  # noqa: BLE001 - every case runs and reports
            traceback.print_exc()
            log(f"FAIL {case.__name__} (logs in {os.path.join(work)})")
            failed.append(case.__name__)
        finally:
            ctx.close()
        findings = [line for g in ctx.gateways for line in g.sanitizer_findings()]
        if findings and case.__name__ not in failed:
            log(f"FAIL {case.__name__}: the gateway's sanitizer reported: {findings[0]}")
            failed.append(case.__name__)
        for k, v in ctx.figures.items():
            log(f"figure: {k}: {v}")
    if failed:
        log("failed: " + " ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
