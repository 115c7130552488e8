// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/widgets.h"

#include "views/accessibility.h"
#include "views/theme.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <vector>

namespace brisvane {

QPoint tip_position(QPoint global, QSize popup, QRect area)
{
    const int x = global.x() + 14;
    const int y = global.y() + 18;
    // std::clamp would be undefined when the area is narrower than the popup; here the upper bound wins.
    return {std::min(std::max(area.left(), x), area.right() - popup.width() - 4),
            std::min(std::max(area.top(), y), area.bottom() - popup.height() - 4)};
}

TipPopup::TipPopup() : QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_StyledBackground);
    setFocusPolicy(Qt::NoFocus);
    setFont(QFont("Segoe UI", 9));
    setStyleSheet("QLabel { color: #141414; background-color: #f5f5f5; border: 1px solid #3a3a3a; "
                  "padding: 5px 8px; }");
}

namespace {

// Popups of live filters. A popup is a window of its own and cannot be a child of its filter, while the
// filter is usually a child of the application object and so goes last, after the widgets' teardown, when
// deleting a widget would crash. The routine below runs first thing in the application's destructor.
std::vector<QPointer<TipPopup>>& live_popups()
{
    static std::vector<QPointer<TipPopup>> popups;
    return popups;
}

bool g_routine_added = false;

void delete_live_popups()
{
    g_routine_added = false;
    for (QPointer<TipPopup>& popup : live_popups())
        delete popup.data();
    live_popups().clear();
}

} // namespace

TipFilter::TipFilter(QObject* parent) : QObject(parent), _popup(new TipPopup)
{
    if (!g_routine_added) {
        qAddPostRoutine(delete_live_popups);
        g_routine_added = true;
    }
    std::erase_if(live_popups(), [](const QPointer<TipPopup>& p) { return p.isNull(); });
    live_popups().push_back(_popup);
}

TipFilter::~TipFilter()
{
    delete _popup.data();
}

void TipFilter::_hide()
{
    if (_popup && _popup->isVisible())
        _popup->hide();
    _owner = nullptr;
}

bool TipFilter::eventFilter(QObject* watched, QEvent* event)
{
    // Every event of the application passes here: look at the type first, and at nothing else for the
    // kinds this filter does not handle.
    switch (event->type()) {
    case QEvent::ToolTip: {
        if (!watched->isWidgetType())
            return false;
        auto* help = dynamic_cast<QHelpEvent*>(event);
        if (!help || !_popup)
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        const QString text = widget->toolTip();
        if (text.isEmpty()) {
            // Let the request go on to the parent widgets, which may have a tooltip of their own.
            _hide();
            return false;
        }
        _owner = widget;
        _popup->setText(text);
        _popup->adjustSize();
        QPoint at = help->globalPos() + QPoint(14, 18);
        QScreen* screen = QGuiApplication::screenAt(at);
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (screen)
            at = tip_position(help->globalPos(), _popup->size(), screen->availableGeometry());
        _popup->move(at);
        _popup->show();
        _popup->raise();
        return true;
    }
    case QEvent::Leave:
        if (_owner && watched == _owner.data())
            _hide();
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::WindowDeactivate:
        _hide();
        return false;
    default:
        return false;
    }
}

Switch::Switch(bool on, QWidget* parent) : QWidget(parent), _on(on)
{
    setFixedSize(48, 28);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // A screen reader hears a check box in the switch's state (its owner names it), and can flip it.
    set_accessible_role(this, QAccessible::CheckBox);
    set_accessible_checked(this, _on);
}

void Switch::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        _on = !_on;
        update();
        set_accessible_checked(this, _on);
        Q_EMIT toggled(_on);
    }
    QWidget::mousePressEvent(event);
}

void Switch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(_on ? AQUA : LINE));
    painter.drawRoundedRect(QRectF(1, 3, 46, 22), 11, 11);
    painter.setBrush(QColor("#ffffff"));
    painter.drawEllipse(QRectF(_on ? 26 : 3, 4, 20, 20));
}

} // namespace brisvane
