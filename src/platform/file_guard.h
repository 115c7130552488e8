// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// What a name in a folder really is, folders no other user can enter, and files held so that nobody changes
// them while they are read. The updater keeps its downloads with these. Free of Qt; any thread; nothing
// throws.

#include <cstddef>
#include <filesystem>

namespace brisvane::platform {

enum class EntryKind {
    missing,   // nothing has that name
    directory, // a real folder: no link, junction or other reparse point
    file,      // a regular file: no link or reparse point
    other,     // a symbolic link, a junction or other reparse point, a device, a pipe, a socket
    unknown,   // the system could not tell
};

// What `path` itself is, never what it leads to. On Windows every name that carries the reparse-point
// attribute (a junction, a symbolic link, a mount point, a cloud file's placeholder) is `other`, whatever
// it leads to: the C++ library there follows junctions, so it cannot tell.
EntryKind entry_kind(const std::filesystem::path& path) noexcept;

// Creates the folder `path` (its parent must exist) so that no other user can enter it. On Windows it gets
// an access list of its own instead of its parent's: full control for this user, the system (SYSTEM) and
// the administrators, who can take any file anyway and whose account runs the installer when a user
// elevates with another account's password. Elsewhere its mode is 0700. False when the name exists
// already or the folder cannot be made.
bool create_private_directory(const std::filesystem::path& path) noexcept;

// A regular file held open for reading. On Windows nobody can write to it, rename it or delete it while it
// is held (it is shared for reading only), so everything that reads it meanwhile, by handle or by name,
// reads the same bytes. Other systems have no such rule; there it is only held open. Not shared between
// threads.
class HeldFile {
public:
    HeldFile() = default;
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // Opens `path`, which must name a regular file (a link is never followed). False when it cannot.
    bool hold(const std::filesystem::path& path) noexcept;
    // Reads up to `n` bytes at the current position into `buffer`: the count read, 0 at the end, -1 on a
    // failure.
    long long read(void* buffer, std::size_t n) noexcept;

private:
    void* _handle = nullptr; // Windows
    int _fd = -1;            // other systems
};

} // namespace brisvane::platform
