#!/usr/bin/env python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""Writes the viewer benchmark's hostile set: small one-page PDFs built to cost a reader time or memory, each
a few kilobytes, written at run time so that nothing hostile is kept in the repository.

Usage: make_hostile.py OUT_DIR   (writes OUT_DIR/<name>.pdf for every name of HOSTILE and prints the names)

The files, by what they attack:
  box-1e7-tall, box-1e7-square, box-2e31-tall, box-2e31-square
      a media box 10^7 or 2^31 points tall (and as wide, for the square ones), with a line of text: any
      picture made from the page's size without a bound is gigabytes;
  strip-1x1e6, strip-1e6x1
      extreme proportions: a page 1 point wide and 10^6 long, and the same lying down;
  deep-forms
      a form that draws another ten times, eight levels deep: 10^8 drawing operations in 2 KB;
  deep-arrays
      a content stream that opens 200 000 arrays inside one another: a recursive parser's stack;
  flate-content
      a content stream of 8 GB of blanks once inflated (deflate inside deflate);
  flate-image
      an RGB image of 20 000 x 20 000 pixels (1.2 GB once inflated) whose data is one colour;
  jbig2-generic
      a JBIG2 image of 20 000 x 20 000 pixels whose page holds one immediate generic region of that size,
      arithmetic coded, with 16 bytes of coded data. An arithmetic decoder that runs out of data reads on as
      the standard says (as if 0xFF bytes followed), so the decoder must still work out all 400 million
      pixels one by one; the region's first adaptive template pixel is moved off its usual place (4, -1
      instead of 3, -1), which keeps decoders on their general, slower path. Nothing here is a trick of one
      decoder: it is a valid stream by ITU-T T.88 whose cost is that of its declared size.

Plain PDF syntax written directly (classic xref table), as make_corpus.py does, so no library is needed.
"""
import os
import struct
import sys
import zlib

from make_corpus import write_objects

FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"


def stream(dict_body, data):
    return b"<< " + dict_body + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def one_page(path, box, content, resources=b"", extra=()):
    """A one-page PDF: catalog 1, pages 2, page 3, font 4, contents 5, then `extra` objects from 6 on."""
    objs = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [%s] /Resources << /Font << /F1 4 0 R >> %s >> "
        b"/Contents 5 0 R >>" % (box, resources),
        FONT,
        content,
    ]
    objs.extend(extra)
    write_objects(path, objs, 1)


def text_page(path, box):
    one_page(path, box, stream(b"", b"BT /F1 24 Tf 20 20 Td (Hoja hostil) Tj ET"))


def run_deflated(byte, count):
    """zlib data of `count` bytes of value `byte` (rounded up to whole megabytes), made without holding them:
    the compressed form of one megabyte, flushed so that it refers back only to itself, repeated."""
    mb = 1 << 20
    blocks = max(2, -(-count // mb))
    chunk = bytes([byte]) * mb
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    first = c.compress(chunk) + c.flush(zlib.Z_FULL_FLUSH)
    again = c.compress(chunk) + c.flush(zlib.Z_FULL_FLUSH)
    tail = c.flush(zlib.Z_FINISH)
    adler = 1
    for _ in range(blocks):
        adler = zlib.adler32(chunk, adler)
    body = first + again * (blocks - 1) + tail
    return b"\x78\xda" + body + struct.pack(">I", adler)


def twice_deflated(byte, count):
    return zlib.compress(run_deflated(byte, count), 9)


def segment(number, kind, data):
    """A JBIG2 segment (ITU-T T.88 7.2) of page 1 that refers to no other segment."""
    return struct.pack(">IBBBI", number, kind, 0, 1, len(data)) + data


def jbig2_generic(w, h):
    """An embedded JBIG2 stream: page information, one immediate generic region of w x h, end of page."""
    page_info = struct.pack(">IIIIBH", w, h, 0, 0, 0, 0)
    region_info = struct.pack(">IIIIB", w, h, 0, 0, 0)
    flags = 0  # arithmetic coding, template 0, no typical prediction
    at = struct.pack(">8b", 4, -1, -3, -1, 2, -2, -2, -2)
    coded = bytes(range(0x10, 0x20))
    return (segment(0, 48, page_info) + segment(1, 38, region_info + bytes([flags]) + at + coded)
            + segment(2, 49, b""))


def deep_forms(path):
    depth = 8
    forms = []
    for level in range(depth + 1):
        number = 6 + level
        body = b"/Type /XObject /Subtype /Form /BBox [0 0 200 280]"
        if level < depth:
            body += b" /Resources << /XObject << /F %d 0 R >> >>" % (number + 1)
            data = b"q 1 0 0 1 0.1 0.1 cm /F Do Q\n" * 10
        else:
            data = b"0 0 0 RG 10 10 m 190 270 l S"
        forms.append(stream(body, data))
    one_page(path, b"0 0 200 280", stream(b"", b"/F Do"), b"/XObject << /F 6 0 R >>", forms)


def image_page(path, image):
    one_page(path, b"0 0 200 280", stream(b"", b"q 200 0 0 280 0 0 cm /Im Do Q"), b"/XObject << /Im 6 0 R >>",
             [image])


HOSTILE = {
    "box-1e7-tall": lambda p: text_page(p, b"0 0 612 10000000"),
    "box-1e7-square": lambda p: text_page(p, b"0 0 10000000 10000000"),
    "box-2e31-tall": lambda p: text_page(p, b"0 0 612 2147483648"),
    "box-2e31-square": lambda p: text_page(p, b"0 0 2147483648 2147483648"),
    "strip-1x1e6": lambda p: text_page(p, b"0 0 1 1000000"),
    "strip-1e6x1": lambda p: text_page(p, b"0 0 1000000 1"),
    "deep-forms": deep_forms,
    "deep-arrays": lambda p: one_page(p, b"0 0 200 280", stream(b"/Filter /FlateDecode", zlib.compress(
        b"[" * 200000 + b"]" * 200000 + b" pop BT /F1 18 Tf 20 240 Td (Hoja) Tj ET", 9))),
    "flate-content": lambda p: one_page(p, b"0 0 200 280", stream(
        b"/Filter [/FlateDecode /FlateDecode]", twice_deflated(ord(" "), 8 << 30))),
    "flate-image": lambda p: image_page(p, stream(
        b"/Type /XObject /Subtype /Image /Width 20000 /Height 20000 /ColorSpace /DeviceRGB "
        b"/BitsPerComponent 8 /Filter [/FlateDecode /FlateDecode]", twice_deflated(0x80, 20000 * 20000 * 3))),
    "jbig2-generic": lambda p: image_page(p, stream(
        b"/Type /XObject /Subtype /Image /Width 20000 /Height 20000 /ColorSpace /DeviceGray "
        b"/BitsPerComponent 1 /Filter /JBIG2Decode", jbig2_generic(20000, 20000))),
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, make in HOSTILE.items():
        make(os.path.join(out, name + ".pdf"))
        print(name)


if __name__ == "__main__":
    main()
