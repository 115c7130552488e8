// SPDX-License-Identifier: AGPL-3.0-or-later
#include "platform/foreground.h"
#include "platform/startup.h"

#include <QWidget>
#include <QtTest>

#if defined(_WIN32)
#include <windows.h>
#endif

using namespace brisvane;

// On Windows the platform layer forces a window to the foreground, sets the task bar identity and chooses
// the toolkit's Windows platform (there this suite runs on that platform, on a real screen). On other
// systems it has nothing to force and no identity to set; every step must leave windows and the
// environment exactly as they were.
class TestPlatform : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void input_attach_data()
    {
        QTest::addColumn<quint32>("foreground");
        QTest::addColumn<quint32>("own");
        QTest::addColumn<bool>("attach");
        // Zero stands for no foreground window. 0 and 42 differ, yet the answer is false, so
        // comparing the two ids is not enough.
        QTest::newRow("no foreground window") << 0u << 42u << false;
        QTest::newRow("own thread owns the foreground") << 42u << 42u << false;
        QTest::newRow("another thread owns the foreground") << 7u << 42u << true;
    }
    void input_attach()
    {
        QFETCH(quint32, foreground);
        QFETCH(quint32, own);
        QFETCH(bool, attach);
        QCOMPARE(platform::needs_input_attach(foreground, own), attach);
    }

    void force_foreground_keeps_the_window_as_it_was()
    {
        QWidget w;
        w.setGeometry(40, 70, 320, 240);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
#if defined(_WIN32)
        // Another window of the program takes the foreground first.
        QWidget other;
        other.setGeometry(400, 70, 320, 240);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        other.activateWindow();
        // Activation arrives asynchronously, so this waits. If `w` still held the foreground, the
        // last check would pass without force_foreground doing anything.
        QTRY_VERIFY(GetForegroundWindow() == reinterpret_cast<HWND>(other.winId()));
#endif
        const QRect before = w.geometry();
        platform::force_foreground(static_cast<platform::NativeWindow>(w.winId()));
        // A null handle must be accepted and must not undo the call before it.
        platform::force_foreground(0);
        // Delivers pending move, resize and state events, so that a late change shows up in the
        // comparisons.
        QCoreApplication::processEvents();
        QCOMPARE(w.geometry(), before);
        QCOMPARE(w.windowState(), Qt::WindowNoState);
        QVERIFY(w.isVisible());
#if defined(_WIN32)
        QCOMPARE(GetForegroundWindow(), reinterpret_cast<HWND>(w.winId()));
#endif
    }

#if defined(_WIN32)
    void app_identity_is_set()
    {
        QVERIFY(platform::set_app_identity("OrbekSoft.Brisvane"));
        QVERIFY(!platform::set_app_identity(""));
    }

    void toolkit_platform_is_windows_without_its_dark_mode_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("chosen by the environment") << QByteArray("offscreen");
        // A null QByteArray means "unset the variable", which differs from setting it to an empty
        // value.
        QTest::newRow("not set") << QByteArray();
    }
    void toolkit_platform_is_windows_without_its_dark_mode()
    {
        QFETCH(QByteArray, value);
        const QByteArray saved = qgetenv("QT_QPA_PLATFORM");
        if (value.isNull())
            qunsetenv("QT_QPA_PLATFORM");
        else
            qputenv("QT_QPA_PLATFORM", value);
        platform::choose_toolkit_platform();
        const QByteArray now = qgetenv("QT_QPA_PLATFORM");
        // Written back before comparing, because a failing QCOMPARE returns from the slot at once.
        qputenv("QT_QPA_PLATFORM", saved);
        // Both rows expect the same result: a value already in the environment is overridden.
        QCOMPARE(now, QByteArray("windows:darkmode=0"));
    }
#else
    void app_identity_is_not_set() { QVERIFY(!platform::set_app_identity("OrbekSoft.Brisvane")); }

    void toolkit_platform_choice_stands_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("chosen by the environment") << QByteArray("offscreen");
        QTest::newRow("not set") << QByteArray();
    }
    void toolkit_platform_choice_stands()
    {
        QFETCH(QByteArray, value);
        const QByteArray saved = qgetenv("QT_QPA_PLATFORM");
        if (value.isNull())
            qunsetenv("QT_QPA_PLATFORM");
        else
            qputenv("QT_QPA_PLATFORM", value);
        platform::choose_toolkit_platform();
        // qgetenv gives empty bytes for an unset variable as well as an empty one, so presence is
        // recorded separately.
        const bool set = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
        const QByteArray now = qgetenv("QT_QPA_PLATFORM");
        qputenv("QT_QPA_PLATFORM", saved);
        QCOMPARE(set, !value.isNull());
        QCOMPARE(now, value);
    }
#endif
};

QTEST_MAIN(TestPlatform)
#include "test_platform.moc"
