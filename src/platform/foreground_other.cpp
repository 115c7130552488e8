// SPDX-License-Identifier: AGPL-3.0-or-later
#include "platform/foreground.h"

namespace brisvane::platform {

void force_foreground(NativeWindow) {}

} // namespace brisvane::platform
