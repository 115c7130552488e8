// SPDX-License-Identifier: AGPL-3.0-or-later
#include "platform/foreground.h"

namespace brisvane::platform {

bool needs_input_attach(std::uint32_t foreground_thread, std::uint32_t own_thread)
{
    return foreground_thread != 0 && foreground_thread != own_thread;
}

} // namespace brisvane::platform
