#!/usr/bin/env python3
"""The whole road with the real dialog: a message typed into Sorvane goes
through sorvane-gateway's relay mode and the real Kannel (bearerbox, smsbox)
to Kannel's fake SMS centre, arrives there as the right characters, and the
dialog's query then logs 已送達. Reuses the dialog test's X server, driver
and checks (dialog_e2e.py) and the relay tests' Kannel (kannel_harness.py),
all in one private network namespace.

Exit codes: 0 pass, 1 fail, 77 skipped (no Kannel or no network namespace)."""
import os
import re
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "server"))
import dialog_e2e as e2e  # noqa: E402
import kannel_harness as kh  # noqa: E402

NUMBER = "0912345678"
DELIVERY_WAIT_S = 30


def main():
    args = e2e.parse_args()
    for tool in (kh.BEARERBOX, kh.SMSBOX, kh.FAKESMSC):
        if not os.access(tool, os.X_OK):
            print(f"skipped: {tool} is missing (packages kannel, kannel-extras)")
            return kh.SKIP
    e2e.enter_private_network()

    ctx = e2e.start_context(args, "sorvane-e2e-kannel-")
    kannel = gateway = None
    try:
        ctx.work = os.path.join(ctx.root, "work")
        home = os.path.join(ctx.root, "home")
        runtime = os.path.join(ctx.root, "runtime")
        for d in (ctx.work, home, runtime):
            os.makedirs(d, mode=0o700)
        ctx.started = time.time()

        kannel = kh.Kannel(os.path.join(ctx.root, "kannel"))
        kannel.start()
        # The program's built-in gateway address.
        gateway = kh.Gateway(args.gateway, os.path.join(ctx.root, "gateway"), kannel.sendsms_url,
                             listen="127.0.0.1:8000")
        gateway.add_account(e2e.ACCOUNT, e2e.PASSWORD)
        gateway.start()

        ctx.screen = e2e.Screen(ctx.procs, args.screens)
        ctx.app_env = dict(ctx.screen.env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                           XDG_DATA_HOME=os.path.join(home, ".local/share"),
                           XDG_RUNTIME_DIR=runtime, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        ctx.app_env.pop("QT_QPA_PLATFORM", None)
        ctx.boxes = e2e.BoxReader(ctx.screen, ctx.procs, args.box_reference, ctx.app_env)

        p = e2e.Program(ctx.screen, ctx.procs, args.app, ctx.work, ctx.app_env)
        e2e.log("filling in account, password, slot 1 and the message")
        p.focus()
        ctx.screen.key("Tab", "Tab")
        ctx.screen.type(e2e.ACCOUNT)
        ctx.screen.key("Tab")
        ctx.screen.type(e2e.PASSWORD)
        ctx.screen.key("Tab")
        ctx.screen.type(NUMBER)
        ctx.screen.key(*(["Tab"] * 6))  # slots 2 to 6 stay empty; on to the message
        ctx.screen.type(e2e.MESSAGE)

        e2e.log("send: Enter in the message box")
        p.click("message")
        ctx.screen.key("End", "Return")
        e2e.expect_box(p, ctx.boxes, "sent")
        sent = e2e.log_records(os.path.join(ctx.work, "Sorvane1.txt"), ctx.started, time.time())
        e2e.check(len(sent) == 1, f"Sorvane1.txt: {sent}")
        reference = int(sent[0].split()[3])

        big5 = e2e.cp950(e2e.MESSAGE)
        got = kh.wait_for("the message at the fake SMS centre", kannel.delivered, DELIVERY_WAIT_S)
        e2e.check(len(got) == 1 and got[0][:2] == (NUMBER, "ucs-2"), f"fakesmsc got {got}")
        text = kh.decode_fake(got[0][1], got[0][2])
        e2e.check(text == big5.decode("cp950"), f"fakesmsc got {text!r}, typed {e2e.MESSAGE!r}")
        e2e.log(f"fakesmsc got {text}")
        kh.wait_for("the delivery report", lambda: gateway.relay_row(reference)[3] == 1,
                    DELIVERY_WAIT_S)

        e2e.log("status query by keyboard: Tab to 1010 and Space")
        ctx.screen.key("Tab", "Tab", "space")
        e2e.expect_box(p, ctx.boxes, "queried")
        asked = e2e.log_records(os.path.join(ctx.work, "Sorvane2.txt"), ctx.started, time.time())
        e2e.check(len(asked) == 1, f"Sorvane2.txt: {asked}")
        e2e.check(re.search(rb"  0 " + e2e.cp950("已送達 ") + e2e.STAMP + b" ", asked[0]),
                  f"no delivery in {asked[0]!r}")
        ctx.screen.key("Escape")
        p.wait_exit()
        e2e.log("the dialog's message went through Kannel and was reported delivered")
        return 0
    except (e2e.Failure, kh.Failure) as e:
        print(f"FAILED: {e}", flush=True)
        try:
            print("visible windows:\n" + ctx.screen.describe())
            ctx.screen.keep(ctx.screen.grab("root"), "failure-screen.png")
        except Exception:  # noqa: BLE001 - the report is best effort
            pass
        return 1
    finally:
        ctx.procs.stop_all()
        if gateway:
            gateway.stop()
        if kannel:
            kannel.stop()
        shutil.rmtree(ctx.root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
