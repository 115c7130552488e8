// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/merge.h"

#include "models/pdf.h"
#include "views/dialogs.h"
#include "views/file_list.h"
#include "views/icons.h"
#include "views/soltar.h"
#include "views/theme.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QSet>
#include <QVBoxLayout>

#include <exception>
#include <filesystem>
#include <vector>

namespace brisvane {

MergePage::MergePage(std::function<void()> on_home, QWidget* parent)
    : ToolPage("Unir PDF", std::move(on_home), QString(), parent)
{
    _add_button = new IconButton(
        "plus", "Añadir PDFs", [this] { _add(); }, "header", 36, this);
    _save_button = new IconButton(
        "download", "Unir y guardar", [this] { _save(); }, "header", 36, this);
    actions->addWidget(_add_button);
    actions->addWidget(_save_button);
    bind_keys([this] { _add(); }, [this] { _save(); });

    _note =
        new QLabel("Suelta PDF para añadirlos. El orden de la lista es el orden del archivo final.", this);
    _note->setWordWrap(false);
    _note->setStyleSheet(QString("color: %1; padding: 12px 16px 0px 16px;").arg(MUTED));
    root->addWidget(_note);

    // The body is a widget of its own, so its row takes the style's spacing between the list and the
    // buttons (a bare layout inside root would take root's spacing of 0).
    auto* cuerpo = new QWidget(this);
    auto* body = new QHBoxLayout(cuerpo);
    body->setContentsMargins(16, 12, 16, 16);
    files = new QListWidget(cuerpo);
    files->setStyleSheet(pdf_list_style());
    files->setAccessibleName("Archivos para unir");
    body->addWidget(files, 1);

    auto* column = new QVBoxLayout();
    column->setSpacing(8);
    const struct {
        const char* icon;
        const char* tip;
        void (MergePage::*run)();
    } lado[] = {
        {"up", "Subir", &MergePage::_up},
        {"down", "Bajar", &MergePage::_down},
        {"minus", "Quitar", &MergePage::_remove},
        {"trash", "Vaciar", &MergePage::_clear},
    };
    for (const auto& b : lado) {
        auto* button = new IconButton(
            b.icon, b.tip, [this, run = b.run] { (this->*run)(); }, "plain", 40, cuerpo);
        column->addWidget(button);
        _side.append(button);
    }
    column->addStretch(1);
    body->addLayout(column);
    root->addWidget(cuerpo, 1);

    aceptar_soltar(
        this, [this](const QStringList& rutas) { _soltar(rutas); }, false);
}

void MergePage::_refresh()
{
    files->clear();
    // Files of the same name from different folders look alike here; the row number tells them
    // apart.
    for (const QString& path : paths)
        files->addItem(QFileInfo(path).fileName());
    // Callers that want to keep an entry chosen must set the row after this call.
    files->setCurrentRow(-1);
}

void MergePage::_add()
{
    add_unique(paths, open_files(this, "Añadir PDFs", "PDF (*.pdf)"));
    _refresh();
}

void MergePage::_soltar(const QStringList& rutas)
{
    // Collects the PDFs of the whole drop in drop order first; add_unique then removes repeats,
    // both within the drop and against the list.
    QStringList pdfs;
    for (const QString& ruta : rutas)
        pdfs += pdfs_de(ruta, false);
    add_unique(paths, pdfs);
    _refresh();
}

int MergePage::_selected() const
{
    return fila_elegida(files);
}

void MergePage::_up()
{
    // With row 2 chosen, the entry moves to place 1 and row is 1. A result of -1 means nothing is
    // chosen or the entry is already first; list and selection then stay as they are.
    const int row = mover(paths, _selected(), -1);
    if (row < 0)
        return;
    _refresh();
    // Chooses the moved entry again, after _refresh has cleared the row, so repeated clicks carry
    // the same file further.
    files->setCurrentRow(row);
}

void MergePage::_down()
{
    const int row = mover(paths, _selected(), +1);
    if (row < 0)
        return;
    _refresh();
    files->setCurrentRow(row);
}

void MergePage::_remove()
{
    const int i = _selected();
    // removeAt needs a valid index, so both no selection and a row beyond the list end here.
    if (i < 0 || i >= paths.size())
        return;
    paths.removeAt(i);
    _refresh();
}

void MergePage::_clear()
{
    paths.clear();
    _refresh();
}

void MergePage::_save()
{
    if (paths.isEmpty()) {
        warning(this, "Añade al menos un PDF.");
        return;
    }
    const QString target = save_file(this, "Guardar PDF unido", "unido.pdf", "PDF (*.pdf)");
    if (target.isEmpty())
        return;
    std::vector<std::filesystem::path> inputs;
    inputs.reserve(paths.size());
    // The text goes over as UTF-16, so names with accents do not depend on the system's narrow
    // encoding.
    for (const QString& path : paths)
        inputs.emplace_back(path.toStdU16String());
    // Runs in the UI thread, so the page does not react until the merge returns. The list is kept
    // after success and after failure, which lets the user try again.
    try {
        merge_pdfs(inputs, std::filesystem::path(target.toStdU16String()));
    } catch (const std::exception& e) {
        critical(this, QString::fromUtf8(e.what()));
        return;
    }
    information(this, "Guardado en:\n" + target);
}

} // namespace brisvane
