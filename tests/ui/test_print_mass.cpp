// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/print_mass.h"

#include "controllers/shell.h"
#include "models/mupdf.h"
#include "support/pdfgen.h"
#include "views/dialogs.h"
#include "views/file_list.h"
#include "views/icons.h"
#include "views/overlay.h"
#include "views/render.h"

#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMimeData>
#include <QPointer>
#include <QSemaphore>
#include <QUrl>
#include <QtTest>

#include <fstream>

using namespace brisvane;

namespace {

// Makes the files a test lists: "name" a PDF of 1 page, "name:N" one of N pages, "name:black" one page
// painted black, "name:none" a PDF without pages, "name:locked" one that needs a password, "name:junk" a
// file that is no PDF, "name:huge" one whose page tree claims two billion pages and holds one,
// "name/" a folder, "name>target" a symbolic link to target.
void make_files(const QString& base, const QStringList& entries)
{
    // Entries are handled in order. QVERIFY and QFAIL leave with a plain return, so a helper that
    // uses them has to return void.
    for (const QString& entry : entries) {
        // Only a slash at the end means a folder; "pdfs/Sub/m.pdf" falls through to the file
        // branch below.
        if (entry.endsWith('/')) {
            QVERIFY(QDir().mkpath(base + "/" + entry));
            continue;
        }
        if (entry.contains('>')) {
            const QStringList parts = entry.split('>');
            // QFile::link takes the target first and the link second, the reverse of the entry:
            // "enlace.pdf>b.pdf" makes enlace.pdf point to b.pdf.
            QVERIFY(QFile::link(base + "/" + parts[1], base + "/" + parts[0]));
            continue;
        }
        // "a.pdf:2" gives the name "a.pdf" and the kind "2"; without a colon the kind is empty.
        const QString name = entry.section(':', 0, 0), kind = entry.section(':', 1);
        const QString path = base + "/" + name;
        // Creates the parent folders, so "pdfs/Sub/deep/b.pdf" needs no folder entries before it.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        const std::string p = path.toStdString();
        bool pages = false;
        // toInt clears the flag for words and for an empty kind alike, which is why the empty kind
        // is tested separately below.
        const int n = kind.toInt(&pages);
        if (kind.isEmpty() || pages)
            test::make_pdf(p, kind.isEmpty() ? 1 : n, name.toStdString());
        else if (kind == "black")
            test::make_content_pdf(p, 595, 842, "0 g 0 0 595 842 re f");
        else if (kind == "none")
            test::write_raw_pdf(path.toStdString(), {"<< /Type /Catalog /Pages 2 0 R >>",
                                                     "<< /Type /Pages /Kids [] /Count 0 >>"});
        else if (kind == "locked")
            test::make_encrypted_pdf(p, 2, "clave");
        else if (kind == "junk")
            std::ofstream(p) << "esto no es un PDF\n";
        else if (kind == "huge")
            test::write_raw_pdf(path.toStdString(),
                                {"<< /Type /Catalog /Pages 2 0 R >>",
                                 "<< /Type /Pages /Kids [3 0 R] /Count 2000000000 >>",
                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"});
        else
            QFAIL(qPrintable("unknown kind " + kind));
    }
}

// Turns names into full paths under base; an empty name stands for base itself.
QStringList under(const QString& base, const QStringList& names)
{
    QStringList out;
    for (const QString& n : names)
        out << (n.isEmpty() ? base : base + "/" + n);
    return out;
}

// The reverse of under: with base "/t", "/t/pdfs/A.PDF" becomes "pdfs/A.PDF". A path outside base
// stays whole, so it shows up as a difference in the comparison.
QStringList relative(const QString& base, const QStringList& paths)
{
    QStringList out;
    for (const QString& p : paths)
        out << (p.startsWith(base + "/") ? p.mid(base.size() + 1) : p);
    return out;
}

// Reads the text the user sees, so tests can check that the widget follows page.paths in content
// and order.
QStringList rows(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Drops `paths` on `target` as a file manager does.
void drop(QWidget* target, const QStringList& paths)
{
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    // The events hold a pointer to this object, so it has to outlive both of them; sendEvent
    // returns after the event has been handled.
    QMimeData data;
    data.setUrls(urls);
    // Qt hands a drop to the widget that accepted the drag enter, so this event has to be sent
    // first.
    QDragEnterEvent enter(QPoint(20, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent event(QPointF(20, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
    // Acceptance does not mean that something was added: the row with just notas.txt in
    // adds_by_drop passes here and still leaves the list empty.
    QVERIFY(event.isAccepted());
}

// Finds a button by its exact tooltip. Callers click the result without testing it for null, so a
// tooltip changed in the page has to be changed in the tests too.
IconButton* button(QWidget* page, const QString& tip)
{
    for (IconButton* b : page->findChildren<IconButton*>())
        if (b->toolTip() == tip)
            return b;
    return nullptr;
}

// How dark each page of a printed file is, from 0 (white) to 1 (black).
std::vector<double> darkness(const QString& path)
{
    std::vector<double> out;
    mu::Document doc = mu::open_document(path.toStdString());
    const int n = mu::checked_page_count(doc);
    for (int i = 0; i < n; ++i) {
        mu::Page page(mu::call(fz_load_page, doc.get(), i));
        // Grayscale8 stores one byte per pixel, 0 for black and 255 for white, which the sum below
        // relies on.
        const QImage image = page_pixmap(page.get(), 40).toImage().convertToFormat(QImage::Format_Grayscale8);
        double sum = 0;
        // Rows are fetched one at a time because QImage may pad them, so the pixels need not lie
        // back to back.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                sum += image.constScanLine(y)[x];
        // Divides by the sum an all-white image would have: 100 white pixels add up to 25500 and
        // give 0, while 100 black ones add up to 0 and give 1.
        out.push_back(1.0 - sum / (255.0 * image.width() * image.height()));
    }
    return out;
}

} // namespace

class TestPrintMass : public QObject {
    Q_OBJECT

    QString base;

    // A fresh folder for each test.
    QString fresh()
    {
        // Listed files are kept resolved; so is the folder they are compared under.
        base = QFileInfo(QString::fromStdString(test::temp_dir())).canonicalFilePath();
        return base;
    }

private Q_SLOTS:
    void header_and_side_buttons()
    {
        PrintPage page([] {});
        QStringList header;
        for (int i = 0; i < page.actions->count(); ++i) {
            auto* b = qobject_cast<IconButton*>(page.actions->itemAt(i)->widget());
            // A layout item that is no IconButton, such as a spacer, casts to null and fails here
            // before it is dereferenced.
            QVERIFY(b);
            QCOMPARE(b->kind(), QString("header"));
            QCOMPARE(b->size(), QSize(36, 36));
            header << b->icon_name() + "=" + b->toolTip();
        }
        QCOMPARE(header, (QStringList{"plus=Añadir PDFs", "folder=Añadir carpeta", "print=Imprimir"}));
        QStringList side;
        // The search also finds the header buttons, so the kind separates the two groups. The
        // expected order relies on findChildren returning siblings in child order.
        for (IconButton* b : page.findChildren<IconButton*>())
            if (b->kind() == "plain") {
                QCOMPARE(b->size(), QSize(40, 40));
                side << b->icon_name() + "=" + b->toolTip();
            }
        QCOMPARE(side, (QStringList{"up=Subir", "down=Bajar", "minus=Quitar", "trash=Vaciar"}));
        QVERIFY(page.acceptDrops());
        QVERIFY(page.paths.isEmpty());
        QCOMPARE(page.files->count(), 0);
        QVERIFY(!page._job);
    }

    void adds_by_dialog()
    {
#if defined(_WIN32)
        QSKIP("QFile::link makes a Windows shortcut, not a link the file system follows");
#endif
        fresh();
        make_files(base, {"b.pdf", "a.pdf", "otro/", "enlace.pdf>b.pdf"});
        ScriptedDialogs d;
        // Four answers name two files: "otro/../b.pdf" and the link enlace.pdf both resolve to
        // b.pdf.
        d.answer_files(under(base, {"b.pdf", "a.pdf", "otro/../b.pdf", "enlace.pdf"}));
        PrintPage page([] {});
        button(&page, "Añadir PDFs")->click();
        QCOMPARE(d.asked.size(), size_t(1));
        QCOMPARE(d.asked[0].kind, Peticion::AbrirVarios);
        QCOMPARE(d.asked[0].parent, &page);
        QCOMPARE(d.asked[0].caption, QString("Añadir PDFs"));
        QCOMPARE(d.asked[0].filter, QString("PDF (*.pdf)"));
        // The same file by another path or through a link is listed once, in the dialog's order.
        QCOMPARE(page.paths, under(base, {"b.pdf", "a.pdf"}));
        QCOMPARE(rows(page.files), (QStringList{"b.pdf", "a.pdf"}));
        // A selection of -1 means that no row is selected; adding files must not select one.
        QCOMPARE(page._selected(), -1);

        // Files already listed are not added again; a cancelled dialog changes nothing.
        d.answer_files(under(base, {"a.pdf"}));
        // Calls the button's action directly. The queued answers are used up in order, so this
        // call gets a.pdf and the next one the cancel.
        page._add();
        d.answer_cancel();
        page._add();
        QCOMPARE(page.paths, under(base, {"b.pdf", "a.pdf"}));
        QCOMPARE(page.files->count(), 2);
    }

    void adds_by_folder()
    {
        fresh();
        // z.pdf is made first but expected last, so the order comes from sorting and not from
        // creation. A.PDF checks that the extension matches in capitals, and the .txt files must
        // be left out.
        make_files(base, {"pdfs/z.pdf", "pdfs/Sub/m.pdf", "pdfs/sub.pdf", "pdfs/A.PDF", "pdfs/Sub/deep/b.pdf",
                          "pdfs/notas.txt", "vacia/", "vacia/leeme.txt"});
        ScriptedDialogs d;
        // Three answers for three calls: the click gets pdfs, and the two direct calls below get
        // vacia and then the cancel.
        d.answer_files(under(base, {"pdfs"}));
        d.answer_files(under(base, {"vacia"}));
        d.answer_cancel();
        PrintPage page([] {});
        button(&page, "Añadir carpeta")->click();
        QCOMPARE(d.asked[0].kind, Peticion::Carpeta);
        QCOMPARE(d.asked[0].caption, QString("Carpeta con PDFs"));
        QCOMPARE(d.asked[0].parent, &page);
        const QStringList expected{"pdfs/A.PDF", "pdfs/Sub/deep/b.pdf", "pdfs/Sub/m.pdf", "pdfs/sub.pdf",
                                   "pdfs/z.pdf"};
        QCOMPARE(relative(base, page.paths), expected);
        // Rows show the bare file name, so the subfolder of b.pdf and m.pdf is visible in
        // page.paths but not here.
        QCOMPARE(rows(page.files), (QStringList{"A.PDF", "b.pdf", "m.pdf", "sub.pdf", "z.pdf"}));

        // A folder without PDFs and a cancelled dialog add nothing and select nothing.
        page._add_folder();
        page._add_folder();
        QCOMPARE(d.asked.size(), size_t(3));
        QCOMPARE(relative(base, page.paths), expected);
        QCOMPARE(page._selected(), -1);
    }

    void adds_by_drop_data()
    {
        QTest::addColumn<QStringList>("drops"); // one entry per drop, its paths joined by '|'
        QTest::addColumn<QStringList>("expected");

        const QStringList all{"dir/a.pdf", "dir/sub/c.pdf", "dir/z.PDF"};
        QTest::newRow("a folder, subfolders included") << QStringList{"dir"} << all;
        QTest::newRow("the same folder again adds nothing") << QStringList{"dir", "dir"} << all;
        QTest::newRow("a folder and one of its PDFs in one drop") << QStringList{"dir|dir/z.PDF"} << all;
        // A file already listed keeps its place and the folder adds what is missing after it:
        // c.pdf stays first, followed by a.pdf and z.PDF.
        QTest::newRow("a PDF first, then its folder")
            << QStringList{"dir/sub/c.pdf", "dir"} << QStringList{"dir/sub/c.pdf", "dir/a.pdf", "dir/z.PDF"};
        QTest::newRow("files and folders in the drop's order")
            << QStringList{"suelto.pdf|dir/sub|notas.txt"} << QStringList{"suelto.pdf", "dir/sub/c.pdf"};
        QTest::newRow("a link to a listed file is the same file")
            << QStringList{"suelto.pdf|enlace.pdf"} << QStringList{"suelto.pdf"};
        QTest::newRow("only a text file adds nothing") << QStringList{"notas.txt"} << QStringList{};
    }
    void adds_by_drop()
    {
        QFETCH(QStringList, drops);
        QFETCH(QStringList, expected);
#if defined(_WIN32)
        if (drops.join('|').contains("enlace"))
            QSKIP("QFile::link makes a Windows shortcut, not a link the file system follows");
#endif
        fresh();
        make_files(base, {"dir/a.pdf", "dir/sub/c.pdf", "dir/z.PDF", "dir/b.txt", "suelto.pdf", "notas.txt",
                          "enlace.pdf>suelto.pdf"});
        PrintPage page([] {});
        // Gives the page a size that contains the point (20, 200) where drop() lets go.
        page.resize(900, 500);
        for (const QString& d : drops)
            drop(&page, under(base, d.split('|')));
        QCOMPARE(relative(base, page.paths), expected);
        QCOMPARE(page.files->count(), expected.size());
        QCOMPARE(page._selected(), -1);
    }

    void side_buttons_data()
    {
        // The row to make current before the click: 0 to 2 selects that file, -1 leaves no row,
        // and -2 makes row 0 current without selecting it.
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("tip");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("selected");

        const QStringList abc{"a.pdf", "b.pdf", "c.pdf"};
        // Row 1 is b.pdf; moving it up swaps it with a.pdf, and the selection follows it to row 0.
        QTest::newRow("up moves and keeps the file selected")
            << 1 << "Subir" << QStringList{"b.pdf", "a.pdf", "c.pdf"} << 0;
        QTest::newRow("up on the first row") << 0 << "Subir" << abc << 0;
        QTest::newRow("up without a row") << -1 << "Subir" << abc << -1;
        QTest::newRow("down moves and keeps the file selected")
            << 0 << "Bajar" << QStringList{"b.pdf", "a.pdf", "c.pdf"} << 1;
        QTest::newRow("down on the last row") << 2 << "Bajar" << abc << 2;
        QTest::newRow("down without a row") << -1 << "Bajar" << abc << -1;
        // The selection is dropped after a removal instead of passing to c.pdf, which moves into
        // row 1, so a second click removes nothing.
        QTest::newRow("remove") << 1 << "Quitar" << QStringList{"a.pdf", "c.pdf"} << -1;
        QTest::newRow("remove without a row") << -1 << "Quitar" << abc << -1;
        QTest::newRow("clear, without a question") << 1 << "Vaciar" << QStringList{} << -1;
        // Focus makes the first row current without selecting it: no button acts on it.
        QTest::newRow("remove after focus only") << -2 << "Quitar" << abc << -1;
        QTest::newRow("down after focus only") << -2 << "Bajar" << abc << -1;
    }
    void side_buttons()
    {
        QFETCH(int, current);
        QFETCH(QString, tip);
        QFETCH(QStringList, expected);
        QFETCH(int, selected);
        fresh();
        make_files(base, {"a.pdf", "b.pdf", "c.pdf"});
        ScriptedDialogs d;
        PrintPage page([] {});
        // Adding the folder lists its three files sorted, which gives the a, b, c order that the
        // rows assume.
        page._incorporar({base});
        if (current == -2) {
            // NoUpdate changes the current item and leaves the selection alone, the state that
            // keyboard focus produces.
            page.files->setCurrentRow(0, QItemSelectionModel::NoUpdate);
            QVERIFY(!page.files->item(0)->isSelected());
        } else {
            page.files->setCurrentRow(current);
        }
        button(&page, tip)->click();
        QCOMPARE(relative(base, page.paths), expected);
        QCOMPARE(rows(page.files), expected);
        QCOMPARE(page._selected(), selected);
        QVERIFY(d.asked.empty());
    }

    void print_refuses_data()
    {
        QTest::addColumn<QStringList>("files"); // listed in this order, see make_files
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text"); // "…" at the end: the library's own text follows

        // The enum values travel as int, a type that QFETCH handles without a metatype
        // declaration.
        const int info = int(Peticion::Informacion), warn = int(Peticion::Aviso);
        QTest::newRow("empty list") << QStringList{} << info << "Añade al menos un PDF para imprimir.";
        // The first bad file in list order decides the message: b.pdf is reported although c.pdf
        // cannot be opened either. The next row swaps the two problems to check the same rule.
        QTest::newRow("the second of three is protected")
            << QStringList{"a.pdf:2", "b.pdf:locked", "c.pdf:junk"} << warn
            << "b.pdf está protegido con contraseña.";
        QTest::newRow("not a PDF") << QStringList{"a.pdf", "roto.pdf:junk", "c.pdf:locked"} << warn
                                   << "No se pudo abrir roto.pdf.\n…";
        QTest::newRow("page tree claims two billion pages")
            << QStringList{"enorme.pdf:huge", "a.pdf"} << warn << "No se pudo abrir enorme.pdf.\n…";
        QTest::newRow("removed after it was listed")
            << QStringList{"a.pdf", "ido.pdf"} << warn << "No se pudo abrir ido.pdf.\n…";
        // Both files open without error and their counts add up to zero, so this is information
        // and not a warning.
        QTest::newRow("no pages at all") << QStringList{"vacio.pdf:none", "otro.pdf:none"} << info
                                         << "Los PDF seleccionados no tienen hojas.";
    }
    void print_refuses()
    {
        QFETCH(QStringList, files);
        QFETCH(int, kind);
        QFETCH(QString, text);
        fresh();
        make_files(base, files);
        QStringList names;
        for (const QString& f : files)
            names << f.section(':', 0, 0);
        ScriptedDialogs d;
        // An answer is ready although the print dialog must not open; if the page did open it, the
        // checks on asked below would catch it.
        d.answer_print();
        PrintPage page([] {});
        page.show();
        // Writes to the list directly to keep the order of the row, since adding the folder would
        // sort it. The widget does not follow by itself, hence the _refresh() after it.
        add_unique(page.paths, under(base, names));
        page._refresh();
        // Has an effect in the one row that lists ido.pdf; elsewhere there is no such file and
        // remove just returns false.
        QFile::remove(base + "/ido.pdf");
        button(&page, "Imprimir")->click();
        // Refused before the dialog, with one box on the page.
        QCOMPARE(d.asked.size(), size_t(1));
        QCOMPARE(int(d.asked[0].kind), kind);
        QCOMPARE(d.asked[0].parent, &page);
        QCOMPARE(d.asked[0].title, QString("Brisvane"));
        // The ellipsis is a single QChar, so chopped(1) removes it. The text must start with what
        // is left and go on with some reason.
        if (text.endsWith("…")) {
            const QString head = text.chopped(1);
            QVERIFY2(d.asked[0].text.startsWith(head), qPrintable(d.asked[0].text));
            QVERIFY(!d.asked[0].text.mid(head.size()).trimmed().isEmpty());
        } else {
            QCOMPARE(d.asked[0].text, text);
        }
        QVERIFY(!page._job);
        QCOMPARE(page.paths.size(), names.size());
    }

    void prints_the_list_as_one_job_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QList<bool>>("black"); // printed sheets, true where the black page is

        // 2 + 1 + 2 pages make 5 sheets, with the black one third.
        const QStringList three{"a.pdf:2", "negro.pdf:black", "c.pdf:2"};
        QTest::newRow("all pages of three files") << three << 0 << 0 << "Impresión masiva · 3 PDF · 5 hojas"
                                                  << QList<bool>{false, false, true, false, false};
        // Sheets 2 to 4 are the second page of a.pdf, the black page and the first page of c.pdf,
        // so black is now in the middle. The title still gives the total of 5.
        QTest::newRow("a range across the files")
            << three << 2 << 4 << "Impresión masiva · 3 PDF · 5 hojas" << QList<bool>{false, true, false};
        QTest::newRow("one file") << QStringList{"uno.pdf:5"} << 4 << 5
                                  << "Impresión masiva · 1 PDF · 5 hojas" << QList<bool>{false, false};
        // A file without pages counts among the 2 PDF of the title but adds no sheet, and does not
        // stop the job.
        QTest::newRow("pages only in the second file")
            << QStringList{"vacio.pdf:none", "negro.pdf:black"} << 0 << 0
            << "Impresión masiva · 2 PDF · 1 hojas" << QList<bool>{true};
    }
    void prints_the_list_as_one_job()
    {
        QFETCH(QStringList, files);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, title);
        QFETCH(QList<bool>, black);
        fresh();
        make_files(base, files + QStringList{"lista/"});
        // Listed by dropping, in the files' order.
        QStringList names;
        for (const QString& f : files)
            names << f.section(':', 0, 0);
        ScriptedDialogs d;
        d.print_output = base + "/lista/salida.pdf";
        d.answer_print(from, to);
        PrintPage page([] {});
        page.show();
        drop(&page, under(base, names));
        const QStringList listed = page.paths;
        QCOMPARE(listed.size(), names.size());

        page._print();
        // The job is still set when _print() returns, even if the worker is fast, because its end
        // is handled in the event loop that the next line runs.
        QVERIFY(page._job);
        QTRY_VERIFY_WITH_TIMEOUT(!page._job, 60000);
        QCOMPARE(d.asked.size(), size_t(2));
        QCOMPARE(d.asked[0].kind, Peticion::Imprimir);
        QCOMPARE(d.asked[0].title, title);
        QCOMPARE(d.asked[1].kind, Peticion::Informacion);
        QCOMPARE(d.asked[1].text, QString("Listo, el documento se envió a la impresora."));
        // Has to come before the loop below, which reads one darkness value for each expected
        // sheet.
        QCOMPARE(test::page_count(d.print_output.toStdString()), int(black.size()));
        const std::vector<double> dark = darkness(d.print_output);
        for (int i = 0; i < black.size(); ++i)
            QVERIFY2((dark[size_t(i)] > 0.5) == black[i], qPrintable(QString("sheet %1").arg(i + 1)));
        // The list stays for another job.
        QCOMPARE(page.paths, listed);
        QVERIFY(page.overlay()->isHidden());
    }

    // A file that was whole when counted but is damaged by the time the worker reads it ends the job
    // with a Spanish reason naming it, the library's text after it; the chosen output file is not written.
    void file_damaged_after_counting_fails_the_job()
    {
        fresh();
        make_files(base, {"a.pdf:2", "b.pdf:3"});
        ScriptedDialogs d;
        d.print_output = base + "/salida.pdf";
        d.answer_print();
        PrintPage page([] {});
        page.show();
        page._incorporar({base});
        // Runs at the overlay's first repaint inside launch_print, before the worker starts.
        bool damaged = false;
        QTimer::singleShot(0, this, [&] {
            damaged = page._job && !page._job->isRunning();
            std::ofstream(base.toStdString() + "/b.pdf", std::ios::trunc) << "%PDF-1.7\nya no\n";
        });
        page._print();
        QTRY_VERIFY_WITH_TIMEOUT(!page._job, 60000);
        QVERIFY(damaged);
        QCOMPARE(d.asked.size(), size_t(2));
        QCOMPARE(d.asked[1].kind, Peticion::Aviso);
        const QString head("No se pudo imprimir.\nNo se pudo leer el PDF: b.pdf (");
        QVERIFY2(d.asked[1].text.startsWith(head) && d.asked[1].text.endsWith(')'),
                 qPrintable(d.asked[1].text));
        QVERIFY(d.asked[1].text.size() > head.size() + 1);
        QVERIFY(page.overlay()->isHidden());
        QCOMPARE(relative(base, page.paths), (QStringList{"a.pdf", "b.pdf"}));
        QCOMPARE(QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name),
                 (QStringList{"a.pdf", "b.pdf"}));
    }

    // Leaving the page while its job prints: the job is asked to stop and ends, the page and its overlay
    // go, no message follows, and nothing crashes or hangs.
    void leaving_while_printing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("going home") << "home";
        QTest::newRow("deleting the window") << "delete";
        QTest::newRow("closing the window") << "close";
    }
    void leaving_while_printing()
    {
        QFETCH(QString, how);
        fresh();
        // 40 + 5 pages give the 45 sheets of the title checked at the end.
        make_files(base, {"largo.pdf:40", "otro.pdf:5"});
        ScriptedDialogs d;
        d.print_output = base + "/salida.pdf";
        d.answer_print();

        auto* window = new MainWindow;
        // Turns null when the window is destroyed, so the delete on the last line works for each
        // way of leaving: it frees the window after going home and does nothing after the other
        // two.
        QPointer<MainWindow> w(window);
        window->show();
        window->_open("imprimir");
        QCOMPARE(window->windowTitle(), QString("Brisvane — Imprimir masivo"));
        QPointer<PrintPage> page = qobject_cast<PrintPage*>(window->page());
        QVERIFY(page);
        page->_incorporar(under(base, {"largo.pdf", "otro.pdf"}));

        // The overlay's first repaint, inside launch_print, runs this before the job starts: from then on
        // the worker holds after its first sheet until it is asked to stop (or 20 s have passed), so the
        // job is surely in the middle of printing when the page goes.
        QSemaphore first_sheet;
        // Written on the worker thread and read here, hence atomic.
        std::atomic<int> sheets{0};
        QPointer<PrintJob> job;
        QTimer::singleShot(0, this, [&] {
            job = page->_job;
            if (!job)
                return;
            PrintJob* raw = job.data();
            // The job object belongs to the main thread, so an automatic connection would queue
            // this call. The direct one runs it on the worker, where waiting holds up the printing
            // itself.
            connect(
                raw, &PrintJob::advanced, raw,
                [raw, &first_sheet, &sheets](int done) {
                    sheets = done;
                    if (done != 1)
                        return;
                    first_sheet.release();
                    QElapsedTimer waited;
                    waited.start();
                    // Ends as soon as the page asks the job to stop; the time limit keeps a
                    // missing request from hanging the test.
                    while (!raw->cancelled.load() && waited.elapsed() < 20000)
                        QThread::msleep(1);
                },
                Qt::DirectConnection);
        });
        page->_print();
        // Set by the timer above, so this also proves that the hook was in place before the worker
        // started.
        QVERIFY(job);
        // Blocks until the worker has reported its first sheet and is waiting in the hook.
        QVERIFY(first_sheet.tryAcquire(1, 60000));

        if (how == "home") {
            window->_show_home();
            // The page may be deleted later from the event loop, so the check is repeated while
            // events run.
            QTRY_VERIFY(!page);
            QVERIFY(!job);
            QCOMPARE(window->windowTitle(), QString("Brisvane"));
            for (LoadingOverlay* o : window->findChildren<LoadingOverlay*>())
                QVERIFY(o->isHidden());
        } else if (how == "delete") {
            // Destroys the page and its job at once, while the worker is still held; returning
            // from here already shows that the job was stopped.
            delete window;
            QVERIFY(!page);
            QVERIFY(!job);
        } else {
            // Closing the last window ends the event loop, as in the program.
            QTimer::singleShot(0, window, &QWidget::close);
            // A fallback that ends the loop after 30 s if closing the window does not.
            QTimer::singleShot(30000, qApp, &QCoreApplication::quit);
            QCoreApplication::exec();
            // Closing hides the window without destroying it, so the job object is still there but
            // must have finished by the time exec() returns.
            QVERIFY(job);
            QVERIFY(job->isFinished());
            delete window;
            QVERIFY(!job);
        }
        // The stop request arrived during the first sheet, so the worker must not have gone on to
        // a second.
        QCOMPARE(sheets.load(), 1);
        // Delivers what the worker had queued before it stopped; a late message from the page
        // would then show up in asked.
        QCoreApplication::processEvents();
        QTest::qWait(20);
        // Only the print dialog was shown: no message about a job whose page is gone.
        QCOMPARE(d.asked.size(), size_t(1));
        QCOMPARE(d.asked[0].kind, Peticion::Imprimir);
        QCOMPARE(d.asked[0].title, QString("Impresión masiva · 2 PDF · 45 hojas"));
        delete w.data();
    }
};

// Supplies main() with a QApplication, which widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in this .cpp and has to be complete by then.
QTEST_MAIN(TestPrintMass)
#include "test_print_mass.moc"
