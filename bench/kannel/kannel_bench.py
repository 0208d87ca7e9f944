#!/usr/bin/env python3
"""Relay benchmark: messages per second from the dialog's submit to Kannel's
"Accepted for delivery" through sorvane-gateway's relay mode, with 64
clients, beside the same number of sendsms requests made directly to the
same smsbox by 64 clients; the ratio relay/direct. Kannel (bearerbox,
smsbox, fakesmsc) runs in a private network namespace on loopback.

    kannel_bench.py --gateway EXE [--work DIR] [--clients 64] [--per-client 40]

Prints tab-separated rows "benchmark, case, metric, value"; asserts nothing."""

import argparse
import http.client
import os
import shutil
import statistics
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.environ.get("SORVANE_TESTS_SERVER", os.path.join(HERE, "../../tests/server")))
import kannel_harness as kh  # noqa: E402

NUMBER = "0912345678"
TEXT = "benchmark message"
WAIT_S = 120


def run_clients(clients, body):
    ready = threading.Barrier(clients + 1)
    threads = [threading.Thread(target=body, args=(k, ready)) for k in range(clients)]
    for t in threads:
        t.start()
    ready.wait()
    started = time.monotonic()
    return threads, started


def direct(kannel, clients, per_client, report_url):
    """Each client sends its requests one after the other on a kept-alive
    connection, as the relay's requests carry the same parameters."""
    failures = [0]
    query = urllib.parse.urlencode({
        "username": kh.KANNEL_USER, "password": kh.KANNEL_PASSWORD, "from": "Sorvane",
        "to": NUMBER, "text": TEXT, "charset": "UTF-8", "coding": "0", "dlr-mask": "31",
        "dlr-url": report_url})

    def body(k, ready):
        conn = http.client.HTTPConnection("127.0.0.1", kannel.sendsms_port, timeout=30)
        ready.wait()
        for _ in range(per_client):
            try:
                conn.request("GET", "/cgi-bin/sendsms?" + query)
                r = conn.getresponse()
                if not r.read().startswith(b"0:"):
                    failures[0] += 1
            except (OSError, http.client.HTTPException):
                failures[0] += 1
                conn.close()
                conn = http.client.HTTPConnection("127.0.0.1", kannel.sendsms_port, timeout=30)
        conn.close()

    threads, started = run_clients(clients, body)
    for t in threads:
        t.join()
    return clients * per_client / (time.monotonic() - started), failures[0]


def relay(gateway, clients, per_client):
    failures = [0]

    def body(k, ready):
        c = kh.Client(gateway.port, timeout=30)
        c.login("bench", "bench")
        ready.wait()
        for _ in range(per_client):
            if c.submit(NUMBER, TEXT.encode())[0] != 0:
                failures[0] += 1
        c.close()  # the gateway limits connections per address

    total = clients * per_client
    base = len(gateway.accepted_by_kannel())
    threads, started = run_clients(clients, body)
    kh.wait_for("every message accepted by Kannel",
                lambda: len(gateway.accepted_by_kannel()) - base >= total - failures[0], WAIT_S)
    took = time.monotonic() - started
    for t in threads:
        t.join()
    return total / took, failures[0]


def main():
    kh.enter_private_network()
    ap = argparse.ArgumentParser()
    ap.add_argument("--gateway", required=True)
    ap.add_argument("--work", default=os.path.join(os.getcwd(), "kannel-bench"))
    ap.add_argument("--clients", type=int, default=64)
    ap.add_argument("--per-client", type=int, default=30)
    ap.add_argument("--rounds", type=int, default=5)
    a = ap.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    kannel = kh.Kannel(os.path.join(a.work, "kannel"))
    gateway = kh.Gateway(a.gateway, a.work, kannel.sendsms_url)
    try:
        gateway.add_account("bench", "bench")
        kannel.start()
        gateway.start()
        report_url = f"http://127.0.0.1:{gateway.report_port}/dlr?ref=0&token=-&type=%d&time=%T"
        # Rounds alternate, so that the machine's other load weighs on both;
        # the medians are the figures.
        direct_rates, relay_rates, direct_fail, relay_fail = [], [], 0, 0
        for _ in range(a.rounds):
            rate, failed = direct(kannel, a.clients, a.per_client, report_url)
            direct_rates.append(rate)
            direct_fail += failed
            rate, failed = relay(gateway, a.clients, a.per_client)
            relay_rates.append(rate)
            relay_fail += failed
        direct_rate = statistics.median(direct_rates)
        relay_rate = statistics.median(relay_rates)
        ratios = sorted(r / d for r, d in zip(relay_rates, direct_rates))
    finally:
        gateway.stop()
        kannel.stop()
    n = a.clients * a.per_client
    print(f"# {a.rounds} rounds of {n} messages each way, {a.clients} clients; failures direct "
          f"{direct_fail}, relay {relay_fail}; ratio per round "
          + " ".join(f"{r:.2f}" for r in ratios), flush=True)
    print(f"kannel\tdirect sendsms, {a.clients} clients\tmessages/s\t{direct_rate:.0f}")
    print(f"kannel\trelay, {a.clients} clients\tmessages/s\t{relay_rate:.0f}")
    print(f"kannel\trelay / direct (medians)\tratio\t{relay_rate / direct_rate:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
