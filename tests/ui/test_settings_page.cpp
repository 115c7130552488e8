// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/settings_page.h"

#include "controllers/shell.h"
#include "models/settings.h"
#include "views/home.h"
#include "views/icons.h"
#include "views/theme.h"
#include "views/widgets.h"

#include <QFile>
#include <QFrame>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QtTest>

using namespace brisvane;

namespace {

// The settings file as written on disk; an empty object when it is missing.
QJsonObject saved_settings()
{
    // Going through UTF-16 keeps non-ASCII characters in the path intact, whatever the platform's
    // narrow encoding is.
    QFile f(QString::fromStdU16String(settings_file().u16string()));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Content that does not parse gives a null document, whose object is empty, so a damaged file
    // looks the same here as a missing one.
    return QJsonDocument::fromJson(f.readAll()).object();
}

} // namespace

class TestSettingsPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before every data row, not just once per function, so no row sees what an
    // earlier one saved. Removing a file that does not exist merely returns false.
    void init() { QFile::remove(QString::fromStdU16String(settings_file().u16string())); }

    // This also runs when a check fails and returns early, so a dark row cannot leak its palette
    // into the next one.
    void cleanup() { use_theme(false); }

    void switch_starts_from_the_active_palette_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark palette: on") << true;
        QTest::newRow("light palette: off") << false;
    }

    void switch_starts_from_the_active_palette()
    {
        QFETCH(bool, dark);
        use_theme(dark);
        // The palette has to be set before this line, because the switch is expected to show it
        // from construction. The empty callback is enough, as this test never leaves the page.
        SettingsPage page([] {});
        QCOMPARE(page.toggle_switch()->is_on(), dark);
        QCOMPARE(page.option()->objectName(), QString("option"));
        QCOMPARE(page.option_title()->text(), QString("Modo oscuro"));
        QCOMPARE(page.option_body()->text(), QString("Usa el contraste oscuro en todas las pantallas."));
        QVERIFY(page.option_body()->wordWrap());
        // Opening the page changes nothing.
        QCOMPARE(DARK, dark);
        QVERIFY(saved_settings().isEmpty());
    }

    void flipping_switches_saves_and_restyles_at_once_data()
    {
        QTest::addColumn<bool>("start");
        QTest::addColumn<QString>("canvas"); // after the flip
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("ink");
        QTest::newRow("light to dark") << false << "#050505"
                                       << "#050505"
                                       << "#101010"
                                       << "#f5f5f5";
        QTest::newRow("dark to light") << true << "#f5f5f5"
                                       << "#f5f5f5"
                                       << "#ffffff"
                                       << "#050505";
    }

    void flipping_switches_saves_and_restyles_at_once()
    {
        QFETCH(bool, start);
        QFETCH(QString, canvas);
        QFETCH(QString, header);
        QFETCH(QString, card);
        QFETCH(QString, ink);
        use_theme(start);
        MainWindow w;
        w.show();
        w._open("config");
        QCOMPARE(w.windowTitle(), QString("Brisvane — Configuración"));
        // The guarded pointer turns null when the page is destroyed, which the wait after going
        // home relies on.
        QPointer<SettingsPage> page = qobject_cast<SettingsPage*>(w.page());
        QVERIFY(page);

        QTest::mouseClick(page->toggle_switch(), Qt::LeftButton);

        QCOMPARE(page->toggle_switch()->is_on(), !start);
        QCOMPARE(DARK, !start);
        QCOMPARE(CANVAS, canvas);
        // Comparing the whole object also rejects extra keys: starting from light, the file must
        // hold exactly {"oscuro": true}.
        QCOMPARE(saved_settings(), QJsonObject({{"oscuro", !start}}));
        QVERIFY(page->styleSheet().contains(canvas));
        auto* bar = page->findChild<QFrame*>("toolHeader");
        QVERIFY(bar);
        QVERIFY(bar->styleSheet().contains(header));
        QVERIFY(page->option()->styleSheet().contains(card));
        QVERIFY(page->option_title()->styleSheet().contains(ink));
        QCOMPARE(w.styleSheet(), QString("QMainWindow { background: %1; }").arg(canvas));

        // Flipping back restores the first palette and records it.
        QTest::mouseClick(page->toggle_switch(), Qt::LeftButton);
        QCOMPARE(DARK, start);
        QCOMPARE(saved_settings(), QJsonObject({{"oscuro", start}}));
        QCOMPARE(load_dark(), start);
        // The window's sheet holds a single colour, so the absence of the flipped canvas shows
        // that it was restyled again. From light, #050505 must be gone.
        QVERIFY(!w.styleSheet().contains(canvas));

        // Going home and back builds a fresh page whose switch shows the active palette.
        page->_back->click();
        QVERIFY(qobject_cast<HomePage*>(w.page()));
        // The old page is destroyed from the event loop, so this has to wait instead of checking
        // once.
        QTRY_VERIFY(!page);
        w._open("config");
        auto* again = qobject_cast<SettingsPage*>(w.page());
        QVERIFY(again);
        QCOMPARE(again->toggle_switch()->is_on(), start);
    }
};

QTEST_MAIN(TestSettingsPage)
#include "test_settings_page.moc"
