// SPDX-License-Identifier: AGPL-3.0-or-later
// The check of a PDF just written: a page's drawing digest survives every way of writing the same
// document anew, and a written file that lost, changed or damaged a page, or that only a repairing reader
// opens, is refused with a Spanish text naming it.

#include "models/mupdf.h"
#include "models/pdf_error.h"
#include "models/written_pdf.h"
#include "support/pdfgen.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <QtTest>

#include <fstream>
#include <string>
#include <vector>

using namespace brisvane;

namespace {

std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint64_t> digests_of(const std::string& path)
{
    mu::Document doc = mu::open_document(path);
    std::vector<int> pages(static_cast<size_t>(mu::call(fz_count_pages, doc.get())));
    for (size_t i = 0; i < pages.size(); ++i)
        pages[i] = static_cast<int>(i);
    return drawing_digests(doc.get(), pages);
}

// The document at `path` written anew by MuPDF as the delete-pages save writes it.
std::string rewritten_by_mupdf(const std::string& path)
{
    mu::Document doc = mu::open_document(path);
    pdf_write_options opts = pdf_default_write_options;
    opts.do_garbage = 4;
    opts.do_compress = 1;
    opts.do_encrypt = PDF_ENCRYPT_NONE;
    const mu::Buffer bytes = mu::write_pdf_to_buffer(mu::as_pdf(doc), opts);
    unsigned char* data = nullptr;
    const size_t size = mu::call(fz_buffer_storage, bytes.get(), &data);
    return {reinterpret_cast<const char*>(data), size};
}

// The same document written by QPDF with object streams and recompressed streams.
void rewrite_by_qpdf(const std::string& from, const std::string& to)
{
    QPDF pdf;
    pdf.processFile(from.c_str());
    QPDFWriter w(pdf, to.c_str());
    w.setObjectStreamMode(qpdf_o_generate);
    w.setRecompressFlate(true);
    w.write();
}

const unsigned char* bytes_of(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

} // namespace

class TestWrittenPdf : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void digests_survive_writing_anew_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("plain pages") << "plain";
        QTest::newRow("links, outline and form") << "interactive";
        QTest::newRow("encrypted with an owner password") << "encrypted";
    }
    void digests_survive_writing_anew()
    {
        QFETCH(QString, kind);
        const std::string dir = test::temp_dir();
        const std::string source = dir + "/fuente.pdf";
        if (kind == "plain")
            test::make_pdf(source, 3);
        else if (kind == "interactive")
            test::make_interactive_pdf(source, "Hoja");
        else
            test::make_encrypted_pdf(source, 3);
        const std::vector<std::uint64_t> digests = digests_of(source);
        QCOMPARE(digests.size(), size_t(3));
        // Pages with other text draw otherwise.
        QVERIFY(digests[0] != digests[1]);

        const std::string by_mupdf = rewritten_by_mupdf(source);
        check_written_pdf(bytes_of(by_mupdf), by_mupdf.size(), digests, "copia.pdf");
        const std::string by_qpdf = dir + "/qpdf.pdf";
        rewrite_by_qpdf(source, by_qpdf);
        QCOMPARE(digests_of(by_qpdf), digests);
        if (kind == "encrypted") {
            // The same pages unencrypted.
            test::make_pdf(dir + "/claro.pdf", 3, "Cifrado");
            QCOMPARE(digests_of(dir + "/claro.pdf"), digests);
        }
    }

    void written_files_refused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a page missing") << "short"
                                        << "tiene 2 hojas en lugar de 3";
        QTest::newRow("a page drawn otherwise") << "other"
                                                << "la hoja 1 no es como la original";
        QTest::newRow("not a PDF") << "garbage"
                                   << "";
        // MuPDF rebuilds a broken cross-reference table; other readers may not.
        QTest::newRow("only a repairing reader opens it") << "broken xref"
                                                          << "";
    }
    void written_files_refused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const std::string dir = test::temp_dir();
        const std::string source = dir + "/fuente.pdf";
        test::make_pdf(source, 3);
        const std::vector<std::uint64_t> digests = digests_of(source);
        const std::string written = dir + "/escrito.pdf";
        std::string bytes;
        if (kind == "short") {
            test::make_pdf(written, 2);
            bytes = read_all(written);
        } else if (kind == "other") {
            test::make_pdf(written, 3, "Otra");
            bytes = read_all(written);
        } else if (kind == "garbage") {
            bytes = "esto no es un PDF";
        } else {
            bytes = read_all(source);
            bytes = bytes.substr(0, bytes.rfind("startxref")) + "startxref\n999999\n%%EOF\n";
        }
        QString error;
        try {
            check_written_pdf(bytes_of(bytes), bytes.size(), digests, "informe.pdf");
        } catch (const PdfError& e) {
            error = QString::fromStdString(e.what());
        }
        QVERIFY2(error.startsWith("El PDF escrito está dañado: informe.pdf ("), qPrintable(error));
        QVERIFY2(error.contains(reason), qPrintable(error));
        QVERIFY(error.endsWith(")"));
    }

    // A print job's file has no source pages to compare with: its count and its pages' loading decide.
    void written_file_counted()
    {
        const std::string dir = test::temp_dir();
        test::make_pdf(dir + "/hojas.pdf", 2);
        const std::string bytes = read_all(dir + "/hojas.pdf");
        check_written_pdf(bytes_of(bytes), bytes.size(), 2, "hojas.pdf");
        QVERIFY_THROWS_EXCEPTION(PdfError, check_written_pdf(bytes_of(bytes), bytes.size(), 3, "hojas.pdf"));
    }
};

QTEST_MAIN(TestWrittenPdf)
#include "test_written_pdf.moc"
