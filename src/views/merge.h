// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The merge tool: an ordered list of PDF files, built by a file dialog or by dropping files on the page,
// put in order with the side buttons and written as one new PDF (merge_pdfs). The page only keeps the list;
// the files are first opened when saving. UI thread only.

#include "views/chrome.h"

#include <QStringList>

#include <functional>

class QLabel;
class QListWidget;

namespace brisvane {

class IconButton;

class MergePage : public ToolPage {
    Q_OBJECT

public:
    // `on_home` is called by the back button.
    explicit MergePage(std::function<void()> on_home, QWidget* parent = nullptr);

    // Rebuilds the rows from `paths`, one file name per entry; no row is current afterwards.
    void _refresh();
    // Asks for PDFs ("Añadir PDFs") and adds the chosen ones.
    void _add();
    // Adds the PDFs among the dropped paths (folders are not passed on; other files are ignored).
    void _soltar(const QStringList& rutas);
    // The current row when it is selected, -1 otherwise.
    int _selected() const;
    // Move the current entry one place up or down; it stays the current row.
    void _up();
    void _down();
    // Removes the current entry; no row is current afterwards.
    void _remove();
    // Removes every entry without asking.
    void _clear();
    // Asks for the output file ("unido.pdf" proposed) and merges the listed files into it.
    void _save();

    // The listed files, resolved, in merge order; no two share a path text.
    QStringList paths;
    // Shows `paths`, one file name per row.
    QListWidget* files;

    QLabel* note() const { return _note; }
    IconButton* add_button() const { return _add_button; }
    IconButton* save_button() const { return _save_button; }
    // The side column: "Subir", "Bajar", "Quitar", "Vaciar".
    const QList<IconButton*>& side_buttons() const { return _side; }

private:
    QLabel* _note;
    IconButton* _add_button;
    IconButton* _save_button;
    QList<IconButton*> _side;
};

} // namespace brisvane
