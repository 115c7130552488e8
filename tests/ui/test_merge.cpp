// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/merge.h"

#include "controllers/shell.h"
#include "support/pdfgen.h"
#include "views/dialogs.h"
#include "views/file_list.h"
#include "views/icons.h"
#include "views/print_mass.h"
#include "views/theme.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPointer>
#include <QStyle>
#include <QUrl>
#include <QtTest>

using namespace brisvane;

namespace {

// A PDF of `pages` pages labelled `label` in a fresh folder; returns its path.
QString pdf(const QString& dir, const QString& name, int pages = 1, const QString& label = "Hoja")
{
    const QString path = dir + "/" + name;
    test::make_pdf(path.toStdString(), pages, label.toStdString());
    return path;
}

// Reads the text from the list widget itself, so a test can compare what the user sees apart from
// the order held in page.paths.
QStringList rows(const MergePage& page)
{
    QStringList out;
    for (int i = 0; i < page.files->count(); ++i)
        out << page.files->item(i)->text();
    return out;
}

// Drops the folders, which are known only at run time. Two files of the same name in different
// folders come out alike.
QStringList names(const QStringList& paths)
{
    QStringList out;
    for (const QString& p : paths)
        out << QFileInfo(p).fileName();
    return out;
}

// Drags `paths` onto `page` and drops them, as a file manager does: enter, then drop.
void drop_on(QWidget& page, const QStringList& paths)
{
    // The events keep only a pointer to this data, so it must stay alive until both have been
    // sent.
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // QApplication hands a drop to the widget that accepted the drag enter before it, so a drop
    // sent alone would not arrive. Drag events start out ignored, which makes isAccepted() proof
    // that a widget took them.
    QCoreApplication::sendEvent(&page, &enter);
    // A failing QVERIFY returns from this helper only: the drop is not sent and the failure is
    // recorded, but the calling test carries on with its own checks.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(6, 6), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&page, &drop);
    QVERIFY(drop.isAccepted());
}

// Gives one string per page, in page order, so a single comparison covers page count, order and
// content. A file made with 2 pages and the label A reads back as "A 1", "A 2".
QStringList texts(const QString& path)
{
    QStringList out;
    for (const std::string& t : test::page_texts(path.toStdString()))
        out << QString::fromStdString(t);
    return out;
}

} // namespace

// QtTest runs each private slot as a test of its own. A slot ending in _data runs before its
// namesake and fills the table whose rows the test then reads with QFETCH. The class has no
// fields, so no state passes from one test to another through it.
class TestMerge : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Pins the fixed parts of a page built without a window. The order of the side buttons matters
    // beyond looks: move_and_remove_follow_the_current_row presses them by index.
    void builds_header_note_list_and_side_column()
    {
        MergePage page([] {});
        QCOMPARE(page.add_button()->icon_name(), QString("plus"));
        QCOMPARE(page.add_button()->toolTip(), QString("Añadir PDFs"));
        QCOMPARE(page.save_button()->icon_name(), QString("download"));
        QCOMPARE(page.save_button()->toolTip(), QString("Unir y guardar"));
        QCOMPARE(page.actions->indexOf(page.add_button()), 0);
        QCOMPARE(page.actions->indexOf(page.save_button()), 1);
        QCOMPARE(page.note()->text(),
                 QString("Suelta PDF para añadirlos. El orden de la lista es el orden del archivo final."));
        QVERIFY(!page.note()->wordWrap());
        QCOMPARE(page.files->styleSheet(), pdf_list_style());
        QStringList side;
        for (IconButton* b : page.side_buttons()) {
            // Joins icon and tooltip into one string such as "up:Subir", so the comparison after
            // the loop checks the set of buttons and their order together.
            side << b->icon_name() + ":" + b->toolTip();
            QCOMPARE(b->kind(), QString("plain"));
            QCOMPARE(b->size(), QSize(40, 40));
        }
        QCOMPARE(side, (QStringList{"up:Subir", "down:Bajar", "minus:Quitar", "trash:Vaciar"}));
        QVERIFY(page.acceptDrops());
    }

    // The list and its button column keep the style's spacing between them, as on the mass print page.
    void list_keeps_the_spacing_before_its_buttons()
    {
        MainWindow w;
        w.show();
        // Positions mean something only once the layout has run, so the window must be on screen
        // before distances are measured.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const int spacing = w.style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing);
        // A style may answer -1 here when its spacing depends on the controls involved; the
        // comparison below needs one fixed positive number.
        QVERIFY(spacing > 0);
        for (const QString key : {"unir", "imprimir"}) {
            w._open(key);
            QWidget* page = w.page();
            // The two keys open different page types, so the parts are looked up by widget class
            // and icon instead of through members. The "up" button stands for the whole column; a
            // missing part leaves a null pointer and stops at the QVERIFY below.
            auto* list = page->findChild<QListWidget*>();
            IconButton* first = nullptr;
            for (IconButton* b : page->findChildren<IconButton*>())
                if (b->icon_name() == "up")
                    first = b;
            QVERIFY(list && first);
            // Measures from the right edge of the list to the left edge of the button, both mapped
            // to the page because the two need not share a parent. x = width() is one past the
            // last pixel column, so the result is the count of free pixels between them.
            const auto gap = [&] {
                return first->mapTo(page, QPoint(0, 0)).x() - list->mapTo(page, QPoint(list->width(), 0)).x();
            };
            // Retries while events are processed, as the layout of a page just opened may still be
            // pending.
            QTRY_COMPARE(gap(), spacing);
        }
    }

    // A selected row keeps its text where the other rows have theirs, and no focus rectangle shows: on
    // each row, the first pixel that differs from the row's own background is the text's, at the same
    // column on every row. Both lists that use the style, in both palettes.
    void selected_row_keeps_its_text_in_place_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("dark");
        QTest::newRow("merge") << "unir" << false;
        QTest::newRow("merge, dark") << "unir" << true;
        QTest::newRow("mass print") << "imprimir" << false;
        QTest::newRow("mass print, dark") << "imprimir" << true;
    }
    void selected_row_keeps_its_text_in_place()
    {
        QFETCH(QString, key);
        QFETCH(bool, dark);
        // Set before the window is built, so that the lists are created under the palette being
        // tested.
        use_theme(dark);
        const QString dir = QString::fromStdString(test::temp_dir());
        const QStringList files{pdf(dir, "contrato_firmado.pdf"), pdf(dir, "anexo_tecnico.pdf"),
                                pdf(dir, "factura_2024_03.pdf")};
        MainWindow w;
        w.show();
        w._open(key);
        // Each page type takes files through its own method, so the cast selects both the call and
        // the list. If neither cast fits, list stays null and the test stops at the QVERIFY.
        QListWidget* list = nullptr;
        if (auto* merge = qobject_cast<MergePage*>(w.page())) {
            merge->_soltar(files);
            list = merge->files;
        } else if (auto* print = qobject_cast<PrintPage*>(w.page())) {
            print->_incorporar(files);
            list = print->files;
        }
        QVERIFY(list);
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // The window has to be active for the list to hold the keyboard focus. The Tab reason
        // matters because a style may draw the focus rectangle only when focus arrived by
        // keyboard.
        list->setFocus(Qt::TabFocusReason);
        // Selects the middle row, leaving an unselected row on either side to compare it with.
        list->setCurrentRow(1);
        QTest::qWait(50);
        // Grabs the viewport and not the whole list, because visualItemRect answers in viewport
        // coordinates. RGB32 has no alpha, so pixels compare as plain colours.
        const QImage image = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QList<int> starts;
        for (int row = 0; row < list->count(); ++row) {
            const QRect r = list->visualItemRect(list->item(row));
            // Sampled near the right end, past these short names, and again for every row, since
            // the selected one has a fill of its own.
            const QRgb background = image.pixel(r.right() - 2, r.center().y());
            int first = -1;
            // Scans column by column from the left, and both loops stop at the first pixel that
            // differs. A focus rectangle would be met at the row's edge and give a small number; a
            // row with nothing drawn keeps -1. Either one fails the checks below.
            for (int x = r.left(); x < r.right() && first < 0; ++x)
                for (int y = r.top(); y <= r.bottom() && first < 0; ++y)
                    if (image.pixel(x, y) != background)
                        first = x - r.left();
            starts << first;
        }
        QCOMPARE(list->item(1)->isSelected(), true);
        QVERIFY2(starts[0] >= 8, qPrintable(QString::number(starts[0]))); // the item's 8-pixel padding
        // The expected list is the first row's column three times over, so this also checks that
        // there are exactly three rows.
        QCOMPARE(starts, QList<int>(3, starts[0]));
    }

    void adds_by_dialog_once_per_file()
    {
        const QString dir = QString::fromStdString(test::temp_dir());
        const QString a = pdf(dir, "a.pdf"), b = pdf(dir, "b.pdf"), c = pdf(dir, "c.pdf");
        ScriptedDialogs d;
        MergePage page([] {});

        // b is picked twice in one answer and must be listed once, at its first position: {b, a,
        // b} becomes b, a. The order is that of the answer, not alphabetical.
        d.answer_files({b, a, b});
        page._add();
        QCOMPARE(d.asked.size(), size_t(1));
        QCOMPARE(d.asked[0].kind, Peticion::AbrirVarios);
        QCOMPARE(d.asked[0].caption, QString("Añadir PDFs"));
        QCOMPARE(d.asked[0].filter, QString("PDF (*.pdf)"));
        QCOMPARE(rows(page), (QStringList{"b.pdf", "a.pdf"}));
        // -1 means that no row is selected; adding files must not select one.
        QCOMPARE(page._selected(), -1);

        // A second dialog appends after the listed files and skips what is already there.
        d.answer_files({a, c});
        page._add();
        QCOMPARE(rows(page), (QStringList{"b.pdf", "a.pdf", "c.pdf"}));
        for (const QString& p : page.paths)
            QVERIFY(QFileInfo(p).isAbsolute());

        // Cancelling adds nothing and leaves no current row.
        page.files->setCurrentRow(1);
        d.answer_cancel();
        page._add();
        QCOMPARE(rows(page), (QStringList{"b.pdf", "a.pdf", "c.pdf"}));
        QCOMPARE(page._selected(), -1);
    }

    void drops_keep_only_pdf_files_data()
    {
        QTest::addColumn<QStringList>("dropped"); // names under the test folder
        QTest::addColumn<QStringList>("expected");
        // An alphabetical sort that ignores case would put a.pdf first, so this row fails if the
        // drop order is lost.
        QTest::newRow("capitals and small letters, in drop order")
            << QStringList{"Z.PDF", "a.pdf"} << QStringList{"Z.PDF", "a.pdf"};
        QTest::newRow("a folder adds nothing") << QStringList{"carpeta"} << QStringList{};
        QTest::newRow("a text file adds nothing") << QStringList{"nota.txt"} << QStringList{};
        QTest::newRow("a mix keeps the PDF")
            << QStringList{"nota.txt", "carpeta", "a.pdf"} << QStringList{"a.pdf"};
        QTest::newRow("the same file twice in one drop")
            << QStringList{"a.pdf", "a.pdf"} << QStringList{"a.pdf"};
    }

    void drops_keep_only_pdf_files()
    {
        QFETCH(QStringList, dropped);
        QFETCH(QStringList, expected);
        const QString dir = QString::fromStdString(test::temp_dir());
        pdf(dir, "a.pdf");
        pdf(dir, "Z.PDF");
        QVERIFY(QDir(dir).mkpath("carpeta"));
        // The folder holds a PDF of its own, so the row that drops only the folder would fail if
        // the page searched inside it.
        pdf(dir + "/carpeta", "dentro.pdf");
        QFile txt(dir + "/nota.txt");
        QVERIFY(txt.open(QIODevice::WriteOnly));
        txt.close();

        MergePage page([] {});
        page._refresh();
        QStringList paths;
        for (const QString& n : dropped)
            paths << dir + "/" + n;
        // drop_on also requires both events to be accepted, so the rows that expect an empty list
        // still need the page to take the drop.
        drop_on(page, paths);
        QCOMPARE(rows(page), expected);
        QCOMPARE(names(page.paths), expected);
        QCOMPARE(page._selected(), -1);
    }

    // Brings one file in under several spellings: a relative name, a link to it, and a path with
    // "/./" in the middle. The canonical path is the same for all of them, so only the first adds
    // a row.
    void same_file_through_link_or_relative_path_is_listed_once()
    {
#if defined(_WIN32)
        QSKIP("QFile::link makes a Windows shortcut, not a link the file system follows");
#endif
        const QString dir = QString::fromStdString(test::temp_dir());
        const QString real = pdf(dir, "real.pdf");
        QVERIFY(QFile::link(real, dir + "/enlace.pdf"));
        const QString old_cwd = QDir::currentPath();
        // The bare name "real.pdf" in the first answer can be resolved only against the working
        // directory, so that has to be the test folder while files are added.
        QVERIFY(QDir::setCurrent(dir));
        ScriptedDialogs d;
        MergePage page([] {});

        d.answer_files({"real.pdf"});
        page._add();
        drop_on(page, {dir + "/enlace.pdf", dir + "/./real.pdf"});
        d.answer_files({dir + "/enlace.pdf"});
        page._add();
        // Restored ahead of the comparisons, because a failing QCOMPARE returns at once and would
        // leave the following tests running in this folder.
        QDir::setCurrent(old_cwd);

        // The expected path is made canonical too, since the temporary folder may itself be
        // reached through a link.
        QCOMPARE(page.paths, QStringList{QFileInfo(real).canonicalFilePath()});
        QCOMPARE(rows(page), QStringList{"real.pdf"});
    }

    // Every row starts from a, b, c. "current" is the row made current before the click, "order"
    // the names afterwards without their extension, and "after" the expected _selected(). With
    // "up" on row 2, c swaps with b, giving a, c, b and row 1.
    void move_and_remove_follow_the_current_row_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("current");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<int>("after");
        QTest::newRow("up moves and keeps it selected") << "up" << 2 << QStringList{"a", "c", "b"} << 1;
        QTest::newRow("up on the first row") << "up" << 0 << QStringList{"a", "b", "c"} << 0;
        QTest::newRow("up without a current row") << "up" << -1 << QStringList{"a", "b", "c"} << -1;
        QTest::newRow("down moves and keeps it selected") << "down" << 0 << QStringList{"b", "a", "c"} << 1;
        QTest::newRow("down on the last row") << "down" << 2 << QStringList{"a", "b", "c"} << 2;
        QTest::newRow("down without a current row") << "down" << -1 << QStringList{"a", "b", "c"} << -1;
        QTest::newRow("remove drops the row and the selection")
            << "remove" << 1 << QStringList{"a", "c"} << -1;
        QTest::newRow("remove without a current row") << "remove" << -1 << QStringList{"a", "b", "c"} << -1;
        QTest::newRow("clear empties the list") << "clear" << 1 << QStringList{} << -1;
    }

    void move_and_remove_follow_the_current_row()
    {
        QFETCH(QString, op);
        QFETCH(int, current);
        QFETCH(QStringList, order);
        QFETCH(int, after);
        const QString dir = QString::fromStdString(test::temp_dir());
        MergePage page([] {});
        page._soltar({pdf(dir, "a.pdf"), pdf(dir, "b.pdf"), pdf(dir, "c.pdf")});
        // Passing -1 clears the current row, which sets up the cases without one.
        page.files->setCurrentRow(current);

        // Through the buttons, as the user presses them.
        const QStringList ops{"up", "down", "remove", "clear"};
        // A name's position in ops is its position in the button column, so "remove" presses
        // button 2. Reordering the column means reordering ops.
        page.side_buttons().at(ops.indexOf(op))->click();

        QStringList expected_rows;
        for (const QString& n : order)
            expected_rows << n + ".pdf";
        // The widget and page.paths each hold the order, and a move or removal has to change both
        // in the same way.
        QCOMPARE(rows(page), expected_rows);
        QCOMPARE(names(page.paths), expected_rows);
        QCOMPARE(page._selected(), after);
    }

    void focusing_the_list_selects_nothing()
    {
        // The list makes its first row current when it takes the keyboard focus without one; that row
        // is not selected, and the buttons must not act on it.
        const QString dir = QString::fromStdString(test::temp_dir());
        MainWindow w;
        w.show();
        w._open("unir");
        auto* page = qobject_cast<MergePage*>(w.page());
        QVERIFY(page);
        page->_soltar({pdf(dir, "a.pdf"), pdf(dir, "b.pdf")});
        QVERIFY(QTest::qWaitForWindowActive(&w));
        page->files->setFocus(Qt::TabFocusReason);
        QCOMPARE(page->_selected(), -1);
        // Acting on the merely current row 0 would remove a.pdf here and fail the comparison
        // below.
        page->_remove();
        page->_down();
        QCOMPARE(rows(*page), (QStringList{"a.pdf", "b.pdf"}));
    }

    void saves_every_page_in_list_order()
    {
        const QString dir = QString::fromStdString(test::temp_dir());
        const QString a = pdf(dir, "a.pdf", 2, "A");
        const QString b = pdf(dir, "b.pdf", 1, "B");
        QVERIFY(QDir(dir).mkpath("otra"));
        const QString b2 = pdf(dir + "/otra", "b.pdf", 1, "Otra");
        ScriptedDialogs d;
        MergePage page([] {});
        page._soltar({a, b, b2});
        page.files->setCurrentRow(0);
        page._down(); // b, a, otra/b

        QCOMPARE(rows(page), (QStringList{"b.pdf", "a.pdf", "b.pdf"})); // names alone, twice the same
        // Neither "nueva" nor "salida" exists yet, so the save has to create both folders.
        const QString target = dir + "/nueva/salida/unido.pdf";
        d.answer_files({target});
        page.save_button()->click();

        // asked keeps the dialogs in the order they were shown: first the request for a file name,
        // then the message that reports success.
        QCOMPARE(d.asked.size(), size_t(2));
        QCOMPARE(d.asked[0].kind, Peticion::Guardar);
        QCOMPARE(d.asked[0].caption, QString("Guardar PDF unido"));
        QCOMPARE(d.asked[0].proposed, QString("unido.pdf"));
        QCOMPARE(d.asked[0].filter, QString("PDF (*.pdf)"));
        QCOMPARE(d.asked[1].kind, Peticion::Informacion);
        QCOMPARE(d.asked[1].parent, &page);
        QCOMPARE(d.asked[1].title, QString("Brisvane"));
        QCOMPARE(d.asked[1].text, "Guardado en:\n" + target);

        // One page of b, two of a and one of otra/b.
        QCOMPARE(test::page_count(target.toStdString()), 4);
        QCOMPARE(texts(target), (QStringList{"B 1", "A 1", "A 2", "Otra 1"}));
        // The list stays for another save.
        QCOMPARE(rows(page), (QStringList{"b.pdf", "a.pdf", "b.pdf"}));

        // Saving again over the same file replaces it.
        page.files->setCurrentRow(2);
        page._remove();
        d.answer_files({target});
        page._save();
        // The removed row 2 was otra/b.pdf, so three pages remain. A fourth would mean that part
        // of the earlier output had survived.
        QCOMPARE(texts(target), (QStringList{"B 1", "A 1", "A 2"}));
    }

    void saving_over_a_listed_file_keeps_its_pages()
    {
        // The chosen output may be one of the inputs: it is read whole before it is replaced.
        const QString dir = QString::fromStdString(test::temp_dir());
        const QString a = pdf(dir, "a.pdf", 2, "A");
        const QString b = pdf(dir, "b.pdf", 1, "B");
        ScriptedDialogs d;
        MergePage page([] {});
        page._soltar({b, a});
        // a is the second input and also the target. Its two pages must come out after B 1, which
        // is possible only if they were read before the file was replaced.
        d.answer_files({a});
        page._save();
        QCOMPARE(d.asked.back().kind, Peticion::Informacion);
        QCOMPARE(texts(a), (QStringList{"B 1", "A 1", "A 2"}));
        // Hidden files are listed too, so a temporary file left beside the target would show up as
        // a third entry.
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), (QStringList{"a.pdf", "b.pdf"}));
    }

    void failed_merge_shows_the_error_alone_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("a listed file deleted meanwhile") << "deleted";
        QTest::newRow("a password-protected file") << "encrypted";
        QTest::newRow("a file whose page tree lists its font as a page") << "tree";
        QTest::newRow("a folder chosen as the target") << "folder";
    }

    // Each fault starts from a good a.pdf with malo.pdf listed second, so the merge has a usable
    // first input. The save must end in one error dialog, with no output and the list unchanged.
    void failed_merge_shows_the_error_alone()
    {
        QFETCH(QString, fault);
        const QString dir = QString::fromStdString(test::temp_dir());
        const QString a = pdf(dir, "a.pdf");
        const QString bad = dir + "/malo.pdf";
        // In the "tree" case the strings become objects 1 to 4 in order: object 2 claims two kids,
        // 3 and 4, but 4 is a font. For the other two faults malo.pdf is an ordinary file, and the
        // fault is set up further down.
        if (fault == "encrypted")
            test::make_encrypted_pdf(bad.toStdString(), 1);
        else if (fault == "tree")
            test::write_raw_pdf(bad.toStdString(),
                                {"<< /Type /Catalog /Pages 2 0 R >>",
                                 "<< /Type /Pages /Count 2 /Kids [3 0 R 4 0 R] >>",
                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
                                 "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
        else
            pdf(dir, "malo.pdf");
        ScriptedDialogs d;
        MergePage page([] {});
        page._soltar({a, bad});
        // The page stores a canonical path, which may differ from the one passed in, and the error
        // text names the stored one.
        const QString listed = page.paths.at(1);
        if (fault == "deleted")
            QVERIFY(QFile::remove(bad));

        const QString target = fault == "folder" ? dir : dir + "/salida/unido.pdf";
        d.answer_files({target});
        page._save();

        QCOMPARE(d.asked.size(), size_t(2));
        QCOMPARE(d.asked[1].kind, Peticion::Error);
        QCOMPARE(d.asked[1].parent, &page);
        const QString expected = fault == "deleted" ? "No existe el archivo: " + listed
                                 : fault == "encrypted"
                                     ? "El PDF está protegido con contraseña (no soportado aquí): " + listed
                                 : fault == "tree" ? "El árbol de páginas del PDF está dañado: " + listed
                                                   : "La ruta de salida es una carpeta: " + target;
        QCOMPARE(d.asked[1].text, expected);
        // In the "folder" case the target is the test folder, which exists from the start, so it
        // is left out of this check.
        QVERIFY(fault == "folder" || !QFileInfo::exists(target));
        // A failed merge must not leave the output folder behind either.
        QVERIFY(!QFileInfo::exists(dir + "/salida"));
        QCOMPARE(rows(page), (QStringList{"a.pdf", "malo.pdf"}));
    }

    void empty_list_or_cancelled_dialog_writes_nothing()
    {
        const QString dir = QString::fromStdString(test::temp_dir());
        ScriptedDialogs d;
        MergePage page([] {});
        page._soltar({pdf(dir, "a.pdf")});
        // Empties the list through _clear after filling it, so the warning is checked on a page
        // that has held files before.
        page._clear();
        page._save();
        QCOMPARE(d.asked.size(), size_t(1)); // no save dialog
        QCOMPARE(d.asked[0].kind, Peticion::Aviso);
        QCOMPARE(d.asked[0].parent, &page);
        QCOMPARE(d.asked[0].text, QString("Añade al menos un PDF."));

        page._soltar({dir + "/a.pdf"});
        d.answer_cancel();
        page._save();
        // The count rises by just one: after a cancelled save dialog no message follows.
        QCOMPARE(d.asked.size(), size_t(2));
        QCOMPARE(d.asked[1].kind, Peticion::Guardar);
        QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{"a.pdf"});
    }

    void main_window_opens_a_fresh_merge_page()
    {
        const QString dir = QString::fromStdString(test::temp_dir());
        MainWindow w;
        w.show();
        w._open("unir");
        QCOMPARE(w.windowTitle(), QString("Brisvane — Unir PDF"));
        // A QPointer turns null when its object is destroyed, which lets the test watch the first
        // page go away without touching freed memory.
        QPointer<MergePage> first = qobject_cast<MergePage*>(w.page());
        QVERIFY(first);
        first->_soltar({pdf(dir, "a.pdf")});

        first->_back->click();
        QCOMPARE(w.windowTitle(), QString("Brisvane"));
        // The old page may be deleted only after control returns to the event loop, so this waits
        // for it instead of checking once.
        QTRY_VERIFY(!first);
        w._open("unir");
        auto* second = qobject_cast<MergePage*>(w.page());
        QVERIFY(second);
        QVERIFY(second->paths.isEmpty());
        QCOMPARE(second->files->count(), 0);
    }
};

// Supplies main() with a QApplication, which widgets need. The include below brings in the code
// moc generates for a Q_OBJECT class defined in a .cpp file.
QTEST_MAIN(TestMerge)
#include "test_merge.moc"
