// SPDX-License-Identifier: AGPL-3.0-or-later
// The work limits of mu::WorkLimits and the checks through which MuPDF meets them. This file is linked
// with MuPDF itself (see the MuPDF target in the top CMakeLists.txt): into the shared library that holds
// MuPDF where there is one, else beside MuPDF's static archives in each program. MuPDF's own calls to the
// functions checked here are redirected to the checks by the linker (--wrap), so the checks must sit in
// the same link as the calls.

#include "models/mupdf.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

// A decoder's output seen through a stream of its own, which hands on the decoder's buffer as it is and
// asks the thread's limits, at each refill, whether it may go on: a decoder that turns a few bytes into
// gigabytes stops where it stands. Its state is the decoder's stream, which it owns.
int next_guarded(fz_context* c, fz_stream* stm, size_t max)
{
    auto* decoder = static_cast<fz_stream*>(stm->state);
    WorkLimits* limits = t_limits;
    // MuPDF reads a stream that throws here as ended, and marks it as damaged.
    if (limits && !limits->_decode(0))
        fz_throw(c, FZ_ERROR_GENERIC, "decoding stopped");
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

} // namespace

const fz_alloc_context* counted_allocator() noexcept
{
    return &g_alloc_context;
}

WorkLimits::WorkLimits(fz_cookie* cookie, std::size_t memory, std::uint64_t decoded) noexcept
    : _cookie(cookie), _budget(static_cast<std::ptrdiff_t>(std::min<std::size_t>(memory, PTRDIFF_MAX))),
      _decode_budget(decoded), _outer(t_limits)
{
    t_limits = this;
}

WorkLimits::~WorkLimits()
{
    t_limits = _outer;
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
    // Past the deadline nothing more is handed out, so that work which allocates as it goes stops.
    if (_aborted() || bytes > _budget - _used) {
        if (!_aborted())
            _refuse();
        return false;
    }
    _used += bytes;
    return true;
}

void WorkLimits::_refuse() noexcept
{
    _exceeded = true;
    if (_cookie)
        _cookie->abort = 1;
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

} // extern "C"
