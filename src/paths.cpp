// SPDX-License-Identifier: AGPL-3.0-or-later
#include "paths.h"

#include <QCoreApplication>

#include <system_error>

namespace brisvane {

namespace {

bool holds_icon(const std::filesystem::path& folder)
{
    std::error_code ec;
    return !folder.empty() && std::filesystem::is_regular_file(folder / "assets" / "img" / "pdf.ico", ec);
}

} // namespace

std::filesystem::path executable_folder()
{
    if (!QCoreApplication::instance())
        return {};
    const QString dir = QCoreApplication::applicationDirPath();
    return dir.isEmpty() ? std::filesystem::path() : std::filesystem::path(dir.toStdU16String());
}

bool installed_in(const std::filesystem::path& folder)
{
    std::error_code ec;
    return !folder.empty() && std::filesystem::is_regular_file(folder / MARCA_INSTALACION, ec);
}

bool is_installed()
{
#ifdef _WIN32
    return installed_in(executable_folder());
#else
    return false;
#endif
}

std::filesystem::path resource_root_for(const std::filesystem::path& exe_folder)
{
    if (holds_icon(exe_folder))
        return exe_folder;
    if (!exe_folder.empty()) {
        const std::filesystem::path data = (exe_folder / BRISVANE_DATA_FROM_EXE).lexically_normal();
        if (holds_icon(data))
            return data;
    }
    return std::filesystem::path(BRISVANE_SOURCE_ROOT);
}

std::filesystem::path resource_root()
{
    return resource_root_for(executable_folder());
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
