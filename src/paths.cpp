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

} // namespace brisvane
