// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/theme.h"

#include "views/diseno.h"

#include <QApplication>
#include <QPalette>

namespace brisvane {

// Light values until the first switch, as the palette record starts.
QString AQUA = "#3B63F6";
QString INK = "#050505";
QString MUTED = "#6a6a6a";
QString LINE = "#c0c0c0";
QString CANVAS = "#f5f5f5";
QString STAGE = "#c0c0c0";
QString HEADER = "#f5f5f5";
QString HEADER_TEXT = "#050505";
QString HEADER_SUB = "#6a6a6a";
QString BAR = "#f5f5f5";
QString BAR_TEXT = "#050505";
QString CARD = "#ffffff";
QString CARD_MUTED = "#6a6a6a";
QString FIELD = "#ffffff";
QString CREDIT = "#8d8d8d";
QString SCROLL = "#3B63F6";
QString RAIL = "#eaeaea";
QString SELECT = "#d7def5";
QString MARK = "#e07a7a";
QString MARK_FILL = "#f3e7e7";
bool DARK = false;

void use_theme(bool dark)
{
    DARK = dark;
    if (dark)
        aplicar_oscuro();
    else
        aplicar_claro();

    AQUA = color("acento");
    INK = color("texto");
    MUTED = color("medio");
    LINE = color("borde");
    CANVAS = color("lienzo");
    STAGE = color("escenario");
    HEADER = color("cabecera");
    HEADER_TEXT = color("cabecera_texto");
    HEADER_SUB = color("cabecera_medio");
    BAR = color("barra");
    BAR_TEXT = color("barra_texto");
    CARD = color("panel");
    CARD_MUTED = color("medio");
    FIELD = color("campo");
    CREDIT = color("credito");
    SCROLL = color("acento");
    RAIL = color("carril");
    SELECT = color("seleccion");
    MARK = color("marca");
    MARK_FILL = color("marca_fondo");

    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;

    // Qt 6.4 offers no way to set the colour scheme from the program (QStyleHints::setColorScheme is
    // newer); with the desktop's own colour settings ignored at start-up, the palette below is the scheme.
    QPalette pal = app->palette();
    pal.setColor(QPalette::Window, QColor(CANVAS));
    pal.setColor(QPalette::WindowText, QColor(INK));
    pal.setColor(QPalette::Base, QColor(CARD));
    pal.setColor(QPalette::Text, QColor(INK));
    pal.setColor(QPalette::Button, QColor(CARD));
    pal.setColor(QPalette::ButtonText, QColor(INK));
    pal.setColor(QPalette::ToolTipBase, QColor("#f5f5f5"));
    pal.setColor(QPalette::ToolTipText, QColor("#141414"));
    QApplication::setPalette(pal);
    app->setStyleSheet(TOOLTIP_RULE);
}

} // namespace brisvane
