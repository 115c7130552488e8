// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Keeping the program's fixed-size windows (the opening animation and the main window, 1280 × 720 logical
// pixels) whole inside the work area of their screen, frame included. Where a window and its frame do not
// fit at the system's scale, the program lowers its own scale for that screen just enough: the layout keeps
// its logical size, and text and page images are drawn at the resulting density, so they stay sharp.
//
// The plain functions work in the screen's device pixels (the system's own pixels: what Windows and X11
// report) and have no side effects. The others run on the user interface thread, need the application
// object and never throw.

#include <QMargins>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

namespace brisvane {

// The scale is lowered in steps of 1/80: at every step the 1280 × 720 window is a whole number of device
// pixels (16 × 9 per step).
inline constexpr int SCALE_STEPS = 80;
// The lowest scale the program sets: below it text is no longer legible. On a work area too small even for
// that, the window is placed at the area's top-left corner.
inline constexpr double MIN_SCALE = 0.5;

// A window of `size` logical pixels at `scale` in device pixels, rounded as Qt rounds sizes.
QSize device_size(QSize size, double scale);

// The scale at which a window of `size` logical pixels with `frame` device pixels of frame around it lies
// whole inside a work area of `area` device pixels: `system_scale` where it fits at that scale, otherwise
// the highest multiple of 1/80 below it that fits (MIN_SCALE at the lowest). Qt places a window at a whole
// logical pixel, and above a scale of 1 not every device pixel is the image of one, so the window fits
// only with ceil(scale) − 1 device pixels to spare across and down.
double fit_scale(QSize area, const QMargins& frame, double system_scale, QSize size);

// Where a window goes: its scale, its whole rectangle with the frame and its inner rectangle, in device
// pixels.
struct WindowFit {
    double scale = 1;
    QRect frame;
    QRect inner;
};

// The window of `size` logical pixels at fit_scale(), its frame centred on the work area `area` (device
// pixels) as QRect::moveCenter centres, or at the area's top-left corner when it is larger.
WindowFit fit_window(const QRect& area, const QMargins& frame, double system_scale, QSize size);

// `frame` moved the least distance that puts it inside `area`; where it is wider or taller than the area,
// its left or top edge on the area's.
QRect keep_inside(const QRect& frame, const QRect& area);

// The logical coordinate whose device coordinate, as Qt maps it (round((logical − origin) × scale) +
// origin, `origin` being the screen's top-left corner, the same in both), lies within [low, high] nearest
// to `target`; when no logical coordinate maps into that range, the one that maps nearest to `target`.
int logical_coordinate(int target, int low, int high, int origin, double scale);

// The scale the system gives `screen` (the platform's, times QT_SCALE_FACTOR, or what
// QT_SCREEN_SCALE_FACTORS sets), whatever the program has lowered it to; null gives 1.
double system_scale(const QScreen* screen);
// The scale the program draws `screen` at now.
double current_scale(const QScreen* screen);

// Notes the system scale of every screen and lowers the scale of each one on which the main window would
// not fit (with the frame the system is expected to draw around it until a real one has been seen). Screens
// added later are noted as they come. Call once the application object exists, before any window is shown.
void fit_screens();

// Fits the scale of the top-level `window`'s screen to it (its size, and its frame: a frameless window is
// given room for the frame the main window gets) and centres it, frame included, on the screen's work area.
// From the first call on the window is kept so: when it moves to another screen, when its screen's size,
// work area or density changes, or when the system draws it another frame, the screen's scale is fitted
// again and the window moved the least distance into the work area. Does nothing for null or a child widget.
void fit_on_screen(QWidget* window);

} // namespace brisvane
