// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/render.h"

#include "models/mupdf.h"
#include "paths.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace brisvane {
namespace {

// The largest recognition image, in pixels on each side.
constexpr double OCR_MAX_SIDE = 2400.0;
// The sheet that stands in for a page that is not drawable: A4, in points.
constexpr double STAND_IN_SHORT = 595.0;
constexpr double STAND_IN_LONG = 842.0;

// What MuPDF may allocate for one page beyond the bitmap it draws into: room for the page's fonts and for its
// images decoded at the size they are drawn, and for the layers its transparency needs, each as large as the
// bitmap. An ordinary page needs a small part of it; a page built to exhaust memory is stopped there.
constexpr size_t MEMORY_MARGIN = size_t(512) << 20;
constexpr size_t LAYERS = 6;

// Runs `run(cookie)` (which plays a page or a recorded page into a device and closes it) within
// RENDER_BUDGET_MS and within the memory and image limits of mu::WorkLimits for a bitmap of `output_bytes`.
// Throws PdfError (RENDER_TOO_SLOW) when a budget ran out (the device then holds part of the page) and on
// MuPDF's errors.
template <class Run> void within_budget(Run run, size_t output_bytes)
{
    fz_cookie cookie{};
    std::exception_ptr error;
    bool stopped = false;
    {
        const size_t layers =
            std::min(output_bytes, (std::numeric_limits<size_t>::max() - MEMORY_MARGIN) / LAYERS);
        const mu::WorkLimits limits(&cookie, MEMORY_MARGIN + LAYERS * layers, UINT64_MAX, RENDER_BUDGET_MS);
        try {
            run(&cookie);
        } catch (...) {
            error = std::current_exception();
        }
        stopped = limits.stopped();
    }
    // A page stopped by a budget fails as one, whatever error MuPDF raised on its way out.
    if (stopped)
        throw PdfError::invalid(RENDER_TOO_SLOW);
    if (error)
        std::rethrow_exception(error);
}

// The milliseconds since `start`.
long long ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

// Runs a page into a device (see within_budget).
void run_within_budget(fz_page* page, fz_device* dev, fz_matrix m, size_t output_bytes = 0)
{
    within_budget(
        [&](fz_cookie* cookie) {
            mu::call(fz_run_page, page, dev, m, cookie);
            mu::call(fz_close_device, dev);
        },
        output_bytes);
}

// Page-sized pixel buffers handed back when their image is gone, for the next rendering of the same size:
// at a high zoom each sheet is tens of megabytes, which the system would otherwise have to hand over (and
// clear) page by page. A few are kept, and only large ones.
class BufferPool {
public:
    static BufferPool& instance()
    {
        static BufferPool pool;
        return pool;
    }

    // A buffer of `bytes` (aligned for any pixel row) whose first HEADER bytes are the pool's own.
    unsigned char* take(size_t bytes)
    {
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            // The buffer given back last is the likeliest to be still in the processor's cache.
            for (auto it = _free.rbegin(); it != _free.rend(); ++it) {
                if (size_of(*it) == bytes) {
                    unsigned char* block = *it;
                    _free.erase(std::next(it).base());
                    _held -= bytes;
                    return block + HEADER;
                }
            }
        }
        auto* block = static_cast<unsigned char*>(std::malloc(bytes + HEADER));
        if (!block)
            return nullptr;
        std::memcpy(block, &bytes, sizeof bytes);
        return block + HEADER;
    }

    // QImage's cleanup function for a buffer from take().
    static void give(void* data) { instance()._give(static_cast<unsigned char*>(data) - HEADER); }

    ~BufferPool()
    {
        for (unsigned char* block : _free)
            std::free(block);
    }

    static constexpr size_t HEADER = 64;

private:
    static size_t size_of(const unsigned char* block)
    {
        size_t bytes = 0;
        std::memcpy(&bytes, block, sizeof bytes);
        return bytes;
    }

    void _give(unsigned char* block)
    {
        const size_t bytes = size_of(block);
        const std::lock_guard<std::mutex> lock(_mutex);
        if (bytes < MIN_KEPT || bytes > MAX_HELD) {
            std::free(block);
            return;
        }
        _free.push_back(block);
        _held += bytes;
        // The oldest go first.
        while (_free.size() > MAX_KEPT || _held > MAX_HELD) {
            _held -= size_of(_free.front());
            std::free(_free.front());
            _free.erase(_free.begin());
        }
    }

    static constexpr size_t MIN_KEPT = size_t(1) << 20;
    static constexpr size_t MAX_HELD = size_t(256) << 20;
    static constexpr size_t MAX_KEPT = 3;
    std::mutex _mutex;
    std::vector<unsigned char*> _free;
    size_t _held = 0;
};

// Nearest integer, a half going to the even neighbour (2.5 → 2, 3.5 → 4, -2.5 → -2).
int round_even(double v)
{
    const double low = std::floor(v);
    const double rest = v - low;
    double r = low + 1.0;
    if (rest < 0.5 || (rest == 0.5 && std::fmod(low, 2.0) == 0.0))
        r = low;
    return static_cast<int>(r);
}

fz_rect bounds(fz_page* page)
{
    return mu::call(fz_bound_page, page);
}

fz_rect to_fz(const QRectF& r)
{
    return {static_cast<float>(r.left()), static_cast<float>(r.top()), static_cast<float>(r.right()),
            static_cast<float>(r.bottom())};
}

std::pair<double, double> base_size(const fz_rect& b, int rotate)
{
    const double w = static_cast<double>(b.x1) - b.x0;
    const double h = static_cast<double>(b.y1) - b.y0;
    if (rotate % 180 != 0)
        return {h, w};
    return {w, h};
}

// page_picture for a page of `size` (points, after the turn) on this screen.
PagePicture picture_of(const std::pair<double, double>& size, int width)
{
    return page_picture(size.first, size.second, width, screen_ratio());
}

// Throws PAGE_TOO_LARGE for a picture that cannot be drawn.
void check_drawable(const PagePicture& picture)
{
    if (!picture.drawable)
        throw PdfError::invalid(PAGE_TOO_LARGE);
}

// A uniform scale with the clockwise turn applied before it.
fz_matrix turn_and_scale(double scale, int rotate)
{
    const float s = static_cast<float>(scale);
    return fz_pre_rotate(fz_scale(s, s), static_cast<float>(rotate));
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define BRISVANE_WIDEN_SIMD 1

// Turns w RGB pixels (3 bytes each) at `rgb` into w words 0xffRRGGBB at `out`.
__attribute__((target("ssse3"))) void widen_row_ssse3(const unsigned char* rgb, quint32* out, int w)
{
    // Four pixels at a time: 12 bytes into four words (B, G, R, 0xff in memory). The load takes 16 bytes,
    // so the last 6 pixels of the row are left to the loop below to stay within the row.
    const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
    int x = 0;
    for (; x + 6 <= w; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_or_si128(_mm_shuffle_epi8(v, order), opaque));
    }
    for (; x < w; ++x) {
        const unsigned char* p = rgb + 3 * x;
        const quint32 word = 0xff000000u | (quint32(p[0]) << 16) | (quint32(p[1]) << 8) | p[2];
        out[x] = word;
    }
}

// The same with AVX2, eight pixels at a time: two groups of 12 bytes, one in each 128-bit lane, are
// shuffled into eight words. The loads reach 28 bytes on, so the last 10 pixels are left to the loop below.
__attribute__((target("avx2"))) void widen_row_avx2(const unsigned char* rgb, quint32* out, int w)
{
    const __m256i order = _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 2, 1, 0, -1,
                                           5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xff000000u));
    int x = 0;
    for (; x + 10 <= w; x += 8) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 3 * x));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 3 * x + 12));
        const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                            _mm256_or_si256(_mm256_shuffle_epi8(v, order), opaque));
    }
    for (; x < w; ++x) {
        const unsigned char* p = rgb + 3 * x;
        out[x] = 0xff000000u | (quint32(p[0]) << 16) | (quint32(p[1]) << 8) | p[2];
    }
}

#endif

// A new 24-bit image of `box`'s size, white, rows padded to whole 32-bit words as QImage requires of memory
// it is given, and a MuPDF pixmap over the same memory placed at `box` (a buffer of the pool, which the
// image owns). A null image for an empty box.
struct RgbTarget {
    QImage image;
    mu::Pixmap pixmap;
    size_t bytes = 0;
};
RgbTarget rgb_target(const fz_irect& box)
{
    const int w = box.x1 - box.x0;
    const int h = box.y1 - box.y0;
    if (w <= 0 || h <= 0)
        return {QImage(), mu::Pixmap(), 0};
    const qsizetype stride = (static_cast<qsizetype>(w) * 3 + 3) & ~qsizetype(3);
    if (stride > std::numeric_limits<int>::max())
        throw PdfError::invalid("No hay memoria suficiente para dibujar la hoja.");
    const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(h);
    unsigned char* data = BufferPool::instance().take(bytes);
    if (!data)
        throw PdfError::invalid("No hay memoria suficiente para dibujar la hoja.");
    QImage image(data, w, h, stride, QImage::Format_RGB888, BufferPool::give, data);
    mu::Pixmap pix(mu::call(fz_new_pixmap_with_data, mu::call(fz_device_rgb), w, h,
                            static_cast<fz_separations*>(nullptr), 0, static_cast<int>(stride), data));
    pix.get()->x = box.x0;
    pix.get()->y = box.y0;
    // White where the page has nothing.
    mu::call(fz_clear_pixmap_with_value, pix.get(), 255);
    return {std::move(image), std::move(pix), bytes};
}

// Renders the page through `m` as opaque RGB (white where the page has nothing) straight into the memory of
// a new 24-bit image. Nothing is copied or converted afterwards: the image owns MuPDF's samples. Qt draws
// such an image onto a 32-bit screen converting only the rows it paints, which costs less than widening
// every row here and copying the wider rows again on paint.
QImage render_rgb_direct(fz_page* page, fz_matrix m)
{
    RgbTarget target = rgb_target(fz_round_rect(fz_transform_rect(bounds(page), m)));
    if (target.image.isNull())
        return QImage();
    {
        mu::Device dev(mu::call(fz_new_draw_device, fz_identity, target.pixmap.get()));
        run_within_budget(page, dev.get(), m, target.bytes);
    }
    return std::move(target.image);
}

// Renders the page through `m` as opaque RGB (white where the page has nothing) and returns a deep copy of
// MuPDF's samples in `format`, so nothing refers to MuPDF's buffer once its pixmap is dropped here. The
// conversion is the copy: Qt's converters do it in one pass over the rows.
QImage render_rgb(fz_page* page, fz_matrix m, QImage::Format format)
{
    fz_colorspace* rgb = mu::call(fz_device_rgb);
    const fz_irect box = fz_round_rect(fz_transform_rect(bounds(page), m));
    mu::Pixmap pix(mu::call(fz_new_pixmap_with_bbox, rgb, box, static_cast<fz_separations*>(nullptr), 0));
    mu::call(fz_clear_pixmap_with_value, pix.get(), 255);
    {
        mu::Device dev(mu::call(fz_new_draw_device, fz_identity, pix.get()));
        const size_t bytes = static_cast<size_t>(std::max(0, box.x1 - box.x0)) *
                             static_cast<size_t>(std::max(0, box.y1 - box.y0)) * 4;
        run_within_budget(page, dev.get(), m, bytes);
    }
    const int w = mu::call(fz_pixmap_width, pix.get());
    const int h = mu::call(fz_pixmap_height, pix.get());
    const int n = mu::call(fz_pixmap_components, pix.get());
    const auto stride = static_cast<qsizetype>(mu::call(fz_pixmap_stride, pix.get()));
    const unsigned char* samples = mu::call(fz_pixmap_samples, pix.get());
    if (n != 3)
        throw PdfError::invalid("La hoja no se pudo dibujar en color RGB.");
    if (w <= 0 || h <= 0)
        return QImage();
    const QImage wrapped(samples, w, h, stride, QImage::Format_RGB888);
    QImage image = format == QImage::Format_RGB888 ? wrapped.copy() : wrapped.convertToFormat(format);
    if (image.isNull())
        throw PdfError::invalid("No hay memoria suficiente para dibujar la hoja.");
    return image;
}

bool is_space(int c)
{
    return c >= 0 && QChar::isSpace(static_cast<char32_t>(c));
}

// The recognition data name for a language tag by its primary subtag; nullptr for languages without data.
const char* tesseract_language(const std::string& tag)
{
    const std::string primary = tag.substr(0, tag.find('-'));
    if (primary == "es")
        return "spa";
    if (primary == "en")
        return "eng";
    return nullptr;
}

// Starts `api` with the first preferred language whose data is installed; false when there is none. A
// language whose data is missing or fails to load only moves on to the next one.
bool init_engine(tesseract::TessBaseAPI& api, const QString& folder)
{
    // TESSDATA_PREFIX is where Tesseract itself would look first; naming it here lets the check below
    // see the folder. Without either, Tesseract looks in its installed data.
    QString tessdata = folder.isEmpty() ? qEnvironmentVariable("TESSDATA_PREFIX") : folder;
    // A copy of the program that carries its own recognition data keeps it in tessdata/ under its
    // resource root.
    if (tessdata.isEmpty()) {
        const QString own = QString::fromStdU16String((resource_root() / "tessdata").u16string());
        if (QFileInfo(own).isDir())
            tessdata = own;
    }
    const QByteArray dir = QFileInfo(tessdata).absoluteFilePath().toLocal8Bit();
    const char* datapath = tessdata.isEmpty() ? nullptr : dir.constData();
    std::vector<std::string> failed;
    for (const char* tag : OCR_LANGUAGES) {
        const char* code = tesseract_language(tag);
        if (!code || std::find(failed.begin(), failed.end(), code) != failed.end())
            continue;
        // A known folder is checked first, so a missing language is passed over without the engine's
        // complaints on the error stream.
        const bool present = !datapath || QFileInfo::exists(tessdata + "/" + code + ".traineddata");
        bool ready = false;
        try {
            ready = present && api.Init(datapath, code) == 0;
        } catch (const std::exception&) {
            ready = false;
        }
        if (ready)
            return true;
        api.End();
        failed.push_back(code);
    }
    return false;
}

} // namespace

double screen_ratio()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? std::max(1.0, screen->devicePixelRatio()) : 1.0;
}

std::pair<double, double> page_base_size(fz_page* page, int rotate)
{
    return base_size(bounds(page), rotate);
}

PagePicture page_picture(double w, double h, double width, double screen)
{
    PagePicture picture;
    const double r0 = std::isfinite(screen) ? std::max(1.0, screen) : 1.0;
    width = std::isfinite(width) ? std::max(width, 1.0) : 1.0;
    picture.drawable = std::isfinite(w) && std::isfinite(h);
    w = picture.drawable ? std::max(w, 1.0) : 1.0;
    h = picture.drawable ? std::max(h, 1.0) : 1.0;
    picture.drawable = picture.drawable && std::max(w / h, h / w) <= MAX_PAGE_ASPECT;
    if (!picture.drawable) {
        const bool tall = h >= w;
        w = tall ? STAND_IN_SHORT : STAND_IN_LONG;
        h = tall ? STAND_IN_LONG : STAND_IN_SHORT;
    }
    // The width asked for, then no side longer than the bound.
    double s = width / w;
    s *= std::min({1.0, MAX_PICTURE_SIDE / (w * s), MAX_PICTURE_SIDE / (h * s)});
    const auto density = [&](double scale) {
        return std::min(r0, std::max(1.0, MAX_DEVICE_WIDTH / (w * scale)));
    };
    double r = density(s);
    if (w * h * s * s * r * r > MAX_PICTURE_PIXELS) {
        // The pixels grow with the scale where the density is the screen's or 1.0, and stay as they are
        // in between, where the bitmap is MAX_DEVICE_WIDTH wide whatever the scale. If that width holds the
        // page within the bound the scale ends where the density is 1.0; otherwise the page is drawn
        // narrower than that width, at the screen's density.
        const double at_device_width = double(MAX_DEVICE_WIDTH) * MAX_DEVICE_WIDTH * h / w;
        const double dense = r0 > 1.0 && at_device_width > MAX_PICTURE_PIXELS ? r0 : 1.0;
        s = std::sqrt(MAX_PICTURE_PIXELS / (w * h)) / dense;
        r = density(s);
    }
    picture.scale = s;
    picture.ratio = r;
    picture.size = QSizeF(w * s, h * s);
    return picture;
}

QPixmap page_pixmap(fz_page* page, int width, int rotate)
{
    const PagePicture picture = picture_of(page_base_size(page, rotate), width);
    check_drawable(picture);
    // The pixmap keeps MuPDF's 24-bit rows as they were drawn: converting them into Qt's 32-bit layout
    // here would be one more pass over every pixel and a third more memory.
    QPixmap pixmap =
        QPixmap::fromImage(render_rgb_direct(page, turn_and_scale(picture.scale * picture.ratio, rotate)),
                           Qt::NoFormatConversion);
    pixmap.setDevicePixelRatio(picture.ratio);
    return pixmap;
}

QPixmap blank_page_pixmap(const QRectF& bounds, int width, int rotate)
{
    const QSize size = page_pixmap_size(bounds, width, rotate);
    const fz_rect b = to_fz(bounds);
    const double ratio = picture_of(base_size(b, rotate), width).ratio;
    QPixmap blank(std::max(1, qRound(size.width() * ratio)), std::max(1, qRound(size.height() * ratio)));
    blank.fill(Qt::white);
    blank.setDevicePixelRatio(ratio);
    return blank;
}

RecordedPage::RecordedPage(RecordedPage&& other) noexcept
{
    *this = std::move(other);
}

RecordedPage& RecordedPage::operator=(RecordedPage&& other) noexcept
{
    if (this != &other) {
        if (_list)
            fz_drop_display_list(mu::ctx(), _list);
        _list = std::exchange(other._list, nullptr);
        std::copy(std::begin(other._m), std::end(other._m), std::begin(_m));
        std::copy(std::begin(other._box), std::end(other._box), std::begin(_box));
        _ratio = other._ratio;
    }
    return *this;
}

// The list is shared with MuPDF's own reference counting, so the calling thread's context drops it.
RecordedPage::~RecordedPage()
{
    if (_list)
        fz_drop_display_list(mu::ctx(), _list);
}

RecordedPage record_page(fz_page* page, int width, int rotate)
{
    const PagePicture picture = picture_of(page_base_size(page, rotate), width);
    check_drawable(picture);
    const double r = picture.ratio;
    const fz_matrix m = turn_and_scale(picture.scale * r, rotate);
    const fz_rect area = bounds(page);
    const fz_irect box = fz_round_rect(fz_transform_rect(area, m));
    RecordedPage recorded;
    recorded._list = mu::call(fz_new_display_list, area);
    recorded._m[0] = m.a;
    recorded._m[1] = m.b;
    recorded._m[2] = m.c;
    recorded._m[3] = m.d;
    recorded._m[4] = m.e;
    recorded._m[5] = m.f;
    recorded._box[0] = box.x0;
    recorded._box[1] = box.y0;
    recorded._box[2] = box.x1;
    recorded._box[3] = box.y1;
    recorded._ratio = r;
    const size_t bytes = static_cast<size_t>(std::max(0, box.x1 - box.x0)) *
                         static_cast<size_t>(std::max(0, box.y1 - box.y0)) * 3;
    mu::Device dev(mu::call(fz_new_list_device, recorded._list));
    // Recorded in the page's own space; the drawing applies the matrix, as page_pixmap's rendering does.
    run_within_budget(page, dev.get(), fz_identity, bytes);
    return recorded;
}

DrawnPage draw_recorded(const RecordedPage& recorded)
{
    if (recorded.empty())
        return {};
    const fz_irect box{recorded._box[0], recorded._box[1], recorded._box[2], recorded._box[3]};
    const fz_matrix m{recorded._m[0], recorded._m[1], recorded._m[2],
                      recorded._m[3], recorded._m[4], recorded._m[5]};
    RgbTarget target = rgb_target(box);
    if (target.image.isNull())
        return {QImage(), recorded._ratio};
    {
        mu::Device dev(mu::call(fz_new_draw_device, fz_identity, target.pixmap.get()));
        within_budget(
            [&](fz_cookie* cookie) {
                mu::call(fz_run_display_list, recorded._list, dev.get(), m, fz_infinite_rect, cookie);
                mu::call(fz_close_device, dev.get());
            },
            target.bytes);
    }
    return {std::move(target.image), recorded._ratio};
}

QPixmap drawn_pixmap(DrawnPage drawn)
{
    QPixmap pixmap = QPixmap::fromImage(std::move(drawn.image), Qt::NoFormatConversion);
    pixmap.setDevicePixelRatio(drawn.ratio);
    return pixmap;
}

void widen_rgb_row(const unsigned char* rgb, quint32* out, int count)
{
#ifdef BRISVANE_WIDEN_SIMD
    static const bool avx2 = __builtin_cpu_supports("avx2");
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (avx2) {
        widen_row_avx2(rgb, out, count);
        return;
    }
    if (ssse3) {
        widen_row_ssse3(rgb, out, count);
        return;
    }
#endif
    for (int x = 0; x < count; ++x) {
        const unsigned char* p = rgb + 3 * x;
        out[x] = 0xff000000u | (quint32(p[0]) << 16) | (quint32(p[1]) << 8) | p[2];
    }
}

QPixmap rgb32_pixmap(const QPixmap& pixmap)
{
    const QImage image = pixmap.toImage();
    if (image.format() != QImage::Format_RGB888)
        return pixmap;
    QImage wide(image.size(), QImage::Format_RGB32);
    if (wide.isNull())
        return pixmap;
    for (int y = 0; y < image.height(); ++y)
        widen_rgb_row(image.constScanLine(y), reinterpret_cast<quint32*>(wide.scanLine(y)), image.width());
    QPixmap out = QPixmap::fromImage(std::move(wide));
    out.setDevicePixelRatio(pixmap.devicePixelRatio());
    return out;
}

QSize page_pixmap_size(const QRectF& bounds, int width, int rotate)
{
    // The same scale, ratio and matrix as page_pixmap, and MuPDF's own rounding of the page box.
    const fz_rect b = to_fz(bounds);
    const PagePicture picture = picture_of(base_size(b, rotate), width);
    if (!picture.drawable)
        return {std::max(1, qRound(picture.size.width())), std::max(1, qRound(picture.size.height()))};
    const double r = picture.ratio;
    const fz_irect box = fz_round_rect(fz_transform_rect(b, turn_and_scale(picture.scale * r, rotate)));
    const int w = std::max(0, box.x1 - box.x0);
    const int h = std::max(0, box.y1 - box.y0);
    return {qRound(w / r), qRound(h / r)};
}

WordList pdf_words(fz_page* page, int width, int rotate)
{
    const fz_rect b = bounds(page);
    const PagePicture picture = picture_of(base_size(b, rotate), width);
    if (!picture.drawable)
        return {};
    const fz_matrix m = turn_and_scale(picture.scale, rotate);
    const fz_rect origin = fz_transform_rect(b, m);

    // Ligatures are expanded so copied text reads as letters; characters wholly outside the page are
    // dropped, so every box lies on the rendered page.
    fz_stext_options options{};
    options.flags = FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_MEDIABOX_CLIP;
    mu::StextPage text(mu::call(fz_new_stext_page, b));
    {
        mu::Device dev(
            mu::call(fz_new_stext_device, text.get(), static_cast<const fz_stext_options*>(&options)));
        run_within_budget(page, dev.get(), fz_identity);
    }

    WordList words;
    std::u32string chars;
    fz_rect box{};
    auto flush = [&] {
        if (chars.empty())
            return;
        const QString word = QString::fromUcs4(chars.data(), static_cast<qsizetype>(chars.size())).trimmed();
        chars.clear();
        if (word.isEmpty())
            return;
        const fz_rect r = fz_transform_rect(box, m);
        const int w = std::max(1, round_even(static_cast<double>(r.x1) - r.x0));
        const int h = std::max(1, round_even(static_cast<double>(r.y1) - r.y0));
        words.push_back({word, QRect(round_even(static_cast<double>(r.x0) - origin.x0),
                                     round_even(static_cast<double>(r.y0) - origin.y0), w, h)});
    };

    // A word is a run of non-blank characters within one line; its box is the union of theirs.
    for (const fz_stext_block* block = text.get()->first_block; block; block = block->next) {
        if (block->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        for (const fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
            for (const fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
                if (is_space(ch->c)) {
                    flush();
                    continue;
                }
                const fz_rect r = fz_rect_from_quad(ch->quad);
                if (chars.empty()) {
                    box = r;
                } else {
                    box.x0 = std::min(box.x0, r.x0);
                    box.y0 = std::min(box.y0, r.y0);
                    box.x1 = std::max(box.x1, r.x1);
                    box.y1 = std::max(box.y1, r.y1);
                }
                chars.push_back(static_cast<char32_t>(ch->c));
            }
            flush();
        }
    }
    return words;
}

OcrResult _ocr_result(const QImage& image, const QString& tessdata, int budget_ms)
{
    const auto start = std::chrono::steady_clock::now();
    tesseract::TessBaseAPI api;
    if (!init_engine(api, tessdata))
        throw PdfError::invalid(OCR_SIN_IDIOMA);

    OcrResult result;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    if (rgb.isNull() || rgb.width() <= 0 || rgb.height() <= 0)
        return result;

    // Whole-page layout analysis, so columns and separate blocks come out in reading order.
    api.SetPageSegMode(tesseract::PSM_AUTO);
    api.SetImage(rgb.constBits(), rgb.width(), rgb.height(), 3, static_cast<int>(rgb.bytesPerLine()));
    const int ppi = static_cast<int>(std::lround(rgb.dotsPerMeterX() * 0.0254));
    if (ppi > 0)
        api.SetSourceResolution(ppi);
    // Loading the language data took part of the budget.
    const long long left = budget_ms - ms_since(start);
    if (left <= 0)
        throw PdfError::invalid(OCR_TOO_SLOW);
    tesseract::ETEXT_DESC monitor;
    monitor.set_deadline_msecs(static_cast<int32_t>(left));
    if (api.Recognize(&monitor) != 0)
        throw PdfError::invalid(monitor.deadline_exceeded() ? OCR_TOO_SLOW
                                                            : "El reconocimiento de texto falló.");

    const std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it)
        return result;
    constexpr auto WORD = tesseract::RIL_WORD;
    do {
        if (it->Empty(WORD))
            continue;
        if (result.lines.empty() || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE))
            result.lines.emplace_back();
        OcrWord word;
        const std::unique_ptr<char[]> text(it->GetUTF8Text(WORD));
        if (text)
            word.text = QString::fromUtf8(text.get());
        int left = 0, top = 0, right = 0, bottom = 0;
        if (it->BoundingBox(WORD, &left, &top, &right, &bottom))
            word.rect = QRectF(left, top, right - left, bottom - top);
        result.lines.back().words.push_back(std::move(word));
    } while (it->Next(WORD));
    return result;
}

double _ocr_scale(double w, double h, int display_width)
{
    const double target =
        std::min(OCR_MAX_SIDE, std::max(std::trunc(display_width * 1.6), std::trunc(w * 2.5)));
    return std::min(target / std::max(w, 1.0), OCR_MAX_SIDE / std::max(h, 1.0));
}

WordList ocr_words(fz_page* page, int display_width, int rotate, const QString& tessdata)
{
    const auto start = std::chrono::steady_clock::now();
    const auto [w, h] = page_base_size(page, rotate);
    // A page that cannot be shown is not recognized either; the recognition image is bounded by its own
    // rule below.
    check_drawable(page_picture(w, h, display_width, 1.0));
    const double s = _ocr_scale(w, h, display_width);
    QImage image = render_rgb(page, turn_and_scale(s, rotate), QImage::Format_RGB888);
    // The rendering's resolution, so the engine need not guess it from the letters.
    const int dots_per_meter = static_cast<int>(std::lround(72.0 * s / 0.0254));
    image.setDotsPerMeterX(dots_per_meter);
    image.setDotsPerMeterY(dots_per_meter);
    const double f = display_width / static_cast<double>(std::max(image.width(), 1));

    // The recognition has what the rendering left of the budget.
    const OcrResult result = _ocr_result(image, tessdata, static_cast<int>(OCR_BUDGET_MS - ms_since(start)));

    WordList words;
    for (const OcrLine& line : result.lines) {
        for (const OcrWord& word : line.words) {
            const QString text = word.text.trimmed();
            if (text.isEmpty())
                continue;
            const QRectF r = word.rect.value_or(QRectF(0, 0, 1, 1));
            words.push_back({text, QRect(round_even(r.x() * f), round_even(r.y() * f),
                                         round_even(std::max(1.0, r.width() * f)),
                                         round_even(std::max(1.0, r.height() * f)))});
        }
    }
    return words;
}

} // namespace brisvane
