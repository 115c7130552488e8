#pragma once

// The programs' memory allocator (allocator.cpp, linked into each program and the window module). Free
// of Qt.

namespace brisvane::platform {

// From now on, memory the process no longer uses goes back to the system at once rather than a few
// milliseconds later. For the window program, which lives long and drops rendered pages as the viewer
// scrolls: its peak then stays that of the pages it holds. A short command keeps the default, which
// spares it the system calls (a merge of many small files frees and reuses its memory all the time).
// Does nothing in a build without the allocator (the sanitizer build).
void return_memory_promptly();

// From now on, the allocator takes its memory from the system in large pages (2 MiB) where the system
// offers them (Linux' transparent huge pages): for a short command that builds a large object graph at
// once (the command-line merge), which otherwise spends a sixth of its time in the system, faulting its
// memory in 4 KiB at a time. The memory the process holds then grows in steps of 2 MiB. Where large pages
// need a privilege the process lacks (Windows), nothing changes. Does nothing in a build without the
// allocator.
void use_large_pages();

} // namespace brisvane::platform
