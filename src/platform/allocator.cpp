// SPDX-License-Identifier: AGPL-3.0-or-later
// The programs' memory allocator: every C++ allocation (QPDF's objects, Qt's, the standard library's)
// goes to mimalloc. A merge makes and drops millions of small objects, spread over the threads that open
// its inputs and the one that copies them; the C library's allocator spends a fifth of such a merge in
// its own bookkeeping and locks, mimalloc a small part of that, and it hands memory back to each
// thread's own pages without a lock. On Linux the shared mimalloc also takes the C allocations of the
// whole process (it replaces malloc when it is linked); on Windows the C allocations stay with the C
// runtime, so memory from one of the two is never given back to the other.
//
// Linked into each program and into the window module, never into a library: the operators below
// replace the standard ones for the whole program (on Windows, for the whole module).

#include "platform/allocator.h"

#if defined(BRISVANE_MIMALLOC)
#include <mimalloc-new-delete.h>
#include <mimalloc.h>
#endif

namespace brisvane::platform {

void return_memory_promptly()
{
#if defined(BRISVANE_MIMALLOC)
    mi_option_set(mi_option_decommit_delay, 0);
#endif
}

} // namespace brisvane::platform
