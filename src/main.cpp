#include "cli.h"
#include "models/pdf.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/window_module.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

// No argument, or "--gui" alone, starts the window application; anything else is the command-line merge.
// The window application is a module loaded only then, so the command line starts without the window
// toolkit.
int main(int argc, char** argv)
{
    brisvane::platform::allow_many_open_files();
    if (argc == 1 || (argc == 2 && std::strcmp(argv[1], "--gui") == 0))
        return brisvane::platform::run_window_module(argc, argv);

    brisvane::platform::use_parent_console();
    // The command line ends as soon as the merge is done, like a compiler: the output is complete and
    // renamed into place and the inputs are closed, so what is left in memory is returned to the system
    // whole instead of being freed object by object.
    brisvane::leave_merge_memory_to_exit();
    const int status = brisvane::run_cli(argc, argv);
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}
