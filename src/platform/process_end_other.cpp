// SPDX-License-Identifier: AGPL-3.0-or-later
#include "platform/process_end.h"

namespace brisvane::platform {

void leave_without_teardown(int) noexcept {}

} // namespace brisvane::platform
