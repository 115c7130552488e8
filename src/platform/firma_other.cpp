// SPDX-License-Identifier: AGPL-3.0-or-later
#include "platform/firma.h"

namespace brisvane {

// No Authenticode outside Windows: nothing passes.
bool firma_valida(const std::filesystem::path&, const std::string&, const std::string&)
{
    return false;
}

} // namespace brisvane
