#include "support/pdfgen.h"

#include "models/mupdf.h"

#include <QImage>
#include <QTemporaryDir>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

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

void make_encrypted_pdf(const std::string& path, int pages, const std::string& user_password)
{
    QPDF pdf;
    write_pages(pdf, pages, "Cifrado", 0, 595, 842);
    QPDFWriter w(pdf, path.c_str());
    w.setR6EncryptionParameters(user_password.c_str(), "dueno", true, true, true, true, true, true,
                                qpdf_r3p_full, true);
    w.write();
}

void make_png(const std::string& path, int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(200, 40, 40));
    if (!img.save(QString::fromStdString(path), "PNG"))
        throw std::runtime_error("cannot write " + path);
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

void make_slow_pdf(const std::string& path, const std::vector<bool>& slow)
{
    constexpr int DEPTH = 8;
    const auto stream = [](const std::string& dict, const std::string& data) {
        return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
               "\nendstream";
    };
    const auto ref = [](size_t n) { return std::to_string(n) + " 0 R"; };
    // 1 catalog, 2 page tree, 3 font, 4 … 4 + DEPTH the forms (the last one draws a stroke), then per page
    // the page and its contents.
    std::vector<std::string> objects(4 + DEPTH + 1);
    objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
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
        objects[number - 1] = stream(body, data);
    }
    std::string kids;
    for (size_t i = 0; i < slow.size(); ++i) {
        const size_t page = objects.size() + 1;
        kids += ref(page) + " ";
        objects.push_back(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 280] /Resources << /Font << /F1 3 0 R"
            " >> /XObject << /F 4 0 R >> >> /Contents " +
            ref(page + 1) + " >>");
        objects.push_back(stream(
            "", slow[i] ? "/F Do" : "BT /F1 18 Tf 20 240 Td (Hoja " + std::to_string(i + 1) + ") Tj ET"));
    }
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[1] = "<< /Type /Pages /Count " + std::to_string(slow.size()) + " /Kids [" + kids + "] >>";
    write_raw_pdf(path, objects);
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

void make_image_pdf(const std::string& path, const QImage& image, double width, double height)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    std::string pixels;
    pixels.reserve(static_cast<size_t>(rgb.width()) * 3 * rgb.height());
    for (int y = 0; y < rgb.height(); ++y)
        pixels.append(reinterpret_cast<const char*>(rgb.constScanLine(y)),
                      static_cast<size_t>(rgb.width()) * 3);

    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle xobject = QPDFObjectHandle::newStream(&pdf, pixels);
    QPDFObjectHandle dict = xobject.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(rgb.width()));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(rgb.height()));
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    QPDFObjectHandle images = QPDFObjectHandle::newDictionary();
    images.replaceKey("/Im0", xobject);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", images);
    const std::string content =
        "q " + std::to_string(width) + " 0 0 " + std::to_string(height) + " 0 0 cm /Im0 Do Q\n";
    write_one_page(pdf, path, width, height, content, resources, 0);
}

} // namespace brisvane::test
