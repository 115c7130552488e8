// SPDX-License-Identifier: AGPL-3.0-or-later
#include "models/written_pdf.h"

#include "models/mupdf.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <array>
#include <cstring>
#include <exception>
#include <unordered_map>
#include <unordered_set>

namespace brisvane {
namespace {

// splitmix64's finaliser: spreads every bit of `x` over the result.
std::uint64_t spread(std::uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Order matters: `a` then `b`.
std::uint64_t combine(std::uint64_t a, std::uint64_t b)
{
    return spread(a * 31 + spread(b));
}

// FNV-1a over bytes given in pieces.
struct ByteHash {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    std::uint64_t count = 0;
    void add(const unsigned char* p, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i)
            h = (h ^ p[i]) * 0x100000001b3ULL;
        count += n;
    }
    std::uint64_t value() const { return combine(h, count); }
};

std::uint64_t text_hash(const char* s, std::size_t n)
{
    ByteHash b;
    b.add(reinterpret_cast<const unsigned char*>(s), n);
    return b.value();
}

// Markers of each kind of value, so that values of different kinds never hash alike by chance of layout.
enum Tag : std::uint64_t {
    NUL = 1,
    BOOL_TRUE,
    BOOL_FALSE,
    INTEGER,
    REAL,
    NAME,
    STRING,
    ARRAY,
    DICT,
    STREAM_DECODED,
    STREAM_STORED,
    PAGE,
    CYCLE,
    UNREADABLE,
    PAGE_DIGEST,
};

bool is_name(pdf_obj* obj, pdf_obj* name)
{
    return mu::call(pdf_name_eq, obj, name) != 0;
}

// Keys that say where an object sits in the document (its page, its field, its place in a list, its
// target) rather than how it draws: they differ between a document and a page copied out of it.
bool structural_key(pdf_obj* key)
{
    for (pdf_obj* k : {PDF_NAME(Parent), PDF_NAME(P), PDF_NAME(Dest), PDF_NAME(A), PDF_NAME(AA), PDF_NAME(B),
                       PDF_NAME(Next), PDF_NAME(Prev), PDF_NAME(First), PDF_NAME(Last), PDF_NAME(IRT),
                       PDF_NAME(Popup), PDF_NAME(StructParent), PDF_NAME(StructParents)})
        if (is_name(key, k))
            return true;
    return false;
}

// Stream keys that change when the data is stored otherwise (compressed, decrypted) but decodes the same.
bool storage_key(pdf_obj* key)
{
    for (pdf_obj* k : {PDF_NAME(Length), PDF_NAME(Filter), PDF_NAME(DecodeParms), PDF_NAME(DL)})
        if (is_name(key, k))
            return true;
    return false;
}

// Filters whose data MuPDF's writer never re-encodes, and whose decoding would cost a picture's worth of
// memory: such streams count by their stored bytes.
bool image_codec(pdf_obj* filter)
{
    for (pdf_obj* k : {PDF_NAME(DCTDecode), PDF_NAME(DCT), PDF_NAME(JPXDecode), PDF_NAME(JBIG2Decode),
                       PDF_NAME(CCITTFaxDecode), PDF_NAME(CCF)})
        if (is_name(filter, k))
            return true;
    return false;
}

class Digester {
public:
    explicit Digester(pdf_document* pdf) : _pdf(pdf)
    {
        const int count = mu::call(pdf_count_pages, pdf);
        for (int i = 0; i < count; ++i)
            _pages.insert(mu::call(pdf_to_num, mu::call(pdf_lookup_page_obj, pdf, i)));
    }

    std::uint64_t page(int index)
    {
        pdf_obj* page = mu::call(pdf_lookup_page_obj, _pdf, index);
        std::uint64_t h = PAGE_DIGEST;
        for (pdf_obj* key : {PDF_NAME(MediaBox), PDF_NAME(CropBox), PDF_NAME(Rotate), PDF_NAME(UserUnit),
                             PDF_NAME(Resources), PDF_NAME(Contents)})
            h = combine(h, value(mu::call(pdf_dict_get_inheritable, page, key)));
        pdf_obj* annots = mu::call(pdf_dict_get, page, PDF_NAME(Annots));
        const int n = mu::call(pdf_array_len, annots);
        for (int k = 0; k < n; ++k) {
            pdf_obj* annot = mu::call(pdf_array_get, annots, k);
            pdf_obj* subtype = mu::call(pdf_dict_get, annot, PDF_NAME(Subtype));
            if (!mu::call(pdf_is_dict, annot) || is_name(subtype, PDF_NAME(Link)) ||
                is_name(subtype, PDF_NAME(Popup)))
                continue;
            // What draws an annotation: where, whether it is shown, and its appearance.
            for (pdf_obj* key : {PDF_NAME(Subtype), PDF_NAME(Rect), PDF_NAME(F), PDF_NAME(AS), PDF_NAME(AP)})
                h = combine(h, value(mu::call(pdf_dict_get, annot, key)));
        }
        return h;
    }

private:
    std::uint64_t value(pdf_obj* obj)
    {
        if (!mu::call(pdf_is_indirect, obj))
            return direct(obj);
        const int num = mu::call(pdf_to_num, obj);
        // A page counts as a page, not by what it holds: a reference to it is where, not what, is drawn.
        if (_pages.count(num))
            return PAGE;
        if (const auto found = _memo.find(num); found != _memo.end())
            return found->second;
        if (!_active.insert(num).second)
            return CYCLE;
        std::uint64_t h;
        pdf_obj* resolved = mu::call(pdf_resolve_indirect, obj);
        if (mu::call(pdf_obj_num_is_stream, _pdf, num))
            h = stream(num, resolved);
        else
            h = direct(resolved);
        _active.erase(num);
        _memo.emplace(num, h);
        return h;
    }

    std::uint64_t direct(pdf_obj* obj)
    {
        if (!obj || mu::call(pdf_is_null, obj))
            return NUL;
        if (mu::call(pdf_is_bool, obj))
            return mu::call(pdf_to_bool, obj) ? BOOL_TRUE : BOOL_FALSE;
        if (mu::call(pdf_is_int, obj))
            return combine(INTEGER, static_cast<std::uint64_t>(mu::call(pdf_to_int64, obj)));
        if (mu::call(pdf_is_real, obj)) {
            const float f = mu::call(pdf_to_real, obj);
            std::uint32_t bits = 0;
            if (f != 0) // -0 and 0 alike
                std::memcpy(&bits, &f, sizeof bits);
            return combine(REAL, bits);
        }
        if (mu::call(pdf_is_name, obj)) {
            const char* name = mu::call(pdf_to_name, obj);
            return combine(NAME, text_hash(name, std::strlen(name)));
        }
        if (mu::call(pdf_is_string, obj)) {
            const char* s = mu::call(pdf_to_str_buf, obj);
            return combine(STRING, text_hash(s, mu::call(pdf_to_str_len, obj)));
        }
        if (mu::call(pdf_is_array, obj)) {
            std::uint64_t h = ARRAY;
            const int n = mu::call(pdf_array_len, obj);
            for (int i = 0; i < n; ++i)
                h = combine(h, value(mu::call(pdf_array_get, obj, i)));
            return h;
        }
        if (mu::call(pdf_is_dict, obj))
            return dict(obj, false);
        return UNREADABLE;
    }

    // A dictionary's entries in any order: the sum of each key's and value's hash taken together.
    std::uint64_t dict(pdf_obj* obj, bool skip_storage)
    {
        std::uint64_t sum = 0;
        const int n = mu::call(pdf_dict_len, obj);
        for (int i = 0; i < n; ++i) {
            pdf_obj* key = mu::call(pdf_dict_get_key, obj, i);
            if (structural_key(key) || (skip_storage && storage_key(key)))
                continue;
            sum += combine(direct(key), value(mu::call(pdf_dict_get_val, obj, i)));
        }
        return combine(DICT, sum);
    }

    std::uint64_t stream(int num, pdf_obj* dict_obj)
    {
        pdf_obj* filter = mu::call(pdf_dict_get, dict_obj, PDF_NAME(Filter));
        bool stored = image_codec(filter);
        const int n = mu::call(pdf_array_len, filter);
        for (int i = 0; i < n && !stored; ++i)
            stored = image_codec(mu::call(pdf_array_get, filter, i));
        std::uint64_t h = combine(stored ? STREAM_STORED : STREAM_DECODED, dict(dict_obj, !stored));
        ByteHash bytes;
        try {
            mu::Stream data(stored ? mu::call(pdf_open_raw_stream_number, _pdf, num)
                                   : mu::call(pdf_open_stream_number, _pdf, num));
            for (;;) {
                const std::size_t got = mu::call(fz_read, data.get(), _chunk.data(), _chunk.size());
                if (got == 0)
                    break;
                bytes.add(_chunk.data(), got);
            }
        } catch (const PdfError&) {
            // Data that cannot be read counts as what could be read of it, and the failure.
            h = combine(h, UNREADABLE);
        }
        return combine(h, bytes.value());
    }

    pdf_document* _pdf;
    std::unordered_set<int> _pages;
    std::unordered_map<int, std::uint64_t> _memo;
    std::unordered_set<int> _active;
    std::array<unsigned char, 64 * 1024> _chunk{};
};

pdf_document* pdf_of(fz_document* doc)
{
    pdf_document* pdf = mu::call(pdf_document_from_fz_document, doc);
    if (!pdf)
        throw PdfError::invalid("El documento no es un PDF.");
    return pdf;
}

[[noreturn]] void damaged(const std::string& shown, const std::string& what)
{
    throw PdfError::invalid("El PDF escrito está dañado: " + shown + " (" + what + ")");
}

std::string pages_text(int n)
{
    return n == 1 ? "1 hoja" : std::to_string(n) + " hojas";
}

// MuPDF's side of the check: the document opened from the bytes, its page tree and the count. Returns
// the document, for the caller's comparison and page loading.
mu::Document open_written(const unsigned char* data, std::size_t size, int pages, const std::string& shown)
{
    mu::Document doc;
    int count = 0;
    try {
        // The document reads the caller's bytes in place; they outlive it.
        const mu::Buffer bytes(mu::call(fz_new_buffer_from_shared_data, data, size));
        doc = mu::open_document(bytes.get(), "pdf");
        count = mu::checked_page_count(doc);
        mu::check_pages_writable(pdf_of(doc.get()));
    } catch (const PdfError& e) {
        damaged(shown, e.what());
    }
    if (count != pages)
        damaged(shown, "tiene " + pages_text(count) + " en lugar de " + std::to_string(pages));
    return doc;
}

void load_every_page(fz_document* doc, int pages, const std::string& shown)
{
    for (int i = 0; i < pages; ++i) {
        try {
            mu::load_page(doc, i);
        } catch (const PdfError& e) {
            damaged(shown, "la hoja " + std::to_string(i + 1) + " no se puede leer: " + e.what());
        }
    }
}

// QPDF's side: another reader's view of the same bytes, without the repairs a reader makes to damaged
// files, so a file only MuPDF would accept is refused.
void check_with_qpdf(const unsigned char* data, std::size_t size, int pages, const std::string& shown)
{
    std::size_t count = 0;
    try {
        QPDF q;
        q.setSuppressWarnings(true);
        q.setAttemptRecovery(false);
        q.processMemoryFile(shown.c_str(), reinterpret_cast<const char*>(data), size);
        count = QPDFPageDocumentHelper(q).getAllPages().size();
    } catch (const std::exception& e) {
        damaged(shown, e.what());
    }
    if (count != static_cast<std::size_t>(pages))
        damaged(shown,
                "QPDF lee " + pages_text(static_cast<int>(count)) + " en lugar de " + std::to_string(pages));
}

} // namespace

std::vector<std::uint64_t> drawing_digests(fz_document* doc, const std::vector<int>& pages)
{
    Digester digester(pdf_of(doc));
    std::vector<std::uint64_t> digests;
    digests.reserve(pages.size());
    for (int index : pages)
        digests.push_back(digester.page(index));
    return digests;
}

void check_written_pdf(const unsigned char* data, std::size_t size, const std::vector<std::uint64_t>& digests,
                       const std::string& shown)
{
    const int pages = static_cast<int>(digests.size());
    mu::Document doc = open_written(data, size, pages, shown);
    // The digests are taken before any page is loaded: loading a page may add appearances to the
    // document in memory.
    std::vector<int> all(static_cast<std::size_t>(pages));
    for (int i = 0; i < pages; ++i)
        all[static_cast<std::size_t>(i)] = i;
    std::vector<std::uint64_t> found;
    try {
        found = drawing_digests(doc.get(), all);
    } catch (const PdfError& e) {
        damaged(shown, e.what());
    }
    for (int i = 0; i < pages; ++i)
        if (found[static_cast<std::size_t>(i)] != digests[static_cast<std::size_t>(i)])
            damaged(shown, "la hoja " + std::to_string(i + 1) + " no es como la original");
    load_every_page(doc.get(), pages, shown);
    check_with_qpdf(data, size, pages, shown);
}

void check_written_pdf(const unsigned char* data, std::size_t size, int pages, const std::string& shown)
{
    mu::Document doc = open_written(data, size, pages, shown);
    load_every_page(doc.get(), pages, shown);
    check_with_qpdf(data, size, pages, shown);
}

} // namespace brisvane
