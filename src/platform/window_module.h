// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The window application lives in a module of its own beside the executable (brisvane_window.so, on
// Windows brisvane_window.dll), so that the command line starts without loading the window toolkit or
// MuPDF. The module carries everything the window needs; the executable keeps only the command line.
// Free of Qt.

namespace brisvane::platform {

// The module's entry point, a C function of this name: starts the window application and returns the
// status of its event loop.
inline constexpr const char* window_entry_name = "brisvane_window_main";

// Loads the module from the executable's folder and runs its entry point with the process arguments;
// returns the entry point's status. When the module cannot be loaded or has no entry point, writes
// "Error: " and the system's reason as one line to the error stream and returns 1.
int run_window_module(int argc, char** argv);

} // namespace brisvane::platform
