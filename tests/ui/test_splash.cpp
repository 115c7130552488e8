// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/splash.h"
#include "views/windowing.h"

#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QScreen>
#include <QtTest>

using namespace brisvane;

namespace {

// The picture the animation shows after `ticks` ticks (fewer than 96: the last one opens the main
// window), stepped by hand.
QImage frame_at(int ticks)
{
    Splash s([] { return new QWidget; });
    s.timer().stop();
    s.advance(ticks);
    return s.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The highest red value in rows top to bottom (all rows by default).
int max_red(const QImage& img, int top = 0, int bottom = -1)
{
    if (bottom < 0)
        bottom = img.height() - 1;
    int best = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = 0; x < img.width(); ++x)
            best = std::max(best, qRed(img.pixel(x, y)));
    return best;
}

// The topmost row of column x where grey strokes lie; -1 for none. The glow's blues never have more red
// than a quarter of their blue, a grey stroke over them adds as much red as blue.
int top_stroke_row(const QImage& img, int x)
{
    for (int y = 0; y < img.height(); ++y) {
        const QRgb c = img.pixel(x, y);
        if (10 * qRed(c) - 3 * qBlue(c) > 100)
            return y;
    }
    return -1;
}

// Notes, when the watched window is asked to close, whether another window is visible at that moment.
class CloseWatch : public QObject {
public:
    QPointer<QWidget> other;
    int closes = 0;
    bool other_visible_at_close = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Close) {
            ++closes;
            other_visible_at_close = other && other->isVisible();
        }
        return false;
    }
};

} // namespace

class TestSplash : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void window_settings()
    {
        Splash s([] { return new QWidget; });
        QCOMPARE(s.windowTitle(), QString("Brisvane"));
        QVERIFY(s.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(s.isWindow());
        QCOMPARE(s.size(), QSize(1280, 720));
        QCOMPARE(s.minimumSize(), s.maximumSize());
        QVERIFY(s.timer().isActive());
        QCOMPARE(s.timer().interval(), 16);
        QVERIFY(!s.timer().isSingleShot());
        QCOMPARE(s.paso(), 0);
    }

    void layers_by_tick_data()
    {
        QTest::addColumn<int>("tick");
        QTest::addColumn<bool>("glow");
        QTest::addColumn<bool>("strokes");
        QTest::addColumn<double>("text");
        QTest::newRow("start") << 0 << false << false << 0.0;
        QTest::newRow("tick 10: background only") << 10 << false << false << 0.5411;
        QTest::newRow("tick 11: glow begins") << 11 << true << false << 0.5952;
        QTest::newRow("tick 18: text still fading in") << 18 << true << false << 0.9740;
        QTest::newRow("tick 19: text full") << 19 << true << false << 1.0;
        QTest::newRow("tick 31: no strokes yet") << 31 << true << false << 1.0;
        QTest::newRow("tick 32: strokes begin") << 32 << true << true << 1.0;
        QTest::newRow("tick 68: text still full") << 68 << true << true << 1.0;
        QTest::newRow("tick 69: text fading out") << 69 << true << true << 0.9921;
        QTest::newRow("tick 83: text nearly gone") << 83 << true << true << 0.0661;
        QTest::newRow("tick 84: text gone") << 84 << true << true << 0.0;
        QTest::newRow("tick 96: still") << 96 << true << true << 0.0;
        QTest::newRow("past the end") << 120 << true << true << 0.0;
    }
    void layers_by_tick()
    {
        QFETCH(int, tick);
        QFETCH(bool, glow);
        QFETCH(bool, strokes);
        QFETCH(double, text);
        const SplashFrame f = splash_frame(tick);
        QCOMPARE(f.glow, glow);
        QCOMPARE(f.strokes, strokes);
        QVERIFY2(qAbs(f.text_opacity - text) < 1e-3, qPrintable(QString::number(f.text_opacity)));
        if (tick >= 84) {
            QCOMPARE(f.progress, 1.0);
            QCOMPARE(f.rise, 1.0);
            QCOMPARE(f.uncover, 1.0);
        }
    }

    void black_stage_before_the_glow_data()
    {
        QTest::addColumn<int>("tick");
        QTest::newRow("tick 0") << 0;
        QTest::newRow("tick 10") << 10;
    }
    void black_stage_before_the_glow()
    {
        QFETCH(int, tick);
        const QImage img = frame_at(tick);
        QCOMPARE(img.size(), QSize(1280, 720));
        // Only the background and, from tick 1, the faint texts: nothing blue, nothing at the edges.
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb c = img.pixel(x, y);
                QVERIFY(qBlue(c) == qRed(c) && qGreen(c) == qRed(c));
                if (y < 300 || y > 420)
                    QCOMPARE(c, qRgb(5, 5, 5));
            }
    }

    void glow_rises_from_below_data()
    {
        QTest::addColumn<int>("tick");
        QTest::addColumn<bool>("bottom_blue");
        QTest::addColumn<bool>("middle_blue");
        QTest::newRow("tick 10: none") << 10 << false << false;
        QTest::newRow("tick 25: at the bottom only") << 25 << true << false;
        QTest::newRow("tick 84: risen over the middle") << 84 << true << true;
    }
    void glow_rises_from_below()
    {
        QFETCH(int, tick);
        QFETCH(bool, bottom_blue);
        QFETCH(bool, middle_blue);
        const QImage img = frame_at(tick);
        const auto blue = [&](int x, int y) {
            const QRgb c = img.pixel(x, y);
            return qBlue(c) > qRed(c) + 20;
        };
        QCOMPARE(blue(640, 715), bottom_blue);
        QCOMPARE(blue(640, 200), middle_blue);
    }

    void strokes_uncovered_from_the_bottom_data()
    {
        QTest::addColumn<int>("tick");
        QTest::addColumn<int>("lowest_top");  // the strokes may reach no higher than this row
        QTest::addColumn<int>("highest_top"); // and must reach at least this high
        // Column x = 400 crosses every stroke between rows 285 (the first) and 720.
        QTest::newRow("tick 31: none") << 31 << -1 << -1;
        QTest::newRow("tick 40: lower part") << 40 << 546 << 700;
        QTest::newRow("tick 84: all") << 84 << 280 << 290;
    }
    void strokes_uncovered_from_the_bottom()
    {
        QFETCH(int, tick);
        QFETCH(int, lowest_top);
        QFETCH(int, highest_top);
        const int top = top_stroke_row(frame_at(tick), 400);
        if (lowest_top < 0) {
            QCOMPARE(top, -1);
        } else {
            QVERIFY2(top >= lowest_top && top <= highest_top, qPrintable(QString::number(top)));
        }
    }

    void name_brightness_data()
    {
        // The name is the only thing painted brighter than 210 in red; full coverage at full opacity
        // gives its colour exactly.
        QTest::addColumn<int>("tick");
        QTest::addColumn<int>("low");
        QTest::addColumn<int>("high");
        QTest::newRow("tick 18: fading in") << 18 << 200 << 244;
        QTest::newRow("tick 19: full") << 19 << 245 << 245;
        QTest::newRow("tick 68: full") << 68 << 245 << 245;
        QTest::newRow("tick 69: fading out") << 69 << 230 << 244;
        QTest::newRow("tick 84: gone") << 84 << 0 << 210;
    }
    void name_brightness()
    {
        QFETCH(int, tick);
        QFETCH(int, low);
        QFETCH(int, high);
        const int red = max_red(frame_at(tick));
        QVERIFY2(red >= low && red <= high, qPrintable(QString::number(red)));
    }

    void word_below_the_name()
    {
        // At tick 19 nothing but the texts lies around the middle: "Cargando" below the centre, in its grey
        // (141 at alpha 220 over the stage), the name above it.
        const QImage img = frame_at(19);
        const int word = max_red(img, 372, 420);
        QVERIFY2(word >= 100 && word <= 123, qPrintable(QString::number(word)));
        QCOMPARE(max_red(img, 300, 371), 245);
        QCOMPARE(max_red(frame_at(0), 300, 420), 5);
    }

    void picture_still_from_tick_84()
    {
        const QImage still = frame_at(84);
        QVERIFY(frame_at(83) != still);
        QCOMPARE(frame_at(90), still);
        QCOMPARE(frame_at(Splash::TICKS - 1), still);
    }

    void palette_does_not_colour_the_animation()
    {
        const QImage plain = frame_at(50);
        const QPalette saved = QApplication::palette();
        QPalette dark;
        dark.setColor(QPalette::Window, Qt::darkRed);
        dark.setColor(QPalette::WindowText, Qt::yellow);
        QApplication::setPalette(dark);
        const QImage coloured = frame_at(50);
        QApplication::setPalette(saved);
        QCOMPARE(coloured, plain);
    }

    void first_show_places_and_brings_to_front()
    {
        Splash s([] { return new QWidget; });
        s.timer().stop();
        s.move(5, 5);
        bring_to_front(&s);
        QVERIFY(s.isVisible());
        QCOMPARE(s.size(), QSize(VENTANA_ANCHO, VENTANA_ALTO));
        // Inside the work area and centred on it: exactly in the screen's device pixels, so within a
        // logical pixel where the scale was lowered to fit (the offscreen screen is 800 × 800).
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY(area.contains(s.frameGeometry()));
        const QPoint off = s.frameGeometry().center() - area.center();
        QVERIFY2(qAbs(off.x()) <= 1 && qAbs(off.y()) <= 1, qPrintable(QDebug::toString(off)));
        QVERIFY(QTest::qWaitForWindowActive(&s));
        s.hide();
    }

    void opens_the_main_window_once_at_the_end()
    {
        int made = 0;
        bool splash_hidden_first = false;
        CloseWatch watch;
        Splash* self = nullptr;
        Splash s([&]() -> QWidget* {
            ++made;
            splash_hidden_first = !self->isVisible();
            watch.other = new QWidget;
            return watch.other;
        });
        self = &s;
        s.installEventFilter(&watch);
        // The clock runs as after construction; stepped by hand below, it must end stopped.
        QVERIFY(s.timer().isActive());
        bring_to_front(&s);
        QVERIFY(QTest::qWaitForWindowActive(&s)); // the first show's follow-up has run, as in real life

        s.advance(Splash::TICKS - 1);
        QCOMPARE(made, 0);
        QVERIFY(s.isVisible());
        QCOMPARE(watch.closes, 0);

        s.advance(1);
        QCOMPARE(made, 1);
        QVERIFY(splash_hidden_first);
        QVERIFY(!s.timer().isActive());
        QVERIFY(!s.isVisible());
        QVERIFY(watch.other && watch.other->isVisible());
        // Closed once, and only after the main window was on screen: the application never lacks a window.
        QCOMPARE(watch.closes, 1);
        QVERIFY(watch.other_visible_at_close);

        s.advance(10);
        QCoreApplication::processEvents();
        QCOMPARE(made, 1);
        QCOMPARE(watch.closes, 1);
        watch.other->hide();
    }
};

QTEST_MAIN(TestSplash)
#include "test_splash.moc"
