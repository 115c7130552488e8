// SPDX-License-Identifier: AGPL-3.0-or-later
// The real start-up on a real screen (X11 under Xvfb with a window manager, or Windows under Wine), run by
// fit_screen.sh: the opening animation and then the main window, frame included, lie inside the screen's
// work area, at the scale expected for that screen. Once the main window stands still the whole screen is
// written as a picture, and the figures are printed.
//
// The environment says what to expect: BRISVANE_ESCALA_ESPERADA, the scale the window must be drawn at
// (the system's where the window fits), and BRISVANE_FOTO, the picture's path.

#include "app.h"
#include "controllers/shell.h"
#include "views/screen_fit.h"
#include "views/splash.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <qpa/qplatformscreen.h>
#include <qpa/qplatformwindow.h>

#include <cmath>
#include <cstdio>

using namespace brisvane;

namespace {

int g_status = -1; // the result; -1 while the check runs
bool g_splash_seen = false;
QRect g_last_frame; // the main window's frame at the last look, device pixels
int g_still = 0;    // looks in a row at which the frame stood still

QString text(const QRect& r)
{
    return QString("%1×%2 at (%3, %4)").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

void finish(int status, const QString& message)
{
    if (g_status >= 0)
        return;
    g_status = status;
    std::fprintf(status ? stderr : stdout, "%s: %s\n", status ? "FAIL" : "PASS", qPrintable(message));
    std::fflush(nullptr);
    qApp->exit(status);
}

QRect device_frame(const QWidget* w)
{
    const QPlatformWindow* p = w->windowHandle() ? w->windowHandle()->handle() : nullptr;
    return p ? p->geometry().marginsAdded(p->frameMargins()) : QRect();
}

QRect device_work_area(const QWidget* w)
{
    return w->screen()->handle()->availableGeometry();
}

// Checks that `w` lies inside its work area; false (after failing the run) when it does not.
bool inside(const QWidget* w, const char* name)
{
    const QRect frame = device_frame(w);
    const QRect area = device_work_area(w);
    if (frame.isEmpty() || !area.contains(frame)) {
        finish(2, QString("%1: frame %2 outside the work area %3").arg(name, text(frame), text(area)));
        return false;
    }
    return true;
}

void look()
{
    Splash* splash = nullptr;
    MainWindow* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* s = qobject_cast<Splash*>(w))
            splash = s;
        if (auto* m = qobject_cast<MainWindow*>(w))
            window = m;
    }
    if (splash && splash->isVisible() && splash->windowHandle() && splash->windowHandle()->isExposed()) {
        g_splash_seen = true;
        if (!inside(splash, "opening animation"))
            return;
    }
    if (!window || !window->isVisible() || (splash && splash->isVisible()))
        return;
    // The main window is looked at until its frame, which the system draws after showing it, and its
    // scale have stood still for half a second.
    const QRect frame = device_frame(window);
    g_still = frame == g_last_frame && window->windowHandle()->handle()->frameMargins() != QMargins()
                  ? g_still + 1
                  : 0;
    g_last_frame = frame;
    if (g_still < 10)
        return;
    if (!inside(window, "main window"))
        return;
    if (!g_splash_seen) {
        finish(3, "the opening animation was never seen");
        return;
    }
    QScreen* screen = window->screen();
    const double scale = current_scale(screen);
    const double expected = qEnvironmentVariable("BRISVANE_ESCALA_ESPERADA").toDouble();
    const QPlatformScreen* platform = screen->handle();
    const QString figures =
        QString("screen %1, work area %2, system scale %3; drawn at %4: window %5, frame %6")
            .arg(text(platform->geometry()), text(platform->availableGeometry()))
            .arg(system_scale(screen))
            .arg(scale)
            .arg(text(window->windowHandle()->handle()->geometry()), text(frame));
    if (window->size() != QSize(1280, 720)) {
        finish(4, "the layout is not 1280 × 720 logical pixels: " + figures);
        return;
    }
    if (std::abs(scale - expected) > 1e-9) {
        finish(5, QString("expected the scale %1; ").arg(expected) + figures);
        return;
    }
    const QString path = qEnvironmentVariable("BRISVANE_FOTO");
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!screen->grabWindow(0).save(path)) {
        finish(6, "the picture could not be written to " + path);
        return;
    }
    finish(0, figures + "; picture " + path);
}

// Watches the windows from the event loop, from the moment the start-up makes the application object.
void watch()
{
    auto* clock = new QTimer(qApp);
    clock->setInterval(50);
    QObject::connect(clock, &QTimer::timeout, look);
    clock->start();
    // A guard against a start-up that never ends, not a measure of speed (Wine's first start is slow).
    QTimer::singleShot(90000, qApp, [] { finish(7, "the main window did not settle within 90 s"); });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(watch)

int main(int argc, char** argv)
{
    app::main(argc, argv);
    return g_status < 0 ? 8 : g_status;
}
