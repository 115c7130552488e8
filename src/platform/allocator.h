// SPDX-License-Identifier: AGPL-3.0-or-later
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

} // namespace brisvane::platform
