// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The PDF lists of the merge and mass print pages: their look, and the form in which they keep paths.

#include <QString>
#include <QStringList>

class QListWidget;

namespace brisvane {

// The list style of the active palette (estilo_lista), read at the call.
QString pdf_list_style();

// `path` as an absolute path with symbolic links followed, in the form the file system reports. A path
// that does not exist (or whose folder cannot be read) is made absolute and cleaned up instead. Never
// throws.
QString resolved_path(const QString& path);

// Appends to `paths` the resolved form of each candidate, in order, skipping those whose resolved text is
// already listed (so a file named twice, or through a link or a relative path, is listed once).
void add_unique(QStringList& paths, const QStringList& candidates);

// The row of `files` the side buttons act on: the current row when it is selected, else -1. The list
// makes its first row current, without selecting it, when it takes the keyboard focus with no current
// row; only a selected row counts, so the buttons never act on a file nobody chose.
int fila_elegida(const QListWidget* files);

// Moves paths[i] one place up (paso -1) or down (paso +1). Returns the row it holds afterwards, or -1 when
// there is no such entry or it cannot move that way.
int mover(QStringList& paths, int i, int paso);

} // namespace brisvane
