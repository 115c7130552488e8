// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/windowing.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QtTest>

using namespace brisvane;

class TestWindowing : public QObject {
    Q_OBJECT

    static QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

private Q_SLOTS:
    void place_origin_in_area_data()
    {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("origin");
        // Centred across, with the top 8 above the middle: (1920 - 1280) / 2 = 320 and (1040 -
        // 720) / 2 - 8 = 152.
        QTest::newRow("full HD less task bar")
            << QRect(0, 0, 1920, 1040) << QSize(1280, 720) << QPoint(320, 152);
        // Negative room does not give a negative offset: x stays at the area's left edge and y at
        // 48 below its top.
        QTest::newRow("area smaller than the window")
            << QRect(0, 0, 1024, 600) << QSize(1280, 720) << QPoint(0, 48);
        QTest::newRow("area offset by a task bar")
            << QRect(60, 30, 1920, 1040) << QSize(1280, 720) << QPoint(380, 182);
        QTest::newRow("second screen left of the first")
            << QRect(-1920, 0, 1920, 1080) << QSize(1280, 720) << QPoint(-1600, 172);
        QTest::newRow("odd room rounds down")
            << QRect(0, 0, 1285, 1000) << QSize(1280, 720) << QPoint(2, 132);
        // (800 - 720) / 2 - 8 would be 32, so the minimum of 48 applies.
        QTest::newRow("little room above keeps 48")
            << QRect(0, 0, 1280, 800) << QSize(1280, 720) << QPoint(0, 48);
    }
    void place_origin_in_area()
    {
        QFETCH(QRect, area);
        QFETCH(QSize, size);
        QFETCH(QPoint, origin);
        QCOMPARE(place_origin(area, size.width(), size.height()), origin);
    }

    void place_sets_inner_geometry_on_the_screen()
    {
        QWidget w;
        place(&w, 300, 200);
        const QRect g = w.geometry();
        const QRect a = available();
        QCOMPARE(g.size(), QSize(300, 200));
        // Centred across, 8 pixels above the middle (the rounding of the halves allows one pixel).
        QVERIFY(qAbs((g.left() - a.left()) - (a.right() - g.right())) <= 1);
        // Sitting 8 higher takes 8 from the gap above and adds 8 to the one below, hence the 16.
        QVERIFY(qAbs((a.bottom() - g.bottom()) - (g.top() - a.top()) - 16) <= 1);
    }

    void center_on_screen_centres_the_frame_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("shown");
        QTest::newRow("small, not shown") << QSize(300, 200) << false;
        QTest::newRow("small, shown") << QSize(300, 200) << true;
        // No clamping here, unlike place_origin(): the frame's centre has to match the area's
        // centre even if the edges go past the screen.
        QTest::newRow("larger than the screen") << QSize(VENTANA_ANCHO + 900, VENTANA_ALTO + 700) << true;
    }
    void center_on_screen_centres_the_frame()
    {
        QFETCH(QSize, size);
        QFETCH(bool, shown);
        QWidget w;
        w.resize(size);
        // Off centre on purpose, so that doing nothing would fail the test.
        w.move(3, 5);
        if (shown) {
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
        }
        center_on_screen(&w);
        QCOMPARE(w.frameGeometry().center(), available().center());
        QCOMPARE(w.size(), size);
    }

    void bring_to_front_restores_and_activates_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("shown");
        QTest::newRow("hidden") << int(Qt::WindowNoState) << false;
        QTest::newRow("minimised") << int(Qt::WindowMinimized) << true;
        QTest::newRow("maximised") << int(Qt::WindowMaximized) << true;
        QTest::newRow("full screen") << int(Qt::WindowFullScreen) << true;
        QTest::newRow("already normal") << int(Qt::WindowNoState) << true;
    }
    void bring_to_front_restores_and_activates()
    {
        QFETCH(int, state);
        QFETCH(bool, shown);
        QWidget other;
        other.show();
        // Another window asks for the activation first, so `w` has to take it over.
        other.activateWindow();
        QWidget w;
        w.resize(400, 300);
        if (shown) {
            w.setWindowState(Qt::WindowStates(state));
            w.show();
            QCoreApplication::processEvents();
            // Confirms the starting state; without it the check for WindowNoState afterwards would
            // prove nothing.
            QCOMPARE(w.windowState(), Qt::WindowStates(state));
        }
        bring_to_front(&w);
        QVERIFY(w.isVisible());
        QCOMPARE(w.windowState(), Qt::WindowNoState);
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QCOMPARE(QApplication::activeWindow(), &w);
    }

    void launcher_image_absent_and_closing_harmless()
    {
        QVERIFY(!boot_splash_visible());
        close_boot_splash();
        close_boot_splash();
        QVERIFY(!boot_splash_visible());
    }

    void open_main_window_shows_centres_and_keeps()
    {
        int made = 0;
        // Turns null by itself if the window is deleted, which the check after the event loop
        // relies on.
        QPointer<QWidget> created;
        QWidget* w = open_main_window([&]() -> QWidget* {
            ++made;
            created = new QWidget;
            created->setFixedSize(640, 360);
            created->setWindowState(Qt::WindowMinimized); // must come out of it
            return created;
        });
        QCOMPARE(made, 1);
        QVERIFY(w);
        QCOMPARE(w, created.data());
        QVERIFY(w->isVisible());
        QCOMPARE(w->windowState(), Qt::WindowNoState);
        QCOMPARE(w->frameGeometry().center(), available().center());
        QVERIFY(QTest::qWaitForWindowActive(w));
        QVERIFY(!boot_splash_visible());
        // Kept by the application object: nothing the event loop does in between deletes it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QVERIFY(created);
        w->hide();
    }

    void open_main_window_without_a_window()
    {
        QCOMPARE(open_main_window([]() -> QWidget* { return nullptr; }), nullptr);
        // An empty callable must be noticed before it is called; it gives null just as a factory
        // returning null does.
        QCOMPARE(open_main_window({}), nullptr);
    }

    void kept_window_deleted_early_is_forgotten()
    {
        // Deleting a kept window before the application ends must not make the final clean-up delete it
        // again (the test process would then crash on exit).
        auto* w = new QWidget;
        keep_for_run(w);
        delete w;
        QVERIFY(true);
    }
};

QTEST_MAIN(TestWindowing)
#include "test_windowing.moc"
