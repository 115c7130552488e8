// SPDX-License-Identifier: AGPL-3.0-or-later
#include "platform/startup.h"

#include "platform/windows_api.h"

#include <shobjidl.h>

#include <stdlib.h>

#include <string>

namespace brisvane::platform {

bool set_app_identity(std::string_view id)
{
    if (id.empty())
        return false;
    const int size = static_cast<int>(id.size());
    // Invalid UTF-8 makes this measuring call return 0, so a malformed identity is refused rather
    // than altered.
    const int wide_size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, id.data(), size, nullptr, 0);
    if (wide_size <= 0)
        return false;
    std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, id.data(), size, wide.data(), wide_size) !=
        wide_size)
        return false;
    return SUCCEEDED(SetCurrentProcessExplicitAppUserModelID(wide.c_str()));
}

void choose_toolkit_platform()
{
    // Replaces a value the user may have set.
    _putenv_s("QT_QPA_PLATFORM", "windows:darkmode=0");
}

} // namespace brisvane::platform
