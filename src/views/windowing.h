// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Window size shared by the opening animation and the main window, placing and centring windows, forcing a
// window in front of other programs, the launcher's start-up image, and the one place where the main
// window is created and kept. User interface thread only; nothing here throws.

#include <QPoint>
#include <QRect>

#include <functional>

class QWidget;

namespace brisvane {

// Fixed size, in logical pixels, of the opening animation window and of the main window.
inline constexpr int VENTANA_ANCHO = 1280;
inline constexpr int VENTANA_ALTO = 720;

// Top-left corner for a window of width × height in the available area `area`: centred horizontally but
// never left of the area, 8 pixels above the vertical centre but never less than 48 pixels below the top.
QPoint place_origin(const QRect& area, int width, int height);

// Sets the widget's inner geometry to width × height at place_origin() of the available area of its screen
// (or of the primary screen). Does nothing when there is no screen.
void place(QWidget* widget, int width, int height);

// Moves the widget so that its frame is centred on the available area of its screen (or of the primary
// screen). Does nothing when there is no screen.
void center_on_screen(QWidget* widget);

// Shows the widget in its normal state (not minimised, maximised or full screen), raises and activates it;
// on Windows it is then forced in front of other programs' windows.
void bring_to_front(QWidget* widget);

// Whether the launcher's start-up image is on screen. The program starts straight from its own executable
// on every system, so no launcher shows an image: always false.
bool boot_splash_visible();
// Closes the launcher's start-up image if there is one; with none, does nothing.
void close_boot_splash();

// Hands a window that lives for the whole run to the application object: it is deleted when the
// application object is destroyed, first thing, while the toolkit is still whole. A window deleted earlier
// by someone else is simply forgotten. Requires the application object.
void keep_for_run(QWidget* window);

// Creates the main window with `create` (which builds it without showing it), keeps it for the run, brings
// it to front and centres it, lets the toolkit process pending events once, closes the launcher's start-up
// image, and brings it to front and centres it again. Centring is fit_on_screen's (screen_fit.h): the frame
// centred on the work area at the scale that keeps the window whole inside it, and kept so for the run.
// Returns the window (null if `create` gave none).
QWidget* open_main_window(const std::function<QWidget*()>& create);

} // namespace brisvane
