#include "platform/disk.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace brisvane::platform {

std::error_code flush_to_disk(const std::filesystem::path& file) noexcept
{
    int fd = -1;
    do {
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return {errno, std::generic_category()};
    int failure = 0;
    if (::fsync(fd) != 0)
        failure = errno;
    ::close(fd);
    // EINVAL: a file system that cannot sync (nothing of it reaches a disk through this call).
    if (failure == 0 || failure == EINVAL || failure == ENOTSUP)
        return {};
    return {failure, std::generic_category()};
}

void allow_many_open_files() noexcept
{
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max)
        return;
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
}

} // namespace brisvane::platform
