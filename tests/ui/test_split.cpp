// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/split.h"

#include "models/mupdf.h"
#include "support/pdfgen.h"
#include "views/card_thumbs.h"
#include "views/dialogs.h"
#include "views/diseno.h"
#include "views/overlay.h"
#include "views/theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QtTest>

#include <deque>
#include <filesystem>
#include <optional>

using namespace brisvane;

namespace {

// The PDF helpers take std::string paths, the page and Qt use QString; the result is UTF-8.
std::string s(const QString& q)
{
    return q.toStdString();
}

// Answers the overlay's questions from a queue while the page waits in them: for the two-way question
// "ok", "alt" or none (Esc); for a name question the text to type, or none (the cancel button). Records
// each question as "title|message|suggested" and each message shown while busy.
class OverlayScript : public QObject {
public:
    // The timer fires inside the event loop that runs while the page waits for an answer. The
    // script therefore has to exist before the click that starts the split, and it goes on polling
    // until it is destroyed.
    explicit OverlayScript(LoadingOverlay* ov) : _ov(ov)
    {
        connect(&_timer, &QTimer::timeout, this, [this] { _step(); });
        _timer.start(1);
    }

    // Used from the front, one entry per question. An entry without a value means a refusal, which
    // is not the same as an empty queue.
    std::deque<std::optional<QString>> answers;
    QStringList asked;
    QStringList busy;

private:
    // Finds a part of the overlay by its object name. The result is null when there is no such
    // child, and the callers use it unchecked, so a renamed part breaks these tests.
    template <class T> T* part(const char* name) const { return _ov->findChild<T*>(name); }

    // One look at the overlay per timer tick. While it is busy the message is noted, in the two
    // question modes one answer is given, and in any other state nothing happens.
    void _step()
    {
        const QString mode = _ov->mode();
        if (mode == "busy") {
            const QString m = part<QLabel>("message")->text();
            // The same message is met on many ticks, so it is added only when it differs from the
            // last one noted.
            if (busy.isEmpty() || busy.back() != m)
                busy << m;
            return;
        }
        if (mode != "choice" && mode != "name")
            return;
        // Recorded before answering, because the answer changes the overlay and the typed name
        // replaces the suggestion in the field. A name question gives, for example, "Hoja 1 de
        // 3|Escribe el nombre de este archivo.|informe_001".
        asked << part<QLabel>("title")->text() + "|" + part<QLabel>("message")->text() +
                     (mode == "name" ? "|" + part<QLineEdit>("field")->text() : QString());
        if (answers.empty()) {
            _ov->finish(); // an unexpected question: end it rather than hang
            return;
        }
        // The answer is copied and taken off the queue before any click, so whatever the click
        // sets off already finds the next answer in front.
        const std::optional<QString> a = answers.front();
        answers.pop_front();
        // For the two-way question the answer text is the object name of the button to press, "ok"
        // or "alt"; no value presses Esc.
        if (mode == "choice") {
            if (!a)
                QTest::keyClick(_ov, Qt::Key_Escape);
            else
                part<QPushButton>(qPrintable(*a))->click();
        } else if (!a) {
            part<QPushButton>("cancel")->click();
        } else {
            // Replaces the suggested name instead of adding to it, as typing over a selection
            // would.
            part<QLineEdit>("field")->setText(*a);
            part<QPushButton>("ok")->click();
        }
    }

    LoadingOverlay* _ov;
    QTimer _timer;
};

// A shown page with scripted dialogs, made anew by each test that drives the page. The dialogs are
// declared before the page, so they are destroyed after it and stay available for its whole life.
struct Fixture {
    ScriptedDialogs d;
    SplitPage page{[] {}};

    Fixture()
    {
        // The size is set before showing, so the first layout already works with a known width.
        // The column and card numbers depend on it.
        page.resize(1280, 652);
        page.show();
        QApplication::setActiveWindow(&page);
        (void)QTest::qWaitForWindowExposed(&page);
    }

    // Opens a file through the page's own path: the answer for the file dialog is queued first,
    // then _open asks for it. Files that cannot be read go the same way.
    void open(const QString& file)
    {
        d.answer_files({file});
        page._open();
        settle();
    }
    // Destroys at once what was handed to deleteLater, which would otherwise wait for the event
    // loop. Cards of an earlier document are then really gone when a test looks at the page.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    // The index must be below grid->count(); beyond it itemAt gives null.
    QWidget* card(int i) const { return page.grid->itemAt(i)->widget(); }
    // Presses the choice card with a real mouse click near its corner, so its own event handling
    // is tested too.
    void pick() { QTest::mouseClick(page.choice, Qt::LeftButton, {}, QPoint(5, 5)); }
    // The newest request recorded by the scripted dialogs. At least one must have been made, as
    // back() on an empty list is undefined.
    const ScriptedDialogs::Asked& last() const { return d.asked.back(); }
};

// Writes a PDF with the given number of pages and returns its path. The page texts read back later
// are "Hoja 1", "Hoja 2" and so on, which shows which sheet ended up in which file. Zero pages are
// allowed.
QString make(const QString& dir, const QString& name, int pages)
{
    const QString file = QDir(dir).filePath(name);
    test::make_pdf(s(file), pages);
    return file;
}

// A PDF of `pages` 200 × 200 pages, each carrying a red /Square with its own appearance stream and a popup,
// a /Link to a web address, a /Link to the next page, and a blue text-field /Widget whose field is its
// /Parent, itself a kid of the form's one top field "datos" that gives the type /FT. The annotations point
// back at their page with /P.
void make_annotated_pdf(const std::string& path, int pages)
{
    // Object numbers are fixed in advance, so objects can refer to later ones. 1 is the catalog, 2
    // the page tree, page p starts at 3 + 10p and the top field comes last. With 50 pages the
    // first page owns 3 to 12, the last 493 to 502, and the top field is 503.
    constexpr int per_page = 10;
    auto ref = [](int n) { return std::to_string(n) + " 0 R"; };
    // The length is taken from the data itself, since a wrong /Length would make the stream
    // unreadable or force a repair.
    auto stream = [](const std::string& dict, const std::string& data) {
        return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
               "\nendstream";
    };
    // Sized once for all the objects. PDF numbers start at 1, so object n lies at index n - 1.
    std::vector<std::string> objects(3 + static_cast<size_t>(pages) * per_page);
    const int form = static_cast<int>(objects.size());
    std::string kids, fields;
    for (int p = 0; p < pages; ++p) {
        const int page = 3 + p * per_page;
        // The last page links back to the first: for p = 49 of 50, (50 % 50) * 10 + 3 = 3. Every
        // page thus has a link that would drag another page along if it were copied.
        const int next = 3 + (p + 1) % pages * per_page;
        // Offsets within the page's block of ten. Adding an object here means raising per_page, or
        // it would overwrite the next page.
        const int content = page + 1, square = page + 2, square_ap = page + 3, popup = page + 4,
                  uri = page + 5, internal = page + 6, widget = page + 7, widget_ap = page + 8,
                  field = page + 9;
        kids += ref(page) + " ";
        fields += ref(field) + " ";
        auto at = [&](int n) -> std::string& { return objects[static_cast<size_t>(n - 1)]; };
        // The order of /Annots matters: the split has to keep the survivors in this order, and the
        // test compares them as a list.
        at(page) = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << >> /Contents " +
                   ref(content) + " /Annots [" + ref(square) + " " + ref(popup) + " " + ref(uri) + " " +
                   ref(internal) + " " + ref(widget) + "] >>";
        // A small black square in the upper right corner as the page's own content, to tell it
        // from what the annotations draw.
        at(content) = stream("", "0 0 0 rg 180 180 10 10 re f");
        at(square) = "<< /Type /Annot /Subtype /Square /Rect [20 120 80 180] /C [1 0 0] /F 4 /P " +
                     ref(page) + " /AP << /N " + ref(square_ap) + " >> /Popup " + ref(popup) + " >>";
        // The box is 60 × 60, the same size as the annotation's rectangle, so the red fill is
        // drawn without scaling.
        at(square_ap) = stream("/Type /XObject /Subtype /Form /BBox [0 0 60 60]", "1 0 0 rg 0 0 60 60 re f");
        at(popup) = "<< /Type /Annot /Subtype /Popup /Rect [100 100 180 160] /Parent " + ref(square) +
                    " /P " + ref(page) + " >>";
        at(uri) = "<< /Type /Annot /Subtype /Link /Rect [100 20 150 40] /P " + ref(page) +
                  " /A << /S /URI /URI (https://example.com/" + std::to_string(p + 1) + ") >> >>";
        at(internal) = "<< /Type /Annot /Subtype /Link /Rect [100 50 150 70] /P " + ref(page) + " /Dest [" +
                       ref(next) + " /Fit] >>";
        at(widget) = "<< /Type /Annot /Subtype /Widget /Rect [20 20 80 60] /F 4 /P " + ref(page) +
                     " /Parent " + ref(field) + " /AP << /N " + ref(widget_ap) + " >> >>";
        at(widget_ap) = stream("/Type /XObject /Subtype /Form /BBox [0 0 60 40]", "0 0 1 rg 0 0 60 40 re f");
        // The field has a partial name and a value but no /FT; the type is inherited from the top
        // field through /Parent. The full name of the first one is "datos.campo1".
        at(field) = "<< /Parent " + ref(form) + " /T (campo" + std::to_string(p + 1) +
                    ") /V (valor) /Kids [" + ref(widget) + "] >>";
    }
    objects[0] =
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + ref(form) + "] /NeedAppearances true >> >>";
    // The lists of fields and pages are complete only after the loop, so the two objects that hold
    // them are written here.
    objects.back() = "<< /FT /Tx /T (datos) /Kids [" + fields + "] >>";
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    test::write_raw_pdf(path, objects);
}

// Hidden files are listed too, so a leftover with a leading dot would show. The sort minds case:
// capitals come before small letters, and "informe_001.pdf" before "informe_001_2.pdf", as the dot
// precedes the underscore.
QStringList files(const QString& dir)
{
    QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    return names;
}

} // namespace

class TestSplit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the tests, so the style sheets compared below are all built under the same
    // theme.
    void initTestCase() { use_theme(false); }

    void metrics_data()
    {
        QTest::addColumn<int>("viewport");
        QTest::addColumn<int>("page_width");
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("card");
        // The numbers follow from 16 px margins on both sides and 12 px gaps: (800 - 32 - 3 × 12)
        // / 4 = 183. A single card gets the full 800 - 32 = 768.
        QTest::newRow("50 pages in 800 px") << 800 << 1280 << 50 << 4 << 183;
        QTest::newRow("4 pages, one row") << 800 << 1280 << 4 << 4 << 183;
        QTest::newRow("1 page, one wide card") << 800 << 1280 << 1 << 1 << 768;
        // An even share would be (300 - 32 - 2 × 12) / 3, about 81, which is too narrow; the cards
        // stay at 140 and are wider than the view.
        QTest::newRow("7 pages in a narrow view, 3 columns") << 300 << 1280 << 7 << 3 << 140;
        // A width of 50 is not taken as real; two thirds of 900 stand in for it, and (600 - 32 -
        // 24) / 3 gives 181 rounded down.
        QTest::newRow("viewport not laid out: 2/3 of the page") << 50 << 900 << 10 << 3 << 181;
        QTest::newRow("no pages") << 800 << 1280 << 0 << 1 << 768;
    }

    void metrics()
    {
        QFETCH(int, viewport);
        QFETCH(int, page_width);
        QFETCH(int, shown);
        QFETCH(int, columns);
        QFETCH(int, card);
        QCOMPARE(split_metrics(viewport, page_width, shown), std::make_pair(columns, card));
    }

    void cards_and_status_data()
    {
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("cards");
        QTest::addColumn<QString>("status");
        QTest::newRow("one page") << 1 << 1 << "doc.pdf  ·  1 hoja.";
        // No more than 120 cards are made for a long document, and the status says so; the total
        // still counts all the pages.
        QTest::newRow("300 pages") << 300 << 120 << "doc.pdf  ·  300 hojas.  Se muestran 120.";
        QTest::newRow("no pages") << 0 << 0 << "doc.pdf  ·  0 hojas.";
    }

    void cards_and_status()
    {
        QFETCH(int, pages);
        QFETCH(int, cards);
        QFETCH(QString, status);
        Fixture f;
        // Index 0 is the stage without a document, 1 the one with cards. A document of zero pages
        // still switches to 1.
        QCOMPARE(f.page.stage->currentIndex(), 0);
        f.open(make(QString::fromStdString(test::temp_dir()), "doc.pdf", pages));
        QCOMPARE(f.page.stage->currentIndex(), 1);
        QCOMPARE(f.page.status->text(), status);
        QCOMPARE(f.page.grid->count(), cards);
        QVERIFY(f.page._fit);
        // A copy of the layout the cards were built for, needed below to notice a change. Its
        // first number is the count of cards, the second the columns and the third the card width.
        const auto key = *f.page._fit;
        const int width = std::get<2>(key);
        QCOMPARE(std::get<0>(key), cards);
        if (cards > 0) {
            QCOMPARE(f.card(0)->width(), width);
            QCOMPARE(f.card(0)->findChildren<QLabel*>().at(1)->text(), QString("Pág. 1"));
            // The picture is 16 px narrower than its card but never below 80: a card of 183 holds
            // one of 167. The size is taken in logical pixels, so the check also holds on a screen
            // with a scale factor.
            QCOMPARE(qRound(f.card(0)->findChild<QLabel*>()->pixmap().deviceIndependentSize().width()),
                     std::max(80, width - 16));
        }
        // A redraw with the same layout rebuilds nothing; a resize that changes it rebuilds once.
        QWidget* first = cards ? f.card(0) : nullptr;
        // The same widget in first place shows that the cards were kept and not rebuilt.
        f.page._render();
        if (cards)
            QCOMPARE(f.card(0), first);
        f.page.resize(900, 652);
        // The new layout may come some time after the resize, hence the repeated check.
        QTRY_VERIFY(f.page._fit && *f.page._fit != key);
        QCOMPARE(f.page.grid->count(), cards);
    }

    // A page too slow to draw, or built as a decompression bomb, keeps a blank card of its size; the others
    // are drawn.
    void slow_page_shows_blank_data()
    {
        // The kind travels through the table as a plain int and is cast back when the file is
        // made.
        QTest::addColumn<int>("kind");
        QTest::newRow("formularios") << int(test::Slow::Forms);
        QTest::newRow("imagen flate") << int(test::Slow::FlateImage);
        QTest::newRow("imagen jbig2") << int(test::Slow::Jbig2Image);
    }
    void slow_page_shows_blank()
    {
        QFETCH(int, kind);
        Fixture f;
        const QString file = QDir(QString::fromStdString(test::temp_dir())).filePath("lenta.pdf");
        // Only the middle page is slow, so its neighbours show that drawing goes on both before
        // and after it.
        test::make_slow_pdf(s(file), {false, true, false}, test::Slow(kind));
        f.open(file);
        // Pictures arrive after the cards do. Comparing earlier could find cards 0 and 2 still
        // blank.
        QTRY_COMPARE(f.page._miniaturas->pending(), 0);
        const auto picture = [&](int i) { return f.card(i)->findChild<QLabel*>()->pixmap().toImage(); };
        const QImage blank = picture(1);
        // The blank card has the size of a drawn one, so giving up on a page does not shift the
        // grid.
        QCOMPARE(blank.size(), picture(0).size());
        QVERIFY(blank.allGray() &&
                blank.pixelColor(blank.width() / 2, blank.height() / 2) == QColor(Qt::white));
        QVERIFY(picture(0) != blank);
        QVERIFY(picture(2) != blank);
    }

    void many_cards_do_not_scroll_sideways()
    {
        Fixture f;
        f.open(make(QString::fromStdString(test::temp_dir()), "doc.pdf", 50));
        // Once the cards need the vertical scroll bar the viewport narrows by its width; the grid's right
        // margin takes that up instead of a horizontal scroll bar.
        QTRY_VERIFY(f.page._scroll->verticalScrollBar()->isVisible());
        // The horizontal bar is looked at only after the vertical one is there, since that is when
        // the view becomes narrower.
        QVERIFY(!f.page._scroll->horizontalScrollBar()->isVisible());
        const auto [columns, card] = std::make_pair(std::get<1>(*f.page._fit), std::get<2>(*f.page._fit));
        // Left margin, cards and the gaps between them, without the right margin. Four cards of
        // 183 need 16 + 732 + 36 = 784, so a view of 800 can lose up to 16 px to the scroll bar.
        QVERIFY(16 + columns * card + (columns - 1) * 12 <= f.page._scroll->viewport()->width());
    }

    void second_document_replaces_the_first()
    {
        Fixture f;
        const QString dir = QString::fromStdString(test::temp_dir());
        f.open(make(dir, "uno.pdf", 3));
        QWidget* old = f.card(0);
        f.open(make(dir, "dos.pdf", 3));
        QCOMPARE(f.page.status->text(), QString("dos.pdf  ·  3 hojas."));
        QVERIFY(f.card(0) != old);
        QCOMPARE(f.page.path, QDir(dir).filePath("dos.pdf"));
        // A file that cannot be read leaves the page without a document, and without its cards.
        QFile bad(QDir(dir).filePath("malo.pdf"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("nada");
        bad.close();
        const size_t before = f.d.asked.size();
        f.open(bad.fileName());
        QCOMPARE(f.d.asked.size(), before + 2);
        QCOMPARE(f.last().kind, Peticion::Aviso);
        QVERIFY2(f.last().text.startsWith(
                     "No se pudo abrir malo.pdf.\nEl archivo no es un PDF que se pueda leer ("),
                 qPrintable(f.last().text));
        QVERIFY(!f.page.doc);
        QCOMPARE(f.page.stage->currentIndex(), 0);
        QCOMPARE(f.page.grid->count(), 0);
        test::make_encrypted_pdf(s(bad.fileName()), 2, "clave");
        f.open(bad.fileName());
        QCOMPARE(f.last().kind, Peticion::Aviso);
        QCOMPARE(f.last().text, QString("Este PDF está protegido con contraseña."));
        QVERIFY(!f.page.doc);
        // A tree that claims two billion pages and holds two is refused like an unreadable file: its
        // stated count would size the split's list of names.
        const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";
        test::write_raw_pdf(s(bad.fileName()),
                            {"<< /Type /Catalog /Pages 2 0 R >>",
                             "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2000000000 >>", page, page});
        const size_t asked = f.d.asked.size();
        f.open(bad.fileName());
        QCOMPARE(f.d.asked.size(), asked + 2);
        QVERIFY(
            f.last().text.startsWith("No se pudo abrir malo.pdf.\nEl árbol de páginas del PDF está dañado"));
        QVERIFY(!f.page.doc);
        QCOMPARE(f.page.grid->count(), 0);
    }

    void pick_styles_the_card_and_plays_the_sketch()
    {
        Fixture f;
        // The border colour shows whether the mode is picked: LINE before, AQUA after.
        QVERIFY(f.page.choice->styleSheet().contains("2px solid " + LINE));
        QCOMPARE(f.page.download->styleSheet(), estilo_primario(false, 15));
        // Before a document: the card and the sketch change, the grid keeps its spacing.
        f.pick();
        QCOMPARE(f.page._mode, QString("hoja"));
        QVERIFY(f.page.choice->styleSheet().contains("2px solid " + AQUA));
        QVERIFY(f.page.sketch->running());
        QCOMPARE(f.page.sketch->time(), 0.0);
        // The button takes its active look only with both a mode and a document; here the document
        // is missing. It can be clicked in the dim look as well and then explains what is lacking.
        QCOMPARE(f.page.download->styleSheet(), estilo_primario(false, 15));
        QCOMPARE(f.page.grid->spacing(), 12);
        f.open(make(QString::fromStdString(test::temp_dir()), "doc.pdf", 3));
        // Opening a document after the pick does not start the spread of the cards; the spacing
        // stays at 12.
        QCOMPARE(f.page.grid->spacing(), 12);
        QCOMPARE(f.page.download->styleSheet(), estilo_primario(true, 15));
        // The animation is stepped by hand instead of waiting for its timer. 25 ticks take the
        // time to its end, 1.0, where it stops itself.
        for (int i = 0; i < 25; ++i)
            f.page.sketch->_tick();
        QCOMPARE(f.page.sketch->time(), 1.0);
        QVERIFY(!f.page.sketch->running());
    }

    void pick_with_a_document_spreads_the_cards()
    {
        Fixture g;
        g.open(make(QString::fromStdString(test::temp_dir()), "doc.pdf", 3));
        g.pick();
        // The pick pulls the cards together from 12 to 4 at once; the timer then widens the gaps.
        QCOMPARE(g.page.grid->spacing(), 4);
        QVERIFY(g.page._spread_timer.isActive());
        QList<int> steps;
        // The limit of 20 keeps the test from hanging if the timer never stopped.
        while (g.page._spread_timer.isActive() && steps.size() < 20) {
            g.page._tick_spread();
            steps << g.page.grid->spacing();
        }
        // Thirteen ticks in all: the first still shows 4 and the last reaches 16, wider than the
        // 12 before the pick.
        QCOMPARE(steps.size(), 13);
        QCOMPARE(steps.first(), 4);
        QCOMPARE(steps.back(), 16);
        // The mode is picked once: a second press changes nothing.
        g.pick();
        QCOMPARE(g.page.grid->spacing(), 16);
        QVERIFY(!g.page._spread_timer.isActive());
    }

    void sketch_geometry()
    {
        // A 300 × 300 sketch: row from x = 41 in steps of 80, stack at (121, 104).
        QCOMPARE(posicion_hoja(300, 300, 0, 0.0), QPointF(135, 104));
        // At time 0 the sheets lie in the stack, slightly apart: sheet 0 is 14 px to the right of
        // its corner, sheet 2 is 10 px below.
        QCOMPARE(posicion_hoja(300, 300, 2, 0.0), QPointF(121, 114));
        QCOMPARE(posicion_hoja(300, 300, 0, 1.0), QPointF(41, 98));
        // At time 1 the sheets stand in a row, sheet 2 at 41 + 2 × 80 = 201.
        QCOMPARE(posicion_hoja(300, 300, 2, 1.0), QPointF(201, 98));
        // The easing passes through its middle and its end exactly, so the sheets arrive without a
        // last jump.
        QCOMPARE(suavizado(0.5), 0.5);
        QCOMPARE(suavizado(1.0), 1.0);
    }

    void refusals_and_cancels_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<bool>("pick");
        QTest::addColumn<QString>("answer"); // "esc", or "ok" followed by a cancelled folder dialog
        QTest::addColumn<QString>("text");
        // A mode is picked in this row, so the missing document alone causes the refusal.
        QTest::newRow("no document") << false << true << ""
                                     << "Abre primero un PDF.";
        QTest::newRow("no mode") << true << false << ""
                                 << "Elige primero cómo dividir el PDF.";
        QTest::newRow("Esc at the choice") << true << true << "esc"
                                           << "";
        QTest::newRow("folder dialog cancelled") << true << true << "ok"
                                                 << "";
    }

    void refusals_and_cancels()
    {
        QFETCH(bool, open);
        QFETCH(bool, pick);
        QFETCH(QString, answer);
        QFETCH(QString, text);
        Fixture f;
        const QString dir = QString::fromStdString(test::temp_dir());
        if (open)
            f.open(make(dir, "doc.pdf", 2));
        if (pick)
            f.pick();
        OverlayScript script(f.page.overlay());
        // "esc" becomes an answer without a value, "ok" the name of the button. The refusal rows
        // queue nothing, since no question may come.
        if (!answer.isEmpty())
            script.answers.push_back(answer == "esc" ? std::nullopt : std::optional<QString>("ok"));
        // Meant for the folder dialog, which is reached only in the "ok" row. It is queued now
        // because the click does not return before the dialog has been answered.
        f.d.answer_cancel();
        const size_t before = f.d.asked.size();
        f.page.download->click();
        if (!text.isEmpty()) {
            QCOMPARE(f.d.asked.size(), before + 1);
            QCOMPARE(f.last().kind, Peticion::Informacion);
            QCOMPARE(f.last().text, text);
            // The refusal comes before the overlay opens, so the user is not asked for names
            // first.
            QVERIFY(script.asked.isEmpty());
        } else {
            QCOMPARE(script.asked.size(), 1);
            // The folder is asked for only after the choice: Esc ends the split without another
            // dialog.
            QCOMPARE(f.d.asked.size(), before + (answer == "ok" ? 1 : 0));
            if (answer == "ok")
                QCOMPARE(f.last().caption, QString("Carpeta para los archivos"));
        }
        // An empty mode means the overlay is closed. Staying open after a cancel would leave the
        // page covered.
        QCOMPARE(f.page.overlay()->mode(), QString());
        QCOMPARE(files(dir), open ? QStringList{"doc.pdf"} : QStringList{});
    }

    void split_same_name()
    {
        Fixture f;
        const QString dir = QString::fromStdString(test::temp_dir());
        const QString out = QDir(dir).filePath("salida");
        QVERIFY(QDir(dir).mkdir("salida"));
        // This file takes the name the first sheet would get, so the split has to find another one
        // instead of overwriting it.
        make(out, "informe_001.pdf", 1);
        f.open(make(dir, "informe.pdf", 3));
        f.pick();
        OverlayScript script(f.page.overlay());
        script.answers = {QString("ok")};
        f.d.answer_files({out});
        f.page.download->click();

        QCOMPARE(script.asked, QStringList{"Nombre de los archivos|Puedes usar el mismo nombre con un número "
                                           "consecutivo, o escribir el nombre de cada hoja."});
        QCOMPARE(f.last().kind, Peticion::Informacion);
        QCOMPARE(f.last().text, "Se crearon 3 archivos en:\n" + out);
        QCOMPARE(f.page.overlay()->mode(), QString());
        // The first sheet moved on to informe_001_2.pdf because of the file already there; the
        // other two names were free.
        QCOMPARE(files(out),
                 (QStringList{"informe_001.pdf", "informe_001_2.pdf", "informe_002.pdf", "informe_003.pdf"}));
        QCOMPARE(test::page_texts(s(QDir(out).filePath("informe_001_2.pdf"))),
                 std::vector<std::string>{"Hoja 1"});
        QCOMPARE(test::page_texts(s(QDir(out).filePath("informe_003.pdf"))),
                 std::vector<std::string>{"Hoja 3"});
        QCOMPARE(test::page_count(s(QDir(out).filePath("informe_002.pdf"))), 1);
        QCOMPARE(test::page_texts(s(QDir(out).filePath("informe_001.pdf"))),
                 std::vector<std::string>{"Hoja 1"});
        // The overlay names the file being written, down to the last one.
        QVERIFY(script.busy.contains("Guardando informe_003.pdf"));
    }

    void numbers_have_three_digits_at_least()
    {
        QCOMPARE(nombres_mismo("a", 2), (QStringList{"a_001.pdf", "a_002.pdf"}));
        QCOMPARE(nombres_mismo("informe", 1000).back(), QString("informe_1000.pdf"));
        // Position 998 is sheet 999, the last with three digits; the next one simply grows to
        // four, with nothing cut off.
        QCOMPARE(nombres_mismo("informe", 1000).at(998), QString("informe_999.pdf"));
    }

    void split_one_by_one()
    {
        Fixture f;
        const QString dir = QString::fromStdString(test::temp_dir());
        f.open(make(dir, "informe.pdf", 3));
        f.pick();
        OverlayScript script(f.page.overlay());
        // The first answer chooses names one by one, the rest are the names. The spaces around the
        // first are trimmed, which makes the second a duplicate that gets "_2". The third loses
        // ":" and "?", but its own extension is kept in capitals and no second one is added.
        script.answers = {QString("alt"), QString("  Portada "), QString("Portada"), QString("a:b?.PDF")};
        f.d.answer_files({dir});
        f.page.download->click();

        // One choice and three names.
        QCOMPARE(script.asked.size(), 4);
        QCOMPARE(script.asked.at(1), QString("Hoja 1 de 3|Escribe el nombre de este archivo.|informe_001"));
        QCOMPARE(script.asked.at(3), QString("Hoja 3 de 3|Escribe el nombre de este archivo.|informe_003"));
        QCOMPARE(f.last().text, "Se crearon 3 archivos en:\n" + dir);
        // The source lies in the same folder and must survive next to the new files.
        QCOMPARE(files(dir), (QStringList{"Portada.pdf", "Portada_2.pdf", "ab.PDF", "informe.pdf"}));
        QCOMPARE(test::page_texts(s(QDir(dir).filePath("Portada_2.pdf"))),
                 std::vector<std::string>{"Hoja 2"});
        QCOMPARE(test::page_texts(s(QDir(dir).filePath("ab.PDF"))), std::vector<std::string>{"Hoja 3"});
    }

    void one_by_one_cancelled_writes_nothing()
    {
        Fixture f;
        const QString dir = QString::fromStdString(test::temp_dir());
        const QString out = QDir(dir).filePath("salida");
        QVERIFY(QDir(dir).mkdir("salida"));
        f.open(make(dir, "informe.pdf", 12));
        f.pick();
        OverlayScript script(f.page.overlay());
        // One choice, nine names and then a cancel, so the script sees 1 + 9 + 1 = 11 questions
        // for a document of 12 sheets.
        script.answers = {QString("alt")};
        for (int i = 0; i < 9; ++i)
            script.answers.push_back(QString("hoja%1").arg(i));
        script.answers.push_back(std::nullopt);
        f.d.answer_files({out});
        const size_t before = f.d.asked.size();
        f.page.download->click();
        QCOMPARE(script.asked.size(), 11);
        QVERIFY(script.asked.back().startsWith("Hoja 10 de 12|"));
        QCOMPARE(f.d.asked.size(), before + 1); // the folder dialog, and no message after it
        // All the names are collected before the first file is written. A cancel at sheet 10
        // therefore leaves none of the nine already named behind.
        QVERIFY(files(out).isEmpty());
        QCOMPARE(f.page.overlay()->mode(), QString());
    }

    void write_error_is_reported()
    {
        Fixture f;
        const QString dir = QString::fromStdString(test::temp_dir());
        f.open(make(dir, "informe.pdf", 2));
        f.pick();
        OverlayScript script(f.page.overlay());
        script.answers = {QString("ok")};
        // The "folder" is a file, so nothing can be written into it.
        f.d.answer_files({f.page.path});
        f.page.download->click();
        // The overlay has to close on the error path as well, or the page would stay blocked.
        QCOMPARE(f.page.overlay()->mode(), QString());
        QCOMPARE(f.last().kind, Peticion::Aviso);
        // The longer text shows that a reason follows the fixed first line.
        QVERIFY2(f.last().text.startsWith("No se pudo dividir el PDF.\n") &&
                     f.last().text.size() > QString("No se pudo dividir el PDF.\n").size(),
                 qPrintable(f.last().text));
        QCOMPARE(files(dir), QStringList{"informe.pdf"});
    }

    // The split writes from the document opened earlier: a file cut short meanwhile does not reach it.
    void split_after_the_source_was_cut_short()
    {
        Fixture f;
        const QString dir = QString::fromStdString(test::temp_dir());
        f.open(make(dir, "informe.pdf", 3));
        f.pick();
        const std::filesystem::path file = s(f.page.path);
        // Halves the file on disk while the page holds the document. Were the split to read it
        // again, the sheets would be missing or damaged.
        std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
        OverlayScript script(f.page.overlay());
        script.answers = {QString("ok")};
        const QString out = QDir(dir).filePath("salida");
        QVERIFY(QDir().mkpath(out));
        f.d.answer_files({out});
        f.page.download->click();
        QCOMPARE(f.last().text, "Se crearon 3 archivos en:\n" + out);
        // numero_hoja takes the index from 0 and gives the number in the file name: 0 becomes
        // "001".
        for (int i = 0; i < 3; ++i)
            QCOMPARE(test::page_texts(s(QDir(out).filePath(QString("informe_%1.pdf").arg(numero_hoja(i))))),
                     std::vector<std::string>{"Hoja " + std::to_string(i + 1)});
    }

    void writing_loop_reports_each_file()
    {
        const QString dir = QString::fromStdString(test::temp_dir());
        mu::Document doc = mu::open_document(s(make(dir, "informe.pdf", 3)));
        const QString out = QDir(dir).filePath("salida");
        QStringList told;
        // The output folder does not exist yet; dividir_hojas creates it. "a" gets the extension,
        // "a.pdf" then collides and becomes a_2.pdf, and " b?. " loses its spaces, the question
        // mark and the final dot before it becomes b.pdf.
        const auto written =
            dividir_hojas(doc.get(), s(out), {"a", "a.pdf", " b?. "},
                          [&](const std::filesystem::path& target, int done, int total) {
                              told << QString("%1 %2/%3")
                                          .arg(QString::fromStdString(target.filename().string()))
                                          .arg(done)
                                          .arg(total);
                              // Told before the file is written.
                              QVERIFY(!std::filesystem::exists(target));
                          });
        QCOMPARE(told, (QStringList{"a.pdf 1/3", "a_2.pdf 2/3", "b.pdf 3/3"}));
        QCOMPARE(written.size(), size_t(3));
        // The returned paths are the final ones, after cleaning and numbering, in page order. A
        // caller should use these instead of the names it passed in.
        QCOMPARE(written[1], std::filesystem::path(s(QDir(out).filePath("a_2.pdf"))));
        QCOMPARE(files(out), (QStringList{"a.pdf", "a_2.pdf", "b.pdf"}));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(test::page_texts(written[static_cast<size_t>(i)].string()),
                     std::vector<std::string>{"Hoja " + std::to_string(i + 1)});

        // More names than pages: refused before anything is written.
        const QString other = QDir(dir).filePath("otra");
        // Four names for three pages. The missing folder afterwards shows that the count is
        // checked before anything is created.
        QVERIFY_THROWS_EXCEPTION(PdfError, dividir_hojas(doc.get(), s(other), {"1", "2", "3", "4"}));
        QVERIFY(!QFileInfo::exists(other));
    }

    // A file that cannot take its name stops the run there: the files of the pages before it stay, complete
    // and under their names, and nothing of the later pages, written meanwhile, is left, hidden or not.
    void failing_file_leaves_the_files_before_it()
    {
        const QString dir = QString::fromStdString(test::temp_dir());
        mu::Document doc = mu::open_document(s(make(dir, "informe.pdf", 6)));
        const QString out = QDir(dir).filePath("salida");
        int last = 0;
        const QString too_long(300, 'x');
        QVERIFY_THROWS_EXCEPTION(
            PdfError, dividir_hojas(doc.get(), s(out), {"a", "b", "c", too_long, "e", "f"},
                                    [&](const std::filesystem::path&, int done, int) { last = done; }));
        QCOMPARE(last, 4);
        QCOMPARE(files(out), (QStringList{"a.pdf", "b.pdf", "c.pdf"}));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(test::page_texts(s(QDir(out).filePath(QString("%1.pdf").arg(QChar('a' + i))))),
                     std::vector<std::string>{"Hoja " + std::to_string(i + 1)});
    }

    // A page graft copies no /Annots: each split file gets its page's annotations back, pointing at its own
    // page, without what would pull the source's other pages in (popups, fields, links inside the source).
    void annotations_are_kept_per_page()
    {
        const std::string dir = test::temp_dir();
        const std::string source = dir + "/anotado.pdf";
        constexpr int pages = 50;
        make_annotated_pdf(source, pages);
        mu::Document doc = mu::open_document(source);
        QStringList names;
        for (int i = 0; i < pages; ++i)
            names << QString("h%1").arg(i + 1);
        const auto written = dividir_hojas(doc.get(), dir + "/salida", names);
        QCOMPARE(written.size(), size_t(pages));
        const auto source_size = std::filesystem::file_size(source);
        // The first, a middle and the last page; the last is the one whose inner link points back
        // to the first.
        for (const int i : {0, 24, 49}) {
            const std::string out = written[static_cast<size_t>(i)].string();
            mu::Document copy = mu::open_document(out);
            pdf_document* pdf = mu::as_pdf(copy);
            QVERIFY(pdf);
            QCOMPARE(mu::checked_page_count(copy), 1);
            // Nothing of the other pages came along: one page object, a handful of objects, a small file.
            const int objects = mu::call(pdf_xref_len, pdf);
            int page_objects = 0;
            // Starts at 1 because entry 0 of the table is the head of the free list and never an
            // object.
            for (int n = 1; n < objects; ++n) {
                // Loading returns a reference owned here, which is dropped below. The results of
                // pdf_dict_get are borrowed and must not be dropped.
                pdf_obj* obj = mu::call(pdf_load_object, pdf, n);
                page_objects +=
                    mu::call(pdf_name_eq, mu::call(pdf_dict_get, obj, PDF_NAME(Type)), PDF_NAME(Page));
                mu::call(pdf_drop_obj, obj);
            }
            QCOMPARE(page_objects, 1);
            QVERIFY2(objects <= 12, qPrintable(QString::number(objects)));
            // An even share would be about a fiftieth of the source; anything above a twentieth
            // points to content from other pages.
            QVERIFY(std::filesystem::file_size(out) * 20 < source_size);

            pdf_obj* page = mu::call(pdf_lookup_page_obj, pdf, 0);
            pdf_obj* annots = mu::call(pdf_dict_get, page, PDF_NAME(Annots));
            QStringList kinds;
            // A page without /Annots gives length 0, and the comparison of kinds after the loop
            // then fails.
            for (int k = 0; k < mu::call(pdf_array_len, annots); ++k) {
                pdf_obj* annot = mu::call(pdf_array_get, annots, k);
                const QString kind = mu::call(pdf_to_name, mu::call(pdf_dict_get, annot, PDF_NAME(Subtype)));
                // /P has to name the new file's page. A pointer left over from the source would
                // show up as another object number.
                QCOMPARE(mu::call(pdf_to_num, mu::call(pdf_dict_get, annot, PDF_NAME(P))),
                         mu::call(pdf_to_num, page));
                // These two keys would lead to the dropped field tree and to the popup, so they
                // must not remain.
                QVERIFY(!mu::call(pdf_dict_get, annot, PDF_NAME(Parent)));
                QVERIFY(!mu::call(pdf_dict_get, annot, PDF_NAME(Popup)));
                // Only the web link may survive. The address carries the page number, so an
                // annotation from the wrong page is noticed.
                if (kind == "Link")
                    QCOMPARE(QString(mu::call(pdf_to_text_string, mu::call(pdf_dict_getp, annot, "A/URI"))),
                             QString("https://example.com/%1").arg(i + 1));
                if (kind == "Widget") {
                    // The widget is a field of its own now, named and typed as its field chain said.
                    QCOMPARE(
                        QString(mu::call(pdf_to_text_string, mu::call(pdf_dict_get, annot, PDF_NAME(T)))),
                        QString("datos.campo%1").arg(i + 1));
                    QCOMPARE(QString(mu::call(pdf_to_name, mu::call(pdf_dict_get, annot, PDF_NAME(FT)))),
                             "Tx");
                    QCOMPARE(
                        QString(mu::call(pdf_to_text_string, mu::call(pdf_dict_get, annot, PDF_NAME(V)))),
                        "valor");
                }
                kinds << kind;
            }
            // Of the five annotations two are gone, the popup and the link to the next page; the
            // others keep their order.
            QCOMPARE(kinds, (QStringList{"Square", "Link", "Widget"}));
            // The form's flag is carried over although its field tree is not.
            QVERIFY(mu::call(pdf_to_bool, mu::call(pdf_dict_getp, mu::call(pdf_trailer, pdf),
                                                   "Root/AcroForm/NeedAppearances")));

            // The square's and the widget's appearance streams draw as before (200 × 200 px at 72 dpi).
            mu::Pixmap pix(mu::call(fz_new_pixmap_from_page_number, copy.get(), 0, fz_identity,
                                    mu::call(fz_device_rgb), 0));
            auto rgb = [&](int x, int y) {
                // Three bytes per pixel, as the picture has no alpha. Rows are stepped by the
                // stride, which need not equal the width times three.
                const unsigned char* px = mu::call(fz_pixmap_samples, pix.get()) +
                                          y * mu::call(fz_pixmap_stride, pix.get()) + x * 3;
                return QColor(px[0], px[1], px[2]);
            };
            // Picture rows run down from the top while PDF heights run up: row 50 is height 150,
            // inside the square's 120 to 180. Row 160 is height 40, inside the widget's 20 to 60.
            QCOMPARE(rgb(50, 50), QColor(Qt::red));
            QCOMPARE(rgb(50, 160), QColor(Qt::blue));
            QCOMPARE(rgb(185, 15), QColor(Qt::black));
            // Lies outside both drawn annotations, so the page's white must show.
            QCOMPARE(rgb(120, 100), QColor(Qt::white));
        }
    }

    void document_without_pages()
    {
        Fixture f;
        const QString dir = QString::fromStdString(test::temp_dir());
        const QString out = QDir(dir).filePath("salida");
        QVERIFY(QDir(dir).mkdir("salida"));
        f.open(make(dir, "vacio.pdf", 0));
        f.pick();
        f.page.resize(1000, 600);
        // Gives the resize and the animations started by the pick time to run on a grid without
        // cards.
        QTest::qWait(60);
        OverlayScript script(f.page.overlay());
        // The choice is asked even without pages, but no name question follows it. The split then
        // ends with the normal message and a count of 0.
        script.answers = {QString("alt")};
        f.d.answer_files({out});
        f.page.download->click();
        QCOMPARE(f.last().text, "Se crearon 0 archivos en:\n" + out);
        QVERIFY(files(out).isEmpty());
    }
};

QTEST_MAIN(TestSplit)
#include "test_split.moc"
