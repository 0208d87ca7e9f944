#!/usr/bin/env python3
"""Draws icon 128 (a speech bubble with three dots on blue), in every form
the build and the program take it:

    make-icon.py cpp             writes src/res/icon.cpp (32 x 32, RGB), the
                                 program's own icon; run again after changing
                                 the picture
    make-icon.py ico OUT.ico     writes the same 32 x 32 pixels as a Windows
                                 .ico (one 24-bit image, all opaque) for the
                                 resources of Sorvane.exe
    make-icon.py png SIZE OUT    writes the picture as a SIZE x SIZE PNG with
                                 an alpha channel (round corners, smoothed
                                 edges) for the desktop's icon theme

The picture is drawn on a grid of 32 x 32 units; icon.cpp and the .ico take
one point per unit, a PNG pixel the mean of SAMPLES x SAMPLES points inside
it."""
import argparse
import pathlib
import struct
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


def icon_rgb():
    """The 32 x 32 pixels of icon 128, rows top to bottom, RGB."""
    return bytes(c for y in range(GRID) for x in range(GRID) for c in colour_at(x + 0.5, y + 0.5))


def write_icon_cpp(path):
    flat = icon_rgb()
    out = ["// Icon 128, written by scripts/make-icon.py cpp.",
           '#include "icon.h"', '#include "resource.h"', "", "namespace {",
           "const unsigned char kIcon128_32x32[] = {"]
    for i in range(0, len(flat), 24):
        out.append("    " + ", ".join(f"0x{b:02x}" for b in flat[i:i + 24]) + ",")
    out += ["};", "", "const IconResource kIcons[] = {{IDR_MAINFRAME, 32, 32, kIcon128_32x32}};",
            "}  // namespace", "",
            "const IconResource* AfxFindIconResource(UINT nID) {",
            "  for (const IconResource& icon : kIcons)",
            "    if (icon.id == nID) return &icon;",
            "  return nullptr;", "}", ""]
    pathlib.Path(path).write_text("\n".join(out))


def write_ico(path):
    """One 24-bit image, all opaque: rows bottom to top in BGR (96 bytes each,
    a multiple of 4, so unpadded), then an AND mask of 1 bit per pixel with
    rows padded to 4 bytes, all 0."""
    rgb = icon_rgb()
    rows = [rgb[y * GRID * 3:(y + 1) * GRID * 3] for y in range(GRID)]
    xor = b"".join(bytes(c for x in range(GRID) for c in reversed(row[3 * x:3 * x + 3])) for row in reversed(rows))
    mask = bytes(GRID * 4)
    bits = 24
    header = struct.pack("<IiiHHIIiiII", 40, GRID, 2 * GRID, 1, bits, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = header + xor + mask
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", GRID, GRID, 0, 0, 1, bits, len(image), 22)
    pathlib.Path(path).write_bytes(directory + image)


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


def positive(text):
    size = int(text)
    if size <= 0:
        raise argparse.ArgumentTypeError("the size must be positive")
    return size


def main():
    parser = argparse.ArgumentParser(description="Draws icon 128 as icon.cpp, a Windows .ico or a PNG.")
    forms = parser.add_subparsers(dest="form", required=True)
    cpp = forms.add_parser("cpp", help="the program's own icon, src/res/icon.cpp")
    cpp.add_argument("out", nargs="?", default=pathlib.Path(__file__).resolve().parent.parent / "src/res/icon.cpp")
    ico = forms.add_parser("ico", help="the same pixels as a Windows .ico")
    ico.add_argument("out")
    png = forms.add_parser("png", help="a SIZE x SIZE PNG with an alpha channel")
    png.add_argument("size", type=positive)
    png.add_argument("out")
    args = parser.parse_args()
    if args.form == "cpp":
        write_icon_cpp(args.out)
    elif args.form == "ico":
        write_ico(args.out)
    else:
        write_png(args.size, args.out)


if __name__ == "__main__":
    main()
