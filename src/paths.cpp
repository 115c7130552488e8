#include "paths.h"

#include <QCoreApplication>

namespace brisvane {

bool is_installed()
{
    return BRISVANE_INSTALLED;
}

std::filesystem::path resource_root()
{
    if (is_installed()) {
        const QString dir = QCoreApplication::applicationDirPath();
        if (!dir.isEmpty())
            return std::filesystem::path(dir.toStdU16String());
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
