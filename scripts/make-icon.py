#!/usr/bin/env python3
"""Draws icon 128 (a speech bubble with three dots on blue).

    make-icon.py                 writes src/res/icon.cpp (32 x 32, RGB), the
                                 program's own icon; run again after changing
                                 the picture
    make-icon.py --png SIZE OUT  writes the picture as a SIZE x SIZE PNG with
                                 an alpha channel (round corners, smoothed
                                 edges) for the desktop's icon theme

The picture is drawn on a grid of 32 x 32 units; a PNG pixel takes the mean
of SAMPLES x SAMPLES points inside it."""
import pathlib
import struct
import sys
import zlib

GRID = 32
BLUE = (0x1f, 0x5f, 0xbf)
WHITE = (0xff, 0xff, 0xff)
TILE_RADIUS = 4  # round corners of the desktop icon, in grid units
SAMPLES = 4


def inside_round_rect(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def colour_at(fx, fy):
    """The colour of the picture at a point of the grid."""
    colour = BLUE
    if inside_round_rect(fx, fy, 4, 6, 28, 22, 5):
        colour = WHITE
    # the bubble's tail
    if 8 <= fy <= 27 and 9 <= fx <= 15 and fy >= 21 and fx - 9 <= (27 - fy):
        colour = WHITE
    for dx in (10, 16, 22):
        if (fx - dx) ** 2 + (fy - 14) ** 2 <= 4.5:
            colour = BLUE
    return colour


def write_icon_cpp():
    px = [[colour_at(x + 0.5, y + 0.5) for x in range(GRID)] for y in range(GRID)]
    out = ["// Icon 128, written by scripts/make-icon.py.",
           '#include "icon.h"', '#include "resource.h"', "", "namespace {",
           "const unsigned char kIcon128[] = {"]
    flat = [c for row in px for p in row for c in p]
    for i in range(0, len(flat), 24):
        out.append("    " + ", ".join(f"0x{b:02x}" for b in flat[i:i + 24]) + ",")
    out += ["};", "", "const IconResource kIcons[] = {{IDR_MAINFRAME, 32, 32, kIcon128}};",
            "}  // namespace", "",
            "const IconResource* AfxFindIconResource(UINT nID) {",
            "  for (const IconResource& icon : kIcons)",
            "    if (icon.id == nID) return &icon;",
            "  return nullptr;", "}", ""]
    path = pathlib.Path(__file__).resolve().parent.parent / "src/res/icon.cpp"
    path.write_text("\n".join(out))


def rgba_pixel(x, y, size):
    """One PNG pixel: the mean colour of its sample points inside the tile,
    and the share of them that are inside as its alpha."""
    scale = GRID / size
    total = [0, 0, 0]
    inside = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            fx = (x + (sx + 0.5) / SAMPLES) * scale
            fy = (y + (sy + 0.5) / SAMPLES) * scale
            if not inside_round_rect(fx, fy, 0, 0, GRID, GRID, TILE_RADIUS):
                continue
            inside += 1
            for i, c in enumerate(colour_at(fx, fy)):
                total[i] += c
    if inside == 0:
        return (0, 0, 0, 0)
    return tuple(round(t / inside) for t in total) + (round(255 * inside / SAMPLES ** 2),)


def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))


def write_png(size, path):
    rows = b"".join(b"\0" + bytes(c for x in range(size) for c in rgba_pixel(x, y, size))
                    for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    png = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
           png_chunk(b"IDAT", zlib.compress(rows, 9)) + png_chunk(b"IEND", b""))
    pathlib.Path(path).write_bytes(png)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--png" and sys.argv[2].isdigit() and int(sys.argv[2]) > 0:
        write_png(int(sys.argv[2]), sys.argv[3])
    elif len(sys.argv) == 1:
        write_icon_cpp()
    else:
        sys.exit("usage: make-icon.py [--png SIZE OUT.png]")
