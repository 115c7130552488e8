// SPDX-License-Identifier: AGPL-3.0-or-later
#include "platform/file_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace brisvane::platform {

EntryKind entry_kind(const std::filesystem::path& path) noexcept
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? EntryKind::missing : EntryKind::unknown;
    if (S_ISDIR(st.st_mode))
        return EntryKind::directory;
    return S_ISREG(st.st_mode) ? EntryKind::file : EntryKind::other;
}

bool create_private_directory(const std::filesystem::path& path) noexcept
{
    return mkdir(path.c_str(), 0700) == 0;
}

HeldFile::~HeldFile()
{
    if (_fd >= 0)
        close(_fd);
}

bool HeldFile::hold(const std::filesystem::path& path) noexcept
{
    if (_fd >= 0)
        return false;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    _fd = fd;
    return true;
}

long long HeldFile::read(void* buffer, std::size_t n) noexcept
{
    if (_fd < 0)
        return -1;
    for (;;) {
        const ssize_t got = ::read(_fd, buffer, n);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

} // namespace brisvane::platform
