// SPDX-License-Identifier: AGPL-3.0-or-later
#include "platform/thread_end.h"

#include "platform/windows_api.h"

#include <new>

namespace brisvane::platform {

namespace {

struct Pending {
    void* value;
    void (*drop)(void*);
};

void WINAPI at_end(void* data)
{
    if (auto* p = static_cast<Pending*>(data)) {
        p->drop(p->value);
        delete p;
    }
}

DWORD slot()
{
    static const DWORD index = FlsAlloc(at_end);
    return index;
}

} // namespace

void drop_at_thread_end(void* value, void (*drop)(void*)) noexcept
{
    const DWORD index = slot();
    if (index == FLS_OUT_OF_INDEXES)
        return;
    auto* p = new (std::nothrow) Pending{value, drop};
    // If the slot refuses the record, it is freed here and value is not dropped.
    if (p && !FlsSetValue(index, p))
        delete p;
}

} // namespace brisvane::platform
