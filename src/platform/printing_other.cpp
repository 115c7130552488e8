// SPDX-License-Identifier: AGPL-3.0-or-later
#include "platform/printing.h"

namespace brisvane::platform {

bool print_dialog_needs_a_printer() noexcept
{
    return false;
}

} // namespace brisvane::platform
