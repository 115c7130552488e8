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
//   bench_viewer hostile OP FILE       one operation on a file built to be costly (bench/make_hostile.py),
//                                      as a user starts it: OP is "open" (opened in the viewer until its
//                                      sheets and thumbnail are settled), "draw" (its first page drawn
//                                      with page_pixmap and its words read at the viewer's 100 % width),
//                                      "delete" (opened in "Eliminar páginas" until every card and the
//                                      large view have their pictures), "split" (opened in "Dividir PDF"
//                                      until every card has its picture) or "print" (its first page
//                                      printed from the viewer to a PDF file)
//   bench_viewer mass FILE...          opens the files together in the viewer (one drop), then selects
//                                      each in turn, steps down a page, zooms in one step and back; says
//                                      how many of the documents showed their pages
//
// Every mode that takes a FILE prints "blocked_ms": the longest time the event loop kept a posted event
// waiting (a thread posts one every millisecond while none is waiting), which is how long the window did
// not answer. Peak memory is measured from outside (GNU time); the driver also prints its own high-water
// mark.

#include "models/mupdf.h"
#include "platform/allocator.h"
#include "views/card_thumbs.h"
#include "views/delete_pages.h"
#include "views/dialogs.h"
#include "views/page_column.h"
#include "views/page_sheet.h"
#include "views/render.h"
#include "views/split.h"
#include "views/theme.h"
#include "views/viewer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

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

// How long the event loop keeps a posted event waiting: a thread posts one as soon as the last one was
// delivered (at most one a millisecond), and the longest wait is the longest time the window did not
// answer. An event still waiting when the figure is read counts with its wait so far.
class StallMeter : public QObject {
public:
    StallMeter()
    {
        _thread = std::thread([this] { _run(); });
    }
    ~StallMeter() override
    {
        _stop = true;
        _thread.join();
    }
    StallMeter(const StallMeter&) = delete;
    StallMeter& operator=(const StallMeter&) = delete;

    double worst_ms() const
    {
        const std::int64_t posted = _posted.load();
        const std::int64_t waiting = posted ? now_ns() - posted : 0;
        return static_cast<double>(std::max(_worst.load(), waiting)) / 1e6;
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        const std::int64_t waited = now_ns() - _posted.exchange(0);
        if (waited > _worst.load())
            _worst = waited;
        return true;
    }

private:
    static std::int64_t now_ns()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void _run()
    {
        while (!_stop) {
            if (_posted.load() == 0) {
                _posted = now_ns();
                QCoreApplication::postEvent(this, new QEvent(QEvent::User));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::atomic<std::int64_t> _posted{0};
    std::atomic<std::int64_t> _worst{0};
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

// Runs the event loop for `ms` milliseconds.
void pump_for(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

QString size_text(const QSizeF& size)
{
    return QString("%1x%2").arg(qRound(size.width())).arg(qRound(size.height()));
}

// The picture a label shows, as "WxH" in logical pixels ("none" without one).
QString label_picture(const QLabel* label)
{
    if (!label || label->pixmap().isNull())
        return "none";
    return size_text(label->pixmap().deviceIndependentSize());
}

// Runs the event loop until `page`'s thumbnail cards all have their pictures (or were found unreadable).
template <class Page> void settle_cards(Page& page)
{
    pump_until([&] { return page._miniaturas->pending() == 0; }, 120000);
    pump_for(100);
    page.repaint();
}

void print_result(const StallMeter& stall, const QElapsedTimer& t, const QString& outcome,
                  const QString& picture)
{
    std::printf("blocked_ms %.1f\nseconds %.3f\noutcome %s\npicture %s\npeak_kb %ld\n", stall.worst_ms(),
                t.nsecsElapsed() / 1e9, qPrintable(QString(outcome).replace(' ', '_')), qPrintable(picture),
                peak_kb());
}

int run_hostile(const QString& op, const QString& file)
{
    ScriptedDialogs dialogs;
    if (op == "open" || op == "print") {
        auto page = shown_page();
        const StallMeter stall;
        QElapsedTimer t;
        t.start();
        open_through_dialog(*page, dialogs, file);
        settle(*page);
        // A visible page left to the drawing thread gets its sheet once drawn, or once it failed.
        pump_until([&] { return page->docs.empty() || page->_sheet(0); }, 30000);
        pump_for(300);
        QString outcome = "refused";
        QString picture = "none";
        if (!page->docs.empty()) {
            const PageSheet* sheet = page->_sheet(0);
            outcome = sheet && sheet->has_content() ? "shown" : "blank";
            picture = sheet ? size_text(sheet->size()) : "none";
            if (!page->cards.empty())
                picture += "/thumb:" + label_picture(page->cards.front()->findChild<QLabel*>());
        }
        if (op == "print" && !page->docs.empty()) {
            const QTemporaryDir dir;
            dialogs.print_output = dir.filePath("impreso.pdf");
            dialogs.answer_print(1, 1);
            t.restart();
            page->_print();
            pump_until([&] { return page->_job.isNull(); }, 300000);
            outcome = "printed";
            for (const ScriptedDialogs::Asked& a : dialogs.asked)
                if (a.kind == Peticion::Aviso)
                    outcome = "failed: " + a.text.section('\n', 1);
            picture = QFileInfo(dialogs.print_output).exists() ? "file" : "no file";
        }
        print_result(stall, t, outcome, picture);
        return 0;
    }
    if (op == "draw") {
        const StallMeter stall;
        QElapsedTimer t;
        t.start();
        QString outcome = "shown";
        QString picture = "none";
        try {
            mu::Document doc = mu::open_document(file.toStdString());
            const mu::Page page(mu::load_page(doc.get(), 0));
            const int width = sheet_width(page_base_size(page.get()).first, 100);
            const QPixmap pixmap = page_pixmap(page.get(), width);
            const WordList words = pdf_words(page.get(), width);
            picture =
                size_text(pixmap.deviceIndependentSize()) +
                QString("@%1/%2px").arg(pixmap.devicePixelRatio()).arg(pixmap.width() * pixmap.height());
            if (pixmap.isNull())
                outcome = "blank";
        } catch (const std::exception& e) {
            outcome = QString::fromUtf8(e.what());
        }
        print_result(stall, t, outcome, picture);
        return 0;
    }
    if (op == "delete" || op == "split") {
        std::unique_ptr<ToolPage> window;
        if (op == "delete")
            window = std::make_unique<DeletePage>([] {});
        else
            window = std::make_unique<SplitPage>([] {});
        window->resize(1280, 800);
        window->show();
        pump_for(50);
        const StallMeter stall;
        QElapsedTimer t;
        t.start();
        QString outcome = "refused";
        QString picture = "none";
        if (auto* del = dynamic_cast<DeletePage*>(window.get())) {
            del->_usar(file);
            settle_cards(*del);
            if (del->doc) {
                outcome = del->_miniaturas->failed(0) ? "blank" : "shown";
                picture = "large:" + label_picture(del->_vista->hoja());
            }
        } else if (auto* split = dynamic_cast<SplitPage*>(window.get())) {
            split->_usar(file);
            settle_cards(*split);
            if (split->doc)
                outcome = split->_miniaturas->failed(0) ? "blank" : "shown";
        }
        // The first card's thumbnail.
        QGridLayout* grid = nullptr;
        if (auto* del = dynamic_cast<DeletePage*>(window.get()))
            grid = del->grid;
        else if (auto* split = dynamic_cast<SplitPage*>(window.get()))
            grid = split->grid;
        if (outcome != "refused" && grid && grid->count() > 0 && grid->itemAt(0)->widget())
            for (const QLabel* label : grid->itemAt(0)->widget()->findChildren<QLabel*>())
                if (!label->pixmap().isNull())
                    picture += "/card:" + label_picture(label);
        print_result(stall, t, outcome, picture);
        return 0;
    }
    std::fprintf(stderr, "unknown operation %s\n", qPrintable(op));
    return 2;
}

int run_mass(const QStringList& files)
{
    ScriptedDialogs dialogs;
    auto page = shown_page();
    const StallMeter stall;
    QElapsedTimer t;
    t.start();
    dialogs.answer_files(files);
    page->_add_files();
    settle(*page);
    QStringList unusable;
    const int n = static_cast<int>(page->docs.size());
    for (int i = 0; i < n; ++i) {
        if (i > 0) {
            QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
            QCoreApplication::sendEvent(page.get(), &right);
        }
        settle(*page);
        bool usable = page->sel == i && page->_sheet(0) && page->_sheet(0)->has_content();
        if (page->docs[i].pages > 1) {
            QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
            QCoreApplication::sendEvent(page.get(), &down);
            settle(*page);
            usable = usable && page->page_index == 1 && page->_sheet(1) && page->_sheet(1)->has_content();
        }
        page->_zoom_step(1);
        settle(*page);
        usable = usable && page->_sheet(page->page_index) && page->_sheet(page->page_index)->has_content();
        page->_zoom_step(-1);
        settle(*page);
        if (!usable)
            unusable << QFileInfo(page->docs[i].path).completeBaseName();
    }
    std::printf("blocked_ms %.1f\nseconds %.3f\nopened %d\nunusable %d\nunusable_names %s\npeak_kb %ld\n",
                stall.worst_ms(), t.nsecsElapsed() / 1e9, n, static_cast<int>(unusable.size()),
                qPrintable(unusable.isEmpty() ? QString("-") : unusable.join(',')), peak_kb());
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
    if (mode == "hostile" && args.size() == 4)
        return run_hostile(args[2], args[3]);
    if (mode == "mass" && args.size() >= 3)
        return run_mass(args.mid(2));
    std::fprintf(stderr, "usage: bench_viewer open FILE | step FILE ZOOM [N] | ocr FILE | scan PNG"
                         " | hostile open|draw|delete|split|print FILE | mass FILE...\n");
    return 2;
}
