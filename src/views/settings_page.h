// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The settings page: one option card, dark mode, with a switch. Flipping it changes the palette of the
// running program at once, re-styles this page and the main window's background, and saves the choice.
// UI thread only.

#include "views/chrome.h"

#include <functional>

class QFrame;
class QLabel;

namespace brisvane {

class Switch;

class SettingsPage : public ToolPage {
    Q_OBJECT

public:
    // `on_home` is called by the back button. The switch starts from the active palette (DARK).
    explicit SettingsPage(std::function<void()> on_home, QWidget* parent = nullptr);

    // The frame's re-styling, then the card, its texts and the switch, from the active palette.
    void apply_theme() override;

    // Runs on every flip of the switch: palette, saved choice, this page, the window's background.
    void _toggle(bool enabled);

    QFrame* option() const { return _option; }
    QLabel* option_title() const { return _opt_title; }
    QLabel* option_body() const { return _opt_body; }
    Switch* toggle_switch() const { return _switch; }

private:
    // Builds the dark-mode card.
    QFrame* _armar_oscuro();

    QFrame* _option = nullptr;
    QLabel* _opt_title = nullptr;
    QLabel* _opt_body = nullptr;
    Switch* _switch = nullptr;
};

} // namespace brisvane
