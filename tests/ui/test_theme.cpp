// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/diseno.h"
#include "views/theme.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsEffect>
#include <QLabel>
#include <QtTest>

using namespace brisvane;

// Set by main(): what use_theme did before the application object existed.
static bool g_dark_before_app = false;
// Holds the text of CANVAS as it was then, since CANVAS itself changes with each switch between
// dark and light.
static QString g_canvas_before_app;

class TestTheme : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Calling use_theme here would test another case, because the application object already
    // exists by now; only the values saved in main() can answer.
    void before_the_application_only_values_change()
    {
        QVERIFY(g_dark_before_app);
        QCOMPARE(g_canvas_before_app, QString("#050505"));
    }

    void constants_follow_the_palette_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("canvas");
        QTest::addColumn<QString>("ink");
        QTest::addColumn<QString>("muted");
        QTest::addColumn<QString>("credit");
        QTest::addColumn<QString>("select");
        // The two rows mirror each other: canvas and ink change places, and so do muted and
        // credit. Only the selection colour has a value of its own in each theme.
        QTest::newRow("dark") << true << "#050505"
                              << "#f5f5f5"
                              << "#8d8d8d"
                              << "#6a6a6a"
                              << "#152044";
        QTest::newRow("light") << false << "#f5f5f5"
                               << "#050505"
                               << "#6a6a6a"
                               << "#8d8d8d"
                               << "#d7def5";
    }
    void constants_follow_the_palette()
    {
        QFETCH(bool, dark);
        QFETCH(QString, canvas);
        QFETCH(QString, ink);
        QFETCH(QString, muted);
        QFETCH(QString, credit);
        QFETCH(QString, select);
        // The second pass sets a theme that is already set. The same values, 19 entries in activo
        // and an unchanged style sheet show that a repeated call neither toggles nor accumulates
        // anything.
        for (int twice = 0; twice < 2; ++twice) {
            use_theme(dark);
            QCOMPARE(DARK, dark);
            QCOMPARE(CANVAS, canvas);
            QCOMPARE(INK, ink);
            QCOMPARE(MUTED, muted);
            QCOMPARE(CREDIT, credit);
            QCOMPARE(SELECT, select);
            QCOMPARE(CARD_MUTED, MUTED);
            QCOMPARE(SCROLL, AQUA);
            QCOMPARE(AQUA, QString("#3B63F6"));
            QCOMPARE(MARK, QString("#e07a7a"));
            QCOMPARE(activo.size(), size_t(19));
            QCOMPARE(qApp->palette().color(QPalette::Window), QColor(CANVAS));
            QCOMPARE(qApp->palette().color(QPalette::Base), QColor(CARD));
            // The tooltip colours are the same in both rows, while Window and Base just above
            // follow the theme.
            QCOMPARE(qApp->palette().color(QPalette::ToolTipBase), QColor("#f5f5f5"));
            QCOMPARE(qApp->palette().color(QPalette::ToolTipText), QColor("#141414"));
            QCOMPARE(qApp->styleSheet(), TOOLTIP_RULE);
        }
    }

    void builders_read_the_palette_when_called()
    {
        use_theme(false);
        // The text is taken while the light theme is set and compared after the switch; a builder
        // that kept its first result would return the same string twice.
        const QString light = estilo_contorno();
        QVERIFY(light.contains("#050505"));
        use_theme(true);
        const QString dark = estilo_contorno();
        QVERIFY(dark.contains("color: #f5f5f5"));
        QVERIFY(dark.contains("1px solid #3a3a3a"));
        QVERIFY(light != dark);
    }

    void builders_rules_data()
    {
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        use_theme(true);
        QTest::newRow("primary") << estilo_primario()
                                 << QStringList{"background: #3B63F6", "color: white", "border-radius: 4px",
                                                "font-size: 14px", "QPushButton:hover { background: #3156e0"}
                                 << QStringList{};
        QTest::newRow("primary grey")
            << estilo_primario(false, 15)
            << QStringList{"background: #3a3a3a", "color: #8d8d8d", "font-size: 15px"}
            << QStringList{":hover"};
        QTest::newRow("warning") << estilo_aviso()
                                 << QStringList{"color: #e07a7a", "1px solid #e07a7a",
                                                "QPushButton:hover { background: #2a1515"}
                                 << QStringList{};
        QTest::newRow("field") << estilo_campo()
                               << QStringList{"QLineEdit {", "padding: 0 10px",
                                              "QLineEdit:focus { border: 2px solid #3B63F6"}
                               << QStringList{};
        QTest::newRow("card") << estilo_tarjeta("tarjeta") << QStringList{"#tarjeta {", "background: #101010"}
                              << QStringList{"QFrame"};
        QTest::newRow("list")
            << estilo_lista()
            << QStringList{"QListWidget::item { padding: 8px; }",
                           "QListWidget::item:selected { background: #3B63F6; color: white; }"}
            << QStringList{};
        QTest::newRow("title") << estilo_titulo() << QStringList{"font-size: 16px", "font-weight: 700"}
                               << QStringList{"{"};
        QTest::newRow("body") << estilo_cuerpo() << QStringList{"color: #8d8d8d", "font-size: 13px"}
                              << QStringList{"{"};
    }
    void builders_rules()
    {
        QFETCH(QString, sheet);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        for (const QString& p : present)
            QVERIFY2(sheet.contains(p), qPrintable(sheet + " lacks " + p));
        for (const QString& a : absent)
            QVERIFY2(!sheet.contains(a), qPrintable(sheet + " has " + a));
    }

    void card_styles_the_named_frame_only()
    {
        use_theme(true);
        QFrame outer;
        outer.setObjectName("option");
        auto* inner = new QFrame(&outer);
        // Makes the inner frame paint a background of its own, so its pixels differ from the
        // card's unless the card's rule reaches it.
        inner->setAutoFillBackground(true);
        outer.setStyleSheet(estilo_tarjeta());
        outer.resize(100, 100);
        // The inner frame covers 20 to 59 in both directions: the sample at (10, 10) lies on the
        // card alone, the one at (40, 40) inside the inner frame.
        inner->setGeometry(20, 20, 40, 40);
        outer.ensurePolished();
        const QImage img = outer.grab().toImage();
        QCOMPARE(img.pixelColor(10, 10), QColor("#101010"));
        QVERIFY(img.pixelColor(40, 40) != QColor("#101010"));
    }

    void fade_in_removes_its_effect()
    {
        QLabel w("x");
        w.show();
        aparecer(&w);
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w.graphicsEffect());
        QVERIFY(effect);
        // No event loop has run since the call, so this is the state before the first frame of the
        // animation.
        QCOMPARE(effect->opacity(), 0.0);
        // Waiting runs the event loop and lets the fade finish. Removing the effect deletes it, so
        // the pointer above must not be used after this.
        QTRY_VERIFY_WITH_TIMEOUT(w.graphicsEffect() == nullptr, 2000);
    }

    void delayed_fade_stays_transparent_then_fades()
    {
        QLabel w("x");
        w.show();
        aparecer(&w, 140);
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w.graphicsEffect());
        QVERIFY(effect);
        // 60 ms falls well inside the delay of 140 ms, so the fade must not have begun.
        QTest::qWait(60);
        QCOMPARE(effect->opacity(), 0.0);
        QTRY_VERIFY_WITH_TIMEOUT(w.graphicsEffect() == nullptr, 2000);
    }

    void delayed_fade_survives_the_widget()
    {
        auto* w = new QLabel("x");
        aparecer(w, 50);
        delete w;
        // Waits past the 50 ms at which the fade was due. There is nothing to compare: a start
        // that still reached for the deleted label would show as a crash.
        QTest::qWait(120);
    }

    void new_fade_replaces_the_old()
    {
        QLabel w("x");
        w.show();
        aparecer(&w, 500);
        aparecer(&w);
        // The animation of the first call must be gone at once, not merely stopped.
        QCOMPARE(w.findChildren<QPropertyAnimation*>().size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(w.graphicsEffect() == nullptr, 2000);
        // Goes past the 500 ms of the first call, whose delayed start would otherwise put an
        // effect back on the label.
        QTest::qWait(600);
        QVERIFY(w.graphicsEffect() == nullptr);
    }
};

int main(int argc, char** argv)
{
    // Must stay ahead of the QApplication below, or the saved values would no longer show the case
    // without an application.
    use_theme(true);
    g_dark_before_app = DARK;
    g_canvas_before_app = CANVAS;
    QApplication app(argc, argv);
    TestTheme t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_theme.moc"
