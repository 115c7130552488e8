// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/home.h"
#include "views/theme.h"

#include <QGraphicsEffect>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace brisvane;

class TestHome : public QObject {
    Q_OBJECT

    QStringList opened;
    std::unique_ptr<HomePage> page;

    QList<Card*> cards() const { return page->findChildren<Card*>(); }

private Q_SLOTS:
    void init()
    {
        // QTest runs all tests on one object, so keys left by the previous test have to be dropped
        // here.
        opened.clear();
        page = std::make_unique<HomePage>([this](const QString& key) { opened << key; });
        page->resize(1280, 720);
        page->show();
        // Positions and the fade-in are only meaningful once the window is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    }
    void cleanup() { page.reset(); }

    void cards_are_centred_in_a_row()
    {
        const auto list = cards();
        QCOMPARE(list.size(), 5);
        int left = list.first()->x();
        for (int i = 0; i < list.size(); ++i) {
            QCOMPARE(list[i]->size(), QSize(220, 196));
            // Each step is a 220-pixel card plus a 12-pixel gap.
            QCOMPARE(list[i]->x(), left + i * 232);
        }
        // The row is 5 * 220 + 4 * 12 = 1148 pixels wide, leaving 66 on each side: cards start at
        // 66, 298, 530, 762 and 994, and the last ends at 1214.
        QCOMPARE(left, (1280 - 1148) / 2);
    }

    void texts_are_the_products()
    {
        QStringList titles;
        // The labels of the whole page are gathered and only searched, so further labels or
        // another order would not fail the test.
        for (QLabel* l : page->findChildren<QLabel*>())
            titles << l->text();
        for (const char* t :
             {"Brisvane", "Prepara tus PDF en este equipo. El archivo no sale de aquí.", "Visor masivo",
              "Imprimir masivo",
              "Elige una herramienta para empezar. Podrás volver al inicio en cualquier momento.",
              "Hecho por Orbek Soft · versión 1.0.1"})
            QVERIFY2(titles.contains(QString::fromUtf8(t)), t);
    }

    void press_opens_data()
    {
        QTest::addColumn<int>("card");
        QTest::addColumn<QString>("key");
        // The order matches that of the cards on the page, since the row number is used as the
        // card's index.
        const char* keys[] = {"visor", "eliminar", "unir", "dividir", "imprimir"};
        for (int i = 0; i < 5; ++i)
            QTest::newRow(keys[i]) << i << keys[i];
    }
    void press_opens()
    {
        QFETCH(int, card);
        QFETCH(QString, key);
        Card* c = cards()[card];
        // A left press on the card's text opens at once, before any release.
        QLabel* text = c->findChildren<QLabel*>().last();
        QTest::mousePress(text, Qt::LeftButton, {}, QPoint(5, 12));
        QCOMPARE(opened, QStringList{key});
        QTest::mouseRelease(text, Qt::LeftButton, {}, QPoint(5, 12));
        // The release must not open the tool a second time.
        QCOMPARE(opened.size(), 1);
    }

    void right_press_does_nothing()
    {
        QTest::mousePress(cards()[0], Qt::RightButton, {}, QPoint(100, 20));
        QVERIFY(opened.isEmpty());
    }

    void button_opens_on_click_only()
    {
        auto* button = cards()[2]->findChild<QPushButton*>();
        QCOMPARE(button->text(), QString("Abrir"));
        QTest::mousePress(button, Qt::LeftButton);
        // The card opens on a press, so the button has to keep this press to itself; had it
        // reached the card, "unir" would already be listed.
        QVERIFY(opened.isEmpty());
        // Released outside the button: no click.
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(-50, -50));
        QVERIFY(opened.isEmpty());
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(opened, QStringList{"unir"});
    }

    void gear_opens_settings()
    {
        auto* tuerca = page->findChild<_Tuerca*>();
        QVERIFY(tuerca);
        QCOMPARE(tuerca->size(), QSize(40, 40));
        // The click goes to the button inside, which is the child that takes the mouse.
        auto* button = tuerca->findChild<QAbstractButton*>();
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(opened, QStringList{"config"});
    }

    void cards_fade_in_one_after_another()
    {
        const auto list = cards();
        // Right after building, the first fade has started and the later cards wait transparent.
        auto* last = qobject_cast<QGraphicsOpacityEffect*>(list[4]->graphicsEffect());
        QVERIFY(last);
        QCOMPARE(last->opacity(), 0.0);
        // The effect is removed when the fade ends, not left at full opacity, so a null effect is
        // the sign that a card is finished.
        QTRY_VERIFY_WITH_TIMEOUT(list[4]->graphicsEffect() == nullptr, 3000);
    }

    // A card's text starts at the left edge of its title's letters: the first ink of each, less the
    // first letter's own side bearing, lies in the same column. Both palettes.
    void card_text_lines_up_with_its_title_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("claro") << false;
        QTest::newRow("oscuro") << true;
    }
    void card_text_lines_up_with_its_title()
    {
        QFETCH(bool, dark);
        use_theme(dark);
        // The page from init was built before the switch of palette, so it cannot be used here.
        HomePage home([](const QString&) {});
        home.resize(1280, 720);
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        const auto list = home.findChildren<Card*>();
        // The last card finishes last. Grabbing earlier would give colours still blended by the
        // fade, and no pixel would equal the background.
        QTRY_VERIFY_WITH_TIMEOUT(list.last()->graphicsEffect() == nullptr, 3000);
        for (Card* card : list) {
            // RGB32 pixels read back with full alpha, as does QColor::rgb(), so the two can be
            // compared as whole values.
            const QImage image = card->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QRgb background = QColor(CARD).rgb();
            // The letters' left edge in a label: its first column of ink, less the first letter's bearing.
            const auto left_edge = [&](QLabel* label) {
                const QRect r = label->geometry();
                // Going column by column makes the first differing pixel the leftmost one. Ink at
                // column 21 with a bearing of 1 gives 20, and so does ink at 20 with a bearing of
                // 0.
                for (int x = r.left(); x <= r.right(); ++x)
                    for (int y = r.top(); y <= r.bottom(); ++y)
                        if (image.pixel(x, y) != background)
                            return x - QFontMetrics(label->font()).leftBearing(label->text().at(0));
                return -1;
            };
            const QList<QLabel*> labels = card->findChildren<QLabel*>();
            QCOMPARE(labels.size(), 2);
            const int title = left_edge(labels[0]);
            const int text = left_edge(labels[1]);
            // Two labels without ink would both give -1 and agree with each other, so the title is
            // checked by itself. A missing text alone is then at least 2 away and fails below.
            QVERIFY(title > 0);
            QVERIFY2(std::abs(text - title) <= 1,
                     qPrintable(
                         QString("%1: title at %2, text at %3").arg(labels[0]->text()).arg(title).arg(text)));
        }
        // The palette is shared by the whole program, so the light one is put back for the tests
        // that follow.
        use_theme(false);
    }

    void follows_the_palette_when_built()
    {
        use_theme(true);
        HomePage dark([](const QString&) {});
        // The style sheet holds literal colours, so it shows which palette was in force during
        // construction.
        QVERIFY(dark.styleSheet().contains("#050505"));
        use_theme(false);
        HomePage light([](const QString&) {});
        QVERIFY(light.styleSheet().contains("#f5f5f5"));
    }
};

QTEST_MAIN(TestHome)
#include "test_home.moc"
