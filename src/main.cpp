// SPDX-License-Identifier: AGPL-3.0-or-later
#include "cli.h"
#include "models/pdf.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/window_module.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

// No argument, or "--gui" alone, starts the window application; anything else is the command-line merge.
// The window application is a module loaded only then, so the command line starts without the window
// toolkit.
int main(int argc, char** argv)
{
    brisvane::platform::allow_many_open_files();
    if (argc == 1 || (argc == 2 && std::strcmp(argv[1], "--gui") == 0))
        return brisvane::platform::run_window_module(argc, argv);

    brisvane::platform::begin_console_output();
    // The command line ends as soon as the merge is done, like a compiler: the output is complete and
    // renamed into place and the inputs are closed, so what is left in memory is returned to the system
    // whole instead of being freed object by object.
    brisvane::leave_merge_memory_to_exit();
    std::vector<std::string> args = brisvane::platform::utf8_arguments(argc, argv);
    std::vector<char*> arg_pointers;
    for (std::string& a : args)
        arg_pointers.push_back(a.data());
    arg_pointers.push_back(nullptr);
    const int status = brisvane::run_cli(static_cast<int>(args.size()), arg_pointers.data());
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    brisvane::platform::end_console_output();
    std::_Exit(status);
}
