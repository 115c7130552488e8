// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Dropping files onto a page and turning a dropped or chosen path into the PDFs it stands for. Every tool
// page that takes files uses both; the folder commands of the mass print and viewer pages use pdfs_de.
// UI thread only.

#include <QStringList>

#include <functional>

class QWidget;

namespace brisvane {

// The PDF files `ruta` stands for: the path itself when it names an existing file (links followed) whose
// extension is ".pdf" in any letter case; for an existing folder, its PDF files (with `recursivo`, those of
// all its subfolders too, without following links to folders; hidden files included); otherwise nothing.
// The result is sorted component by component, each component lower-cased, so names sort without regard
// to case and, in a recursive listing, a folder's PDFs and its subfolders interleave by name. Never throws.
QStringList pdfs_de(const QString& ruta, bool recursivo);

// Makes `destino` a drop target. Drags that carry URLs are accepted on entering and moving, whatever they
// name; on a drop the local files among them (folders only when `carpetas` is true) are passed, in the
// drop's order, to `al_soltar`, which is not called when none is left. Drags without URLs are refused.
// The filter belongs to `destino` and lives as long as it.
void aceptar_soltar(QWidget* destino, std::function<void(const QStringList&)> al_soltar, bool carpetas);

} // namespace brisvane
