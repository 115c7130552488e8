// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/overlay.h"
#include "views/theme.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include <functional>

using namespace brisvane;

namespace {

// Counts the key presses that reach the host itself.
class KeyCounter : public QObject {
public:
    int keys = 0;
    // Returns false so the event continues on its way. As a filter on the host it sees keys sent
    // there directly and also those a child ignored, which Qt passes up to the parent.
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress)
            ++keys;
        return false;
    }
};

// host owns page_field and ov as their parent, so the raw pointers need no delete. Members are
// destroyed in reverse order, so counter goes first, and a destroyed filter object is dropped from
// the host by Qt.
struct Fixture {
    QWidget host;
    QLineEdit* page_field;
    LoadingOverlay* ov;
    KeyCounter counter;

    Fixture()
    {
        host.resize(800, 600);
        page_field = new QLineEdit(&host); // a control of the page under the layer
        page_field->setGeometry(10, 10, 200, 30);
        // Created after the field, so it is stacked above it.
        ov = new LoadingOverlay(&host);
        host.installEventFilter(&counter);
        host.show();
        QApplication::setActiveWindow(&host);
        // The page's field has the focus before the layer comes up, so a key that slipped past the
        // layer would show up in its text or in the counter.
        page_field->setFocus();
    }

    // Finds a part of the layer by object name and type, and gives null if either does not match.
    // The object names are therefore part of what these tests depend on.
    template <class T> T* part(const char* name) const { return ov->findChild<T*>(name); }
    QPushButton* button(const char* name) const { return part<QPushButton>(name); }

    // What the layer shows, in one line: the mode, the mark, bar and field, and each visible button's text.
    QString face() const
    {
        // isVisibleTo(ov) asks whether the part would show if the layer did, so the answer does
        // not depend on the layer itself being visible. A hidden button reads "-", and a disabled
        // one has "(off)" after its text.
        auto shown = [&](const char* name) -> QString {
            QPushButton* b = button(name);
            return b->isVisibleTo(ov) ? b->text() + (b->isEnabled() ? "" : "(off)") : "-";
        };
        const bool spinner = part<Spinner>("spinner")->isVisibleTo(ov);
        // Booleans print as 1 or 0. "spin" is whether the spinner is running, kept apart from
        // "mark", which is whether it is visible, so a hidden spinner left running would be
        // noticed.
        return QString("%1 mark=%2 bar=%3 field=%4 ok=%5 alt=%6 cancel=%7 spin=%8")
            .arg(ov->mode(), spinner ? "spinner" : part<QLabel>("badge")->text())
            .arg(part<QProgressBar>("bar")->isVisibleTo(ov))
            .arg(part<QLineEdit>("field")->isVisibleTo(ov))
            .arg(shown("ok"), shown("alt"), shown("cancel"))
            .arg(part<Spinner>("spinner")->running());
    }
};

// Runs `act` once the blocking call that follows has entered its local loop; `act` must answer or
// finish the question, and the overlay is finished anyway afterwards so a failing test cannot hang.
void while_blocked(LoadingOverlay* ov, std::function<void()> act)
{
    // A zero timer fires on the first pass of an event loop, here the one inside the blocking
    // call, so this must be called before that call. act may capture the test's locals by
    // reference, because the test is still blocked while it runs.
    QTimer::singleShot(0, ov, [ov, act] {
        act();
        // Finishes only a question that is still open. If act has put up another face, such as an
        // error, that face stays for the test to inspect.
        if (ov->mode() == "choice" || ov->mode() == "name")
            ov->finish();
    });
}

} // namespace

class TestOverlay : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this before every test and every data row, so a dark palette set by one cannot
    // carry over to the next.
    void init() { use_theme(false); }

    // "entry" selects a case of the switch in the test, and "expected" is the line that face()
    // gives for it.
    void faces_show_their_parts_data()
    {
        QTest::addColumn<int>("entry");
        QTest::addColumn<QString>("expected");
        // The test first shows a busy face with a cancel button, so "cancel=-" here means that the
        // button was hidden again.
        QTest::newRow("busy") << 0 << "busy mark=spinner bar=1 field=0 ok=- alt=- cancel=- spin=1";
        QTest::newRow("busy with cancel")
            << 1 << "busy mark=spinner bar=1 field=0 ok=- alt=- cancel=Cancelar spin=1";
        QTest::newRow("error") << 2 << "error mark=! bar=0 field=0 ok=- alt=- cancel=Aceptar spin=0";
        QTest::newRow("choice")
            << 3 << "choice mark=? bar=0 field=0 ok=Mismo nombre alt=Uno por uno cancel=- spin=0";
        QTest::newRow("name") << 4 << "name mark=? bar=0 field=1 ok=Siguiente alt=- cancel=Cancelar spin=0";
    }
    void faces_show_their_parts()
    {
        QFETCH(int, entry);
        QFETCH(QString, expected);
        Fixture f;
        // Every entry replaces the face before it: start from a face that shows everything else.
        f.ov->start("Antes", "antes", [] {});
        QString seen, title, message;
        // Copies the face while it is up. For the two questions this has to run inside the
        // blocking call, since the layer is already down when choose or ask_text returns.
        auto look = [&] {
            seen = f.face();
            title = f.part<QLabel>("title")->text();
            message = f.part<QLabel>("message")->text();
        };
        switch (entry) {
        case 0:
            f.ov->start("Dividiendo", "Creando 3 archivos…");
            break;
        case 1:
            f.ov->start("Dividiendo", "Creando 3 archivos…", [] {});
            break;
        case 2:
            f.ov->show_error("Sin PDF", "Creando 3 archivos…");
            break;
        case 3:
            // Esc ends the question after the look, which lets choose return so that the test can
            // go on.
            while_blocked(f.ov, [&] {
                look();
                QTest::keyClick(f.ov, Qt::Key_Escape);
            });
            f.ov->choose("Nombre de los archivos", "Creando 3 archivos…", "Mismo nombre", "Uno por uno");
            break;
        case 4:
            while_blocked(f.ov, [&] {
                look();
                QTest::keyClick(f.ov, Qt::Key_Escape);
            });
            f.ov->ask_text("Hoja 1 de 3", "Creando 3 archivos…", "doc_001");
            break;
        }
        // Entries 3 and 4 have been answered by now and their layer is gone, so only the faces
        // that stay up can be checked for cover and focus.
        if (entry < 3) {
            look();
            QVERIFY(f.ov->isVisible());
            QCOMPARE(f.ov->geometry(), f.host.rect());
            QVERIFY(f.ov->hasFocus());
        }
        QCOMPARE(seen, expected);
        QVERIFY(!title.isEmpty());
        QCOMPARE(message, QString("Creando 3 archivos…"));
    }

    // progress takes the message, the steps done and the total, and these become the label, the
    // value and the maximum of the bar. The mode stays "busy" until finish empties it, hides the
    // layer and stops the spinner.
    void progress_sets_the_bar()
    {
        Fixture f;
        f.ov->start("Imprimiendo", "Preparando…");
        auto* bar = f.part<QProgressBar>("bar");
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 0); // indeterminate until the first progress
        f.ov->progress("Enviando hoja 3 de 10…", 3, 10);
        QCOMPARE(bar->maximum(), 10);
        QCOMPARE(bar->value(), 3);
        QCOMPARE(f.part<QLabel>("message")->text(), QString("Enviando hoja 3 de 10…"));
        f.ov->progress("Nada", 0, 0);
        QCOMPARE(bar->maximum(), 1); // a total of 0 is a bar at its start, not an indeterminate one
        QCOMPARE(bar->value(), 0);
        QCOMPARE(f.ov->mode(), QString("busy"));
        f.ov->finish();
        QCOMPARE(f.ov->mode(), QString());
        QVERIFY(!f.ov->isVisible());
        QVERIFY(!f.part<Spinner>("spinner")->running());
    }

    // What reaches the window, not what a fresh rendering of the bar would show: the work loop of a page
    // (progress, then pump, step after step) must leave the filled part at done/total on screen.
    void bar_fills_on_screen_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("total");
        // The card is 380 pixels wide, so 1 of 352 is at most a single pixel of bar, while 7 of 7
        // is the full width.
        QTest::newRow("first of many") << false << 1 << 352;
        QTest::newRow("printing, page 170 of 352") << false << 170 << 352;
        QTest::newRow("split, 304 of 352, dark") << true << 304 << 352;
        QTest::newRow("viewer, 22 of 60 files") << false << 22 << 60;
        QTest::newRow("viewer, 40 of 60 files, dark") << true << 40 << 60;
        QTest::newRow("last step") << false << 7 << 7;
    }
    void bar_fills_on_screen()
    {
        QFETCH(bool, dark);
        QFETCH(int, done);
        QFETCH(int, total);
        use_theme(dark);
        Fixture f;
        // The picture is taken from the screen, so the window has to be there first.
        QVERIFY(QTest::qWaitForWindowExposed(&f.host));
        f.ov->start("Imprimiendo", "Preparando…");
        for (int i = 1; i <= done; ++i) {
            f.ov->progress(QString("Enviando hoja %1 de %2…").arg(i).arg(total), i, total);
            // Lets pending events run after each step, repaints among them, as a working page
            // would. Without it the loop would hold the event loop until its end.
            f.ov->pump();
        }
        auto* bar = f.part<QProgressBar>("bar");
        const QImage screen = f.host.screen()->grabWindow(f.host.winId()).toImage();
        // Takes the row of pixels at half the bar's height, in host coordinates because the grab
        // covers the whole host.
        const QPoint middle = bar->mapTo(&f.host, QPoint(0, bar->height() / 2));
        int filled = 0;
        for (int x = 0; x < bar->width(); ++x) {
            const QColor c = screen.pixelColor(middle.x() + x, middle.y());
            const QColor aqua(AQUA);
            // Adds 1 when the three channel differences sum to less than 24, since the comparison
            // is evaluated before the +=. A colour off by 7 in each channel sums to 21 and counts
            // as filled; off by 8 it sums to 24 and does not.
            filled += std::abs(c.red() - aqua.red()) + std::abs(c.green() - aqua.green()) +
                          std::abs(c.blue() - aqua.blue()) <
                      24;
        }
        // Multiplies before dividing, as done / total alone would be 0 for all but the last step.
        // A bar 300 pixels wide at 170 of 352 gives 51000 / 352 = 144. The 4 pixels of slack below
        // allow for rounding and blended edges.
        const int expected = bar->width() * done / total;
        QVERIFY2(
            std::abs(filled - expected) <= 4,
            qPrintable(
                QString("%1 of %2 pixels filled, expected %3").arg(filled).arg(bar->width()).arg(expected)));
    }

    void cancelling_the_busy_face()
    {
        Fixture f;
        int calls = 0;
        f.ov->start("Imprimiendo", "Enviando…", [&] { ++calls; });
        QPushButton* cancel = f.button("cancel");
        QTest::mouseClick(cancel, Qt::LeftButton);
        QTest::mouseClick(cancel, Qt::LeftButton); // disabled by the first press
        QCOMPARE(calls, 1);
        QVERIFY(!cancel->isEnabled());
        QCOMPARE(f.part<QLabel>("message")->text(), QString("Cancelando…"));
        QCOMPARE(f.ov->mode(), QString("busy"));
        QTest::keyClick(f.ov, Qt::Key_Escape); // each Esc asks again
        QCOMPARE(calls, 2);
        // Cancelling is a request: the layer stays busy, and the next progress replaces
        // "Cancelando…" with its own message until the work calls finish.
        f.ov->progress("Enviando hoja 2 de 4…", 2, 4);
        QCOMPARE(f.part<QLabel>("message")->text(), QString("Enviando hoja 2 de 4…"));
        // A callback that ends the work at once.
        f.ov->start("Imprimiendo", "Enviando…", [&] { f.ov->finish(); });
        // The press in the first part left the button disabled; a new start must enable it again.
        QVERIFY(f.button("cancel")->isEnabled());
        // The callback takes the layer down from inside the button's own handler. The empty mode
        // afterwards shows that the handler did not bring the busy face back.
        QTest::mouseClick(f.button("cancel"), Qt::LeftButton);
        QCOMPARE(f.ov->mode(), QString());
        QCOMPARE(f.counter.keys, 0);
    }

    // With no callback there is nothing for Esc to ask, so the face stays. The letter key checks
    // that ordinary typing is swallowed as well.
    void busy_without_cancel_ignores_esc()
    {
        Fixture f;
        f.ov->start("Dividiendo", "Creando…");
        QTest::keyClick(f.ov, Qt::Key_Escape);
        QTest::keyClick(f.ov, Qt::Key_A);
        QCOMPARE(f.ov->mode(), QString("busy"));
        QCOMPARE(f.counter.keys, 0); // no key reaches what is under the layer
        QCOMPARE(f.page_field->text(), QString());
    }

    void error_is_dismissed_data()
    {
        QTest::addColumn<bool>("by_key");
        QTest::newRow("button") << false;
        QTest::newRow("Esc") << true;
    }
    void error_is_dismissed()
    {
        QFETCH(bool, by_key);
        Fixture f;
        f.ov->show_error("Carpeta sin archivos", "No hay archivos PDF en esa carpeta ni en sus subcarpetas.");
        QCOMPARE(f.ov->mode(), QString("error")); // returned at once, still up
        // Return comes first and must leave the error up; then the row's own way of dismissing it
        // is tried.
        QTest::keyClick(f.ov, Qt::Key_Return);
        QCOMPARE(f.ov->mode(), QString("error"));
        if (by_key)
            QTest::keyClick(f.ov, Qt::Key_Escape);
        else
            QTest::mouseClick(f.button("cancel"), Qt::LeftButton);
        QCOMPARE(f.ov->mode(), QString());
        QVERIFY(!f.ov->isVisible());
    }

    void choose_answers_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("expected"); // "none" for no answer
        QTest::newRow("ok button") << "ok"
                                   << "ok";
        QTest::newRow("alternative button") << "alt"
                                            << "alt";
        QTest::newRow("Esc") << "esc"
                             << "none";
        QTest::newRow("Return is no answer") << "return"
                                             << "none";
        QTest::newRow("Tab stays in the card, Space presses") << "tab"
                                                              << "alt";
    }
    // choose returns the object name of the pressed button, "ok" or "alt", or an empty optional
    // when the question ends unanswered, which the test turns into "none".
    void choose_answers()
    {
        QFETCH(QString, action);
        QFETCH(QString, expected);
        Fixture f;
        QString mode_after_return;
        QStringList tabbed;
        while_blocked(f.ov, [&] {
            if (action == "ok") {
                QTest::mouseClick(f.button("ok"), Qt::LeftButton);
            } else if (action == "alt") {
                QTest::mouseClick(f.button("alt"), Qt::LeftButton);
            } else if (action == "esc") {
                QTest::keyClick(f.ov, Qt::Key_Escape);
            } else if (action == "return") {
                QTest::keyClick(f.ov, Qt::Key_Return);
                // Has to be read here, while the question is open, because the mode is empty once
                // choose returns. Return answers nothing, so while_blocked then finishes the
                // question and the result is "none".
                mode_after_return = f.ov->mode();
            } else if (action == "tab") {
                // From the layer: ok, alt, ok, alt; never the page's field.
                for (int i = 0; i < 4; ++i) {
                    // keyClick delivers to the widget it is given, so each Tab goes to whichever
                    // widget has the focus at that moment, as a real key press would.
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                    tabbed << QApplication::focusWidget()->objectName();
                }
                // Presses Space only if the focus ended on "alt". Otherwise nothing is pressed,
                // the question is finished unanswered and the expected "alt" does not match.
                if (QApplication::focusWidget() == f.button("alt"))
                    QTest::keyClick(f.button("alt"), Qt::Key_Space);
            }
        });
        // Blocks here; the lambda queued above runs inside this call, so its captured locals are
        // filled in by the time it returns.
        const std::optional<QString> got = f.ov->choose(
            "Nombre de los archivos", "¿Cómo se llaman los archivos?", "Mismo nombre", "Uno por uno");
        QCOMPARE(got.value_or("none"), expected);
        if (action == "return")
            QCOMPARE(mode_after_return, QString("choice"));
        if (action == "tab")
            QCOMPARE(tabbed, (QStringList{"ok", "alt", "ok", "alt"}));
        QCOMPARE(f.ov->mode(), QString());
        QVERIFY(!f.ov->isVisible());
        QCOMPARE(f.counter.keys, 0);
        QCOMPARE(f.page_field->text(), QString());
    }

    void ask_text_answers_data()
    {
        QTest::addColumn<QString>("typed"); // "=" leaves the suggestion
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("stays"); // the answer is refused and the question stays up
        QTest::addColumn<QString>("expected");
        QTest::newRow("suggestion confirmed with Return") << "="
                                                          << "return" << false << "doc_001";
        QTest::newRow("blanks stripped, Siguiente") << "  factura  "
                                                    << "ok" << false << "factura";
        QTest::newRow("blank text with Return stays open") << "   "
                                                           << "return" << true << "none";
        QTest::newRow("empty text with Siguiente stays open") << ""
                                                              << "ok" << true << "none";
        QTest::newRow("cancel button") << "algo"
                                       << "cancel" << false << "none";
        QTest::newRow("Esc from the field") << "algo"
                                            << "esc" << false << "none";
    }
    // Runs the typing and the action inside the blocking call, notes the state at each point in
    // locals, and compares them only after ask_text has returned.
    void ask_text_answers()
    {
        QFETCH(QString, typed);
        QFETCH(QString, action);
        QFETCH(bool, stays);
        QFETCH(QString, expected);
        Fixture f;
        QString selected, still;
        bool field_focused = false;
        while_blocked(f.ov, [&] {
            auto* field = f.part<QLineEdit>("field");
            // Read before the text is changed, because setText clears the selection.
            selected = field->selectedText();
            field_focused = field->hasFocus();
            if (typed != "=")
                field->setText(typed);
            if (action == "return")
                QTest::keyClick(field, Qt::Key_Return);
            else if (action == "ok")
                QTest::mouseClick(f.button("ok"), Qt::LeftButton);
            else if (action == "cancel")
                QTest::mouseClick(f.button("cancel"), Qt::LeftButton);
            else if (action == "esc")
                QTest::keyClick(field, Qt::Key_Escape);
            // Shows whether the action ended the question: empty if it did, "name" if the answer
            // was refused.
            still = f.ov->mode();
            if (still == "name") // a refused blank answer: the question is still there to cancel
                QTest::keyClick(field, Qt::Key_Escape);
        });
        const std::optional<QString> got =
            f.ov->ask_text("Hoja 1 de 3", "Escribe el nombre de este archivo.", "doc_001");
        // The suggestion comes up fully selected, so the first character typed replaces it.
        QCOMPARE(selected, QString("doc_001"));
        QVERIFY(field_focused);
        QCOMPARE(got.value_or("none"), expected);
        // For three blanks and Return, still is "name" because the answer was refused, and the Esc
        // that follows makes the result "none". For "  factura  " it is empty and the result is
        // "factura".
        QCOMPARE(still, QString(stays ? "name" : ""));
        QCOMPARE(f.ov->mode(), QString());
        QCOMPARE(f.counter.keys, 0);
    }

    void a_new_face_ends_a_waiting_question()
    {
        Fixture f;
        // show_error is called while choose is waiting. choose must return without an answer, and
        // must not take down the error face that replaced its own.
        while_blocked(f.ov, [&] { f.ov->show_error("Sin PDF", "No hay archivos PDF en lo que soltaste."); });
        QCOMPARE(f.ov->choose("T", "M", "Sí", "No").value_or("none"), QString("none"));
        QCOMPARE(f.ov->mode(), QString("error"));
        // The error face is still up when ask_text starts, so a question has to be able to replace
        // it. Here finish ends the question, which also counts as no answer.
        while_blocked(f.ov, [&] { f.ov->finish(); });
        QCOMPARE(f.ov->ask_text("T", "M", "x").value_or("none"), QString("none"));
        // An earlier answer does not leak into the next question.
        while_blocked(f.ov, [&] { QTest::mouseClick(f.button("ok"), Qt::LeftButton); });
        QCOMPARE(f.ov->choose("T", "M", "Sí", "No").value_or("none"), QString("ok"));
        // The question before this one was answered "ok"; if that value were kept on entry, Esc
        // would return it here instead of nothing.
        while_blocked(f.ov, [&] { QTest::keyClick(f.ov, Qt::Key_Escape); });
        QCOMPARE(f.ov->choose("T", "M", "Sí", "No").value_or("none"), QString("none"));
    }

    void covers_the_host_and_follows_it()
    {
        Fixture f;
        f.ov->start("Abriendo", "Abriendo a.pdf");
        QCOMPARE(f.ov->geometry(), QRect(0, 0, 800, 600));
        f.host.resize(1000, 700);
        QCOMPARE(f.ov->geometry(), QRect(0, 0, 1000, 700));
        // The card stays in the middle.
        auto* card = f.part<QFrame>("alert");
        QCOMPARE(card->width(), 380);
        // A card of 380 centred in 1000 covers columns 310 to 689, and QRect::center rounds 499.5
        // down to 499, so one pixel of difference is allowed.
        QVERIFY(qAbs(card->geometry().center().x() - 500) <= 1);
        QVERIFY(qAbs(card->geometry().center().y() - 350) <= 1);
        f.ov->finish();
        // Resized while the layer is down, so the next face has to take the host's size when it
        // comes up.
        f.host.resize(900, 650);
        f.ov->show_error("Sin PDF", "x");
        QCOMPARE(f.ov->geometry(), QRect(0, 0, 900, 650));
        QVERIFY(f.ov->isVisible());
    }

    // Colours are written into the parts' style sheets when a face is entered, so switching the
    // theme leaves the face on screen as it was, and the next start or show_error picks up the new
    // palette.
    void faces_take_the_palette_of_their_entry()
    {
        Fixture f;
        use_theme(true);
        f.ov->show_error("Sin PDF", "x");
        QVERIFY(f.part<QFrame>("alert")->styleSheet().contains("background: #101010"));
        QVERIFY(f.part<QLabel>("title")->styleSheet().contains("#f5f5f5"));
        use_theme(false);
        QVERIFY(f.part<QFrame>("alert")->styleSheet().contains("background: #101010")); // until re-entered
        f.ov->start("Abriendo", "x");
        QVERIFY(f.part<QFrame>("alert")->styleSheet().contains("background: #ffffff"));
        QVERIFY(f.part<QLabel>("title")->styleSheet().contains("#050505"));
        // The #overlay selector limits the dimmed background to the layer itself; without it the
        // rule would also reach the children, the card included.
        QCOMPARE(f.ov->styleSheet(), QString("#overlay { background: rgba(0, 0, 0, 170); }"));
    }

    void pump_runs_queued_work_and_the_spinner_turns()
    {
        Fixture f;
        f.ov->start("Imprimiendo", "x");
        bool ran = false;
        // A queued call runs only when events are processed, so ran can turn true before the
        // QVERIFY only through pump.
        QMetaObject::invokeMethod(
            f.ov, [&] { ran = true; }, Qt::QueuedConnection);
        f.ov->pump();
        QVERIFY(ran);
        auto* spinner = f.part<Spinner>("spinner");
        // The spinner turns by a timer, so the test waits for the first change. The angle must
        // then be a multiple of 6, whatever the number of turns so far.
        QTRY_VERIFY(spinner->angle() != 0);
        QCOMPARE(spinner->angle() % 6, 0);
        f.ov->finish();
        const int angle = spinner->angle();
        QTest::qWait(50);
        QCOMPARE(spinner->angle(), angle); // stopped, the angle kept
    }
};

// QtTest creates one TestOverlay and runs its slots in the order they are declared.
QTEST_MAIN(TestOverlay)
#include "test_overlay.moc"
