/*
 * Gives the shared declaration an empty body, so callers need no platform check.
 */
#include "platform/foreground.h"

namespace brisvane::platform {

void force_foreground(NativeWindow) {}

} // namespace brisvane::platform
