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

#include <cstdio>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace brisvane::mu {

// The calling thread's context, created on first use and dropped when the thread ends.
fz_context* ctx();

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

// Opens a document by path (any type MuPDF reads; PDF for .pdf). Throws PdfError::invalid on failure.
Document open_document(const std::string& path);
// Opens a document from bytes; `magic` is a file name or MIME type telling the format ("pdf").
// The document keeps its own reference to the bytes.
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
// The text is MuPDF's own where MuPDF names the fault. Documents of other kinds report MuPDF's count.
int checked_page_count(const Document& doc);

// Throws PdfError::invalid ("El árbol de páginas del PDF está dañado.") when the tree walked as by
// checked_page_count() lists as a page something that is not a page dictionary: a null, or an object a
// damaged file lost. MuPDF shows such a page blank, but a file written with it in its tree is damaged for
// other readers. Throws as checked_page_count() does on a tree that loops or shares a branch.
void check_pages_writable(pdf_document* pdf);

// A PDF opened for a page that works on it: `doc` holds it, or is empty when the file needs a password
// (`protegido` set) or cannot be read as a PDF (`protegido` clear). A PDF whose page tree fails
// checked_page_count() or check_pages_writable() cannot be read, so the count MuPDF reports for `doc` is
// one its pages hold.
struct PdfAbierto {
    Document doc;
    bool protegido = false;
};
// Opens `path` (UTF-8) as a PDF on the calling thread; never throws. The whole file is read at once and
// the document is opened from those bytes: it holds no file, and what happens to the file afterwards does
// not reach it.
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

// Opens `path` (UTF-8) on the calling thread, counts its pages with checked_page_count() and closes it.
// A file that needs a password is Protected and is not counted. Never throws.
PageCount count_pages(const std::string& path) noexcept;

} // namespace brisvane::mu
