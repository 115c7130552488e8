#pragma once

// The console of a window program. Free of Qt and of system headers.

namespace brisvane::platform {

// On Windows a window program has no console of its own: when it was started from a console, this
// attaches it to that console and points the standard output and error streams that were not handed a
// pipe or a file at it, so the command line's lines appear there. Elsewhere, and for a console program,
// does nothing. Never throws.
void use_parent_console() noexcept;

} // namespace brisvane::platform
