// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Ending the process once it has handed over to another program. Free of Qt and of system headers.

namespace brisvane::platform {

// On Windows: flushes the C and C++ output streams and ends the process at once with `status`, running
// none of its teardown: no static destructors, no exit handlers, no module detach routines and no
// destruction of its windows. That teardown can wait for ever on another program's windows (destroying
// the active window hands activation to another process, whose answer a process being ended may never
// get), and a program that has handed over to its installer must end every time, since the installer
// waits for its process to end. Elsewhere: does nothing and returns, and the program ends its usual way.
void leave_without_teardown(int status) noexcept;

} // namespace brisvane::platform
