#include "cli.h"

namespace brisvane {

int run_cli(int, char**)
{
    return 1;
}

} // namespace brisvane
