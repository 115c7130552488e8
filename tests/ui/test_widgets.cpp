// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/theme.h"
#include "views/widgets.h"

#include <QHelpEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace brisvane;

namespace {

// A widget that counts the tooltip requests that reach it.
class Probe : public QWidget {
public:
    using QWidget::QWidget;
    int requests = 0;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::ToolTip)
            ++requests;
        // With no tooltip set, the base class ignores the request, and that is what makes
        // QApplication offer it to the parent widget next.
        return QWidget::event(e);
    }
};

// Asks for `widget`'s tooltip with the pointer at `global`, as the toolkit does after its hover delay.
bool request_tip(QWidget* widget, QPoint global)
{
    QHelpEvent event(QEvent::ToolTip, widget->mapFromGlobal(global), global);
    QApplication::sendEvent(widget, &event);
    // A new event starts out accepted, and QApplication copies back the state left by the last
    // widget it asked, so false means that nobody up to the window answered.
    return event.isAccepted();
}

} // namespace

class TestWidgets : public QObject {
    Q_OBJECT

    std::unique_ptr<TipFilter> filter;
    // Owns the three probes through Qt parenthood, so the raw pointers below are valid only
    // between init() and cleanup().
    std::unique_ptr<QWidget> window;
    Probe* tipped = nullptr;   // has a tooltip
    Probe* untipped = nullptr; // has none, inside `tipped`
    Probe* other = nullptr;    // has a tooltip, beside `tipped`

private Q_SLOTS:
    // QtTest runs this before each test function and each data row; if the check at its end fails,
    // that test is not run.
    void init()
    {
        filter = std::make_unique<TipFilter>();
        qApp->installEventFilter(filter.get());
        window = std::make_unique<QWidget>();
        window->resize(300, 200);
        tipped = new Probe(window.get());
        tipped->setGeometry(10, 10, 120, 120);
        tipped->setToolTip("Abrir PDF");
        untipped = new Probe(tipped);
        // In window coordinates this covers 20 to 59 both ways, so (30, 30) lies on it, while (40,
        // 60) falls just below it, on `tipped` alone.
        untipped->setGeometry(10, 10, 40, 40);
        other = new Probe(window.get());
        other->setGeometry(150, 10, 100, 100);
        other->setToolTip("Otra cosa");
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void cleanup()
    {
        // The window goes first, while the filter is still installed, so the events of its
        // teardown still pass through the filter. Destroying the filter then takes it off the
        // application by itself.
        window.reset();
        filter.reset();
    }

    void a_filter_owned_by_the_application()
    {
        // As the start-up keeps it: the application deletes the filter after its own teardown, and the
        // popup must be gone before then (the sanitizer run would report a crash or a leak at exit).
        auto* owned = new TipFilter(qApp);
        // Qt calls the filter installed last first, so this one answers the request below and the
        // fixture's filter never sees it.
        qApp->installEventFilter(owned);
        QVERIFY(request_tip(other, window->mapToGlobal(QPoint(160, 20))));
        QVERIFY(owned->popup()->isVisible());
        qApp->removeEventFilter(owned);
    }

    void the_popup_keeps_its_own_look()
    {
        TipPopup* popup = filter->popup();
        QVERIFY(!popup->isVisible());
        QVERIFY(!filter->owner());
        QVERIFY(popup->windowFlags().testFlag(Qt::ToolTip));
        QVERIFY(popup->windowFlags().testFlag(Qt::FramelessWindowHint));
        // Together with the two attributes below, this leaves focus and pointer with the window
        // underneath. A popup that took mouse events could cause a Leave on its owner, and that
        // hides the popup.
        QVERIFY(popup->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
        QVERIFY(popup->testAttribute(Qt::WA_ShowWithoutActivating));
        QVERIFY(popup->testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(popup->font().family(), QString("Segoe UI"));
        QCOMPARE(popup->font().pointSize(), 9);
        // Painted in the same colours whichever palette is active.
        for (bool dark : {false, true}) {
            use_theme(dark);
            popup->setText("Guardar");
            popup->adjustSize();
            const QImage image = popup->grab().toImage();
            QCOMPARE(image.pixelColor(0, 0), QColor("#3a3a3a"));
            QCOMPARE(image.pixelColor(2, 2), QColor("#f5f5f5"));
        }
        use_theme(false);
    }

    void a_request_shows_the_widgets_text()
    {
        const QPoint at = window->mapToGlobal(QPoint(40, 60));
        QVERIFY(request_tip(tipped, at));
        QCOMPARE(tipped->requests, 0); // consumed: the toolkit shows nothing of its own
        QVERIFY(filter->popup()->isVisible());
        QCOMPARE(filter->popup()->text(), QString("Abrir PDF"));
        QCOMPARE(filter->owner(), tipped);
        QCOMPARE(filter->popup()->size(), filter->popup()->sizeHint());
        QCOMPARE(filter->popup()->pos(), at + QPoint(14, 18));

        // A request of another widget moves the popup over to it.
        QVERIFY(request_tip(other, window->mapToGlobal(QPoint(160, 20))));
        QCOMPARE(filter->popup()->text(), QString("Otra cosa"));
        QCOMPARE(filter->owner(), other);
    }

    void a_widget_without_a_tip_passes_the_request_on()
    {
        QVERIFY(request_tip(other, window->mapToGlobal(QPoint(160, 20))));
        QVERIFY(filter->popup()->isVisible());
        // The request reaches the widget itself and then its parent, which answers with its own text.
        request_tip(untipped, window->mapToGlobal(QPoint(30, 30)));
        QCOMPARE(untipped->requests, 1);
        QCOMPARE(filter->owner(), tipped);
        QCOMPARE(filter->popup()->text(), QString("Abrir PDF"));
        // With no tooltip anywhere up the chain nothing shows.
        tipped->setToolTip("");
        // Both probes and the window now have no text to give; the popup, still up from the step
        // before, must go too.
        request_tip(untipped, window->mapToGlobal(QPoint(30, 30)));
        QVERIFY(!filter->popup()->isVisible());
        QVERIFY(!filter->owner());
    }

    void the_popup_stays_on_the_screen()
    {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY(request_tip(tipped, area.bottomRight()));
        const QRect shown = filter->popup()->geometry();
        // tip_position() puts the left edge at right() - width - 4, and QRect::right() is left +
        // width - 1, which leaves 5.
        QCOMPARE(shown.right(), area.right() - 5);
        QCOMPARE(shown.bottom(), area.bottom() - 5);
        // Even with the pointer offset added, the point is 186 pixels left of the area and 182
        // above it, so both coordinates are pulled back to its corner.
        QVERIFY(request_tip(tipped, area.topLeft() - QPoint(200, 200)));
        QCOMPARE(filter->popup()->pos(), area.topLeft());
    }

    // QtTest calls the _data function first and then the test once per row. QFETCH finds columns
    // by name, so the strings here and the variable names there must agree.
    void tip_position_clamps_data()
    {
        QTest::addColumn<QPoint>("global");
        QTest::addColumn<QSize>("popup");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QPoint>("expected");
        const QRect screen(0, 0, 1920, 1040);
        QTest::newRow("room enough") << QPoint(100, 100) << QSize(80, 30) << screen << QPoint(114, 118);
        // The pointer offset gives (1929, 1053), past the limits 1919 - 80 - 4 = 1835 and 1039 -
        // 30 - 4 = 1005; 1919 and 1039 are the last column and row of the area.
        QTest::newRow("bottom right corner")
            << QPoint(1915, 1035) << QSize(80, 30) << screen << QPoint(1919 - 80 - 4, 1039 - 30 - 4);
        QTest::newRow("left of the area") << QPoint(-300, 500) << QSize(80, 30) << screen << QPoint(0, 518);
        QTest::newRow("second screen")
            << QPoint(2000, 10) << QSize(80, 30) << QRect(1920, 40, 1280, 984) << QPoint(2014, 40);
        // When the popup does not fit, the right limit wins over the left one: 10 + 14 = 24 is cut
        // to 199 - 300 - 4 = -105 and is not moved back to 0.
        QTest::newRow("narrower than the popup")
            << QPoint(10, 10) << QSize(300, 30) << QRect(0, 0, 200, 600) << QPoint(199 - 300 - 4, 28);
    }
    void tip_position_clamps()
    {
        QFETCH(QPoint, global);
        QFETCH(QSize, popup);
        QFETCH(QRect, area);
        QFETCH(QPoint, expected);
        QCOMPARE(tip_position(global, popup, area), expected);
    }

    void events_that_hide_the_popup_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("on_owner");
        QTest::addColumn<bool>("hides");
        QTest::newRow("leaving the owner") << int(QEvent::Leave) << true << true;
        QTest::newRow("leaving another widget") << int(QEvent::Leave) << false << false;
        QTest::newRow("press elsewhere") << int(QEvent::MouseButtonPress) << false << true;
        QTest::newRow("wheel elsewhere") << int(QEvent::Wheel) << false << true;
        QTest::newRow("window deactivated") << int(QEvent::WindowDeactivate) << false << true;
        QTest::newRow("release") << int(QEvent::MouseButtonRelease) << true << false;
        QTest::newRow("move") << int(QEvent::MouseMove) << true << false;
        QTest::newRow("key press") << int(QEvent::KeyPress) << true << false;
        QTest::newRow("double click") << int(QEvent::MouseButtonDblClick) << true << false;
    }
    void events_that_hide_the_popup()
    {
        QFETCH(int, kind);
        QFETCH(bool, on_owner);
        QFETCH(bool, hides);
        QVERIFY(request_tip(tipped, window->mapToGlobal(QPoint(40, 60))));
        QWidget* target = on_owner ? tipped : other;
        const QPointF local(5, 5);
        const QPointF global = target->mapToGlobal(local);
        std::unique_ptr<QEvent> event;
        // Qt casts mouse, wheel and key events to their own classes on delivery, going by the
        // type, so those need the real class. Leave and WindowDeactivate carry no data, and a
        // plain QEvent will do.
        switch (QEvent::Type(kind)) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            event = std::make_unique<QMouseEvent>(QEvent::Type(kind), local, global, Qt::LeftButton,
                                                  Qt::LeftButton, Qt::NoModifier);
            break;
        case QEvent::Wheel:
            event = std::make_unique<QWheelEvent>(local, global, QPoint(), QPoint(0, 120), Qt::NoButton,
                                                  Qt::NoModifier, Qt::NoScrollPhase, false);
            break;
        case QEvent::KeyPress:
            event = std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
            break;
        default:
            event = std::make_unique<QEvent>(QEvent::Type(kind));
        }
        QApplication::sendEvent(target, event.get());
        QCOMPARE(filter->popup()->isVisible(), !hides);
        QCOMPARE(filter->owner(), hides ? nullptr : tipped);
    }

    void switch_flips_on_a_left_press_only_data()
    {
        QTest::addColumn<bool>("start");
        QTest::newRow("from off") << false;
        QTest::newRow("from on") << true;
    }
    void switch_flips_on_a_left_press_only()
    {
        QFETCH(bool, start);
        Switch sw(start);
        QCOMPARE(sw.size(), QSize(48, 28));
        QCOMPARE(sw.minimumSize(), sw.maximumSize());
        QCOMPARE(sw.focusPolicy(), Qt::NoFocus);
        QCOMPARE(sw.cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(sw.is_on(), start);
        QSignalSpy spy(&sw, &Switch::toggled);
        // mouseClick() sends press and release directly to the widget, so the switch need not be
        // shown.
        QTest::mouseClick(&sw, Qt::RightButton);
        QTest::mouseClick(&sw, Qt::MiddleButton);
        QCOMPARE(sw.is_on(), start);
        QCOMPARE(spy.count(), 0);
        QTest::mouseClick(&sw, Qt::LeftButton); // press and release: one flip
        QCOMPARE(sw.is_on(), !start);
        QCOMPARE(spy.count(), 1);
        // The signal carries the new state, not the old one.
        QCOMPARE(spy.at(0).at(0).toBool(), !start);
        QTest::mouseClick(&sw, Qt::LeftButton);
        QCOMPARE(sw.is_on(), start);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(0).toBool(), start);
    }

    void switch_paints_from_the_palette_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("dark");
        QTest::newRow("off light") << false << false;
        QTest::newRow("off dark") << false << true;
        QTest::newRow("on light") << true << false;
        QTest::newRow("on dark") << true << true;
    }
    void switch_paints_from_the_palette()
    {
        QFETCH(bool, on);
        QFETCH(bool, dark);
        use_theme(!dark);
        Switch sw(on); // built in the other palette: the colours come from the moment of painting
        use_theme(dark);
        const QImage image = sw.grab().toImage();
        // Read after the second use_theme(), so the expected colour belongs to the palette that
        // grab() paints with.
        const QColor track(on ? AQUA : LINE);
        const int knob = on ? 36 : 13; // centre column of the knob
        const int bare = on ? 10 : 38; // a column of the track away from the knob
        QCOMPARE(image.pixelColor(knob, 14), QColor("#ffffff"));
        QCOMPARE(image.pixelColor(bare, 14), track);
        use_theme(false);
    }
};

QTEST_MAIN(TestWidgets)
#include "test_widgets.moc"
