// SPDX-License-Identifier: AGPL-3.0-or-later
#include "platform/thread_end.h"

namespace brisvane::platform {

namespace {

struct Pending {
    void* value = nullptr;
    void (*drop)(void*) = nullptr;
    ~Pending()
    {
        // A null function means there is nothing to call.
        if (drop)
            drop(value);
    }
};

} // namespace

void drop_at_thread_end(void* value, void (*drop)(void*)) noexcept
{
    thread_local Pending pending;
    pending.value = value;
    pending.drop = drop;
}

} // namespace brisvane::platform
