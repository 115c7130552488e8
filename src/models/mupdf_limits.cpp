// SPDX-License-Identifier: AGPL-3.0-or-later
// The work limits of mu::WorkLimits and the checks through which MuPDF meets them. This file is linked
// with MuPDF itself (see the MuPDF target in the top CMakeLists.txt): into the shared library that holds
// MuPDF where there is one, else beside MuPDF's static archives in each program. MuPDF's own calls to the
// functions checked here are redirected to the checks by the linker (--wrap), so the checks must sit in
// the same link as the calls.

#include "models/mupdf.h"

#include <openjpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

// The JBIG2 decoder's header comes last: it uses size_t and the fixed-width integer types without including
// their headers, and defines `inline` away for old C compilers, which is undone at once.
#include <jbig2.h>
#undef inline

namespace brisvane::mu {
namespace {

// The limits in force on this thread, or nullptr.
thread_local WorkLimits* t_limits = nullptr;

// MuPDF's allocator: the system's, with each block's size kept in front of it, so that the limits of the
// thread can count what MuPDF takes and gives back. The header keeps the block aligned as malloc's own.
constexpr std::size_t HEADER = alignof(std::max_align_t);

void* block_of(void* p)
{
    return static_cast<unsigned char*>(p) - HEADER;
}

std::size_t size_of(void* p)
{
    std::size_t size = 0;
    std::memcpy(&size, block_of(p), sizeof size);
    return size;
}

void* with_header(void* block, std::size_t size)
{
    std::memcpy(block, &size, sizeof size);
    return static_cast<unsigned char*>(block) + HEADER;
}

void* counted_malloc(void*, std::size_t size)
{
    if (size > PTRDIFF_MAX - HEADER)
        return nullptr;
    WorkLimits* limits = t_limits;
    if (limits && !limits->_admit(static_cast<std::ptrdiff_t>(size)))
        return nullptr;
    void* block = std::malloc(size + HEADER);
    if (!block) {
        if (limits)
            limits->_admit(-static_cast<std::ptrdiff_t>(size));
        return nullptr;
    }
    return with_header(block, size);
}

void counted_free(void*, void* p)
{
    if (!p)
        return;
    if (WorkLimits* limits = t_limits)
        limits->_admit(-static_cast<std::ptrdiff_t>(size_of(p)));
    std::free(block_of(p));
}

void* counted_realloc(void* user, void* p, std::size_t size)
{
    if (!p)
        return counted_malloc(user, size);
    if (size == 0) {
        counted_free(user, p);
        return nullptr;
    }
    if (size > PTRDIFF_MAX - HEADER)
        return nullptr;
    const auto growth = static_cast<std::ptrdiff_t>(size) - static_cast<std::ptrdiff_t>(size_of(p));
    WorkLimits* limits = t_limits;
    if (limits && growth > 0 && !limits->_admit(growth))
        return nullptr;
    void* block = std::realloc(block_of(p), size + HEADER);
    if (!block) {
        if (limits && growth > 0)
            limits->_admit(-growth);
        return nullptr;
    }
    if (limits && growth < 0)
        limits->_admit(growth);
    return with_header(block, size);
}

const fz_alloc_context g_alloc_context{nullptr, counted_malloc, counted_realloc, counted_free};

// An abort flag as MuPDF keeps it (a plain int of its cookie), read and set from several threads.
bool flag_set(fz_cookie* cookie)
{
    return std::atomic_ref<int>(cookie->abort).load(std::memory_order_relaxed) != 0;
}

void set_flag(fz_cookie* cookie)
{
    std::atomic_ref<int>(cookie->abort).store(1, std::memory_order_relaxed);
}

// Sets the abort flag of limits whose deadline has passed, from a thread of its own, so that MuPDF stops
// work that takes too long: it looks at the flag between a page's drawing operations, and the checks of
// this file look at it at every allocation, refill and decoded row. Several limits may be watched at once:
// the main thread, the sheet drawing thread and a print job work at the same time.
class Watchdog {
public:
    static Watchdog& instance()
    {
        static Watchdog w;
        return w;
    }

    void arm(const WorkLimits* owner, fz_cookie* cookie, std::chrono::milliseconds budget)
    {
        bool wake = false;
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            const auto deadline = std::chrono::steady_clock::now() + budget;
            // A thread already waiting for an earlier deadline looks again when it wakes; it needs waking
            // only when idle or when this deadline comes first, so work done piece after piece costs no
            // wake-up each.
            wake = _idle || (!_watched.empty() && deadline < earliest());
            // The thread first: when it cannot start, nothing is left to watch.
            if (!_thread.joinable())
                _thread = std::thread([this] { _run(); });
            _watched.push_back({owner, cookie, deadline});
        }
        if (wake)
            _wake.notify_one();
    }

    // After this the owner's cookie is no longer touched, so it may go.
    void disarm(const WorkLimits* owner)
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        std::erase_if(_watched, [owner](const Watched& w) { return w.owner == owner; });
    }

    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            _stop = true;
        }
        _wake.notify_one();
        if (_thread.joinable())
            _thread.join();
    }

private:
    struct Watched {
        const WorkLimits* owner;
        fz_cookie* cookie;
        std::chrono::steady_clock::time_point deadline;
    };

    std::chrono::steady_clock::time_point earliest() const
    {
        auto first = _watched.front().deadline;
        for (const Watched& w : _watched)
            first = std::min(first, w.deadline);
        return first;
    }

    void _run()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        while (!_stop) {
            if (_watched.empty()) {
                _idle = true;
                _wake.wait(lock);
                _idle = false;
                continue;
            }
            _wake.wait_until(lock, earliest());
            const auto now = std::chrono::steady_clock::now();
            std::erase_if(_watched, [now](const Watched& w) {
                if (now < w.deadline)
                    return false;
                set_flag(w.cookie);
                return true;
            });
        }
    }

    std::mutex _mutex;
    std::condition_variable _wake;
    std::vector<Watched> _watched;
    bool _stop = false;
    bool _idle = false;
    std::thread _thread;
};

// What the stream checks throw once the work is stopped: MuPDF's "try later" error, which the code that
// reads a damaged file passes on where it would skip any other error and try the next object, so a
// stopped repair or object look-up ends at once instead of failing object by object.
[[noreturn]] void throw_stopped(fz_context* c, const char* what)
{
    fz_throw(c, FZ_ERROR_TRYLATER, "%s stopped", what);
}

// A decoder's output seen through a stream of its own, which hands on the decoder's buffer as it is and
// asks the thread's limits, at each refill, whether it may go on: a decoder that turns a few bytes into
// gigabytes stops where it stands. Its state is the decoder's stream, which it owns.
int next_guarded(fz_context* c, fz_stream* stm, size_t max)
{
    auto* decoder = static_cast<fz_stream*>(stm->state);
    WorkLimits* limits = t_limits;
    if (limits && !limits->_decode(0))
        throw_stopped(c, "decoding");
    const size_t n = fz_available(c, decoder, max);
    if (n == 0) {
        // A decoder that failed leaves this stream damaged too: MuPDF stops a page's later content streams
        // after a damaged one.
        stm->error = decoder->error;
        return EOF;
    }
    if (limits)
        limits->_decode(n);
    stm->rp = decoder->rp;
    stm->wp = decoder->wp;
    stm->pos += static_cast<int64_t>(n);
    // Handed on: the decoder refills its buffer at the next call.
    decoder->rp = decoder->wp;
    return *stm->rp++;
}

void drop_guarded(fz_context* c, void* state)
{
    fz_drop_stream(c, static_cast<fz_stream*>(state));
}

// `decoder`, guarded when limits are in force on the thread (the guard owns it then).
fz_stream* guarded(fz_context* c, fz_stream* decoder)
{
    if (!t_limits)
        return decoder;
    // fz_new_stream drops the state, and so the decoder, when it fails.
    return fz_new_stream(c, decoder, next_guarded, drop_guarded);
}

// A file seen through a stream of its own that asks the thread's limits, at each refill of the file's
// buffer (a few kilobytes), whether the reading may go on: repairing a damaged file of gigabytes walks it
// byte by byte without allocating. The file's buffer is handed on as it is, and seeks go to the file.
int next_checked_file(fz_context* c, fz_stream* stm, size_t max)
{
    auto* file = static_cast<fz_stream*>(stm->state);
    if (const WorkLimits* limits = t_limits; limits && limits->_aborted())
        throw_stopped(c, "reading");
    const size_t n = fz_available(c, file, max);
    if (n == 0) {
        stm->error = file->error;
        return EOF;
    }
    stm->rp = file->rp;
    stm->wp = file->rp + n;
    file->rp += n;
    stm->pos = fz_tell(c, file);
    return *stm->rp++;
}

// fz_seek has made a seek from the current position one from the start.
void seek_checked_file(fz_context* c, fz_stream* stm, int64_t offset, int whence)
{
    auto* file = static_cast<fz_stream*>(stm->state);
    fz_seek(c, file, offset, whence);
    stm->pos = fz_tell(c, file);
    stm->rp = stm->wp = file->rp;
}

// A document's bytes in memory, handed out CHUNK bytes at a time with the same check before each piece,
// so that reading them in memory stops as reading a file does.
constexpr size_t CHUNK = 64 * 1024;

int next_checked_buffer(fz_context* c, fz_stream* stm, size_t)
{
    auto* bytes = static_cast<fz_buffer*>(stm->state);
    if (const WorkLimits* limits = t_limits; limits && limits->_aborted())
        throw_stopped(c, "reading");
    const auto size = static_cast<int64_t>(bytes->len);
    if (stm->pos >= size)
        return EOF;
    const auto n = static_cast<size_t>(std::min<int64_t>(CHUNK, size - stm->pos));
    stm->rp = bytes->data + stm->pos;
    stm->wp = stm->rp + n;
    stm->pos += static_cast<int64_t>(n);
    return *stm->rp++;
}

// Offsets are 64-bit throughout: MuPDF's own stream over a buffer moves by an int and cannot seek more
// than 2 GB.
void seek_checked_buffer(fz_context*, fz_stream* stm, int64_t offset, int whence)
{
    auto* bytes = static_cast<fz_buffer*>(stm->state);
    const auto size = static_cast<int64_t>(bytes->len);
    if (whence == 2)
        offset += size;
    offset = std::clamp<int64_t>(offset, 0, size);
    stm->pos = offset;
    stm->rp = stm->wp = bytes->data + offset;
}

void drop_checked_buffer(fz_context* c, void* state)
{
    fz_drop_buffer(c, static_cast<fz_buffer*>(state));
}

} // namespace

const fz_alloc_context* counted_allocator() noexcept
{
    return &g_alloc_context;
}

fz_stream* open_checked_buffer(fz_context* c, fz_buffer* bytes)
{
    fz_stream* stm = fz_new_stream(c, fz_keep_buffer(c, bytes), next_checked_buffer, drop_checked_buffer);
    stm->seek = seek_checked_buffer;
    return stm;
}

WorkLimits::WorkLimits(fz_cookie* cookie, std::size_t memory, std::uint64_t decoded, int budget_ms)
    : _cookie(cookie ? cookie : &_own),
      _budget(static_cast<std::ptrdiff_t>(std::min<std::size_t>(memory, PTRDIFF_MAX))),
      _decode_budget(decoded), _outer(t_limits)
{
    // Armed before the limits take effect, so that a failure to arm leaves nothing behind.
    if (budget_ms > 0) {
        Watchdog::instance().arm(this, _cookie, std::chrono::milliseconds(budget_ms));
        _watched = true;
    }
    t_limits = this;
}

WorkLimits::~WorkLimits()
{
    if (_watched)
        Watchdog::instance().disarm(this);
    t_limits = _outer;
}

bool WorkLimits::_aborted() const noexcept
{
    for (const WorkLimits* limits = this; limits; limits = limits->_outer)
        if (flag_set(limits->_cookie))
            return true;
    return false;
}

bool WorkLimits::_decode(std::uint64_t bytes) noexcept
{
    _decoded += bytes;
    if (_aborted())
        return false;
    if (_decoded > _decode_budget) {
        _refuse();
        return false;
    }
    return true;
}

bool WorkLimits::_admit(std::ptrdiff_t bytes) noexcept
{
    if (bytes <= 0) {
        _used += bytes;
        return true;
    }
    // Once stopped nothing more is handed out, so that work which allocates as it goes stops.
    if (_aborted())
        return false;
    // What was freed of memory allocated before these limits makes the count negative; the budget is then
    // larger by as much, which the comparison must not overflow on.
    if (_used >= 0 ? bytes > _budget - _used : bytes + _used > _budget) {
        _refuse();
        return false;
    }
    _used += bytes;
    return true;
}

void WorkLimits::_refuse() noexcept
{
    _exceeded = true;
    set_flag(_cookie);
}

} // namespace brisvane::mu

// The checks. They hold back the work of a bomb that MuPDF's cookie cannot reach, as it is done inside one
// drawing operation: decoding one image, or one stream.
extern "C" {

fz_pixmap* __real_fz_get_pixmap_from_image(fz_context*, fz_image*, const fz_irect*, fz_matrix*, int*, int*);
OPJ_BOOL __real_opj_decode(opj_codec_t*, opj_stream_t*, opj_image_t*);
fz_stream* __real_fz_open_flated(fz_context*, fz_stream*, int);
fz_stream* __real_fz_open_lzwd(fz_context*, fz_stream*, int, int, int, int);
fz_stream* __real_fz_open_rld(fz_context*, fz_stream*);
fz_stream* __real_fz_open_faxd(fz_context*, fz_stream*, int, int, int, int, int, int, int);
fz_stream* __real_fz_open_dctd(fz_context*, fz_stream*, int, int, fz_stream*);
fz_stream* __real_fz_open_file(fz_context*, const char*);
Jbig2Ctx* __real_jbig2_ctx_new_imp(Jbig2Allocator*, Jbig2Options, Jbig2GlobalCtx*, Jbig2ErrorCallback, void*,
                                   int, int);

// Every image the draw device paints is decoded here; an image that is too large is refused before it is.
fz_pixmap* __wrap_fz_get_pixmap_from_image(fz_context* c, fz_image* image, const fz_irect* subarea,
                                           fz_matrix* ctm, int* w, int* h)
{
    using brisvane::mu::MAX_IMAGE_PIXELS;
    if (brisvane::mu::WorkLimits* limits = brisvane::mu::t_limits; limits && image) {
        const fz_image* mask = image->mask;
        if (std::int64_t(image->w) * image->h > MAX_IMAGE_PIXELS ||
            (mask && std::int64_t(mask->w) * mask->h > MAX_IMAGE_PIXELS)) {
            limits->_refuse();
            fz_throw(c, FZ_ERROR_GENERIC, "image too large to draw (%d x %d)", image->w, image->h);
        }
    }
    return __real_fz_get_pixmap_from_image(c, image, subarea, ctm, w, h);
}

// A JPEG 2000 image is decoded whole when it is loaded, at full size; its header, read by now, gives that
// size.
OPJ_BOOL __wrap_opj_decode(opj_codec_t* codec, opj_stream_t* stream, opj_image_t* image)
{
    if (brisvane::mu::WorkLimits* limits = brisvane::mu::t_limits; limits && image) {
        std::int64_t samples = 0;
        for (OPJ_UINT32 i = 0; i < image->numcomps && image->comps; ++i)
            samples += std::int64_t(image->comps[i].w) * image->comps[i].h;
        const std::int64_t pixels = std::int64_t(image->x1 - image->x0) * (image->y1 - image->y0);
        if (samples > brisvane::mu::MAX_JPX_SAMPLES || pixels > brisvane::mu::MAX_IMAGE_PIXELS) {
            limits->_refuse();
            return OPJ_FALSE;
        }
    }
    return __real_opj_decode(codec, stream, image);
}

// The decoders that can turn a few bytes into gigabytes give their output through a guard.
fz_stream* __wrap_fz_open_flated(fz_context* c, fz_stream* chain, int window_bits)
{
    return brisvane::mu::guarded(c, __real_fz_open_flated(c, chain, window_bits));
}

fz_stream* __wrap_fz_open_lzwd(fz_context* c, fz_stream* chain, int early_change, int min_bits,
                               int reverse_bits, int old_tiff)
{
    return brisvane::mu::guarded(
        c, __real_fz_open_lzwd(c, chain, early_change, min_bits, reverse_bits, old_tiff));
}

fz_stream* __wrap_fz_open_rld(fz_context* c, fz_stream* chain)
{
    return brisvane::mu::guarded(c, __real_fz_open_rld(c, chain));
}

fz_stream* __wrap_fz_open_faxd(fz_context* c, fz_stream* chain, int k, int end_of_line,
                               int encoded_byte_align, int columns, int rows, int end_of_block,
                               int black_is_1)
{
    return brisvane::mu::guarded(c, __real_fz_open_faxd(c, chain, k, end_of_line, encoded_byte_align, columns,
                                                        rows, end_of_block, black_is_1));
}

fz_stream* __wrap_fz_open_dctd(fz_context* c, fz_stream* chain, int color_transform, int l2factor,
                               fz_stream* jpegtables)
{
    return brisvane::mu::guarded(c, __real_fz_open_dctd(c, chain, color_transform, l2factor, jpegtables));
}

// A file opened while limits are in force (a document opened by path, its whole file read) is read through a
// check at each refill; the check stays with the stream and applies the limits in force when it reads.
fz_stream* __wrap_fz_open_file(fz_context* c, const char* name)
{
    fz_stream* file = __real_fz_open_file(c, name);
    if (!brisvane::mu::t_limits)
        return file;
    fz_stream* checked = fz_new_stream(c, file, brisvane::mu::next_checked_file, brisvane::mu::drop_guarded);
    checked->seek = brisvane::mu::seek_checked_file;
    return checked;
}

// Asked by the JBIG2 decoder between rows, symbols and cells (scripts/jbig2dec-patches/): decoding a large
// region allocates once and then loops, out of reach of the allocator and of MuPDF's cookie.
static int jbig2_stop_requested(void*)
{
    const brisvane::mu::WorkLimits* limits = brisvane::mu::t_limits;
    return limits && limits->_aborted();
}

// Every JBIG2 decoder MuPDF makes (for an image, and for the symbols an image shares with others) asks the
// thread's limits whether to go on.
Jbig2Ctx* __wrap_jbig2_ctx_new_imp(Jbig2Allocator* allocator, Jbig2Options options, Jbig2GlobalCtx* global,
                                   Jbig2ErrorCallback error, void* error_data, int major, int minor)
{
    Jbig2Ctx* decoder = __real_jbig2_ctx_new_imp(allocator, options, global, error, error_data, major, minor);
    if (decoder)
        jbig2_ctx_set_stop_callback(decoder, jbig2_stop_requested, nullptr);
    return decoder;
}

} // extern "C"
