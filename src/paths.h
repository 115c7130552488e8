// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QString>

#include <filesystem>
#include <string>

namespace brisvane {

// File the Windows setup writes beside the installed executable (and its uninstaller removes). Its
// presence is what makes a copy "installed"; a build folder or an unpacked folder never holds it.
inline constexpr const char* MARCA_INSTALACION = "instalado.txt";

// Folder of the running executable (asked from Qt, so call it after the application object exists);
// empty when it cannot be told.
std::filesystem::path executable_folder();

// Whether `folder` holds the setup's marker as a regular file.
bool installed_in(const std::filesystem::path& folder);

// True only for the program the Windows setup installed (its marker lies beside the executable): that
// copy keeps itself current. A build folder, an unpacked folder and every copy on other systems (whose
// updates come from the system's package manager) are never "installed".
bool is_installed();

// The resource root for an executable in `exe_folder`, by the first rule that holds:
// 1. the executable's own folder, when it holds assets/img/pdf.ico (the installed program, a
//    self-contained folder);
// 2. the data folder of a system installation, at a fixed place relative to the executable (for the
//    Linux package: the executable in /usr/lib/brisvane, its data in /usr/share/brisvane), when it
//    holds assets/img/pdf.ico;
// 3. the root of the source tree, fixed at build time (a build run from its own tree).
std::filesystem::path resource_root_for(const std::filesystem::path& exe_folder);

// Folder of the program's own files; assets/img/pdf.ico lies below it. resource_root_for() of the
// running executable's folder. Never throws; call after the application object exists.
std::filesystem::path resource_root();

// A path typed or chosen in the window, as a file-system path (the text is UTF-8 on every system).
std::filesystem::path ruta_fs(const QString& ruta);
// A file-system path as UTF-8 text, for the PDF operations and their messages.
std::string utf8(const std::filesystem::path& ruta);

} // namespace brisvane
