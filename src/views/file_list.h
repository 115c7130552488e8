#pragma once

// The PDF lists of the merge and mass print pages: their look, and the form in which they keep paths.

#include <QString>
#include <QStringList>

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

} // namespace brisvane
