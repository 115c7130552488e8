// SPDX-License-Identifier: AGPL-3.0-or-later
#include "platform/startup.h"

namespace brisvane::platform {

bool set_app_identity(std::string_view)
{
    return false;
}

void choose_toolkit_platform() {}

} // namespace brisvane::platform
