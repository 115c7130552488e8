// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/settings_page.h"

#include "models/settings.h"
#include "views/diseno.h"
#include "views/theme.h"
#include "views/widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace brisvane {

SettingsPage::SettingsPage(std::function<void()> on_home, QWidget* parent)
    : ToolPage("Configuración", std::move(on_home), QString(), parent)
{
    auto* holder = new QWidget(this);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(12);
    layout->addWidget(_armar_oscuro());
    layout->addStretch(1);
    root->addWidget(holder, 1);

    apply_theme();
}

QFrame* SettingsPage::_armar_oscuro()
{
    _option = new QFrame(this);
    _option->setObjectName("option");
    _option->setAttribute(Qt::WA_StyledBackground, true);

    auto* row = new QHBoxLayout(_option);
    row->setContentsMargins(22, 18, 22, 18);
    row->setSpacing(24);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    _opt_title = new QLabel("Modo oscuro", _option);
    _opt_body = new QLabel("Usa el contraste oscuro en todas las pantallas.", _option);
    _opt_body->setWordWrap(true);
    texts->addWidget(_opt_title);
    texts->addWidget(_opt_body);
    row->addLayout(texts, 1);

    _switch = new Switch(DARK, _option);
    _switch->setAccessibleName(_opt_title->text());
    _switch->setAccessibleDescription(_opt_body->text());
    row->addWidget(_switch, 0, Qt::AlignVCenter);
    connect(_switch, &Switch::toggled, this, [this](bool on) { _toggle(on); });
    return _option;
}

void SettingsPage::apply_theme()
{
    ToolPage::apply_theme();
    if (!_option) // the frame's constructor styles the frame before the card exists
        return;
    _option->setStyleSheet(estilo_tarjeta("option"));
    _opt_title->setStyleSheet(estilo_titulo());
    _opt_body->setStyleSheet(estilo_cuerpo());
    _switch->update();
}

void SettingsPage::_toggle(bool enabled)
{
    // Must come first: apply_theme and CANVAS below read the palette that this call selects.
    use_theme(enabled);
    save_dark(enabled);
    apply_theme();
    // A page without a parent is its own window; skipping it keeps its own style sheet from being
    // replaced.
    if (QWidget* top = window(); top && top != this)
        top->setStyleSheet(QString("QMainWindow { background: %1; }").arg(CANVAS));
}

} // namespace brisvane
