// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Base colours, the active palette record and the style sheet builders every page uses. Builders read the
// active palette at the moment they are called; a widget keeps the text it was given until it is styled
// again. UI thread only.

#include <QString>

#include <map>
#include <string>

class QColor;
class QWidget;

namespace brisvane {

inline const QString AZUL = "#3B63F6";
inline const QString AZUL_HOVER = "#3156e0";
inline const QString NEGRO = "#050505";
inline const QString PANEL = "#101010";
inline const QString BORDE = "#3a3a3a";
inline const QString TEXTO = "#f5f5f5";
inline const QString MEDIO = "#8d8d8d";
inline const QString AVISO = "#e07a7a";
inline const QString BORDE_HOVER = "#6a6a6a";

// Corner radius of buttons, fields, cards, lists and icon buttons, in pixels.
inline constexpr int RADIO = 4;
// Length of the fade-in, in milliseconds.
inline constexpr int DURACION_FADE = 280;

// The active palette: 19 keys ("acento", "lienzo", …) to colour texts. The light column at load.
extern std::map<std::string, QString> activo;

// Overwrite every key of `activo` with the dark or the light column (the theme constants stay as they are).
void aplicar_oscuro();
void aplicar_claro();

// The colour of one key of the active palette ("" for an unknown key).
QString color(const std::string& key);

// Every control that takes the keyboard focus shows it with a ring this many pixels wide, in place of its
// own border (builders below, and the viewer's toolbar fields and the split page's choice card).
inline constexpr int FOCUS_RING = 2;
// The ring's colour in the active palette: the accent; on a `filled` button (the primary look, filled with
// the accent, or with the grey of an action that is not ready) the palette's text colour, near white in
// the dark palette and near black in the light one, which stands out from that fill and from the page
// around the button alike (a white ring would vanish into a light page).
QString focus_ring_color(bool filled = false);
// The contrast ratio of two colours as WCAG 2 defines it, from 1 (the same luminance) to 21 (black on
// white).
double contrast_ratio(const QColor& a, const QColor& b);

QString estilo_primario(bool habilitado = true, int tamano = 14);
QString estilo_contorno(int tamano = 14);
QString estilo_aviso(int tamano = 14);
QString estilo_campo();
QString estilo_tarjeta(const QString& nombre = "option");
QString estilo_lista();
QString estilo_titulo();
QString estilo_cuerpo();

// The scroll bars of the viewer's page column, for a scroll area on `track`: 10 pixels thick, an accent
// handle with rounded ends at least 32 pixels long, no arrow buttons.
QString scroll_bar_style(const QString& track);

// Fades `widget` in from transparent over DURACION_FADE ms (out-cubic), after `retraso` ms; the opacity
// effect is removed when the fade ends. A new fade-in replaces the widget's previous one; nothing fires
// after the widget is gone.
void aparecer(QWidget* widget, int retraso = 0);

} // namespace brisvane
