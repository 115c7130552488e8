#!/usr/bin/env python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""Writes the merge benchmark's corpus: many small text PDFs, two long PDFs with text and images, and a few
forms with an outline and internal and web links (which the real-world set, from Debian's packages,
lacks).

Usage: make_corpus.py OUT_DIR. Plain PDF syntax written directly (Flate-compressed streams, classic xref
table), so no PDF library is needed and the files are the same on every run.

make_corpus.py --slow OUT_DIR writes instead files built to keep a reader busy far beyond any budget of
seconds, for the benchmarks of hostile files: a page whose JBIG2 image decodes pixel by pixel, a page of 100
million drawing operations, and two damaged files whose repair takes minutes (one that reads an object
stream again for each of its objects, one 16 GB long, written as a sparse file).
"""
import os
import random
import struct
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

    write_objects(path, objs, catalog)


def write_form_pdf(path, label, pages=8):
    """A text PDF with a nested outline, on each page an explicit link to the next page, a named link to
    the first page, a web link and a text field "nombre" (the same name in every file)."""
    objs = []

    def add(data):
        objs.append(data)
        return len(objs)

    catalog = add(b"")
    pages_id = add(b"")
    font = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    page_ids = [len(objs) + 1 + 3 * i for i in range(pages)]  # each page: page, content, field
    fields = []
    for i in range(pages):
        content = b"BT /F1 18 Tf 56 790 Td (%s %d) Tj ET" % (label.encode(), i + 1)
        pid = add(b"")
        add(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
        field = add(b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (nombre) /V (%s %d) /Rect [56 700 300 720] "
                    b"/F 4 /DA (/Helv 12 Tf 0 g) /P %d 0 R >>" % (label.encode(), i + 1, pid))
        fields.append(field)
        nxt = page_ids[(i + 1) % pages]
        links = (b"<< /Type /Annot /Subtype /Link /Rect [56 600 200 620] /Dest [%d 0 R /Fit] >> "
                 b"<< /Type /Annot /Subtype /Link /Rect [56 560 200 580] /Dest (inicio) >> "
                 b"<< /Type /Annot /Subtype /Link /Rect [56 520 200 540] /A << /S /URI /URI (https://example.org/%s) >> >>"
                 % (nxt, label.encode()))
        objs[pid - 1] = (b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 %d 0 R >> >> "
                         b"/Contents %d 0 R /Annots [%s %d 0 R] >>" % (pages_id, font, pid + 1, links, field))
    helv = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    names = add(b"<< /Names [(inicio) [%d 0 R /Fit]] >>" % page_ids[0])
    # Outline: one chapter per two pages, each with a section per page.
    top = add(b"")
    chapters = []
    for c in range(0, pages, 2):
        chapter = add(b"")
        kids = [add(b"") for _ in range(min(2, pages - c))]
        chapters.append((chapter, kids, c))
    for n, (chapter, kids, c) in enumerate(chapters):
        links = b""
        if n > 0:
            links += b" /Prev %d 0 R" % chapters[n - 1][0]
        if n + 1 < len(chapters):
            links += b" /Next %d 0 R" % chapters[n + 1][0]
        objs[chapter - 1] = (b"<< /Title (%s cap\355tulo %d) /Parent %d 0 R /Dest [%d 0 R /Fit] /First %d 0 R "
                             b"/Last %d 0 R /Count %d%s >>" % (label.encode(), n + 1, top, page_ids[c], kids[0],
                                                               kids[-1], len(kids) if n % 2 == 0 else -len(kids), links))
        for k, kid in enumerate(kids):
            sib = b""
            if k > 0:
                sib += b" /Prev %d 0 R" % kids[k - 1]
            if k + 1 < len(kids):
                sib += b" /Next %d 0 R" % kids[k + 1]
            objs[kid - 1] = (b"<< /Title (%s p\341gina %d) /Parent %d 0 R /A << /S /GoTo /D [%d 0 R /XYZ 0 842 0] >>%s >>"
                             % (label.encode(), c + k + 1, chapter, page_ids[c + k], sib))
    visible = len(chapters) + sum(len(k) for i, (_, k, _) in enumerate(chapters) if i % 2 == 0)
    objs[top - 1] = b"<< /Type /Outlines /First %d 0 R /Last %d 0 R /Count %d >>" % (chapters[0][0], chapters[-1][0], visible)
    objs[catalog - 1] = (b"<< /Type /Catalog /Pages %d 0 R /Outlines %d 0 R /Names << /Dests %d 0 R >> "
                         b"/AcroForm << /Fields [%s] /NeedAppearances true /DA (/Helv 0 Tf 0 g) "
                         b"/DR << /Font << /Helv %d 0 R >> >> >> >>"
                         % (pages_id, top, names, b" ".join(b"%d 0 R" % f for f in fields), helv))
    objs[pages_id - 1] = (b"<< /Type /Pages /Count %d /Kids [" % pages + b" ".join(b"%d 0 R" % k for k in page_ids)
                          + b"] >>")
    write_objects(path, objs, catalog)


def write_objects(path, objs, catalog):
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


def write_slow_jbig2_pdf(path, side=30000):
    """One page of 200 x 280 points showing a JBIG2 image whose data is one arithmetic-coded generic region
    of side x side pixels in two bytes (template 0, adaptive pixels off their usual places, so the decoder
    takes its general path): every pixel is decoded, and the region's bitmap is allocated once."""
    def segment(number, kind, data):
        return struct.pack(">IBBBI", number, kind, 0, 1, len(data)) + data
    info = struct.pack(">IIIIBH", side, side, 0, 0, 0, 0)
    region = struct.pack(">IIIIB", side, side, 0, 0, 0) + b"\0" + bytes([2, 0xff, 0xfd, 0xff, 2, 0xfe, 0xfe, 0xfe])
    data = segment(0, 48, info) + segment(1, 38, region + b"\0\0") + segment(2, 49, b"")
    content = b"q 200 0 0 280 0 0 cm /I Do Q"
    write_objects(path, [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 280] /Resources << /XObject << /I 5 0 R >> >> "
        b"/Contents 4 0 R >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /XObject /Subtype /Image /Width 200 /Height 280 /ColorSpace /DeviceGray /BitsPerComponent 1 "
        b"/Filter /JBIG2Decode /Length %d >>\nstream\n" % len(data) + data + b"\nendstream",
    ], 1)


def write_slow_forms_pdf(path, depth=8):
    """One page that draws a form drawing another form ten times, depth levels deep: 10^depth operations."""
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 280] /Resources << /XObject << /F 5 0 R >> >> "
            b"/Contents 4 0 R >>", b"<< /Length 5 >>\nstream\n/F Do\nendstream"]
    for level in range(depth + 1):
        body = b"/Type /XObject /Subtype /Form /BBox [0 0 200 280]"
        if level < depth:
            body += b" /Resources << /XObject << /F %d 0 R >> >>" % (6 + level)
            data = b"q 1 0 0 1 0.1 0.1 cm /F Do Q\n" * 10
        else:
            data = b"0 0 0 RG 10 10 m 190 270 l S"
        objs.append(b"<< " + body + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream")
    write_objects(path, objs, 1)


def write_slow_repair_pdf(path, objects=40000):
    """One page, no cross-reference table (a reader repairs the file), and an object stream of `objects`
    objects whose first cannot be read: the repair looks at every object, and each look-up reads the whole
    stream again and fails. Half a megabyte for 40 000 objects."""
    header = b"".join(b"%d %d " % (5 + i, 2 * i) for i in range(objects))
    data = header + b"] " + b"0 " * (objects - 1)
    out = bytearray(b"%PDF-1.7\n")
    for number, body in ((1, b"<< /Type /Catalog /Pages 2 0 R >>"),
                         (2, b"<< /Type /Pages /Count 1 /Kids [3 0 R] >>"),
                         (3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 280] >>"),
                         (4, b"<< /Type /ObjStm /N %d /First %d /Length %d >>\nstream\n" % (objects, len(header), len(data))
                          + data + b"\nendstream"),
                         (5 + objects, b"null")):
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    out += b"trailer\n<< /Root 1 0 R >>\n%%EOF\n"
    with open(path, "wb") as f:
        f.write(out)


def write_huge_damaged_pdf(path, gigabytes=16):
    """One page, no cross-reference table, then zero bytes (blanks to a reader) up to `gigabytes`: written
    as a sparse file, so it takes no room where the file system has them. Its repair walks every byte."""
    with open(path, "wb") as f:
        f.write(b"%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                b"2 0 obj\n<< /Type /Pages /Count 1 /Kids [3 0 R] >>\nendobj\n"
                b"3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 280] >>\nendobj\n"
                b"trailer\n<< /Root 1 0 R >>\n")
        f.truncate(gigabytes << 30)


def main_slow(out):
    os.makedirs(out, exist_ok=True)
    write_slow_jbig2_pdf(os.path.join(out, "jbig2-region.pdf"))
    write_slow_forms_pdf(os.path.join(out, "forms.pdf"))
    write_slow_repair_pdf(os.path.join(out, "repair-objstm.pdf"))
    write_huge_damaged_pdf(os.path.join(out, "repair-16g.pdf"))


def main():
    if sys.argv[1] == "--slow":
        main_slow(sys.argv[2])
        return
    out = sys.argv[1]
    small = os.path.join(out, "small")
    os.makedirs(small, exist_ok=True)
    for i in range(200):
        write_pdf(os.path.join(small, "doc%03d.pdf" % i), 5, variant=i)
    for i in range(2):
        write_pdf(os.path.join(out, "big%d.pdf" % i), 1000, image_every=1, variant=1000 + i)
    write_pdf(os.path.join(out, "long.pdf"), 10000, variant=5000)
    forms = os.path.join(out, "forms")
    os.makedirs(forms, exist_ok=True)
    for i in range(4):
        write_form_pdf(os.path.join(forms, "form%d.pdf" % i), "F%d" % i)


if __name__ == "__main__":
    main()
