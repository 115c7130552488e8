// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/print_mass.h"

#include "views/dialogs.h"
#include "views/file_list.h"
#include "views/icons.h"
#include "views/soltar.h"
#include "views/theme.h"

#include "models/mupdf.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <utility>

namespace brisvane {
namespace {

const char* const TITULO = "Imprimir masivo";
const char* const SUBTITULO =
    "Añade los PDF, ordénalos y pulsa Imprimir para enviarlos juntos a la impresora.";
// QLabel takes this as a QString, which reads a char pointer as UTF-8, so the file must stay saved
// in UTF-8 for the accents to show.
const char* const NOTA =
    "Suelta archivos o una carpeta. Se toman todos los PDF, también los de las subcarpetas.";
const char* const TITULO_TRABAJO = "Impresión masiva";

// Works on the path's text alone: "/a/b.pdf" gives "b.pdf". Files of the same name from different
// folders therefore look alike in the list and in the warnings.
QString file_name(const QString& path)
{
    return QFileInfo(path).fileName();
}

} // namespace

PrintPlan plan_print(const QStringList& paths)
{
    PrintPlan plan;
    if (paths.isEmpty()) {
        plan.stop = PrintPlan::Stop::Information;
        plan.text = QStringLiteral("Añade al menos un PDF para imprimir.");
        return plan;
    }
    std::int64_t total = 0;
    for (const QString& path : paths) {
        const mu::PageCount count = mu::count_pages(path.toStdString());
        if (count.status == mu::PageCount::Status::Protected) {
            plan = {};
            plan.stop = PrintPlan::Stop::Warning;
            plan.text = QStringLiteral("%1 está protegido con contraseña.").arg(file_name(path));
            return plan;
        }
        if (count.status == mu::PageCount::Status::Unreadable) {
            plan = {};
            plan.stop = PrintPlan::Stop::Warning;
            plan.text = QStringLiteral("No se pudo abrir %1.\n%2")
                            .arg(file_name(path), QString::fromStdString(count.error));
            return plan;
        }
        total += count.pages;
        plan.items.push_back({path, 0, count.pages});
    }
    if (total == 0) {
        plan = {};
        plan.stop = PrintPlan::Stop::Information;
        plan.text = QStringLiteral("Los PDF seleccionados no tienen hojas.");
        return plan;
    }
    // Each file's count is bounded by its size; many of them together still fit the dialog's range.
    plan.total = static_cast<int>(std::min<std::int64_t>(total, INT_MAX));
    return plan;
}

PrintPage::PrintPage(std::function<void()> on_home, QWidget* parent)
    : ToolPage(TITULO, std::move(on_home), SUBTITULO, parent)
{
    actions->addWidget(new IconButton(
        "plus", "Añadir PDFs", [this] { _add(); }, "header", 36, this));
    actions->addWidget(new IconButton(
        "folder", "Añadir carpeta", [this] { _add_folder(); }, "header", 36, this));
    actions->addWidget(new IconButton(
        "print", "Imprimir", [this] { _print(); }, "header", 36, this));
    bind_keys([this] { _add(); }, {}, [this] { _print(); });

    auto* nota = new QLabel(NOTA, this);
    nota->setWordWrap(true);
    nota->setStyleSheet(QString("color: %1; padding: 12px 16px 0px 16px;").arg(MUTED));
    root->addWidget(nota);

    auto* cuerpo = new QWidget(this);
    auto* fila = new QHBoxLayout(cuerpo);
    fila->setContentsMargins(16, 12, 16, 16);
    files = new QListWidget(cuerpo);
    files->setStyleSheet(pdf_list_style());
    files->setAccessibleName("Archivos para imprimir");
    fila->addWidget(files, 1);

    auto* columna = new QVBoxLayout;
    columna->setSpacing(8);
    const std::pair<const char*, const char*> laterales[] = {
        {"up", "Subir"}, {"down", "Bajar"}, {"minus", "Quitar"}, {"trash", "Vaciar"}};
    const std::function<void()> operaciones[] = {[this] { _up(); }, [this] { _down(); },
                                                 [this] { _remove(); }, [this] { _clear(); }};
    for (size_t i = 0; i < std::size(laterales); ++i)
        columna->addWidget(
            new IconButton(laterales[i].first, laterales[i].second, operaciones[i], "plain", 40, cuerpo));
    columna->addStretch(1);
    fila->addLayout(columna);
    root->addWidget(cuerpo, 1);

    aceptar_soltar(
        this, [this](const QStringList& rutas) { _soltar(rutas); }, true);
}

PrintPage::~PrintPage()
{
    // The job is a child of the page and would stop on its own when the children go; stopping it here
    // lets the worker go before any part of the page does.
    if (_job)
        _job->stop();
}

void PrintPage::_refresh()
{
    files->clear();
    for (const QString& path : paths)
        files->addItem(file_name(path));
    // Callers that want a row to stay selected must set it after this method returns.
    files->setCurrentRow(-1);
}

void PrintPage::_add()
{
    add_unique(paths, open_files(this, "Añadir PDFs", "PDF (*.pdf)"));
    _refresh();
}

void PrintPage::_add_folder()
{
    const QString carpeta = choose_folder(this, "Carpeta con PDFs");
    if (!carpeta.isEmpty())
        _incorporar({carpeta});
}

void PrintPage::_soltar(const QStringList& rutas)
{
    _incorporar(rutas);
}

void PrintPage::_incorporar(const QStringList& rutas)
{
    // Gathered from all the paths before the list is touched, so one drop of many folders rebuilds
    // the view once.
    QStringList candidatos;
    for (const QString& ruta : rutas)
        candidatos += pdfs_de(ruta, true);
    add_unique(paths, candidatos);
    _refresh();
}

int PrintPage::_selected() const
{
    return fila_elegida(files);
}

void PrintPage::_up()
{
    // A negative result leaves the view alone. Otherwise the row returned is selected again after
    // the rebuild, so pressing the button repeatedly keeps moving the same file.
    const int row = mover(paths, _selected(), -1);
    if (row < 0)
        return;
    _refresh();
    files->setCurrentRow(row);
}

void PrintPage::_down()
{
    const int row = mover(paths, _selected(), +1);
    if (row < 0)
        return;
    _refresh();
    files->setCurrentRow(row);
}

void PrintPage::_remove()
{
    const int i = _selected();
    // removeAt needs a valid index, and _selected gives −1 when no row is current.
    if (i < 0 || i >= paths.size())
        return;
    paths.removeAt(i);
    _refresh();
}

void PrintPage::_clear()
{
    paths.clear();
    _refresh();
}

void PrintPage::_print()
{
    // One job at a time: while one runs its overlay covers the page anyway.
    if (_job)
        return;
    // Counted afresh at each press, so files changed on disk since they were listed are seen as
    // they are now.
    const PrintPlan plan = plan_print(paths);
    switch (plan.stop) {
    case PrintPlan::Stop::Information:
        information(this, plan.text);
        return;
    case PrintPlan::Stop::Warning:
        warning(this, plan.text);
        return;
    case PrintPlan::Stop::None:
        break;
    }
    // Reached only with Stop::None, so there is at least one item and the total is not zero.
    launch_print(this, *this, plan.items, plan.total, TITULO_TRABAJO);
}

} // namespace brisvane
