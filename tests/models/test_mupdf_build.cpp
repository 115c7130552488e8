// SPDX-License-Identifier: AGPL-3.0-or-later
// The faults of MuPDF 1.21 that the project's own build of it mends (scripts/mupdf-patches/): null objects
// stored in object streams, and the search for duplicate objects when a file is written with garbage
// collection.

#include "models/mupdf.h"
#include "support/pdfgen.h"

#include <QtTest>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFJob.hh>

#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace brisvane;
using namespace brisvane::test;

namespace {

using Strings = std::vector<std::string>;

// A page of 200 × 200 points drawn by object `contents`, with object `font` as its font /F1, more
// `resources` and more entries `extra` in its dictionary.
std::string page(int contents, int font, const std::string& resources = "", const std::string& extra = "")
{
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " + std::to_string(contents) +
           " 0 R /Resources << /Font << /F1 " + std::to_string(font) + " 0 R >>" + resources + " >>" + extra +
           " >>";
}

std::string stream(const std::string& dict, const std::string& data)
{
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

std::string text_content(const std::string& text)
{
    return "BT /F1 12 Tf 20 100 Td (" + text + ") Tj ET";
}

// `doc` written with garbage collection at `level` and compression, into `path`.
void write_with_garbage(pdf_document* doc, int level, const std::string& path)
{
    pdf_write_options opts = pdf_default_write_options;
    opts.do_garbage = level;
    opts.do_compress = 1;
    const mu::Buffer bytes = mu::write_pdf_to_buffer(doc, opts);
    unsigned char* data = nullptr;
    const size_t len = mu::call(fz_buffer_storage, bytes.get(), &data);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(len));
}

// The numbers of the objects that `path` stores as null inside an object stream, read with QPDF.
std::vector<int> nulls_in_object_streams(const std::string& path)
{
    QPDF pdf;
    pdf.processFile(path.c_str());
    std::vector<int> out;
    for (const auto& [og, entry] : pdf.getXRefTable())
        if (entry.getType() == 2 && pdf.getObject(og).isNull())
            out.push_back(og.getObj());
    return out;
}

} // namespace

class TestMupdfBuild : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What `qpdf SOURCE --object-streams=generate --pages . 1-2 -- OUT` writes: the third page, which a
    // link on the first page still leads to, stays behind as a null object inside an object stream.
    void null_objects_in_object_streams_read_as_null_data()
    {
        QTest::addColumn<int>("garbage");
        QTest::newRow("written without garbage collection") << 0;
        QTest::newRow("unused objects dropped") << 1;
        QTest::newRow("cross-reference table compacted") << 2;
        QTest::newRow("duplicate objects merged") << 3;
        QTest::newRow("duplicate streams merged") << 4;
    }
    void null_objects_in_object_streams_read_as_null()
    {
        QFETCH(int, garbage);
        const std::string dir = temp_dir();
        const std::string source = dir + "/fuente.pdf", selected = dir + "/seleccion.pdf";
        // The first page's link leads to the third.
        write_raw_pdf(source, {
                                  "<< /Type /Catalog /Pages 2 0 R >>",
                                  "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
                                  page(6, 9, "",
                                       " /Annots [<< /Type /Annot /Subtype /Link /Rect [0 0 50 50]"
                                       " /Border [0 0 0] /Dest [5 0 R /Fit] >>]"),
                                  page(7, 9),
                                  page(8, 9),
                                  stream("", text_content("Hoja 1")),
                                  stream("", text_content("Hoja 2")),
                                  stream("", text_content("Hoja 3")),
                                  "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                              });
        QPDFJob job;
        job.config()
            ->inputFile(source)
            ->objectStreams("generate")
            ->pages()
            ->pageSpec(".", "1-2")
            ->endPages()
            ->outputFile(selected)
            ->checkConfiguration();
        job.run();
        const std::vector<int> nulls = nulls_in_object_streams(selected);
        QVERIFY(!nulls.empty());

        mu::Document doc = mu::open_document(selected);
        pdf_document* pdf = mu::as_pdf(doc);
        QVERIFY(pdf);
        for (int num : nulls) {
            mu::Obj obj(mu::call(pdf_load_object, pdf, num));
            QVERIFY(mu::call(pdf_is_null, obj.get()));
        }
        QCOMPARE(mu::checked_page_count(doc), 2);
        for (int i = 0; i < 2; ++i) {
            mu::Page p = mu::load_page(doc.get(), i);
            mu::Pixmap pix(
                mu::call(fz_new_pixmap_from_page, p.get(), fz_identity, fz_device_rgb(mu::ctx()), 0));
            QCOMPARE(mu::call(fz_pixmap_width, pix.get()), 200);
            mu::call(fz_drop_link, mu::call(fz_load_links, p.get()));
        }

        const std::string written = dir + "/escrito.pdf";
        write_with_garbage(pdf, garbage, written);
        QCOMPARE(page_count(written), 2);
        QCOMPARE(page_texts(written), (Strings{"Hoja 1", "Hoja 2"}));
    }

    // Four pages whose fonts are equal dictionaries (their keys in different orders), whose images are
    // equal streams, and three of whose contents are equal streams; the fourth page's content has the same
    // dictionary and length but other bytes.
    void duplicate_objects_merge_data()
    {
        QTest::addColumn<int>("garbage");
        QTest::addColumn<int>("fonts");
        QTest::addColumn<int>("images");
        QTest::addColumn<int>("same_contents");
        QTest::newRow("level 3: dictionaries merge, streams stay apart") << 3 << 1 << 4 << 3;
        QTest::newRow("level 4: streams with equal bytes merge too") << 4 << 1 << 1 << 1;
    }
    void duplicate_objects_merge()
    {
        QFETCH(int, garbage);
        QFETCH(int, fonts);
        QFETCH(int, images);
        QFETCH(int, same_contents);
        const std::string dir = temp_dir();
        const std::string source = dir + "/duplicados.pdf", written = dir + "/escrito.pdf";
        const std::string draw = "q 20 0 0 20 150 150 cm /Im0 Do Q ";
        const std::vector<std::string> font_dicts = {
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
            "<< /BaseFont /Helvetica /Type /Font /Subtype /Type1 >>",
            "<< /Subtype /Type1 /BaseFont /Helvetica /Type /Font >>",
            "<< /Type /Font /BaseFont /Helvetica /Subtype /Type1 >>",
        };
        const std::vector<std::string> image_dicts = {
            "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
            "/Subtype /Image /Type /XObject /Height 2 /Width 2 /BitsPerComponent 8 /ColorSpace /DeviceGray",
            "/BitsPerComponent 8 /ColorSpace /DeviceGray /Height 2 /Width 2 /Subtype /Image /Type /XObject",
            "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
        };
        Strings objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                           "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 >>"};
        // Pages are objects 3-6, fonts 7-10, images 11-14, contents 15-18.
        for (int i = 0; i < 4; ++i)
            objects.push_back(page(15 + i, 7 + i, " /XObject << /Im0 " + std::to_string(11 + i) + " 0 R >>"));
        objects.insert(objects.end(), font_dicts.begin(), font_dicts.end());
        for (const std::string& d : image_dicts)
            objects.push_back(stream(d, "\x10\x80\xc0\xff"));
        for (int i = 0; i < 3; ++i)
            objects.push_back(stream("", draw + text_content("Igual")));
        objects.push_back(stream("", draw + text_content("Otras")));
        write_raw_pdf(source, objects);

        mu::Document doc = mu::open_document(source);
        write_with_garbage(mu::as_pdf(doc), garbage, written);

        std::map<std::string, int> count;
        QPDF out;
        out.processFile(written.c_str());
        for (QPDFObjectHandle o : out.getAllObjects()) {
            if (o.isDictionary() && o.getKey("/Type").isNameAndEquals("/Font"))
                ++count["font"];
            if (!o.isStream())
                continue;
            if (o.getDict().getKey("/Subtype").isNameAndEquals("/Image")) {
                ++count["image"];
            } else {
                const std::shared_ptr<Buffer> data = o.getStreamData(qpdf_dl_generalized);
                ++count[std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize())];
            }
        }
        QCOMPARE(count["font"], fonts);
        QCOMPARE(count["image"], images);
        QCOMPARE(count[draw + text_content("Igual")], same_contents);
        QCOMPARE(count[draw + text_content("Otras")], 1);
        QCOMPARE(page_texts(written), (Strings{"Igual", "Igual", "Igual", "Otras"}));
    }
};

QTEST_APPLESS_MAIN(TestMupdfBuild)
#include "test_mupdf_build.moc"
