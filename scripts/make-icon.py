#!/usr/bin/env python3
"""Draws icon 128 (a speech bubble with three dots on blue) and writes it
as src/res/icon.cpp. Run again after changing the picture."""
import math, pathlib

W = H = 32
px = [[(0x1f, 0x5f, 0xbf)] * W for _ in range(H)]

def inside_round_rect(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

for y in range(H):
    for x in range(W):
        fx, fy = x + 0.5, y + 0.5
        if inside_round_rect(fx, fy, 4, 6, 28, 22, 5):
            px[y][x] = (0xff, 0xff, 0xff)
        # the bubble's tail
        if 8 <= fy <= 27 and 9 <= fx <= 15 and fy >= 21 and fx - 9 <= (27 - fy):
            px[y][x] = (0xff, 0xff, 0xff)
        for dx in (10, 16, 22):
            if (fx - dx) ** 2 + (fy - 14) ** 2 <= 4.5:
                px[y][x] = (0x1f, 0x5f, 0xbf)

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
