// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Turns one page of an open MuPDF document into what the windows show: a pixmap of a requested on-screen
// width and the page's words with boxes in exactly that pixmap's logical pixels, read from the text layer
// (pdf_words) or recognized in a rendering of the page (ocr_words, for scanned pages).
//
// All functions are stateless and cache nothing: every call renders or extracts afresh on the calling
// thread, with that thread's MuPDF context (the page must have been loaded on the same thread). Errors of
// MuPDF (a damaged page) arrive as PdfError; nothing here catches them. No widget is needed, but
// page_pixmap needs a QGuiApplication, as every QPixmap does.
//
// A rotation is an extra clockwise turn in degrees (0, 90, 180 or 270) on top of the page's own /Rotate.
// Widths and boxes are Qt logical pixels; page sizes are points of the page's bounds as MuPDF reports them.

#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

struct fz_page;
struct fz_display_list;

namespace brisvane {

// One word of a page: text without leading or trailing white space (never empty) and its box in logical
// pixels of the rendered page, from its top-left corner; width and height are at least 1.
struct PageWord {
    QString text;
    QRect box;
};

// Words in reading order: MuPDF's extraction order for pdf_words, the recognizer's order of lines and
// words for ocr_words.
using WordList = std::vector<PageWord>;

// How long drawing or reading one page may take, in milliseconds. MuPDF stops a page that takes longer (a
// file built to be slow to draw: a small file whose page unpacks into millions of drawing operations, or
// one stream that inflates to gigabytes), and page_pixmap, pdf_words and ocr_words then fail with
// RENDER_TOO_SLOW, as for a page that cannot be drawn. They fail the same way, at once, for a page that
// would need far more memory than its bitmap or that holds an image too large to decode (see
// mu::WorkLimits): a decompression bomb costs at most a few seconds.
inline constexpr int RENDER_BUDGET_MS = 3000;
inline constexpr const char* RENDER_TOO_SLOW = "La hoja tarda demasiado en dibujarse.";

// Bounds of every picture made from a page's size: the viewer's sheets and thumbnails, the cards and the
// large view of the page tools, the blank pages that stand in for pages that cannot be drawn, print images
// and recognition images. A page's size is whatever its file says (a media box of 2^31 points takes 30
// bytes), so without them one file could ask for pictures of any size.
//
// The widest bitmap drawn at more than one device pixel per logical pixel: past it the density goes down
// (to 1.0 at the least), so sharpness is given up first.
inline constexpr int MAX_DEVICE_WIDTH = 6000;
// The most pixels a picture holds at the density it is drawn at: 192 MB in 24-bit rows, 256 MB in 32-bit
// ones, so that no picture, nor the copy a label makes to show it on a screen of its density, needs more
// than MuPDF may spend on a page beside its bitmap (512 MB). A sheet 6000 pixels wide of any common paper
// size fits.
inline constexpr double MAX_PICTURE_PIXELS = 64e6;
// The most logical pixels on either side of a picture: room for the largest page the PDF format itself
// allows (14 400 points, 200 inches) at 227 %, or A0 at 500 %, and within the 16-bit coordinates that
// parts of Qt's painting keep.
inline constexpr int MAX_PICTURE_SIDE = 32767;
// The most a page's long side may be times its short side to be drawn. Long receipts and web pages saved
// as one page are a few tens of times as long as they are wide; a page of 1 × 10^6 points is a fault, or
// built to exhaust memory, and is shown as a blank sheet of A4 proportions in its orientation (and counts
// as unreadable).
inline constexpr double MAX_PAGE_ASPECT = 100.0;
// The error of a page that cannot be drawn within those bounds.
inline constexpr const char* PAGE_TOO_LARGE = "La hoja tiene unas medidas que no se pueden mostrar.";

// What a picture of a page of w × h points (after the turn) asked `width` logical pixels wide becomes on a
// screen of density `screen`: the page scaled so that it is `width` wide, unless that breaks a bound above,
// in which case it is scaled down to fit them, its proportions kept. A page outside MAX_PAGE_ASPECT, or whose
// size is not a finite number, is not drawable: the size and density are then those of the blank sheet
// that stands in for it, an A4 sheet `width` wide, upright for a tall page and lying for a wide one.
// Sides below one point count as one point, and a width below 1 as 1.
struct PagePicture {
    bool drawable = false;
    // Logical pixels per point (of the stand-in's A4 points when not drawable).
    double scale = 1.0;
    // Device pixels per logical pixel: the screen's, lowered to keep the bitmap within MAX_DEVICE_WIDTH
    // device pixels, never below 1.0.
    double ratio = 1.0;
    // The logical size, before MuPDF's rounding of the page box to whole pixels.
    QSizeF size;
};
PagePicture page_picture(double w, double h, double width, double screen);

// The device pixel ratio of the primary screen, never below 1.0; 1.0 without a primary screen.
double screen_ratio();

// The page's bounds (width, height) in points, swapped when `rotate` is not a multiple of 180.
std::pair<double, double> page_base_size(fz_page* page, int rotate = 0);

// The page turned by `rotate`, `width` logical pixels wide (height in proportion), rendered opaque RGB at
// the screen's pixel density and tagged with it as device pixel ratio, within the bounds of page_picture:
// the density is lowered so that the bitmap is at most MAX_DEVICE_WIDTH device pixels wide, down to 1.0 (a
// wider `width` is rendered at ratio 1), and a page that would still be larger than MAX_PICTURE_SIDE or
// MAX_PICTURE_PIXELS (a long page at a high zoom) is drawn smaller, its proportions kept. The pixmap holds
// MuPDF's 24-bit rows as drawn (QImage::Format_RGB888); Qt converts the rows it paints. The pixmap owns
// its pixels. Throws PdfError (PAGE_TOO_LARGE) at once for a page that is not drawable (page_picture), and
// (RENDER_TOO_SLOW) for a page that takes longer than RENDER_BUDGET_MS.
QPixmap page_pixmap(fz_page* page, int width, int rotate = 0);

// A white pixmap of the size and density of page_pixmap(page, width, rotate) for a page whose bounds are
// `bounds` (or of the blank sheet that stands in for it, when it is not drawable): what a page that cannot
// be drawn shows. Never larger than page_picture allows.
QPixmap blank_page_pixmap(const QRectF& bounds, int width, int rotate = 0);

// A bitmap drawn from a RecordedPage: page_pixmap's 24-bit rows (QImage::Format_RGB888) and the device pixel
// ratio the pixmap gets.
struct DrawnPage {
    QImage image;
    double ratio = 1.0;
};

class RecordedPage;
// Records the page's drawing operations for the size and density of page_pixmap(page, width, rotate), on
// the thread that loaded the page. Throws PdfError as page_pixmap does; the recording has a budget of
// RENDER_BUDGET_MS of its own.
RecordedPage record_page(fz_page* page, int width, int rotate = 0);
// Draws a recorded page on the calling thread, any thread, with the same pixels page_pixmap gives. Throws
// PdfError (RENDER_TOO_SLOW) when the drawing takes longer than RENDER_BUDGET_MS or hits mu::WorkLimits.
DrawnPage draw_recorded(const RecordedPage& recorded);

// A page's drawing operations recorded by record_page, so the bitmap can be drawn on another thread while
// the page's document stays on its own: MuPDF's display list of the page, which refers to nothing of the
// document. Move-only; empty when default-made. It may be dropped on any thread.
class RecordedPage {
public:
    RecordedPage() = default;
    RecordedPage(RecordedPage&& other) noexcept;
    RecordedPage& operator=(RecordedPage&& other) noexcept;
    RecordedPage(const RecordedPage&) = delete;
    RecordedPage& operator=(const RecordedPage&) = delete;
    ~RecordedPage();

    bool empty() const { return _list == nullptr; }

private:
    friend RecordedPage record_page(fz_page* page, int width, int rotate);
    friend DrawnPage draw_recorded(const RecordedPage& recorded);
    fz_display_list* _list = nullptr;
    // The matrix from page space to the bitmap's pixels, the bitmap's box and its device pixel ratio.
    float _m[6] = {1, 0, 0, 1, 0, 0};
    int _box[4] = {0, 0, 0, 0};
    double _ratio = 1.0;
};

// The pixmap of a drawn page, as page_pixmap returns it (on the main thread: a QPixmap lives there).
QPixmap drawn_pixmap(DrawnPage drawn);

// Writes `count` pixels of 24-bit RGB (3 bytes each, the rows of page_pixmap) as the 32-bit words 0xffRRGGBB
// of Qt's opaque screen layout (QImage::Format_RGB32).
void widen_rgb_row(const unsigned char* rgb, quint32* out, int count);

// `pixmap` with the same pixels and device pixel ratio in Qt's 32-bit opaque layout, which Qt paints by
// plain copies: for a page_pixmap that a widget paints again and again as a whole (a thumbnail on a
// label), where Qt would convert the 24-bit rows anew on every paint. A pixmap in another layout is
// returned as it is.
QPixmap rgb32_pixmap(const QPixmap& pixmap);

// The size in logical pixels, rounded to whole pixels, of page_pixmap(page, width, rotate) for a page whose
// bounds (as MuPDF reports them, in points) are `bounds`, worked out without rendering: the size a sheet
// showing that pixmap has, so an owner can lay out pages before it renders them. For a page that is not
// drawable, the size of the blank sheet that stands in for it.
QSize page_pixmap_size(const QRectF& bounds, int width, int rotate = 0);

// The words of the page's text layer with boxes in the logical pixels of page_pixmap(page, width, rotate).
// Coordinates are rounded half to even. A page without a text layer, or one that is not drawable, gives an
// empty list. Throws PdfError (RENDER_TOO_SLOW) for a page whose reading takes longer than
// RENDER_BUDGET_MS.
WordList pdf_words(fz_page* page, int width, int rotate = 0);

// One recognized word: its text (null when the engine gave none) and its rectangle in pixels of the
// recognition image (absent when the engine gave none).
struct OcrWord {
    QString text;
    std::optional<QRectF> rect;
};
struct OcrLine {
    std::vector<OcrWord> words;
};
// Lines in the engine's order, words in their order within each line.
struct OcrResult {
    std::vector<OcrLine> lines;
};

// The language tags tried for recognition, in order of preference.
inline constexpr const char* OCR_LANGUAGES[] = {"es-MX", "es-ES", "es", "en-US", "en"};

// Shown when none of OCR_LANGUAGES has recognition data installed.
inline constexpr const char* OCR_SIN_IDIOMA =
    "Windows no tiene un idioma de OCR instalado. Activa el reconocimiento de texto en español.";

// How long recognizing one page may take, in milliseconds, its rendering included: as long as drawing it.
// Tesseract stops between words once it has passed; its layout analysis, before the words, cannot be
// stopped (an image of noise holds it for seconds).
inline constexpr int OCR_BUDGET_MS = RENDER_BUDGET_MS;
inline constexpr const char* OCR_TOO_SLOW = "El reconocimiento de texto tarda demasiado.";

// Recognizes the text of an image (any format; converted to 24-bit RGB) with Tesseract, using the first
// tag of OCR_LANGUAGES whose recognition data is installed. The data is looked for in `tessdata` when it
// is given, else in TESSDATA_PREFIX, else in tessdata/ under the resource root when the program carries
// that folder, else in Tesseract's installed data. The image's
// dots per meter, when set, tell the engine its resolution. Throws PdfError with OCR_SIN_IDIOMA when no
// language can be used, with OCR_TOO_SLOW when the recognition of the words goes on past `budget_ms`
// (counted from the call), and PdfError when the engine fails. Blocks until recognition has finished.
OcrResult _ocr_result(const QImage& image, const QString& tessdata = {}, int budget_ms = OCR_BUDGET_MS);

// The scale, in pixels per point, of the recognition image of a page of w × h points (after the turn) for
// a sheet `display_width` logical pixels wide: the image is at least 1.6 times the sheet width and 2.5
// pixels per point wide, but at most 2400 pixels wide and 2400 pixels high.
double _ocr_scale(double w, double h, int display_width);

// The words of a scanned page for a sheet `display_width` logical pixels wide showing the page turned by
// `rotate`: the page is rendered turned, at least 1.6 times the sheet width and 2.5 pixels per point but
// at most 2400 × 2400 pixels, recognized with _ocr_result, and the boxes are scaled to the sheet and
// rounded half to even. Blank words are left out; a word without a rectangle gets a 1 × 1 box at the
// top-left corner. The rendering and the recognition together have OCR_BUDGET_MS. Throws PdfError as
// page_pixmap and _ocr_result do (RENDER_TOO_SLOW, OCR_TOO_SLOW), on MuPDF errors, and (PAGE_TOO_LARGE) for
// a page that is not drawable (page_picture).
WordList ocr_words(fz_page* page, int display_width, int rotate = 0, const QString& tessdata = {});

} // namespace brisvane
