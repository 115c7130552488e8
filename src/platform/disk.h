#pragma once

// Durable writes. Free of Qt.

#include <filesystem>
#include <system_error>

namespace brisvane::platform {

// Asks the system to write the file's data and size out to the disk before it returns, so a rename that
// follows cannot reach the disk ahead of the data it names (after a power cut the old file or the whole
// new one is there, never an empty one). The system's error when the file cannot be opened or the data
// cannot be written; no error where the file system keeps nothing to write out (it cannot sync).
std::error_code flush_to_disk(const std::filesystem::path& file) noexcept;

} // namespace brisvane::platform
