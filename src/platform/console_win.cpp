#include "platform/console.h"

#include "platform/windows_api.h"

#include <cstdio>

namespace brisvane::platform {

namespace {

bool handed_over(DWORD which)
{
    const HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

} // namespace

void use_parent_console() noexcept
{
    if (GetConsoleWindow() != nullptr)
        return; // a console program, or one already attached
    const bool out = handed_over(STD_OUTPUT_HANDLE);
    const bool err = handed_over(STD_ERROR_HANDLE);
    if ((out && err) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!out)
        std::freopen("CONOUT$", "w", stdout);
    if (!err)
        std::freopen("CONOUT$", "w", stderr);
}

} // namespace brisvane::platform
