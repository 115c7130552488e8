// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The one wrapper around MuPDF. Every other module reaches MuPDF through this header:
//  - mu::ctx() is the calling thread's own context, cloned from one root context that has real locks, so
//    threads never share a context (documents must not cross threads either);
//  - Handle<T> owns one MuPDF object and drops it with the context it was made in (never throws);
//  - mu::call(fn, args...) runs one MuPDF function under fz_try and turns a MuPDF error into PdfError
//    (Kind::Invalid, MuPDF's message). Only plain C values pass through it, so no C++ destructor can be
//    skipped by MuPDF's error jump.

#include "models/pdf_error.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace brisvane::mu {

// The calling thread's context, created on first use and dropped when the thread ends.
fz_context* ctx();

// How long one piece of MuPDF work that reads a document's structure (opening it, counting or measuring
// its pages, loading a page) may take, in milliseconds: as long as drawing a page may take.
inline constexpr int LOAD_BUDGET_MS = 3000;

// Limits on what MuPDF may spend on one piece of work on the calling thread (drawing a page, opening a
// document, loading a page), for as long as the object lives, so that a file built as a decompression bomb
// (a huge image in a few bytes, a stream that inflates to gigabytes) or built to keep MuPDF busy fails fast
// instead of holding the thread or exhausting memory. While it lives:
//  - what MuPDF allocates on this thread, less what it frees, may grow by at most `memory` bytes;
//  - an image of more than MAX_IMAGE_PIXELS pixels (a JPEG 2000 image: MAX_JPX_SAMPLES samples, as it is
//    decoded whole) is not decoded;
//  - the streams MuPDF decodes (Flate, LZW, run-length, CCITT fax, JPEG) may give at most `decoded` bytes
//    in all;
//  - with a `budget_ms` above 0, a watchdog thread sets the abort flag `budget_ms` milliseconds from now:
//    that of `cookie`, or of a cookie of the limits' own when `cookie` is null;
//  - once the abort flag is set (at the deadline, by one of the limits above, or by another thread that
//    cancels the work through `cookie`), or that of enclosing limits is, nothing more goes on: MuPDF's
//    allocations on this thread fail, the files and streams it reads fail with MuPDF's "try later" error
//    (which its recovery code passes on instead of trying the next object), and its JBIG2 decoder stops
//    between rows, so the work stops within milliseconds even in the middle of one drawing operation or
//    of repairing a damaged file.
// Limits may nest: the innermost memory and decoding limits apply; every enclosing deadline and abort flag
// does too. They are not moved or copied. Constructing limits with a budget may throw std::bad_alloc or
// std::system_error (the watchdog thread could not start).
class WorkLimits {
public:
    WorkLimits(fz_cookie* cookie, std::size_t memory, std::uint64_t decoded = UINT64_MAX, int budget_ms = 0);
    ~WorkLimits();
    WorkLimits(const WorkLimits&) = delete;
    WorkLimits& operator=(const WorkLimits&) = delete;

    // Whether the memory, the decoded bytes or an image size limit was hit.
    bool exceeded() const noexcept { return _exceeded; }
    // Whether the work was stopped: a limit was hit, the deadline passed, or the abort flag of these limits
    // or of enclosing ones was set. Work that MuPDF finished regardless may then lack parts of what it read.
    bool stopped() const noexcept { return _aborted(); }

    // Used by the allocator and the decoder checks (models/mupdf_limits.cpp).
    bool _admit(std::ptrdiff_t bytes) noexcept;
    void _refuse() noexcept;
    bool _aborted() const noexcept;
    // Whether a decoded stream may go on, having given `bytes` more since the last call.
    bool _decode(std::uint64_t bytes) noexcept;

private:
    fz_cookie _own{};
    fz_cookie* _cookie;
    std::ptrdiff_t _budget;
    std::ptrdiff_t _used = 0;
    std::uint64_t _decode_budget;
    std::uint64_t _decoded = 0;
    bool _exceeded = false;
    bool _watched = false;
    WorkLimits* _outer;
};

// The allocator every MuPDF context of the program uses: the system's, counted against the thread's
// WorkLimits.
const fz_alloc_context* counted_allocator() noexcept;

// A stream over `bytes` (a new reference) for a document to read from memory: handed out 64 KB at a time, so
// that the thread's WorkLimits stop the reading between two pieces as they stop the reading of a file, and
// seeking with 64-bit offsets (MuPDF's own stream over a buffer cannot seek more than 2 GB). Raises MuPDF
// errors: call it through call().
fz_stream* open_checked_buffer(fz_context* c, fz_buffer* bytes);

// The most pixels an image drawn under WorkLimits may have: 20 000 × 20 000, far above a page scanned at
// 1200 dpi.
inline constexpr std::int64_t MAX_IMAGE_PIXELS = 400'000'000;
// The most samples (pixels × components) a JPEG 2000 image drawn under WorkLimits may have: it is decoded
// whole at full size, four bytes a sample. An A4 page scanned in colour at 600 dpi has 105 million.
inline constexpr std::int64_t MAX_JPX_SAMPLES = 150'000'000;

// Throws PdfError::invalid with the message of the error MuPDF has just caught in `c`.
[[noreturn]] void rethrow_caught(fz_context* c);

// Runs fn(ctx(), args...) under fz_try. Returns what fn returns; throws PdfError on a MuPDF error.
template <class F, class... A>
auto call(F fn, A... args) -> decltype(fn(std::declval<fz_context*>(), args...))
{
    using R = decltype(fn(std::declval<fz_context*>(), args...));
    static_assert((std::is_trivially_copyable_v<A> && ...), "only plain values may cross fz_try");
    fz_context* c = ctx();
    if constexpr (std::is_void_v<R>) {
        bool failed = false;
        fz_try(c)
        {
            fn(c, args...);
        }
        fz_catch(c)
        {
            failed = true;
        }
        if (failed)
            rethrow_caught(c);
    } else {
        static_assert(std::is_trivially_copyable_v<R>, "only plain values may cross fz_try");
        R result{};
        bool failed = false;
        fz_try(c)
        {
            result = fn(c, args...);
        }
        fz_catch(c)
        {
            failed = true;
        }
        if (failed)
            rethrow_caught(c);
        return result;
    }
}

// Owns one MuPDF object; move-only. The drop function is MuPDF's own and never throws.
template <class T, void (*Drop)(fz_context*, T*)> class Handle {
public:
    Handle() noexcept = default;
    explicit Handle(T* p) noexcept : ctx_(ctx()), p_(p) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& o) noexcept : ctx_(o.ctx_), p_(std::exchange(o.p_, nullptr)) {}
    Handle& operator=(Handle&& o) noexcept
    {
        if (this != &o) {
            reset();
            ctx_ = o.ctx_;
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ~Handle() { reset(); }

    T* get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    T* release() noexcept { return std::exchange(p_, nullptr); }
    void reset() noexcept
    {
        if (p_)
            Drop(ctx_, p_);
        p_ = nullptr;
    }

private:
    fz_context* ctx_ = nullptr;
    T* p_ = nullptr;
};

using Document = Handle<fz_document, fz_drop_document>;
using PdfDocument = Handle<pdf_document, pdf_drop_document>;
using Page = Handle<fz_page, fz_drop_page>;
using Pixmap = Handle<fz_pixmap, fz_drop_pixmap>;
using StextPage = Handle<fz_stext_page, fz_drop_stext_page>;
using Buffer = Handle<fz_buffer, fz_drop_buffer>;
using Image = Handle<fz_image, fz_drop_image>;
using Output = Handle<fz_output, fz_drop_output>;
using Stream = Handle<fz_stream, fz_drop_stream>;
using Device = Handle<fz_device, fz_drop_device>;
using DocumentWriter = Handle<fz_document_writer, fz_drop_document_writer>;
using Obj = Handle<pdf_obj, pdf_drop_obj>;

// What reading a document's structure may cost, beside its file: walking its page tree or loading a page (its
// object, resources and annotations, not its drawing). A file of ordinary size needs a small part of it; a
// file built to stall its opening (a page kept in an object stream that inflates to gigabytes before it) is
// refused there. Each such reading also ends within LOAD_BUDGET_MS (a damaged file whose repair would walk
// gigabytes, an object stream read again for each of its objects).
inline constexpr std::size_t LOAD_MEMORY = std::size_t(512) << 20;
inline constexpr std::uint64_t LOAD_DECODED = std::uint64_t(256) << 20;

// The error of a page tree that does not hold the pages it claims, or lists what is not a page.
inline constexpr const char* DAMAGED_TREE = "El árbol de páginas del PDF está dañado.";

// The error of reading that went past those limits or that budget. MuPDF goes on without an object it could
// not read, so the reading fails with it even where MuPDF would have shown the object as empty.
inline constexpr const char* LOAD_TOO_SLOW = "El PDF tarda demasiado en abrirse.";

// Page `index` (from 0) of `doc`, loaded within LOAD_MEMORY, LOAD_DECODED and LOAD_BUDGET_MS. Throws
// PdfError::invalid when it cannot be loaded (LOAD_TOO_SLOW past the limits).
Page load_page(fz_document* doc, int index);

// Opens a document by path (any type MuPDF reads; PDF for .pdf) within LOAD_MEMORY, LOAD_DECODED and
// LOAD_BUDGET_MS. Throws PdfError::invalid on failure (LOAD_TOO_SLOW past the limits). The document reads
// its file as it needs it, and every later reading of it stops as the limits in force then say.
Document open_document(const std::string& path);
// Opens a document from bytes as the other open_document does; `magic` is a file name or MIME type telling
// the format ("pdf"). The document keeps its own reference to the bytes.
Document open_document(const fz_buffer* bytes, const char* magic);
// The PDF side of an open document, or nullptr when it is not a PDF. Borrowed: not a new reference.
pdf_document* as_pdf(const Document& doc);

// Writes a PDF document to new bytes with `opts` (a complete new file unless `opts` asks for an
// incremental update). Throws PdfError::invalid on failure; the document may then have been partly
// rewritten in memory (renumbered objects) but keeps its pages.
Buffer write_pdf_to_buffer(pdf_document* doc, const pdf_write_options& opts);

// An output that writes to `file` (a binary stream open for writing), which stays open and stays the
// caller's; fz_close_output() flushes it. Write errors carry the system's text.
Output output_to_stream(std::FILE* file);

// A new reference to an existing object (for Handle types that hold shared objects).
inline Document keep(fz_document* d)
{
    return Document(call(fz_keep_document, d));
}

// The number of pages of an open document, checked against what its page tree really holds. A PDF's page
// tree states its page count in one number that a damaged or hostile file can set to billions; this walks
// the tree (each branch once; work bounded by the file's size) and throws PdfError::invalid when the tree
// loops, shares a branch, claims a negative count or holds fewer pages than it claims, or when its last
// page cannot be found.
// The text is MuPDF's own where MuPDF names the fault. Documents of other kinds report MuPDF's count. The
// walk is done within LOAD_MEMORY, LOAD_DECODED and LOAD_BUDGET_MS (LOAD_TOO_SLOW past them), as are
// check_pages_writable, page_bounds and all_page_bounds, each on its own.
int checked_page_count(const Document& doc);

// Throws PdfError::invalid ("El árbol de páginas del PDF está dañado.") when the tree walked as by
// checked_page_count() lists as a page something that is not a page dictionary: a null, or an object a
// damaged file lost. MuPDF shows such a page blank, but a file written with it in its tree is damaged for
// other readers. Throws as checked_page_count() does on a tree that loops or shares a branch.
void check_pages_writable(pdf_document* pdf);

// A PDF opened for a page that works on it: `doc` holds it, or is empty when the file needs a password
// (`protegido` set) or cannot be read as a PDF (`protegido` clear, `error` says why in Spanish, with the
// library's own text in parentheses where it gave one). A PDF whose page tree fails checked_page_count() or
// check_pages_writable() cannot be read, so the count MuPDF reports for `doc` is one its pages hold.
struct PdfAbierto {
    Document doc;
    bool protegido = false;
    std::string error;
};
// Opens `path` (UTF-8) as a PDF on the calling thread; never throws. The whole file is read at once and
// the document is opened from those bytes: it holds no file, and what happens to the file afterwards does
// not reach it. Reading, opening and checking the file together end within LOAD_BUDGET_MS (`error` is
// LOAD_TOO_SLOW past it).
PdfAbierto abrir_pdf(const std::string& path) noexcept;

// The bounds of page `index` (from 0) of `doc`, as fz_bound_page gives them for the loaded page. For a PDF
// they are worked out from the page object alone (its crop box within its media box, turned by /Rotate),
// without loading the page's resources and annotations: for a long document that is the difference between
// milliseconds and seconds. Throws PdfError::invalid when the page cannot be found.
fz_rect page_bounds(fz_document* doc, int index);

// The bounds of the first `count` pages of `doc` in page order, as page_bounds gives them, read in one walk
// of the page tree (each branch once) instead of a look-up per page; an entry is empty for a page whose
// bounds cannot be read. Throws PdfError::invalid when the tree itself cannot be read.
std::vector<std::optional<fz_rect>> all_page_bounds(fz_document* doc, int count);

// Lets a PDF's parsed objects that nothing but MuPDF's object cache holds go (they are read again from the
// file when next needed): after a walk over every page of a long document, so that its memory does not grow
// with the page count. Does nothing for other documents; never throws.
void trim_object_cache(fz_document* doc) noexcept;

// What opening a file to count its pages found.
struct PageCount {
    enum class Status { Ok, Protected, Unreadable };
    Status status = Status::Unreadable;
    int pages = 0;     // checked_page_count() when Ok, else 0
    std::string error; // the library's text when Unreadable
};

// Opens `path` (UTF-8) on the calling thread, counts its pages with checked_page_count() and closes it,
// within LOAD_BUDGET_MS for all of it (`error` is LOAD_TOO_SLOW past it). A file that needs a password is
// Protected and is not counted. Never throws.
PageCount count_pages(const std::string& path) noexcept;

} // namespace brisvane::mu
