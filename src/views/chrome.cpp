// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/chrome.h"

#include "views/diseno.h"
#include "views/icons.h"
#include "views/overlay.h"
#include "views/theme.h"

#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace brisvane {

Heading::Heading(const QString& title, const QString& subtitle, QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _title = new QLabel(title, this);
    _title->setObjectName("headingTitle");
    QFont grande("Segoe UI");
    grande.setPixelSize(22);
    grande.setBold(true);
    _title->setFont(grande);

    _subtitle = new QLabel(subtitle, this);
    _subtitle->setObjectName("headingSubtitle");
    QFont chica("Segoe UI");
    chica.setPixelSize(12);
    _subtitle->setFont(chica);
    _subtitle->setWordWrap(true);
    _subtitle->setVisible(!subtitle.isEmpty());
    _place();
}

void Heading::resizeEvent(QResizeEvent* event)
{
    // Setting the fixed height in here can bring a further resize event. The height depends only
    // on the width, the fonts and the texts, so that second pass finds the same value and the
    // chain ends.
    _place();
    QWidget::resizeEvent(event);
}

void Heading::_place()
{
    // The title's box is its font's ascent + 1 high; the subtitle and the heading's height follow that box.
    // The label itself is one whole line high (descent included), centred on that box as the text was,
    // so the descenders of "g" and "p" show below it instead of being cut.
    const QFontMetrics letra(_title->font());
    const int alto_titulo = letra.ascent() + 1;
    const int linea = std::max(letra.height(), alto_titulo);
    // isHidden() tells whether the label itself was hidden. isVisible() would be false until the
    // window is shown, and the constructor already calls this before then.
    const bool con_subtitulo = !_subtitle->isHidden() && !_subtitle->text().isEmpty();
    const int ancho = std::max(width(), 1);
    if (!con_subtitulo) {
        // Centred in the bar like the box, the whole line keeps the text where the box put it.
        _title->setGeometry(0, 0, ancho, linea);
        setFixedHeight(linea);
        return;
    }
    // With an ascent of 23 and a line height of 30 the box is 24 high, so the label starts at -3
    // and ends at 27, while the subtitle starts at 25.
    _title->setGeometry(0, (alto_titulo - linea) / 2, ancho, linea);
    // Wrapped at no less than 240 pixels, so a heading squeezed narrow does not grow absurdly tall.
    const QFontMetrics metricas(_subtitle->font());
    const QRect caja =
        metricas.boundingRect(QRect(0, 0, std::max(width(), 240), 400), Qt::TextWordWrap, _subtitle->text());
    const int alto_subtitulo = std::max(caja.height(), metricas.ascent() + 2);
    _subtitle->setGeometry(0, alto_titulo + 1, ancho, alto_subtitulo);
    // A box of 24 and a subtitle of 16 give a height of 41; each further wrapped line makes the
    // heading taller.
    setFixedHeight(alto_titulo + 1 + alto_subtitulo);
}

QShortcut* bind_key(QWidget* page, const QKeySequence& keys, std::function<void()> run)
{
    auto* shortcut = new QShortcut(keys, page);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, page, [run = std::move(run)] {
        if (run)
            run();
    });
    return shortcut;
}

ToolPage::ToolPage(const QString& title, std::function<void()> on_home, const QString& subtitle,
                   QWidget* parent)
    : QWidget(parent)
{
    setObjectName("tool");
    setAttribute(Qt::WA_StyledBackground);
    setAccessibleName(title);

    root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    _header = new QFrame(this);
    _header->setObjectName("toolHeader");
    _header->setFixedHeight(subtitle.isEmpty() ? 64 : 68);
    auto* fila = new QHBoxLayout(_header);
    fila->setContentsMargins(8, 0, 12, 0);
    fila->setSpacing(4);

    _back = new IconButton("back", "Volver al inicio", std::move(on_home), "header", 36, _header);
    fila->addWidget(_back);
    fila->addSpacing(2);
    _divider = new QFrame(_header);
    _divider->setObjectName("toolDivider");
    _divider->setFixedSize(1, 22);
    fila->addWidget(_divider);
    fila->addSpacing(12);
    _heading = new Heading(title, subtitle, _header);
    fila->addWidget(_heading, 1);
    actions = new QHBoxLayout;
    actions->setSpacing(2);
    fila->addLayout(actions);

    _accent = new QFrame(this);
    _accent->setObjectName("toolAccent");
    _accent->setFixedHeight(2);
    root->addWidget(_header);
    root->addWidget(_accent);

    // The back button is out of the Tab chain, as every icon button; these keys reach it from anywhere on
    // the page. A click of it runs the connection the page has at that moment.
    for (const QKeySequence& keys : {QKeySequence(Qt::ALT | Qt::Key_Left), QKeySequence(Qt::Key_Escape),
                                     QKeySequence(Qt::CTRL | Qt::Key_W)})
        bind_key(this, keys, [this] { _back->click(); });

    ToolPage::apply_theme();
}

// If the window has already destroyed the overlay, the QPointer is null and the delete does
// nothing.
ToolPage::~ToolPage()
{
    // The overlay lives on the window, which outlives the page; it goes with the page it served.
    delete _overlay.data();
}

void ToolPage::apply_theme()
{
    setStyleSheet(QString("#tool { background: %1; } #tool QLabel { background: transparent; border: none; }")
                      .arg(CANVAS));
    _header->setStyleSheet(QString("#toolHeader { background: %1; border: none; }").arg(HEADER));
    _accent->setStyleSheet(QString("#toolAccent { background: %1; border: none; }").arg(AQUA));
    _divider->setStyleSheet(QString("#toolDivider { background: %1; border: none; }").arg(HEADER_TEXT));
    const QString etiqueta("color: %1; background: transparent; border: none; padding: 0; margin: 0;");
    _heading->title_label()->setStyleSheet(etiqueta.arg(HEADER_TEXT));
    _heading->subtitle_label()->setStyleSheet(etiqueta.arg(HEADER_SUB));
    _back->apply_theme();
    // Spacers and nested layouts have no widget, and the cast gives null for them as for plain
    // buttons. Those from add_action therefore keep the style sheet they were given when added.
    for (int i = 0; i < actions->count(); ++i)
        if (auto* boton = qobject_cast<IconButton*>(actions->itemAt(i)->widget()))
            boton->apply_theme();
}

LoadingOverlay* ToolPage::overlay()
{
    // The pointer is also null again after the overlay was destroyed, so the next call makes a new
    // one. window() returns the page itself while it has no parent.
    if (!_overlay)
        _overlay = new LoadingOverlay(window());
    return _overlay;
}

QPushButton* ToolPage::add_action(const QString& text, std::function<void()> slot)
{
    auto* boton = new QPushButton(text, _header);
    boton->setCursor(Qt::PointingHandCursor);
    boton->setStyleSheet(estilo_primario());
    connect(boton, &QPushButton::clicked, this, [slot = std::move(slot)] {
        // Calling an empty std::function would throw, so a button without a slot just ignores its
        // click.
        if (slot)
            slot();
    });
    actions->addWidget(boton);
    return boton;
}

void ToolPage::bind_keys(std::function<void()> open, std::function<void()> save, std::function<void()> print)
{
    const std::pair<QKeySequence, std::function<void()>*> keys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_O), &open},
        {QKeySequence(Qt::CTRL | Qt::Key_S), &save},
        {QKeySequence(Qt::CTRL | Qt::Key_P), &print},
    };
    for (const auto& [sequence, action] : keys)
        if (*action)
            bind_key(this, sequence, std::move(*action));
}

CardStage card_stage(const QString& prefijo, const QString& vacio, QMargins margenes)
{
    CardStage c{};
    c.escenario = new QWidget;
    c.escenario->setObjectName(prefijo + "Escenario");
    c.escenario->setAttribute(Qt::WA_StyledBackground, true);
    c.escenario->setStyleSheet(QString("#%1Escenario { background: %2; }").arg(prefijo, CANVAS));
    c.stage = new QStackedLayout(c.escenario);

    c.vacio = new QLabel(vacio);
    c.vacio->setAlignment(Qt::AlignCenter);
    c.vacio->setWordWrap(true);
    c.vacio->setStyleSheet(
        QString("color: %1; font-size: 16px; padding: 24px; background: transparent; border: none;")
            .arg(MUTED));
    c.stage->addWidget(c.vacio);

    c.scroll = new QScrollArea;
    c.scroll->setObjectName(prefijo + "Scroll");
    c.scroll->setFrameShape(QFrame::NoFrame);
    c.scroll->setFocusPolicy(Qt::NoFocus);
    c.scroll->setWidgetResizable(true);
    c.scroll->setStyleSheet(
        QString("QScrollArea#%1Scroll { border: none; background: %2; }").arg(prefijo, CANVAS) +
        scroll_bar_style(CANVAS));
    c.scroll->viewport()->setStyleSheet(QString("background: %1;").arg(CANVAS));
    auto* contenido = new QWidget;
    contenido->setObjectName(prefijo + "Rejilla");
    contenido->setStyleSheet(QString("#%1Rejilla { background: %2; }").arg(prefijo, CANVAS));
    c.grid = new QGridLayout(contenido);
    c.grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    c.grid->setContentsMargins(margenes);
    c.grid->setSpacing(12);
    c.scroll->setWidget(contenido);
    c.stage->addWidget(c.scroll);
    return c;
}

void vaciar_cartas(QGridLayout* grid)
{
    // takeAt(0) shifts the remaining items down and returns null once none is left, so the grid
    // ends with a count of 0.
    while (QLayoutItem* item = grid->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt hands the item over to the caller, and deleting it does not delete the widget it
        // held.
        delete item;
    }
}

} // namespace brisvane
