// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/splash.h"

#include "views/screen_fit.h"
#include "views/windowing.h"

#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace brisvane {

// Each layer is a linear ramp over its own stretch of the progress p. At tick 42, p is 0.5, so
// rise is 0.38 / 0.5 = 0.76, uncover is 0.12 / 0.4 = 0.3 and the text is fully opaque; it fades
// from tick 69 to nothing at 84.
SplashFrame splash_frame(int paso)
{
    SplashFrame f{};
    f.progress = std::min(1.0, paso / double(Splash::STILL_FROM));
    const double p = f.progress;
    f.glow = p > 0.12;
    f.rise = f.glow ? std::min(1.0, (p - 0.12) / 0.5) : 0.0;
    f.strokes = p > 0.38;
    f.uncover = f.strokes ? std::min(1.0, (p - 0.38) / 0.4) : 0.0;
    f.text_opacity = std::min(1.0, p / 0.22);
    if (p > 0.82)
        f.text_opacity *= std::max(0.0, 1.0 - (p - 0.82) / 0.18);
    return f;
}

Splash::Splash(std::function<QWidget*()> create_main) : _crear_principal(std::move(create_main))
{
    setWindowTitle(QStringLiteral("Brisvane"));
    setWindowFlags(Qt::FramelessWindowHint | Qt::Window);
    setFixedSize(VENTANA_ANCHO, VENTANA_ALTO);
    _timer.setInterval(16);
    connect(&_timer, &QTimer::timeout, this, &Splash::_tick);
    _timer.start();
}

void Splash::advance(int ticks)
{
    for (int i = 0; i < ticks; ++i)
        _tick();
}

void Splash::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    _colocar();
    if (!_frente) {
        // Set on the first show, so later shows only recentre the window.
        _frente = true;
        // Once the show has been processed, so that the system has a window to bring forward.
        QTimer::singleShot(0, this, &Splash::_al_frente);
    }
}

void Splash::_colocar()
{
    setFixedSize(VENTANA_ANCHO, VENTANA_ALTO);
    // Centred on the work area at the scale that keeps the main window, frame included, inside it.
    fit_on_screen(this);
}

void Splash::_al_frente()
{
    bring_to_front(this);
    _colocar();
}

void Splash::_tick()
{
    ++_paso;
    // Only queues a repaint, so several ticks run by advance() may end in one painting of the
    // latest state.
    update();
    // Equality, not >=, makes the handover happen once even if advance() counts on past TICKS.
    if (_paso == TICKS) {
        _timer.stop();
        _seguir();
    }
}

void Splash::_seguir()
{
    // Closed only once the main window is visible: closing the last visible window ends the application.
    hide();
    open_main_window(_crear_principal);
    close();
}

void Splash::paintEvent(QPaintEvent*)
{
    const SplashFrame f = splash_frame(_paso);
    const double w = width();
    const double h = height();

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(5, 5, 5));

    if (f.glow) {
        const double r = f.rise;
        // The centre climbs from 1.2 h, below the window, to 0.65 h as r goes from 0 to 1.
        const QPointF centre(0.5 * w, h * (1.2 - 0.55 * r));
        const double radius = std::max(w, h) * (0.12 + 0.95 * r);
        QRadialGradient gradient(centre, radius, centre);
        gradient.setColorAt(0.0, QColor(59, 99, 246, int(210 * r)));
        gradient.setColorAt(0.45, QColor(28, 48, 140, int(120 * r)));
        gradient.setColorAt(1.0, QColor(5, 5, 5, 0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(centre, radius, 0.72 * radius);
    }

    if (f.strokes) {
        const double s = f.uncover;
        painter.save();
        // The clip's top edge moves up as s grows: at 0.3 only the lowest 30% shows. restore()
        // lifts it before the text is drawn.
        painter.setClipRect(QRect(0, int(h * (1 - s)), int(w), int(h)));
        const double peak_x = 0.62 * w;
        for (int i = 0; i <= 15; ++i) {
            const double t = i / 15.0;
            const double y = h * (0.42 + 0.7 * t);
            const double peak_y = h * (0.18 + 0.42 * t);
            // Brightest at t = 0.4 (stroke 6, grey 210), darker towards both ends of the fan.
            const int g = int(120 + 90 * (1 - std::abs(t - 0.4)));
            painter.setPen(QPen(QColor(g, g, g, int(180 * s)), 1.3));
            painter.drawLine(QPointF(0.28 * w, y), QPointF(peak_x, peak_y));
            painter.drawLine(QPointF(peak_x, peak_y), QPointF(0.92 * w, 0.72 * y));
        }
        painter.restore();
    }

    const double a = f.text_opacity;
    painter.setPen(QColor(245, 245, 245, int(255 * a)));
    painter.setFont(QFont(QStringLiteral("Segoe UI"), 28, QFont::DemiBold));
    // Moving only the top edge shifts the centred text by half: 15 px up here, 24 px down for the
    // line below.
    painter.drawText(rect().adjusted(0, -30, 0, 0), Qt::AlignCenter, QStringLiteral("Brisvane"));
    painter.setPen(QColor(141, 141, 141, int(220 * a)));
    painter.setFont(QFont(QStringLiteral("Segoe UI"), 11));
    painter.drawText(rect().adjusted(0, 48, 0, 0), Qt::AlignCenter, QStringLiteral("Cargando"));
}

} // namespace brisvane
