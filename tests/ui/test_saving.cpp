// SPDX-License-Identifier: AGPL-3.0-or-later
// The files the page tools write from a document held in memory — the delete-pages save and the split's
// page files — keep every page's content, for inputs that MuPDF reads in its own way: encrypted with an
// owner password only, written by qpdf's page selection (null objects in object streams), with a broken
// cross-reference table, or cut short on the disk after they were opened.

#include "models/mupdf.h"
#include "support/pdfgen.h"
#include "views/delete_pages.h"
#include "views/split.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace brisvane;

namespace {

// A file whose cross-reference table points nowhere: readers rebuild it by scanning the file.
void break_xref(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const size_t at = bytes.rfind("startxref");
    QVERIFY(at != std::string::npos);
    bytes = bytes.substr(0, at) + "startxref\n999999\n%%EOF\n";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void make_input(const QString& kind, const std::string& path, int pages)
{
    if (kind == "rc4-40")
        test::make_encrypted_pdf(path, pages, "", test::Cipher::Rc4_40);
    else if (kind == "rc4-128")
        test::make_encrypted_pdf(path, pages, "", test::Cipher::Rc4_128);
    else if (kind == "aes-128")
        test::make_encrypted_pdf(path, pages, "", test::Cipher::Aes128);
    else if (kind == "aes-256")
        test::make_encrypted_pdf(path, pages, "", test::Cipher::Aes256);
    else if (kind == "selection")
        test::make_page_selection_pdf(path); // two pages, whatever `pages` asks
    else {
        test::make_pdf(path, pages);
        if (kind == "broken xref")
            break_xref(path);
    }
}

} // namespace

class TestSaving : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pages_kept_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("cut");
        for (const char* kind : {"rc4-40", "rc4-128", "aes-128", "aes-256", "selection", "broken xref"})
            QTest::newRow(kind) << QString(kind) << false;
        QTest::newRow("cut short after opening") << QString("plain") << true;
    }

    // "Eliminar páginas": the first page removed, the rest saved over the very file that is open.
    void pages_kept()
    {
        QFETCH(QString, kind);
        QFETCH(bool, cut);
        const std::string dir = test::temp_dir();
        const std::string file = dir + "/entrada.pdf";
        make_input(kind, file, 4);
        std::vector<std::string> expected = test::page_texts(file);
        expected.erase(expected.begin());
        mu::PdfAbierto opened = mu::abrir_pdf(file);
        QVERIFY2(opened.doc, opened.error.c_str());
        if (cut)
            std::filesystem::resize_file(file, std::filesystem::file_size(file) / 3);
        fz_document* doc = opened.doc.release();
        mu::call(pdf_delete_page, mu::call(pdf_document_from_fz_document, doc), 0);
        try {
            escribir_sin_paginas(doc, file);
        } catch (const std::exception& e) {
            fz_drop_document(mu::ctx(), doc);
            QFAIL(e.what());
        }
        fz_drop_document(mu::ctx(), doc);
        QCOMPARE(test::page_texts(file), expected);
        QCOMPARE(QDir(QString::fromStdString(dir)).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"entrada.pdf"});
    }

    void pages_split_data() { pages_kept_data(); }

    // "Dividir PDF": one file per page, each with its page's content.
    void pages_split()
    {
        QFETCH(QString, kind);
        QFETCH(bool, cut);
        const std::string dir = test::temp_dir();
        const std::string file = dir + "/entrada.pdf";
        make_input(kind, file, 3);
        const std::vector<std::string> texts = test::page_texts(file);
        mu::PdfAbierto opened = mu::abrir_pdf(file);
        QVERIFY2(opened.doc, opened.error.c_str());
        if (cut)
            std::filesystem::resize_file(file, std::filesystem::file_size(file) / 3);
        const std::filesystem::path out = dir + "/hojas";
        std::filesystem::create_directory(out);
        const QStringList names = QStringList{"uno", "dos", "tres"}.mid(0, int(texts.size()));
        std::vector<std::filesystem::path> written;
        try {
            written = dividir_hojas(opened.doc.get(), out, names);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        QCOMPARE(written.size(), texts.size());
        for (size_t i = 0; i < written.size(); ++i)
            QCOMPARE(test::page_texts(written[i].string()), std::vector<std::string>{texts[i]});
        QStringList files;
        for (const QString& name : names)
            files << name + ".pdf";
        files.sort();
        QCOMPARE(QDir(QString::fromStdString(out.string())).entryList(QDir::Files | QDir::Hidden), files);
    }
};

QTEST_MAIN(TestSaving)
#include "test_saving.moc"
