#include "models/safe_output.h"

#include "models/pdf_error.h"
#include "platform/disk.h"

#include <random>
#include <string>
#include <system_error>

namespace brisvane {

namespace fs = std::filesystem;

namespace {

std::string random_suffix()
{
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    static const char digits[] = "0123456789abcdef";
    std::uint64_t v = gen();
    std::string s(16, '0');
    for (char& ch : s) {
        ch = digits[v & 15];
        v >>= 4;
    }
    return s;
}

// The target's name as the first part of the temporary file's name, cut where needed so that the whole
// temporary name (22 bytes more) still fits the 255 bytes file systems allow for one name. A cut never
// splits a character.
fs::path name_part(const fs::path& name)
{
    constexpr std::size_t room = 255 - 22;
    std::u8string u = name.u8string();
    if (u.size() > room) {
        std::size_t n = room;
        while (n > 0 && (static_cast<unsigned char>(u[n]) & 0xC0) == 0x80)
            --n;
        u.resize(n);
    }
    return fs::path(u);
}

// A regular file without any write permission: the user (or the system) marked it read-only.
bool read_only(const fs::path& p)
{
    std::error_code ec;
    const fs::file_status s = fs::status(p, ec);
    constexpr fs::perms write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    return !ec && fs::is_regular_file(s) && (s.permissions() & write) == fs::perms::none;
}

} // namespace

SafeOutput::SafeOutput(const fs::path& target) : target_(target)
{
    try {
        // Writing to a symbolic link writes the file it leads to, as any program opening it would; the
        // link itself stays.
        if (fs::is_symlink(fs::symlink_status(target_)) && fs::exists(target_))
            target_ = fs::canonical(target_);
        // Replacing the file would write over what its owner protected; where the system itself refuses
        // such a rename, it would also fail only after all the writing.
        if (read_only(target_)) {
            const std::u8string u = target.u8string();
            throw PdfError::invalid("El archivo es de solo lectura: " + std::string(u.begin(), u.end()));
        }
        const fs::path folder = target_.parent_path();
        if (!folder.empty())
            fs::create_directories(folder);
        // A name nobody else uses: hidden, beside the target, with 64 random bits.
        do {
            fs::path name(".");
            name += name_part(target_.filename());
            name += "." + random_suffix() + ".tmp";
            temp_ = folder / name;
        } while (fs::exists(fs::symlink_status(temp_)));
    } catch (const fs::filesystem_error& e) {
        throw PdfError::invalid(e.what());
    }
}

SafeOutput::~SafeOutput()
{
    if (!committed_ && !temp_.empty()) {
        std::error_code ec;
        fs::remove(temp_, ec);
    }
}

void SafeOutput::commit()
{
    std::error_code ec;
    const fs::file_status old = fs::status(target_, ec);
    if (!ec && fs::is_regular_file(old)) {
        fs::permissions(temp_, old.permissions(), ec);
        // The new file replaces one the user has: its data reaches the disk before the rename does, so
        // a power cut right after leaves the old file or the new one, never an empty one.
        ec = platform::flush_to_disk(temp_);
        if (ec) {
            const fs::filesystem_error e("write", temp_, ec);
            fs::remove(temp_, ec);
            throw PdfError::invalid(e.what());
        }
    }
    fs::rename(temp_, target_, ec);
    if (ec) {
        const fs::filesystem_error e("rename", temp_, target_, ec);
        fs::remove(temp_, ec);
        throw PdfError::invalid(e.what());
    }
    committed_ = true;
}

} // namespace brisvane
