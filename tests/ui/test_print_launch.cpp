// SPDX-License-Identifier: AGPL-3.0-or-later
#include "controllers/printing.h"
#include "support/pdfgen.h"
#include "views/chrome.h"
#include "views/dialogs.h"
#include "views/overlay.h"

#include <QtTest>

#include <fstream>

using namespace brisvane;

namespace {

// launch_print takes the page widget and the print host as separate arguments; this one object
// serves as both.
class Page : public ToolPage, public PrintHost {
public:
    Page() : ToolPage("Prueba", [] {}) {}
};

} // namespace

class TestPrintLaunch : public QObject {
    Q_OBJECT

    std::string dir;

private Q_SLOTS:
    void initTestCase() { dir = test::temp_dir(); }

    void prints_the_chosen_range_and_reports()
    {
        const std::string a = dir + "/a.pdf", b = dir + "/b.pdf", out = dir + "/salida.pdf";
        test::make_pdf(a, 2, "A");
        test::make_pdf(b, 3, "B");
        ScriptedDialogs d;
        d.print_output = QString::fromStdString(out);
        // The range counts across both files: sheet 2 is the last of a.pdf, sheets 3 and 4 are the
        // first two of b.pdf.
        d.answer_print(2, 4);
        Page page;
        page.show();
        launch_print(&page, page, {{QString::fromStdString(a), 0}, {QString::fromStdString(b), 0}}, 5,
                     "Impresión masiva");
        QVERIFY(page._job);
        // One job per page at a time: a second request while it runs asks nothing.
        launch_print(&page, page, {{QString::fromStdString(a), 0}}, 2, "Impresión masiva");
        QTRY_VERIFY_WITH_TIMEOUT(!page._job, 20000);
        QCOMPARE(d.asked.front().kind, Peticion::Imprimir);
        // The title counts all 5 sheets, not the 3 chosen in the dialog.
        QCOMPARE(d.asked.front().title, QString("Impresión masiva · 2 PDF · 5 hojas"));
        QCOMPARE(d.asked.back().kind, Peticion::Informacion);
        QCOMPARE(d.asked.back().text, QString("Listo, el documento se envió a la impresora."));
        // The print dialog and the closing message; a third entry would mean the second request
        // had got through.
        QCOMPARE(d.asked.size(), size_t(2));
        QCOMPARE(test::page_count(out), 3);
        QVERIFY(page.overlay()->isHidden());
    }

    void cancelled_dialog_starts_nothing()
    {
        const std::string a = dir + "/c.pdf";
        test::make_pdf(a, 1);
        // With no answer_print() call, the scripted print dialog counts as cancelled.
        ScriptedDialogs d;
        Page page;
        page.show();
        launch_print(&page, page, {{QString::fromStdString(a), 0}}, 1, "Imprimiendo");
        QVERIFY(!page._job);
        QCOMPARE(d.asked.size(), size_t(1));
        QCOMPARE(d.asked.front().title, QString("Imprimiendo · 1 PDF · 1 hojas"));
    }

    void damaged_file_ends_with_the_failure()
    {
        const std::string bad = dir + "/roto.pdf";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the launch.
        std::ofstream(bad) << "%PDF-1.7\nbasura sin objetos\n";
        ScriptedDialogs d;
        d.print_output = QString::fromStdString(dir + "/nada.pdf");
        d.answer_print();
        Page page;
        page.show();
        launch_print(&page, page, {{QString::fromStdString(bad), 0}}, 1, "Imprimiendo");
        QTRY_VERIFY_WITH_TIMEOUT(!page._job, 20000);
        QCOMPARE(d.asked.back().kind, Peticion::Aviso);
        QVERIFY(d.asked.back().text.startsWith("No se pudo imprimir.\n"));
        // Something must follow the fixed first line, so the message carries a detail of the
        // failure.
        QVERIFY(d.asked.back().text.size() > QString("No se pudo imprimir.\n").size());
    }

    void page_destroyed_mid_job_stops_it()
    {
        const std::string a = dir + "/largo.pdf";
        test::make_pdf(a, 40);
        ScriptedDialogs d;
        d.print_output = QString::fromStdString(dir + "/largo-salida.pdf");
        d.answer_print();
        // On the heap, so that it can be destroyed while the job runs and the scripted dialogs
        // still exist.
        auto* page = new Page;
        page->show();
        launch_print(page, *page, {{QString::fromStdString(a), 0}}, 40, "Imprimiendo");
        QVERIFY(page->_job);
        delete page;
        // Runs the event loop so that anything the stopped job left queued is delivered now; a use
        // of the deleted page could then crash here.
        QTest::qWait(50);
    }
};

QTEST_MAIN(TestPrintLaunch)
#include "test_print_launch.moc"
