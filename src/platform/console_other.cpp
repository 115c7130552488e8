// SPDX-License-Identifier: AGPL-3.0-or-later
#include "platform/console.h"

namespace brisvane::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

void begin_console_output() noexcept {}

void end_console_output() noexcept {}

} // namespace brisvane::platform
