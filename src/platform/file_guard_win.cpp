// SPDX-License-Identifier: AGPL-3.0-or-later
#include "platform/file_guard.h"

#include "platform/windows_api.h"

#include <sddl.h>

#include <string>
#include <vector>

namespace brisvane::platform {

namespace {

// This process's user as a security identifier in text form (S-1-5-21-…); empty when it cannot be read.
std::wstring own_sid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD n = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &n);
    std::vector<unsigned char> buffer(n);
    std::wstring sid;
    if (n > 0 && GetTokenInformation(token, TokenUser, buffer.data(), n, &n)) {
        wchar_t* text = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
            sid = text;
            LocalFree(text);
        }
    }
    CloseHandle(token);
    return sid;
}

} // namespace

EntryKind entry_kind(const std::filesystem::path& path) noexcept
{
    // The attributes of the name itself: a reparse point is reported as one, never followed.
    const DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? EntryKind::missing
                                                                      : EntryKind::unknown;
    }
    if (a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
        return EntryKind::other;
    return (a & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::directory : EntryKind::file;
}

bool create_private_directory(const std::filesystem::path& path) noexcept
{
    try {
        const std::wstring sid = own_sid();
        if (sid.empty())
            return false;
        // P: the list is protected, so nothing is inherited from the temporary folder; OICI: what is made
        // inside inherits it.
        const std::wstring sddl = L"D:P(A;OICI;FA;;;" + sid + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                  nullptr))
            return false;
        SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
        const bool made = CreateDirectoryW(path.c_str(), &attributes) != 0;
        LocalFree(descriptor);
        return made;
    } catch (...) {
        return false;
    }
}

HeldFile::~HeldFile()
{
    if (_handle)
        CloseHandle(_handle);
}

bool HeldFile::hold(const std::filesystem::path& path) noexcept
{
    if (_handle)
        return false;
    // Shared for reading only: writing, renaming and deleting all wait until the handle is closed.
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes &
         (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
        CloseHandle(h);
        return false;
    }
    _handle = h;
    return true;
}

long long HeldFile::read(void* buffer, std::size_t n) noexcept
{
    DWORD got = 0;
    const DWORD want = n > 1u << 30 ? 1u << 30 : static_cast<DWORD>(n);
    if (!_handle || !ReadFile(_handle, buffer, want, &got, nullptr))
        return -1;
    return got;
}

} // namespace brisvane::platform
