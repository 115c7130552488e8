// SPDX-License-Identifier: AGPL-3.0-or-later
#include "models/safe_output.h"

#include "models/pdf_error.h"

#include <cstring>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace brisvane {

namespace fs = std::filesystem;

namespace {

std::string utf8(const fs::path& p)
{
    const std::u8string u = p.u8string();
    return {u.begin(), u.end()};
}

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
bool read_only(const fs::file_status& s)
{
    constexpr fs::perms write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    return fs::is_regular_file(s) && (s.permissions() & write) == fs::perms::none;
}

std::string with_reason(const std::string& lead, const std::error_code& ec)
{
    return lead + " (" + ec.message() + ")";
}

} // namespace

void check_output_target(const fs::path& target)
{
    const std::string shown = utf8(target);
    if (target.empty())
        throw PdfError::invalid("No se indicó el archivo de salida.");
    // "informe/" or "informe/.." name a folder whatever exists there.
    if (!target.has_filename() || target.filename() == "." || target.filename() == "..")
        throw PdfError::invalid("La ruta de salida es una carpeta: " + shown);
    std::error_code ec;
    const fs::file_status s = fs::status(target, ec); // a link counts as what it leads to
    if (s.type() == fs::file_type::not_found)
        return;
    if (ec)
        throw PdfError::invalid(with_reason("No se puede escribir en: " + shown, ec));
    if (fs::is_directory(s))
        throw PdfError::invalid("La ruta de salida es una carpeta: " + shown);
    // A FIFO or a device would be replaced by a plain file (or, written into, swallow the output).
    if (!fs::is_regular_file(s))
        throw PdfError::invalid("La ruta de salida no es un archivo: " + shown);
    // Replacing the file would write over what its owner protected; where the system itself refuses such
    // a rename, it would also fail only after all the writing.
    if (read_only(s))
        throw PdfError::invalid("El archivo es de solo lectura: " + shown);
}

SafeOutput::SafeOutput(const fs::path& target) : target_(target), shown_(utf8(target))
{
    check_output_target(target);
    std::error_code ec;
    // Writing to a symbolic link writes the file it leads to, as any program opening it would; the link
    // itself stays.
    if (fs::is_symlink(fs::symlink_status(target_, ec)) && fs::exists(target_, ec)) {
        target_ = fs::canonical(target_, ec);
        if (ec)
            fail("No se puede escribir en: ", ec);
    }
    const fs::path folder = target_.parent_path();
    if (!folder.empty()) {
        fs::create_directories(folder, ec);
        if (ec)
            throw PdfError::invalid(with_reason("No se pudo crear la carpeta: " + utf8(folder), ec));
    }
    // A hidden name nobody else uses, beside the target, with 64 random bits; the file is only ever
    // created anew, so another program's file of that name would be left alone.
    for (int attempt = 0;; ++attempt) {
        fs::path name(".");
        name += name_part(target_.filename());
        name += "." + random_suffix() + ".tmp";
        hidden_ = folder / name;
        ec = pending_.create(folder, hidden_);
        if (ec != std::errc::file_exists || attempt == 8)
            break;
    }
    if (ec)
        fail("No se pudo crear el archivo: ", ec);
}

SafeOutput::~SafeOutput()
{
    if (by_name_ && !committed_) {
        std::error_code ec;
        fs::remove(hidden_, ec);
    }
}

const fs::path& SafeOutput::temp_path()
{
    if (!by_name_) {
        pending_.discard();
        by_name_ = true;
    }
    return hidden_;
}

bool SafeOutput::holds(const unsigned char* data, std::size_t size) noexcept
{
    std::FILE* f = stream();
    if (!f || std::fflush(f) != 0 || std::fseek(f, 0, SEEK_SET) != 0)
        return false;
    std::vector<unsigned char> chunk(std::size_t(1) << 20);
    std::size_t at = 0;
    bool same = true;
    for (;;) {
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), f);
        if (got == 0)
            break;
        if (got > size - at || std::memcmp(chunk.data(), data + at, got) != 0) {
            same = false;
            break;
        }
        at += got;
    }
    same = same && at == size && !std::ferror(f);
    // Reading and writing take turns on a stream only across a seek.
    std::fseek(f, 0, SEEK_END);
    return same;
}

void SafeOutput::commit(platform::Durability durability)
{
    std::error_code ec;
    const fs::file_status old = fs::status(target_, ec);
    const bool replaces = !ec && fs::is_regular_file(old);
    if (!by_name_) {
        ec = pending_.name_as(target_, replaces ? target_ : fs::path(), durability);
        if (ec)
            fail("No se pudo escribir el archivo: ", ec);
        committed_ = true;
        return;
    }
    if (replaces)
        fs::permissions(hidden_, old.permissions(), ec);
    // The data reaches the disk before the rename does, so a power cut right after leaves the old file or
    // the new one, never an empty one.
    if (durability == platform::Durability::now)
        ec = platform::flush_to_disk(hidden_);
    if (!ec)
        fs::rename(hidden_, target_, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(hidden_, ignored);
        committed_ = true; // nothing left to remove
        fail("No se pudo escribir el archivo: ", ec);
    }
    committed_ = true;
}

void SafeOutput::fail(const std::string& lead, const std::error_code& ec) const
{
    throw PdfError::invalid(with_reason(lead + shown_, ec));
}

} // namespace brisvane
