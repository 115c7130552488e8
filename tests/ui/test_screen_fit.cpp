// SPDX-License-Identifier: AGPL-3.0-or-later
// The window always fits its screen's work area, frame included: the rule as a table of screens, scales
// and frames, worked out by hand; and the rule kept by real windows on three screens of the offscreen
// platform (no task bar there, and a frame of 2 pixels), as the window moves between them and as a
// screen's density and size change.

#include "views/screen_fit.h"
#include "views/windowing.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

#include <private/qhighdpiscaling_p.h>
#include <qpa/qplatformnativeinterface.h>
#include <qpa/qplatformscreen.h>
#include <qpa/qplatformwindow.h>

#include <cmath>

using namespace brisvane;

namespace {

const QSize WINDOW(VENTANA_ANCHO, VENTANA_ALTO);

// The offscreen platform's screens: side by side, at 250 %, 150 % and 100 % (logical DPI 240, 144, 96).
QJsonObject screen_config(int laptop_dpi = 144, QSize small = {1280, 720})
{
    const auto screen = [](const char* name, int x, QSize size, int dpi) {
        return QJsonObject{{"name", name},
                           {"x", x},
                           {"y", 0},
                           {"width", size.width()},
                           {"height", size.height()},
                           {"logicalDpi", dpi},
                           {"logicalBaseDpi", 96},
                           {"dpr", 1.0}};
    };
    return QJsonObject{
        {"synchronousWindowSystemEvents", false},
        {"windowFrameMargins", true},
        {"screens",
         QJsonArray{screen("grande", 0, {3840, 2160}, 240),
                    screen("portatil", 3840, {1920, 1080}, laptop_dpi), screen("pequena", 5760, small, 96)}},
    };
}

QScreen* screen_named(const QString& name)
{
    for (QScreen* s : QGuiApplication::screens())
        if (s->name() == name)
            return s;
    return nullptr;
}

// The window's frame in the screen's device pixels, as the platform holds it.
QRect device_frame(QWidget& w)
{
    const QPlatformWindow* p = w.windowHandle()->handle();
    return p->geometry().marginsAdded(p->frameMargins());
}

QRect device_work_area(QWidget& w)
{
    return w.screen()->handle()->availableGeometry();
}

} // namespace

class TestScreenFit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void the_rule_data()
    {
        QTest::addColumn<QRect>("area");     // the work area: the screen less a task bar of 48 px × scale
        QTest::addColumn<QMargins>("frame"); // left, top, right, bottom
        QTest::addColumn<double>("system");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QRect>("whole"); // the window with its frame, centred

        // Windows draws a sizing border of 8 px and a title bar of 23 px at 100 %, scaled with the DPI.
        QTest::newRow("Windows 1366×768 100 %")
            << QRect(0, 0, 1366, 720) << QMargins(8, 31, 8, 8) << 1.0 << 0.9375 << QRect(75, 3, 1216, 714);
        QTest::newRow("Windows 1920×1080 125 %") << QRect(0, 0, 1920, 1020) << QMargins(10, 39, 10, 10)
                                                 << 1.25 << 1.25 << QRect(150, 35, 1620, 949);
        QTest::newRow("Windows 1920×1080 150 %") << QRect(0, 0, 1920, 1008) << QMargins(12, 47, 12, 12) << 1.5
                                                 << 1.3125 << QRect(108, 2, 1704, 1004);
        QTest::newRow("Windows 2560×1440 150 %") << QRect(0, 0, 2560, 1368) << QMargins(12, 47, 12, 12) << 1.5
                                                 << 1.5 << QRect(308, 114, 1944, 1139);
        QTest::newRow("Windows 2560×1440 200 %") << QRect(0, 0, 2560, 1344) << QMargins(16, 62, 16, 16) << 2.0
                                                 << 1.75 << QRect(144, 3, 2272, 1338);
        QTest::newRow("Windows 3840×2160 150 %") << QRect(0, 0, 3840, 2088) << QMargins(12, 47, 12, 12) << 1.5
                                                 << 1.5 << QRect(948, 474, 1944, 1139);
        QTest::newRow("Windows 3840×2160 200 %") << QRect(0, 0, 3840, 2064) << QMargins(16, 62, 16, 16) << 2.0
                                                 << 2.0 << QRect(624, 273, 2592, 1518);
        QTest::newRow("Windows 3840×2160 250 %") << QRect(0, 0, 3840, 2040) << QMargins(20, 78, 20, 20) << 2.5
                                                 << 2.5 << QRect(300, 71, 3240, 1898);
        // An X11 window manager's frame (Openbox: a border of 1 px and a title bar of 20) does not grow
        // with the program's scale (QT_SCALE_FACTOR); the panel does.
        QTest::newRow("X11 1366×768 ×1")
            << QRect(0, 0, 1366, 720) << QMargins(1, 20, 1, 1) << 1.0 << 0.9625 << QRect(66, 3, 1234, 714);
        QTest::newRow("X11 1920×1080 ×1.25")
            << QRect(0, 0, 1920, 1020) << QMargins(1, 20, 1, 1) << 1.25 << 1.25 << QRect(159, 49, 1602, 921);
        QTest::newRow("X11 1920×1080 ×1.5")
            << QRect(0, 0, 1920, 1008) << QMargins(1, 20, 1, 1) << 1.5 << 1.3625 << QRect(87, 3, 1746, 1002);
        QTest::newRow("X11 2560×1440 ×1.5")
            << QRect(0, 0, 2560, 1368) << QMargins(1, 20, 1, 1) << 1.5 << 1.5 << QRect(319, 133, 1922, 1101);
        QTest::newRow("X11 2560×1440 ×2")
            << QRect(0, 0, 2560, 1344) << QMargins(1, 20, 1, 1) << 2.0 << 1.825 << QRect(111, 4, 2338, 1335);
        QTest::newRow("X11 3840×2160 ×1.5")
            << QRect(0, 0, 3840, 2088) << QMargins(1, 20, 1, 1) << 1.5 << 1.5 << QRect(959, 493, 1922, 1101);
        QTest::newRow("X11 3840×2160 ×2")
            << QRect(0, 0, 3840, 2064) << QMargins(1, 20, 1, 1) << 2.0 << 2.0 << QRect(639, 301, 2562, 1461);
        QTest::newRow("X11 3840×2160 ×2.5")
            << QRect(0, 0, 3840, 2040) << QMargins(1, 20, 1, 1) << 2.5 << 2.5 << QRect(319, 109, 3202, 1821);

        // The edges of the rule.
        QTest::newRow("task bar at the top, second screen to the left")
            << QRect(-1920, 72, 1920, 1008) << QMargins(12, 47, 12, 12) << 1.5 << 1.3125
            << QRect(-1811, 74, 1704, 1004);
        QTest::newRow("fits to the pixel at 100 %: unchanged")
            << QRect(0, 0, 1296, 759) << QMargins(8, 31, 8, 8) << 1.0 << 1.0 << QRect(0, 0, 1296, 759);
        QTest::newRow("one pixel short at 100 %: one step down")
            << QRect(0, 0, 1296, 758) << QMargins(8, 31, 8, 8) << 1.0 << 0.9875 << QRect(8, 4, 1280, 750);
        // Above 100 % one device pixel to spare is asked, so the window can be placed at a logical one.
        QTest::newRow("exact at 150 % with no pixel to spare: one step down")
            << QRect(0, 0, 1944, 1139) << QMargins(12, 47, 12, 12) << 1.5 << 1.4875
            << QRect(8, 5, 1928, 1130);
        QTest::newRow("a system scale between steps keeps its own")
            << QRect(0, 0, 2560, 1376) << QMargins(11, 41, 11, 11) << 4.0 / 3 << 4.0 / 3
            << QRect(415, 182, 1729, 1012);
        QTest::newRow("too small even at half scale: top-left corner")
            << QRect(10, 20, 600, 300) << QMargins(8, 31, 8, 8) << 1.0 << 0.5 << QRect(10, 20, 656, 399);
    }
    void the_rule()
    {
        QFETCH(QRect, area);
        QFETCH(QMargins, frame);
        QFETCH(double, system);
        QFETCH(double, scale);
        QFETCH(QRect, whole);
        const WindowFit fit = fit_window(area, frame, system, WINDOW);
        QCOMPARE(fit.scale, scale);
        QCOMPARE(fit.frame, whole);
        QCOMPARE(fit.inner, whole.marginsRemoved(frame));
        QCOMPARE(fit.inner.size(), QSize(qRound(1280 * scale), qRound(720 * scale)));
        if (whole.width() <= area.width() && whole.height() <= area.height())
            QVERIFY(area.contains(fit.frame));
    }

    void keep_inside_moves_the_least_data()
    {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QRect>("moved");
        const QRect area(100, 50, 1000, 800);
        QTest::newRow("inside: stays") << QRect(200, 100, 300, 200) << QRect(200, 100, 300, 200);
        QTest::newRow("over the right edge") << QRect(900, 100, 300, 200) << QRect(800, 100, 300, 200);
        QTest::newRow("above the top") << QRect(200, -30, 300, 200) << QRect(200, 50, 300, 200);
        QTest::newRow("past the bottom-left") << QRect(0, 790, 300, 200) << QRect(100, 650, 300, 200);
        QTest::newRow("wider than the area") << QRect(-50, 100, 1200, 200) << QRect(100, 100, 1200, 200);
    }
    void keep_inside_moves_the_least()
    {
        QFETCH(QRect, frame);
        QFETCH(QRect, moved);
        QCOMPARE(keep_inside(frame, QRect(100, 50, 1000, 800)), moved);
    }

    void placed_at_a_logical_pixel_inside_data()
    {
        QTest::addColumn<double>("scale");
        for (double s : {0.5, 0.9375, 1.0, 1.25, 4.0 / 3, 1.3125, 1.5, 1.75, 2.0, 2.5})
            QTest::newRow(qPrintable(QString::number(s))) << s;
    }
    // Wherever the window must go, a range of ceil(scale) device pixels always holds the image of a
    // logical pixel, the one nearest the wanted place is chosen, and Qt's mapping takes it there.
    void placed_at_a_logical_pixel_inside()
    {
        QFETCH(double, scale);
        const int width = std::max(1, int(std::ceil(scale)));
        for (const int origin : {0, -1920, 1366}) {
            for (int low = origin - 7; low < origin + 40; ++low) {
                const int high = low + width - 1;
                for (int target = low; target <= high; ++target) {
                    const int logical = logical_coordinate(target, low, high, origin, scale);
                    const QPoint device = QHighDpi::scale(QPoint(logical, 0), scale, QPoint(origin, 0));
                    QVERIFY2(device.x() >= low && device.x() <= high,
                             qPrintable(QString("target %1 in [%2, %3]: %4 → %5")
                                            .arg(target)
                                            .arg(low)
                                            .arg(high)
                                            .arg(logical)
                                            .arg(device.x())));
                }
            }
        }
    }

    void system_scales_are_the_platforms()
    {
        fit_screens();
        QCOMPARE(system_scale(screen_named("grande")), 2.5);
        QCOMPARE(system_scale(screen_named("portatil")), 1.5);
        QCOMPARE(system_scale(screen_named("pequena")), 1.0);
        // Lowered before any window, for a main window with the frame a system is expected to draw
        // (Windows' at the screen's scale: 12, 47, 12, 12 at 150 %, 8, 31, 8, 8 at 100 %).
        QCOMPARE(current_scale(screen_named("grande")), 2.5);
        QCOMPARE(current_scale(screen_named("portatil")), 1.4125);
        QCOMPARE(current_scale(screen_named("pequena")), 0.9375);
    }

    void window_fits_every_screen_it_moves_to_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<double>("scale");
        // The offscreen platform frames a window with 2 pixels all round.
        QTest::newRow("250 %: fits as it is") << "grande" << 2.5;
        QTest::newRow("150 % on 1920×1080: lowered") << "portatil" << 1.4875;
        QTest::newRow("100 % on 1280×720: lowered below 1") << "pequena" << 0.9875;
        QTest::newRow("back to 250 %") << "grande" << 2.5;
    }
    void window_fits_every_screen_it_moves_to()
    {
        QFETCH(QString, screen);
        QFETCH(double, scale);
        QScreen* target = screen_named(screen);
        QVERIFY(target);
        _window.move(target->geometry().topLeft() + QPoint(10, 10));
        QTRY_COMPARE(_window.screen(), target);
        QTRY_COMPARE(current_scale(target), scale);
        QTRY_COMPARE(device_frame(_window).size(), device_size(WINDOW, scale).grownBy(QMargins(2, 2, 2, 2)));
        QVERIFY2(device_work_area(_window).contains(device_frame(_window)),
                 qPrintable(QString("frame %1 outside %2")
                                .arg(QDebug::toString(device_frame(_window)),
                                     QDebug::toString(device_work_area(_window)))));
        // The layout keeps its logical size.
        QCOMPARE(_window.size(), WINDOW);
        QCOMPARE(_window.windowHandle()->devicePixelRatio(), scale);
    }

    void a_screens_density_and_size_changes_are_followed()
    {
        _window.move(screen_named("portatil")->geometry().topLeft() + QPoint(10, 10));
        QTRY_COMPARE(_window.screen(), screen_named("portatil"));
        QTRY_COMPARE(current_scale(screen_named("portatil")), 1.4875);

        // 125 %: the window fits at the system's scale again.
        set_offscreen_config(screen_config(120));
        QTRY_COMPARE(system_scale(screen_named("portatil")), 1.25);
        QTRY_COMPARE(current_scale(screen_named("portatil")), 1.25);
        QTRY_COMPARE(device_frame(_window).size(), QSize(1604, 904));
        QVERIFY(device_work_area(_window).contains(device_frame(_window)));

        // A larger small screen: 1366×768 at 100 % holds the window as it is.
        _window.move(screen_named("pequena")->geometry().topLeft() + QPoint(10, 10));
        QTRY_COMPARE(current_scale(screen_named("pequena")), 0.9875);
        set_offscreen_config(screen_config(120, {1366, 768}));
        QTRY_COMPARE(current_scale(screen_named("pequena")), 1.0);
        QTRY_COMPARE(device_frame(_window).size(), QSize(1284, 724));
        QVERIFY(device_work_area(_window).contains(device_frame(_window)));
    }

    void initTestCase()
    {
        _window.setFixedSize(WINDOW);
        _window.setWindowTitle("Brisvane");
        fit_on_screen(&_window);
        _window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&_window));
        fit_on_screen(&_window);
    }

private:
    static void set_offscreen_config(const QJsonObject& config)
    {
        QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
        using SetConfiguration = void (*)(const QJsonObject&, QPlatformNativeInterface*);
        // The offscreen platform hands its configuration function out as a resource.
        auto set =
            reinterpret_cast<SetConfiguration>(native->nativeResourceForIntegration("setConfiguration"));
        QVERIFY(set);
        set(config, native);
    }

    QWidget _window;
};

int main(int argc, char** argv)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("pantallas.json"));
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(QJsonDocument(screen_config()).toJson());
    file.close();
    // Named from the folder it lies in: Qt splits the platform's options at every colon, a drive's too.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=pantallas.json");
    QApplication app(argc, argv);
    QDir::setCurrent(previous);
    TestScreenFit test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_screen_fit.moc"
