// SPDX-License-Identifier: AGPL-3.0-or-later
#include "models/version_pe.h"

#include <algorithm>
#include <fstream>
#include <vector>

namespace brisvane {
namespace {

constexpr std::uint32_t RT_VERSION = 16;
constexpr std::uint32_t FIRMA_FIJA = 0xFEEF04BD;
constexpr int MAX_SECCIONES = 96;            // the loader's own limit
constexpr int MAX_ENTRADAS = 4096;           // entries looked at in one resource directory
constexpr std::uint32_t MAX_VERSION = 65536; // bytes of the version block read

class Imagen {
public:
    explicit Imagen(const std::filesystem::path& archivo) : in_(archivo, std::ios::binary)
    {
        if (in_) {
            in_.seekg(0, std::ios::end);
            const auto n = in_.tellg();
            // A size that cannot be found counts as zero, and the reads of numbers and blocks then
            // fail.
            tamano_ = n > 0 ? static_cast<std::uint64_t>(n) : 0;
        }
    }

    // `n` bytes at `desde`, when all of them lie inside the file.
    bool leer(std::uint64_t desde, std::uint32_t n, std::vector<unsigned char>& out)
    {
        // The order matters: once desde is known to be within the file, the subtraction cannot
        // wrap. In a file of 100 bytes, 4 bytes at 98 are refused because only 2 remain.
        if (!in_ || desde > tamano_ || n > tamano_ - desde)
            return false;
        out.resize(n);
        in_.seekg(static_cast<std::streamoff>(desde));
        in_.read(reinterpret_cast<char*>(out.data()), n);
        return static_cast<std::uint32_t>(in_.gcount()) == n;
    }
    std::optional<std::uint16_t> u16(std::uint64_t desde)
    {
        if (!leer(desde, 2, buf_))
            return std::nullopt;
        // Lowest byte first, whatever the machine's own order: the bytes 0x4D 0x5A give 0x5A4D.
        return static_cast<std::uint16_t>(buf_[0] | buf_[1] << 8);
    }
    std::optional<std::uint32_t> u32(std::uint64_t desde)
    {
        if (!leer(desde, 4, buf_))
            return std::nullopt;
        // Each byte is widened before shifting; as a plain int, the top one could reach the sign
        // bit.
        return static_cast<std::uint32_t>(buf_[0]) | static_cast<std::uint32_t>(buf_[1]) << 8 |
               static_cast<std::uint32_t>(buf_[2]) << 16 | static_cast<std::uint32_t>(buf_[3]) << 24;
    }

private:
    std::ifstream in_;
    std::uint64_t tamano_ = 0;
    // Scratch space shared by u16 and u32, overwritten by each read.
    std::vector<unsigned char> buf_;
};

struct Seccion {
    std::uint32_t direccion; // relative virtual address
    std::uint32_t tamano;    // bytes present in the file
    std::uint32_t posicion;  // where they start in the file
};

// The file position of `n` bytes at the relative virtual address `rva`, when one section holds them all.
std::optional<std::uint64_t> posicion(const std::vector<Seccion>& secciones, std::uint32_t rva,
                                      std::uint32_t n)
{
    for (const Seccion& s : secciones) {
        // Wraps when rva lies below the section, which the first test below rules out. With
        // address 0x2000, size 0x400 and file position 0x600, 16 bytes at 0x2010 are found at
        // 0x610.
        const std::uint64_t dentro = static_cast<std::uint64_t>(rva) - s.direccion;
        if (rva >= s.direccion && dentro + n <= s.tamano)
            return static_cast<std::uint64_t>(s.posicion) + dentro;
    }
    return std::nullopt;
}

// No bounds check here or in u32_de: the caller must know that the bytes exist.
std::uint16_t u16_de(const std::vector<unsigned char>& b, size_t i)
{
    return static_cast<std::uint16_t>(b[i] | b[i + 1] << 8);
}
std::uint32_t u32_de(const std::vector<unsigned char>& b, size_t i)
{
    return static_cast<std::uint32_t>(u16_de(b, i)) | static_cast<std::uint32_t>(u16_de(b, i + 2)) << 16;
}

} // namespace

std::optional<std::array<std::uint16_t, 4>> version_de_ejecutable(const std::filesystem::path& archivo)
{
    try {
        Imagen img(archivo);
        // DOS header, then the PE signature and the file header.
        if (img.u16(0) != 0x5A4D)
            return std::nullopt;
        // The DOS header keeps the offset of the PE signature at 0x3C. A failed read gives an
        // empty optional, which differs from every number, so the comparisons also catch short
        // files.
        const auto pe = img.u32(0x3C);
        if (!pe || img.u32(*pe) != 0x00004550)
            return std::nullopt;
        const std::uint64_t cabecera = static_cast<std::uint64_t>(*pe) + 4;
        const auto n_secciones = img.u16(cabecera + 2);
        const auto tamano_opcional = img.u16(cabecera + 16);
        if (!n_secciones || !tamano_opcional || *n_secciones > MAX_SECCIONES)
            return std::nullopt;

        // The optional header's resource directory (the third data directory).
        const std::uint64_t opcional = cabecera + 20;
        // The 64-bit format (0x20B) has wider fields, so its data directories start at 112 instead
        // of 96.
        const auto magia = img.u16(opcional);
        std::uint32_t directorios = 0;
        if (magia == 0x10B)
            directorios = 96;
        else if (magia == 0x20B)
            directorios = 112;
        else
            return std::nullopt;
        // The number of directories stands just before the first one. Each takes 8 bytes, so the
        // third starts 16 bytes in, and the optional header must reach its end: at least 120 bytes
        // for the 32-bit format.
        const auto n_directorios = img.u32(opcional + directorios - 4);
        if (!n_directorios || *n_directorios < 3 || directorios + 3 * 8 > *tamano_opcional)
            return std::nullopt;
        const auto rva_recursos = img.u32(opcional + directorios + 16);
        if (!rva_recursos || *rva_recursos == 0)
            return std::nullopt;

        std::vector<Seccion> secciones;
        // The section table starts where the optional header ends by its declared size, with 40
        // bytes per section.
        const std::uint64_t tabla = opcional + *tamano_opcional;
        for (int i = 0; i < *n_secciones; ++i) {
            const std::uint64_t s = tabla + static_cast<std::uint64_t>(i) * 40;
            const auto virtual_tamano = img.u32(s + 8);
            const auto direccion = img.u32(s + 12);
            const auto en_archivo = img.u32(s + 16);
            const auto pos = img.u32(s + 20);
            if (!virtual_tamano || !direccion || !en_archivo || !pos)
                return std::nullopt;
            // The smaller size is kept, because bytes past the raw size exist only in memory and
            // those past the virtual size are file padding. A virtual size of zero means the raw
            // size is used.
            secciones.push_back(
                {*direccion, std::min(*virtual_tamano ? *virtual_tamano : *en_archivo, *en_archivo), *pos});
        }

        // Resource tree: type RT_VERSION, then its first name, then its first language.
        const auto entrada = [&](std::uint32_t dir,
                                 std::optional<std::uint32_t> id) -> std::optional<std::uint32_t> {
            // A directory is a 16-byte header, ending in the counts of named and numbered entries,
            // followed by entries of 8 bytes. Offsets count from the start of the resource tree.
            const auto base = posicion(secciones, *rva_recursos + dir, 16);
            if (!base)
                return std::nullopt;
            const auto con_nombre = img.u16(*base + 12);
            const auto con_numero = img.u16(*base + 14);
            if (!con_nombre || !con_numero)
                return std::nullopt;
            const int total = std::min(*con_nombre + *con_numero, MAX_ENTRADAS);
            for (int i = 0; i < total; ++i) {
                const auto e =
                    posicion(secciones, *rva_recursos + dir + 16 + static_cast<std::uint32_t>(i) * 8, 8);
                if (!e)
                    return std::nullopt;
                const auto nombre = img.u32(*e);
                const auto destino = img.u32(*e + 4);
                if (!nombre || !destino)
                    return std::nullopt;
                // Without an id the first entry is taken. A named entry has its high bit set, so
                // it cannot be mistaken for type 16.
                if (!id || *nombre == *id)
                    return *destino;
            }
            return std::nullopt;
        };
        // This bit marks an entry that leads to another directory; the rest is the offset, so
        // 0x80000018 means the directory at 0x18. The first two levels must have it, and the third
        // must not, as it leads to data.
        constexpr std::uint32_t SUBDIRECTORIO = 0x80000000u;
        const auto tipo = entrada(0, RT_VERSION);
        if (!tipo || !(*tipo & SUBDIRECTORIO))
            return std::nullopt;
        const auto nombre = entrada(*tipo & ~SUBDIRECTORIO, std::nullopt);
        if (!nombre || !(*nombre & SUBDIRECTORIO))
            return std::nullopt;
        const auto idioma = entrada(*nombre & ~SUBDIRECTORIO, std::nullopt);
        if (!idioma || (*idioma & SUBDIRECTORIO))
            return std::nullopt;
        const auto datos = posicion(secciones, *rva_recursos + *idioma, 16);
        if (!datos)
            return std::nullopt;
        // Unlike the offsets inside the tree, this address is relative to the image, so it is
        // looked up below without adding *rva_recursos.
        const auto rva_version = img.u32(*datos);
        const auto tamano_version = img.u32(*datos + 4);
        if (!rva_version || !tamano_version)
            return std::nullopt;

        // VS_VERSIONINFO: length, value length, type, the key "VS_VERSION_INFO", padding to four bytes,
        // then VS_FIXEDFILEINFO.
        const std::uint32_t n = std::min(*tamano_version, MAX_VERSION);
        // Three 16-bit fields take 6 bytes and the key with its final zero 32, which makes 38,
        // padded to 40.
        constexpr std::uint32_t FIJA = 40;
        // With the 52 bytes of the fixed part this makes at least 92, which keeps every index used
        // on b below within range.
        if (n < FIJA + 52)
            return std::nullopt;
        const auto pos = posicion(secciones, *rva_version, n);
        std::vector<unsigned char> b;
        if (!pos || !img.leer(*pos, n, b))
            return std::nullopt;
        static const char16_t CLAVE[] = u"VS_VERSION_INFO";
        // Sixteen units: the 15 letters and the final zero, so a longer key that merely starts the
        // same is refused.
        for (size_t i = 0; i < 16; ++i) {
            if (u16_de(b, 6 + 2 * i) != static_cast<std::uint16_t>(CLAVE[i]))
                return std::nullopt;
        }
        if (u16_de(b, 2) < 52 || u32_de(b, FIJA) != FIRMA_FIJA)
            return std::nullopt;
        // Each half packs two parts, the higher one first: an alta of 0x00020005 gives 2 and 5.
        const std::uint32_t alta = u32_de(b, FIJA + 8);
        const std::uint32_t baja = u32_de(b, FIJA + 12);
        return std::array<std::uint16_t, 4>{
            static_cast<std::uint16_t>(alta >> 16), static_cast<std::uint16_t>(alta & 0xFFFF),
            static_cast<std::uint16_t>(baja >> 16), static_cast<std::uint16_t>(baja & 0xFFFF)};
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace brisvane
