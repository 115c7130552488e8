// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// What screen readers are told of the widgets the program paints or builds from plain frames (the dark-mode
// switch, the page cards, the viewer's document cards, the loading overlay): Qt names ordinary buttons,
// fields and lists itself, but a frame or a painted widget is to it a nameless, stateless pane. A widget
// given a role here is presented by an interface of the program's own, installed in Qt's accessibility
// with QAccessible::installFactory the first time it is needed. UI thread only; nothing here throws.

#include <QAccessible>

class QWidget;

namespace brisvane {

// Presents `widget` to screen readers with `role` instead of as a plain pane. A check box or a radio
// button is checkable, with the state set_accessible_checked gives it; a widget of another role given that
// state is selectable and selected by it. Every role but a dialog's offers the press action, which presses
// the widget as the left mouse button would (the cards and the switch act on a press). Call it before the
// widget is shown; the widget keeps its name from setAccessibleName as any widget does.
void set_accessible_role(QWidget* widget, QAccessible::Role role);

// The checked (check box, radio button) or selected state of a widget given a role; screen readers are
// told when it changes.
void set_accessible_checked(QWidget* widget, bool on);
bool accessible_checked(const QWidget* widget);

} // namespace brisvane
