#!/usr/bin/env python3
"""The real Sorvane program reads the site settings file
/etc/sorvane/sorvane.conf, as an office's administrator writes it. Runs in
a private mount and network namespace that this script makes for itself:
/etc is overlaid there, so /etc/sorvane (a bound scratch directory),
/etc/hosts and /etc/resolv.conf are this run's own and the machine's stay
untouched; only loopback exists.

Checks, driving the program with the keyboard in Xvfb (xdotool) and
reading each message box as shown on screen (compared with the framework's
own box showing the expected text):
- a host name from /etc/hosts with another port: a send reaches the real
  gateway listening there, and a decoy gateway at the built-in
  127.0.0.1:8000 gets nothing;
- a bad line: its message box at start, before the dialog; afterwards a
  send and the connection test show the same, and nothing reaches the
  built-in address;
- a name that the hosts file lacks, with a DNS server that never answers:
  the connection test says the name has no address, within the lookup's
  bound, rather than hanging with the resolver.

Exit codes: 0 pass, 1 fail, 77 skipped (no private namespaces here).
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import dialog_e2e as e2e  # noqa: E402

SKIP = 77

SITE_FILE = "/etc/sorvane/sorvane.conf"
HOST_NAME = "sms-gw.office.test"
HOST_ADDRESS = "127.0.0.7"
PORT = 8123
UNKNOWN_NAME = "nowhere.office.test"
SILENT_DNS = "127.0.0.53"
NUMBER = "0912345678"
MESSAGE = "site settings test"
# The name lookup gives up after 10 s (the resolver here would wait 30 s);
# the box must be up well within this.
LOOKUP_BOUND_S = 20

BAD_LINE = f"gateway = {HOST_NAME}:80000"
TAIL = "\n修正後請重新啟動 Sorvane；在此之前不會連線到任何閘道。"
e2e.BOX.update({
    "bad_port": f"設定檔 {SITE_FILE} 第 2 行有誤：埠號「80000」不對，須是 1 到 65535 之間的數字。" + TAIL,
    "not_found": f"找不到閘道主機 {UNKNOWN_NAME} 的 IPv4 位址（{SITE_FILE} 的 gateway 設定），請檢查主機名稱與網路。",
})

check, log, wait_for, Failure = e2e.check, e2e.log, e2e.wait_for, e2e.Failure


# ---------------------------------------------------------------- namespaces

def private_etc(root):
    """/etc overlaid with a scratch layer (the machine may have no
    /etc/sorvane to bind over), the site directory bound on /etc/sorvane,
    and this run's hosts file and resolver settings. Returns the site
    directory."""
    upper, work, site = (os.path.join(root, d) for d in ("etc-upper", "etc-work", "site"))
    for d in (upper, work, site):
        os.makedirs(d)
    r = subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                        f"lowerdir=/etc,upperdir={upper},workdir={work}", "/etc"],
                       capture_output=True, text=True)
    if r.returncode != 0:
        print(f"skipped: no overlay over /etc here: {r.stderr.strip()}")
        sys.exit(SKIP)
    os.makedirs("/etc/sorvane", exist_ok=True)
    subprocess.run(["mount", "--bind", site, "/etc/sorvane"], check=True)
    with open("/etc/hosts") as f:
        hosts = f.read()
    # Removed first: either may be a link to a file outside the overlay.
    for name in ("/etc/hosts", "/etc/resolv.conf"):
        if os.path.lexists(name):
            os.unlink(name)
    with open("/etc/hosts", "w") as f:
        f.write(hosts.rstrip("\n") + f"\n{HOST_ADDRESS} {HOST_NAME}\n")
    with open("/etc/resolv.conf", "w") as f:
        f.write(f"nameserver {SILENT_DNS}\noptions timeout:30 attempts:1\n")
    check(socket.gethostbyname(HOST_NAME) == HOST_ADDRESS, "the private /etc/hosts is not read")
    return site


def write_site(site, text):
    with open(os.path.join(site, "sorvane.conf"), "w") as f:
        f.write(text)
    log(f"{SITE_FILE}: {text.strip().splitlines()[-1]}")


# ---------------------------------------------------------------- processes

def start_gateway(ctx, name, listen):
    """A real gateway with one account, listening at listen."""
    data = os.path.join(ctx.root, name)
    r = e2e.run([ctx.args.gateway, "add-account", e2e.ACCOUNT, "--data", data],
                input=(e2e.PASSWORD + "\n").encode())
    check(r.returncode == 0, f"add-account failed: {r.stderr!r}")
    out_path = os.path.join(ctx.root, name + ".out")
    with open(out_path, "wb") as out:
        gw = ctx.procs.start([ctx.args.gateway, "--data", data, "--listen", listen, "--simulate"],
                             stdout=out, stderr=subprocess.STDOUT)

    def listening():
        check(gw.poll() is None, f"the gateway {name} ended: {e2e.read(out_path)!r}")
        return b"listening on " + listen.encode() in e2e.read(out_path)
    wait_for(f"the gateway {name} to listen", listening, e2e.WINDOW_WAIT_S)
    log(f"gateway {name} at {listen}")
    return data


def stored(ctx, data):
    """The gateway's stored messages, as its list command prints them."""
    r = e2e.run([ctx.args.gateway, "list", "--data", data])
    check(r.returncode == 0, f"sorvane-gateway list failed: {r.stderr!r}")
    return [line for line in r.stdout.decode().splitlines() if line.strip()]


def start_silent_dns(ctx):
    """A DNS server that takes every query and answers none."""
    code = ("import socket, sys\n"
            "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
            f"s.bind(({SILENT_DNS!r}, 53))\n"
            "print('ready', flush=True)\n"
            "while True: s.recv(512)\n")
    dns = ctx.procs.start([sys.executable, "-c", code], stdout=subprocess.PIPE)
    check(dns.stdout.readline().strip() == b"ready", "the silent DNS server did not start")


# ---------------------------------------------------------------- the program

def start_program(ctx, start_box=None):
    """Starts Sorvane in a fresh working directory; with start_box, first
    checks and closes the box it shows before its dialog."""
    work = tempfile.mkdtemp(dir=ctx.root, prefix="work-")
    if start_box is None:
        return e2e.Program(ctx.screen, ctx.procs, ctx.args.app, work, ctx.app_env)
    p = e2e.Program.__new__(e2e.Program)
    p.screen = ctx.screen
    p.errors = os.path.join(ctx.root, "program.err")
    with open(p.errors, "ab") as err:
        p.proc = ctx.procs.start([ctx.args.app], cwd=work, env=ctx.app_env,
                                 stdout=subprocess.DEVNULL, stderr=err)
    p.dialog = None  # until the box closes, the window captioned Sorvane is the box

    box = p.box()
    shot = ctx.screen.steady_grab(box)
    ctx.screen.keep(shot, "site-start-box.png")
    ctx.screen.focus(box)
    ctx.screen.key("Return")
    p.wait_box_gone(box)
    if shot != ctx.boxes.reference(e2e.BOX[start_box]):
        path = ctx.screen.keep(shot, f"unexpected-{start_box}.png")
        raise Failure(f"the start-up box does not show {e2e.BOX[start_box]!r} (see {path})")
    log(f"box at start: {e2e.BOX[start_box]}")
    p.dialog = wait_for("the dialog", p._find_dialog, e2e.WINDOW_WAIT_S)
    p.size = ctx.screen.size(p.dialog)
    ctx.screen.park_pointer()
    return p


def fill_in(ctx, p):
    p.focus()
    ctx.screen.key("Tab", "Tab")  # from the send button to the account box
    ctx.screen.type(e2e.ACCOUNT)
    ctx.screen.key("Tab")
    ctx.screen.type(e2e.PASSWORD)
    ctx.screen.key("Tab")
    ctx.screen.type(NUMBER)
    for _ in range(6):  # phones 2 to 6, then the message
        ctx.screen.key("Tab")
    ctx.screen.type(MESSAGE)


def quit_program(p):
    p.click("exit")
    p.wait_exit()


# ---------------------------------------------------------------- scenarios

def named_host_takes_the_send(ctx):
    log("a host name from /etc/hosts, another port: the send reaches that gateway")
    write_site(ctx.site, f"# written by the office\r\ngateway = {HOST_NAME}:{PORT}\r\n")
    p = start_program(ctx)
    fill_in(ctx, p)
    ctx.screen.key("Return")  # in the message box: the send command
    e2e.expect_box(p, ctx.boxes, "sent", keep_as="site-sent.png")
    rows = stored(ctx, ctx.named)
    check(len(rows) == 1 and NUMBER in rows[0] and MESSAGE in rows[0], f"the named gateway holds {rows}")
    check(stored(ctx, ctx.decoy) == [], "the built-in address got a message")
    quit_program(p)


def bad_line_box_and_no_gateway(ctx):
    log("a bad line: its box at start; then no gateway, not the built-in one")
    write_site(ctx.site, f"# written by the office\n{BAD_LINE}\n")
    p = start_program(ctx, start_box="bad_port")
    fill_in(ctx, p)
    ctx.screen.key("Return")
    e2e.expect_box(p, ctx.boxes, "bad_port")
    p.click("test")
    e2e.expect_box(p, ctx.boxes, "bad_port")
    check(stored(ctx, ctx.decoy) == [], "the built-in address got a message")
    quit_program(p)


def unknown_name_within_the_bound(ctx):
    log("a name no hosts file or DNS server answers for: said so within the bound")
    write_site(ctx.site, f"gateway = {UNKNOWN_NAME}:{PORT}\n")
    p = start_program(ctx)
    p.focus()
    ctx.screen.key("Tab", "Tab")
    ctx.screen.type(e2e.ACCOUNT)
    ctx.screen.key("Tab")
    ctx.screen.type(e2e.PASSWORD)
    began = time.monotonic()
    p.click("test")
    came = e2e.expect_box(p, ctx.boxes, "not_found", timeout=LOOKUP_BOUND_S)
    log(f"the box came after {came - began:.1f} s")
    quit_program(p)


def main():
    args = e2e.parse_args()
    e2e.enter_private_network(mounts=True)

    ctx = e2e.start_context(args, "sorvane-site-e2e-")
    try:
        ctx.site = private_etc(ctx.root)
        home, runtime = os.path.join(ctx.root, "home"), os.path.join(ctx.root, "runtime")
        for d in (home, runtime):
            os.makedirs(d, mode=0o700)
        ctx.screen = e2e.Screen(ctx.procs, args.screens)
        ctx.app_env = e2e.program_env(ctx.screen, home, runtime)
        ctx.boxes = e2e.BoxReader(ctx.screen, ctx.procs, args.box_reference, ctx.app_env)
        ctx.named = start_gateway(ctx, "named", f"{HOST_ADDRESS}:{PORT}")
        ctx.decoy = start_gateway(ctx, "decoy", "127.0.0.1:8000")
        start_silent_dns(ctx)

        named_host_takes_the_send(ctx)
        bad_line_box_and_no_gateway(ctx)
        unknown_name_within_the_bound(ctx)
        log("all scenarios passed")
        return 0
    except Failure as e:
        e2e.report_failure(ctx, e)
        return 1
    finally:
        ctx.procs.stop_all()
        # The mounts end with the namespace; the scratch layer goes now.
        subprocess.run(["umount", "-R", "/etc"], capture_output=True)
        shutil.rmtree(ctx.root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
