#include "models/mupdf.h"

#include <mutex>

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
        c = fz_new_context(nullptr, &g_lock_context, FZ_STORE_DEFAULT);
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

struct ThreadContext {
    fz_context* c = nullptr;
    ~ThreadContext()
    {
        if (c)
            fz_drop_context(c);
    }
};

} // namespace

fz_context* ctx()
{
    thread_local ThreadContext t;
    if (!t.c) {
        fz_context* r = root();
        if (!r)
            throw PdfError::invalid("No se pudo iniciar MuPDF.");
        t.c = fz_clone_context(r);
        if (!t.c)
            throw PdfError::invalid("No se pudo iniciar MuPDF.");
        quieten(t.c);
    }
    return t.c;
}

void rethrow_caught(fz_context* c)
{
    const char* m = fz_caught_message(c);
    throw PdfError::invalid(m && *m ? m : "Error de MuPDF.");
}

Document open_document(const std::string& path)
{
    return Document(call(fz_open_document, path.c_str()));
}

Document open_document(const fz_buffer* bytes, const char* magic)
{
    Stream s(call(fz_open_buffer, const_cast<fz_buffer*>(bytes)));
    return Document(call(fz_open_document_with_stream, magic, s.get()));
}

pdf_document* as_pdf(const Document& doc)
{
    return doc ? pdf_document_from_fz_document(ctx(), doc.get()) : nullptr;
}

Buffer write_pdf_to_buffer(pdf_document* doc, const pdf_write_options& opts)
{
    Buffer bytes(call(fz_new_buffer, static_cast<size_t>(64 * 1024)));
    Output out(call(fz_new_output_with_buffer, bytes.get()));
    call(pdf_write_document, doc, out.get(), &opts);
    call(fz_close_output, out.get());
    return bytes;
}

} // namespace brisvane::mu
