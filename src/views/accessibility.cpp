// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/accessibility.h"

#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

namespace brisvane {
namespace {

// The dynamic properties that carry a widget's role and state to its interface.
const char* const ROLE = "brisvane_accessible_role";
const char* const CHECKED = "brisvane_accessible_checked";

bool is_checkable(QAccessible::Role role)
{
    return role == QAccessible::CheckBox || role == QAccessible::RadioButton;
}

// A widget with a role of its own: its state is read from the widget at every question, so the reader
// always hears the state the widget shows.
class RoleAccessible : public QAccessibleWidget {
public:
    RoleAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        const QVariant on = widget()->property(CHECKED);
        if (is_checkable(role())) {
            s.checkable = true;
            s.checked = on.toBool();
        } else if (on.isValid()) {
            s.selectable = true;
            s.selected = on.toBool();
        }
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (role() != QAccessible::Dialog) {
            names << pressAction();
            if (is_checkable(role()))
                names << toggleAction();
        }
        return names;
    }

    void doAction(const QString& name) override
    {
        if (role() == QAccessible::Dialog || (name != pressAction() && name != toggleAction())) {
            QAccessibleWidget::doAction(name);
            return;
        }
        // The widgets act on the press itself; the release follows so that nothing waits for it. The press
        // may replace the page the widget is on, which then goes once control is back in the event loop.
        QPointer<QWidget> w = widget();
        const QPointF centre = QRectF(w->rect()).center();
        const QPointF global = w->mapToGlobal(centre);
        QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(w, &press);
        if (!w)
            return;
        QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(w, &release);
    }
};

QAccessibleInterface* factory(const QString&, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    const QVariant role = object->property(ROLE);
    if (!role.isValid())
        return nullptr;
    return new RoleAccessible(static_cast<QWidget*>(object), static_cast<QAccessible::Role>(role.toInt()));
}

void install_factory()
{
    static bool installed = false;
    if (installed)
        return;
    QAccessible::installFactory(factory);
    installed = true;
}

} // namespace

void set_accessible_role(QWidget* widget, QAccessible::Role role)
{
    install_factory();
    widget->setProperty(ROLE, static_cast<int>(role));
}

void set_accessible_checked(QWidget* widget, bool on)
{
    const QVariant before = widget->property(CHECKED);
    widget->setProperty(CHECKED, on);
    if (before.isValid() && before.toBool() == on)
        return;
    const QAccessible::Role role = static_cast<QAccessible::Role>(widget->property(ROLE).toInt());
    QAccessible::State changed;
    if (is_checkable(role))
        changed.checked = true;
    else
        changed.selected = true;
    QAccessibleStateChangeEvent event(widget, changed);
    QAccessible::updateAccessibility(&event);
}

bool accessible_checked(const QWidget* widget)
{
    return widget->property(CHECKED).toBool();
}

} // namespace brisvane
