// SPDX-License-Identifier: AGPL-3.0-or-later
// Files built to keep MuPDF busy while they are opened: opening them, counting their pages and measuring
// them ends within the budget of reading a document's structure, with the error of a file that takes too
// long to open; a damaged file of the same kind that is quick to repair still opens.

#include "models/mupdf.h"
#include "support/pdfgen.h"

#include <QElapsedTimer>
#include <QtTest>

#include <string>

using namespace brisvane;

class TestWorkLimits : public QObject {
    Q_OBJECT

    std::string dir;

private Q_SLOTS:
    void initTestCase() { dir = test::temp_dir(); }

    // How: "abrir" is abrir_pdf (the pages that edit a file: it is read whole, so the file of 16 GB is not
    // given to it), "contar" count_pages (the mass print page), "visor" the viewer's opening, counting and
    // measuring of a file by path.
    void slow_openings_end_in_time_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("error");
        const QString slow = mu::LOAD_TOO_SLOW;
        QTest::newRow("reparación que relee, abrir") << "repair"
                                                     << "abrir" << slow;
        QTest::newRow("reparación que relee, contar") << "repair"
                                                      << "contar" << slow;
        QTest::newRow("reparación que relee, visor") << "repair"
                                                     << "visor" << slow;
        QTest::newRow("reparación de 16 GB, contar") << "huge"
                                                     << "contar" << slow;
        QTest::newRow("reparación de 16 GB, visor") << "huge"
                                                    << "visor" << slow;
        QTest::newRow("reparación corta, abrir") << "short"
                                                 << "abrir" << QString();
        QTest::newRow("reparación corta, visor") << "short"
                                                 << "visor" << QString();
    }
    void slow_openings_end_in_time()
    {
        QFETCH(QString, kind);
        QFETCH(QString, how);
        QFETCH(QString, error);
        const std::string path = dir + "/" + kind.toStdString() + ".pdf";
        if (kind == QLatin1String("repair"))
            test::make_slow_repair_pdf(path);
        else if (kind == QLatin1String("huge"))
            test::make_huge_damaged_pdf(path, 16);
        else
            test::make_slow_repair_pdf(path, 100);

        QElapsedTimer t;
        t.start();
        std::string got;
        int pages = 0;
        if (how == QLatin1String("abrir")) {
            const mu::PdfAbierto opened = mu::abrir_pdf(path);
            got = opened.error;
            pages = opened.doc ? mu::call(fz_count_pages, opened.doc.get()) : 0;
        } else if (how == QLatin1String("contar")) {
            const mu::PageCount count = mu::count_pages(path);
            got = count.error;
            pages = count.pages;
        } else {
            try {
                const mu::Document doc = mu::open_document(path);
                pages = mu::checked_page_count(doc);
                const auto bounds = mu::all_page_bounds(doc.get(), pages);
                QVERIFY(bounds.at(0).has_value());
            } catch (const PdfError& e) {
                got = e.what();
            }
        }
        QCOMPARE(QString::fromStdString(got), error);
        QCOMPARE(pages, error.isEmpty() ? 1 : 0);
        // Stopped, not worked through: a hang would show here.
        QVERIFY2(t.elapsed() < 20000, qPrintable(QString::number(t.elapsed())));
        QFile::remove(QString::fromStdString(path));
    }
};

QTEST_GUILESS_MAIN(TestWorkLimits)
#include "test_work_limits.moc"
