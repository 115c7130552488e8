#pragma once

#include <filesystem>

namespace brisvane {

// Writes one output file so that it is either replaced whole or not at all. A reader of the old file, or
// an input that is the output itself, keeps seeing the old file until the new one is complete.
//
//     SafeOutput out(target);          // creates target's folder (with missing parents)
//     write_somehow(out.temp_path());  // any writer that creates the file by its path
//     close every reader of target;    // some systems refuse to rename over an open file
//     out.commit();                    // renames the temporary file onto target in one step
//
// The temporary file is a fresh hidden name in the target's own folder, so the rename never crosses file
// systems. An existing target keeps its permissions, and the new file is on the disk before it takes the
// target's name. A target that is a symbolic link is written through: the file it leads to is replaced. A
// read-only target (a file without any write permission) is refused by the constructor with PdfError::invalid
// "El archivo es de solo lectura: <target>". Names of up to 255 bytes work: the temporary name carries the
// target's name cut to fit.
// Destroying an uncommitted SafeOutput removes the temporary file and leaves the target untouched, so a
// failed write never leaves a half-written file. The constructor and commit() throw PdfError::invalid with
// the file system's message; after a failed commit() nothing of the temporary file is left. Not shared
// between threads; any thread may use its own.
class SafeOutput {
public:
    explicit SafeOutput(const std::filesystem::path& target);
    ~SafeOutput();
    SafeOutput(const SafeOutput&) = delete;
    SafeOutput& operator=(const SafeOutput&) = delete;

    // Where the writer writes; it does not exist yet.
    const std::filesystem::path& temp_path() const noexcept { return temp_; }
    // Replaces the target with the written temporary file. Call at most once.
    void commit();

private:
    std::filesystem::path target_;
    std::filesystem::path temp_;
    bool committed_ = false;
};

} // namespace brisvane
