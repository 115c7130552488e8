#include "app.h"
#include "cli.h"

#include <cstring>

// No argument, or "--gui" alone, starts the window application; anything else is the command-line merge.
int main(int argc, char** argv)
{
    if (argc == 1 || (argc == 2 && std::strcmp(argv[1], "--gui") == 0))
        return brisvane::app::main(argc, argv);
    return brisvane::run_cli(argc, argv);
}
