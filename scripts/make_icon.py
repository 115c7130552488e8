#!/usr/bin/env python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""Draws the application icon (a PDF page in the accent blue) and writes assets/img/pdf.ico.

The icon is drawn from a few shapes in a 256-unit square, with every pixel sampled on a fine grid, and
stored at 256, 128, 64, 48, 32 and 16 pixels: the 256-pixel image as PNG, the others as 32-bit bitmaps
with their transparency mask, as Windows expects. Standard library only. Usage: make_icon.py [OUTPUT]
"""

import math
import os
import struct
import sys
import zlib

ACCENT = (0x3B, 0x63, 0xF6)
FOLD = (0xA9, 0xBB, 0xFB)
TINT = (0xC9, 0xD4, 0xFD)
WHITE = (0xFF, 0xFF, 0xFF)

SIZES = (256, 128, 64, 48, 32, 16)

# The page: a rounded rectangle whose top-right corner is folded over along the line y = x - 136.
PAGE = (44.0, 16.0, 212.0, 240.0, 18.0)


def in_round_rect(x, y, rect):
    left, top, right, bottom, r = rect
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + r), right - r)
    cy = min(max(y, top + r), bottom - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def seg_dist(x, y, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def right_arc_dist(x, y, c, r):
    cx, cy = c
    if x >= cx:
        return abs(math.hypot(x - cx, y - cy) - r)
    return min(math.hypot(x - cx, y - (cy - r)), math.hypot(x - cx, y - (cy + r)))


# The letters "PDF" as strokes: (kind, data) with kind "s" a segment and "a" the right half of a circle.
LETTERS = [
    ("s", ((64, 116), (64, 172))), ("s", ((64, 116), (80, 116))), ("a", ((80, 131), 15)),
    ("s", ((80, 146), (64, 146))),
    ("s", ((110, 116), (110, 172))), ("s", ((110, 116), (118, 116))), ("s", ((110, 172), (118, 172))),
    ("a", ((118, 144), 28)),
    ("s", ((164, 116), (164, 172))), ("s", ((164, 116), (192, 116))), ("s", ((164, 142), (186, 142))),
]
LETTER_HALF = 6.5
LINES = [((64, 58), (128, 58)), ((64, 84), (116, 84)), ((64, 204), (192, 204))]
LINE_HALF = 4.5


def colour_at(x, y):
    """The colour of the icon at (x, y) in 256 units, or None where it is transparent."""
    if not in_round_rect(x, y, PAGE):
        return None
    if y < x - 136:
        return None
    if x >= 152 and y <= 76:
        return FOLD
    if 50 <= y <= 180:
        for kind, data in LETTERS:
            d = seg_dist(x, y, *data) if kind == "s" else right_arc_dist(x, y, *data)
            if d <= LETTER_HALF:
                return WHITE
    for a, b in LINES:
        if seg_dist(x, y, a, b) <= LINE_HALF:
            return TINT
    return ACCENT


def render(size):
    """Straight (not premultiplied) RGBA rows of the icon at size × size pixels."""
    n = 4 if size >= 256 else min(12, 1024 // size)  # samples per pixel along each axis
    unit = 256.0 / size
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = 0
            hits = 0
            for sy in range(n):
                y = (py + (sy + 0.5) / n) * unit
                for sx in range(n):
                    c = colour_at((px + (sx + 0.5) / n) * unit, y)
                    if c is not None:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        hits += 1
            if hits:
                row += bytes((round(r / hits), round(g / hits), round(b / hits), round(255 * hits / (n * n))))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def bitmap(size, rows):
    """A 32-bit device-independent bitmap as icons hold it: bottom-up BGRA, then the 1-bit AND mask."""
    pixels = bytearray()
    for row in reversed(rows):
        for i in range(0, len(row), 4):
            r, g, b, a = row[i:i + 4]
            pixels += bytes((b, g, r, a))
    stride = (size + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(stride)
        for x in range(size):
            if row[4 * x + 3] == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + bytes(pixels) + bytes(mask)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "assets", "img", "pdf.ico")
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png(size, rows) if size >= 256 else bitmap(size, rows)))
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, blob in images:
        side = 0 if size >= 256 else size
        data += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    data += b"".join(blob for _, blob in images)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
