// The program's memory allocator: every C++ allocation (QPDF's objects, Qt's, the standard library's)
// goes to mimalloc. A merge makes and drops millions of small objects, spread over the threads that open
// its inputs and the one that copies them; the C library's allocator spends a fifth of such a merge in
// its own bookkeeping and locks, mimalloc a small part of that, and it hands memory back to each
// thread's own pages without a lock. On Linux the shared mimalloc also takes the C allocations of the
// whole process (it replaces malloc when it is linked); on Windows the C allocations stay with the C
// runtime, so memory from one of the two is never given back to the other.
//
// Linked into each program, never into a library: the operators below replace the standard ones for
// the whole program.

#include <mimalloc-new-delete.h>
