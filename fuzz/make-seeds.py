#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<target>/ (run again after a
change of input layout; the fuzzer grows its own corpus from these)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
BIG5_HELLO = "測試簡訊".encode("cp950")  # four Big5 characters


def field(b: bytes) -> bytes:
    """One field of the fuzz input: two-byte little-endian length, bytes."""
    return struct.pack("<H", len(b)) + b


def write(target: str, name: str, data: bytes) -> None:
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def reply_seeds():
    write("reply_parse", "status-only", b"\x00")
    write("reply_parse", "ok", b"\x00OK\x00")
    write("reply_parse", "refused", b"\x01" + "帳號或密碼錯誤".encode("cp950") + b"\x00")
    write("reply_parse", "full-no-nul", b"\xc8" + b"A" * 128)
    write("reply_parse", "big5-cut", b"\x00" + BIG5_HELLO + b"\xa4")
    write("reply_parse", "invalid-big5", b"\x00\x80\xff\xa1\x30\x81")
    write("reply_parse", "oversized", b"\x02" + bytes(range(1, 256)) * 2)


def request_seeds():
    write("request_build", "login", b"\x00" + field(b"account8") + field(b"passwd08"))
    write("request_build", "submit", b"\x64" + field(b"0912345678") + field(BIG5_HELLO) + field(b""))
    write("request_build", "query", b"\x64" + field(b"0912345678") + field(b"") + field(b"ref-42"))
    write("request_build", "at-limit", b"\x64" + field(b"n" * 100) + field(b"m" * 100) + field(b"e" * 49))
    write("request_build", "over-limit", b"\x64" + field(b"n" * 100) + field(b"m" * 100) + field(b"e" * 50))
    write("request_build", "nul-inside", b"\x00" + field(b"a\x00b") + field(b"\x00"))
    write("request_build", "huge-field", b"\x01" + field(b"x" * 511))


def credentials_seeds():
    write("credentials_read", "crlf", b"user\r\npassword-word\r\n")
    write("credentials_read", "lf-only", b"user\nplain\n")
    write("credentials_read", "one-line", b"user")
    write("credentials_read", "empty-first", b"\r\nAAAA\r\n")
    write("credentials_read", "first-79", b"a" * 79 + b"\r\nsecond\r\n")
    write("credentials_read", "first-100", b"a" * 100 + b"\r\nsecond\r\n")
    write("credentials_read", "base64-junk", b"acct\r\n" + b"QUJDRA" * 20 + b"==\r\n")
    write("credentials_read", "cr-only", b"\r\r\r\n\r")
    write("credentials_read", "fields", field(b"acct") + field(b"pw"))


def log_record_seeds():
    status = struct.pack("<i", 0)
    ts = field(b"20240101.120000")
    write("log_record", "short", status + ts + field(b"acct") + field(b"0912345678") + field(b"1") + field(BIG5_HELLO))
    write("log_record", "long-big5", struct.pack("<i", 200) + ts + field(b"acct") + field(b"0912345678")
          + field(b"r" * 127) + field(BIG5_HELLO * 20) + field(b"ref"))
    write("log_record", "negative", struct.pack("<i", -2147483648) + ts + field(b"a" * 40) + field(b"")
          + field(b"") + field(b"\xa4" * 300) + field(b"x" * 127))


def gateway_seeds():
    def frame(kind: int, payload: bytes) -> bytes:
        return bytes([0, kind, len(payload)]) + payload + bytes(255 - len(payload))
    write("gateway_request", "login", frame(0, b"acct\x00pw\x00"))
    write("gateway_request", "submit", frame(1, b"0912345678\x00" + BIG5_HELLO + b"\x00\x64\x00\x00\x00"))
    write("gateway_request", "query", frame(2, b"0912345678\x00ref\x00"))
    write("gateway_request", "bad-length", bytes([0, 0, 255]) + b"a" * 255)
    write("gateway_request", "bad-kind", frame(7, b"x\x00"))
    write("gateway_request", "fields", b"\x64" + field(b"0912345678") + field(b"msg") + field(b"ref"))


if __name__ == "__main__":
    reply_seeds()
    request_seeds()
    credentials_seeds()
    log_record_seeds()
    gateway_seeds()
