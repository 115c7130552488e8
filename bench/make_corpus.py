#!/usr/bin/env python3
"""Writes the merge benchmark's corpus: many small text PDFs and two long PDFs with text and images.

Usage: make_corpus.py OUT_DIR. Plain PDF syntax written directly (Flate-compressed streams, classic xref
table), so no PDF library is needed and the files are the same on every run.
"""
import os
import random
import sys
import zlib


def write_pdf(path, pages, image_every=0, variant=0):
    """pages: number of pages; image_every: every n-th page carries its own image (0: none)."""
    rnd = random.Random(variant)
    objs = []  # index i holds the bytes of object i+1

    def add(data):
        objs.append(data)
        return len(objs)

    def stream(dict_body, data):
        return b"<< " + dict_body + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"

    catalog = add(b"")  # filled in at the end
    pages_id = add(b"")
    font = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    kids = []
    for i in range(pages):
        lines = [b"BT /F1 14 Tf 56 790 Td 18 TL"]
        for k in range(40):
            words = " ".join(rnd.choice(["informe", "factura", "cliente", "pago", "total", "fecha", "importe",
                                         "documento", "registro", "anexo"]) for _ in range(9))
            lines.append(b"(" + ("%d.%d %s" % (i + 1, k + 1, words)).encode() + b") '")
        lines.append(b"ET")
        res = b"/Font << /F1 %d 0 R >>" % font
        if image_every and i % image_every == 0:
            w = h = 96
            pixels = bytearray()
            for y in range(h):
                for x in range(w):
                    pixels += bytes(((x * 2 + i) % 256, (y * 2) % 256, (x * y + rnd.randrange(8)) % 256))
            img = add(stream(b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                             b"/BitsPerComponent 8 /Filter /FlateDecode" % (w, h), zlib.compress(bytes(pixels), 6)))
            res += b" /XObject << /Im1 %d 0 R >>" % img
            lines.append(b"q 200 0 0 200 340 80 cm /Im1 Do Q")
        content = add(stream(b"/Filter /FlateDecode", zlib.compress(b"\n".join(lines), 6)))
        kids.append(add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 595 842] /Resources << %s >> "
                        b"/Contents %d 0 R >>" % (pages_id, res, content)))
    objs[catalog - 1] = b"<< /Type /Catalog /Pages %d 0 R >>" % pages_id
    objs[pages_id - 1] = (b"<< /Type /Pages /Count %d /Kids [" % pages + b" ".join(b"%d 0 R" % k for k in kids)
                          + b"] >>")

    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for n, body in enumerate(objs, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, catalog, xref)
    with open(path, "wb") as f:
        f.write(out)


def main():
    out = sys.argv[1]
    small = os.path.join(out, "small")
    os.makedirs(small, exist_ok=True)
    for i in range(200):
        write_pdf(os.path.join(small, "doc%03d.pdf" % i), 5, variant=i)
    for i in range(2):
        write_pdf(os.path.join(out, "big%d.pdf" % i), 1000, image_every=1, variant=1000 + i)


if __name__ == "__main__":
    main()
