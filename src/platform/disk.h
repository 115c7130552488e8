#pragma once

// Durable writes, and room for many open files. Free of Qt.

#include <filesystem>
#include <system_error>

namespace brisvane::platform {

// Asks the system to write the file's data and size out to the disk before it returns, so a rename that
// follows cannot reach the disk ahead of the data it names (after a power cut the old file or the whole
// new one is there, never an empty one). The system's error when the file cannot be opened or the data
// cannot be written; no error where the file system keeps nothing to write out (it cannot sync).
std::error_code flush_to_disk(const std::filesystem::path& file) noexcept;

// Raises this process's limit of files open at once as far as the system lets it (on Windows the C
// library's 512 streams to its largest, 2048 with msvcrt.dll), since a merge keeps every input open until the output is
// written and the viewer keeps every listed document open. Call once, early.
void allow_many_open_files() noexcept;

} // namespace brisvane::platform
