// SPDX-License-Identifier: AGPL-3.0-or-later
#include "models/mupdf.h"

#include "platform/thread_end.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace brisvane::mu {
namespace {

std::mutex g_locks[FZ_LOCK_MAX];

void lock(void*, int n)
{
    g_locks[n].lock();
}
void unlock(void*, int n)
{
    g_locks[n].unlock();
}

const fz_locks_context g_lock_context{nullptr, lock, unlock};

// MuPDF prints warnings and errors on stderr by default; the program logs nothing, errors reach the
// caller as PdfError instead.
void silent(void*, const char*) {}

void quieten(fz_context* c)
{
    fz_set_warning_callback(c, silent, nullptr);
    fz_set_error_callback(c, silent, nullptr);
}

// The root context lives for the whole run; every thread works on its own clone of it. It is dropped at
// exit, after the main thread's clone.
struct Root {
    fz_context* c = nullptr;
    Root()
    {
        c = fz_new_context(counted_allocator(), &g_lock_context, FZ_STORE_DEFAULT);
        if (!c)
            return;
        quieten(c);
        fz_try(c)
        {
            fz_register_document_handlers(c);
        }
        fz_catch(c) {}
    }
    ~Root()
    {
        if (c)
            fz_drop_context(c);
    }
};

fz_context* root()
{
    static Root r;
    return r.c;
}

void drop_context(void* c)
{
    fz_drop_context(static_cast<fz_context*>(c));
}

} // namespace

fz_context* ctx()
{
    // Each thread's context is dropped when the thread ends.
    thread_local fz_context* t = nullptr;
    if (!t) {
        fz_context* r = root();
        if (!r)
            throw PdfError::invalid("No se pudo iniciar MuPDF.");
        t = fz_clone_context(r);
        if (!t)
            throw PdfError::invalid("No se pudo iniciar MuPDF.");
        quieten(t);
        platform::drop_at_thread_end(t, drop_context);
    }
    return t;
}

void rethrow_caught(fz_context* c)
{
    const char* m = fz_caught_message(c);
    throw PdfError::library(m && *m ? m : "error de MuPDF");
}

namespace {

// What fn() returns, worked out within the limits of reading a document's structure. Throws LOAD_TOO_SLOW
// when they were hit or the work was stopped (past LOAD_BUDGET_MS, or by enclosing limits), whether MuPDF
// failed or went on without what it could not read.
template <class F> auto within_load_limits(F fn) -> decltype(fn())
{
    const WorkLimits limits(nullptr, LOAD_MEMORY, LOAD_DECODED, LOAD_BUDGET_MS);
    try {
        if constexpr (std::is_void_v<decltype(fn())>) {
            fn();
            if (limits.stopped())
                throw PdfError::invalid(LOAD_TOO_SLOW);
        } else {
            auto result = fn();
            if (limits.stopped())
                throw PdfError::invalid(LOAD_TOO_SLOW);
            return result;
        }
    } catch (const PdfError&) {
        if (limits.stopped())
            throw PdfError::invalid(LOAD_TOO_SLOW);
        throw;
    }
}

} // namespace

Page load_page(fz_document* doc, int index)
{
    return within_load_limits([&] { return Page(call(fz_load_page, doc, index)); });
}

// Opening reads the cross-reference data, and for a damaged file every object stream while it rebuilds it.
Document open_document(const std::string& path)
{
    return within_load_limits([&] { return Document(call(fz_open_document, path.c_str())); });
}

Document open_document(const fz_buffer* bytes, const char* magic)
{
    Stream s(call(open_checked_buffer, const_cast<fz_buffer*>(bytes)));
    return within_load_limits([&] { return Document(call(fz_open_document_with_stream, magic, s.get())); });
}

pdf_document* as_pdf(const Document& doc)
{
    return doc ? pdf_document_from_fz_document(ctx(), doc.get()) : nullptr;
}

namespace {

// The root node of a PDF's page tree, as stored (possibly a reference), with a new reference; or nullptr.
pdf_obj* page_tree_root(fz_context* c, pdf_document* pdf)
{
    pdf_obj* catalog = pdf_dict_get(c, pdf_trailer(c, pdf), PDF_NAME(Root));
    return pdf_keep_obj(c, pdf_dict_get(c, catalog, PDF_NAME(Pages)));
}

// The /Kids array of a page tree node, with a new reference; or nullptr.
pdf_obj* kids_of(fz_context* c, pdf_obj* node)
{
    return pdf_keep_obj(c, pdf_dict_get(c, node, PDF_NAME(Kids)));
}

int array_length(fz_context* c, pdf_obj* array)
{
    return pdf_array_len(c, array);
}

// Entry i of a /Kids array with a new reference when it is a branch of the tree, else nullptr (a page).
// The test is the one MuPDF applies when it looks a page up: /Type /Pages, or no /Type with /Kids and no
// /MediaBox.
pdf_obj* branch_kid(fz_context* c, pdf_obj* kids, int i)
{
    pdf_obj* kid = pdf_array_get(c, kids, i);
    pdf_obj* type = pdf_dict_get(c, kid, PDF_NAME(Type));
    const bool branch =
        type ? pdf_name_eq(c, type, PDF_NAME(Pages))
             : pdf_dict_get(c, kid, PDF_NAME(Kids)) && !pdf_dict_get(c, kid, PDF_NAME(MediaBox));
    return branch ? pdf_keep_obj(c, kid) : nullptr;
}

int object_number(fz_context* c, pdf_obj* obj)
{
    return pdf_to_num(c, obj);
}

// Whether entry i of a /Kids array is a dictionary (a null or a missing object is not).
int kid_is_dict(fz_context* c, pdf_obj* kids, int i)
{
    return pdf_is_dict(c, pdf_array_get(c, kids, i));
}

// The pages the tree really holds: every branch is entered once, so a loop or a branch shared between
// two parents (which could multiply a handful of objects into billions of pages) is refused. Leaves that
// are not dictionaries are counted as pages, as MuPDF counts them, and also in `not_dicts` when given.
std::int64_t walk_page_tree(pdf_document* pdf, std::int64_t* not_dicts = nullptr)
{
    std::vector<Obj> pending;
    std::unordered_set<int> entered;
    Obj root(call(page_tree_root, pdf));
    if (!root)
        return 0;
    if (const int num = call(object_number, root.get()))
        entered.insert(num);
    pending.push_back(std::move(root));
    std::int64_t pages = 0;
    while (!pending.empty()) {
        Obj node = std::move(pending.back());
        pending.pop_back();
        Obj kids(call(kids_of, node.get()));
        const int n = call(array_length, kids.get());
        for (int i = 0; i < n; ++i) {
            Obj kid(call(branch_kid, kids.get(), i));
            if (!kid) {
                ++pages;
                if (not_dicts && !call(kid_is_dict, kids.get(), i))
                    ++*not_dicts;
                continue;
            }
            const int num = call(object_number, kid.get());
            if (num && !entered.insert(num).second)
                throw PdfError::invalid(DAMAGED_TREE);
            pending.push_back(std::move(kid));
        }
    }
    return pages;
}

} // namespace

namespace {

// checked_page_count(), also counting in `not_dicts` (when given) the leaves of the walked tree that are
// not dictionaries.
int checked_count(const Document& doc, std::int64_t* not_dicts)
{
    const int claimed = call(fz_count_pages, doc.get());
    pdf_document* pdf = as_pdf(doc);
    // MuPDF passes on a negative /Count as it stands (and a count past the int range wraps to one).
    if (claimed < 0)
        throw PdfError::invalid(DAMAGED_TREE);
    if (!pdf || claimed == 0)
        return claimed;
    const std::int64_t held = walk_page_tree(pdf, not_dicts);
    // MuPDF itself says why the first missing page cannot be found; its text is the more telling one.
    if (held < claimed) {
        call(pdf_lookup_page_obj, pdf, static_cast<int>(held));
        throw PdfError::invalid(DAMAGED_TREE);
    }
    // The counts of the inner branches guide every look-up; the last page shows whether they hold.
    call(pdf_lookup_page_obj, pdf, claimed - 1);
    return claimed;
}

} // namespace

int checked_page_count(const Document& doc)
{
    return within_load_limits([&] { return checked_count(doc, nullptr); });
}

void check_pages_writable(pdf_document* pdf)
{
    std::int64_t not_dicts = 0;
    within_load_limits([&] { return walk_page_tree(pdf, &not_dicts); });
    if (not_dicts > 0)
        throw PdfError::invalid(DAMAGED_TREE);
}

PdfAbierto abrir_pdf(const std::string& path) noexcept
{
    // The reason a file cannot be used, for the user: a Spanish sentence, with the library's text in
    // parentheses before its full stop.
    const auto refused = [](std::string sentence, const std::string& detail) {
        PdfAbierto none;
        if (!detail.empty() && !sentence.empty() && sentence.back() == '.')
            sentence.insert(sentence.size() - 1, " (" + detail + ")");
        none.error = sentence;
        return none;
    };
    try {
        // One budget for all of it: the file's bytes (however large the file), its opening (however long
        // its repair) and its page tree. What the file takes in memory is its own size.
        const WorkLimits whole(nullptr, SIZE_MAX, UINT64_MAX, LOAD_BUDGET_MS);
        // The pages work on the document long after opening it and write it out in the end: read from the
        // file's bytes taken whole now, it no longer depends on the file, so a file that is changed,
        // truncated or removed meanwhile cannot turn into blank or lost pages in what they write.
        Buffer bytes;
        try {
            bytes = Buffer(call(fz_read_file, path.c_str()));
        } catch (const PdfError& e) {
            if (whole.stopped())
                return refused(LOAD_TOO_SLOW, "");
            return refused("No se pudo leer el archivo.", e.what());
        }
        Document d;
        try {
            d = open_document(bytes.get(), path.c_str());
        } catch (const PdfError& e) {
            if (e.what() == std::string_view(LOAD_TOO_SLOW))
                return refused(LOAD_TOO_SLOW, "");
            return refused("El archivo no es un PDF que se pueda leer.", e.what());
        }
        if (!as_pdf(d))
            return refused("El archivo no es un PDF.", "");
        bool locked = false;
        try {
            locked = call(fz_needs_password, d.get()) != 0;
        } catch (const PdfError&) {
            if (whole.stopped())
                return refused(LOAD_TOO_SLOW, "");
            throw;
        }
        if (locked)
            return {Document(), true, {}};
        // The pages size their work by the count MuPDF reports, and write the tree on when they save: a
        // tree that does not hold that count, or lists a page the file lost, is refused.
        std::int64_t lost = 0;
        try {
            within_load_limits([&] { return checked_count(d, &lost); });
        } catch (const PdfError& e) {
            const std::string_view text = e.what();
            if (text == LOAD_TOO_SLOW || text == DAMAGED_TREE)
                return refused(e.what(), "");
            return refused(DAMAGED_TREE, e.what());
        }
        if (lost > 0)
            return refused(DAMAGED_TREE, "");
        if (whole.stopped())
            return refused(LOAD_TOO_SLOW, "");
        return {std::move(d), false, {}};
    } catch (const std::bad_alloc&) {
        return refused("No hay memoria suficiente para abrir el PDF.", "");
    } catch (...) {
        return refused("No se pudo leer el archivo.", "");
    }
}

PageCount count_pages(const std::string& path) noexcept
{
    try {
        // Opening and counting end within one budget.
        const WorkLimits whole(nullptr, SIZE_MAX, UINT64_MAX, LOAD_BUDGET_MS);
        try {
            Document doc = open_document(path);
            if (call(fz_needs_password, doc.get()))
                return {PageCount::Status::Protected, 0, {}};
            return {PageCount::Status::Ok, checked_page_count(doc), {}};
        } catch (const PdfError& e) {
            return {PageCount::Status::Unreadable, 0, whole.stopped() ? LOAD_TOO_SLOW : e.what()};
        }
    } catch (...) {
        return {PageCount::Status::Unreadable, 0, "No se pudo leer el archivo."};
    }
}

namespace {

fz_rect page_object_bounds(fz_context* c, pdf_document* pdf, int index)
{
    pdf_obj* page = pdf_lookup_page_obj(c, pdf, index);
    fz_rect box;
    fz_matrix ctm;
    pdf_page_obj_transform(c, page, &box, &ctm);
    return fz_transform_rect(box, ctm);
}

pdf_document* pdf_of(fz_context* c, fz_document* doc)
{
    return pdf_specifics(c, doc);
}

} // namespace

fz_rect page_bounds(fz_document* doc, int index)
{
    return within_load_limits([&] {
        if (pdf_document* pdf = call(pdf_of, doc))
            return call(page_object_bounds, pdf, index);
        const Page page(call(fz_load_page, doc, index));
        return call(fz_bound_page, page.get());
    });
}

namespace {

// The bounds of the page that is entry i of a /Kids array, worked out from the page object.
fz_rect kid_bounds(fz_context* c, pdf_obj* kids, int i)
{
    fz_rect box;
    fz_matrix ctm;
    pdf_page_obj_transform(c, pdf_array_get(c, kids, i), &box, &ctm);
    return fz_transform_rect(box, ctm);
}

} // namespace

void trim_object_cache(fz_document* doc) noexcept
{
    try {
        if (pdf_document* pdf = call(pdf_of, doc))
            call(pdf_clear_xref, pdf);
    } catch (...) {
        // Nothing was let go; the cache stays as it was.
    }
}

namespace {

std::vector<std::optional<fz_rect>> read_all_page_bounds(fz_document* doc, int count)
{
    std::vector<std::optional<fz_rect>> out;
    out.reserve(static_cast<size_t>(std::max(0, count)));
    pdf_document* pdf = call(pdf_of, doc);
    if (pdf) {
        // The tree in page order, each branch entered once, as MuPDF numbers the pages.
        struct Level {
            Obj kids;
            int next;
            int size;
        };
        std::vector<Level> path;
        std::unordered_set<int> entered;
        Obj root(call(page_tree_root, pdf));
        if (root) {
            if (const int num = call(object_number, root.get()))
                entered.insert(num);
            Obj kids(call(kids_of, root.get()));
            const int size = call(array_length, kids.get());
            path.push_back({std::move(kids), 0, size});
        }
        while (!path.empty() && static_cast<int>(out.size()) < count) {
            Level& level = path.back();
            if (level.next >= level.size) {
                path.pop_back();
                continue;
            }
            const int i = level.next++;
            Obj branch(call(branch_kid, level.kids.get(), i));
            if (!branch) {
                try {
                    out.push_back(call(kid_bounds, level.kids.get(), i));
                } catch (const PdfError&) {
                    out.push_back(std::nullopt);
                }
                continue;
            }
            const int num = call(object_number, branch.get());
            if (num && !entered.insert(num).second)
                continue;
            Obj kids(call(kids_of, branch.get()));
            const int size = call(array_length, kids.get());
            path.push_back({std::move(kids), 0, size});
        }
    }
    // Other documents, and pages a damaged tree does not reach, are loaded one by one.
    for (int i = static_cast<int>(out.size()); i < count; ++i) {
        try {
            const Page page(call(fz_load_page, doc, i));
            out.push_back(call(fz_bound_page, page.get()));
        } catch (const PdfError&) {
            out.push_back(std::nullopt);
        }
    }
    return out;
}

} // namespace

std::vector<std::optional<fz_rect>> all_page_bounds(fz_document* doc, int count)
{
    return within_load_limits([&] { return read_all_page_bounds(doc, count); });
}

Buffer write_pdf_to_buffer(pdf_document* doc, const pdf_write_options& opts)
{
    Buffer bytes(call(fz_new_buffer, static_cast<size_t>(64 * 1024)));
    Output out(call(fz_new_output_with_buffer, bytes.get()));
    call(pdf_write_document, doc, out.get(), &opts);
    call(fz_close_output, out.get());
    return bytes;
}

namespace {

// Callbacks of an output over a C stream; MuPDF calls them inside its own error handling.
void stream_write(fz_context* c, void* opaque, const void* data, size_t count)
{
    if (count > 0 && std::fwrite(data, 1, count, static_cast<std::FILE*>(opaque)) != count)
        fz_throw(c, FZ_ERROR_GENERIC, "%s", std::strerror(errno));
}

void stream_seek(fz_context* c, void* opaque, int64_t offset, int whence)
{
    if (std::fseek(static_cast<std::FILE*>(opaque), static_cast<long>(offset), whence) != 0)
        fz_throw(c, FZ_ERROR_GENERIC, "%s", std::strerror(errno));
}

int64_t stream_tell(fz_context* c, void* opaque)
{
    const long at = std::ftell(static_cast<std::FILE*>(opaque));
    if (at < 0)
        fz_throw(c, FZ_ERROR_GENERIC, "%s", std::strerror(errno));
    return at;
}

void stream_close(fz_context* c, void* opaque)
{
    if (std::fflush(static_cast<std::FILE*>(opaque)) != 0)
        fz_throw(c, FZ_ERROR_GENERIC, "%s", std::strerror(errno));
}

fz_output* new_stream_output(fz_context* c, std::FILE* file)
{
    fz_output* out = fz_new_output(c, 8192, file, stream_write, stream_close, nullptr);
    out->seek = stream_seek;
    out->tell = stream_tell;
    return out;
}

} // namespace

Output output_to_stream(std::FILE* file)
{
    return Output(call(new_stream_output, file));
}

} // namespace brisvane::mu
