// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Work left for the end of the calling thread. Free of Qt and of system headers.

namespace brisvane::platform {

// Calls drop(value) when the calling thread ends (for the main thread: at the end of the process, or
// never if the process is ended abruptly). At most one value per thread: a second call replaces the first
// without dropping it. On Windows this goes through a fiber-local slot, since the C++ runtime's own
// thread-end work there (winpthreads' keys) can deadlock the end of the process once a thread of the
// system's own (as Qt starts them) has used it.
void drop_at_thread_end(void* value, void (*drop)(void*)) noexcept;

} // namespace brisvane::platform
