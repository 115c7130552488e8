// SPDX-License-Identifier: AGPL-3.0-or-later
#include "platform/console.h"

#include "platform/windows_api.h"

#include <shellapi.h>

#include <cstdio>

namespace brisvane::platform {

namespace {

// Zero means there is nothing to restore.
UINT saved_code_page = 0;

bool handed_over(DWORD which)
{
    const HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

std::string utf8_of(const wchar_t* wide)
{
    // The length -1 makes the count include the terminating zero: "ab" gives 3 and is cut to 2
    // below. An empty text gives 1, a failure 0.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

} // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv)
{
    int n = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        out.push_back(utf8_of(wide[i]));
    LocalFree(wide);
    return out;
}

void begin_console_output() noexcept
{
    // Both are asked before attaching, which may itself change the standard handles.
    const bool out = handed_over(STD_OUTPUT_HANDLE);
    const bool err = handed_over(STD_ERROR_HANDLE);
    // A window program started from a console: attach to it (a console program has one already, and
    // AttachConsole then fails).
    if (!(out && err) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (!out)
            std::freopen("CONOUT$", "w", stdout);
        if (!err)
            std::freopen("CONOUT$", "w", stderr);
    }
    if (const UINT cp = GetConsoleOutputCP(); cp != 0 && cp != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
        saved_code_page = cp;
}

void end_console_output() noexcept
{
    if (saved_code_page != 0)
        SetConsoleOutputCP(saved_code_page);
    saved_code_page = 0;
}

} // namespace brisvane::platform
