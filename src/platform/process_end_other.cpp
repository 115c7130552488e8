/*
 * Returns to the caller, which then goes on to its usual exit.
 */
#include "platform/process_end.h"

namespace brisvane::platform {

void leave_without_teardown(int) noexcept {}

} // namespace brisvane::platform
