// SPDX-License-Identifier: AGPL-3.0-or-later
#include "platform/window_module.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace brisvane::platform {

namespace {

// The folder of the running executable, from the system's own link (argv[0] may be a bare name).
std::filesystem::path executable_folder(const char* argv0)
{
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        exe = std::filesystem::absolute(argv0 ? argv0 : "", ec);
    return exe.parent_path();
}

int fail(const std::string& reason)
{
    std::fprintf(stderr, "Error: %s\n", reason.c_str());
    return 1;
}

} // namespace

int run_window_module(int argc, char** argv)
{
    const std::filesystem::path module =
        executable_folder(argc > 0 ? argv[0] : nullptr) / "brisvane_window.so";
    // Every symbol is bound now, so a module that does not fit the executable fails here, with a reason.
    // The module stays loaded until the process ends.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return fail(dlerror());
    void* entry = dlsym(handle, window_entry_name);
    if (!entry)
        return fail(dlerror());
    using Entry = int (*)(int, char**);
    return reinterpret_cast<Entry>(entry)(argc, argv);
}

} // namespace brisvane::platform
