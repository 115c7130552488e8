// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The program's own tooltips and the on/off switch. The toolkit's tooltips take the desktop's colours,
// which a dark desktop overrides; TipFilter, installed once on the application, answers every tooltip
// request with a TipPopup in fixed colours instead. UI thread only.

#include <QLabel>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

class QEvent;
class QMouseEvent;
class QPaintEvent;

namespace brisvane {

// Where a tooltip popup of `popup` size goes for a request at `global` (the pointer): 14 pixels right and
// 18 down, clamped into `area` so that it keeps 5 pixels clear of the right and bottom edges. When the
// area is too small the right and bottom bounds win over the left and top ones.
QPoint tip_position(QPoint global, QSize popup, QRect area);

// The tooltip window: a frameless label in the same light colours in both palettes. It never takes
// focus, is shown without activation and lets the mouse through to the window under it.
class TipPopup : public QLabel {
    Q_OBJECT

public:
    TipPopup();
};

// Application-wide event filter that shows widgets' tooltips in a TipPopup. It consumes only the tooltip
// requests it answers; the popup hides when the pointer leaves its widget, at any mouse press, wheel
// turn or window deactivation, and on a request of a widget without a tooltip. Owns its popup.
class TipFilter : public QObject {
    Q_OBJECT

public:
    explicit TipFilter(QObject* parent = nullptr);
    ~TipFilter() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

    TipPopup* popup() const { return _popup; }
    // The widget whose tooltip is showing; null while nothing is shown.
    QWidget* owner() const { return _owner; }

private:
    void _hide();

    QPointer<TipPopup> _popup;
    QPointer<QWidget> _owner;
};

// An on/off switch, 48 × 28 pixels: a left press flips it and emits toggled. Painted from the palette at
// every paint (the track in AQUA when on, LINE when off; a white knob). Takes no keyboard focus. Screen
// readers see a check box, checked while on, whose press action flips it as a left press does; its name is
// the owner's to give (setAccessibleName).
class Switch : public QWidget {
    Q_OBJECT

public:
    explicit Switch(bool on = false, QWidget* parent = nullptr);

    bool is_on() const { return _on; }

Q_SIGNALS:
    // The new state, after every flip.
    void toggled(bool on);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool _on;
};

} // namespace brisvane
