// SPDX-License-Identifier: AGPL-3.0-or-later
#include "platform/process_end.h"

#include "platform/windows_api.h"

#include <cstdio>
#include <iostream>

namespace brisvane::platform {

void leave_without_teardown(int status) noexcept
{
    try {
        std::cout.flush();
        std::cerr.flush();
    } catch (...) {
        // A stream that cannot be flushed does not keep the process alive.
    }
    std::fflush(nullptr);
    // TerminateProcess on the own process returns only if it failed; ExitProcess is the fallback.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    ExitProcess(static_cast<UINT>(status));
}

} // namespace brisvane::platform
