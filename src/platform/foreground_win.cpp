// SPDX-License-Identifier: AGPL-3.0-or-later
#include "platform/foreground.h"

#include "platform/windows_api.h"

namespace brisvane::platform {

void force_foreground(NativeWindow window)
{
    const HWND handle = reinterpret_cast<HWND>(window);

    AllowSetForegroundWindow(ASFW_ANY);
    const HWND foreground = GetForegroundWindow();
    const DWORD foreground_thread = foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0;
    const DWORD own_thread = GetCurrentThreadId();
    const bool attached = needs_input_attach(foreground_thread, own_thread) &&
                          AttachThreadInput(foreground_thread, own_thread, TRUE) != 0;

    ShowWindow(handle, SW_SHOWNORMAL);
    // The window keeps its place and size: the toolkit reports them in logical pixels, which differ from
    // the system's pixels whenever the display is scaled, so they are not passed back to the system.
    constexpr UINT keep_place = SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE;
    SetWindowPos(handle, HWND_TOPMOST, 0, 0, 0, 0, keep_place);
    SetForegroundWindow(handle);
    SetWindowPos(handle, HWND_NOTOPMOST, 0, 0, 0, 0, keep_place);

    if (attached)
        AttachThreadInput(foreground_thread, own_thread, FALSE);
}

} // namespace brisvane::platform
