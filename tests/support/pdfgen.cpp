// SPDX-License-Identifier: AGPL-3.0-or-later
#include "support/pdfgen.h"

#include "models/mupdf.h"

#include <QImage>
#include <QTemporaryDir>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFJob.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

// After <cstdio>, which it needs.
#include <jpeglib.h>
#include <openjpeg.h>
#include <zlib.h>

namespace brisvane::test {

namespace {

void write_pages(QPDF& pdf, int pages, const std::string& label, int rotate, double width, double height)
{
    pdf.emptyPDF();
    QPDFObjectHandle font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    QPDFPageDocumentHelper helper(pdf);
    for (int i = 0; i < pages; ++i) {
        const std::string text = label + " " + std::to_string(i + 1);
        const std::string content =
            "BT /F1 24 Tf 72 " + std::to_string(height - 96) + " Td (" + text + ") Tj ET\n";
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, content);
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
        fonts.replaceKey("/F1", font);
        resources.replaceKey("/Font", fonts);
        QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/MediaBox",
                        QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, width, height)));
        page.replaceKey("/Contents", stream);
        page.replaceKey("/Resources", resources);
        if (rotate)
            page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(rotate));
        helper.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    }
}

} // namespace

void make_pdf(const std::string& path, int pages, const std::string& label, int rotate, double width,
              double height)
{
    QPDF pdf;
    write_pages(pdf, pages, label, rotate, width, height);
    QPDFWriter w(pdf, path.c_str());
    w.setStaticID(true);
    w.write();
}

void make_heavy_pdf(const std::string& path, int pages, int image_bytes, const std::string& label)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle font = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    QPDFPageDocumentHelper helper(pdf);
    const int side = std::max(1, static_cast<int>(std::sqrt(image_bytes / 3.0)));
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < pages; ++i) {
        std::string pixels(static_cast<size_t>(side) * side * 3, '\0');
        for (char& ch : pixels) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            ch = static_cast<char>(state >> 56);
        }
        QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf, pixels);
        image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(side));
        image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(side));
        image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
        image.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
        const std::string content = "q 200 0 0 200 72 300 cm /Im0 Do Q BT /F1 24 Tf 72 746 Td (" + label +
                                    " " + std::to_string(i + 1) + ") Tj ET\n";
        QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /Font << >> /XObject << >> >>");
        resources.getKey("/Font").replaceKey("/F1", font);
        resources.getKey("/XObject").replaceKey("/Im0", image);
        QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] >>");
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
        page.replaceKey("/Resources", resources);
        helper.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    }
    QPDFWriter w(pdf, path.c_str());
    w.setStaticID(true);
    w.setCompressStreams(false);
    w.write();
}

void make_interactive_pdf(const std::string& path, const std::string& label)
{
    QPDF pdf;
    write_pages(pdf, 3, label, 0, 595, 842);
    const std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
    const auto obj = [&](const std::string& text) { return QPDFObjectHandle::parse(text); };
    const auto dest = [&](int page, const std::string& rest) {
        QPDFObjectHandle d = obj("[" + rest + "]");
        d.insertItem(0, pages.at(page));
        return d;
    };
    const auto text = [](const std::string& utf8) { return QPDFObjectHandle::newUnicodeString(utf8); };
    QPDFObjectHandle root = pdf.getRoot();

    // Named destinations: "cap2" in the name tree, /cap3 in the old-style dictionary.
    QPDFObjectHandle tree = obj("<< /Names [(cap2)] >>");
    tree.getKey("/Names").appendItem(dest(1, "/Fit"));
    root.replaceKey("/Names", obj("<< >>"));
    root.getKey("/Names").replaceKey("/Dests", pdf.makeIndirectObject(tree));
    root.replaceKey("/Dests", obj("<< >>"));
    root.getKey("/Dests").replaceKey("/cap3", dest(2, "/Fit"));

    // Page 1: four links and a text field.
    const auto link = [&](QPDFObjectHandle target) {
        QPDFObjectHandle a = obj("<< /Type /Annot /Subtype /Link /Rect [72 600 200 620] /Border [0 0 0] >>");
        if (target.isDictionary())
            a.replaceKey("/A", target);
        else
            a.replaceKey("/Dest", target);
        return pdf.makeIndirectObject(a);
    };
    QPDFObjectHandle go_to = obj("<< /S /GoTo /D /cap3 >>");
    QPDFObjectHandle uri = obj("<< /S /URI >>");
    uri.replaceKey("/URI", QPDFObjectHandle::newString("https://example.org/" + label));
    const auto text_field = [&](int page) {
        QPDFObjectHandle f = pdf.makeIndirectObject(
            obj("<< /Type /Annot /Subtype /Widget /FT /Tx /T (nombre) /Rect [72 500 300 520] /F 4 "
                "/DA (/Helv 12 Tf 0 g) >>"));
        f.replaceKey("/V", QPDFObjectHandle::newString(label));
        f.replaceKey("/P", pages.at(page));
        return f;
    };
    QPDFObjectHandle field = text_field(0);
    QPDFObjectHandle second_field = text_field(1); // a field of its own, of the same name
    QPDFObjectHandle(pages[1]).replaceKey("/Annots", QPDFObjectHandle::newArray(std::vector{second_field}));
    QPDFObjectHandle annots = obj("[]");
    annots.appendItem(link(dest(2, "/XYZ 0 800 0")));
    annots.appendItem(link(QPDFObjectHandle::newString("cap2")));
    annots.appendItem(link(go_to));
    annots.appendItem(link(uri));
    annots.appendItem(field);
    QPDFObjectHandle(pages[0]).replaceKey("/Annots", annots);
    QPDFObjectHandle form = obj("<< /NeedAppearances true /DA (/Helv 0 Tf 0 g) /DR << /Font << >> >> >>");
    form.replaceKey("/Fields", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{field, second_field}));
    form.getKey("/DR").getKey("/Font").replaceKey(
        "/Helv", pdf.makeIndirectObject(obj("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")));
    root.replaceKey("/AcroForm", form);

    // The outline.
    const auto item = [&](const std::string& title) {
        QPDFObjectHandle i = pdf.makeIndirectObject(obj("<< >>"));
        i.replaceKey("/Title", text(label + ": " + title));
        return i;
    };
    QPDFObjectHandle outlines = pdf.makeIndirectObject(obj("<< /Type /Outlines /Count 4 >>"));
    QPDFObjectHandle c1 = item("Capítulo 1"), s11 = item("Sección 1.1"), s12 = item("Sección 1.2");
    QPDFObjectHandle c2 = item("Capítulo 2"), annex = item("Anexo"), web = item("Web");
    c1.replaceKey("/Dest", dest(0, "/Fit"));
    c1.replaceKey("/C", obj("[1 0 0]"));
    c1.replaceKey("/F", obj("2"));
    c1.replaceKey("/Count", obj("2"));
    s11.replaceKey("/Dest", QPDFObjectHandle::newString("cap2"));
    QPDFObjectHandle s12_action = obj("<< /S /GoTo >>");
    s12_action.replaceKey("/D", dest(2, "/Fit"));
    s12.replaceKey("/A", s12_action);
    c2.replaceKey("/Dest", obj("/cap3"));
    c2.replaceKey("/Count", obj("-1"));
    annex.replaceKey("/Dest", dest(1, "/XYZ null null null"));
    web.replaceKey("/A", uri);
    const auto chain = [](QPDFObjectHandle parent, const std::vector<QPDFObjectHandle>& kids) {
        for (std::size_t i = 0; i < kids.size(); ++i) {
            QPDFObjectHandle k = kids[i];
            k.replaceKey("/Parent", parent);
            if (i > 0)
                k.replaceKey("/Prev", kids[i - 1]);
            if (i + 1 < kids.size())
                k.replaceKey("/Next", kids[i + 1]);
        }
        parent.replaceKey("/First", kids.front());
        parent.replaceKey("/Last", kids.back());
    };
    chain(c1, {s11, s12});
    chain(c2, {annex});
    chain(outlines, {c1, c2, web});
    root.replaceKey("/Outlines", outlines);

    QPDFWriter w(pdf, path.c_str());
    w.setStaticID(true);
    w.write();
}

void make_encrypted_pdf(const std::string& path, int pages, const std::string& user_password, Cipher cipher)
{
    QPDF pdf;
    write_pages(pdf, pages, "Cifrado", 0, 595, 842);
    QPDFWriter w(pdf, path.c_str());
    const char* user = user_password.c_str();
    switch (cipher) {
    case Cipher::Rc4_40:
        w.setR2EncryptionParametersInsecure(user, "dueno", true, true, true, true);
        break;
    case Cipher::Rc4_128:
        w.setR3EncryptionParametersInsecure(user, "dueno", true, true, true, true, true, true, qpdf_r3p_full);
        break;
    case Cipher::Aes128:
        w.setR4EncryptionParametersInsecure(user, "dueno", true, true, true, true, true, true, qpdf_r3p_full,
                                            true, true);
        break;
    case Cipher::Aes256:
        w.setR6EncryptionParameters(user, "dueno", true, true, true, true, true, true, qpdf_r3p_full, true);
        break;
    }
    w.write();
}

void make_png(const std::string& path, int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(200, 40, 40));
    if (!img.save(QString::fromStdString(path), "PNG"))
        throw std::runtime_error("cannot write " + path);
}

void make_page_selection_pdf(const std::string& path)
{
    const std::string source = path + ".fuente.pdf";
    const std::string plain = path + ".plano.pdf";
    make_interactive_pdf(plain, "Hoja");
    {
        QPDF pdf;
        pdf.processFile(plain.c_str());
        QPDFWriter w(pdf, source.c_str());
        w.setObjectStreamMode(qpdf_o_generate);
        w.write();
    }
    std::remove(plain.c_str());
    QPDFJob job;
    job.config()
        ->inputFile(source)
        ->pages()
        ->pageSpec(".", "1,3")
        ->endPages()
        ->outputFile(path)
        ->checkConfiguration();
    job.run();
    std::remove(source.c_str());
}

std::vector<std::string> page_texts(const std::string& path)
{
    std::vector<std::string> out;
    mu::Document doc = mu::open_document(path);
    const int n = mu::call(fz_count_pages, doc.get());
    for (int i = 0; i < n; ++i) {
        mu::Page page(mu::call(fz_load_page, doc.get(), i));
        fz_stext_options opts{};
        mu::StextPage text(
            mu::call(fz_new_stext_page_from_page, page.get(), static_cast<const fz_stext_options*>(&opts)));
        mu::Buffer buf(mu::call(fz_new_buffer_from_stext_page, text.get()));
        const char* s = mu::call(fz_string_from_buffer, buf.get());
        std::string t(s ? s : "");
        while (!t.empty() && (t.back() == '\n' || t.back() == ' '))
            t.pop_back();
        while (!t.empty() && (t.front() == '\n' || t.front() == ' '))
            t.erase(t.begin());
        out.push_back(t);
    }
    return out;
}

int page_count(const std::string& path)
{
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str());
    return static_cast<int>(QPDFPageDocumentHelper(pdf).getAllPages().size());
}

std::string raw_pdf(const std::vector<std::string>& objects)
{
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

void write_raw_pdf(const std::string& path, const std::vector<std::string>& objects)
{
    std::ofstream(path, std::ios::binary) << raw_pdf(objects);
}

std::string deflated_run(unsigned char byte, std::uint64_t count, const std::string& head,
                         const std::string& tail)
{
    constexpr size_t CHUNK = size_t(1) << 20;
    const std::vector<unsigned char> chunk(CHUNK, byte);
    z_stream z{};
    if (deflateInit(&z, 9) != Z_OK)
        throw std::runtime_error("deflateInit");
    const auto run = [&](const void* data, size_t size, int flush) {
        std::string out;
        unsigned char buffer[1 << 16];
        z.next_in = static_cast<Bytef*>(const_cast<void*>(data));
        z.avail_in = static_cast<uInt>(size);
        do {
            z.next_out = buffer;
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
        return out;
    };
    const auto adler = [](const void* data, size_t size) {
        return adler32(adler32(0, nullptr, 0), static_cast<const Bytef*>(data), static_cast<uInt>(size));
    };
    // The head and the first megabyte, with the stream's header; then the second megabyte, which (after a
    // flush to a byte boundary) decodes to a megabyte of `byte` after any output that ends in one; then
    // the tail, which can refer back only to such bytes.
    std::string out = run(head.data(), head.size(), Z_NO_FLUSH);
    out += run(chunk.data(), CHUNK, Z_SYNC_FLUSH);
    const std::string again = run(chunk.data(), CHUNK, Z_SYNC_FLUSH);
    std::string end = run(tail.data(), tail.size(), Z_FINISH);
    deflateEnd(&z);
    const uLong one = adler(chunk.data(), CHUNK);
    uLong check = adler32_combine(adler(head.data(), head.size()), one, static_cast<z_off_t>(CHUNK));
    const std::uint64_t chunks = std::max<std::uint64_t>(2, (count + CHUNK - 1) / CHUNK);
    for (std::uint64_t i = 1; i < chunks; ++i) {
        out += again;
        check = adler32_combine(check, one, static_cast<z_off_t>(CHUNK));
    }
    check = adler32_combine(check, adler(tail.data(), tail.size()), static_cast<z_off_t>(tail.size()));
    // The stream ends with the checksum of everything it holds.
    end.resize(end.size() - 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        end += static_cast<char>((check >> shift) & 0xff);
    return out + end;
}

namespace {

std::string deflated(const std::string& data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), 9) != Z_OK)
        throw std::runtime_error("compress2");
    out.resize(size);
    return out;
}

std::string big_endian(std::uint32_t v, int bytes)
{
    std::string out;
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xff);
    return out;
}

// A grey baseline JPEG of `w` × 16 pixels whose frame header says it is `h` pixels high: a decoder makes up
// the rows the data lacks.
std::string tall_jpeg(int w, int h)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &data, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = 16;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(w), 128);
    while (c.next_scanline < c.image_height) {
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string out(reinterpret_cast<const char*>(data), size);
    std::free(data);
    const size_t sof = out.find("\xff\xc0");
    if (sof == std::string::npos)
        throw std::runtime_error("no frame header");
    out.replace(sof + 5, 2, big_endian(static_cast<std::uint32_t>(h), 2));
    return out;
}

// A JBIG2 segment of page 1: its number, type (without flags), no segments referred to, and its data.
std::string jbig2_segment(std::uint32_t number, int type, const std::string& data)
{
    return big_endian(number, 4) + static_cast<char>(type) + '\0' + '\1' +
           big_endian(static_cast<std::uint32_t>(data.size()), 4) + data;
}

// The page information segment of a page of w × h pixels.
std::string jbig2_page_info(std::uint32_t w, std::uint32_t h)
{
    return jbig2_segment(0, 48,
                         big_endian(w, 4) + big_endian(h, 4) + big_endian(0, 4) + big_endian(0, 4) +
                             std::string(1, '\0') + big_endian(0, 2));
}

// A JBIG2 stream (as embedded in a PDF) of one blank page of w × h pixels: its page information segment
// and the end of the page.
std::string jbig2_page(std::uint32_t w, std::uint32_t h)
{
    return jbig2_page_info(w, h) + jbig2_segment(1, 49, "");
}

// A JBIG2 stream of a page of w × h pixels that one immediate generic region fills, arithmetic-coded with
// template 0 and its adaptive pixels off their usual places (which the decoder takes through its general
// path, pixel by pixel), from two bytes of data: the decoder reads the missing data as a marker and decodes
// every pixel all the same. The region allocates its bitmap once and then only decodes.
std::string jbig2_region(std::uint32_t w, std::uint32_t h)
{
    const std::string region_info =
        big_endian(w, 4) + big_endian(h, 4) + big_endian(0, 4) + big_endian(0, 4) + std::string(1, '\0');
    const std::string flags(1, '\0');
    // (2, -1), (-3, -1), (2, -2), (-2, -2)
    const std::string adaptive("\x02\xff\xfd\xff\x02\xfe\xfe\xfe", 8);
    return jbig2_page_info(w, h) +
           jbig2_segment(1, 38, region_info + flags + adaptive + std::string(2, '\0')) +
           jbig2_segment(2, 49, "");
}

// The main header of a JPEG 2000 codestream of one grey component of w × h pixels in one tile, and the
// start of that tile: enough for a decoder to read the header and set out to decode.
std::string j2k_header(std::uint32_t w, std::uint32_t h)
{
    std::string siz = big_endian(0, 2) + big_endian(w, 4) + big_endian(h, 4) + big_endian(0, 4) +
                      big_endian(0, 4) + big_endian(w, 4) + big_endian(h, 4) + big_endian(0, 4) +
                      big_endian(0, 4) + big_endian(1, 2) + "\x07\x01\x01";
    const std::string cod = std::string("\x00\x00\x00\x01\x00\x05\x04\x04\x00\x01", 10);
    std::string qcd = "\x40";
    for (int band = 0; band < 16; ++band)
        qcd += static_cast<char>(0x48);
    const auto marker = [](int code, const std::string& body) {
        return std::string("\xff") + static_cast<char>(code) +
               big_endian(static_cast<std::uint32_t>(body.size() + 2), 2) + body;
    };
    const std::string sot = big_endian(0, 2) + big_endian(0, 4) + std::string("\x00\x01", 2);
    return std::string("\xff\x4f") + marker(0x51, siz) + marker(0x52, cod) + marker(0x5c, qcd) +
           marker(0x90, sot) + "\xff\x93" + std::string(64, '\0') + "\xff\xd9";
}

} // namespace

void make_slow_pdf(const std::string& path, const std::vector<bool>& slow, Slow kind)
{
    constexpr int DEPTH = 8;
    const auto stream = [](const std::string& dict, const std::string& data) {
        return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
               "\nendstream";
    };
    const auto ref = [](size_t n) { return std::to_string(n) + " 0 R"; };
    const std::string twice = "/Filter [/FlateDecode /FlateDecode]";
    const auto image = [](int w, int h, const std::string& rest) {
        return "/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
               std::to_string(h) + " " + rest;
    };
    // 1 catalog, 2 page tree, 3 font, from 4 on what the slow pages draw as /F, then per page the page and
    // its contents.
    std::vector<std::string> objects(3);
    objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    std::string slow_content = "q 200 0 0 280 0 0 cm /F Do Q";
    switch (kind) {
    case Slow::Forms:
        for (int level = 0; level <= DEPTH; ++level) {
            const size_t number = 4 + level;
            std::string body = "/Type /XObject /Subtype /Form /BBox [0 0 200 280]";
            std::string data;
            if (level < DEPTH) {
                body += " /Resources << /XObject << /F " + ref(number + 1) + " >> >>";
                for (int k = 0; k < 10; ++k)
                    data += "q 1 0 0 1 0.1 0.1 cm /F Do Q\n";
            } else {
                data = "0 0 0 RG 10 10 m 190 270 l S";
            }
            objects.push_back(stream(body, data));
        }
        slow_content = "/F Do";
        break;
    case Slow::FlateImage:
        objects.push_back(stream(image(60000, 60000, "/ColorSpace /DeviceRGB /BitsPerComponent 8 " + twice),
                                 deflated(deflated_run(0, std::uint64_t(60000) * 60000 * 3))));
        break;
    case Slow::DctImage:
        objects.push_back(
            stream(image(60000, 60000, "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode"),
                   tall_jpeg(60000, 60000)));
        break;
    case Slow::Jbig2Image:
        objects.push_back(
            stream(image(60000, 60000, "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode"),
                   jbig2_page(60000, 60000)));
        break;
    case Slow::Jbig2Page:
        objects.push_back(
            stream(image(200, 280, "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode"),
                   jbig2_page(131072, 65536)));
        break;
    case Slow::Jbig2Region:
        objects.push_back(
            stream(image(200, 280, "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode"),
                   jbig2_region(30000, 30000)));
        break;
    case Slow::JpxImage:
        objects.push_back(stream(image(30000, 30000, "/Filter /JPXDecode"), j2k_header(30000, 30000)));
        break;
    case Slow::FlateContent:
    case Slow::FaxContent:
        // Nothing to draw: the page's own contents are the bomb.
        objects.push_back("null");
        break;
    }
    std::string bomb_content = stream("", slow_content);
    if (kind == Slow::FlateContent)
        bomb_content = stream(twice, deflated(deflated_run(' ', std::uint64_t(8) << 30)));
    // Each set bit of a Group 4 fax says "as the row above": a row of 60 000 blank pixels (zero bytes, which
    // read as blanks).
    if (kind == Slow::FaxContent)
        bomb_content =
            stream("/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 60000 /BlackIs1 true >>",
                   std::string(100000, '\xff'));
    std::string kids;
    for (size_t i = 0; i < slow.size(); ++i) {
        const size_t page = objects.size() + 1;
        kids += ref(page) + " ";
        objects.push_back(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 280] /Resources << /Font << /F1 3 0 R"
            " >> /XObject << /F 4 0 R >> >> /Contents " +
            ref(page + 1) + " >>");
        objects.push_back(
            slow[i] ? bomb_content
                    : stream("", "BT /F1 18 Tf 20 240 Td (Hoja " + std::to_string(i + 1) + ") Tj ET"));
    }
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[1] = "<< /Type /Pages /Count " + std::to_string(slow.size()) + " /Kids [" + kids + "] >>";
    write_raw_pdf(path, objects);
}

void make_stalling_pdf(const std::string& path, int pages)
{
    // 1 catalog, 2 page tree, then per page its object (in an object stream) and that object stream; last
    // the cross-reference stream.
    const std::uint64_t blanks = std::uint64_t(1908) << 20;
    std::string out = "%PDF-1.5\n";
    std::vector<std::pair<int, size_t>> at; // object number, offset in the file
    const auto put = [&](int number, const std::string& body) {
        at.emplace_back(number, out.size());
        out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    };
    put(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < pages; ++i)
        kids += std::to_string(3 + 2 * i) + " 0 R ";
    put(2, "<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>");
    for (int i = 0; i < pages; ++i) {
        const int page = 3 + 2 * i;
        const std::string head = std::to_string(page) + " " + std::to_string(blanks) + "\n";
        const std::string data = deflated(
            deflated_run(' ', blanks, head, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 280] >>\n"));
        put(page + 1, "<< /Type /ObjStm /N 1 /First " + std::to_string(head.size()) +
                          " /Filter [/FlateDecode /FlateDecode] /Length " + std::to_string(data.size()) +
                          " >>\nstream\n" + data + "\nendstream");
    }
    const int xref = 3 + 2 * pages;
    const size_t xref_at = out.size();
    // Entries of 1 + 4 + 2 bytes: free, in the file at an offset, or in an object stream at an index.
    std::string rows = std::string(1, '\0') + big_endian(0, 4) + big_endian(65535, 2);
    std::vector<std::string> entry(static_cast<size_t>(xref) + 1);
    for (const auto& [number, offset] : at)
        entry[static_cast<size_t>(number)] =
            '\1' + big_endian(static_cast<std::uint32_t>(offset), 4) + big_endian(0, 2);
    for (int i = 0; i < pages; ++i)
        entry[static_cast<size_t>(3 + 2 * i)] =
            '\2' + big_endian(static_cast<std::uint32_t>(4 + 2 * i), 4) + big_endian(0, 2);
    entry[static_cast<size_t>(xref)] =
        '\1' + big_endian(static_cast<std::uint32_t>(xref_at), 4) + big_endian(0, 2);
    for (size_t n = 1; n < entry.size(); ++n)
        rows += entry[n];
    out += std::to_string(xref) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(xref + 1) +
           " /W [1 4 2] /Root 1 0 R /Length " + std::to_string(rows.size()) + " >>\nstream\n" + rows +
           "\nendstream\nendobj\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
    std::ofstream(path, std::ios::binary) << out;
}

void make_slow_repair_pdf(const std::string& path, int objects)
{
    // 1 catalog, 2 page tree, 3 the page, 4 the object stream of objects 5 … 4 + `objects`, and last a null
    // object numbered after them, which makes room for their numbers in the repaired cross-reference table.
    std::string header;
    for (int i = 0; i < objects; ++i)
        header += std::to_string(5 + i) + " " + std::to_string(2 * i) + " ";
    // The first object is a token no object starts with; the others are numbers.
    std::string body = "] ";
    for (int i = 1; i < objects; ++i)
        body += "0 ";
    const std::string data = header + body;
    std::string out = "%PDF-1.7\n";
    const auto put = [&](int number, const std::string& text) {
        out += std::to_string(number) + " 0 obj\n" + text + "\nendobj\n";
    };
    put(1, "<< /Type /Catalog /Pages 2 0 R >>");
    put(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 280] >>");
    put(4, "<< /Type /ObjStm /N " + std::to_string(objects) + " /First " + std::to_string(header.size()) +
               " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
    put(5 + objects, "null");
    // No cross-reference table and no startxref: the trailer alone names the catalog.
    out += "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
    std::ofstream(path, std::ios::binary) << out;
}

void make_huge_damaged_pdf(const std::string& path, int gigabytes)
{
    {
        std::ofstream(path, std::ios::binary)
            << "%PDF-1.7\n"
               "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
               "2 0 obj\n<< /Type /Pages /Count 1 /Kids [3 0 R] >>\nendobj\n"
               "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 280] >>"
               "\nendobj\n"
               "trailer\n<< /Root 1 0 R >>\n";
    }
    // Made longer without writing: zero bytes, which are blanks to a PDF reader.
    std::filesystem::resize_file(path, std::uintmax_t(gigabytes) << 30);
}

std::string temp_dir()
{
    static std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    dirs.push_back(std::make_unique<QTemporaryDir>());
    return dirs.back()->path().toStdString();
}

namespace {

void write_one_page(QPDF& pdf, const std::string& path, double width, double height,
                    const std::string& content, QPDFObjectHandle resources, int rotate)
{
    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox",
                    QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, width, height)));
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
    page.replaceKey("/Resources", resources);
    if (rotate)
        page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(rotate));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    QPDFWriter w(pdf, path.c_str());
    w.setStaticID(true);
    w.write();
}

} // namespace

void make_content_pdf(const std::string& path, double width, double height, const std::string& content,
                      int rotate)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/F1", font);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/Font", fonts);
    write_one_page(pdf, path, width, height, content, resources, rotate);
}

} // namespace brisvane::test

// Where OpenJPEG is linked statically (Windows), MuPDF's own allocation functions replace OpenJPEG's, and
// they allocate only while MuPDF lends them a context with these.
extern "C" void opj_lock(fz_context*);
extern "C" void opj_unlock(fz_context*);

namespace brisvane::test {
namespace {

// The pixels of `image` (grey or RGB) as a lossless JPEG 2000 codestream, made with OpenJPEG.
std::string jpx_of(const QImage& image, int components)
{
    struct Lent {
        fz_context* c = mu::ctx();
        Lent() { opj_lock(c); }
        ~Lent() { opj_unlock(c); }
        Lent(const Lent&) = delete;
        Lent& operator=(const Lent&) = delete;
    } lent;
    const auto w = static_cast<OPJ_UINT32>(image.width());
    const auto h = static_cast<OPJ_UINT32>(image.height());
    std::vector<opj_image_cmptparm_t> parts(static_cast<size_t>(components));
    for (opj_image_cmptparm_t& part : parts) {
        part = {};
        part.dx = part.dy = 1;
        part.w = w;
        part.h = h;
        part.prec = 8;
    }
    opj_image_t* jpx = opj_image_create(static_cast<OPJ_UINT32>(components), parts.data(),
                                        components == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
    if (!jpx)
        throw std::runtime_error("opj_image_create");
    jpx->x1 = w;
    jpx->y1 = h;
    for (OPJ_UINT32 y = 0; y < h; ++y) {
        const uchar* row = image.constScanLine(static_cast<int>(y));
        for (OPJ_UINT32 x = 0; x < w; ++x)
            for (int c = 0; c < components; ++c)
                jpx->comps[c].data[y * w + x] = row[x * static_cast<OPJ_UINT32>(components) + c];
    }
    struct Sink {
        std::string bytes;
        size_t at = 0;
    } sink;
    opj_cparameters_t params;
    opj_set_default_encoder_parameters(&params);
    params.tcp_numlayers = 1;
    params.tcp_rates[0] = 0;
    params.cp_disto_alloc = 1;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
    opj_stream_t* stream = opj_stream_default_create(OPJ_FALSE);
    opj_stream_set_user_data(stream, &sink, nullptr);
    opj_stream_set_write_function(stream, [](void* data, OPJ_SIZE_T n, void* user) -> OPJ_SIZE_T {
        auto* s = static_cast<Sink*>(user);
        if (s->bytes.size() < s->at + n)
            s->bytes.resize(s->at + n);
        std::memcpy(s->bytes.data() + s->at, data, n);
        s->at += n;
        return n;
    });
    opj_stream_set_skip_function(stream, [](OPJ_OFF_T n, void* user) -> OPJ_OFF_T {
        static_cast<Sink*>(user)->at += static_cast<size_t>(n);
        return n;
    });
    opj_stream_set_seek_function(stream, [](OPJ_OFF_T to, void* user) -> OPJ_BOOL {
        static_cast<Sink*>(user)->at = static_cast<size_t>(to);
        return OPJ_TRUE;
    });
    const bool done = opj_setup_encoder(codec, &params, jpx) && opj_start_compress(codec, jpx, stream) &&
                      opj_encode(codec, stream) && opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(jpx);
    if (!done)
        throw std::runtime_error("opj_encode");
    return sink.bytes;
}

} // namespace

void make_image_pdf(const std::string& path, const QImage& image, double width, double height,
                    ImageCoding coding)
{
    const bool grey = image.format() == QImage::Format_Grayscale8;
    const QImage pixels_of = grey ? image : image.convertToFormat(QImage::Format_RGB888);
    const int components = grey ? 1 : 3;
    std::string pixels;
    if (coding == ImageCoding::Jpx) {
        pixels = jpx_of(pixels_of, components);
    } else {
        pixels.reserve(static_cast<size_t>(pixels_of.width()) * components * pixels_of.height());
        for (int y = 0; y < pixels_of.height(); ++y)
            pixels.append(reinterpret_cast<const char*>(pixels_of.constScanLine(y)),
                          static_cast<size_t>(pixels_of.width()) * components);
    }

    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle xobject = QPDFObjectHandle::newStream(&pdf, pixels);
    QPDFObjectHandle dict = xobject.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(pixels_of.width()));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(pixels_of.height()));
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(grey ? "/DeviceGray" : "/DeviceRGB"));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    if (coding == ImageCoding::Jpx)
        dict.replaceKey("/Filter", QPDFObjectHandle::newName("/JPXDecode"));
    QPDFObjectHandle images = QPDFObjectHandle::newDictionary();
    images.replaceKey("/Im0", xobject);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", images);
    const std::string content =
        "q " + std::to_string(width) + " 0 0 " + std::to_string(height) + " 0 0 cm /Im0 Do Q\n";
    write_one_page(pdf, path, width, height, content, resources, 0);
}

} // namespace brisvane::test
