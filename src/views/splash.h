// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The opening animation: a borderless window of the main window's size in which, over 96 ticks of 16 ms,
// a blue glow rises from below a black stage, a fan of grey strokes is uncovered from the bottom edge and
// the product name fades in over "Cargando" and out again; then the main window is opened and the
// animation closes. It does not react to the user. User interface thread only.

#include <QTimer>
#include <QWidget>

#include <functional>

namespace brisvane {

// What the animation paints at a given tick, in the proportions of the stage.
struct SplashFrame {
    double progress;     // ticks / 84, at most 1: the picture is complete at tick 84
    bool glow;           // whether the glow is painted (from tick 11)
    double rise;         // how far the glow has risen, 0 to 1
    bool strokes;        // whether the strokes are painted (from tick 32)
    double uncover;      // how much of the strokes is uncovered from the bottom edge, 0 to 1
    double text_opacity; // opacity of the name and of "Cargando", 0 to 1
};

// The layers of the picture after `paso` ticks (any number from 0 on; past 84 the picture is still).
SplashFrame splash_frame(int paso);

class Splash : public QWidget {
    Q_OBJECT
public:
    // Ticks until the animation ends and the main window is opened.
    static constexpr int TICKS = 96;
    // Tick from which the picture no longer changes.
    static constexpr int STILL_FROM = 84;

    // Builds the window and starts the clock; showing it is the caller's business. `create_main` builds
    // the main window (unshown) when the animation ends; it is handed to open_main_window.
    explicit Splash(std::function<QWidget*()> create_main);

    // Ticks done so far.
    int paso() const { return _paso; }
    // The clock that drives the animation: 16 ms, repeating, stopped after the last tick.
    QTimer& timer() { return _timer; }
    // Runs `ticks` ticks at once, exactly as the clock would (so tests step the animation by hand).
    void advance(int ticks = 1);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _colocar();
    void _al_frente();
    void _tick();
    void _seguir();

    std::function<QWidget*()> _crear_principal;
    int _paso = 0;
    bool _frente = false;
    QTimer _timer;
};

} // namespace brisvane
