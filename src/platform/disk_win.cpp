// SPDX-License-Identifier: AGPL-3.0-or-later
#include "platform/disk.h"

#include "platform/windows_api.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace brisvane::platform {

namespace fs = std::filesystem;

namespace {

std::error_code last_error()
{
    return {static_cast<int>(GetLastError()), std::system_category()};
}

// Marks the open file for deletion when its last handle closes, or takes the mark off again.
bool mark_for_deletion(HANDLE h, bool on)
{
    FILE_DISPOSITION_INFO info = {};
    info.DeleteFile = on ? TRUE : FALSE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

} // namespace

std::error_code flush_to_disk(const fs::path& file) noexcept
{
    // FlushFileBuffers needs a handle opened for writing; sharing everything leaves other readers alone.
    const HANDLE h =
        CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return last_error();
    const DWORD failure = FlushFileBuffers(h) ? 0 : GetLastError();
    CloseHandle(h);
    return {static_cast<int>(failure), std::system_category()};
}

std::error_code flush_to_disk_together(const std::vector<fs::path>& files, fs::path& failed) noexcept
{
    // Windows has no request that starts writing without waiting, and NTFS journals the folders' entries
    // itself: the files' data is flushed file after file, at the end of the run instead of during it.
    std::error_code first;
    for (const fs::path& p : files) {
        const std::error_code ec = flush_to_disk(p);
        const bool gone = ec.value() == ERROR_FILE_NOT_FOUND || ec.value() == ERROR_PATH_NOT_FOUND;
        if (ec && !gone && !first) {
            first = ec;
            failed = p;
        }
    }
    return first;
}

void allow_many_open_files() noexcept
{
    // The largest number of streams the C library accepts: 8192 for the universal C runtime, 2048 for
    // msvcrt.dll, which MinGW's programs use. A refused number leaves the old limit.
    for (int n = 8192; n > _getmaxstdio(); n /= 2)
        if (_setmaxstdio(n) != -1)
            break;
}

FileStamp stamp_of(std::FILE* file) noexcept
{
    if (!file)
        return {};
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    BY_HANDLE_FILE_INFORMATION info = {};
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info))
        return {};
    const auto joined = [](DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; };
    // The change time, which the file information above lacks; 0 where the file system keeps none.
    FILE_BASIC_INFO basic = {};
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
        basic.ChangeTime.QuadPart = 0;
    return {true,
            info.dwVolumeSerialNumber,
            joined(info.nFileIndexHigh, info.nFileIndexLow),
            joined(info.nFileSizeHigh, info.nFileSizeLow),
            static_cast<std::int64_t>(
                joined(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime)),
            static_cast<std::int64_t>(basic.ChangeTime.QuadPart)};
}

PendingFile::~PendingFile()
{
    discard();
}

std::error_code PendingFile::create(const fs::path& folder, const fs::path& hidden_name)
{
    discard();
    folder_ = folder;
    hidden_ = hidden_name;
    // A new file (never one that exists), hidden, that nobody else may write or remove meanwhile, and
    // marked for deletion at once: if the process ends before it is complete, the system removes it.
    const HANDLE h =
        CreateFileW(hidden_.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return last_error();
    if (!mark_for_deletion(h, true)) {
        const std::error_code ec = last_error();
        CloseHandle(h);
        DeleteFileW(hidden_.c_str());
        return ec;
    }
    handle_ = h;
    named_meanwhile_ = true;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_RDWR);
    if (fd >= 0)
        stream_ = _fdopen(fd, "w+b");
    if (!stream_) {
        if (fd >= 0)
            _close(fd); // closes the handle: the marked file goes
        else
            CloseHandle(h);
        handle_ = nullptr;
        named_meanwhile_ = false;
        return std::make_error_code(std::errc::too_many_files_open);
    }
    return {};
}

void PendingFile::start_writeback() noexcept
{
    // Windows has no request that starts writing without waiting: flush() does it all at the end.
}

std::error_code PendingFile::flush() noexcept
{
    if (!stream_)
        return std::make_error_code(std::errc::bad_file_descriptor);
    if (std::fflush(stream_) != 0)
        return std::make_error_code(std::errc::io_error);
    if (!FlushFileBuffers(static_cast<HANDLE>(handle_)))
        return last_error();
    return {};
}

std::error_code PendingFile::name_as(const fs::path& target, const fs::path&, Durability durability)
{
    std::error_code ec;
    if (durability == Durability::now)
        ec = flush();
    else if (!stream_ || std::fflush(stream_) != 0)
        ec = std::make_error_code(std::errc::io_error);
    if (ec) {
        discard();
        return ec;
    }
    const HANDLE h = static_cast<HANDLE>(handle_);
    // The file shows under its name like any other, not hidden.
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    const std::wstring name = fs::absolute(target, ec).wstring();
    if (ec) {
        discard();
        return ec;
    }
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + (name.size() + 1) * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    if (!SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) || !mark_for_deletion(h, false) ||
        !SetFileInformationByHandle(h, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()))) {
        ec = last_error();
        mark_for_deletion(h, true);
        discard();
        return ec;
    }
    named_meanwhile_ = false;
    std::fclose(stream_); // closes the handle; the file stays under its new name
    stream_ = nullptr;
    handle_ = nullptr;
    return {};
}

void PendingFile::discard() noexcept
{
    if (stream_)
        std::fclose(stream_); // the last handle of a file marked for deletion: the system removes it
    else if (handle_)
        CloseHandle(static_cast<HANDLE>(handle_));
    stream_ = nullptr;
    handle_ = nullptr;
    named_meanwhile_ = false;
}

std::filesystem::path stored_path(const std::filesystem::path& path)
{
    if (!path.has_filename())
        return path;
    // Only the end of the text changes: the separators the caller used stay as they were.
    const std::filesystem::path name = path.filename();
    const std::size_t dropped = name.native().size() - windows_stored_name(name).native().size();
    auto text = path.native();
    text.resize(text.size() - dropped);
    return text;
}

} // namespace brisvane::platform
