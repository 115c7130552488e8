#include "platform/disk.h"

#include "platform/windows_api.h"

#include <stdio.h>

namespace brisvane::platform {

std::error_code flush_to_disk(const std::filesystem::path& file) noexcept
{
    // FlushFileBuffers needs a handle opened for writing; sharing everything leaves other readers alone.
    const HANDLE h =
        CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {static_cast<int>(GetLastError()), std::system_category()};
    const DWORD failure = FlushFileBuffers(h) ? 0 : GetLastError();
    CloseHandle(h);
    return {static_cast<int>(failure), std::system_category()};
}

void allow_many_open_files() noexcept
{
    // The largest number of streams the C library accepts: 8192 for the universal C runtime, 2048 for
    // msvcrt.dll, which MinGW's programs use. A refused number leaves the old limit.
    for (int n = 8192; n > _getmaxstdio(); n /= 2)
        if (_setmaxstdio(n) != -1)
            break;
}

} // namespace brisvane::platform
