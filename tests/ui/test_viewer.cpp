// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/viewer.h"

#include "controllers/printing.h"
#include "models/mupdf.h"
#include "support/pdfgen.h"
#include "views/dialogs.h"
#include "views/overlay.h"
#include "views/page_sheet.h"
#include "views/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

using namespace brisvane;

namespace {

// Filled by initTestCase, which QtTest runs before the data functions too, so their rows can
// already create files. The tests share the directory: a name used by one is found again by the
// others.
std::string dir_path;

// Joins the parts as they are, so a name may hold subfolders or "../".
QString at(const QString& name)
{
    return QString::fromStdString(dir_path) + "/" + name;
}

// A PDF of `pages` small pages labelled with its name.
QString pdf(const QString& name, int pages = 3, double w = 200, double h = 280)
{
    const QString p = at(name);
    // A file that exists is reused by its name alone, and the page count and size of a later call
    // are then ignored. Calls for one name must therefore agree: "uno.pdf" has 3 pages wherever it
    // is used, "dos.pdf" 1 and "tres.pdf" 5.
    if (!QFile::exists(p))
        test::make_pdf(p.toStdString(), pages, name.toStdString(), 0, w, h);
    return p;
}

QString damaged_pdf()
{
    const QString p = at("danado.pdf");
    // Written anew on each call; the file is closed when f leaves the function, so the text is on
    // disk before the path is used.
    QFile f(p);
    f.open(QIODevice::WriteOnly);
    f.write("esto no es un PDF, solo texto con la extension equivocada\n");
    return p;
}

// A file whose pages are kept gigabytes deep in object streams: opening it in full would take minutes.
QString stalling_pdf()
{
    const QString p = at("atasco.pdf");
    if (!QFile::exists(p))
        test::make_stalling_pdf(p.toStdString(), 20);
    return p;
}

// Opening this file needs a password, which the viewer is not given, so it counts as a file that
// could not be opened.
QString protected_pdf()
{
    const QString p = at("protegido.pdf");
    if (!QFile::exists(p))
        test::make_encrypted_pdf(p.toStdString(), 2, "secreto");
    return p;
}

// The viewer as a shown window of the main window's size.
struct Shown {
    // The viewer takes a callback, which has nothing to do in these tests.
    std::unique_ptr<ViewerPage> page = std::make_unique<ViewerPage>([] {});
    Shown()
    {
        page->resize(1280, 650);
        page->show();
        // Fits and thumbnail widths are computed from the viewports, so the window must be on
        // screen with its real layout before a test loads anything.
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    }
    ViewerPage* operator->() const { return page.get(); }
    ViewerPage& operator*() const { return *page; }
};

// Counts the sheets that hold a drawn page. A sheet can exist without one, for a page still to be
// drawn or one that stays blank.
int with_content(const ViewerPage& page)
{
    int n = 0;
    for (const auto& [i, s] : page.page_scroll->sheets())
        n += s->has_content();
    return n;
}

qint64 pixmap_bytes(const ViewerPage& page)
{
    qint64 bytes = 0;
    // Width and height are in device pixels, so the ratio of 2 set in main() is already counted.
    // The depth is in bits, hence the division by 8, and the product starts as qint64 so that it
    // cannot overflow an int.
    for (const auto& [i, s] : page.page_scroll->sheets())
        if (s->has_content())
            bytes += qint64(s->pixmap().width()) * s->pixmap().height() * s->pixmap().depth() / 8;
    return bytes;
}

// Whether page `i`'s sheet lies, at least in part, in the visible part of the page column.
bool visible(const ViewerPage& page, int i)
{
    return page.page_scroll->visible_rect().intersects(page.page_scroll->sheet_rect(i));
}

// The sheet of page `i`, drawn now if the page has none yet.
PageSheet* sheet(ViewerPage& page, int i)
{
    // This can itself cause a page to be drawn. A test that asks whether a sheet already exists,
    // or was drawn by a timer or in the background, must use _sheet instead.
    page._ensure_content(i);
    return page._sheet(i);
}

// The colour painted on the left edge of page `i`'s frame, halfway down its visible part.
QColor frame_edge(const ViewerPage& page, int i)
{
    const QImage image = page.page_scroll->viewport()->grab().toImage();
    const QRect view = page.page_scroll->visible_rect();
    // Frame and view are both in the column's content coordinates; the shift by the view's corner
    // turns them into the viewport coordinates of the image.
    const QRect frame = page.page_scroll->frame_rect(i).intersected(view).translated(-view.topLeft());
    const double r = image.devicePixelRatio();
    // The image is in device pixels. Half a pixel is added to aim at the middle of the edge pixel:
    // a left edge at 10 becomes 10.5 × 2 = 21.
    return image.pixelColor(qRound((frame.left() + 0.5) * r), qRound(frame.center().y() * r));
}

// Sends the key to the page itself, whichever widget has the focus. Tests about focus send their
// events to the other widgets directly.
void key(ViewerPage& page, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QTest::keyClick(&page, k, mods);
}

// Waits for the zoom timer and the rendering it starts.
void settle(ViewerPage& page)
{
    // The wait runs the event loop, so the timer can fire; it returns at once when no zoom change
    // is pending. The call after it delivers the events which that work has posted.
    QTRY_VERIFY(!page._zoom_timer->isActive());
    QCoreApplication::processEvents();
}

} // namespace

class TestViewer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { dir_path = test::temp_dir(); }

    // The caption ends in "…" where its text is too long for it: it shows just what a label given the
    // shortened text shows, and keeps the whole text.
    void caption_is_cut_with_an_ellipsis_data()
    {
        QTest::addColumn<QString>("text");
        // The exact cut depends on the fonts of the machine, so -1 leaves out the check for a text
        // near the limit. The comparison of the images is made for each row.
        QTest::addColumn<int>("cut"); // 1 cut, 0 whole, -1 as the font allows
        QTest::newRow("short name") << "uno.pdf" << 0;
        QTest::newRow("prompt") << "Selecciona un PDF" << -1;
        QTest::newRow("long name")
            << "un_nombre_de_2024_muy_largo_para_la_barra_de_herramientas_del_visor_con_todas_sus_partes.pdf"
            << 1;
    }
    void caption_is_cut_with_an_ellipsis()
    {
        QFETCH(QString, text);
        QFETCH(int, cut);
        Shown page;
        QLabel* caption = page->caption;
        caption->setText(text);
        // Taken before the text is replaced below. The same label paints both texts, so equal
        // images mean that it draws the long text just as it draws the shortened one.
        const QImage shown = caption->grab().toImage();
        const QString shortened =
            QFontMetrics(caption->font()).elidedText(text, Qt::ElideRight, caption->contentsRect().width());
        if (cut >= 0)
            QCOMPARE(int(shortened != text), cut);
        QCOMPARE(caption->text(), text);
        caption->setText(shortened);
        QCOMPARE(shown, caption->grab().toImage());
    }

    void loading_reports_the_files_it_could_not_open_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<int>("listed");
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("three good files")
            << QStringList{pdf("uno.pdf"), pdf("dos.pdf", 1), pdf("tres.pdf", 5)} << 3 << QStringList{};
        // Both failures are counted in one message, and the good file is listed all the same.
        QTest::newRow("one good, one damaged, one protected")
            << QStringList{pdf("uno.pdf"), damaged_pdf(), protected_pdf()} << 1
            << QStringList{"2 archivo(s) no se pudieron abrir (dañados o con contraseña)."};
        QTest::newRow("one good, one that stalls its opening")
            << QStringList{pdf("uno.pdf"), stalling_pdf()} << 1
            << QStringList{"1 archivo(s) no se pudieron abrir (dañados o con contraseña)."};
        // All three paths lead to a single entry: the detour through the parent folder names the
        // same file, and the folder is passed over without being reported as a failure.
        QTest::newRow("the same file twice, once through a detour, and a folder")
            << QStringList{pdf("uno.pdf"), at("../") + QFileInfo(at("x")).dir().dirName() + "/uno.pdf",
                           QString::fromStdString(dir_path)}
            << 1 << QStringList{};
    }
    void loading_reports_the_files_it_could_not_open()
    {
        QFETCH(QStringList, files);
        QFETCH(int, listed);
        QFETCH(QStringList, boxes);
        Shown page;
        // The dialogs object is not handed to the page, so it has to exist before the call that
        // asks for files.
        ScriptedDialogs d;
        d.answer_files(files);
        page->_add_files();
        QCOMPARE(d.asked.at(0).caption, QString("Añadir PDFs"));
        QCOMPARE(d.asked.at(0).filter, QString("PDF (*.pdf)"));
        QCOMPARE(int(page->docs.size()), listed);
        QCOMPARE(int(page->cards.size()), listed);
        QStringList shown;
        // Entry 0 is the file dialog itself; whatever follows it is a message box.
        for (size_t i = 1; i < d.asked.size(); ++i)
            shown << d.asked[i].text;
        QCOMPARE(shown, boxes);
        // The overlay is gone and the first document is shown from its first page.
        QVERIFY(!page->overlay()->isVisible());
        QCOMPARE(page->sel, 0);
        QCOMPARE(page->caption->text(), QString("uno.pdf"));
        // The caption shows the bare name, while the tooltip gives the canonical path, with links
        // and detours resolved.
        QCOMPARE(page->caption->toolTip(), QFileInfo(pdf("uno.pdf")).canonicalFilePath());
        QCOMPARE(page->page_total->text(), QString("/ 3"));
        QCOMPARE(page->_sheet_count(), 3);
    }

    void later_loads_keep_the_selection_and_the_page()
    {
        Shown page;
        page->_load({pdf("uno.pdf")});
        page->_select(0);
        page->_go_page(2);
        // The sheet's address is kept: finding the same object after the second load shows that
        // the column was not rebuilt.
        PageSheet* kept = sheet(*page, 2);
        // "uno.pdf" is already listed, so only "dos.pdf" is added and the count goes from 1 to 2.
        page->_load({pdf("dos.pdf", 1), pdf("uno.pdf")});
        QCOMPARE(int(page->docs.size()), 2);
        QCOMPARE(page->sel, 0);
        QCOMPARE(page->page_index, 2);
        QCOMPARE(sheet(*page, 2), kept);
        QCOMPARE(page->page_field->text(), QString("3"));
    }

    void folders_and_drops_without_pdfs_say_so()
    {
        Shown page;
        ScriptedDialogs d;
        // This folder holds an empty subfolder and a text file but no PDF, so the search has
        // something to pass over.
        const QString empty = at("vacia");
        QDir().mkpath(empty + "/sub");
        QFile(empty + "/nota.txt").open(QIODevice::WriteOnly);
        d.answer_files({empty});
        page->_add_folder();
        QCOMPARE(d.asked.at(0).caption, QString("Carpeta con PDFs"));
        QCOMPARE(page->overlay()->mode(), QString("error"));
        // Ends the first error before the drop, so that the next check is about the drop and not
        // about the folder.
        page->overlay()->finish();
        page->_soltar({empty + "/nota.txt"});
        QCOMPARE(page->overlay()->mode(), QString("error"));
        page->overlay()->finish();
        QVERIFY(page->docs.empty());

        // A folder is searched with its subfolders.
        const QString full = at("llena");
        QDir().mkpath(full + "/sub");
        test::make_pdf((full + "/b.pdf").toStdString(), 1);
        test::make_pdf((full + "/sub/a.pdf").toStdString(), 2);
        d.answer_files({full});
        page->_add_folder();
        QCOMPARE(int(page->docs.size()), 2);
        // The folder's own files come before those of its subfolder: "b.pdf" is first although
        // "a.pdf" sorts ahead of it by name.
        QCOMPARE(QFileInfo(page->docs[0].path).fileName(), QString("b.pdf"));
        // Of the three paths only "uno.pdf" is new: "a.pdf" came with the folder and the text file
        // is ignored, so 2 documents become 3.
        page->_soltar({full + "/sub/a.pdf", pdf("uno.pdf"), empty + "/nota.txt"});
        QCOMPARE(int(page->docs.size()), 3);
    }

    void captions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("pages");
        QTest::addColumn<QString>("caption");
        QTest::newRow("short, one page") << "informe.pdf" << 1 << "informe\n1 hoja";
        // The limit is counted without the extension. A name of 22 characters fits; one of 23
        // keeps its first 20 and gets the ellipsis, which makes it 21.
        QTest::newRow("22 characters shown whole")
            << "abcdefghijklmnopqrstuv.pdf" << 2 << "abcdefghijklmnopqrstuv\n2 hojas";
        QTest::newRow("23 characters cut to 20 and an ellipsis")
            << "abcdefghijklmnopqrstuvw.pdf" << 3 << "abcdefghijklmnopqrst…\n3 hojas";
        // The name has 24 letters, which take 48 bytes in UTF-8; cutting by bytes would end it
        // after ten letters. The extension in capitals is dropped as well.
        QTest::newRow("accented letters count as one each")
            << "ñáéíóúñáéíóúñáéíóúñáéíóú.PDF" << 12 << "ñáéíóúñáéíóúñáéíóúñá…\n12 hojas";
        QTest::newRow("only the last extension goes") << "acta.2024.pdf" << 5 << "acta.2024\n5 hojas";
    }
    void captions()
    {
        QFETCH(QString, name);
        QFETCH(int, pages);
        QFETCH(QString, caption);
        // The caption is made from the path alone and drops its folder; no file needs to exist.
        QCOMPARE(thumb_caption("/x/" + name, pages), caption);
    }

    void thumbnails_fit_two_to_a_row()
    {
        // Below 120 the full 150 is used. From 120 on the width of the column counts, with 88 as
        // the smallest result: two thumbnails of 88 do not fit into 120, so this is a limit and
        // not a share. At 408 the upper limit of 150 is reached, and one more pixel changes
        // nothing.
        QCOMPARE(thumb_width_for(0), 150);
        QCOMPARE(thumb_width_for(119), 150);
        QCOMPARE(thumb_width_for(120), 88);
        QCOMPARE(thumb_width_for(408), 150);
        QCOMPARE(thumb_width_for(409), 150);

        Shown page;
        page->_load({pdf("uno.pdf"), pdf("dos.pdf", 1), pdf("tres.pdf", 5)});
        // Lets the layout place the cards before their positions are compared.
        QCoreApplication::processEvents();
        const int w = page->_thumb_w;
        QCOMPARE(w, thumb_width_for(page->scroll->viewport()->width()));
        // The lookup relies on the order of a card's labels: the thumbnail comes first and the
        // caption second.
        const QLabel* thumb = page->cards[2]->findChildren<QLabel*>().at(0);
        QCOMPARE(qRound(thumb->pixmap().deviceIndependentSize().width()), w);
        const QLabel* text = page->cards[1]->findChildren<QLabel*>().at(1);
        QCOMPARE(text->text(), QString("dos\n1 hoja"));
        // Two cards to a row.
        QCOMPARE(page->cards[0]->y(), page->cards[1]->y());
        QVERIFY(page->cards[2]->y() > page->cards[0]->y());
        // The selected card has the accent border and the others one in the ink colour. Only the
        // colour changes, so the test looks for it in the style sheet.
        QVERIFY(page->cards[0]->styleSheet().contains("solid " + AQUA));
        QVERIFY(page->cards[1]->styleSheet().contains("solid " + INK));
    }

    void sheet_widths_stay_in_range()
    {
        // The width is in pixels at 96 to the inch from points at 72: 595 × 96 / 72 = 793.3,
        // rounded to 793. The next two would give 3 and 0 and are raised to the minimum of 60.
        QCOMPARE(sheet_width(595, 100), 793);
        QCOMPARE(sheet_width(10, 25), 60);
        QCOMPARE(sheet_width(0, 500), 60);
        // A damaged page box billions of points wide.
        QCOMPARE(sheet_width(4.29e9, 500), MAX_SHEET_WIDTH);
    }

    void documents_by_click_and_keys()
    {
        Shown page;
        page->_load({pdf("uno.pdf"), pdf("dos.pdf", 1), pdf("tres.pdf", 5)});
        // The first document is selected, so there is nothing to the left and the key changes
        // nothing; Down on the last page behaves the same way below.
        key(*page, Qt::Key_Left);
        QCOMPARE(page->sel, 0);
        key(*page, Qt::Key_Down);
        key(*page, Qt::Key_Down);
        QCOMPARE(page->page_index, 2);
        key(*page, Qt::Key_Down);
        QCOMPARE(page->page_index, 2);
        QCOMPARE(page->page_scroll->marked(), 2);
        // The accent border is painted on the current page's frame only: it goes when another page
        // becomes current.
        const QColor marked = frame_edge(*page, 2);
        // The same frame is sampled again while another page is current, so the difference can
        // only come from the border.
        page->_note_page(1);
        QCOMPARE(page->page_scroll->marked(), 1);
        const QColor plain = frame_edge(*page, 2);
        QVERIFY(marked != plain);
        // Blue plus green less twice red is 0 for a grey and large for the accent: #3B63F6 gives
        // 246 + 99 - 2 × 59 = 227. The comparison thus holds even if the sampled pixel is a blend.
        QVERIFY(marked.blue() + marked.green() - 2 * marked.red() >
                plain.blue() + plain.green() - 2 * plain.red());
        page->_note_page(2);

        // Pressing the selected card again keeps its page; another card shows its first page.
        QTest::mouseClick(page->cards[0], Qt::LeftButton);
        QCOMPARE(page->page_index, 2);
        // Choosing another document starts at its first page, so the page index falls from 2 to 0.
        QTest::mouseClick(page->cards[2], Qt::LeftButton);
        QCOMPARE(page->sel, 2);
        QCOMPARE(page->page_index, 0);
        QCOMPARE(page->caption->text(), QString("tres.pdf"));
        QCOMPARE(page->_sheet_count(), 5);
        QVERIFY(page->cards[2]->styleSheet().contains("solid " + AQUA));
        QVERIFY(page->cards[0]->styleSheet().contains("solid " + INK));
        key(*page, Qt::Key_Right);
        QCOMPARE(page->sel, 2);
        key(*page, Qt::Key_Left);
        QCOMPARE(page->sel, 1);
        // A one-page document never shows a border.
        QCOMPARE(page->page_scroll->marked(), -1);
        key(*page, Qt::Key_Up);
        QCOMPARE(page->page_index, 0);

        // An arrow key that a sheet passes on reaches the page through the page column.
        page->_select(2);
        // A click on a sheet makes its page current. The Down key therefore leads from 1 to 2, and
        // Left then changes the document, though both keys are sent to the sheet of page 1.
        QTest::mouseClick(sheet(*page, 1), Qt::LeftButton);
        QCOMPARE(page->page_index, 1);
        QTest::keyClick(sheet(*page, 1), Qt::Key_Down);
        QCOMPARE(page->page_index, 2);
        QTest::keyClick(sheet(*page, 1), Qt::Key_Left);
        QCOMPARE(page->sel, 1);
    }

    void page_field_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a page in range") << "4" << 3 << "4";
        QTest::newRow("the last page") << "5" << 4 << "5";
        // A number past the end is refused, not lowered to the last page: the viewer stays at
        // index 1 and the field shows "2" again.
        QTest::newRow("past the last page") << "9" << 1 << "2";
    }
    void page_field()
    {
        QFETCH(QString, typed);
        QFETCH(int, page);
        QFETCH(QString, shown);
        Shown viewer;
        viewer->_load({pdf("tres.pdf", 5)});
        // Starts on the second page, so that a refused number can be told from a jump to the first
        // or the last one.
        viewer->_go_page(1);
        viewer->page_field->setFocus();
        // The typed digits must replace the number in the field; without the selection they would
        // be added to it.
        viewer->page_field->selectAll();
        QTest::keyClicks(viewer->page_field, typed);
        QTest::keyClick(viewer->page_field, Qt::Key_Return);
        QCOMPARE(viewer->page_index, page);
        QCOMPARE(viewer->page_field->text(), shown);
    }

    void arrows_stay_with_a_focused_field()
    {
        Shown page;
        page->_load({pdf("uno.pdf"), pdf("dos.pdf", 1)});
        // While the field has the focus, the arrow belongs to its cursor. The document must not
        // change, either by the key in the field or by one that arrives at the page column.
        page->zoom_field->setFocus();
        QTest::keyClick(page->zoom_field, Qt::Key_Right);
        QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        QApplication::sendEvent(page->page_scroll->viewport(), &right);
        QCOMPARE(page->sel, 0);
        // With the focus on the page, the same event at the same viewport now selects the next
        // document.
        page->setFocus();
        QApplication::sendEvent(page->page_scroll->viewport(), &right);
        QCOMPARE(page->sel, 1);
    }

    // The rule decides what the two numbers mean. For "step" they are the zoom and the direction,
    // for "wheel" only the second counts, as the wheel's angle, and for "pinch" they are the zoom
    // and the gesture's value. For the fits, zoom holds the width of the view and, for "page",
    // input its height.
    void zoom_rules_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<int>("zoom");
        QTest::addColumn<double>("input");
        QTest::addColumn<int>("expected");
        QTest::newRow("step up from 100") << "step" << 100 << 1.0 << 110;
        QTest::newRow("step down from 100") << "step" << 100 << -1.0 << 90;
        QTest::newRow("step up at 500") << "step" << 500 << 1.0 << 500;
        QTest::newRow("step down at 25") << "step" << 25 << -1.0 << 25;
        // A fitted zoom may lie between the steps. It moves to the nearest step in the chosen
        // direction, 90 or 80, not by a fixed amount.
        QTest::newRow("step up from a fitted 87") << "step" << 87 << 1.0 << 90;
        QTest::newRow("step down from a fitted 87") << "step" << 87 << -1.0 << 80;
        // A notch of 120 gives 8, that is 1 for each 15 units, so 30 gives 2. A move of 5 would
        // come to 0 and is raised to 1 in its own direction, so that slow touchpad moves still
        // count.
        QTest::newRow("one wheel notch") << "wheel" << 0 << 120.0 << 8;
        QTest::newRow("one notch back") << "wheel" << 0 << -120.0 << -8;
        QTest::newRow("a quarter notch") << "wheel" << 0 << 30.0 << 2;
        QTest::newRow("a small touchpad move") << "wheel" << 0 << 5.0 << 1;
        QTest::newRow("a small move back") << "wheel" << 0 << -5.0 << -1;
        QTest::newRow("pinch out") << "pinch" << 100 << 0.1 << 110;
        // 100 × 1.125 = 112.5, which goes to the even neighbour 112. In the next row 100.05 rounds
        // to the zoom it started from, and no value is returned.
        QTest::newRow("pinch half to even") << "pinch" << 100 << 0.125 << 112;
        QTest::newRow("pinch too small") << "pinch" << 100 << 0.0005 << -1;
        // At 105 percent the page is 833 pixels wide and leaves 67 of the 900 free. In the next
        // row the height decides: 57 percent makes it 640 of 700 pixels tall.
        QTest::newRow("fit the width of A4 in 900") << "width" << 900 << 0.0 << 105;
        QTest::newRow("fit the whole A4 page in 900 × 700") << "page" << 900 << 700.0 << 57;
        QTest::newRow("fit never below 200 pixels") << "width" << 100 << 0.0 << 25;
        // The input of 1.0 is a mark for zoom_rules, which then uses a page of 10 × 10 points
        // instead of A4.
        QTest::newRow("fit a tiny page at most 500") << "width" << 900 << 1.0 << 500;
    }
    void zoom_rules()
    {
        QFETCH(QString, rule);
        QFETCH(int, zoom);
        QFETCH(double, input);
        QFETCH(int, expected);
        if (rule == "step")
            QCOMPARE(zoom_step(zoom, int(input)), expected);
        else if (rule == "wheel")
            QCOMPARE(wheel_zoom_change(int(input)), expected);
        else if (rule == "pinch")
            QCOMPARE(pinch_zoom(zoom, input).value_or(-1), expected);
        else if (rule == "width" && input == 1.0)
            QCOMPARE(fit_zoom_for(10, 10, zoom, 700, false), expected);
        else if (rule == "width")
            QCOMPARE(fit_zoom_for(595, 842, zoom, 700, false), expected);
        else
            QCOMPARE(fit_zoom_for(595, 842, zoom, int(input), true), expected);
    }

    void typed_zoom_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a number with a blank and a percent sign") << "150 %"
                                                                  << "150%";
        QTest::newRow("above the limit") << "1000"
                                         << "500%";
        // This number does not fit an int, yet it counts as a large number and ends at the limit,
        // not as text that cannot be read.
        QTest::newRow("far above the limit") << "99999999999999999999"
                                             << "500%";
        QTest::newRow("zero") << "0"
                              << "25%";
        QTest::newRow("letters") << "mucho"
                                 << "100%";
        QTest::newRow("empty") << ""
                               << "100%";
        // A minus sign makes the entry unreadable, as letters do, and 100% is shown. Zero, by
        // contrast, is a number and is raised to the minimum of 25.
        QTest::newRow("a negative number") << "-50"
                                           << "100%";
    }
    void typed_zoom()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        Shown page;
        // Turns the fit off, so that the result depends on the typed text alone.
        page->fit_mode.clear();
        page->zoom_field->setText(typed);
        page->_on_zoom_text();
        QCOMPARE(page->zoom_field->text(), shown);
        QCOMPARE(page->zoom, shown.chopped(1).toInt());
    }

    void zoom_rebuilds_the_sheets_once()
    {
        Shown page;
        page->_load({pdf("uno.pdf")});
        // Fitted to the width at first.
        const int fitted = fit_zoom_for(200, 280, page->page_scroll->viewport()->width(), 0, false);
        QCOMPARE(page->zoom, fitted);
        QCOMPARE(page->zoom_field->text(), QString("%1%").arg(fitted));
        QCOMPARE(sheet(*page, 0)->width(), sheet_width(200, fitted));

        // Two steps from 100 lead over 110 to 125.
        page->_set_zoom(100);
        page->_zoom_step(1);
        page->_zoom_step(1);
        QCOMPARE(page->zoom_field->text(), QString("125%"));
        // The field already shows the new zoom while the sheets still have the old width. The
        // rebuild waits for the timer, so several quick steps cost one rebuild.
        PageSheet* before = sheet(*page, 0);
        QCOMPARE(before->width(), sheet_width(200, fitted));
        settle(*page);
        // The old address is only compared. After the rebuild the sheet it pointed to may be gone,
        // so it must not be used to reach its members.
        QVERIFY(sheet(*page, 0) != before);
        // 200 points at 125 percent are 200 × 96 / 72 × 1.25 = 333.3 pixels.
        QCOMPARE(sheet(*page, 0)->width(), 333);
        QVERIFY(page->fit_mode.isEmpty());

        // Ctrl + wheel over the page column zooms and does not scroll.
        QWheelEvent wheel(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        // One notch adds 8, so 125 becomes 133.
        QApplication::sendEvent(page->page_scroll->viewport(), &wheel);
        QCOMPARE(page->zoom, 133);
        // So does a pinch over the thumbnail column.
        QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2,
                                  QPointF(20, 20), QPointF(20, 20), QPointF(20, 20), 0.5, QPointF());
        // The gesture's value of 0.5 makes the zoom half as large again: 133 × 1.5 = 199.5,
        // rounded to 200.
        QApplication::sendEvent(page->scroll->viewport(), &pinch);
        QCOMPARE(page->zoom, 200);
        page->_set_zoom(133);
        // Typing the current value turns the fit mode off without a rebuild.
        settle(*page);
        // Set directly, so that a fit mode is on while the zoom is 133. Typing 133 then has only
        // the mode to change, and neither the timer nor the sheet may be touched.
        page->fit_mode = "ancho";
        PageSheet* kept = sheet(*page, 0);
        page->zoom_field->setText("133");
        page->_on_zoom_text();
        QVERIFY(page->fit_mode.isEmpty());
        QVERIFY(!page->_zoom_timer->isActive());
        QCOMPARE(sheet(*page, 0), kept);
    }

    void resizing_fits_again_and_rebuilds_thumbnails_only_when_they_change()
    {
        Shown page;
        page->_load({pdf("uno.pdf"), pdf("dos.pdf", 1)});
        const int zoom = page->zoom;
        const int thumb = page->_thumb_w;
        // The label's address shows later whether the thumbnail was made anew or kept.
        QLabel* first_thumb = page->cards[0]->findChildren<QLabel*>().at(0);
        // A few pixels narrower: the same thumbnails, a new fit.
        page->resize(1270, 650);
        // The new fit follows the resize with some delay. The expected value is worked out again
        // at each try, because the viewport may still be changing.
        QTRY_COMPARE(page->zoom, fit_zoom_for(200, 280, page->page_scroll->viewport()->width(), 0, false));
        QVERIFY(page->zoom < zoom);
        QCOMPARE(page->_thumb_w, thumb);
        QCOMPARE(page->cards[0]->findChildren<QLabel*>().at(0), first_thumb);
        QCOMPARE(sheet(*page, 0)->width(), sheet_width(200, page->zoom));
        // Much narrower: new thumbnails too.
        page->resize(900, 650);
        // Waits until the thumbnails have really shrunk by more than 12 pixels, which the small
        // resize above must not bring about.
        QTRY_VERIFY(page->_thumb_w < thumb - 12);
        QCOMPARE(page->_thumb_w, thumb_width_for(page->scroll->viewport()->width()));
        QCOMPARE(page->zoom, fit_zoom_for(200, 280, page->page_scroll->viewport()->width(), 0, false));
        QCOMPARE(sheet(*page, 0)->width(), sheet_width(200, page->zoom));
    }

    void fit_button_switches_between_width_and_page()
    {
        Shown page;
        page->_load({pdf("a4.pdf", 2, 595, 842)});
        // Measured once for both fits, so the test also relies on the viewport keeping its size
        // when the mode changes.
        const QSize view = page->page_scroll->viewport()->size();
        const int width = fit_zoom_for(595, 842, view.width(), view.height(), false);
        const int whole = fit_zoom_for(595, 842, view.width(), view.height(), true);
        QCOMPARE(page->zoom, width);
        // A zoom step leaves the fit mode, and the next press of the button returns to the width,
        // not to the whole page.
        page->_zoom_step(1);
        QCOMPARE(page->fit_button->text(), QString("↕"));
        page->_toggle_fit();
        QCOMPARE(page->fit_mode, QString("ancho"));
        QCOMPARE(page->zoom, width);
        // The arrow and the tooltip announce what the next press will do: in the width fit they
        // offer the whole page, and in the page fit the width.
        QCOMPARE(page->fit_button->text(), QString("↕"));
        page->_toggle_fit();
        QCOMPARE(page->fit_mode, QString("pagina"));
        QCOMPARE(page->zoom, whole);
        QCOMPARE(page->fit_button->text(), QString("↔"));
        QCOMPARE(page->fit_button->toolTip(), QString("Ajustar al ancho"));
        // Leaving the whole-page fit by a step also leads back to the width, just as leaving the
        // width fit did.
        page->_zoom_step(-1);
        page->_toggle_fit();
        QCOMPARE(page->fit_mode, QString("ancho"));
        QCOMPARE(page->fit_button->toolTip(), QString("Ajustar a la página"));
        QCOMPARE(page->zoom, width);
        settle(*page);
    }

    void turn_per_document()
    {
        Shown page;
        page->_load({pdf("ancha.pdf", 2, 300, 150), pdf("uno.pdf")});
        page->_set_zoom(100);
        settle(*page);
        // 300 × 150 points at 100 percent are 400 × 200 pixels.
        QCOMPARE(sheet(*page, 0)->size(), QSize(400, 200));
        // Each press takes 90 degrees off, starting again from 360, so the fourth brings the
        // document back to 0.
        const int turns[] = {270, 180, 90, 0};
        for (int turn : turns) {
            page->_rotate();
            QCOMPARE(page->_rotation(), turn);
            const QSize expected = turn % 180 ? QSize(200, 400) : QSize(400, 200);
            // The second page is checked for its size and the first for its pixmap, since the turn
            // applies to the whole document and not just to the current page.
            QCOMPARE(sheet(*page, 1)->size(), expected);
            QVERIFY(sheet(*page, 0)->has_content());
            QCOMPARE(QSize(qRound(sheet(*page, 0)->pixmap().deviceIndependentSize().width()),
                           qRound(sheet(*page, 0)->pixmap().deviceIndependentSize().height())),
                     expected);
        }
        // Leaves the first document at 270. The second must still be at 0, and the 270 must be
        // there again on return.
        page->_rotate();
        page->_select(1);
        QCOMPARE(page->_rotation(), 0);
        page->_select(0);
        QCOMPARE(page->_rotation(), 270);
        // In the width fit the turned page's height is its width.
        page->_toggle_fit();
        const int fitted = fit_zoom_for(150, 300, page->page_scroll->viewport()->width(), 0, false);
        QCOMPARE(page->zoom, fitted);
        // Emptying forgets the turns and keeps the zoom.
        page->_clear();
        QVERIFY(page->rotations.empty());
        QCOMPARE(page->zoom_field->text(), QString("%1%").arg(fitted));
        QCOMPARE(page->caption->text(), QString("Selecciona un PDF"));
        QCOMPARE(page->page_field->text(), QString());
        QCOMPARE(page->page_total->text(), QString("/ 0"));
        QVERIFY(page->cards.empty());
        QVERIFY(page->_sheet_count() == 0);
    }

    void laid_out_sizes_are_the_rendered_sizes_data()
    {
        QTest::addColumn<double>("w");
        QTest::addColumn<double>("h");
        QTest::addColumn<int>("rotate");
        QTest::addColumn<int>("zoom");
        QTest::newRow("A4 at 100") << 595.0 << 842.0 << 0 << 100;
        QTest::newRow("A4 turned at 33") << 595.0 << 842.0 << 90 << 33;
        // Sizes and zooms with fractions, where a width and a height rounded in different ways
        // would be a pixel apart.
        QTest::newRow("odd size upside down at 67") << 301.3 << 177.7 << 180 << 67;
        QTest::newRow("odd size turned at 125") << 301.3 << 177.7 << 270 << 125;
        // 40 points at 25 percent are 13 pixels, raised to the minimum of 60. The height has to
        // grow with it, to 60 × 700 / 40 = 1050.
        QTest::newRow("narrow strip at 25") << 40.0 << 700.0 << 0 << 25;
    }
    void laid_out_sizes_are_the_rendered_sizes()
    {
        QFETCH(double, w);
        QFETCH(double, h);
        QFETCH(int, rotate);
        QFETCH(int, zoom);
        const std::string p = (at("medida.pdf")).toStdString();
        // Calls the generator directly, because the file must be replaced for each row; pdf()
        // would return the one of the first row.
        test::make_pdf(p, 1, "M", 0, w, h);
        mu::Document doc = mu::open_document(p);
        mu::Page page(mu::call(fz_load_page, doc.get(), 0));
        const fz_rect b = mu::call(fz_bound_page, page.get());
        const QRectF bounds(QPointF(b.x0, b.y0), QPointF(b.x1, b.y1));
        // A quarter turn lays the page on its side, so its height becomes the width to scale from.
        const int width = sheet_width(rotate % 180 ? bounds.height() : bounds.width(), zoom);
        const QSizeF rendered = page_pixmap(page.get(), width, rotate).deviceIndependentSize();
        QCOMPARE(page_pixmap_size(bounds, width, rotate),
                 QSize(qRound(rendered.width()), qRound(rendered.height())));
    }

    // The pages near the view but out of it are drawn on the drawing thread and get their sheets when
    // done, with the pixels page_pixmap gives; a zoom change while they are being drawn rebuilds them at
    // the new size, and closing the documents meanwhile leaves no sheet behind.
    void pages_beyond_the_view_are_drawn_in_the_background()
    {
        Shown page;
        const QString file = pdf("fondo.pdf", 40, 200, 280);
        page->_load({file});
        // At 300 percent a page is 800 × 1120 pixels, taller than the window, so the page after
        // the last visible one is soon out of view.
        page->_set_zoom(300);
        settle(*page);
        page->_go_page(10);
        const auto [first, last] = page->page_scroll->pages_between(
            page->page_scroll->visible_rect().top(), page->page_scroll->visible_rect().bottom());
        const int beyond = last + 1;
        QTRY_VERIFY(page->_sheet(beyond) && page->_sheet(beyond)->has_content());
        // Shows that the sheet was filled without being seen, so the check below is about a page
        // drawn ahead of need.
        QVERIFY(!visible(*page, beyond));
        const int width = page->_sheet(beyond)->width();
        {
            // A separate document, used only to draw the page to compare with. The page is
            // declared after it and is therefore released first.
            mu::Document doc = mu::open_document(file.toStdString());
            mu::Page p(mu::call(fz_load_page, doc.get(), beyond));
            const QPixmap want = page_pixmap(p.get(), width);
            QCOMPARE(page->_sheet(beyond)->pixmap().devicePixelRatio(), want.devicePixelRatio());
            QCOMPARE(page->_sheet(beyond)->pixmap().toImage(), want.toImage());
        }
        // Its words are read on demand, from the main thread's document.
        QVERIFY(!page->_sheet(beyond)->words().empty());

        page->_go_page(20);
        // Follows the jump at once, so that pages around 20 may still be in the drawing thread
        // when the size changes.
        page->_set_zoom(150);
        settle(*page);
        page->_go_page(20);
        QTRY_VERIFY(page->_sheet(21) && page->_sheet(21)->has_content());
        // A result drawn for the old zoom must not end up in a new sheet: the pixmap's width in
        // logical pixels has to equal the sheet's.
        for (const auto& [i, s] : page->page_scroll->sheets()) {
            QCOMPARE(s->size(), page->page_scroll->sheet_rect(i).size());
            if (s->has_content())
                QCOMPARE(qRound(s->pixmap().deviceIndependentSize().width()), s->width());
        }

        page->_go_page(30);
        page->_clear();
        // Gives late results of the drawing thread time to arrive; they must be dropped, because
        // their document is gone.
        QTest::qWait(50);
        QVERIFY(page->page_scroll->sheets().empty());
    }

    void only_sheets_near_the_view_are_rendered()
    {
        Shown page;
        page->_load({pdf("largo.pdf", 300, 100, 140)});
        page->_set_zoom(500);
        settle(*page);
        QCOMPARE(page->_sheet_count(), 300);
        // Every frame has its final size and place: the column is as tall as all pages together.
        const PageSheet* first = sheet(*page, 0);
        QCOMPARE(first->width(), sheet_width(100, 500));
        // The frames lie 14 pixels apart, so page i starts i × (frame height + 14) below the
        // first. The places are thus exact for pages that have never been drawn.
        const int frame_h = page->page_scroll->frame_rect(0).height();
        QVERIFY(page->page_scroll->content_size().height() >= 300 * (frame_h + 14));
        QCOMPARE(page->page_scroll->frame_rect(299).y(),
                 page->page_scroll->frame_rect(0).y() + 299 * (frame_h + 14));
        // No widget per page: only the pages near the view have sheets.
        QVERIFY(int(page->page_scroll->sheets().size()) < 20);

        const int view_h = page->page_scroll->viewport()->height();
        // Within RENDER_SCREENS of the view on either side, at most, and at least the visible ones.
        const int bound = static_cast<int>((2 * RENDER_SCREENS + 1) * view_h) / (frame_h + 14) + 3;
        // The size in bytes of one drawn sheet. All pages here are equally large, so the limit for
        // the sheets also gives one for the memory.
        const qint64 one =
            qint64(first->pixmap().width()) * first->pixmap().height() * first->pixmap().depth() / 8;
        QVERIFY(first->has_content());
        QVERIFY(with_content(*page) <= bound);
        QVERIFY(pixmap_bytes(*page) <= bound * one);

        // Scrolling to the middle: the sheets there are rendered after a short pause, the first released.
        QScrollBar* bar = page->page_scroll->verticalScrollBar();
        bar->setValue(bar->maximum() / 2);
        QTRY_VERIFY(!page->_render_timer->isActive());
        for (int i = 0; i < 300; ++i)
            if (visible(*page, i))
                QVERIFY2(page->_sheet(i) && page->_sheet(i)->has_content(),
                         qPrintable(QString("sheet %1").arg(i)));
        // Page 5 is far from the middle and must have lost its sheet. Page 0 may keep one only
        // while it is the current page.
        QVERIFY(!page->_sheet(5));
        QVERIFY(!page->_sheet(0) || page->page_index == 0);
        // One more than before, because the current page is kept in addition to those near the
        // view.
        QVERIFY(with_content(*page) <= bound + 1);
        QVERIFY(pixmap_bytes(*page) <= (bound + 1) * one);

        // The current page keeps its pixmap and its selection wherever the column is scrolled.
        page->_go_page(200);
        QVERIFY(visible(*page, 200));
        PageSheet* current = sheet(*page, 200);
        QVERIFY(current->has_content());
        QVERIFY(!current->words().empty());
        const QString first_word = current->words()[0].text;
        // The word boxes are in the sheet's own coordinates, so the centre can be clicked as it
        // is; a click selects the whole word.
        QTest::mouseClick(current, Qt::LeftButton, {}, current->words()[0].box.center());
        QCOMPARE(current->selected_text(), first_word);
        // Takes page 200 far out of range. The pointer stays valid only because the sheet of the
        // current page is never released, which the next checks depend on.
        bar->setValue(0);
        QTRY_VERIFY(!page->_render_timer->isActive());
        QVERIFY(page->_sheet(0) && page->_sheet(0)->has_content());
        QVERIFY(current->has_content());
        QVERIFY(page->_copy_selection());
        QCOMPARE(QApplication::clipboard()->text(), first_word);
        QVERIFY(with_content(*page) <= bound + 1);
    }

    // Going to a page shows its top when it is taller than the view; a page that fits is brought in as
    // little as needed, with 48 pixels to spare.
    void going_to_a_page_data()
    {
        QTest::addColumn<int>("zoom");
        QTest::addColumn<QString>("how");
        QTest::newRow("taller than the view, by the Down key") << 300 << "down";
        QTest::newRow("taller than the view, by the page field") << 300 << "field";
        QTest::newRow("taller than the view, back up") << 300 << "up";
        QTest::newRow("that fits, by the Down key") << 50 << "down";
        QTest::newRow("that fits, by the page field") << 50 << "field";
    }
    void going_to_a_page()
    {
        QFETCH(int, zoom);
        QFETCH(QString, how);
        Shown page;
        page->_load({pdf("alta.pdf", 12, 200, 280)});
        page->_set_zoom(zoom);
        // The positions checked below need the final layout, so the rebuild has to be over before
        // the page changes.
        settle(*page);
        const PageColumn* column = page->page_scroll;
        const QScrollBar* bar = column->verticalScrollBar();
        const int view_h = column->viewport()->height();
        // At 300 percent a page is 1120 pixels tall and exceeds the view; at 50 percent it is 187
        // and fits.
        const bool tall = column->frame_rect(0).height() > view_h;
        // The first page is shown from the top of the column.
        QCOMPARE(bar->value(), 0);
        int target = 1;
        if (how == "down") {
            key(*page, Qt::Key_Down);
        } else if (how == "up") {
            // Starts beyond the target, so that Up has to bring in a page that lies above the
            // view.
            page->_go_page(6);
            key(*page, Qt::Key_Up);
            target = 5;
        } else {
            target = 9;
            page->page_field->setFocus();
            page->page_field->selectAll();
            QTest::keyClicks(page->page_field, "10");
            QTest::keyClick(page->page_field, Qt::Key_Return);
        }
        QCOMPARE(page->page_index, target);
        const QRect frame = column->frame_rect(target);
        if (tall) {
            QCOMPARE(bar->value(), frame.top());
        } else {
            QVERIFY(column->visible_rect().contains(frame));
            // As little as needed: the frame's bottom (and its margin) at the bottom of the view, or the
            // view unmoved when the frame was already in it.
            QVERIFY(bar->value() == 0 || bar->value() == frame.bottom() + 48 - view_h + 1);
        }
        QVERIFY(page->_sheet(target) && page->_sheet(target)->has_content());
    }

    // The empty message stands centred in the page column, on a new page and after the list was emptied,
    // and stays so when the column is resized.
    void empty_message_is_centred()
    {
        Shown page;
        const auto centred = [&page] {
            const QLabel* message = page->page_scroll->message();
            const QWidget* view = page->page_scroll->viewport();
            return message->isVisible() && message->text() == QString("Añade PDFs para verlos aquí") &&
                   qAbs(message->geometry().center().x() - view->width() / 2) <= 1;
        };
        QVERIFY(centred());
        page->_load({pdf("vacio_luego.pdf", 1)});
        page->_clear();
        QVERIFY(centred());
        page->resize(1000, 650);
        QTRY_VERIFY(centred());
    }

    // The thumbnail column's scroll bar has no arrow buttons: it is its track and its handle only.
    void thumbnail_scroll_bar_has_no_arrows()
    {
        for (bool dark : {false, true}) {
            // Set before the viewer is built, because its style sheets take the colours at the
            // time they are made.
            use_theme(dark);
            Shown page;
            QStringList files;
            // 14 cards at two to a row make 7 rows, more than the window's height holds, so the
            // scroll bar is needed. The second theme finds the same files again.
            for (int i = 0; i < 14; ++i)
                files << pdf(QString("t%1.pdf").arg(i), 1);
            page->_load(files);
            QScrollBar* bar = page->scroll->verticalScrollBar();
            QTRY_VERIFY(bar->isVisible());
            const QImage image = bar->grab().toImage();
            const QColor rail(RAIL), line(LINE);
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    // Smoothed edges mix the colours of track and handle, and each channel of a
                    // mix lies between theirs. An arrow in another colour would fall outside that
                    // range.
                    const auto between = [](int v, int a, int b) {
                        return v >= std::min(a, b) && v <= std::max(a, b);
                    };
                    QVERIFY2(between(c.red(), rail.red(), line.red()) &&
                                 between(c.green(), rail.green(), line.green()) &&
                                 between(c.blue(), rail.blue(), line.blue()),
                             qPrintable(QString("%1 at %2, %3").arg(c.name()).arg(x).arg(y)));
                }
        }
        // Leaves the light theme set for the tests that follow, whatever the loop ended with.
        use_theme(false);
    }

    // A page built to be slow to draw, or as a decompression bomb, shows as a blank sheet of its size; the
    // thumbnail of a document whose first page is slow is blank too, and the other pages are drawn.
    void slow_pages_show_blank_data()
    {
        QTest::addColumn<int>("kind");
        // The enum is passed as an int, which a test table can hold without registering a type,
        // and is turned back in the test.
        QTest::newRow("formularios") << int(test::Slow::Forms);
        QTest::newRow("imagen flate") << int(test::Slow::FlateImage);
        QTest::newRow("imagen jpeg") << int(test::Slow::DctImage);
        QTest::newRow("contenido flate") << int(test::Slow::FlateContent);
    }
    void slow_pages_show_blank()
    {
        QFETCH(int, kind);
        const QString file = at("lenta.pdf");
        // The first and third pages are slow and the second is an ordinary one. The file is
        // replaced for each row, with another kind of slow page.
        test::make_slow_pdf(file.toStdString(), {true, false, true}, test::Slow(kind));
        Shown page;
        page->_load({file});
        QCOMPARE(int(page->docs.size()), 1);
        QVERIFY(page->_sheet(0));
        QVERIFY(!page->_sheet(0)->has_content());
        QVERIFY(page->_sheet(0)->words().empty());
        // The ordinary page must be drawn although the one before it was given up.
        QVERIFY(sheet(*page, 1)->has_content());
        // The thumbnail is a blank page of the first page's size.
        const QPixmap thumb = page->cards[0]->findChildren<QLabel*>().at(0)->pixmap();
        QCOMPARE(qRound(thumb.deviceIndependentSize().width()), page->_thumb_w);
        // The blank thumbnail keeps the shape of the 200 × 280 page: with a width of 150 it is 210
        // tall.
        QCOMPARE(qRound(thumb.deviceIndependentSize().height()), qRound(page->_thumb_w * 280 / 200.0));
        const QImage blank = thumb.toImage();
        QCOMPARE(blank.pixelColor(blank.width() / 2, blank.height() / 2), QColor(Qt::white));
        // A blank page is still a page to the keys, which go over all three as usual.
        key(*page, Qt::Key_Down);
        key(*page, Qt::Key_Down);
        QCOMPARE(page->page_index, 2);
        QVERIFY(!sheet(*page, 2)->has_content());
        // The sheets keep their size, and the column its layout.
        QCOMPARE(page->_sheet(2)->size(), page->page_scroll->sheet_rect(2).size());
    }

    void copy_the_selection_of_the_current_page()
    {
        Shown page;
        page->_load({pdf("uno.pdf")});
        // A known text, so it can be seen that copying without a selection leaves the clipboard
        // alone.
        QApplication::clipboard()->setText("antes");
        key(*page, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QString("antes"));

        PageSheet* one = sheet(*page, 1);
        // Each page is labelled with the file's name and its number from 1, so the second page
        // holds the two words "uno.pdf" and "2".
        const WordList words = one->words();
        QCOMPARE(words.size(), size_t(2));
        // The press lands on the first word and the release on the second, so the selection takes
        // in both. The press also makes this page the current one, the page that Ctrl+C copies
        // from.
        QTest::mousePress(one, Qt::LeftButton, {}, words[0].box.center());
        QTest::mouseMove(one, words[1].box.center());
        QTest::mouseRelease(one, Qt::LeftButton, {}, words[1].box.center());
        QCOMPARE(page->page_index, 1);
        page->setFocus();
        key(*page, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QString("uno.pdf 2"));
    }

    void recognize_a_scanned_page()
    {
        // Clear large text drawn into an image: the page has no text layer.
        QImage image(800, 400, QImage::Format_RGB888);
        image.fill(Qt::white);
        {
            // The painter lives in a block of its own, so it has finished with the image before
            // the PDF is made from it.
            QPainter p(&image);
            QFont font("DejaVu Sans");
            font.setPixelSize(80);
            p.setFont(font);
            p.setPen(Qt::black);
            p.drawText(QRect(0, 0, 800, 400), Qt::AlignCenter, "Hola mundo");
        }
        const QString scanned = at("escaneo.pdf");
        test::make_image_pdf(scanned.toStdString(), image, 400, 200);

        Shown page;
        ScriptedDialogs d;
        // No document is loaded yet. This leaves the first entry in asked, and the counts of 1
        // further down show that no message has been added since.
        page->_extract_text();
        QCOMPARE(d.asked.back().text, QString("Selecciona un PDF para extraer el texto."));
        page->_load({scanned});
        QVERIFY(sheet(*page, 0)->words().empty());
        page->_extract_text();
        QVERIFY(!page->overlay()->isVisible());
        // The recognized words become the sheet's own words, so they can be selected like those of
        // a text layer.
        const WordList words = sheet(*page, 0)->words();
        QStringList texts;
        for (const PageWord& w : words)
            texts << w.text;
        QCOMPARE(texts, (QStringList{"Hola", "mundo"}));
        // The boxes must be in the sheet's coordinates; those of the recognized image would reach
        // beyond the sheet if its scale differed.
        for (const PageWord& w : words)
            QVERIFY(sheet(*page, 0)->rect().contains(w.box));
        QCOMPARE(page->hint->text(),
                 QString("Arrastra sobre la hoja para subrayar el texto. Ctrl+C o clic derecho lo copia."));
        QCOMPARE(int(d.asked.size()), 1);

        // A page with a text layer is not recognized: no overlay, no message.
        page->_load({pdf("uno.pdf")});
        page->_select(1);
        const WordList layer = sheet(*page, 0)->words();
        page->_extract_text();
        QCOMPARE(sheet(*page, 0)->words().size(), layer.size());
        QCOMPARE(int(d.asked.size()), 1);

        // A blank scanned page: nothing found.
        QImage blank(200, 200, QImage::Format_RGB888);
        blank.fill(Qt::white);
        test::make_image_pdf(at("blanco.pdf").toStdString(), blank, 200, 200);
        page->_load({at("blanco.pdf")});
        // Loading keeps the selection, so the third document has to be chosen before its text is
        // asked for.
        page->_select(2);
        page->_extract_text();
        QCOMPARE(d.asked.back().text, QString("No se encontró texto en esta hoja."));
    }

    void save_a_copy()
    {
        Shown page;
        ScriptedDialogs d;
        page->_save_copy();
        QCOMPARE(d.asked.back().text, QString("Selecciona un PDF para guardar."));

        const QString source = pdf("informe.pdf", 2);
        // Sets permissions unlikely to be the default for a new file, so the comparison below
        // shows that the copy took them over.
        QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        page->_load({source});
        // The turn belongs to the view alone: the copy must still equal the source byte for byte.
        page->_rotate();
        const QString target = at("salida/copia.pdf");
        QDir().mkpath(at("salida"));
        {
            // The target exists already with other contents, which the copy has to replace
            // completely.
            QFile old(target);
            old.open(QIODevice::WriteOnly);
            old.write("contenido viejo");
        }
        d.answer_files({target});
        page->_save_copy();
        // The last entry is the message that reports the result; the save dialog is the one before
        // it.
        const auto& asked = d.asked[d.asked.size() - 2];
        QCOMPARE(asked.caption, QString("Guardar copia"));
        QCOMPARE(asked.filter, QString("PDF (*.pdf)"));
        QCOMPARE(asked.proposed, at("informe_copia.pdf"));
        QCOMPARE(d.asked.back().kind, Peticion::Informacion);
        QCOMPARE(d.asked.back().text, "Guardado en:\n" + target);
        QFile a(source), b(target);
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        QCOMPARE(b.readAll(), a.readAll());
        QCOMPARE(QFileInfo(target).permissions(), QFileInfo(source).permissions());
        QCOMPARE(QFileInfo(target).lastModified(), QFileInfo(source).lastModified());
        // Nothing but the copy may remain in the folder. Hidden files are listed too, so a
        // temporary file with a leading dot would be noticed.
        QCOMPARE(QDir(at("salida")).entryList(QDir::Files | QDir::Hidden), QStringList{"copia.pdf"});

        // Failures: the source itself, a folder that does not exist.
        d.answer_files({source});
        page->_save_copy();
        QCOMPARE(d.asked.back().kind, Peticion::Aviso);
        QVERIFY(d.asked.back().text.startsWith("No se pudo guardar.\n"));
        // The message must go on after its heading, that is, give a reason.
        QVERIFY(d.asked.back().text.size() > QString("No se pudo guardar.\n").size());
        QFile again(source);
        QVERIFY(again.open(QIODevice::ReadOnly));
        // The earlier copy, read again from its start, serves as the reference for the source's
        // contents.
        QCOMPARE(again.readAll(), b.seek(0) ? b.readAll() : QByteArray());
        // The missing folder is reported, not created.
        d.answer_files({at("no/existe/copia.pdf")});
        page->_save_copy();
        QCOMPARE(d.asked.back().kind, Peticion::Aviso);
        QVERIFY(!QFile::exists(at("no/existe/copia.pdf")));
        // A read-only file is not replaced.
        const QString locked = at("salida/protegida.pdf");
        {
            QFile old(locked);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("protegida");
        }
        // Done after the block above has closed the file, since the text could not be written once
        // it is read-only.
        QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ReadGroup));
        d.answer_files({locked});
        page->_save_copy();
        QCOMPARE(d.asked.back().text, "No se pudo guardar.\nEl archivo es de solo lectura: " + locked);
        QFile kept(locked);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("protegida"));
        QCOMPARE(QDir(at("salida")).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{"copia.pdf", "protegida.pdf"}));
        // Cancelled: nothing.
        const size_t n = d.asked.size();
        // Cancelling adds the dialog itself to the record and no message after it.
        d.answer_cancel();
        page->_save_copy();
        QCOMPARE(d.asked.size(), n + 1);
    }

    // A write that runs out of room tells why, and leaves nothing behind. A file size limit stands for a
    // full disk: the writes past it fail with the system's reason, the first of them only coming up short.
    void save_a_copy_that_runs_out_of_room()
    {
        const QString source = at("grande.bin");
        {
            QFile big(source);
            QVERIFY(big.open(QIODevice::WriteOnly));
            QCOMPARE(big.write(QByteArray(3 << 20, 'x')), qint64(3 << 20));
        }
        QVERIFY(QDir().mkpath(at("lleno")));
        const QString target = at("lleno/copia.pdf");
#if defined(_WIN32)
        QSKIP("Windows has no per-process limit of file size to make a write run out of room");
#else
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit small = old;
        small.rlim_cur = (1 << 20) + 300000; // not a whole number of the copy's blocks
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        QString error;
        try {
            copy_file_safely(source, target);
        } catch (const std::exception& e) {
            error = QString::fromStdString(e.what());
        }
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, old_handler);
        QCOMPARE(error, "No se pudo escribir el archivo: " + target + " (" + qt_error_string(EFBIG) + ")");
        QCOMPARE(QDir(at("lleno")).entryList(QDir::Files | QDir::Hidden), QStringList{});
#endif
    }

    void print_the_current_document()
    {
        Shown page;
        ScriptedDialogs d;
        page->_print();
        QCOMPARE(d.asked.back().text, QString("Selecciona un PDF para imprimir."));
        page->_load({pdf("ancha.pdf", 2, 300, 150)});

        // Cancelling the print dialog prints nothing and says nothing.
        page->_print();
        QCOMPARE(d.asked.back().kind, Peticion::Imprimir);
        QCOMPARE(d.asked.back().title, QString("Imprimiendo · 1 PDF · 2 hojas"));
        QVERIFY(!page->_job);
        // The two entries are the message without a document and the cancelled dialog; there is no
        // report of a print.
        QCOMPARE(int(d.asked.size()), 2);

        // Printed to a file with the document's turn: the wide page's line of text runs down the sheet.
        page->_rotate();
        const QString out = at("impreso.pdf");
        d.print_output = out;
        d.answer_print();
        page->_print();
        // Printing goes on after _print has returned, and _job exists for as long as it runs. The
        // wait below runs the event loop that carries it on.
        QVERIFY(page->_job);
        QTRY_VERIFY_WITH_TIMEOUT(!page->_job, 20000);
        QCOMPARE(d.asked.back().text, QString("Listo, el documento se envió a la impresora."));
        QVERIFY(!page->overlay()->isVisible());
        QCOMPARE(test::page_count(out.toStdString()), 2);
        mu::Document printed = mu::open_document(out.toStdString());
        mu::Page sheet(mu::call(fz_load_page, printed.get(), 0));
        const QImage image = page_pixmap(sheet.get(), 300).toImage();
        // Grows into the bounding box of the dark pixels. It starts empty, and uniting an empty
        // rectangle with another gives the other, so the first dark pixel sets it.
        QRect ink;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < 128)
                    ink |= QRect(x, y, 1, 1);
        QVERIFY(!ink.isEmpty());
        // A line of text is much longer than it is high, so a box taller than wide means that the
        // text was turned with the page.
        QVERIFY2(ink.height() > ink.width(),
                 qPrintable(QString("%1 × %2").arg(ink.width()).arg(ink.height())));
    }
};

int main(int argc, char** argv)
{
    // A screen of device pixel ratio 2, as on a high-density display: the sheets' sizes worked out from
    // the page bounds must still be those of their rendered pixmaps, and those pixmaps hold four times the
    // pixels.
    qputenv("QT_SCALE_FACTOR", "2");
    // Qt reads the scale factor when the application object is created, so the variable has to be
    // set before this.
    QApplication app(argc, argv);
    TestViewer test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_viewer.moc"
