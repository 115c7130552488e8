// SPDX-License-Identifier: AGPL-3.0-or-later
// Drives the mass viewer without a person, on the offscreen platform, for the viewer benchmark
// (bench/viewer). A ViewerPage in a 1280 × 720 window opens files through its own "Añadir PDFs" action,
// its open dialog answered by ScriptedDialogs, and the driver prints what it measured as "key value" lines.
//
//   bench_viewer open FILE             time from the click on "Añadir PDFs" until the first sheet shows
//                                      its page
//   bench_viewer step FILE ZOOM [N]    sets ZOOM percent, then presses Down through every page (or the
//                                      first N) the way a user does, letting the lazy rendering run after
//                                      each key
//   bench_viewer ocr FILE              recognizes the text of the first page with the toolbar's
//                                      "Reconocer el texto de la hoja" action
//   bench_viewer scan PNG              writes a scanned-looking A4 page: a PNG of text at 180 dpi (the
//                                      benchmark turns it into an image-only PDF with mutool convert)
//
// Peak memory is measured from outside (GNU time); the driver also prints its own high-water mark.

#include "platform/allocator.h"
#include "views/dialogs.h"
#include "views/page_column.h"
#include "views/page_sheet.h"
#include "views/theme.h"
#include "views/viewer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

using namespace brisvane;

namespace {

// The process's peak resident set, in kilobytes, from /proc (0 where there is none).
long peak_kb()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// The processor time (user and system, all threads) the process has used so far, in seconds.
double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs the event loop until `done` holds or `limit_ms` has passed; false on the time limit.
template <typename F> bool pump_until(F done, int limit_ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limit_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Runs every pending event, timers included, until the render and zoom timers are idle.
void settle(ViewerPage& page)
{
    pump_until([&] {
        return !page._zoom_timer->isActive() && !page._render_timer->isActive() &&
               !page._ahead_timer->isActive();
    });
    QCoreApplication::processEvents();
}

std::unique_ptr<ViewerPage> shown_page()
{
    auto page = std::make_unique<ViewerPage>([] {});
    page->resize(1280, 720);
    page->show();
    pump_until([&] { return page->isVisible() && page->page_scroll->viewport()->height() > 0; });
    QCoreApplication::processEvents();
    return page;
}

void open_through_dialog(ViewerPage& page, ScriptedDialogs& dialogs, const QString& file)
{
    dialogs.answer_files({file});
    page._add_files();
}

int run_open(const QString& file)
{
    ScriptedDialogs dialogs;
    auto page = shown_page();
    QElapsedTimer t;
    t.start();
    open_through_dialog(*page, dialogs, file);
    const bool ok = pump_until([&] { return page->_sheet(0) && page->_sheet(0)->has_content(); });
    const double seconds = t.nsecsElapsed() / 1e9;
    if (!ok || page->docs.size() != 1) {
        std::fprintf(stderr, "the first page was never shown\n");
        return 1;
    }
    std::printf("open_seconds %.4f\npages %d\nzoom %d\nsheet_width %d\npeak_kb %ld\n", seconds,
                page->docs[0].pages, page->zoom, page->_sheet(0)->width(), peak_kb());
    return 0;
}

int run_step(const QString& file, int zoom, int count)
{
    ScriptedDialogs dialogs;
    auto page = shown_page();
    open_through_dialog(*page, dialogs, file);
    if (page->docs.size() != 1) {
        std::fprintf(stderr, "the document did not open\n");
        return 1;
    }
    page->_set_zoom(zoom);
    settle(*page);
    const int pages = count > 0 ? std::min(count, page->docs[0].pages) : page->docs[0].pages;
    long most_rendered = 0;
    // Steps after which a sheet in view was still blank.
    long blank_shown = 0;
    QElapsedTimer t;
    t.start();
    const double cpu_start = cpu_seconds();
    for (int i = 1; i < pages; ++i) {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QCoreApplication::sendEvent(page.get(), &down);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
        QCoreApplication::sendEvent(page.get(), &up);
        // What a steady hand on the key lets through: the events the key caused, the scroll's render
        // pass included, before the next key.
        QCoreApplication::processEvents();
        if (page->page_index != i || !page->_sheet(i) || !page->_sheet(i)->has_content()) {
            std::fprintf(stderr, "page %d was not shown after its key\n", i + 1);
            return 1;
        }
        long rendered = 0;
        for (const auto& [index, s] : page->page_scroll->sheets())
            rendered += s->has_content();
        const QRect view = page->page_scroll->visible_rect();
        const auto [first, last] = page->page_scroll->pages_between(view.top(), view.bottom());
        for (int k = first; k <= last; ++k)
            blank_shown += !page->_sheet(k) || !page->_sheet(k)->has_content();
        most_rendered = std::max(most_rendered, rendered);
    }
    settle(*page);
    const double seconds = t.nsecsElapsed() / 1e9;
    const double cpu = cpu_seconds() - cpu_start;
    std::printf(
        "step_seconds %.4f\nstep_cpu_seconds %.4f\nms_per_page %.3f\npages %d\nzoom %d\nsheet_width %d\n"
        "most_rendered %ld\nblank_shown %ld\npeak_kb %ld\n",
        seconds, cpu, 1000.0 * seconds / std::max(1, pages - 1), pages, page->zoom,
        page->_sheet(0) ? page->_sheet(0)->width() : 0, most_rendered, blank_shown, peak_kb());
    return 0;
}

int run_ocr(const QString& file)
{
    ScriptedDialogs dialogs;
    auto page = shown_page();
    open_through_dialog(*page, dialogs, file);
    if (page->docs.size() != 1 || !page->_sheet(0) || !page->_sheet(0)->words().empty()) {
        std::fprintf(stderr, "not a scanned one-page document\n");
        return 1;
    }
    QElapsedTimer t;
    t.start();
    page->_extract_text();
    const double seconds = t.nsecsElapsed() / 1e9;
    const WordList& words = page->_sheet(0)->words();
    if (words.empty()) {
        std::fprintf(stderr, "nothing recognized\n");
        return 1;
    }
    std::printf("ocr_seconds %.4f\nwords %zu\nsheet_width %d\n", seconds, words.size(),
                page->_sheet(0)->width());
    // The recognized words, for a check against the command's output.
    QFile out;
    if (out.open(stderr, QIODevice::WriteOnly)) {
        QTextStream s(&out);
        for (const PageWord& w : words)
            s << w.text << ' ';
        s << '\n';
    }
    return 0;
}

// A scanned-looking A4 page: 30 lines of office text, black on a slightly grey page, at 180 dpi.
int run_scan(const QString& png)
{
    const int dpi = 180;
    QImage image(595 * dpi / 72, 842 * dpi / 72, QImage::Format_RGB888);
    image.fill(QColor(246, 246, 244));
    {
        QPainter p(&image);
        QFont font("DejaVu Serif");
        font.setPixelSize(34);
        p.setFont(font);
        p.setPen(QColor(20, 20, 20));
        const char* words[] = {"informe", "factura", "cliente",   "pago",     "total",
                               "fecha",   "importe", "documento", "registro", "anexo"};
        for (int line = 0; line < 30; ++line) {
            QString text = QString("%1.").arg(line + 1);
            for (int k = 0; k < 7; ++k)
                text += QString(" ") + words[(line * 7 + k * 3) % 10];
            p.drawText(140, 200 + line * 62, text);
        }
    }
    image.setDotsPerMeterX(qRound(dpi / 0.0254));
    image.setDotsPerMeterY(qRound(dpi / 0.0254));
    return image.save(png) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    platform::return_memory_promptly(); // as the window program does
    qputenv("QT_QPA_PLATFORM", "offscreen");
    use_theme(false);
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    if (mode == "open" && args.size() == 3)
        return run_open(args[2]);
    if (mode == "step" && (args.size() == 4 || args.size() == 5))
        return run_step(args[2], args[3].toInt(), args.size() == 5 ? args[4].toInt() : 0);
    if (mode == "ocr" && args.size() == 3)
        return run_ocr(args[2]);
    if (mode == "scan" && args.size() == 3)
        return run_scan(args[2]);
    std::fprintf(stderr, "usage: bench_viewer open FILE | step FILE ZOOM [N] | ocr FILE | scan PNG\n");
    return 2;
}
