// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The mass print page: the user lists PDF files (one by one, by whole folders with their subfolders, or by
// dropping files and folders), puts them in order and prints them all as one job, with one page range
// over all of them in list order. The page only keeps the list and counts the pages; the print dialog,
// the worker, progress, cancel and the final message are the print job's (controllers/printing).
// UI thread only.

#include "controllers/printing.h"
#include "views/chrome.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QListWidget;

namespace brisvane {

// What counting the listed files before the print dialog found: either the print items (every file at
// rotation 0, with the pages counted in it) and their pages together, or the text that stops the printing and
// the box it goes in.
struct PrintPlan {
    enum class Stop { None, Information, Warning };
    Stop stop = Stop::None;
    QString text; // the stopping message; empty with Stop::None
    std::vector<PrintItem> items;
    int total = 0;
};

// Opens each path in order (closing it again at once) and counts its pages, from the page tree as it
// really is, not from the count it claims. The first file that needs a password or cannot be read stops
// the count with its warning; an empty list, or files without any page, stop it with guidance. Never
// throws.
PrintPlan plan_print(const QStringList& paths);

class PrintPage : public ToolPage, public PrintHost {
    Q_OBJECT

public:
    // `on_home` is the back button's callback. The page accepts dropped files and folders.
    explicit PrintPage(std::function<void()> on_home, QWidget* parent = nullptr);
    // Stops a running job and waits for its worker before the page goes.
    ~PrintPage() override;

    // Rebuilds `files` from `paths`; no row is current afterwards.
    void _refresh();
    // The open dialog ("Añadir PDFs", several files); the chosen files are added in the dialog's order.
    void _add();
    // The folder dialog ("Carpeta con PDFs"); the PDFs of the chosen folder and its subfolders are added.
    void _add_folder();
    // Adds what was dropped: PDF files, and the PDFs of folders and their subfolders.
    void _soltar(const QStringList& rutas);
    // Adds the PDFs each path stands for (pdfs_de, recursive), without repeating a listed file.
    void _incorporar(const QStringList& rutas);
    // The current row of `files`, −1 when none.
    int _selected() const;
    void _up();
    void _down();
    void _remove();
    void _clear();
    // Counts the pages of the listed files and, when all can be printed, shows the print dialog and runs
    // the job ("Impresión masiva").
    void _print();

    // The listed files, resolved, in print order; the model that `files` shows.
    QStringList paths;
    // One row per entry of `paths`, showing its file name.
    QListWidget* files;
};

} // namespace brisvane
