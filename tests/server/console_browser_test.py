"""The operator's console in a real browser: Debian's Chromium, headless,
driven by selenium, against the real sorvane-gateway in relay mode toward a
stand-in for Kannel's sendsms on loopback. Signs in, watches the dashboard
follow a new message, looks for the chart, searches, opens a message, retries
and cancels it, reads the audit list, visits another program's port on the
same host (which must receive no credential, whose planted cookie must change
nothing, and whose form must not sign the browser in as another operator),
tries POSTs without the session's token and signs out, and sees a removed
operator's dashboard go to the sign-in page. Skipped (77) where Chromium,
its driver or selenium is missing."""

import argparse
import base64
import http.server
import json
import os
import re
import subprocess
import shutil
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
# The relay tests' process, gateway and dialog-client helpers.
import kannel_harness as kh  # noqa: E402
from kannel_harness import Failure, check, log, wait_for  # noqa: E402

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
ACCOUNT, ACCOUNT_PASSWORD = "office", "dlg-pw1"
OPERATOR, OPERATOR_PASSWORD = "boss", "console-pw-1"
INTRUDER, INTRUDER_PASSWORD = "mallory", "intruder-pw-1"  # an operator too, signing others in as himself
SESSION_KEY = "sorvane-console-session"  # where the page keeps its token
PLANTED = "sorvane_console=deadbeef"
NEW_PASSWORD = "新密碼-console-2"
VIEWER, VIEWER_PASSWORD = "watcher", "viewer-pw-1"
NUMBER, OTHER_NUMBER = "0912345678", "0987654321"
PAGE_WAIT_S = 20
CANCEL_REASON = "客戶要求取消"
ACCEPTED = "0: Accepted for delivery"


def serve(handler):
    """An HTTP server on a free port of 127.0.0.1, answering on threads of its own."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class Smsbox:
    """Kannel smsbox's sendsms as the relay sees it: 202 "0: Accepted for
    delivery", or 503 while `refusing`; keeps every request's query."""

    def __init__(self):
        self.refusing = False
        self.queries = []
        self.lock = threading.Lock()
        box = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                with box.lock:
                    box.queries.append(urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query))
                    status, body = (503, "Temporal failure") if box.refusing else (202, ACCEPTED)
                data = body.encode()
                self.send_response(status)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = serve(Handler)

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}/cgi-bin/sendsms"

    def count(self):
        with self.lock:
            return len(self.queries)

    def report_url(self, number):
        """The dlr-url of the last request for `number`."""
        with self.lock:
            for q in reversed(self.queries):
                if q.get("to") == [number]:
                    return q["dlr-url"][0]
        raise Failure(f"no sendsms request for {number}")

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def submit(gateway, number, text):
    """Logs in over the dialog's protocol and submits one message; its reference."""
    client = kh.Client(gateway.port)
    try:
        status, _ = client.login(ACCOUNT, ACCOUNT_PASSWORD)
        check(status == 0, "the dialog's login is taken")
        status, reference = client.submit(number, text.encode("cp950"))
        check(status == 0, f"the submit is taken ({reference})")
        return int(reference)
    finally:
        client.close()


def add_operator(gateway, name=OPERATOR, password=OPERATOR_PASSWORD, role=None):
    role_args = ["--role", role] if role else []
    subprocess.run([gateway.exe, "--data", gateway.data, "add-operator", *role_args, name],
                   input=(password + "\n").encode(), check=True, capture_output=True,
                   timeout=30)


class OtherPort:
    """Another program listening on the operator's machine, on another port
    of 127.0.0.1, whose page the operator's browser visits: it keeps every
    request's headers, plants cookies named as a session cookie would be
    (for every port of the host), and holds a form that would sign the
    browser in to the console under the intruder's operator."""

    def __init__(self, console_url):
        self.seen = []
        self.lock = threading.Lock()
        other = self
        page = f"""<!DOCTYPE html><html><head><title>other</title></head><body>
<form id="signin" method="post" action="{console_url}/api/login">
<input name="name" value="{INTRUDER}"><input name="password" value="{INTRUDER_PASSWORD}"></form>
</body></html>""".encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                with other.lock:
                    other.seen.append((self.path, dict(self.headers)))
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(page)))
                self.send_header("Set-Cookie", PLANTED + "; Path=/api/")
                self.send_header("Set-Cookie", PLANTED + "; Path=/")
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        self.server = serve(Handler)

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def requests(self):
        with self.lock:
            return list(self.seen)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


PHONE = {"deviceMetrics": {"width": 390, "height": 844, "pixelRatio": 2}}


def browser(profile, phone=False):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless=new", "--disable-gpu", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-first-run",
                 "--window-size=1280,1000", f"--user-data-dir={profile}"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    if phone:
        # Headless windows are at least 500 px wide: a phone's width is emulated.
        options.add_experimental_option("mobileEmulation", PHONE)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.downloads = os.path.join(profile, "downloads")  # where a saved file lands
    os.makedirs(driver.downloads, exist_ok=True)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": driver.downloads})
    return driver


class Console:
    """The browser on the console's pages."""

    def __init__(self, driver, url):
        self.d = driver
        self.url = url

    def open(self, path):
        self.d.get(self.url + path)

    def js(self, script, *args):
        return self.d.execute_script(script, *args)

    def token(self):
        """The session's token as the page keeps it (None when signed out)."""
        return self.js("return sessionStorage.getItem(arguments[0])", SESSION_KEY)

    def fetch(self, path, method="GET", headers=None, token=None):
        """Status of a fetch from the page, with `token` as the page sends
        it, or with whatever the browser adds by itself (cookies)."""
        headers = dict(headers or {})
        if token:
            headers["Authorization"] = "Bearer " + token
        return self.d.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "fetch(arguments[0], {method: arguments[1], headers: arguments[2],"
            " credentials: 'include', redirect: 'manual'})"
            ".then((r) => done(r.status), (e) => done('failed: ' + e));",
            path, method, headers)

    def wait(self, what, script, *args):
        return wait_for(what, lambda: self.js(script, *args), PAGE_WAIT_S)

    def text(self, element_id):
        return self.js("const e = document.getElementById(arguments[0]); return e ? e.innerText : '';",
                       element_id)

    def problems(self):
        """What the page's console logged as errors (CSP refusals, script faults)."""
        return [e["message"] for e in self.d.get_log("browser") if e["level"] == "SEVERE"]


def sign_in(c, name=OPERATOR, password=OPERATOR_PASSWORD, wrong_first=True):
    c.open("/dashboard")
    wait_for("a stranger to be sent to /login", lambda: c.d.current_url.endswith("/login"), PAGE_WAIT_S)
    check("登入" in c.d.title, f"the sign-in page's title ({c.d.title})")
    if wrong_first:
        c.d.find_element("name", "name").send_keys(name)
        c.d.find_element("name", "password").send_keys("wrong-password-9")
        c.d.find_element("id", "signin").click()
        wait_for("a wrong password to be told", lambda: "名稱或密碼錯誤" in c.text("error"), PAGE_WAIT_S)
        c.problems()  # that page's 401 was meant; the log starts anew from here
    c.d.find_element("name", "name").clear()
    c.d.find_element("name", "name").send_keys(name)
    c.d.find_element("name", "password").clear()
    c.d.find_element("name", "password").send_keys(password)
    c.d.find_element("id", "signin").click()
    wait_for("the dashboard", lambda: c.d.current_url.endswith("/dashboard"), PAGE_WAIT_S)
    c.wait("the header to name the operator",
           "return document.querySelector('header .who').innerText === arguments[0]", name)
    check(len(c.token() or "") == 32, "the page keeps a 128-bit token")


def sign_out(c):
    c.d.find_element("id", "signout").click()
    wait_for("the sign-in page", lambda: c.d.current_url.endswith("/login"), PAGE_WAIT_S)


def dashboard_follows(c, gateway):
    c.wait("the dashboard's first figures", "return document.body.dataset.accepted !== undefined")
    before = int(c.js("return document.body.dataset.accepted"))
    c.js("window.sorvaneMark = 'not reloaded'")
    reference = submit(gateway, NUMBER, "明天下午三點開會")
    c.wait("the dashboard to count the new message",
           "return document.body.dataset.accepted === arguments[0]", str(before + 1))
    check(c.js("return window.sorvaneMark") == "not reloaded", "the page followed without a reload")
    check("已送達" in c.text("today") and "傳送中" in c.text("all"), "counts under the dialog's names")
    c.wait("the relay's answer on the dashboard", "return document.getElementById('link').className === 'up'")
    c.wait("the chart", "return document.body.dataset.chart === 'drawn'")
    painted = c.js("""
        const canvas = document.getElementById('chart');
        const chart = typeof Chart !== 'undefined' && Chart.getChart(canvas);
        const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        let inked = 0;
        for (let i = 3; i < pixels.length; i += 4) if (pixels[i] !== 0) inked++;
        return {chart: !!chart, inked: inked, width: canvas.width};""")
    check(painted["chart"] and painted["inked"] > 1000, f"the chart is drawn ({painted})")
    c.wait("the chart to follow the hand-over to Kannel", CHART_SUM, 1, 1)
    return reference


# True once the chart's series (by index: accepted, handed, delivered,
# failed) hold at least the given totals.
CHART_SUM = """
    const chart = Chart.getChart(document.getElementById('chart'));
    const total = (i) => chart.data.datasets[i].data.reduce((a, b) => a + b, 0);
    return Array.from(arguments).every((want, i) => total(i) >= want);"""


def dashboard_screenshot(c, shots):
    """The dashboard after the whole run: one delivered, one cancelled."""
    c.open("/dashboard")
    c.wait("the final figures", "const t = document.getElementById('all').innerText;"
           " return /已送達\\s+1/.test(t) && /無法送達\\s+1/.test(t)")
    c.wait("the chart of the whole run", CHART_SUM, 2, 1, 1, 1)
    c.d.save_screenshot(os.path.join(shots, "dashboard.png"))


def search_finds(c, reference):
    c.open("/messages")
    box = c.d.find_element("name", "number")
    box.send_keys(NUMBER)
    c.d.find_element("css selector", "#search button[type=submit]").click()
    c.wait("the search's rows", "return document.querySelectorAll('#results tr').length === 1")
    row = c.text("results")
    check(str(reference) in row and NUMBER in row, f"the search finds the message ({row})")
    # The form's other fields as the browser sends them: a time range in
    # datetime-local's own form, and a bad number told in the page.
    search_again(c, {"number": "", "since": "2000-01-01T00:00"})
    check(str(reference) in c.text("results"), f"a range from 2000 finds it ({c.text('results')})")
    search_again(c, {"since": "2999-01-01T00:00"})
    check(c.text("results") == "", f"a range in the future finds nothing ({c.text('results')})")
    search_again(c, {"since": "", "number": NUMBER})
    check(str(reference) in c.text("results"), "the number finds it again")
    search_again(c, {"number": "09x"})
    check(c.text("error").startswith("電話號碼"), f"the error names the field as labelled ({c.text('error')})")
    check(c.text("results") == "", f"the error leaves no old rows ({c.text('results')})")
    meant = c.problems()  # the 400 was meant; nothing else may be logged
    check(all("status of 400" in p for p in meant), f"only the bad search's 400 is logged: {meant}")
    search_again(c, {"number": NUMBER})
    check(c.text("error") == "", "the error goes with a good search")
    search_in_address(c, reference)
    c.d.find_element("link text", str(reference)).click()
    wait_for("the message's page", lambda: c.d.current_url.endswith(f"/messages/{reference}"), PAGE_WAIT_S)


def search_in_address(c, reference):
    """The search is the address: a reload, back and forward show the same,
    a bad value in it is the form's error, and its CSV has the same rows."""
    query = urllib.parse.urlsplit(c.d.current_url).query
    check(urllib.parse.parse_qs(query) == {"number": [NUMBER]}, f"the search in the address ({query})")
    shown = c.text("results")
    c.d.refresh()
    c.wait("the reloaded search", "return document.body.dataset.searches === '1'")
    check(c.text("results") == shown, f"a reload shows the same rows ({c.text('results')})")
    check(c.js("return document.querySelector('#search [name=number]').value") == NUMBER,
          "the form shows the search of the address")
    search_again(c, {"number": OTHER_NUMBER})
    c.d.back()
    c.wait("back to the first search", "return location.search === arguments[0] &&"
           " document.getElementById('results').innerText === arguments[1]", "?" + query, shown)
    c.d.forward()
    c.wait("forward to the second search", "return new URLSearchParams(location.search).get('number')"
           " === arguments[0] && document.getElementById('results').innerText === ''", OTHER_NUMBER)
    c.open("/messages?number=abc")
    c.wait("the address's bad value in the form", "return document.body.dataset.searches === '1'")
    check(c.text("error").startswith("電話號碼") and c.text("results") == "",
          f"a bad value in the address is the form's error ({c.text('error')})")
    c.problems()  # that 400 was meant
    c.open("/messages?number=" + NUMBER)
    c.wait("the search's rows", "return document.querySelectorAll('#results tr').length === 1")
    href = c.js("return document.getElementById('csv').href")
    check(urllib.parse.urlsplit(href).path == "/api/messages.csv" and NUMBER in href,
          f"the CSV link carries the search ({href})")
    check(c.fetch(href) == 401, "the CSV's address alone carries no session")
    c.problems()  # that 401 was meant
    # The page fetches the export with the token and saves what it streamed.
    saved = os.path.join(c.d.downloads, "messages.csv")
    if os.path.exists(saved):
        os.remove(saved)
    c.d.find_element("id", "csv").click()
    wait_for("the CSV to be saved", lambda: os.path.exists(saved), PAGE_WAIT_S)
    with open(saved, "rb") as f:
        text = f.read().decode("utf-8")
    lines = text.split("\r\n")
    check(text.startswith("\ufeff編號,") and len(lines) == 3 and lines[1].startswith(f"{reference},"),
          f"the CSV holds the search's rows after a byte-order mark ({text[:200]!r})")


def search_again(c, fields):
    """Sets the search form's fields, submits it and waits for its answer
    (the page counts its answered searches in the body's data-searches)."""
    before = c.js("return document.body.dataset.searches || '0'")
    for name, value in fields.items():
        c.js("document.querySelector('#search [name=' + arguments[0] + ']').value = arguments[1]",
             name, value)
    c.d.find_element("css selector", "#search button[type=submit]").click()
    c.wait("the search's answer", "return (document.body.dataset.searches || '0') !== arguments[0]", before)


def message_shows_attempts(c, gateway, box, reference):
    c.wait("the message's attempt", "return document.querySelectorAll('#attempts tr').length >= 1")
    check("Kannel 已收下" in c.text("attempts"), f"the attempt shows Kannel's answer ({c.text('attempts')})")
    raw = c.js("return document.querySelector('#attempts details').textContent")
    check(ACCEPTED in raw, f"Kannel's own words kept beside ({raw})")
    check("明天下午三點開會" in c.text("fields"), "the page shows the text")
    # Kannel's delivery report, fetched as Kannel fetches it.
    url = box.report_url(NUMBER).replace("%d", "1").replace("%T", str(int(time.time())))
    status, _ = kh.http_get(url)
    check(status == 200, f"the report is taken ({status})")
    c.open(f"/messages/{reference}")
    c.wait("the report on the message's page", "return document.querySelectorAll('#reports tr').length === 1")
    check("已送達" in c.text("fields"), f"the state after the report ({c.text('fields')})")
    no_english(c, "a delivered message's page")
    shown = c.js("return ['retry', 'cancel', 'reason'].filter((id) =>"
                 " document.getElementById(id).getClientRects().length > 0)")
    check(shown == [], f"no retry or cancel on a delivered message ({shown})")


# The relay's states, the audit's actions and Kannel's usual answers, as
# the store keeps them: none of them may be what an operator reads.
ENGLISH = re.compile(r"\b(queued|sending|accepted|refused|expired|cancell?ed|cancel|retry|"
                     r"sign-in|sign-out|Temporal|failure|Couldn't|last answer)\b", re.I)


def no_english(c, where):
    shown = c.js("return document.querySelector('main').innerText")
    found = ENGLISH.findall(shown)
    check(not found, f"no English state or action on {where}: {found} in {shown!r}")


def reopened_rows(c, reference):
    """The attempts the message's page shows once opened anew."""
    c.open(f"/messages/{reference}")
    c.wait("the message's fields", "return document.querySelectorAll('#fields tr').length > 0")
    return int(c.js("return document.querySelectorAll('#attempts tr').length"))


def retry_and_cancel(c, gateway, box):
    box.refusing = True
    seen = box.count()
    reference = submit(gateway, OTHER_NUMBER, "請回電")
    wait_for("the refused attempt", lambda: box.count() > seen, PAGE_WAIT_S)
    c.open(f"/messages/{reference}")
    c.wait("the refused attempt on the page", "return document.querySelectorAll('#attempts tr').length >= 1")
    attempts = int(c.js("return document.querySelectorAll('#attempts tr').length"))
    c.d.find_element("id", "retry").click()
    c.wait("the retry's answer", "return document.getElementById('done').innerText !== '' ||"
           " !document.getElementById('error').hidden")
    check(c.text("error") == "" and "重試" in c.text("done"), f"the retry is taken ({c.text('error')})")
    wait_for("the retried attempt", lambda: box.count() > seen + 1, PAGE_WAIT_S)
    wait_for("the retried attempt on the page", lambda: reopened_rows(c, reference) > attempts, PAGE_WAIT_S)
    c.d.find_element("id", "reason").send_keys(CANCEL_REASON)
    c.d.find_element("id", "cancel").click()
    c.wait("the cancel's confirmation", "return !document.getElementById('confirm').hidden")
    check(CANCEL_REASON in c.text("confirmtext"), f"the confirmation names the reason ({c.text('confirmtext')})")
    check(c.text("done") == "", "nothing is cancelled before the confirmation")
    c.d.find_element("id", "confirmcancel").click()
    c.wait("the cancel's answer", "return document.getElementById('done').innerText.includes('取消')")
    c.wait("the cancelled state", "return document.getElementById('fields').innerText.includes('無法送達')")
    no_english(c, "a cancelled message's page")
    c.open("/audit")
    c.wait("the audit rows", "return document.querySelectorAll('#audit tr').length >= 2")
    no_english(c, "the audit list")
    audit = c.text("audit")
    check("登入失敗" in audit and "登入" in audit, f"the sign-ins in the audit list ({audit})")
    linked = c.js("return Array.from(document.querySelectorAll('#audit a')).map((a) => a.getAttribute('href'))")
    check(f"/messages/{reference}" in linked, f"the audit's references are links ({linked})")
    check(audit.count(OPERATOR) >= 2 and CANCEL_REASON in audit and str(reference) in audit,
          f"the audit list names both actions ({audit})")
    return reference


def other_port_gets_nothing(c, gateway, other):
    """Another port of the host, visited after signing in: it receives no
    credential, its planted cookie changes nothing, and its form signs the
    browser in as nobody."""
    c.open("/dashboard")
    c.wait("the dashboard's figures", "return document.body.dataset.accepted !== undefined")
    token = c.token()
    c.d.get(other.url + "/")
    wait_for("the other port's page", lambda: c.d.title == "other", PAGE_WAIT_S)
    check(other.requests(), "the other port was asked")
    for path, headers in other.requests():
        leaked = [k for k, v in headers.items() if token in v or k.lower() == "authorization"]
        check(not leaked, f"the other port got no credential ({path}: {leaked})")
        cookie = headers.get("Cookie", "")
        check(cookie in ("", PLANTED), f"the other port got no cookie of the console ({cookie})")
    # Login CSRF: the other page's form posts the intruder's name and password.
    c.js("document.getElementById('signin').submit()")
    wait_for("the form's answer", lambda: c.d.current_url.endswith("/api/login"), PAGE_WAIT_S)
    answer = c.js("return document.body.innerText")
    check("token" not in answer, f"the other port's form got no session ({answer})")
    check(not gateway.proc.matching(rf"operator '{INTRUDER}' signed in"),
          "the other port's form signed nobody in")
    c.problems()  # the refused form's 403 was meant
    # Back on the console, with the planted cookie sent along: still the operator's own session.
    c.open("/dashboard")
    c.wait("the dashboard after the other port", "return document.body.dataset.accepted !== undefined")
    c.wait("the header to name the operator",
           "return document.querySelector('header .who').innerText === arguments[0]", OPERATOR)
    check(c.token() == token, "the same session")
    check(c.fetch("/api/session", token=token) == 200, "the session holds beside the planted cookie")
    check(c.fetch("/api/session") == 401, "the planted cookie alone is nobody")


def csrf_and_sign_out(c, reference):
    token = c.token()
    status = c.fetch(f"/api/messages/{reference}/retry", "POST")
    check(status == 401, f"a POST without the session's token is refused ({status})")
    wrong = c.fetch(f"/api/messages/{reference}/retry", "POST", token="0" * 32)
    check(wrong == 401, f"a POST with another token is refused ({wrong})")
    check(c.fetch("/api/dashboard", token=token) == 200, "the session still holds before sign-out")
    c.d.find_element("id", "signout").click()
    wait_for("the sign-in page", lambda: c.d.current_url.endswith("/login"), PAGE_WAIT_S)
    check(c.token() is None, "the page forgot the token")
    status = c.fetch("/api/dashboard", token=token)
    check(status == 401, f"the API after sign-out ({status})")
    c.open("/dashboard")
    wait_for("a page after sign-out to send to /login", lambda: c.d.current_url.endswith("/login"),
             PAGE_WAIT_S)


def viewer_changes_nothing(c, gateway, box):
    """A viewer sees a message waiting for Kannel without its actions, and
    its cancel, sent all the same, is 403."""
    box.refusing = True
    reference = submit(gateway, OTHER_NUMBER, "檢視者看得到")
    sign_in(c, VIEWER, VIEWER_PASSWORD, wrong_first=False)
    c.open(f"/messages/{reference}")
    c.wait("the message's fields", "return document.querySelectorAll('#fields tr').length > 0")
    check("等待傳送" in c.text("fields"), f"the viewer sees the waiting message ({c.text('fields')})")
    shown = c.js("return ['retry', 'cancel'].filter((id) =>"
                 " document.getElementById(id).getClientRects().length > 0)")
    check(shown == [], f"a viewer is offered no action ({shown})")
    status = c.fetch(f"/api/messages/{reference}/cancel?reason=x", "POST", token=c.token())
    check(status == 403, f"a viewer's cancel is refused ({status})")
    c.problems()  # that 403 was meant
    c.open(f"/messages/{reference}")
    c.wait("the message's fields", "return document.querySelectorAll('#fields tr').length > 0")
    check("等待傳送" in c.text("fields"), f"still waiting after the viewer's cancel ({c.text('fields')})")
    sign_out(c)
    box.refusing = False


def password_change(c):
    """The operator's new password: the old one signs in no more."""
    sign_in(c, wrong_first=False)
    c.open("/password")
    for name, value in (("current", OPERATOR_PASSWORD), ("password", NEW_PASSWORD), ("again", NEW_PASSWORD)):
        c.d.find_element("name", name).send_keys(value)
    c.d.find_element("id", "setpassword").click()
    c.wait("the new password's answer", "return document.getElementById('done').innerText !== '' ||"
           " !document.getElementById('error').hidden")
    check("已變更" in c.text("done"), f"the password is changed ({c.text('error')})")
    sign_out(c)
    c.d.find_element("name", "name").send_keys(OPERATOR)
    c.d.find_element("name", "password").send_keys(OPERATOR_PASSWORD)
    c.d.find_element("id", "signin").click()
    wait_for("the old password refused", lambda: "名稱或密碼錯誤" in c.text("error"), PAGE_WAIT_S)
    c.problems()  # that 401 was meant
    sign_in(c, OPERATOR, NEW_PASSWORD, wrong_first=False)


def removed_operator_is_sent_away(c, gateway):
    """A removed operator's open dashboard: its next poll gets 401 and the
    page goes to the sign-in page by itself."""
    c.open("/dashboard")
    c.wait("the dashboard's figures", "return document.body.dataset.accepted !== undefined")
    subprocess.run([gateway.exe, "--data", gateway.data, "remove-operator", OPERATOR],
                   check=True, capture_output=True, timeout=30)
    wait_for("the dashboard to give way to the sign-in page",
             lambda: c.d.current_url.endswith("/login"), PAGE_WAIT_S)
    c.problems()  # the poll's 401 was meant


REPLIES_SECRET = "browser-replies-secret-1"
REPLY_TEXT = "收到，謝謝。我會準時到，若有變動再以簡訊通知您"
UNKNOWN_NUMBER = "0933000111"


def send_reply(gateway, sender, text):
    """What a phone sent, handed to the report port as Kannel's sms-service
    does (UCS-2, URL-encoded); the HTTP status."""
    query = urllib.parse.urlencode({"secret": REPLIES_SECRET, "from": sender, "to": "0223456789",
                                    "time": str(int(time.time())), "coding": "2",
                                    "charset": "UTF-16BE"})
    url = (f"http://127.0.0.1:{gateway.report_port}/reply?{query}&text="
           + urllib.parse.quote_from_bytes(text.encode("utf-16-be")))
    return kh.http_get(url)[0]


def replies_shown(c, gateway, reference):
    """A reply from the number a message went to is on that message's page,
    in the replies list and in the number's conversation after the message;
    one from an unknown number is listed answering none."""
    check(send_reply(gateway, NUMBER, REPLY_TEXT) == 200, "the reply is taken")
    check(send_reply(gateway, UNKNOWN_NUMBER, "請問哪位") == 200, "the unknown number's reply is taken")
    c.open("/replies")
    c.wait("the replies list", "return document.querySelectorAll('#results tr').length >= 2")
    rows = c.js("return Array.from(document.querySelectorAll('#results tr'),"
                " (tr) => Array.from(tr.cells, (td) => td.textContent))")
    check(rows[0][1] == UNKNOWN_NUMBER and rows[0][3] == "—" and rows[0][4] == "請問哪位",
          f"the newest reply first, answering none: {rows[0]}")
    check(rows[1][1] == NUMBER and rows[1][3] == str(reference) and rows[1][4] == REPLY_TEXT,
          f"the reply answers message {reference}: {rows[1]}")
    c.open(f"/messages/{reference}")
    c.wait("the message's replies", "return document.querySelectorAll('#replies tr').length > 0")
    check(REPLY_TEXT in c.text("replies"), "the reply on the message's page")
    c.open("/conversation?number=" + NUMBER)
    c.wait("the conversation", "return Number(document.body.dataset.items || 0) >= 2")
    kinds = c.js("return Array.from(document.querySelectorAll('#items tr'), (tr) => tr.className)")
    check(kinds[-2:] == ["sent", "received"], f"what was sent, then what came back: {kinds}")
    c.open("/replies?number=0933")
    c.wait("the search by number", "return document.querySelectorAll('#results tr').length === 1")


# The page at the browser's width: how much wider than the window it is,
# and every word of two to six characters (a run of Chinese characters, or
# of letters and digits) that is shown over more than one line.
LAYOUT = r"""
const wide = document.documentElement.scrollWidth - window.innerWidth;
const broken = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let node; (node = walker.nextNode());) {
  for (const m of node.data.matchAll(/[\u3400-\u9fff\uf900-\ufaff]+|[A-Za-z0-9]+/g)) {
    if (m[0].length < 2 || m[0].length > 6) continue;
    const range = document.createRange();
    range.setStart(node, m.index);
    range.setEnd(node, m.index + m[0].length);
    const tops = new Set(Array.from(range.getClientRects()).filter((r) => r.width > 0)
                              .map((r) => Math.round(r.top)));
    if (tops.size > 1) broken.push(m[0] + ' in ' + node.parentElement.tagName.toLowerCase());
  }
}
return {width: window.innerWidth, wide: wide, broken: broken};"""

# The chart: a readable height, its legend below the plot, straight lines,
# and no two series drawn alike.
CHART_SHAPE = r"""
const chart = Chart.getChart(document.getElementById('chart'));
const sets = chart.data.datasets;
const looks = new Set(sets.map((d) => JSON.stringify([d.borderDash, d.pointStyle])));
return {height: chart.height, legend_below: chart.legend.top >= chart.chartArea.bottom,
        straight: sets.every((d) => d.tension === 0 && !d.cubicInterpolationMode),
        apart: looks.size === sets.length};"""


def page_fits(c, path, ready, where):
    c.open(path)
    c.wait(f"{path} to be filled", ready)
    shape = c.js(LAYOUT)
    check(shape["wide"] <= 0, f"{path} at {where} scrolls sideways by {shape['wide']} px")
    check(not shape["broken"], f"{path} at {where} breaks short words: {shape['broken']}")
    return shape


def pages_fit(c, references, where, shots=None, suffix=""):
    """Every page at this width; the dashboard's and a message's screenshots."""
    filled = {
        "/dashboard": "return document.body.dataset.chart === 'drawn'",
        "/messages": "return document.querySelectorAll('#results tr').length > 0",
        "/audit": "return document.querySelectorAll('#audit tr').length > 0",
        "/password": "return true",
    }
    filled["/replies"] = "return document.querySelectorAll('#results tr').length > 0"
    filled["/conversation?number=" + NUMBER] = "return document.querySelectorAll('#items tr').length > 0"
    for reference in references:
        filled[f"/messages/{reference}"] = "return document.querySelectorAll('#attempts tr').length > 0"
    for path, ready in filled.items():
        shape = page_fits(c, path, ready, where)
        if path == "/dashboard":
            chart = c.js(CHART_SHAPE)
            check(chart["height"] >= 200 and chart["legend_below"] and chart["straight"] and chart["apart"],
                  f"the chart at {where}: {chart}")
            if shots:
                c.d.save_screenshot(os.path.join(shots, f"dashboard{suffix}.png"))
        if path == "/messages" and shots:
            c.d.save_screenshot(os.path.join(shots, f"messages{suffix}.png"))
        if path in ("/replies", "/conversation?number=" + NUMBER) and shots:
            name = "replies" if path == "/replies" else "conversation"
            c.d.save_screenshot(os.path.join(shots, f"{name}{suffix}.png"))
    return shape


def phone_fits(args, work, url, references):
    """The same pages on a phone's width, and the sign-in page before them."""
    driver = browser(os.path.join(work, "phone-profile"), phone=True)
    try:
        c = Console(driver, url)
        c.open("/login")
        width = c.js("return window.innerWidth")
        check(width == 390, f"the phone's width ({width})")
        page_fits(c, "/login", "return true", "390 px")
        sign_in(c, OPERATOR, NEW_PASSWORD, wrong_first=False)
        pages_fit(c, references, "390 px", args.screens, "-phone")
        c.open("/messages")
        c.wait("the search's rows", "return document.querySelectorAll('#results tr').length > 0")
        rows = c.js("return (() => { const tr = document.querySelector('#results tr');"
                    " return tr && getComputedStyle(tr).display; })()")
        check(rows == "block", f"the message list is cards on a phone ({rows})")
        problems = c.problems()
        check(not problems, f"the phone's pages log no errors: {problems}")
    finally:
        driver.quit()


def headers_of(url, path):
    """Content-Security-Policy of a page, read outside the browser."""
    import urllib.request
    auth = base64.b64encode(f"{OPERATOR}:{OPERATOR_PASSWORD}".encode()).decode()
    request = urllib.request.Request(url + path, headers={"Authorization": "Basic " + auth})
    with urllib.request.urlopen(request, timeout=10) as r:
        return dict(r.headers), r.read()


def run(args, work):
    box = Smsbox()
    secret_file = os.path.join(work, "replies-secret")
    with open(secret_file, "w", encoding="ascii") as f:
        f.write(REPLIES_SECRET + "\n")
    os.chmod(secret_file, 0o600)
    gateway = kh.Gateway(args.gateway, work, box.url,
                         extra=["--console", "127.0.0.1:0", "--replies-secret-file", secret_file])
    gateway.add_account(ACCOUNT, ACCOUNT_PASSWORD)
    add_operator(gateway)
    add_operator(gateway, INTRUDER, INTRUDER_PASSWORD)
    add_operator(gateway, VIEWER, VIEWER_PASSWORD, "viewer")
    driver = None
    other = None
    try:
        gateway.start()
        url = gateway.proc.wait_line(r"^console on (http://127\.0\.0\.1:\d+)", kh.START_WAIT_S).group(1)
        headers, _ = headers_of(url, "/dashboard")
        check("default-src 'self'" in headers.get("Content-Security-Policy", ""), "the CSP header")
        _, session = headers_of(url, "/api/session")
        check(json.loads(session)["operator"] == OPERATOR, "the API under HTTP Basic")
        other = OtherPort(url)
        driver = browser(os.path.join(work, "profile"))
        c = Console(driver, url)
        sign_in(c)
        reference = dashboard_follows(c, gateway)
        search_finds(c, reference)
        message_shows_attempts(c, gateway, box, reference)
        replies_shown(c, gateway, reference)
        cancelled = retry_and_cancel(c, gateway, box)
        dashboard_screenshot(c, args.screens)
        problems = c.problems()
        check(not problems, f"the pages log no errors: {problems}")
        other_port_gets_nothing(c, gateway, other)
        csrf_and_sign_out(c, cancelled)
        viewer_changes_nothing(c, gateway, box)
        password_change(c)
        pages_fit(c, [reference, cancelled], "1280 px")
        phone_fits(args, work, url, [reference, cancelled])
        removed_operator_is_sent_away(c, gateway)
        log("console.browser: all steps passed")
    finally:
        if driver:
            driver.quit()
        if other:
            other.stop()
        gateway.stop()
        box.stop()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--gateway", required=True)
    p.add_argument("--screens", required=True, help="where the dashboard's screenshot goes")
    args = p.parse_args()
    for tool in (CHROMIUM, CHROMEDRIVER):
        if not os.access(tool, os.X_OK):
            print(f"skipped: {tool} is missing (packages chromium, chromium-driver)")
            return kh.SKIP
    try:
        import selenium  # noqa: F401
    except ImportError:
        print("skipped: selenium is missing (package python3-selenium)")
        return kh.SKIP
    os.makedirs(args.screens, exist_ok=True)
    work = tempfile.mkdtemp(prefix="sorvane-console-")
    try:
        run(args, work)
        return 0
    except Failure as e:
        print(f"FAILED: {e}")
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
