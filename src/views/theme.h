// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The named colours the program reads and the palette switch. The constants are rewritten in place by
// use_theme, so every reader gets the active value at the moment it reads. UI thread only.

#include <QString>

namespace brisvane {

extern QString AQUA;
extern QString INK;
extern QString MUTED;
extern QString LINE;
extern QString CANVAS;
extern QString STAGE;
extern QString HEADER;
extern QString HEADER_TEXT;
extern QString HEADER_SUB;
extern QString BAR;
extern QString BAR_TEXT;
extern QString CARD;
extern QString CARD_MUTED;
extern QString FIELD;
extern QString CREDIT;
extern QString SCROLL;
extern QString RAIL;
extern QString SELECT;
extern QString MARK;
extern QString MARK_FILL;

// True while the dark palette is active.
extern bool DARK;

// The application-level style sheet: the rule for tooltips the toolkit draws itself.
inline const QString TOOLTIP_RULE =
    "QToolTip { color: #141414; background-color: #f5f5f5; border: 1px solid #3a3a3a; padding: 4px 8px; }";

// Makes the dark (true) or light palette active: DARK, the palette record, the constants, and — once the
// application object exists — its colour scheme, palette roles and style sheet. Callable before the
// application object exists and any number of times.
void use_theme(bool dark);

} // namespace brisvane
