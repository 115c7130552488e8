// SPDX-License-Identifier: AGPL-3.0-or-later
// Entry point of the window module (see platform/window_module.h): the executable loads the module and
// calls this function to start the window application.

#include "app.h"
#include "platform/allocator.h"

#if defined(_WIN32)
#define BRISVANE_WINDOW_ENTRY extern "C" __declspec(dllexport)
#else
#define BRISVANE_WINDOW_ENTRY extern "C" __attribute__((visibility("default")))
#endif

BRISVANE_WINDOW_ENTRY int brisvane_window_main(int argc, char** argv)
{
    brisvane::platform::return_memory_promptly();
    return brisvane::app::main(argc, argv);
}
