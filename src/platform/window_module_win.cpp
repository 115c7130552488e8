// SPDX-License-Identifier: AGPL-3.0-or-later
#include "platform/window_module.h"

#include "platform/windows_api.h"

#include <cstdio>
#include <string>

namespace brisvane::platform {

namespace {

std::string utf8_of(const std::wstring& wide)
{
    const int len = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                        nullptr, nullptr);
    std::string out(static_cast<size_t>(len > 0 ? len : 0), '\0');
    if (len > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), len, nullptr,
                            nullptr);
    return out;
}

// The system's text for an error code, in UTF-8 without the trailing line break.
std::string error_text(DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide = n ? std::wstring(text, n) : L"error " + std::to_wstring(code);
    if (text)
        LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r'))
        wide.pop_back();
    return utf8_of(wide);
}

// Windows' texts do not name the module, so the line does, as the other systems' loaders do.
int fail(const std::wstring& module, DWORD code)
{
    std::fprintf(stderr, "Error: %s: %s\n", utf8_of(module).c_str(), error_text(code).c_str());
    return 1;
}

} // namespace

int run_window_module(int argc, char** argv)
{
    // The executable's own path, grown until it fits (long paths).
    std::wstring exe(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
        if (n == 0)
            return fail(L"brisvane", GetLastError());
        if (n < exe.size()) {
            exe.resize(n);
            break;
        }
        exe.resize(exe.size() * 2);
    }
    const std::wstring module = exe.substr(0, exe.find_last_of(L"\\/") + 1) + L"brisvane_window.dll";
    // Only the module's own folder and the system folders are searched for what it needs.
    HMODULE handle = LoadLibraryExW(module.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!handle)
        return fail(module, GetLastError());
    FARPROC entry = GetProcAddress(handle, window_entry_name);
    if (!entry)
        return fail(module, GetLastError());
    using Entry = int (*)(int, char**);
    return reinterpret_cast<Entry>(reinterpret_cast<void*>(entry))(argc, argv);
}

} // namespace brisvane::platform
