#include "paths.h"

#include <QCoreApplication>

#include <system_error>

namespace brisvane {

bool is_installed()
{
    return BRISVANE_INSTALLED;
}

std::filesystem::path resource_root()
{
    // The installed program, and a folder that carries the program's files beside its executable (as the
    // Windows build assembles it), take them from there; a build run from the tree takes them from the
    // source tree.
    if (QCoreApplication::instance()) {
        const QString dir = QCoreApplication::applicationDirPath();
        if (!dir.isEmpty()) {
            const std::filesystem::path here(dir.toStdU16String());
            std::error_code ec;
            if (is_installed() || std::filesystem::is_regular_file(here / "assets" / "img" / "pdf.ico", ec))
                return here;
        }
    }
    return std::filesystem::path(BRISVANE_SOURCE_ROOT);
}

std::filesystem::path ruta_fs(const QString& ruta)
{
    const QByteArray u = ruta.toUtf8();
    return std::filesystem::path(std::u8string(u.begin(), u.end()));
}

std::string utf8(const std::filesystem::path& ruta)
{
    const std::u8string u = ruta.u8string();
    return {u.begin(), u.end()};
}

} // namespace brisvane
