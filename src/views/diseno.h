// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Base colours, the active palette record and the style sheet builders every page uses. Builders read the
// active palette at the moment they are called; a widget keeps the text it was given until it is styled
// again. UI thread only.

#include <QString>

#include <map>
#include <string>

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

QString estilo_primario(bool habilitado = true, int tamano = 14);
QString estilo_contorno(int tamano = 14);
QString estilo_aviso(int tamano = 14);
QString estilo_campo();
QString estilo_tarjeta(const QString& nombre = "option");
QString estilo_lista();
QString estilo_titulo();
QString estilo_cuerpo();

// Fades `widget` in from transparent over DURACION_FADE ms (out-cubic), after `retraso` ms; the opacity
// effect is removed when the fade ends. A new fade-in replaces the widget's previous one; nothing fires
// after the widget is gone.
void aparecer(QWidget* widget, int retraso = 0);

} // namespace brisvane
