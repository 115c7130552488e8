// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Builds test PDFs at run time with QPDF and MuPDF, so tests need no committed sample files.

#include <QImage>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace brisvane::test {

// A PDF of `pages` A4 pages; page i shows the text "<label> i+1" (1-based) in Helvetica at the top left.
// `rotate` is written as each page's /Rotate.
void make_pdf(const std::string& path, int pages, const std::string& label = "Hoja", int rotate = 0,
              double width = 595, double height = 842);

// A PDF of `pages` pages, each showing "<label> i+1" like make_pdf and an uncompressed image of `image_bytes`
// random bytes (for files large enough that reading them takes a while).
void make_heavy_pdf(const std::string& path, int pages, int image_bytes, const std::string& label = "H");

// The same PDF, encrypted with an empty user password (opens without asking) and owner password "dueno",
// with the given cipher (RC4 of 40 or 128 bits, AES of 128 or 256 bits).
enum class Cipher { Rc4_40, Rc4_128, Aes128, Aes256 };
void make_encrypted_pdf(const std::string& path, int pages, const std::string& user_password = "",
                        Cipher cipher = Cipher::Aes256);

// What `qpdf SOURCE --pages . 1,3 -- path` writes for make_interactive_pdf's document (label "Hoja")
// stored in object streams: its second page, which the outline and the form's field (through its second
// widget) still lead to, stays in the object streams as a null object.
void make_page_selection_pdf(const std::string& path);

// A small RGB PNG image of w × h pixels.
void make_png(const std::string& path, int w, int h);

// The text of every page, read back with MuPDF (one entry per page, trimmed).
std::vector<std::string> page_texts(const std::string& path);

// Page count read back with QPDF (throws on a damaged file).
int page_count(const std::string& path);

// A PDF written by hand from numbered objects (object i+1 is objects[i]; object 1 the catalog), with a
// correct cross-reference table, so that only what the objects say is odd (damaged trees, odd values).
std::string raw_pdf(const std::vector<std::string>& objects);
// raw_pdf written to `path`.
void write_raw_pdf(const std::string& path, const std::vector<std::string>& objects);

// A fresh temporary folder for one test, removed when the process ends.
std::string temp_dir();

// A one-page PDF of width × height points whose page draws `content` (a PDF content stream, origin at the
// bottom left) with Helvetica available as /F1. `rotate` is written as the page's /Rotate.
void make_content_pdf(const std::string& path, double width, double height, const std::string& content,
                      int rotate = 0);

// A 3-page PDF ("<label> 1" … "<label> 3") with what a merge must carry over besides the pages:
// - an outline: "<label>: Capítulo 1" (open, red, bold; page 1) with the kids "<label>: Sección 1.1" (named
//   destination "cap2": page 2) and "<label>: Sección 1.2" (/GoTo action: page 3); "<label>: Capítulo 2"
//   (closed; named destination /cap3 of the old-style /Dests dictionary: page 3) with the kid
//   "<label>: Anexo" (page 2); "<label>: Web" (a web address);
// - on page 1, in this order, links to page 3 (explicit destination), to "cap2" (named), a /GoTo action to
//   /cap3 (named) and to https://example.org/<label>, and the widget of a text field "nombre" whose value
//   is the label; on page 2 the widget of another field of the same name and value (which readers take
//   for the same field); the form asks for appearances to be made and has Helvetica as /Helv in its
//   resources.
void make_interactive_pdf(const std::string& path, const std::string& label);

// How make_image_pdf stores its image: Flate-compressed pixels, or a lossless JPEG 2000 codestream.
enum class ImageCoding { Flate, Jpx };

// A one-page PDF of width × height points that shows `image` over the whole page and has no text layer,
// like a scanned page. The image is kept in RGB, or in grey when `image` is Format_Grayscale8.
void make_image_pdf(const std::string& path, const QImage& image, double width, double height,
                    ImageCoding coding = ImageCoding::Flate);

// What makes a page of make_slow_pdf slow to draw. Each is a file of a few kilobytes built as a
// decompression bomb is; drawing the page in full would take minutes, or gigabytes of memory.
enum class Slow {
    Forms,       // a form that draws another form ten times, eight levels deep: 100 million operations
    FlateImage,  // an RGB image of 60 000 × 60 000 pixels: 10.8 GB once inflated (twice)
    DctImage,    // a JPEG image of 60 000 × 60 000 pixels
    Jbig2Image,  // a JBIG2 image of 60 000 × 60 000 pixels
    Jbig2Page,   // a JBIG2 image of 200 × 280 pixels whose data is a page of 131 072 × 65 536 pixels (1 GB)
    Jbig2Region, // a JBIG2 image of 200 × 280 pixels whose data is an arithmetic-coded region of 30 000 ×
                 // 30 000 pixels in a few bytes: a decoder decodes each of its 900 million pixels
    JpxImage,    // a JPEG 2000 image of 30 000 × 30 000 pixels
    FlateContent, // a content stream of 8 GB of blanks once inflated (twice)
    FaxContent,   // a content stream of 6 GB of blanks once decoded as a fax of blank rows
};

// A PDF of small pages (200 × 280 points) built to be slow to draw: each page marked in `slow` draws what
// `kind` says over the whole page. The other pages show the text "Hoja i+1".
void make_slow_pdf(const std::string& path, const std::vector<bool>& slow, Slow kind = Slow::Forms);

// `head`, then `count` bytes of value `byte`, then `tail`, compressed in the zlib format, made without ever
// holding them: the compressed form of one megabyte, which refers back only to bytes like its own, is
// repeated (`count` is rounded up to whole megabytes, at least two).
std::string deflated_run(unsigned char byte, std::uint64_t count, const std::string& head = {},
                         const std::string& tail = {});

// A PDF of `pages` blank pages whose page objects each sit in an object stream of their own, 2 GB into it
// once inflated (twice): a file of a few kilobytes that takes a reader seconds per page to open.
void make_stalling_pdf(const std::string& path, int pages);

// A one-page PDF without a cross-reference table, so that a reader repairs it, with an object stream of
// `objects` objects whose first cannot be read: the repair looks at every object in turn, and each look-up
// reads the whole stream again and fails. 14 bytes an object; with 40 000 objects a file of half a megabyte
// takes a reader about a minute to open.
void make_slow_repair_pdf(const std::string& path, int objects = 40000);

// A one-page PDF without a cross-reference table, `gigabytes` long: a few objects, then zero bytes (blanks
// to a reader), written without writing them (a sparse file, where the file system has them). Repairing it
// walks every byte: some seconds a gigabyte.
void make_huge_damaged_pdf(const std::string& path, int gigabytes);

} // namespace brisvane::test
