#include "platform/console.h"

namespace brisvane::platform {

void use_parent_console() noexcept {}

} // namespace brisvane::platform
