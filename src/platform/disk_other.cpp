// SPDX-License-Identifier: AGPL-3.0-or-later
#include "platform/disk.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brisvane::platform {

namespace fs = std::filesystem;

namespace {

int open_retrying(const char* path, int flags, mode_t mode = 0)
{
    int fd = -1;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// EINVAL and ENOTSUP: a file system that cannot sync (nothing of it reaches a disk through this call).
int sync_error(int fd)
{
    if (::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP)
        return 0;
    return errno;
}

// Files that exist under a name while they are written, removed when the process is interrupted. The list
// is fixed in size and plain, since the signal handler may only read it and remove files.
struct CleanupSlot {
    std::atomic<int> state{0}; // 0 free, 1 being filled, 2 holds a path
    char path[4096];
};
CleanupSlot cleanup_slots[64];

void remove_and_end(int signal)
{
    for (CleanupSlot& slot : cleanup_slots)
        if (slot.state.load() == 2)
            ::unlink(slot.path);
    // The handler was reset on entry (SA_RESETHAND): the signal, raised again, ends the process as it
    // would have without us once this returns.
    ::raise(signal);
}

void install_cleanup_handlers()
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old = {};
        // A signal the process ignores (SIGHUP under nohup) or handles itself is left to it.
        if (::sigaction(signal, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) ||
            old.sa_handler != SIG_DFL)
            continue;
        struct sigaction sa = {};
        sa.sa_handler = remove_and_end;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;
        ::sigaction(signal, &sa, nullptr);
    }
}

// Puts the path on the list; -1 when the list is full or the path too long (the file then stays after an
// interruption, as it would without the list).
int add_cleanup(const fs::path& p)
{
    static std::once_flag installed;
    std::call_once(installed, install_cleanup_handlers);
    const std::string& text = p.native();
    if (text.size() >= sizeof(CleanupSlot::path))
        return -1;
    for (int i = 0; i < static_cast<int>(std::size(cleanup_slots)); ++i) {
        int expected = 0;
        if (cleanup_slots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(cleanup_slots[i].path, text.c_str(), text.size() + 1);
            cleanup_slots[i].state.store(2);
            return i;
        }
    }
    return -1;
}

void drop_cleanup(int& slot)
{
    if (slot >= 0)
        cleanup_slots[slot].state.store(0);
    slot = -1;
}

std::string self_link(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace

std::error_code flush_to_disk(const fs::path& file) noexcept
{
    const int fd = open_retrying(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {errno, std::generic_category()};
    const int failure = sync_error(fd);
    ::close(fd);
    return {failure, std::generic_category()};
}

std::error_code flush_to_disk_together(const std::vector<fs::path>& files, fs::path& failed) noexcept
{
    // The writer handed each file's data to the disk as it went (PendingFile::start_writeback), and the
    // file system commits the new names of many files at once, with the first file: what is left is a
    // system call per file, which a few threads share.
    std::vector<int> errors(files.size(), 0);
    const auto flush_share = [&](std::size_t first, std::size_t step) {
        for (std::size_t i = first; i < files.size(); i += step) {
            const int fd = open_retrying(files[i].c_str(), O_RDONLY | O_CLOEXEC);
            errors[i] = fd < 0 ? errno : sync_error(fd);
            if (fd >= 0)
                ::close(fd);
        }
    };
    const std::size_t shares = std::clamp<std::size_t>(files.size() / 64, 1, 4);
    std::vector<std::thread> helpers;
    try {
        for (std::size_t t = 1; t < shares; ++t)
            helpers.emplace_back(flush_share, t, shares);
    } catch (...) {
        // No more threads to be had: their shares are flushed here.
    }
    for (std::size_t t = helpers.size() + 1; t < shares; ++t)
        flush_share(t, shares);
    flush_share(0, shares);
    for (std::thread& t : helpers)
        t.join();
    int first = 0;
    std::vector<fs::path> folders;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (errors[i] && errors[i] != ENOENT && !first) {
            first = errors[i];
            failed = files[i];
        }
        fs::path folder = files[i].parent_path();
        if (folder.empty())
            folder = ".";
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(std::move(folder));
    }
    for (const fs::path& folder : folders) {
        const int dir = open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            sync_error(dir);
            ::close(dir);
        }
    }
    return {first, std::generic_category()};
}

void allow_many_open_files() noexcept
{
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max)
        return;
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
}

FileStamp stamp_of(std::FILE* file) noexcept
{
    struct stat st = {};
    if (!file || ::fstat(::fileno(file), &st) != 0)
        return {};
    const auto nanoseconds = [](const timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    return {true,
            static_cast<std::uint64_t>(st.st_dev),
            static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size),
            nanoseconds(st.st_mtim),
            nanoseconds(st.st_ctim)};
}

PendingFile::~PendingFile()
{
    discard();
}

std::error_code PendingFile::create(const fs::path& folder, const fs::path& hidden_name)
{
    discard();
    folder_ = folder.empty() ? fs::path(".") : folder;
    hidden_ = hidden_name;
    // An unnamed file needs the process's links to its open files to be named later.
    const bool links = ::access("/proc/self/fd", X_OK) == 0;
    int unnamed_failure = 0;
    if (links) {
        fd_ = open_retrying(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        unnamed_failure = fd_ < 0 ? errno : 0;
    }
    if (!links || unnamed_failure == EOPNOTSUPP || unnamed_failure == EISDIR || unnamed_failure == EINVAL ||
        unnamed_failure == ENOSYS) {
        // No unnamed files here: a new file under the hidden name, on the list removed at an interruption
        // from before it exists.
        cleanup_slot_ = add_cleanup(hidden_);
        fd_ = open_retrying(hidden_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        named_meanwhile_ = fd_ >= 0;
    }
    if (fd_ < 0) {
        const int failure = errno;
        drop_cleanup(cleanup_slot_);
        return {failure, std::generic_category()};
    }
    stream_ = ::fdopen(fd_, "w+b");
    if (!stream_) {
        const int failure = errno;
        ::close(fd_);
        fd_ = -1;
        discard();
        return {failure, std::generic_category()};
    }
    return {};
}

void PendingFile::start_writeback() noexcept
{
    if (stream_ && std::fflush(stream_) == 0)
        ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

std::error_code PendingFile::flush() noexcept
{
    if (!stream_)
        return std::make_error_code(std::errc::bad_file_descriptor);
    if (std::fflush(stream_) != 0)
        return {errno, std::generic_category()};
    return {sync_error(fd_), std::generic_category()};
}

std::error_code PendingFile::name_as(const fs::path& target, const fs::path& mode_of, Durability durability)
{
    // Left for later, the data is not even handed to the disk here: starting the writeback of a small file
    // costs about as long as writing it.
    std::error_code ec;
    if (durability == Durability::now)
        ec = flush();
    else if (!stream_ || std::fflush(stream_) != 0)
        ec = stream_ ? std::error_code(errno, std::generic_category())
                     : std::make_error_code(std::errc::bad_file_descriptor);
    if (ec) {
        discard();
        return ec;
    }
    struct stat old = {};
    if (!mode_of.empty() && ::stat(mode_of.c_str(), &old) == 0)
        ::fchmod(fd_, old.st_mode & 07777);
    int failure = 0;
    if (named_meanwhile_) {
        if (::rename(hidden_.c_str(), target.c_str()) != 0)
            failure = errno;
    } else if (::linkat(AT_FDCWD, self_link(fd_).c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        failure = errno;
        if (failure == EEXIST) {
            // A file is there: the new one takes a hidden name first and is renamed over it in one step.
            // An interruption between the two removes the hidden name.
            cleanup_slot_ = add_cleanup(hidden_);
            failure = 0;
            if (::linkat(AT_FDCWD, self_link(fd_).c_str(), AT_FDCWD, hidden_.c_str(), AT_SYMLINK_FOLLOW) !=
                0) {
                failure = errno;
            } else {
                named_meanwhile_ = true;
                if (::rename(hidden_.c_str(), target.c_str()) != 0)
                    failure = errno;
            }
        }
    }
    if (failure) {
        discard();
        return {failure, std::generic_category()};
    }
    named_meanwhile_ = false; // the file is the target now
    drop_cleanup(cleanup_slot_);
    std::fclose(stream_);
    stream_ = nullptr;
    fd_ = -1;
    if (durability == Durability::later)
        return {};
    // The folder's new entry reaches the disk too, so the name survives a power cut like the data. The file
    // has its name by now: a folder that cannot be synced is no failure of the write.
    const int dir = open_retrying(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        sync_error(dir);
        ::close(dir);
    }
    return {};
}

void PendingFile::discard() noexcept
{
    if (stream_)
        std::fclose(stream_);
    else if (fd_ >= 0)
        ::close(fd_);
    stream_ = nullptr;
    fd_ = -1;
    if (named_meanwhile_)
        ::unlink(hidden_.c_str());
    named_meanwhile_ = false;
    drop_cleanup(cleanup_slot_);
}

std::filesystem::path stored_path(const std::filesystem::path& path)
{
    return path;
}

} // namespace brisvane::platform
