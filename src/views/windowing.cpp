// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/windowing.h"

#include "platform/foreground.h"
#include "views/screen_fit.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace brisvane {

namespace {

QScreen* screen_of(const QWidget* widget)
{
    QScreen* screen = widget ? widget->screen() : nullptr;
    return screen ? screen : QGuiApplication::primaryScreen();
}

// Windows handed to the application object, deleted when it goes.
std::vector<QPointer<QWidget>>& kept_windows()
{
    static std::vector<QPointer<QWidget>> windows;
    return windows;
}
// Keeps the routine from being added once per window; the cleanup resets it, so a later
// application object gets its own registration.
bool cleanup_registered = false;

// Runs at the start of the application object's destruction, while every widget still has its toolkit.
void delete_kept_windows()
{
    // Swapped out first, so a window kept by a destructor running below cannot change the vector
    // being walked.
    std::vector<QPointer<QWidget>> windows;
    windows.swap(kept_windows());
    cleanup_registered = false;
    // Newest first; a window already deleted elsewhere left a null pointer, and deleting null does
    // nothing.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        delete it->data();
}

} // namespace

QPoint place_origin(const QRect& area, int width, int height)
{
    // Both halves are rounded down, also when the area is smaller than the window.
    const auto half_down = [](int n) { return n >= 0 ? n / 2 : -((1 - n) / 2); };
    const int x = area.left() + std::max(0, half_down(area.width() - width));
    // With 1040 available and a height of 720, 160 - 8 gives 152; with 728 available, 4 - 8 is
    // negative and 48 wins.
    const int y = area.top() + std::max(48, half_down(area.height() - height) - 8);
    return {x, y};
}

void place(QWidget* widget, int width, int height)
{
    // A null widget still yields the primary screen here, so it needs its own test.
    const QScreen* screen = screen_of(widget);
    if (!widget || !screen)
        return;
    widget->setGeometry(
        QRect(place_origin(screen->availableGeometry(), width, height), QSize(width, height)));
}

void center_on_screen(QWidget* widget)
{
    const QScreen* screen = screen_of(widget);
    if (!widget || !screen)
        return;
    // The frame includes the title bar and borders, and move() positions that frame, not the inner
    // area.
    QRect frame = widget->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    widget->move(frame.topLeft());
}

void bring_to_front(QWidget* widget)
{
    if (!widget)
        return;
    widget->setWindowState(Qt::WindowNoState);
    widget->showNormal();
    widget->raise();
    widget->activateWindow();
    platform::force_foreground(static_cast<platform::NativeWindow>(widget->winId()));
}

bool boot_splash_visible()
{
    return false;
}

void close_boot_splash() {}

void keep_for_run(QWidget* window)
{
    if (!window)
        return;
    kept_windows().emplace_back(window);
    if (!cleanup_registered) {
        qAddPostRoutine(delete_kept_windows);
        cleanup_registered = true;
    }
}

QWidget* open_main_window(const std::function<QWidget*()>& create)
{
    QWidget* window = create ? create() : nullptr;
    if (!window)
        return nullptr;
    keep_for_run(window);
    // Centred, frame included, at the scale that keeps it inside the work area: placed once before it is
    // first shown, so it appears there, and again once shown, when the system has framed it.
    fit_on_screen(window);
    bring_to_front(window);
    fit_on_screen(window);
    QCoreApplication::processEvents();
    close_boot_splash();
    bring_to_front(window);
    fit_on_screen(window);
    return window;
}

} // namespace brisvane
