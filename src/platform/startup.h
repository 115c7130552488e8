// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// What the window application tells the system before the toolkit starts. Free of Qt and of system
// headers. Call from the main thread, before the application object exists; never throws.

#include <string_view>

namespace brisvane::platform {

// On Windows: sets the process's explicit application identity (a UTF-8 text, e.g. "OrbekSoft.Brisvane"),
// so that all of the program's windows share one task bar entry; true when the system accepted it.
// Elsewhere there is no such identity: does nothing and returns false.
bool set_app_identity(std::string_view id);

// On Windows: sets QT_QPA_PLATFORM to "windows:darkmode=0", the toolkit's Windows platform with its own
// dark-mode handling off, since the program applies its own palette. Elsewhere the environment's choice
// of platform stands and nothing is changed.
void choose_toolkit_platform();

} // namespace brisvane::platform
