// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/home.h"

#include "views/accessibility.h"
#include "views/chrome.h"
#include "views/diseno.h"
#include "views/icons.h"
#include "views/theme.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace brisvane {
namespace {

// titulo and texto are shown on the card, while clave stays hidden and goes unchanged to the
// page's callback. The pointers refer to string literals, so they stay valid for the whole run.
struct Herramienta {
    const char* titulo;
    const char* texto;
    const char* clave;
};

// Row order is the left-to-right order of the cards. The cards have a fixed width and do not wrap:
// five of 220 px with four gaps of 12 px take 1148 px, so one more row needs a wider page. A new
// clave must be one the callback understands.
const Herramienta HERRAMIENTAS[] = {
    {"Visor masivo", "Abre varios PDF, recorre sus hojas e imprime el que estás viendo.", "visor"},
    {"Eliminar páginas", "Marca las hojas, quítalas de la vista con Suprimir y después guarda.", "eliminar"},
    {"Unir PDF", "Junta varios archivos, en el orden que elijas, en un solo PDF.", "unir"},
    {"Dividir PDF", "Separa cada hoja de un PDF en su propio archivo.", "dividir"},
    {"Imprimir masivo", "Añade varios PDF, ordénalos y envíalos juntos a la impresora.", "imprimir"},
};

const char* const CREDITO = "Hecho por Orbek Soft · versión 1.0.1";

} // namespace

Card::Card(const QString& title, const QString& text, std::function<void()> on_open, QWidget* parent)
    : QFrame(parent), _on_open(std::move(on_open))
{
    setObjectName("toolCard");
    setAttribute(Qt::WA_StyledBackground, true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(220, 196);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 18, 16, 16);
    layout->setSpacing(0);

    _title = new QLabel(title, this);
    _title->setWordWrap(true);
    _title->setFont(QFont("Segoe UI", 15, QFont::Bold));
    _text = new QLabel(text, this);
    _text->setWordWrap(true);
    // The style sheet's padding-top makes the label report a frame, and a framed label indents its text by
    // half an "x" (4 px); the text starts at the title's left edge instead.
    _text->setIndent(0);
    _button = new QPushButton("Abrir", this);
    _button->setCursor(Qt::PointingHandCursor);
    _button->setFixedSize(88, 34);
    connect(_button, &QPushButton::clicked, this, [this] { _on_open(); });

    // A screen reader hears the card as a group named by its title, with its text as the description; the
    // five buttons "Abrir" say which tool each opens.
    set_accessible_role(this, QAccessible::Grouping);
    setAccessibleName(title);
    setAccessibleDescription(text);
    _button->setAccessibleName("Abrir " + title);

    layout->addWidget(_title);
    layout->addWidget(_text);
    layout->addStretch(1);
    layout->addWidget(_button, 0, Qt::AlignLeft);
    apply_theme();
}

void Card::apply_theme()
{
    // QLabel is a QFrame too, so the object name in the selector keeps the card's border and hover
    // rule off the labels. The first arg call fills %1 and %2 together; each later call fills the
    // lowest number left, so RADIO lands in %3 and AQUA in %4.
    setStyleSheet(QString("QFrame#toolCard { background: %1; border: 1px solid %2; border-radius: %3px; } "
                          "QFrame#toolCard:hover { border: 1px solid %4; }")
                      .arg(CARD, LINE)
                      .arg(RADIO)
                      .arg(AQUA));
    _title->setStyleSheet(QString("color: %1; background: transparent; border: none;").arg(INK));
    _text->setStyleSheet(
        QString("color: %1; background: transparent; border: none; font-size: 13px; padding-top: 8px;")
            .arg(CARD_MUTED));
    _button->setStyleSheet(estilo_primario(true, 13));
}

void Card::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        bool on_button = false;
        // childAt gives the deepest child under the cursor, or null on bare card. Climbing from
        // there to the card finds the button even when the press hit something inside it.
        for (QWidget* w = childAt(event->position().toPoint()); w && w != this; w = w->parentWidget()) {
            if (w == _button) {
                on_button = true;
                break;
            }
        }
        if (!on_button)
            _on_open();
    }
    // Runs after the callback, so _on_open must not delete this card directly; deleteLater is
    // fine.
    QFrame::mousePressEvent(event);
}

_Tuerca::_Tuerca(std::function<void()> abrir, QWidget* parent) : QWidget(parent)
{
    setFixedSize(40, 40);
    auto* button = new IconButton("gear", "Configuración", std::move(abrir), "ghost", 40, this);
    button->move(0, 0);
}

HomePage::HomePage(std::function<void(const QString&)> open_tool, QWidget* parent)
    : QWidget(parent), _open_tool(std::move(open_tool))
{
    setObjectName("home");
    setAttribute(Qt::WA_StyledBackground, true);
    setAccessibleName("Inicio");
    setStyleSheet(
        QString("#home { background: %1; } QLabel { background: transparent; border: none; }").arg(CANVAS));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new QFrame(this);
    header->setFixedHeight(118);
    header->setStyleSheet(QString("background: %1; border: none;").arg(HEADER));
    auto* header_layout = new QVBoxLayout(header);
    header_layout->setContentsMargins(36, 0, 36, 0);
    header_layout->setSpacing(0);
    auto* name = new QLabel("Brisvane", header);
    name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    name->setStyleSheet(
        QString("color: %1; background: transparent; border: none; font-size: 28px; font-weight: 700;")
            .arg(HEADER_TEXT));
    auto* description = new QLabel("Prepara tus PDF en este equipo. El archivo no sale de aquí.", header);
    description->setWordWrap(true);
    description->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    description->setStyleSheet(
        QString("color: %1; background: transparent; border: none; font-size: 14px;").arg(HEADER_SUB));
    header_layout->addStretch();
    header_layout->addWidget(name);
    header_layout->addSpacing(6);
    header_layout->addWidget(description);
    header_layout->addStretch();
    root->addWidget(header);

    auto* accent = new QFrame(this);
    accent->setFixedHeight(2);
    accent->setStyleSheet(QString("background: %1; border: none;").arg(AQUA));
    root->addWidget(accent);

    auto* body = new QVBoxLayout();
    body->setContentsMargins(24, 36, 24, 24);
    body->addStretch(1);
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    row->addStretch(1);
    int index = 0;
    for (const Herramienta& h : HERRAMIENTAS) {
        const QString clave = h.clave;
        auto* card = new Card(
            h.titulo, h.texto, [this, clave] { _open_tool(clave); }, this);
        row->addWidget(card);
        aparecer(card, 70 * index++);
    }
    row->addStretch(1);
    body->addLayout(row);
    body->addStretch(1);

    auto* hint =
        new QLabel("Elige una herramienta para empezar. Podrás volver al inicio en cualquier momento.", this);
    hint->setAlignment(Qt::AlignCenter);
    hint->setStyleSheet(QString("color: %1; font-size: 13px;").arg(MUTED));
    body->addWidget(hint);
    body->addSpacing(8);

    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(10, 0, 10, 4);
    footer->addWidget(new _Tuerca([this] { _open_tool("config"); }, this), 0,
                      Qt::AlignLeft | Qt::AlignVCenter);
    auto* credit = new QLabel(CREDITO, this);
    credit->setAlignment(Qt::AlignCenter);
    credit->setStyleSheet(QString("color: %1; font-size: 12px;").arg(CREDIT));
    footer->addWidget(credit, 1);
    auto* balance = new QWidget(this);
    balance->setFixedWidth(40);
    footer->addWidget(balance);
    body->addLayout(footer);

    root->addLayout(body, 1);

    // The gear is an icon button, out of the Tab chain; this key opens the settings as it does.
    bind_key(this, QKeySequence(Qt::CTRL | Qt::Key_Comma), [this] { _open_tool("config"); });
}

} // namespace brisvane
