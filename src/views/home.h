// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The home page: header, five tool cards, hint, settings gear and credit line. It knows nothing of the
// tools: cards and gear call the callback with a key ("visor", "eliminar", "unir", "dividir",
// "imprimir", "config"). Built anew each time it is shown, so it takes the palette active then.

#include <QFrame>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace brisvane {

// One tool card: title, text and the button "Abrir". A left press anywhere on the card but the button
// opens it at once; the button opens on a click.
class Card : public QFrame {
    Q_OBJECT
public:
    Card(const QString& title, const QString& text, std::function<void()> on_open, QWidget* parent = nullptr);

    void apply_theme();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::function<void()> _on_open;
    QLabel* _title;
    QLabel* _text;
    QPushButton* _button;
};

// The settings gear: a ghost icon button of 40 px; a click calls `abrir`.
class _Tuerca : public QWidget {
    Q_OBJECT
public:
    explicit _Tuerca(std::function<void()> abrir, QWidget* parent = nullptr);
};

class HomePage : public QWidget {
    Q_OBJECT
public:
    explicit HomePage(std::function<void(const QString&)> open_tool, QWidget* parent = nullptr);

private:
    std::function<void(const QString&)> _open_tool;
};

} // namespace brisvane
