// SPDX-License-Identifier: AGPL-3.0-or-later
// Benchmark driver for bench/pages and bench/split. Each command prints one line of wall times in
// milliseconds (or nothing, when the caller times the whole process):
//
//   brisvane_bench pixmap FILE PAGE WIDTH COUNT   renders page PAGE (from 1) COUNT times at WIDTH, as the
//                                                 delete-pages cards do (load the page, page_pixmap)
//   brisvane_bench grid FILE RUNS                 opens FILE in a new delete-pages page RUNS times: the
//                                                 time until the grid and the large view are painted
//   brisvane_bench grid_all FILE RUNS             the same, until every card of the grid has its thumbnail
//                                                 (the cards out of view are drawn in idle time)
//   brisvane_bench redraw FILE RUNS               opens FILE once, then marks and unmarks cards: the time
//                                                 of each click until the page is painted again
//   brisvane_bench split FILE FOLDER              writes every page of FILE into FOLDER with the split
//                                                 page's writing loop and "Mismo nombre" names; prints
//                                                 the time of the loop alone
//   brisvane_bench save FILE OUT                  opens FILE as the delete-pages page does, removes its
//                                                 first page and saves the rest to OUT as its "Guardar"
//                                                 does (written, read back and checked); prints the
//                                                 time of the save alone
//
// The pages run on the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include "models/mupdf.h"
#include "views/card_thumbs.h"
#include "views/delete_pages.h"
#include "views/render.h"
#include "views/split.h"
#include "views/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGridLayout>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace brisvane;

namespace {

int usage()
{
    std::fputs("usage: brisvane_bench pixmap FILE PAGE WIDTH COUNT | grid FILE RUNS | grid_all FILE RUNS"
               " | redraw FILE RUNS"
               " | split FILE FOLDER | save FILE OUT\n",
               stderr);
    return 2;
}

void print(const std::vector<double>& ms)
{
    for (size_t i = 0; i < ms.size(); ++i)
        std::printf("%s%.3f", i ? " " : "", ms[i]);
    std::printf("\n");
}

double ms_since(const QElapsedTimer& t)
{
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// What the event loop does after a user's action: the replaced cards go, layouts settle, the window is
// painted.
void settle(QWidget& window)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    window.repaint();
}

int pixmap(const std::string& file, int page, int width, int count)
{
    mu::Document doc = mu::open_document(file);
    for (int i = 0; i < count; ++i) {
        mu::Page p(mu::call(fz_load_page, doc.get(), page - 1));
        const QPixmap pm = page_pixmap(p.get(), width);
        if (pm.isNull())
            return 1;
    }
    return 0;
}

int grid(const QString& file, int runs, bool all)
{
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
        DeletePage page([] {});
        page.resize(1280, 800);
        page.show();
        settle(page);
        QElapsedTimer t;
        t.start();
        page._usar(file);
        settle(page);
        while (all && page._miniaturas->pending() > 0)
            QCoreApplication::processEvents();
        ms.push_back(ms_since(t));
        if (page.grid->count() == 0)
            return 1;
    }
    print(ms);
    return 0;
}

int redraw(const QString& file, int runs)
{
    DeletePage page([] {});
    page.resize(1280, 800);
    page.show();
    page._usar(file);
    settle(page);
    if (page.grid->count() < 12)
        return 1;
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
        // Marks a card of the first rows, then the next click takes the mark away again.
        const int card = (r / 2) % 12;
        QWidget* w = page.grid->itemAt(card)->widget();
        QElapsedTimer t;
        t.start();
        QTest::mouseClick(w, Qt::LeftButton);
        settle(page);
        ms.push_back(ms_since(t));
    }
    print(ms);
    return 0;
}

int split(const std::string& file, const std::string& folder)
{
    mu::Document doc = mu::open_document(file);
    const int count = mu::call(fz_count_pages, doc.get());
    QElapsedTimer t;
    t.start();
    const QStringList names =
        nombres_mismo(QFileInfo(QString::fromStdString(file)).completeBaseName(), count);
    const auto written = dividir_hojas(doc.get(), std::filesystem::path(folder), names);
    print({ms_since(t)});
    return static_cast<int>(written.size()) == count ? 0 : 1;
}

int save(const std::string& file, const std::string& out)
{
    mu::PdfAbierto opened = mu::abrir_pdf(file);
    if (!opened.doc) {
        std::fprintf(stderr, "%s\n", opened.error.c_str());
        return 1;
    }
    fz_document* doc = opened.doc.release();
    mu::call(pdf_delete_page, mu::call(pdf_document_from_fz_document, doc), 0);
    QElapsedTimer t;
    t.start();
    try {
        escribir_sin_paginas(doc, std::filesystem::path(out));
    } catch (...) {
        fz_drop_document(mu::ctx(), doc);
        throw;
    }
    print({ms_since(t)});
    fz_drop_document(mu::ctx(), doc);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string cmd = argv[1];
    try {
        if (cmd == "split" && argc == 4)
            return split(argv[2], argv[3]);
        if (cmd == "save" && argc == 4)
            return save(argv[2], argv[3]);
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        if (cmd == "pixmap" && argc == 6)
            return pixmap(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
        use_theme(false);
        if ((cmd == "grid" || cmd == "grid_all") && argc == 4)
            return grid(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), cmd == "grid_all");
        if (cmd == "redraw" && argc == 4)
            return redraw(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return usage();
}
