// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The console side of the command line. Free of Qt and of system headers.

#include <string>
#include <vector>

namespace brisvane::platform {

// The process's arguments as UTF-8 texts (argv[0] first). On Windows they are read from the wide command
// line, since argv holds them in the system's ANSI code page, which cannot name every file; elsewhere
// they are argv's own texts. Never throws but for lack of memory.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Prepares the console for the command line's UTF-8 lines. On Windows a window program has no console of
// its own: when it was started from a console, it is attached to that console, and the standard output
// and error streams that were not handed a pipe or a file are pointed at it; the console then shows
// UTF-8 until end_console_output() puts its code page back. Elsewhere, nothing to do. Never throws.
void begin_console_output() noexcept;
void end_console_output() noexcept;

} // namespace brisvane::platform
