// SPDX-License-Identifier: AGPL-3.0-or-later
#include "platform/disk.h"

namespace brisvane::platform {

std::filesystem::path windows_stored_name(const std::filesystem::path& name)
{
    auto text = name.native();
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
    if (text.empty())
        return name;
    return text;
}

} // namespace brisvane::platform
