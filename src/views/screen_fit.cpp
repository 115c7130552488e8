// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/screen_fit.h"

#include "views/windowing.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

// Qt 6.4 offers a program no public way to set its own scale for one screen at run time: the scale comes
// from the platform or from QT_SCALE_FACTOR and QT_SCREEN_SCALE_FACTORS, read once when the application
// object is made, before any screen can be measured. QHighDpiScaling::setScreenFactor is the function those
// variables are applied through; it takes effect at once, screen by screen, and windows on that screen
// take the new scale when they are next given a geometry. The device pixels of the work area and of a
// window's frame are read from the platform's own screen and window, since their logical values are
// rounded through the very scale being chosen. Both are Qt's private interfaces, pinned by the build to
// the Qt 6.4 of Debian's source that both builds use.
#include <private/qhighdpiscaling_p.h>
#include <qpa/qplatformscreen.h>
#include <qpa/qplatformwindow.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

namespace brisvane {

QSize device_size(QSize size, double scale)
{
    return size * scale;
}

double fit_scale(QSize area, const QMargins& frame, double system_scale, QSize size)
{
    if (!(system_scale > 0))
        system_scale = 1;
    if (area.isEmpty() || size.isEmpty())
        return system_scale;
    const auto fits = [&](double scale) {
        const int spare = std::max(0, int(std::ceil(scale)) - 1);
        const QSize inner = device_size(size, scale);
        return inner.width() + frame.left() + frame.right() + spare <= area.width() &&
               inner.height() + frame.top() + frame.bottom() + spare <= area.height();
    };
    if (fits(system_scale))
        return system_scale;
    const int lowest = int(std::ceil(std::min(MIN_SCALE, system_scale) * SCALE_STEPS));
    int step = int(std::ceil(system_scale * SCALE_STEPS)) - 1;
    while (step > lowest && !fits(double(step) / SCALE_STEPS))
        --step;
    return double(std::max(step, lowest)) / SCALE_STEPS;
}

QRect keep_inside(const QRect& frame, const QRect& area)
{
    QRect r = frame;
    if (r.right() > area.right())
        r.moveRight(area.right());
    if (r.bottom() > area.bottom())
        r.moveBottom(area.bottom());
    if (r.left() < area.left())
        r.moveLeft(area.left());
    if (r.top() < area.top())
        r.moveTop(area.top());
    return r;
}

WindowFit fit_window(const QRect& area, const QMargins& frame, double system_scale, QSize size)
{
    WindowFit fit;
    fit.scale = fit_scale(area.size(), frame, system_scale, size);
    QRect whole(QPoint(0, 0), device_size(size, fit.scale).grownBy(frame));
    whole.moveCenter(area.center());
    fit.frame = keep_inside(whole, area);
    fit.inner = fit.frame.marginsRemoved(frame);
    return fit;
}

int logical_coordinate(int target, int low, int high, int origin, double scale)
{
    // Qt's own mapping of a window's position (QHighDpi::scale of a QPoint).
    const auto device = [&](int logical) { return qRound((logical - origin) * scale) + origin; };
    const int guess = origin + qRound((target - origin) / scale);
    int best = guess;
    bool best_inside = false;
    int best_distance = INT_MAX;
    for (int logical = guess - 2; logical <= guess + 2; ++logical) {
        const int d = device(logical);
        const bool inside = d >= low && d <= high;
        const int distance = std::abs(d - target);
        if ((inside && !best_inside) || (inside == best_inside && distance < best_distance)) {
            best = logical;
            best_inside = inside;
            best_distance = distance;
        }
    }
    return best;
}

namespace {

// What the program knows of a screen, by the screen's name: Qt keeps its per-screen scales by name too, so
// a screen unplugged and plugged in again comes back with the scale the program gave it.
struct ScreenNote {
    double system = 1;             // the system's scale
    double dpi = 0;                // the platform's logical DPI when `system` was last read
    std::optional<QMargins> frame; // the frame last seen around a framed window of the program there
};

std::map<QString, ScreenNote>& notes()
{
    static std::map<QString, ScreenNote> known;
    return known;
}

// The screen's note; on the first question about a screen its system scale is read, before the program
// has set any scale of its own there.
ScreenNote& note_of(const QScreen* screen)
{
    const auto [it, added] = notes().try_emplace(screen->name());
    if (added) {
        it->second.system = QHighDpiScaling::factor(screen);
        it->second.dpi = screen->handle()->logicalDpi().first;
    }
    return it->second;
}

// The frame the system is expected to draw around the main window on `screen`: the one last seen there,
// or else Windows 10's frame of a sizable window with a title bar at the screen's scale (sizing borders of
// 8 pixels at 100 % and a title bar of 23 above the top one); X11's window managers draw less.
QMargins expected_frame(const QScreen* screen)
{
    const ScreenNote& note = note_of(screen);
    if (note.frame)
        return *note.frame;
    const double s = note.system;
    const int side = qRound(8 * s);
    return QMargins(side, qRound(31 * s), side, side);
}

void set_scale(QScreen* screen, double scale)
{
    if (qFuzzyCompare(current_scale(screen), scale))
        return;
    // A screen's factor multiplies the global one (QT_SCALE_FACTOR).
    const double global = QHighDpiScaling::factor(static_cast<const QPlatformScreen*>(nullptr));
    const double factor = scale / global;
    // Qt 6.4 heeds the factors set for screens only once one other than 1 has been set: a 1 set first
    // would leave the platform's scale in force.
    if (qFuzzyCompare(factor, 1.0))
        QHighDpiScaling::setScreenFactor(screen, 2.0);
    QHighDpiScaling::setScreenFactor(screen, factor);
}

// Lowers the scale of `screen` where the main window would not fit at the system's.
void fit_screen_for_main_window(QScreen* screen)
{
    if (!screen->handle())
        return;
    const QRect area = screen->handle()->availableGeometry();
    set_scale(screen, fit_scale(area.size(), expected_frame(screen), system_scale(screen),
                                QSize(VENTANA_ANCHO, VENTANA_ALTO)));
}

// Follows the system's scale of `screen` when its density changes while the program runs: the recorded
// scale changes by the ratio of the platform's densities, so a scale the user set through
// QT_SCREEN_SCALE_FACTORS changes with it.
void follow_density(QScreen* screen)
{
    note_of(screen);
    QObject::connect(screen, &QScreen::logicalDotsPerInchChanged, screen, [screen] {
        ScreenNote& note = note_of(screen);
        const double dpi = screen->handle() ? screen->handle()->logicalDpi().first : 0;
        if (dpi > 0 && note.dpi > 0 && !qFuzzyCompare(dpi, note.dpi)) {
            note.system *= dpi / note.dpi;
            note.dpi = dpi;
        }
    });
}

// The frame the system draws around `window` now, or nothing while that is not known yet: an X11 window
// manager frames a window only once it is on screen.
std::optional<QMargins> seen_frame(const QWidget* window)
{
    if (window->windowFlags() & Qt::FramelessWindowHint)
        return QMargins();
    const QWindow* handle = window->windowHandle();
    const QPlatformWindow* platform = handle ? handle->handle() : nullptr;
    if (!platform)
        return std::nullopt;
    const QMargins margins = platform->frameMargins();
    if (margins.isNull() && !handle->isExposed())
        return std::nullopt;
    return margins;
}

// The window's inner rectangle in device pixels, or an empty one while it has no system window.
QRect device_geometry(const QWidget* window)
{
    const QWindow* handle = window->windowHandle();
    return handle && handle->handle() ? handle->handle()->geometry() : QRect();
}

// Keeps one window fitted: placed by fit_on_screen, and fitted again (later, once the system's events of
// the moment have been handled) on the changes listed there.
class FitKeeper : public QObject {
public:
    explicit FitKeeper(QWidget* window) : QObject(window), _window(window)
    {
        setObjectName(QStringLiteral("brisvane_fit_keeper"));
        window->installEventFilter(this);
        watch_window();
    }

    static FitKeeper* of(QWidget* window)
    {
        auto* keeper =
            window->findChild<FitKeeper*>(QStringLiteral("brisvane_fit_keeper"), Qt::FindDirectChildrenOnly);
        return keeper ? keeper : new FitKeeper(window);
    }

    // Fits the screen's scale to the window and places it: centred, or where it stands now moved the
    // least distance into the work area.
    void fit(bool centre)
    {
        QScreen* screen = _window->screen();
        if (!screen || !screen->handle())
            return;
        watch_window();
        const bool frameless = _window->windowFlags() & Qt::FramelessWindowHint;
        const std::optional<QMargins> seen = seen_frame(_window);
        if (seen && !frameless)
            note_of(screen).frame = *seen;
        // A frameless window leaves room for the main window's frame: both share the screen's scale.
        const QMargins room = frameless || !seen ? expected_frame(screen) : *seen;
        const QMargins own = seen ? *seen : room;
        const QRect area = screen->handle()->availableGeometry();
        // A fixed-size window keeps its size; the system may have stretched it for a moment (X11 hands a
        // window that moved to a screen of another scale its old device size, read at the new scale).
        const QSize size =
            _window->minimumSize() == _window->maximumSize() ? _window->minimumSize() : _window->size();
        WindowFit fit = fit_window(area, own, fit_scale(area.size(), room, system_scale(screen), size), size);
        const QRect now = device_geometry(_window);
        if (!centre && !now.isEmpty()) {
            fit.frame = keep_inside(QRect(now.marginsAdded(own).topLeft(), fit.frame.size()), area);
            fit.inner = fit.frame.marginsRemoved(own);
        }
        _frame = own;
        set_scale(screen, fit.scale);
        const QPoint origin = screen->handle()->geometry().topLeft();
        const int x =
            logical_coordinate(fit.inner.left(), area.left() + own.left(),
                               area.right() - own.right() - fit.inner.width() + 1, origin.x(), fit.scale);
        const int y =
            logical_coordinate(fit.inner.top(), area.top() + own.top(),
                               area.bottom() - own.bottom() - fit.inner.height() + 1, origin.y(), fit.scale);
        const QRect logical(QPoint(x, y), size);
        // The system window first: its logical size may be unchanged while its device size is not, which
        // the widget would not pass on. The widget then takes the same geometry at once.
        if (QWindow* handle = _window->windowHandle(); handle && handle->handle())
            handle->setGeometry(logical);
        _window->setGeometry(logical);
        _placed = device_geometry(_window);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::WinIdChange:
        case QEvent::Show:
            watch_window();
            break;
        case QEvent::Expose:
        case QEvent::Move:
        case QEvent::Resize:
            // The system framed the window (an X11 window manager does so as it puts the window on
            // screen) or framed it anew.
            if (const std::optional<QMargins> seen = seen_frame(_window); seen && *seen != _frame)
                fit_later();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void watch_window()
    {
        QWindow* handle = _window->windowHandle();
        if (!handle || handle == _handle)
            return;
        _handle = handle;
        handle->installEventFilter(this);
        connect(handle, &QWindow::screenChanged, this, [this](QScreen* screen) {
            watch_screen(screen);
            fit_later();
        });
        watch_screen(handle->screen());
    }

    void watch_screen(QScreen* screen)
    {
        for (const QMetaObject::Connection& c : _screen_connections)
            disconnect(c);
        _screen_connections.clear();
        if (!screen)
            return;
        const auto later = [this] { fit_later(); };
        _screen_connections = {
            connect(screen, &QScreen::geometryChanged, this, later),
            connect(screen, &QScreen::availableGeometryChanged, this, later),
            connect(screen, &QScreen::logicalDotsPerInchChanged, this, later),
        };
    }

    // Once control is back in the event loop: Windows, for one, sets the geometry it suggests for a new
    // density right after telling the program of the new screen. A window still where the program put it
    // is centred again; one the user moved keeps its place as far as the work area allows.
    void fit_later()
    {
        if (_pending)
            return;
        _pending = true;
        QTimer::singleShot(0, this, [this] {
            _pending = false;
            if (_window->isVisible())
                fit(device_geometry(_window) == _placed);
        });
    }

    QWidget* _window;
    QPointer<QWindow> _handle;
    std::vector<QMetaObject::Connection> _screen_connections;
    QMargins _frame;
    QRect _placed;
    bool _pending = false;
};

} // namespace

double system_scale(const QScreen* screen)
{
    return screen ? note_of(screen).system : 1.0;
}

double current_scale(const QScreen* screen)
{
    return screen ? QHighDpiScaling::factor(screen) : 1.0;
}

void fit_screens()
{
    static bool watching = false;
    for (QScreen* screen : QGuiApplication::screens()) {
        if (!watching)
            follow_density(screen);
        fit_screen_for_main_window(screen);
    }
    if (!watching) {
        watching = true;
        QObject::connect(qApp, &QGuiApplication::screenAdded, qApp, [](QScreen* screen) {
            follow_density(screen);
            fit_screen_for_main_window(screen);
        });
    }
}

void fit_on_screen(QWidget* window)
{
    if (!window || !window->isWindow())
        return;
    FitKeeper::of(window)->fit(true);
}

} // namespace brisvane
