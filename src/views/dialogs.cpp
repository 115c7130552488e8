// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/dialogs.h"

#include "models/pdf_error.h"
#include "platform/disk.h"
#include "platform/printing.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include <filesystem>
#include <new>

namespace brisvane {
namespace {

class RealDialogs : public Dialogs {
public:
    QStringList open_files(QWidget* parent, const QString& caption, const QString& filter) override
    {
        // The empty folder leaves the starting place to Qt.
        return QFileDialog::getOpenFileNames(parent, caption, QString(), filter);
    }

    QString open_file(QWidget* parent, const QString& caption, const QString& filter) override
    {
        return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
    }

    QString save_file(QWidget* parent, const QString& caption, const QString& proposed,
                      const QString& filter) override
    {
        // As the static save dialog does: the proposed path's folder (the dialog's own default for a bare
        // name) and its name selected.
        QFileDialog dialogo(parent, caption, proposed, filter);
        dialogo.setAcceptMode(QFileDialog::AcceptSave);
        // AnyFile accepts the name of a file that does not exist yet, which the existing-file
        // modes refuse.
        dialogo.setFileMode(QFileDialog::AnyFile);
        dialogo.selectFile(QFileInfo(proposed).fileName());
        // A name typed without extension is saved with the proposed one ("informe" → "informe.pdf").
        dialogo.setDefaultSuffix(QFileInfo(proposed).suffix());
        if (dialogo.exec() != QDialog::Accepted)
            return {};
        const QStringList elegidos = dialogo.selectedFiles();
        // first() must not be called on an empty list, hence the test.
        return elegidos.isEmpty() ? QString() : elegidos.first();
    }

    QString choose_folder(QWidget* parent, const QString& caption) override
    {
        return QFileDialog::getExistingDirectory(parent, caption);
    }

    void message(QWidget* parent, Peticion kind, const QString& text) override
    {
        // A kind other than Error and Aviso falls through to the information icon.
        const QMessageBox::Icon icono = kind == Peticion::Error   ? QMessageBox::Critical
                                        : kind == Peticion::Aviso ? QMessageBox::Warning
                                                                  : QMessageBox::Information;
        QMessageBox caja(icono, TITULO_CAJAS, text, QMessageBox::Ok, parent);
        // Error texts carry paths, which must not be read as markup.
        caja.setTextFormat(Qt::PlainText);
        caja.exec();
    }

    bool question(QWidget* parent, const QString& text) override
    {
        // Built as an object because the static QMessageBox::question offers no way to set the
        // text format.
        QMessageBox caja(QMessageBox::Question, TITULO_CAJAS, text, QMessageBox::Yes | QMessageBox::No,
                         parent);
        caja.setTextFormat(Qt::PlainText);
        caja.setDefaultButton(QMessageBox::No);
        // Escape or closing the window counts as No, so only a deliberate Yes returns true.
        caja.setEscapeButton(QMessageBox::No);
        return caja.exec() == QMessageBox::Yes;
    }

    bool print_setup(QWidget* parent, QPrinter& printer, const QString& title, int first, int last) override
    {
        // Where the system's dialog does not open without a printer, the user reads why nothing prints.
        if (platform::print_dialog_needs_a_printer() && QPrinterInfo::availablePrinters().isEmpty()) {
            message(parent, Peticion::Aviso, NO_PRINTER);
            return false;
        }
        QPrintDialog dialogo(&printer, parent);
        dialogo.setWindowTitle(title);
        dialogo.setMinMax(first, last);
        return dialogo.exec() == QDialog::Accepted;
    }
};

RealDialogs& reales()
{
    // Built on first use, so it does not depend on the order of static initialisation.
    static RealDialogs real;
    return real;
}

// Null means the real dialogs; the object pointed to belongs to whoever installed it.
Dialogs* instalado = nullptr;

} // namespace

Dialogs& dialogs()
{
    return instalado ? *instalado : reales();
}

void set_dialogs(Dialogs* backend)
{
    // The replaced back end is not handed back; a caller that wants to restore it must read it
    // first, as ScriptedDialogs does.
    instalado = backend;
}

QStringList open_files(QWidget* parent, const QString& caption, const QString& filter)
{
    return dialogs().open_files(parent, caption, filter);
}

QString open_file(QWidget* parent, const QString& caption, const QString& filter)
{
    return dialogs().open_file(parent, caption, filter);
}

QString save_file(QWidget* parent, const QString& caption, const QString& proposed, const QString& filter)
{
    const QString chosen = dialogs().save_file(parent, caption, proposed, filter);
    if (chosen.isEmpty())
        return chosen;
    // The name the file will have on the disk (Windows drops a name's final dots and blanks): the dialog
    // asked about the name as typed, so the question of replacing the file that name leads to is asked here.
    const std::filesystem::path typed(chosen.toStdU16String());
    const QString stored = QString::fromStdU16String(platform::stored_path(typed).u16string());
    if (stored != chosen && QFileInfo::exists(stored) &&
        !question(parent,
                  QString("«%1» ya existe.\n¿Quieres reemplazarlo?").arg(QFileInfo(stored).fileName())))
        return {};
    return stored;
}

QString choose_folder(QWidget* parent, const QString& caption)
{
    return dialogs().choose_folder(parent, caption);
}

void information(QWidget* parent, const QString& text)
{
    dialogs().message(parent, Peticion::Informacion, text);
}

void warning(QWidget* parent, const QString& text)
{
    dialogs().message(parent, Peticion::Aviso, text);
}

void critical(QWidget* parent, const QString& text)
{
    dialogs().message(parent, Peticion::Error, text);
}

bool question(QWidget* parent, const QString& text)
{
    return dialogs().question(parent, text);
}

// `_previous` is read before the body installs this object; the other way round it would point to
// itself. With A built and then B, B remembers A and gives the place back to it.
ScriptedDialogs::ScriptedDialogs() : _previous(instalado)
{
    set_dialogs(this);
}

ScriptedDialogs::~ScriptedDialogs()
{
    // A back end installed since then stays in place. `_previous` is a bare pointer, so nested
    // instances must be destroyed in reverse order of construction.
    if (instalado == this)
        set_dialogs(_previous);
}

void ScriptedDialogs::answer_files(const QStringList& paths)
{
    files.push_back(paths);
}

void ScriptedDialogs::answer_question(bool yes)
{
    answers.push_back(yes);
}

// One queue serves the four file and folder requests, so answers must be queued in the order the
// dialogs open, whatever their kind. An exhausted queue and a queued empty list look the same to
// the caller: cancelled.
QStringList ScriptedDialogs::_next_files()
{
    if (files.empty())
        return {};
    QStringList next = files.front();
    files.pop_front();
    return next;
}

QStringList ScriptedDialogs::open_files(QWidget* parent, const QString& caption, const QString& filter)
{
    // Filled by position in the order of Asked's fields, so a field inserted there shifts these
    // values; the caption goes in twice, as title and as caption.
    asked.push_back({Peticion::AbrirVarios, parent, caption, {}, caption, filter, {}});
    return _next_files();
}

QString ScriptedDialogs::open_file(QWidget* parent, const QString& caption, const QString& filter)
{
    asked.push_back({Peticion::AbrirUno, parent, caption, {}, caption, filter, {}});
    // The whole entry is used up: with {"/tmp/a.pdf", "/tmp/b.pdf"} queued, the first path is
    // returned and the second is dropped.
    const QStringList next = _next_files();
    return next.isEmpty() ? QString() : next.first();
}

QString ScriptedDialogs::save_file(QWidget* parent, const QString& caption, const QString& proposed,
                                   const QString& filter)
{
    asked.push_back({Peticion::Guardar, parent, caption, {}, caption, filter, proposed});
    // The queued path is returned as it stands, without the extension the real dialog would add.
    const QStringList next = _next_files();
    return next.isEmpty() ? QString() : next.first();
}

QString ScriptedDialogs::choose_folder(QWidget* parent, const QString& caption)
{
    asked.push_back({Peticion::Carpeta, parent, caption, {}, caption, {}, {}});
    const QStringList next = _next_files();
    return next.isEmpty() ? QString() : next.first();
}

void ScriptedDialogs::message(QWidget* parent, Peticion kind, const QString& text)
{
    // The kind is kept, so a test can tell a warning from an error with the same text.
    asked.push_back({kind, parent, TITULO_CAJAS, text, {}, {}, {}});
}

bool ScriptedDialogs::question(QWidget* parent, const QString& text)
{
    asked.push_back({Peticion::Pregunta, parent, TITULO_CAJAS, text, {}, {}, {}});
    if (answers.empty())
        return false;
    const bool yes = answers.front();
    answers.pop_front();
    return yes;
}

} // namespace brisvane

namespace brisvane {

bool print_setup(QWidget* parent, QPrinter& printer, const QString& title, int first, int last)
{
    return dialogs().print_setup(parent, printer, title, first, last);
}

void ScriptedDialogs::answer_print(int from, int to)
{
    prints.emplace_back(from, to);
}

// The page limits are neither recorded nor applied to the queued range.
bool ScriptedDialogs::print_setup(QWidget* parent, QPrinter& printer, const QString& title, int, int)
{
    Asked a;
    a.kind = Peticion::Imprimir;
    a.parent = parent;
    a.title = title;
    a.caption = title;
    asked.push_back(a);
    if (prints.empty())
        return false;
    const auto [from, to] = prints.front();
    prints.pop_front();
    // The format is set explicitly so that the output is PDF whatever the file name's extension.
    if (!print_output.isEmpty()) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(print_output);
    }
    // {0, 0} leaves the printer's range untouched, while {2, 5} selects pages 2 to 5.
    if (from || to) {
        printer.setPrintRange(QPrinter::PageRange);
        printer.setFromTo(from, to);
    }
    return true;
}

QString open_failure_text(const QString& path, const std::string& error)
{
    return QStringLiteral("No se pudo abrir %1.\n%2")
        .arg(QFileInfo(path).fileName(), QString::fromStdString(error));
}

QString reason_for(const std::exception& e, const QString& lead)
{
    if (const auto* pdf = dynamic_cast<const PdfError*>(&e))
        return QString::fromStdString(shown_text(*pdf, lead.toStdString()));
    if (dynamic_cast<const std::bad_alloc*>(&e))
        return lead + " (no hay memoria suficiente).";
    return QString::fromUtf8(e.what());
}

} // namespace brisvane
