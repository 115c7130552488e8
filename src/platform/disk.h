// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Durable writes, files that exist only once complete, and room for many open files. Free of Qt.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace brisvane::platform {

// Asks the system to write the file's data and size out to the disk before it returns, so a rename that
// follows cannot reach the disk ahead of the data it names (after a power cut the old file or the whole
// new one is there, never an empty one). The system's error when the file cannot be opened or the data
// cannot be written; no error where the file system keeps nothing to write out (it cannot sync).
std::error_code flush_to_disk(const std::filesystem::path& file) noexcept;

// When a file that gets its name (PendingFile::name_as) reaches the disk: `now`, its data and the folder's
// new entry before the naming returns; or `later`, with the files of a whole run at once through
// flush_to_disk_together(), which costs the disk one wait instead of two for every file.
enum class Durability { now, later };

// Puts the files' data and sizes, and their folders' entries, on the disk, each folder once. For a run of
// files named with Durability::later, before the run reports them written; a writer that handed each
// file's data to the disk as it went (PendingFile::start_writeback) makes it wait for little. The first of
// the system's errors, naming its file in `failed`; the other files are flushed all the same. Files that are
// gone meanwhile are no error.
std::error_code flush_to_disk_together(const std::vector<std::filesystem::path>& files,
                                       std::filesystem::path& failed) noexcept;

// The name Windows gives a file created under `name`: it drops the dots and blanks a file name ends in
// ("x.pdf." and "x.pdf " are both stored as "x.pdf"). A name made only of them is returned as it is. Plain
// text work, the same on every system, so it can be checked anywhere.
std::filesystem::path windows_stored_name(const std::filesystem::path& name);

// The path a file created at `path` ends up with on this system: windows_stored_name() of its last part
// on Windows, `path` itself elsewhere.
std::filesystem::path stored_path(const std::filesystem::path& path);

// Raises this process's limit of files open at once as far as the system lets it (on Windows the C
// library's 512 streams to its largest, 2048 with msvcrt.dll), since the viewer keeps every listed
// document open. Call once, early.
void allow_many_open_files() noexcept;

// The identity, size and times of an open file, as the system reports them for the file the stream reads
// (not for whatever its name leads to now). Two stamps of the same path differ when another file took its
// name, or when the file was written or its attributes changed in between, also when its modification
// time was set back: the change time, which copying tools do not carry over, moves then too. `known` is
// false when the system cannot tell.
struct FileStamp {
    bool known = false;
    std::uint64_t volume = 0; // the device or volume that holds the file
    std::uint64_t index = 0;  // the file's number on it
    std::uint64_t size = 0;
    std::int64_t modified = 0; // in the system's own unit, only compared for equality
    std::int64_t changed = 0;  // the last change of its data or attributes, likewise
    bool operator==(const FileStamp&) const = default;
};
FileStamp stamp_of(std::FILE* file) noexcept;

// A new file that gets its name only when it is complete, so a process that dies while writing it (killed,
// interrupted, out of power) leaves nothing in the folder. On Linux it is an unnamed file of the folder's
// file system (O_TMPFILE) that is linked under its name at the end; on Windows a hidden file marked for
// deletion, which the system removes when the process ends, until the mark is taken off at the end. Where
// the folder's file system has no unnamed files, it is created under `hidden_name` and removed again on
// SIGINT, SIGTERM and SIGHUP. The file is created anew: an existing file is never opened as one. Not shared
// between threads.
class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile(); // discards the file unless it was named
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Creates the file in `folder` (which must exist); `hidden_name` is a fresh name in that folder for
    // the systems and file systems that need one. The system's error when it cannot.
    std::error_code create(const std::filesystem::path& folder, const std::filesystem::path& hidden_name);

    // The stream that writes the file, and can read back what it wrote (binary, owned by this object);
    // null before create().
    std::FILE* stream() const noexcept { return stream_; }

    // Asks the system to start putting what was written so far on the disk, without waiting for it, so the
    // flush() at the end has less left to wait for. Call between writes, now and then; does nothing where
    // the system offers no such request.
    void start_writeback() noexcept;

    // Writes the stream out and asks the system to put the file's data on the disk.
    std::error_code flush() noexcept;

    // Gives the file the name `target` in one step, replacing a file of that name, and closes it. With
    // `mode_of` naming an existing file, the new file takes its permissions first. With Durability::now the
    // file's data and the folder's new entry are put on the disk first; with `later` they are only handed
    // to the disk, and the caller flushes them with flush_to_disk_together(). On failure the file is
    // discarded.
    std::error_code name_as(const std::filesystem::path& target, const std::filesystem::path& mode_of,
                            Durability durability = Durability::now);

    // Closes and removes the file; nothing of it is left. Never fails.
    void discard() noexcept;

private:
    std::FILE* stream_ = nullptr;
    void* handle_ = nullptr;       // Windows: the file's handle (the stream writes through it)
    int fd_ = -1;                  // other systems: the stream's descriptor
    std::filesystem::path folder_; // where the file is created
    std::filesystem::path hidden_; // the name it has meanwhile, where it has one
    bool named_meanwhile_ = false; // it exists under hidden_ while it is written
    int cleanup_slot_ = -1;        // its entry in the list removed on a signal, if any
};

} // namespace brisvane::platform
