#!/usr/bin/env python3
"""Relay benchmark: messages per second until Kannel answered "Accepted for
delivery" for every one, through sorvane-gateway's relay mode beside the
same requests sent straight to the same kind of smsbox. Both sides are C++
clients (bench_kannel_client): the direct side a libcurl multi client with
as many requests open as the relay keeps (--window, the gateway's
relay-window, by default the gateway's own default), making the relay's own
sendsms request for each message; the relay side submits over the gateway's
protocol from 64 connections and the gateway's relay does the rest. Each
side of each round gets a fresh Kannel and the relay a fresh message store;
rounds alternate which side goes first, a warm-up round is not counted, and
the medians are the figures. Kannel's ceiling is the best direct rate over a
range of requests in flight: no relay can beat it. Kannel (bearerbox,
smsbox, fakesmsc) runs in a private network namespace on loopback.

    kannel_bench.py --gateway EXE --client EXE [--work DIR] [--count 10000]
                    [--rounds 5] [--window N] [--reuse]

--reuse runs every round against one Kannel and one gateway instead, as an
earlier form of this benchmark did, to show the drift that comes of it.
Prints tab-separated rows "benchmark, case, metric, value" and "#" notes on
standard output, everything else (progress, Kannel's start-up) on standard
error; asserts nothing."""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.environ.get("SORVANE_TESTS_SERVER", os.path.join(HERE, "../../tests/server")))
import kannel_harness as kh  # noqa: E402

DEFAULT_WINDOW = 256    # the gateway's relay-window by default (RelaySettings.h)
SUBMIT_CLIENTS = 64     # connections submitting to the gateway
CEILING_IN_FLIGHT = (16, 32, 64, 128, 256)
WAIT_S = 120
ACCEPTED = re.compile(r"^relay \d+ accepted by Kannel")


class Bench:
    def __init__(self, a):
        self.a = a
        self.serial = 0
        self.password_file = os.path.join(a.work, "kannel-password")
        self.shared = None  # (kannel, gateway) with --reuse
        with open(self.password_file, "w", encoding="utf-8") as f:
            f.write(kh.KANNEL_PASSWORD + "\n")
        os.chmod(self.password_file, 0o600)

    def _dir(self, what):
        self.serial += 1
        return os.path.join(self.a.work, f"{self.serial:02d}-{what}")

    def _kannel(self, what):
        kannel = kh.Kannel(self._dir(what), quiet=True)
        kannel.start()
        return kannel

    @staticmethod
    def _stop_kannel(kannel):
        """Kills the boxes: what they hold is not needed again, and an
        orderly stop takes seconds (smsbox can hang in it)."""
        for p in kannel.procs.values():
            p.kill_hard()
        kannel.procs.clear()

    def _gateway(self, kannel):
        gateway = kh.Gateway(self.a.gateway, self._dir("gateway"), kannel.sendsms_url,
                             extra=("--relay-window", str(self.a.window)))
        gateway.add_account("bench", "bench")
        gateway.start()
        return gateway

    def _client(self, *argv):
        return subprocess.Popen([self.a.client, *argv], stdout=subprocess.PIPE, text=True)

    @staticmethod
    def _fields(line):
        return {k: v for k, v in (f.split("=", 1) for f in line.split() if "=" in f)}

    def direct(self, in_flight):
        """(messages/s, failures) of the direct client against smsbox."""
        kannel = self.shared[0] if self.shared else self._kannel("kannel-direct")
        try:
            p = self._client("direct", "--url", kannel.sendsms_url, "--user", kh.KANNEL_USER,
                             "--password-file", self.password_file, "--count", str(self.a.count),
                             "--in-flight", str(in_flight))
            out, _ = p.communicate(timeout=WAIT_S)
        finally:
            if not self.shared:
                self._stop_kannel(kannel)
        f = self._fields(out)
        return int(f["accepted"]) / float(f["seconds"]), int(f["failed"])

    def relay(self):
        """(messages/s, failures) from the first submit until the gateway
        logged the last message accepted by Kannel."""
        if self.shared:
            kannel, gateway = self.shared
        else:
            kannel = self._kannel("kannel-relay")
            gateway = self._gateway(kannel)
        try:
            seen = len(gateway.accepted_by_kannel())
            p = self._client("submit", "--port", str(gateway.port), "--account", "bench",
                             "--password-file", os.path.join(self.a.work, "bench-password"),
                             "--count", str(self.a.count), "--clients", str(SUBMIT_CLIENTS))
            started_ns = int(self._fields(p.stdout.readline())["started_ns"])
            last_ns = self._wait_accepted(gateway.proc, seen + self.a.count)
            out, _ = p.communicate(timeout=WAIT_S)
        finally:
            if not self.shared:
                gateway.stop()
                self._stop_kannel(kannel)
        f = self._fields(out)
        failed = int(f["failed"])
        kh.log(f"relay: submits took {(int(f['submitted_ns']) - started_ns) / 1e9:.3f} s, "
               f"all accepted after {(last_ns - started_ns) / 1e9:.3f} s")
        return self.a.count / ((last_ns - started_ns) / 1e9), failed

    @staticmethod
    def _wait_accepted(proc, total):
        """When the gateway printed its `total`-th accepted line (CLOCK_MONOTONIC ns)."""
        deadline = time.monotonic() + WAIT_S
        count, scanned = 0, 0
        with proc.cond:
            while True:
                for line in proc.lines[scanned:]:
                    count += bool(ACCEPTED.search(line))
                scanned = len(proc.lines)
                if count >= total:
                    return time.monotonic_ns()
                if time.monotonic() > deadline or not proc.alive():
                    raise kh.Failure(f"{count} of {total} messages accepted by Kannel")
                proc.cond.wait(0.5)


def main():
    # Standard output holds the rows and notes only: every other print, the
    # harness's progress lines included, goes to standard error.
    rows = sys.stdout
    sys.stdout = sys.stderr

    def row(text):
        print(text, file=rows, flush=True)

    kh.enter_private_network()
    ap = argparse.ArgumentParser()
    ap.add_argument("--gateway", required=True)
    ap.add_argument("--client", required=True)
    ap.add_argument("--work", default=os.path.join(os.getcwd(), "kannel-bench"))
    ap.add_argument("--count", type=int, default=10000)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--window", type=int, default=DEFAULT_WINDOW)
    ap.add_argument("--reuse", action="store_true")
    ap.add_argument("--no-ceiling", action="store_true")
    a = ap.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work, mode=0o700)
    with open(os.path.join(a.work, "bench-password"), "w", encoding="utf-8") as f:
        f.write("bench\n")
    b = Bench(a)

    ceiling = {}
    if not a.no_ceiling:
        for k in CEILING_IN_FLIGHT:
            ceiling[k] = b.direct(k)[0]
    if a.reuse:
        kannel = b._kannel("kannel-shared")
        b.shared = (kannel, b._gateway(kannel))
    rounds = []  # (direct rate, relay rate) per counted round
    failures = [0, 0]
    try:
        for n in range(a.rounds + 1):  # round 0 warms up and is not counted
            sides = {}
            for side in (("direct", "relay") if n % 2 else ("relay", "direct")):
                rate, failed = b.direct(a.window) if side == "direct" else b.relay()
                sides[side] = rate
                failures[side == "relay"] += failed
            kh.log(f"round {n}{' (warm-up)' if n == 0 else ''}: direct {sides['direct']:.0f}/s, "
                   f"relay {sides['relay']:.0f}/s, ratio {sides['relay'] / sides['direct']:.2f}")
            if n > 0:
                rounds.append((sides["direct"], sides["relay"]))
    finally:
        if b.shared:
            b.shared[1].stop()
            b._stop_kannel(b.shared[0])
    direct_rate = statistics.median(d for d, _ in rounds)
    relay_rate = statistics.median(r for _, r in rounds)
    row(f"# {a.rounds} rounds (after one warm-up) of {a.count} messages each way, "
         f"{a.window} requests in flight, {'one Kannel for all' if a.reuse else 'a fresh Kannel and store per side'}; "
         f"failures direct {failures[0]}, relay {failures[1]}")
    row("# per round, in order: direct " + " ".join(f"{d:.0f}" for d, _ in rounds)
         + "; relay " + " ".join(f"{r:.0f}" for _, r in rounds)
         + "; ratio " + " ".join(f"{r / d:.2f}" for d, r in rounds))
    if ceiling:
        row("# Kannel's ceiling, direct by requests in flight: "
             + " ".join(f"{k}:{v:.0f}" for k, v in ceiling.items()))
        best = max(ceiling, key=ceiling.get)
        row(f"kannel\tKannel's ceiling ({best} in flight)\tmessages/s\t{ceiling[best]:.0f}")
    row(f"kannel\tdirect sendsms, {a.window} in flight\tmessages/s\t{direct_rate:.0f}")
    row(f"kannel\trelay, {SUBMIT_CLIENTS} clients\tmessages/s\t{relay_rate:.0f}")
    row(f"kannel\trelay / direct (medians)\tratio\t{relay_rate / direct_rate:.2f}")
    if ceiling:
        row(f"kannel\trelay / Kannel's ceiling\tratio\t{relay_rate / max(ceiling.values()):.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
