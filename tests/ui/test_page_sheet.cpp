// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/page_sheet.h"

#include "models/mupdf.h"
#include "support/pdfgen.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

using namespace brisvane;

// Lets word lists travel through the test tables as QVariant values, which addColumn and QFETCH
// need. The macro has to stand outside any namespace and before the first use of the type in a
// table.
Q_DECLARE_METATYPE(brisvane::WordList)

namespace {

// Builds a word with its box in sheet pixels. QRect counts its last pixel as inside, so x 10 with
// width 30 covers 10 to 39, and the edge cases below count on that.
PageWord word(const char* text, int x, int y, int w, int h)
{
    return {QString::fromUtf8(text), QRect(x, y, w, h)};
}

// Two lines of two words; the second word is wide, so its centre lies far to the right.
WordList two_lines()
{
    // The box centres, rounded down by QRect::center, are Uno (24,15), dos (149,15), tres (24,45)
    // and cuatro (84,45). The nearest-centre rows and the drags are worked out from these numbers.
    return {word("Uno", 10, 10, 30, 12), word("dos", 50, 10, 200, 12), word("tres", 10, 40, 30, 12),
            word("cuatro", 60, 40, 50, 12)};
}

// A page of one colour in 24-bit rows, as page_pixmap makes them.
QPixmap blank(int w, int h, QColor colour = Qt::white)
{
    QImage rows(w, h, QImage::Format_RGB888);
    // A new QImage has undefined contents, so the fill has to come before any pixel is compared.
    rows.fill(colour);
    // NoFormatConversion asks Qt to keep the 24-bit format; otherwise the pixmap could be turned
    // into a 32-bit one and the tests would paint another kind of page.
    return QPixmap::fromImage(rows, Qt::NoFormatConversion);
}

// A window holding one sheet at its top-left corner; it records the keys the sheet passes on.
class Host : public QWidget {
public:
    // Takes ownership of the sheet through setParent, so the sheet must come from new. The parent
    // is set before show() because a child added to a window already visible would stay hidden.
    explicit Host(PageSheet* sheet)
    {
        sheet->setParent(this);
        sheet->move(0, 0);
        resize(sheet->size() + QSize(40, 40));
        show();
    }
    // Keys that reached the window, in order. Qt offers a key to the parent only when the child
    // ignored it, so an entry here means the sheet did not use that key.
    QList<int> passed_keys;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // QTest presses the modifier keys themselves before the key; those are not of interest here.
        const int key = event->key();
        // Without this filter Ctrl+A would record two keys, Control and A, and the comparisons
        // with a single key would fail.
        if (key != Qt::Key_Control && key != Qt::Key_Shift && key != Qt::Key_Alt && key != Qt::Key_Meta)
            passed_keys.append(key);
    }
};

// What the context menu opened for a request at `local` offered. The menu is closed at once, after its one
// entry was chosen when `choose` is set and the entry is enabled.
struct MenuSeen {
    // Stays false when no visible menu was found; the other fields then keep their defaults and
    // mean nothing.
    bool seen = false;
    QStringList entries;
    // Read before the entry is triggered, so it tells the state in which the menu was offered.
    bool enabled = false;
    // Top-left corner of the menu in global coordinates.
    QPoint pos;
};
// Sends a mouse context-menu request to the sheet and reports on the menu that appears. The
// coordinates are the sheet's own; the global position is derived from them.
MenuSeen open_context_menu(PageSheet& sheet, QPoint local, bool choose)
{
    MenuSeen result;
    // Queued before the request is sent, because sendEvent returns only when the sheet has handled
    // it. The event loop that runs while the menu is open fires the timer, which fills in the
    // result held by reference; closing the menu lets the request finish.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* menu = qobject_cast<QMenu*>(w);
            // Other top-level widgets, such as the Host window, and menus that are not showing are
            // passed over.
            if (!menu || !menu->isVisible())
                continue;
            result.seen = true;
            result.pos = menu->pos();
            for (QAction* a : menu->actions())
                result.entries.append(a->text());
            // first() on an empty list is not allowed, so a menu without entries is reported as
            // seen but not enabled.
            if (!menu->actions().isEmpty()) {
                QAction* entry = menu->actions().first();
                result.enabled = entry->isEnabled();
                if (choose && entry->isEnabled())
                    entry->trigger();
            }
            menu->close();
        }
    });
    QContextMenuEvent request(QContextMenuEvent::Mouse, local, sheet.mapToGlobal(local));
    QApplication::sendEvent(&sheet, &request);
    return result;
}

} // namespace

// Qt Test calls each private slot as a test. A slot whose name ends in _data fills a table, and
// the slot of the same name without the ending runs once for each row.
class TestPageSheet : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test and every row. Finding "antes" on the clipboard afterwards therefore
    // means that nothing was copied.
    void init() { QGuiApplication::clipboard()->setText(QStringLiteral("antes")); }

    void word_at_data()
    {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<int>("expected");
        // The rows fix two steps: a box grown by 3 pixels on each side wins first, and outside all
        // of them the nearest centre does. For dos, which covers x 50 to 249 and y 10 to 21, the
        // grown box runs from 47 to 252 and from 7 to 24.
        QTest::newRow("inside a box") << QPoint(15, 15) << 0;
        // 2 pixels left of the wide word, whose centre is far away; the first word's centre is nearer.
        QTest::newRow("margin hit beats a nearer centre") << QPoint(48, 16) << 1;
        // Points on the wide word's grown border, all nearer the first word's centre.
        QTest::newRow("left edge of the grown box counts") << QPoint(47, 15) << 1;
        QTest::newRow("corner of the grown box counts") << QPoint(47, 7) << 1;
        QTest::newRow("bottom edge of the grown box counts") << QPoint(60, 24) << 1;
        // At x 46 the point has just left the grown box of dos. Uno's centre is 22 pixels away and
        // that of dos 103, so the answer flips to 0.
        QTest::newRow("one left of the grown box: nearest centre") << QPoint(46, 15) << 0;
        // Squared distances from (60,25) are 1396 to Uno, 1696 to tres and 976 to cuatro, so
        // cuatro wins although dos lies right above the point.
        QTest::newRow("one below the grown box: nearest centre") << QPoint(60, 25) << 3;
        QTest::newRow("outside every box: nearest centre") << QPoint(300, 100) << 1;
        QTest::newRow("left of the page: nearest centre") << QPoint(-500, 44) << 2;
        // Uno and tres both have their centres exactly 15 pixels away, and neither grown box
        // reaches y 30.
        QTest::newRow("equal distances: lowest index") << QPoint(24, 30) << 0;
    }
    // Asks the free function and the sheet's own method the same question, so the two cannot drift
    // apart.
    void word_at()
    {
        QFETCH(QPoint, point);
        QFETCH(int, expected);
        QCOMPARE(brisvane::word_at(two_lines(), point), expected);
        PageSheet sheet(blank(300, 80), two_lines());
        QCOMPARE(sheet._word_at(point), expected);
    }

    // With no words there is no nearest one; callers have to expect -1 before using the result as
    // an index.
    void word_at_without_words() { QCOMPARE(brisvane::word_at({}, QPoint(5, 5)), -1); }

    void selected_text_lines_data()
    {
        QTest::addColumn<WordList>("words");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("expected");
        QTest::newRow("side by side: one space")
            << WordList{word("a", 0, 0, 20, 10), word("b", 30, 0, 20, 10)} << 0 << 1 << "a b";
        // The limit for a new line is the larger of 6 pixels and half the height of the word being
        // added. Here half of 10 is 5, so 6 applies, and a word exactly 6 lower does not exceed
        // it.
        QTest::newRow("6 lower stays on the line")
            << WordList{word("a", 0, 0, 20, 10), word("b", 30, 6, 20, 10)} << 0 << 1 << "a b";
        QTest::newRow("7 lower starts a line")
            << WordList{word("a", 0, 0, 20, 10), word("b", 0, 7, 20, 10)} << 0 << 1 << "a\nb";
        // For b half the height is 10 and it lies 10 lower than a, which is not more, so it stays.
        // c lies 11 lower than b and breaks.
        QTest::newRow("tall word: half its height rules")
            << WordList{word("a", 0, 0, 20, 10), word("b", 0, 10, 20, 20), word("c", 0, 21, 20, 20)} << 0 << 2
            << "a b\nc";
        // Half of 15 counts as 7, and 8 is more than that. Rounding up to 8 would keep both words
        // on one line.
        QTest::newRow("odd height: half rounded down")
            << WordList{word("a", 0, 0, 20, 10), word("b", 0, 8, 20, 15)} << 0 << 1 << "a\nb";
        QTest::newRow("higher word continues the line")
            << WordList{word("a", 0, 100, 20, 10), word("b", 300, 0, 20, 10)} << 0 << 1 << "a b";
        // A word 55 pixels lower would normally break the line; after a word whose top is negative
        // it does not.
        QTest::newRow("negative top never breaks")
            << WordList{word("a", 0, -5, 20, 10), word("b", 0, 50, 20, 10)} << 0 << 1 << "a b";
        QTest::newRow("reversed ends") << two_lines() << 3 << 0 << "Uno dos\ntres cuatro";
        QTest::newRow("inner stretch") << two_lines() << 1 << 2 << "dos\ntres";
        QTest::newRow("one word") << two_lines() << 2 << 2 << "tres";
        // Both ends are 0, which is no valid index in an empty list, and still the result has to
        // be an empty text.
        QTest::newRow("no words") << WordList{} << 0 << 0 << "";
    }
    void selected_text_lines()
    {
        QFETCH(WordList, words);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, expected);
        QCOMPARE(words_text(words, from, to), expected);
    }

    // The numbers are word indexes: the one pressed on and the one released on.
    void drag_selects_in_reading_order_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("expected");
        QTest::newRow("forwards") << 0 << 3 << "Uno dos\ntres cuatro";
        QTest::newRow("backwards") << 3 << 0 << "Uno dos\ntres cuatro";
        QTest::newRow("backwards within a line") << 1 << 0 << "Uno dos";
        QTest::newRow("down one word") << 1 << 2 << "dos\ntres";
        QTest::newRow("press without moving") << 2 << 2 << "tres";
    }
    // Plays each drag as press, two moves and release at box centres, then checks the text, the
    // stored ends and the focus.
    void drag_selects_in_reading_order()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, expected);
        const WordList words = two_lines();
        auto* sheet = new PageSheet(blank(300, 80), words);
        Host host(sheet);
        const QPoint start = words[from].box.center();
        const QPoint end = words[to].box.center();
        QTest::mousePress(sheet, Qt::LeftButton, {}, start);
        // A stop halfway shows that the end follows the last move. From word 0 to 3 the midpoint
        // is (54,30), equally far from three centres, so it counts as Uno; only the next move
        // reaches cuatro.
        QTest::mouseMove(sheet, (start + end) / 2);
        QTest::mouseMove(sheet, end);
        QTest::mouseRelease(sheet, Qt::LeftButton, {}, end);
        QCOMPARE(sheet->selected_text(), expected);
        // The ends stay in the order of the drag, (3,0) for a backwards one, while the text comes
        // out in reading order. Code using the pair must not assume that the first is the smaller.
        QCOMPARE(sheet->selection(), std::optional(std::pair{from, to}));
        // The press has to give the sheet the focus, or a Ctrl+C typed afterwards would not arrive
        // there.
        QCOMPARE(host.focusWidget(), sheet);

        // Moving after the release changes nothing; a new press starts afresh from its own word.
        QTest::mouseMove(sheet, QPoint(15, 15));
        QCOMPARE(sheet->selected_text(), expected);
        // No box is near (290,70), and the centre of dos is the nearest. Had the old start been
        // kept, the text would hold more than this one word.
        QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(290, 70));
        QCOMPARE(sheet->selected_text(), QStringLiteral("dos"));
    }

    void drag_on_a_real_page()
    {
        const std::string path = test::temp_dir() + "/dos_lineas.pdf";
        test::make_content_pdf(path, 300, 200,
                               "BT /F1 20 Tf 30 150 Td (Primera linea) Tj ET\n"
                               "BT /F1 20 Tf 30 100 Td (Segunda linea) Tj ET\n");
        mu::Document doc = mu::open_document(path);
        mu::Page page(mu::call(fz_load_page, doc.get(), 0));
        // Pixmap and words are made for the same width of 400; with different widths the boxes
        // would not lie over the drawn text.
        auto* sheet = new PageSheet(page_pixmap(page.get(), 400), pdf_words(page.get(), 400));
        Host host(sheet);
        QCOMPARE(sheet->width(), 400);
        QCOMPARE(sheet->words().size(), std::size_t{4});
        // From the margin above the first word to the margin below the last one.
        QTest::mousePress(sheet, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseMove(sheet, QPoint(395, 260));
        QTest::mouseRelease(sheet, Qt::LeftButton, {}, QPoint(395, 260));
        QTest::keyClick(sheet, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Primera linea\nSegunda linea"));
    }

    void keys_data()
    {
        QTest::addColumn<bool>("selected");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<bool>("passed_on");
        const int ctrl = Qt::ControlModifier;
        // Rows with a selection have Uno and dos selected. Holding Ctrl is what matters for C:
        // Shift or Alt on top of it does not stop the copy.
        QTest::newRow("Ctrl+C copies") << true << int(Qt::Key_C) << ctrl << "Uno dos" << false;
        QTest::newRow("Ctrl+Shift+C copies")
            << true << int(Qt::Key_C) << int(ctrl | Qt::ShiftModifier) << "Uno dos" << false;
        QTest::newRow("Ctrl+Alt+C copies")
            << true << int(Qt::Key_C) << int(ctrl | Qt::AltModifier) << "Uno dos" << false;
        QTest::newRow("C alone passes on") << true << int(Qt::Key_C) << 0 << "antes" << true;
        // With nothing to copy the key goes on to the parent and the old clipboard text survives.
        QTest::newRow("Ctrl+C without a selection passes on")
            << false << int(Qt::Key_C) << ctrl << "antes" << true;
        QTest::newRow("Ctrl+A passes on") << true << int(Qt::Key_A) << ctrl << "antes" << true;
        QTest::newRow("arrow passes on") << true << int(Qt::Key_Down) << 0 << "antes" << true;
    }
    void keys()
    {
        QFETCH(bool, selected);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, clipboard);
        QFETCH(bool, passed_on);
        const WordList words = two_lines();
        auto* sheet = new PageSheet(blank(300, 80), words);
        Host host(sheet);
        sheet->setFocus();
        if (selected) {
            QTest::mousePress(sheet, Qt::LeftButton, {}, words[0].box.center());
            QTest::mouseMove(sheet, words[1].box.center());
            QTest::mouseRelease(sheet, Qt::LeftButton, {}, words[1].box.center());
        }
        // Taken just before the key, so the last check covers both cases: no key may create,
        // change or clear a selection.
        const auto before = sheet->selection();
        QTest::keyClick(sheet, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
        QCOMPARE(host.passed_keys, passed_on ? QList<int>{key} : QList<int>{});
        QCOMPARE(sheet->selection(), before);
    }

    void context_menu_data()
    {
        QTest::addColumn<bool>("with_words");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("with a selection") << true << true << true;
        QTest::newRow("words but no selection") << true << false << false;
        QTest::newRow("no words") << false << false << false;
    }
    // Opens the menu away from the selected word, at (150,30), and chooses its entry. A disabled
    // entry is not triggered, so the clipboard then keeps its old text.
    void context_menu()
    {
        QFETCH(bool, with_words);
        QFETCH(bool, selected);
        QFETCH(bool, enabled);
        auto* sheet = new PageSheet(blank(300, 80), with_words ? two_lines() : WordList{});
        Host host(sheet);
        if (selected)
            QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(20, 45));
        const QPoint at(150, 30);
        const MenuSeen menu = open_context_menu(*sheet, at, true);
        QVERIFY(menu.seen);
        QCOMPARE(menu.entries, QStringList{QStringLiteral("Copiar")});
        QCOMPARE(menu.enabled, enabled);
        // The menu opens at the point of the request, not at the selected word.
        QCOMPARE(menu.pos, sheet->mapToGlobal(at));
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 enabled ? QStringLiteral("tres") : QStringLiteral("antes"));
    }

    void press_runs_the_callback_data()
    {
        QTest::addColumn<bool>("with_words");
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("runs");
        QTest::addColumn<bool>("selects");
        QTest::newRow("left press on words") << true << int(Qt::LeftButton) << 1 << true;
        QTest::newRow("left press without words") << false << int(Qt::LeftButton) << 1 << false;
        QTest::newRow("right press") << true << int(Qt::RightButton) << 0 << false;
        QTest::newRow("middle press") << true << int(Qt::MiddleButton) << 0 << false;
    }
    // A full drag is made with each button, so a button that should not select gets every chance
    // to do so. The callback counts presses, not moves or releases.
    void press_runs_the_callback()
    {
        QFETCH(bool, with_words);
        QFETCH(int, button);
        QFETCH(int, runs);
        QFETCH(bool, selects);
        auto* sheet = new PageSheet(blank(300, 80), with_words ? two_lines() : WordList{});
        Host host(sheet);
        int count = 0;
        sheet->_on_press = [&] { ++count; };
        QTest::mousePress(sheet, Qt::MouseButton(button), {}, QPoint(20, 15));
        QTest::mouseMove(sheet, QPoint(80, 45));
        QTest::mouseRelease(sheet, Qt::MouseButton(button), {}, QPoint(80, 45));
        QCOMPARE(count, runs);
        QCOMPARE(sheet->selection().has_value(), selects);
    }

    // The text cursor shows whether there are words to select, and each way of changing the words
    // has to update it: construction, set_words and release.
    void cursor_follows_the_words()
    {
        PageSheet empty(blank(100, 50), {});
        QCOMPARE(empty.cursor().shape(), Qt::ArrowCursor);

        PageSheet sheet(blank(300, 80), two_lines());
        QCOMPARE(sheet.cursor().shape(), Qt::IBeamCursor);
        QTest::mouseClick(&sheet, Qt::LeftButton, {}, QPoint(20, 15));
        QVERIFY(sheet.selection());
        sheet.set_words({});
        QCOMPARE(sheet.cursor().shape(), Qt::ArrowCursor);

        empty.set_words(two_lines());
        QCOMPARE(empty.cursor().shape(), Qt::IBeamCursor);
        QTest::mouseClick(&empty, Qt::LeftButton, {}, QPoint(20, 15));
        // Even an identical list drops the selection, since its ends are indexes into the list
        // that was replaced.
        empty.set_words(two_lines());
        QVERIFY(!empty.selection());
        QCOMPARE(empty.selected_text(), QString());

        PageSheet placeholder(QSize(100, 50));
        QCOMPARE(placeholder.cursor().shape(), Qt::ArrowCursor);
        sheet.set_words(two_lines());
        sheet.release();
        QCOMPARE(sheet.cursor().shape(), Qt::ArrowCursor);
    }

    void tint_over_selected_words()
    {
        WordList words = two_lines();
        // The fifth word comes last in the list though it lies on the first line. Dragging from
        // index 1 to 4 thus also selects tres and cuatro, while Uno stays out.
        words.push_back(word("solapa", 240, 10, 40, 12)); // overlaps "dos" from x 240 to 249
        auto* sheet = new PageSheet(blank(300, 80), words);
        Host host(sheet);
        QTest::mousePress(sheet, Qt::LeftButton, {}, words[1].box.center());
        QTest::mouseMove(sheet, words[4].box.center());
        QTest::mouseRelease(sheet, Qt::LeftButton, {}, words[4].box.center());

        const QImage image = sheet->grab().toImage();
        // Teal at alpha 90 over white, blended independently of the painter.
        const auto over_white = [](int c) { return qRound(255 + (c - 255) * 90 / 255.0); };
        // Works out to (170,207,204): for red, 255 - 240 * 90 / 255 is about 170.
        const QColor tinted(over_white(15), over_white(118), over_white(110));
        // Allows 2 steps per channel for the painter's rounding. That still catches a double tint,
        // which would bring red down to about 115.
        const auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
                   std::abs(a.blue() - b.blue()) <= 2;
        };
        const struct {
            QPoint at;
            bool tint;
        } probes[] = {
            {QPoint(100, 15), true},  // dos
            {QPoint(30, 45), true},   // tres
            {QPoint(10, 40), true},   // tres, top-left pixel
            {QPoint(39, 51), true},   // tres, bottom-right pixel
            {QPoint(40, 45), false},  // right of tres
            {QPoint(25, 52), false},  // below tres
            {QPoint(245, 15), true},  // dos and solapa at once: tinted once, not twice
            {QPoint(270, 15), true},  // solapa
            {QPoint(20, 15), false},  // Uno, before the selection
            {QPoint(45, 45), false},  // between two words
            {QPoint(150, 70), false}, // below all text
        };
        for (const auto& probe : probes) {
            const QColor got = image.pixelColor(probe.at);
            // All probes share one test, so the message names the point and the colour found
            // there.
            QVERIFY2(
                near(got, probe.tint ? tinted : QColor(Qt::white)),
                qPrintable(QStringLiteral("%1,%2: %3").arg(probe.at.x()).arg(probe.at.y()).arg(got.name())));
        }
    }

    // A page in 24-bit rows shows pixel for pixel, painted whole or in part. Every pixel differs from its
    // neighbours, so a shifted row or column, or a wrong last pixel of a row, shows.
    void shows_the_page_pixel_for_pixel_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("part");
        // An empty rectangle stands for the whole sheet. Widths 1 and 301 give rows of 3 and 903
        // bytes, which QImage pads to a multiple of 4, so code that ignores the padding shifts the
        // rows.
        QTest::newRow("one pixel wide") << QSize(1, 40) << QRect();
        QTest::newRow("odd width, many strips of rows") << QSize(301, 90) << QRect();
        QTest::newRow("a part away from the corner") << QSize(301, 90) << QRect(17, 23, 150, 41);
    }
    void shows_the_page_pixel_for_pixel()
    {
        QFETCH(QSize, size);
        QFETCH(QRect, part);
        QImage rows(size, QImage::Format_RGB888);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                rows.setPixelColor(x, y, QColor((x * 7) % 256, (y * 5) % 256, (x + y * 3) % 256));
        auto* sheet = new PageSheet(QPixmap::fromImage(rows, Qt::NoFormatConversion), {});
        // Makes sure the pixmap really holds 24-bit rows; otherwise the comparison below could
        // pass without painting from that format.
        QCOMPARE(sheet->pixmap().toImage().format(), QImage::Format_RGB888);
        Host host(sheet);
        const QRect shown = part.isNull() ? sheet->rect() : part;
        QCOMPARE(sheet->grab(shown).toImage().convertToFormat(QImage::Format_RGB888), rows.copy(shown));
    }

    void size_is_fixed_by_the_pixmap_data()
    {
        QTest::addColumn<QSize>("device");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("ratio 1") << QSize(300, 200) << 1.0 << QSize(300, 200);
        QTest::newRow("ratio 2") << QSize(600, 400) << 2.0 << QSize(300, 200);
        // Fractions go up: 601 / 2 is 300.5 and gives 301, 403 / 2 is 201.5 and gives 202.
        // Rounding down would cut off the last column and row.
        QTest::newRow("ratio 2, odd bitmap") << QSize(601, 403) << 2.0 << QSize(301, 202);
        QTest::newRow("ratio 1.5") << QSize(451, 300) << 1.5 << QSize(301, 200);
    }
    void size_is_fixed_by_the_pixmap()
    {
        QFETCH(QSize, device);
        QFETCH(double, ratio);
        QFETCH(QSize, expected);
        QPixmap pixmap = blank(device.width(), device.height());
        // Changes no pixels, only how many device pixels make up one unit of widget size. It is
        // set before the sheet is built, which takes its size from it.
        pixmap.setDevicePixelRatio(ratio);
        PageSheet sheet(pixmap, two_lines());
        QCOMPARE(sheet.size(), expected);
        // Equal minimum and maximum sizes keep a layout from stretching or shrinking the page.
        QCOMPARE(sheet.minimumSize(), expected);
        QCOMPARE(sheet.maximumSize(), expected);
    }

    // Words from a source are read once, when first needed: by a press, or by the pointer entering the
    // sheet (which sets the cursor); a sheet that is only looked at never asks.
    void words_from_a_source_data()
    {
        QTest::addColumn<QString>("need");
        QTest::newRow("a press") << "press";
        QTest::newRow("the pointer entering") << "enter";
        QTest::newRow("the owner reading them") << "read";
    }
    void words_from_a_source()
    {
        QFETCH(QString, need);
        auto* sheet = new PageSheet(QSize(200, 100));
        Host host(sheet);
        int asked = 0;
        sheet->set_word_source([&] {
            ++asked;
            return two_lines();
        });
        // Paints at once instead of waiting for the event loop, so the count checked next already
        // includes a paint.
        sheet->repaint();
        QCOMPARE(asked, 0);
        QCOMPARE(sheet->cursor().shape(), Qt::ArrowCursor);
        if (need == "press") {
            QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(20, 15));
            QCOMPARE(sheet->selected_text(), QStringLiteral("Uno"));
        } else if (need == "enter") {
            // Sent by hand, so the test does not depend on where the real pointer is.
            QEnterEvent enter(QPointF(20, 15), QPointF(20, 15), QPointF(20, 15));
            QApplication::sendEvent(sheet, &enter);
        }
        // In the "read" row this call is the one that asks the source, so the count may only be
        // checked after it. In the other rows the words are already there and it must not ask
        // again.
        QCOMPARE(sheet->words().size(), two_lines().size());
        QCOMPARE(asked, 1);
        QCOMPARE(sheet->cursor().shape(), Qt::IBeamCursor);
        // New words replace the source, which is not asked any more.
        sheet->set_words({});
        QVERIFY(sheet->words().empty());
        QCOMPARE(asked, 1);
    }

    // Takes one sheet through its whole life: blank with a given size, filled, used, and released
    // to blank again. The size must hold throughout, as the pages around it would move otherwise.
    void placeholder_and_release()
    {
        auto* sheet = new PageSheet(QSize(200, 100));
        Host host(sheet);
        int presses = 0;
        sheet->_on_press = [&] { ++presses; };
        QCOMPARE(sheet->size(), QSize(200, 100));
        QVERIFY(!sheet->has_content());
        QCOMPARE(sheet->grab().toImage().pixelColor(100, 50), QColor(Qt::white));

        // A pixmap smaller than the sheet: shown from the corner, the rest blank, the size kept.
        sheet->set_pixmap(blank(150, 100, Qt::red));
        sheet->set_words(two_lines());
        QVERIFY(sheet->has_content());
        QCOMPARE(sheet->size(), QSize(200, 100));
        QImage image = sheet->grab().toImage();
        QCOMPARE(image.pixelColor(100, 90), QColor(Qt::red));
        // x 180 lies beyond the 150 columns of the pixmap; stretching the pixmap to fit would make
        // this pixel red.
        QCOMPARE(image.pixelColor(180, 90), QColor(Qt::white));

        QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(20, 15));
        QCOMPARE(sheet->selected_text(), QStringLiteral("Uno"));
        sheet->release();
        QVERIFY(!sheet->has_content());
        QVERIFY(sheet->words().empty());
        QVERIFY(!sheet->selection());
        QCOMPARE(sheet->size(), QSize(200, 100));
        QCOMPARE(sheet->grab().toImage().pixelColor(100, 50), QColor(Qt::white));

        // Released: a press only tells the owner, a drag selects nothing and Ctrl+C passes on.
        QTest::mousePress(sheet, Qt::LeftButton, {}, QPoint(20, 15));
        QTest::mouseMove(sheet, QPoint(100, 45));
        QTest::mouseRelease(sheet, Qt::LeftButton, {}, QPoint(100, 45));
        // One press came before the release and one after it, so the callback survives release().
        QCOMPARE(presses, 2);
        QVERIFY(!sheet->selection());
        QTest::keyClick(sheet, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("antes"));
        QCOMPARE(host.passed_keys, QList<int>{Qt::Key_C});
    }

    // The callback may delete the sheet in the middle of its own press handling, so the handler
    // must not touch the sheet once the callback has run. The QPointer turns null when the sheet
    // is destroyed, which proves that it is gone.
    void owner_may_drop_the_sheet_when_pressed()
    {
        QWidget host;
        QPointer<PageSheet> sheet = new PageSheet(blank(300, 80), two_lines(), &host);
        host.show();
        sheet->_on_press = [&] { delete sheet.data(); };
        QTest::mousePress(sheet.data(), Qt::LeftButton, {}, QPoint(20, 15));
        QVERIFY(!sheet);
    }
};

// Supplies main() with a QApplication, which widgets need. The .moc file is included because the
// class with Q_OBJECT is declared in this source file rather than in a header.
QTEST_MAIN(TestPageSheet)
#include "test_page_sheet.moc"
