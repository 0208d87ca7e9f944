#!/usr/bin/env python3
"""A recording gateway stand-in for the Windows smoke test. Listens on
HOST:PORT, logs every 258-byte request frame (hex, one line each) and the
reply to it; forwards each frame to the real gateway at --forward HOST:PORT,
or answers status 0 "OK" itself. Prints "ready" once listening."""
import argparse, socket, sys, threading

FRAME = 258
REPLY_MAX = 129
WAIT_S = 10

def recv_frame(conn):
    data = b""
    while len(data) < FRAME:
        chunk = conn.recv(FRAME - len(data))
        if not chunk:
            return None
        data += chunk
    return data

def serve(conn, upstream, log, lock):
    conn.settimeout(WAIT_S)
    up = socket.create_connection(upstream, timeout=WAIT_S) if upstream else None
    try:
        while True:
            frame = recv_frame(conn)
            if frame is None:
                return
            if up:
                up.sendall(frame)
                reply = up.recv(REPLY_MAX)
            else:
                reply = b"\x00OK\x00"
            with lock:
                log.write(f"request {frame.hex()}\nreply {reply.hex()}\n")
                log.flush()
            if not reply:
                return
            conn.sendall(reply)
    except OSError:
        return
    finally:
        conn.close()
        if up:
            up.close()

def main():
    p = argparse.ArgumentParser()
    p.add_argument("host")
    p.add_argument("port", type=int)
    p.add_argument("--log", required=True)
    p.add_argument("--forward")
    a = p.parse_args()
    upstream = None
    if a.forward:
        h, port = a.forward.rsplit(":", 1)
        upstream = (h, int(port))
    lock = threading.Lock()
    log = open(a.log, "w")
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((a.host, a.port))
    srv.listen(4)
    print("ready", flush=True)
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=serve, args=(conn, upstream, log, lock), daemon=True).start()

if __name__ == "__main__":
    sys.exit(main())
