// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Forcing a window in front of other programs' windows. Windows refuses a plain activation request from a
// program that is not in the foreground, so the Win32 build borrows the foreground thread's input for the
// moment of the switch. Free of Qt and of system headers: a window is passed as its native handle.
// All functions run on the user interface thread that owns the window.

#include <cstdint>

namespace brisvane::platform {

// A native window handle (an HWND on Windows, the toolkit's window id elsewhere) as a plain integer.
using NativeWindow = std::uintptr_t;

// Whether the input of the foreground thread must be attached to this thread before the switch: only when
// there is a foreground window (its thread is not 0) and another thread owns it.
bool needs_input_attach(std::uint32_t foreground_thread, std::uint32_t own_thread);

// On Windows: allows any process to set the foreground, attaches to the foreground thread's input when
// needed, shows the window normally, puts it into the topmost band, makes it the foreground window, takes
// it out of the topmost band again (it stays in front as an ordinary window) and detaches the input it
// attached. Position and size are left as they are. Results of the calls are ignored; never throws.
// Elsewhere: does nothing, since the toolkit's own raise and activation is all the system offers.
void force_foreground(NativeWindow window);

} // namespace brisvane::platform
