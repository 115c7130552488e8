#!/usr/bin/env python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""Writes every image of an icon file as a PNG, for the desktop's icon theme.

Usage: ico_png.py ICON OUTPUT_FOLDER NAME
Each image of ICON becomes OUTPUT_FOLDER/<size>x<size>/apps/NAME.png (the layout of an icon theme).
Images stored as PNG are copied; 32-bit bitmaps (with their transparency in the alpha channel) are
converted. Other bitmap depths are refused. Standard library only.
"""

import os
import struct
import sys
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_from_rgba(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    return (PNG_SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def png_from_bitmap(blob, width, height):
    size, bmp_width, bmp_height, _planes, bits, compression = struct.unpack_from("<IiiHHI", blob, 0)
    if bits != 32 or compression != 0:
        raise ValueError(f"unsupported {bits}-bit bitmap (compression {compression})")
    if bmp_width != width or bmp_height != 2 * height:
        raise ValueError("bitmap size does not match its directory entry")
    stride = width * 4
    pixels = blob[size:size + stride * height]
    if len(pixels) < stride * height:
        raise ValueError("bitmap is cut short")
    rows = []
    for y in range(height - 1, -1, -1):  # bottom-up
        bgra = pixels[y * stride:(y + 1) * stride]
        rgba = bytearray(stride)
        rgba[0::4] = bgra[2::4]
        rgba[1::4] = bgra[1::4]
        rgba[2::4] = bgra[0::4]
        rgba[3::4] = bgra[3::4]
        rows.append(bytes(rgba))
    return png_from_rgba(width, height, rows)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    icon, out, name = sys.argv[1:]
    with open(icon, "rb") as f:
        data = f.read()
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1 or count == 0:
        sys.exit(f"{icon}: not an icon file")
    for i in range(count):
        width, height, _colours, _r, _planes, _bits, length, offset = struct.unpack_from("<BBBBHHII", data,
                                                                                         6 + 16 * i)
        width, height = width or 256, height or 256
        blob = data[offset:offset + length]
        image = blob if blob.startswith(PNG_SIGNATURE) else png_from_bitmap(blob, width, height)
        folder = os.path.join(out, f"{width}x{height}", "apps")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name + ".png"), "wb") as f:
            f.write(image)


if __name__ == "__main__":
    main()
