#pragma once

#include <QString>

#include <filesystem>
#include <string>

namespace brisvane {

// True for the installed program (built with BRISVANE_INSTALLED): its resources sit beside the executable
// and it keeps itself current. A build run from the source tree is never "installed".
bool is_installed();

// Folder of the program's own files; assets/img/pdf.ico lies below it. The installed program uses the
// folder of its executable (the launcher unpacks the data files there), and so does any executable whose
// folder holds assets/img/pdf.ico (a self-contained copy of the program); a build from the tree uses the
// root of the source tree, fixed at build time. Never throws. Call after the application object exists
// (the executable's folder is asked from Qt); before, the source tree is answered.
std::filesystem::path resource_root();

// A path typed or chosen in the window, as a file-system path (the text is UTF-8 on every system).
std::filesystem::path ruta_fs(const QString& ruta);
// A file-system path as UTF-8 text, for the PDF operations and their messages.
std::string utf8(const std::filesystem::path& ruta);

} // namespace brisvane
