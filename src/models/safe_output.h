// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "platform/disk.h"

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>

namespace brisvane {

// Refuses a target that cannot take a new file, before anything is read or written for it: an empty path,
// a path that ends in a separator or names a folder, anything else that exists and is not a regular file
// or a link to one (a FIFO, a device, a socket), a file without any write permission, and a path the system
// cannot reach. Throws PdfError::invalid with a Spanish text naming the target as the caller passed it.
// Creates nothing.
void check_output_target(const std::filesystem::path& target);

// Writes one output file so that it is either replaced whole or not at all. A reader of the old file, or
// an input that is the output itself, keeps seeing the old file until the new one is complete.
//
//     SafeOutput out(target);          // checks the target, creates its folder (with missing parents)
//     write_somehow(out.stream());     // or a writer that creates the file by out.temp_path()
//     close every reader of target;    // some systems refuse to rename over an open file
//     out.commit();                    // gives the new file the target's name in one step
//
// Until commit() the new file written through stream() has no name a user sees: on Linux it has none at
// all, on Windows it is a hidden file the system removes when the process ends, so a killed or interrupted
// run leaves nothing (see platform::PendingFile). Writers that only take a path get a hidden name beside
// the target through temp_path() instead, which a killed run leaves behind; such names begin with "." and
// end in ".tmp", never in ".pdf", and are always fresh, so a leftover is never taken for a user's file.
//
// The target is checked first (check_output_target). An existing target keeps its permissions; the new
// file, and the folder's entry for it, are on the disk before commit() returns, unless it is asked to leave
// that for later (platform::Durability::later: the caller then puts a whole run of files on the disk at
// once with platform::flush_to_disk_together). A target that is a symbolic
// link is written through: the file it leads to is replaced. Names of up to 255 bytes work.
// Destroying an uncommitted SafeOutput discards the new file and leaves the target untouched. The
// constructor and commit() throw PdfError::invalid with a Spanish text naming the target (the system's text
// follows it in parentheses); after a failed commit() nothing of the new file is left. Not shared between
// threads; any thread may use its own.
class SafeOutput {
public:
    explicit SafeOutput(const std::filesystem::path& target);
    ~SafeOutput();
    SafeOutput(const SafeOutput&) = delete;
    SafeOutput& operator=(const SafeOutput&) = delete;

    // The stream that writes the new file (binary, owned here; never closed by the writer). Null once
    // temp_path() was asked for.
    std::FILE* stream() const noexcept { return pending_.stream(); }
    // Starts putting what stream() wrote so far on the disk without waiting (see
    // platform::PendingFile::start_writeback); a long writer calls it now and then.
    void start_writeback() noexcept { pending_.start_writeback(); }
    // Reads what stream() wrote back from the file, from its start, and tells whether it is exactly the
    // `size` bytes at `data` (a full disk or a failing device shows here, before the file takes its name).
    // Leaves the stream at the end of the file. Never throws.
    bool holds(const unsigned char* data, std::size_t size) noexcept;
    // For a writer that only takes a path: where it creates the new file (it does not exist yet).
    const std::filesystem::path& temp_path();
    // Replaces the target with the written file. Call at most once.
    void commit(platform::Durability durability = platform::Durability::now);

private:
    [[noreturn]] void fail(const std::string& lead, const std::error_code& ec) const;

    std::filesystem::path target_; // the file replaced (a link's target resolved)
    std::string shown_;            // the target as the caller passed it, for messages
    std::filesystem::path hidden_; // a fresh hidden name beside the target
    platform::PendingFile pending_;
    bool by_name_ = false; // written under hidden_ by a writer that took the path
    bool committed_ = false;
};

} // namespace brisvane
