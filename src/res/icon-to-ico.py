#!/usr/bin/env python3
"""Writes icon 128 as a Windows .ico: reads the 32 x 32 RGB bytes that
icon.cpp holds and lays them out as one 24-bit image with an all-opaque mask.
Usage: icon-to-ico.py icon.cpp out.ico"""
import re, struct, sys

SIZE = 32
BITS = 24

def rgb_bytes(source):
    body = source.split("kIcon128[] = {", 1)[1].split("};", 1)[0]
    data = bytes(int(h, 16) for h in re.findall(r"0x([0-9a-fA-F]{2})", body))
    if len(data) != SIZE * SIZE * 3:
        sys.exit(f"icon-to-ico: expected {SIZE * SIZE * 3} bytes, found {len(data)}")
    return data

def ico(rgb):
    row = SIZE * 3  # 96 bytes: already a multiple of 4
    xor = b"".join(
        bytes(c for x in range(SIZE) for c in reversed(rgb[(y * SIZE + x) * 3:(y * SIZE + x) * 3 + 3]))
        for y in reversed(range(SIZE)))  # bottom-up rows, BGR
    mask = bytes(SIZE * 4)  # 1 bit per pixel, rows padded to 4 bytes; 0 = opaque
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, BITS, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = header + xor + mask
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, BITS, len(image), 22)
    assert row % 4 == 0
    return directory + image

if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as f:
        out = ico(rgb_bytes(f.read()))
    with open(sys.argv[2], "wb") as f:
        f.write(out)
