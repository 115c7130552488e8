#include "controllers/printing.h"

#include "views/chrome.h"
#include "views/dialogs.h"
#include "views/overlay.h"

#include "models/mupdf.h"
#include "models/pdf_error.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPrinter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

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

fz_colorspace* rgb(fz_context* c)
{
    return fz_device_rgb(c);
}

// Page `index` of `doc` as an RGB image, turned clockwise by `turn` degrees and scaled by `scale`, except
// that an image of more than `max_pixels` pixels is scaled down to that many.
QImage render_page(const mu::Document& doc, int index, int turn, double scale, double max_pixels)
{
    mu::Page page(mu::load_page(doc.get(), index));
    const fz_rect bounds = mu::call(fz_bound_page, page.get());
    const fz_rect turned = fz_transform_rect(bounds, fz_rotate(static_cast<float>(turn)));
    const double pixels = double(turned.x1 - turned.x0) * (turned.y1 - turned.y0) * scale * scale;
    if (pixels > max_pixels)
        scale *= std::sqrt(max_pixels / pixels);
    const fz_matrix ctm = fz_pre_rotate(fz_scale(float(scale), float(scale)), static_cast<float>(turn));
    // A page built as a decompression bomb (an image of billions of pixels in a few bytes) would hold the
    // job for minutes or take gigabytes: MuPDF gets the memory of the image plus room for the page's fonts,
    // images and layers, and refuses images too large to decode. Past that the page fails as one for
    // which memory ran out.
    const auto image_bytes = static_cast<size_t>(std::min(pixels, max_pixels)) * 4;
    mu::Pixmap pix;
    bool exceeded = false;
    {
        const mu::WorkLimits limits(nullptr, MEMORY_MARGIN + LAYERS * image_bytes);
        try {
            pix = mu::Pixmap(mu::call(fz_new_pixmap_from_page, page.get(), ctm, mu::call(rgb), 0));
        } catch (const PdfError&) {
            if (!limits.exceeded())
                throw;
        }
        exceeded = limits.exceeded();
    }
    if (exceeded)
        throw std::bad_alloc();
    const int w = mu::call(fz_pixmap_width, pix.get());
    const int h = mu::call(fz_pixmap_height, pix.get());
    if (w <= 0 || h <= 0)
        return {};
    const QImage view(mu::call(fz_pixmap_samples, pix.get()), w, h,
                      static_cast<qsizetype>(mu::call(fz_pixmap_stride, pix.get())), QImage::Format_RGB888);
    QImage image = view.copy();
    if (image.isNull())
        throw std::bad_alloc();
    return image;
}

// Opens an item's file on the worker thread; a file that needs a password is refused.
mu::Document open_item(const PrintItem& item)
{
    mu::Document doc = mu::open_document(item.path.toStdString());
    if (mu::call(fz_needs_password, doc.get()))
        throw PdfError::invalid(
            QStringLiteral("%1 está protegido con contraseña.").arg(file_name(item.path)).toStdString());
    return doc;
}

} // namespace

PrintJob::PrintJob(std::unique_ptr<QPrinter> printer, std::vector<PrintItem> items, int first, int last,
                   QObject* parent)
    : QThread(parent), printer(std::move(printer)), items(std::move(items)), first(first), last(last)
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
    QPainter painter;
    QString failure;
    bool aborted = false;
    try {
        // The items' pages are numbered on, one file after the other, as if they were one document: every
        // file is opened and its pages counted before the first sheet. The pages are then rendered from the
        // files themselves, opened again one at a time in print order, so each prints exactly as it shows
        // (MuPDF's copy of a page into another document leaves its annotations and form fields behind).
        std::vector<std::int64_t> ends; // pages of the items up to and including each one
        std::int64_t pages = 0;
        for (const PrintItem& item : items) {
            if (cancelled.load())
                return;
            pages += mu::checked_page_count(open_item(item));
            ends.push_back(pages);
        }

        const int from = std::max(first, 1);
        const int to = static_cast<int>(std::min<std::int64_t>(last, pages));
        const int count = to - from + 1;
        if (count <= 0)
            return;

        const int resolution = std::max(printer->resolution(), 1);
        const int dpi = std::min(MAX_DPI, resolution);
        if (!painter.begin(printer.get())) {
            failure = QString::fromUtf8(START_FAILED);
        } else {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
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
                    source = open_item(items[holder]);
                    k = holder;
                }
                const std::int64_t start = k == 0 ? 0 : ends[k - 1];
                // The printable area of the sheet in device pixels; each page is fitted into it, centred
                // horizontally and at its top.
                const QRect area = painter.viewport();
                if (!area.isEmpty()) {
                    const double ratio = double(dpi) / resolution;
                    const double area_pixels = double(area.width()) * area.height() * ratio * ratio;
                    const QImage image = render_page(source, int(p - start), items[k].rotation, dpi / 72.0,
                                                     MAX_AREAS_PER_IMAGE * area_pixels);
                    if (!image.isNull()) {
                        const QSize size = image.size().scaled(area.size(), Qt::KeepAspectRatio);
                        const QRect target(area.left() + (area.width() - size.width()) / 2, area.top(),
                                           size.width(), size.height());
                        painter.drawImage(target, image);
                    }
                }
                // MuPDF keeps what it decoded for a page (images, fonts, …) in its shared store, up to a
                // quarter of a gigabyte; a long job would fill it page by page. Dropping it after each sheet
                // keeps the job's memory that of one page, whatever the page count.
                mu::call(fz_empty_store);
                Q_EMIT advanced(done + 1, count);
            }
        }
    } catch (const PdfError& e) {
        failure = QString::fromStdString(e.what());
    } catch (const std::bad_alloc&) {
        failure = QString::fromUtf8(NO_MEMORY);
    } catch (...) {
        failure = QString::fromUtf8(UNEXPECTED);
    }
    // Ending the painter completes the job: what was painted before a failure reaches the printer.
    if (painter.isActive() && !painter.end() && !aborted && failure.isEmpty())
        failure = QString::fromUtf8(PRINTER_FAILED);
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

    // The page owns the job: a page destroyed mid-job stops it and waits for the worker.
    auto* job = new PrintJob(std::move(printer), items, range.first, range.last, page);
    host._job = job;
    host._job_failed.clear();

    LoadingOverlay* overlay = page->overlay();
    QPointer<PrintJob> guard(job);
    overlay->start(title, QString("Preparando %1 para la impresora…").arg(files), [guard] {
        if (guard)
            guard->request_stop();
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
