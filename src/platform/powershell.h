// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Starting Windows PowerShell for the updater's two steps. Arguments are passed as separate, properly
// quoted process arguments, never through a command shell. Qt-free; any thread. Never throws.

#include <filesystem>
#include <string>
#include <vector>

namespace brisvane {

// Both start PowerShell in the working folder `carpeta` (the temporary folder: Windows PowerShell's
// Start-Process fails in a working folder whose name holds "[").

// Runs PowerShell with `argumentos` (UTF-8 texts) in a copy of this process's environment to which the
// variable `variable` is added (or replaced) with the value `valor`, without a console window
// (CREATE_NO_WINDOW), and waits until it ends. True when it could be started; its exit status is not
// looked at. Where PowerShell does not exist, false.
bool powershell_esperar(const std::vector<std::string>& argumentos, const std::string& variable,
                        const std::filesystem::path& valor, const std::filesystem::path& carpeta);

// Starts PowerShell with `argumentos` as a separate process that is not waited for and inherits none of
// this process's handles. True when it started; where PowerShell does not exist, false.
bool powershell_separado(const std::vector<std::string>& argumentos, const std::filesystem::path& carpeta);

} // namespace brisvane
