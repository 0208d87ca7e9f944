#!/usr/bin/python3
# kannel-standin.py PORT LOG: a stand-in for Kannel's smsbox inside the
# service test's container. Answers every sendsms request as Kannel does when
# it takes a message ("0: Accepted for delivery") and then calls the
# request's dlr-url back with delivery report 1 (delivered), as bearerbox
# does once the SMS centre reports. Each request and each report's HTTP
# status go to LOG, one line each. Shows that the service, under its
# sandbox, reaches Kannel over TCP and takes its reports on its listener.
import sys
import threading
import time
import urllib.parse
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

port, log_path = int(sys.argv[1]), sys.argv[2]
log_lock = threading.Lock()


def log(line):
    with log_lock, open(log_path, "a") as f:
        f.write(line + "\n")


def report(dlr_url):
    time.sleep(0.5)  # after the gateway has taken the sendsms answer
    url = dlr_url.replace("%d", "1").replace("%T", str(int(time.time())))
    try:
        with urllib.request.urlopen(url, timeout=5) as answer:
            log(f"report {answer.status}")
    except Exception as e:  # the gateway refused it or did not answer
        log(f"report failed: {e}")


class Smsbox(BaseHTTPRequestHandler):
    def do_GET(self):
        parsed = urllib.parse.urlparse(self.path)
        query = urllib.parse.parse_qs(parsed.query)
        if parsed.path != "/cgi-bin/sendsms":
            self.send_error(404)
            return
        log(f"sendsms to={query.get('to', [''])[0]} user={query.get('username', [''])[0]}")
        body = b"0: Accepted for delivery"
        self.send_response(202)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        dlr = query.get("dlr-url", [""])[0]
        if dlr:
            threading.Thread(target=report, args=(dlr,), daemon=True).start()

    def log_message(self, *args):
        pass


ThreadingHTTPServer(("127.0.0.1", port), Smsbox).serve_forever()
