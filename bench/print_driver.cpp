// SPDX-License-Identifier: AGPL-3.0-or-later
// Prints one PDF to a PDF file through the program's print job, the way the mass print page does after
// the print dialog, and reports the pages sent and the time they took. Used by bench/print.
//
// Usage: bench_print IN.pdf OUT.pdf [DPI]   (DPI of the printer, default 300)
// Prints "PAGES SECONDS PAGES_PER_SECOND" on one line; exit status 1 when the job fails.

#include "controllers/printing.h"
#include "models/mupdf.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPrinter>

#include <atomic>
#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    // No window is shown: the offscreen platform serves where no display is.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_print IN.pdf OUT.pdf [DPI]\n");
        return 2;
    }
    const int dpi = argc > 3 ? std::atoi(argv[3]) : 300;

    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(QString::fromLocal8Bit(argv[2]));
    printer->setResolution(dpi);

    // The whole document, as the print dialog's range would name it: the job fails a range past the last
    // page.
    int pages = 0;
    try {
        brisvane::mu::Document doc = brisvane::mu::open_document(argv[1]);
        pages = brisvane::mu::call(fz_count_pages, doc.get());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot open %s: %s\n", argv[1], e.what());
        return 1;
    }
    brisvane::PrintJob job(std::move(printer), {{QString::fromLocal8Bit(argv[1]), 0}}, 1, pages);
    std::atomic<int> done{0};
    QString failure;
    QObject::connect(
        &job, &brisvane::PrintJob::advanced, &job, [&](int d, int) { done.store(d); }, Qt::DirectConnection);
    QObject::connect(
        &job, &brisvane::PrintJob::failed, &job, [&](const QString& text) { failure = text; },
        Qt::DirectConnection);

    QElapsedTimer clock;
    clock.start();
    job.start();
    job.wait();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "print failed: %s\n", failure.toLocal8Bit().constData());
        return 1;
    }
    std::printf("%d %.3f %.2f\n", done.load(), seconds, seconds > 0 ? done.load() / seconds : 0.0);
    return 0;
}
