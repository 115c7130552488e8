// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/file_list.h"

#include "views/diseno.h"

#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QSet>

namespace brisvane {

QString pdf_list_style()
{
    return estilo_lista();
}

QString resolved_path(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    // The canonical path is empty for a file that does not exist; the fallback then cleans the
    // path without following links.
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

void add_unique(QStringList& paths, const QStringList& candidates)
{
    // Existing entries are compared as they stand, so they should already be resolved.
    QSet<QString> seen(paths.cbegin(), paths.cend());
    for (const QString& candidate : candidates) {
        const QString resolved = resolved_path(candidate);
        if (seen.contains(resolved))
            continue;
        seen.insert(resolved);
        paths.append(resolved);
    }
}

int fila_elegida(const QListWidget* files)
{
    const int row = files->currentRow();
    // The current row can be unselected, which counts as no choice.
    return row >= 0 && files->item(row)->isSelected() ? row : -1;
}

int mover(QStringList& paths, int i, int paso)
{
    const int destino = i + paso;
    // With three paths, moving row 2 by 1 gives 3 and is refused.
    if (i < 0 || i >= paths.size() || destino < 0 || destino >= paths.size())
        return -1;
    paths.swapItemsAt(i, destino);
    return destino;
}

} // namespace brisvane
