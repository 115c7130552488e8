// SPDX-License-Identifier: AGPL-3.0-or-later
#include "controllers/printing.h"

#include "views/chrome.h"
#include "views/dialogs.h"
#include "views/overlay.h"
#include "views/render.h"

#include "models/mupdf.h"
#include "models/pdf_error.h"
#include "models/safe_output.h"
#include "models/written_pdf.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPrinter>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>

namespace brisvane {
namespace {

const char* const START_FAILED = "No se pudo iniciar la impresión.";
const char* const PRINTER_FAILED = "La impresora devolvió un error.";
const char* const NO_MEMORY = "No hay memoria suficiente para imprimir.";
const char* const UNEXPECTED = "Error inesperado al imprimir.";

// Pages are rendered at most at this resolution (dots per inch).
constexpr int MAX_DPI = 300;
// A page far larger than the sheet is rendered with no more pixels than this many printable areas hold at
// the rendering resolution: it is shrunk onto the sheet anyway, and a poster-sized page at full resolution
// would need gigabytes.
constexpr double MAX_AREAS_PER_IMAGE = 4.0;
// What MuPDF may allocate for a page beside its image: as for the pages shown on screen.
constexpr size_t MEMORY_MARGIN = size_t(512) << 20;
constexpr size_t LAYERS = 6;

QString file_name(const QString& path)
{
    return QFileInfo(path).fileName();
}

fz_colorspace* bgr(fz_context* c)
{
    return fz_device_bgr(c);
}

// The error of a page whose contents the file does not hold (see contents_lost).
const char* const CONTENTS_LOST = "Falta el contenido de la hoja.";

// Whether a PDF page names contents that its file does not hold: a reference to an object that is not
// there, or not a stream, as a file cut short leaves them. MuPDF draws such a page blank, without an error.
// A page without contents is blank by design and passes.
int contents_lost(fz_context* c, fz_page* page)
{
    pdf_page* p = pdf_page_from_fz_page(c, page);
    if (!p)
        return 0;
    pdf_obj* contents = pdf_dict_get(c, p->obj, PDF_NAME(Contents));
    if (!contents)
        return 0;
    if (pdf_is_array(c, contents)) {
        const int n = pdf_array_len(c, contents);
        for (int i = 0; i < n; ++i)
            if (!pdf_is_stream(c, pdf_array_get(c, contents, i)))
                return 1;
        return 0;
    }
    return pdf_is_indirect(c, contents) && !pdf_is_stream(c, contents);
}

// What fz_new_pixmap_from_page does for `page` through `ctm`, into `pix`, which covers the page's box:
// white where the page has nothing, drawn watching `cookie`, so that a deadline or a cancel stops the page
// between its drawing operations.
void draw_page_into(fz_context* c, fz_page* page, fz_matrix ctm, fz_pixmap* pix, fz_cookie* cookie)
{
    fz_device* dev = nullptr;
    fz_var(dev);
    fz_try(c)
    {
        fz_clear_pixmap_with_value(c, pix, 255);
        dev = fz_new_draw_device(c, ctm, pix);
        fz_run_page(c, page, dev, fz_identity, cookie);
        fz_close_device(c, dev);
    }
    fz_always(c)
    {
        fz_drop_device(c, dev);
    }
    fz_catch(c)
    {
        fz_rethrow(c);
    }
}

// Page `index` of `doc` as an RGB image, turned clockwise by `turn` degrees and scaled by `scale`, except
// that an image of more than `max_pixels` pixels is scaled down to that many, and that it stays within the
// bounds of every picture of a page (page_picture: each side, the pixels in all). Throws PdfError
// (PAGE_TOO_LARGE) for a page of proportions no picture shows. The page is loaded and drawn within
// RENDER_BUDGET_MS, watching `cookie`; throws PdfError (RENDER_TOO_SLOW, or mu::LOAD_TOO_SLOW while the page
// loads) when the budget ran out or the cookie was aborted. The page is drawn into `canvas`, whose memory
// serves page after page while their size stays (a page image of 300 dpi is some 35 MB: taken anew for
// every page and given back, its memory would cost the job more time in the system than the drawing); the
// image returned shares it, and must be let go before the next page is drawn. The pixels are 32-bit
// (QImage::Format_RGB32, which is MuPDF's opaque BGRA): the painter's engines take them as they are, where
// a 24-bit image is first converted, another page's worth of memory every page.
QImage render_page(const mu::Document& doc, int index, int turn, double scale, double max_pixels,
                   fz_cookie* cookie, QImage& canvas)
{
    const mu::WorkLimits budget(cookie, SIZE_MAX, UINT64_MAX, RENDER_BUDGET_MS);
    mu::Page page(mu::load_page(doc.get(), index));
    if (mu::call(contents_lost, page.get()))
        throw PdfError::invalid(CONTENTS_LOST);
    const fz_rect bounds = mu::call(fz_bound_page, page.get());
    const fz_rect turned = fz_transform_rect(bounds, fz_rotate(static_cast<float>(turn)));
    const double page_w = double(turned.x1) - turned.x0;
    const double page_h = double(turned.y1) - turned.y0;
    const double pixels = page_w * page_h * scale * scale;
    if (pixels > max_pixels)
        scale *= std::sqrt(max_pixels / pixels);
    // The image is drawn in the printer's pixels: one pixel of the picture is one of the image.
    const PagePicture picture = page_picture(page_w, page_h, page_w * scale, 1.0);
    if (!picture.drawable)
        throw PdfError::invalid(PAGE_TOO_LARGE);
    scale = picture.scale;
    const fz_matrix ctm = fz_pre_rotate(fz_scale(float(scale), float(scale)), static_cast<float>(turn));
    // A page built as a decompression bomb (an image of billions of pixels in a few bytes) would hold the
    // job for minutes or take gigabytes: MuPDF gets the memory of the image plus room for the page's fonts,
    // images and layers, and refuses images too large to decode. Past that the page fails as one for
    // which memory ran out.
    const auto image_bytes = static_cast<size_t>(picture.size.width() * picture.size.height()) * 4;
    const fz_irect box = fz_round_rect(fz_transform_rect(bounds, ctm));
    const int w = box.x1 - box.x0;
    const int h = box.y1 - box.y0;
    if (w <= 0 || h <= 0)
        return {};
    if (canvas.width() != w || canvas.height() != h) {
        canvas = QImage(); // the old page's memory goes before the new one is taken
        canvas = QImage(w, h, QImage::Format_RGB32);
        if (canvas.isNull())
            throw std::bad_alloc();
    }
    mu::Pixmap pix(mu::call(fz_new_pixmap_with_data, mu::call(bgr), w, h,
                            static_cast<fz_separations*>(nullptr), 1, static_cast<int>(canvas.bytesPerLine()),
                            canvas.bits()));
    pix.get()->x = box.x0;
    pix.get()->y = box.y0;
    bool exceeded = false;
    bool stopped = false;
    {
        const mu::WorkLimits limits(cookie, MEMORY_MARGIN + LAYERS * image_bytes);
        try {
            mu::call(draw_page_into, page.get(), ctm, pix.get(), cookie);
        } catch (const PdfError&) {
            if (!limits.stopped())
                throw;
        }
        exceeded = limits.exceeded();
        stopped = limits.stopped();
    }
    if (exceeded)
        throw std::bad_alloc();
    if (stopped)
        throw PdfError::invalid(RENDER_TOO_SLOW);
    return canvas;
}

// A failure of the job: `text` is what the user reads.
[[noreturn]] void fail(const QString& text)
{
    throw PdfError::invalid(text.toStdString());
}

QString pages_text(std::int64_t n)
{
    return n == 1 ? QStringLiteral("1 hoja") : QStringLiteral("%1 hojas").arg(n);
}

// A Spanish lead with the library's text after it in parentheses, where it gave one.
QString with_detail(const QString& lead, const std::string& detail)
{
    return detail.empty() ? lead : lead + QStringLiteral(" (") + QString::fromStdString(detail) + u')';
}

// Why the file `name` could not be read, from the text of the error raised while opening or counting it.
// The wrapper's own texts about a whole file are Spanish already and take the name after them, as in
// "El árbol de páginas del PDF está dañado: informe.pdf"; a library's text follows a Spanish lead.
QString reading_failure(const QString& name, const std::string& what)
{
    if (what == mu::LOAD_TOO_SLOW || what == mu::DAMAGED_TREE)
        return QString::fromStdString(what).chopped(1) + QStringLiteral(": ") + name;
    return with_detail(QStringLiteral("No se pudo leer el PDF: ") + name, what);
}

// Why page `page` (from 1) of the file `name` could not be drawn; `what` is the error's text, if any.
QString page_failure(const QString& name, int page, const std::string& what)
{
    if (what == mu::LOAD_TOO_SLOW)
        return QStringLiteral("La hoja %1 de %2 tarda demasiado en abrirse.").arg(page).arg(name);
    if (what == RENDER_TOO_SLOW)
        return QStringLiteral("La hoja %1 de %2 tarda demasiado en dibujarse.").arg(page).arg(name);
    if (what == CONTENTS_LOST)
        return QStringLiteral("Falta el contenido de la hoja %1 de %2.").arg(page).arg(name);
    return with_detail(QStringLiteral("No se pudo dibujar la hoja %1 de %2").arg(page).arg(name), what);
}

// Opens an item's file on the worker thread and counts its pages into `pages`. Throws PdfError with the
// text for the user, naming the file: it is gone, cannot be read, needs a password, or holds another
// number of pages than its item says (it changed since the caller opened it).
mu::Document open_item(const PrintItem& item, int& pages)
{
    const QString name = file_name(item.path);
    mu::Document doc;
    bool locked = false;
    // Opening and counting the file end within one budget.
    const mu::WorkLimits opening(nullptr, SIZE_MAX, UINT64_MAX, mu::LOAD_BUDGET_MS);
    try {
        doc = mu::open_document(item.path.toStdString());
        locked = mu::call(fz_needs_password, doc.get()) != 0;
        if (!locked)
            pages = mu::checked_page_count(doc);
    } catch (const PdfError& e) {
        if (!QFileInfo::exists(item.path))
            fail(QStringLiteral("No existe el archivo: ") + name);
        fail(reading_failure(name, opening.stopped() ? mu::LOAD_TOO_SLOW : e.what()));
    } catch (const std::bad_alloc&) {
        fail(QStringLiteral("No hay memoria suficiente para imprimir %1.").arg(name));
    }
    if (locked)
        fail(QStringLiteral("%1 está protegido con contraseña.").arg(name));
    if (item.pages >= 0 && pages != item.pages)
        fail(QStringLiteral("El PDF cambió desde que se abrió: %1 (tiene %2 en lugar de %3)")
                 .arg(name, pages_text(pages), QString::number(item.pages)));
    return doc;
}

std::string utf8(const std::filesystem::path& p)
{
    const std::u8string u = p.u8string();
    return {u.begin(), u.end()};
}

// Reads back the PDF the printer wrote under `output`'s hidden name and gives it its name when it holds
// the `sheets` painted, each of which loads. Throws PdfError naming the file otherwise; the file is then
// left to `output`, which removes it.
void keep_written(SafeOutput& output, int sheets, const std::string& shown)
{
    mu::Buffer bytes;
    try {
        bytes = mu::Buffer(mu::call(fz_read_file, utf8(output.temp_path()).c_str()));
    } catch (const PdfError& e) {
        throw PdfError::invalid("No se pudo escribir el archivo: " + shown + " (" + e.what() + ")");
    }
    unsigned char* data = nullptr;
    const size_t size = mu::call(fz_buffer_storage, bytes.get(), &data);
    check_written_pdf(data, size, sheets, shown);
    output.commit();
}

} // namespace

struct PrintJob::Abort {
    fz_cookie cookie{};
};

PrintJob::PrintJob(std::unique_ptr<QPrinter> printer, std::vector<PrintItem> items, int first, int last,
                   QObject* parent)
    : QThread(parent), printer(std::move(printer)), items(std::move(items)), first(first), last(last),
      _abort(std::make_unique<Abort>())
{
    // Leaving the event loop (the main window closed) stops the job before the program goes on to exit,
    // whoever owns the job: the worker must not outlive what it prints with.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &PrintJob::stop);
}

PrintJob::~PrintJob()
{
    stop();
}

void PrintJob::request_stop() noexcept
{
    cancelled.store(true);
    // MuPDF reads the flag as a plain int of its cookie, between drawing operations; the worker's limits
    // read it at every allocation and refill.
    std::atomic_ref<int>(_abort->cookie.abort).store(1, std::memory_order_relaxed);
}

void PrintJob::stop()
{
    request_stop();
    wait();
}

void PrintJob::run()
{
    try {
        _print();
    } catch (...) {
        // _print reports its own failures; this only keeps anything else from ending the program.
        Q_EMIT failed(QString::fromUtf8(UNEXPECTED));
    }
}

void PrintJob::_print()
{
    // A printer that writes a PDF file writes it under a hidden name beside it; the file takes its name only
    // once every sheet of the range was painted and the file read back holds them all.
    const QString target = printer->outputFileName();
    const bool to_file = printer->outputFormat() == QPrinter::PdfFormat && !target.isEmpty();
    std::optional<SafeOutput> output; // outlives the painter, which writes the hidden file until it ends
    QPainter painter;
    QString failure;
    bool aborted = false;
    int painted = 0;
    try {
        // All of MuPDF's work of the job stops once request_stop() has set the flag.
        const mu::WorkLimits work(&_abort->cookie, SIZE_MAX);
        // The items' pages are numbered on, one file after the other, as if they were one document: every
        // file is opened and its pages counted before the first sheet. The pages are then rendered from the
        // files themselves, opened again one at a time in print order, so each prints exactly as it shows
        // (MuPDF's copy of a page into another document leaves its annotations and form fields behind).
        std::vector<int> counts;        // pages of each item, as found now
        std::vector<std::int64_t> ends; // pages of the items up to and including each one
        std::int64_t pages = 0;
        for (const PrintItem& item : items) {
            if (cancelled.load())
                return;
            int n = 0;
            open_item(item, n);
            counts.push_back(n);
            pages += n;
            ends.push_back(pages);
        }

        // Every page of the range must be there: the range was chosen over the pages the caller counted,
        // and a file that lost pages since must not end in a job reported as done.
        const int from = std::max(first, 1);
        if (last < from)
            fail(QStringLiteral("El intervalo de hojas elegido está vacío."));
        if (items.empty())
            fail(QStringLiteral("Los PDF seleccionados no tienen hojas."));
        if (last > pages)
            fail(QStringLiteral("Faltan hojas al final de %1: se eligió hasta la hoja %2 y hay %3.")
                     .arg(file_name(items.back().path), QString::number(last), pages_text(pages)));
        const int to = last;
        const int count = to - from + 1;

        const int resolution = std::max(printer->resolution(), 1);
        const int dpi = std::min(MAX_DPI, resolution);
        if (to_file) {
            output.emplace(std::filesystem::path(target.toStdU16String()));
            printer->setOutputFileName(QString::fromStdU16String(output->temp_path().u16string()));
        }
        if (!painter.begin(printer.get())) {
            failure = QString::fromUtf8(START_FAILED);
        } else {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            QImage canvas; // the page image's memory, page after page
            mu::Document source;
            size_t k = items.size(); // the item whose file is open, none at first
            for (int p = from - 1, done = 0; p < to; ++p, ++done) {
                if (cancelled.load()) {
                    printer->abort();
                    aborted = true;
                    break;
                }
                if (done > 0 && !printer->newPage())
                    throw PdfError::invalid(PRINTER_FAILED);
                // The item that holds page p, and its file.
                const size_t holder = size_t(std::upper_bound(ends.begin(), ends.end(), p) - ends.begin());
                if (holder != k) {
                    source = mu::Document(); // one file open at a time
                    PrintItem again = items[holder];
                    again.pages = counts[holder]; // it must not change while the job runs either
                    int n = 0;
                    source = open_item(again, n);
                    k = holder;
                }
                const std::int64_t start = k == 0 ? 0 : ends[k - 1];
                const QString name = file_name(items[k].path);
                const int page = int(p - start) + 1; // within its file, from 1
                // The printable area of the sheet in device pixels; each page is fitted into it, centred
                // horizontally and at its top.
                const QRect area = painter.viewport();
                if (area.isEmpty())
                    fail(page_failure(name, page, {}));
                const double ratio = double(dpi) / resolution;
                const double area_pixels = double(area.width()) * area.height() * ratio * ratio;
                QImage image;
                try {
                    image = render_page(source, page - 1, items[k].rotation, dpi / 72.0,
                                        MAX_AREAS_PER_IMAGE * area_pixels, &_abort->cookie, canvas);
                } catch (const PdfError& e) {
                    // A cancel stops the page where it stands.
                    if (cancelled.load()) {
                        printer->abort();
                        aborted = true;
                        break;
                    }
                    fail(page_failure(name, page, e.what()));
                } catch (const std::bad_alloc&) {
                    fail(QStringLiteral("No hay memoria suficiente para imprimir la hoja %1 de %2.")
                             .arg(page)
                             .arg(name));
                }
                if (image.isNull())
                    fail(page_failure(name, page, {}));
                const QSize size = image.size().scaled(area.size(), Qt::KeepAspectRatio);
                const QRect target_rect(area.left() + (area.width() - size.width()) / 2, area.top(),
                                        size.width(), size.height());
                painter.drawImage(target_rect, image);
                // MuPDF keeps what it decoded for a page (images, fonts, …) in its shared store, up to a
                // quarter of a gigabyte; a long job would fill it page by page. Dropping it after each sheet
                // keeps the job's memory that of one page, whatever the page count.
                mu::call(fz_empty_store);
                ++painted;
                Q_EMIT advanced(done + 1, count);
            }
        }
    } catch (const PdfError& e) {
        // The texts raised above are the user's already, each naming the file it concerns. A file whose
        // opening a cancel stopped has not failed: the job is cancelled.
        if (!cancelled.load()) {
            failure = QString::fromStdString(e.what());
        } else if (painter.isActive()) {
            printer->abort();
            aborted = true;
        }
    } catch (const std::bad_alloc&) {
        failure = QString::fromUtf8(NO_MEMORY);
    } catch (...) {
        failure = QString::fromUtf8(UNEXPECTED);
    }
    // Ending the painter completes the job: what was painted before a failure reaches the printer.
    if (painter.isActive() && !painter.end() && !aborted && failure.isEmpty())
        failure = QString::fromUtf8(PRINTER_FAILED);
    if (output) {
        // A file printed whole takes its name; after a failure or a cancel (even one that came after the
        // last sheet, since the user reads that the job was cancelled) the hidden file goes with `output`
        // and a file of that name keeps its contents.
        if (failure.isEmpty() && !aborted && !cancelled.load()) {
            try {
                keep_written(*output, painted,
                             utf8(std::filesystem::path(target.toStdU16String()).filename()));
            } catch (const PdfError& e) {
                failure = QString::fromStdString(e.what());
            } catch (...) {
                failure = QString::fromUtf8(UNEXPECTED);
            }
        }
        printer->setOutputFileName(target);
    }
    if (!failure.isEmpty())
        Q_EMIT failed(failure);
}

QString print_document_name(const std::vector<PrintItem>& items)
{
    if (items.size() == 1)
        return QFileInfo(items.front().path).completeBaseName();
    return QStringLiteral("Brisvane - impresión masiva");
}

QString print_dialog_title(const QString& title, int files, int total)
{
    return QStringLiteral("%1 · %2 PDF · %3 hojas").arg(title).arg(files).arg(total);
}

PrintRange print_range(int from_page, int to_page, int total)
{
    return {from_page == 0 ? 1 : from_page, to_page == 0 ? total : to_page};
}

PrintOutcome print_outcome(const QString& failure, bool cancelled)
{
    if (!failure.isEmpty())
        return {PrintOutcome::Kind::Failed, QStringLiteral("No se pudo imprimir.\n") + failure};
    if (cancelled)
        return {PrintOutcome::Kind::Cancelled, QStringLiteral("Impresión cancelada.")};
    return {PrintOutcome::Kind::Done, QStringLiteral("Listo, el documento se envió a la impresora.")};
}

} // namespace brisvane

namespace brisvane {

void launch_print(ToolPage* page, PrintHost& host, const std::vector<PrintItem>& items, int total,
                  const QString& title)
{
    if (host._job && host._job->isRunning())
        return;
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setDocName(print_document_name(items));
    const int n = static_cast<int>(items.size());
    if (!print_setup(page, *printer, print_dialog_title(title, n, total), 1, total))
        return;
    const PrintRange range = print_range(printer->fromPage(), printer->toPage(), total);
    const QString files = n == 1 ? QStringLiteral("1 PDF") : QString("%1 PDF").arg(n);

    // The caller counted `total` over the items: a single item holds all of them, and the job checks that
    // its file still does.
    std::vector<PrintItem> counted = items;
    if (counted.size() == 1 && counted.front().pages < 0)
        counted.front().pages = total;

    // The page owns the job: a page destroyed mid-job stops it and waits for the worker.
    auto* job = new PrintJob(std::move(printer), std::move(counted), range.first, range.last, page);
    host._job = job;
    host._job_failed.clear();

    LoadingOverlay* overlay = page->overlay();
    QPointer<PrintJob> guard(job);
    overlay->start(title, QString("Preparando %1 para la impresora…").arg(files), [guard] {
        if (PrintJob* running = guard.data())
            running->request_stop();
    });
    QObject::connect(job, &PrintJob::advanced, page, [overlay](int done, int count) {
        overlay->progress(QString("Enviando hoja %1 de %2…").arg(done).arg(count), done, count);
    });
    QObject::connect(job, &PrintJob::failed, page, [&host](const QString& text) { host._job_failed = text; });
    QObject::connect(job, &QThread::finished, page, [page, &host, job] { finish_print(page, host, job); });
    job->start();
}

void finish_print(ToolPage* page, PrintHost& host, PrintJob* job)
{
    page->overlay()->finish();
    host._job = nullptr;
    const PrintOutcome outcome = print_outcome(host._job_failed, job->cancelled.load());
    job->deleteLater();
    if (outcome.kind == PrintOutcome::Kind::Failed)
        warning(page, outcome.text);
    else
        information(page, outcome.text);
    page->setFocus();
}

} // namespace brisvane
