// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/diseno.h"

#include <QColor>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>

namespace brisvane {
namespace {

struct Entry {
    const char* key;
    const char* dark;
    const char* light;
};

// The size must equal the number of rows: extra rows do not compile, and missing ones would leave
// null keys, from which columna cannot build a std::string.
constexpr std::array<Entry, 19> PALETAS{{
    {"acento", "#3B63F6", "#3B63F6"},         {"acento_hover", "#3156e0", "#3156e0"},
    {"lienzo", "#050505", "#f5f5f5"},         {"panel", "#101010", "#ffffff"},
    {"borde", "#3a3a3a", "#c0c0c0"},          {"texto", "#f5f5f5", "#050505"},
    {"medio", "#8d8d8d", "#6a6a6a"},          {"cabecera", "#050505", "#f5f5f5"},
    {"cabecera_texto", "#f5f5f5", "#050505"}, {"cabecera_medio", "#8d8d8d", "#6a6a6a"},
    {"barra", "#050505", "#f5f5f5"},          {"barra_texto", "#f5f5f5", "#050505"},
    {"campo", "#050505", "#ffffff"},          {"carril", "#101010", "#eaeaea"},
    {"escenario", "#080808", "#c0c0c0"},      {"seleccion", "#152044", "#d7def5"},
    {"marca", "#e07a7a", "#e07a7a"},          {"marca_fondo", "#2a1515", "#f3e7e7"},
    {"credito", "#6a6a6a", "#8d8d8d"},
}};

// For "lienzo" this gives "#050505" when dark and "#f5f5f5" when light.
std::map<std::string, QString> columna(bool dark)
{
    std::map<std::string, QString> m;
    for (const Entry& e : PALETAS)
        m[e.key] = QString::fromLatin1(dark ? e.dark : e.light);
    return m;
}

// The common body of the three push button looks.
QString boton(const QString& fondo, const QString& texto, const QString& borde, int tamano)
{
    // Returns bare declarations; the callers add the selector. The three-text arg() fills %1 to %3
    // in one pass, then each single arg() takes the lowest marker left: RADIO goes to %4 and
    // tamano to %5, so the order of the calls matters.
    return QString("background: %1; color: %2; border: %3; border-radius: %4px; padding: 0 18px; "
                   "font-size: %5px; font-weight: 600;")
        .arg(fondo, texto, borde)
        .arg(RADIO)
        .arg(tamano);
}

// The focus rule of the outlined buttons: the accent ring in place of their 1-pixel border, the padding
// giving back the extra pixel.
QString anillo_contorno()
{
    return QString("QPushButton:focus { border: %1px solid %2; padding: 0 %3px; }")
        .arg(FOCUS_RING)
        .arg(color("acento"))
        .arg(19 - FOCUS_RING);
}

} // namespace

// Filled during static initialisation, so static initialisers in other source files must not rely
// on color().
std::map<std::string, QString> activo = columna(false);

void aplicar_oscuro()
{
    activo = columna(true);
}
void aplicar_claro()
{
    activo = columna(false);
}

QString color(const std::string& key)
{
    // find() rather than [], which would add an unknown key to the palette.
    const auto it = activo.find(key);
    return it == activo.end() ? QString() : it->second;
}

QString focus_ring_color(bool filled)
{
    return color(filled ? "texto" : "acento");
}

double contrast_ratio(const QColor& a, const QColor& b)
{
    // The relative luminance of sRGB colours and the ratio between two of them, as WCAG 2 defines them.
    const auto luminance = [](const QColor& c) {
        const auto lineal = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * lineal(c.redF()) + 0.7152 * lineal(c.greenF()) + 0.0722 * lineal(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QString estilo_primario(bool habilitado, int tamano)
{
    // The ring replaces the button's outer pixels, and the padding gives back what the border takes, so the
    // text does not move. "outline: none" keeps the style's own focus rectangle from being drawn as well.
    const QString foco = QString("QPushButton:focus { border: %1px solid %2; padding: 0 %3px; }")
                             .arg(FOCUS_RING)
                             .arg(focus_ring_color(true))
                             .arg(18 - FOCUS_RING);
    if (!habilitado)
        return QString("QPushButton { %1 outline: none; } %2")
            .arg(boton(color("borde"), color("medio"), "none", tamano), foco);
    return QString("QPushButton { %1 outline: none; } QPushButton:hover { background: %2; } %3")
        .arg(boton(color("acento"), "white", "none", tamano), color("acento_hover"), foco);
}

QString estilo_contorno(int tamano)
{
    return QString("QPushButton { %1 outline: none; } QPushButton:hover { border-color: %2; } %3")
        .arg(boton("transparent", color("texto"), "1px solid " + color("borde"), tamano), color("acento"),
             anillo_contorno());
}

QString estilo_aviso(int tamano)
{
    return QString("QPushButton { %1 outline: none; } QPushButton:hover { background: %2; } %3")
        .arg(boton("transparent", color("marca"), "1px solid " + color("marca"), tamano),
             color("marca_fondo"), anillo_contorno());
}

QString estilo_campo()
{
    return QString("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: %4px; "
                   "padding: 0 10px; } QLineEdit:focus { border: %5px solid %6; padding: 0 %7px; }")
        .arg(color("campo"), color("texto"), color("borde"))
        .arg(RADIO)
        .arg(FOCUS_RING)
        .arg(color("acento"))
        .arg(11 - FOCUS_RING);
}

QString estilo_tarjeta(const QString& nombre)
{
    // The selector matches by object name, so the widget must carry `nombre` as its objectName;
    // its children do not get the border.
    return QString("#%1 { background: %2; border: 1px solid %3; border-radius: %4px; }")
        .arg(nombre, color("panel"), color("borde"))
        .arg(RADIO);
}

QString estilo_lista()
{
    // Qt honours an item's padding only where the item's rule also paints something, so the rows that are
    // not selected get a transparent background: every row then has its text 8 px in, and the selected one
    // does not jump. Without an outline the current row shows no focus rectangle inside the selection.
    return QString("QListWidget { background: %1; color: %2; border: 1px solid %3; border-radius: %4px; "
                   "font-size: 14px; padding: 6px; outline: 0; } QListWidget::item { padding: 8px; } "
                   "QListWidget::item:!selected { background: transparent; } "
                   "QListWidget::item:selected { background: %5; color: white; } "
                   "QListWidget:focus { border: %6px solid %5; padding: %7px; }")
        .arg(color("panel"), color("texto"), color("borde"))
        .arg(RADIO)
        .arg(color("acento"))
        .arg(FOCUS_RING)
        .arg(7 - FOCUS_RING);
}

QString estilo_titulo()
{
    return QString("color: %1; background: transparent; border: none; font-size: 16px; font-weight: 700;")
        .arg(color("texto"));
}

QString estilo_cuerpo()
{
    return QString("color: %1; background: transparent; border: none; font-size: 13px;").arg(color("medio"));
}

QString scroll_bar_style(const QString& track)
{
    return QString("QScrollBar:vertical { background: %1; width: 10px; }"
                   "QScrollBar::handle:vertical { background: %2; border-radius: 4px; min-height: 32px; }"
                   "QScrollBar:horizontal { background: %1; height: 10px; }"
                   "QScrollBar::handle:horizontal { background: %2; border-radius: 4px; min-width: 32px; }"
                   "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }")
        .arg(track, color("acento"));
}

void aparecer(QWidget* widget, int retraso)
{
    if (!widget)
        return;
    // One fade-in per widget: the previous animation goes before its effect is replaced.
    static const char* const NOMBRE = "_aparecer";
    // Only direct children are searched, so a fade running on a nested widget is left alone.
    // Deleting the animation also drops its pending delayed start.
    if (auto* vieja = widget->findChild<QPropertyAnimation*>(NOMBRE, Qt::FindDirectChildrenOnly))
        delete vieja;

    auto* efecto = new QGraphicsOpacityEffect(widget);
    // Transparent from now on, so the widget does not show during the delay.
    efecto->setOpacity(0.0);
    // The widget takes ownership of the effect and deletes the one it had.
    widget->setGraphicsEffect(efecto);

    auto* animacion = new QPropertyAnimation(efecto, "opacity", widget);
    animacion->setObjectName(NOMBRE);
    animacion->setDuration(DURACION_FADE);
    animacion->setStartValue(0.0);
    animacion->setEndValue(1.0);
    animacion->setEasingCurve(QEasingCurve::OutCubic);
    QObject::connect(animacion, &QPropertyAnimation::finished, widget, [widget, animacion] {
        widget->setGraphicsEffect(nullptr);
        // The animation is still emitting its signal here, so it is deleted later, from the event
        // loop.
        animacion->deleteLater();
    });
    // The animation is the timer's context, so the start is cancelled if it is deleted first. With
    // a delay of 120 ms the fade ends about 400 ms after the call.
    if (retraso > 0)
        QTimer::singleShot(retraso, animacion, [animacion] { animacion->start(); });
    else
        animacion->start();
}

} // namespace brisvane
