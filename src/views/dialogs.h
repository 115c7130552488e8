// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Every file dialog, folder dialog and message box of the pages goes through this module, so that tests
// can answer them without a person. The pages (merge, delete pages, split, mass print, viewer, settings)
// call the free functions below with their own captions, filters, proposed names and texts; those hand
// the request to the installed `Dialogs` back end. At start the back end is the real one, which shows the
// platform's dialogs and Qt message boxes; a test installs a `ScriptedDialogs`, queues the answers and
// reads back what was asked.
//
// Message boxes are parented to the page passed in and titled "Brisvane". File and folder dialogs return
// the chosen path(s), or an empty result when the user cancels. UI thread only; nothing here throws.

#include <QString>
#include <QStringList>

#include <deque>
#include <exception>
#include <string>
#include <vector>

class QPrinter;
class QWidget;

namespace brisvane {

// The warning shown instead of the print dialog where that dialog needs a printer and none is installed.
inline const QString NO_PRINTER = "No hay ninguna impresora instalada.";

// The title of every message box.
inline const QString TITULO_CAJAS = "Brisvane";

// The kind of a request, as a back end is asked it.
enum class Peticion {
    AbrirVarios,
    AbrirUno,
    Guardar,
    Carpeta,
    Informacion,
    Aviso,
    Error,
    Pregunta,
    Imprimir
};

// A back end that shows (or answers) the requests. The real one is installed at start.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // Multi-selection open dialog; the chosen files in the dialog's order, empty when cancelled.
    virtual QStringList open_files(QWidget* parent, const QString& caption, const QString& filter) = 0;
    // Single-selection open dialog; the chosen file, empty when cancelled.
    virtual QString open_file(QWidget* parent, const QString& caption, const QString& filter) = 0;
    // Save dialog proposing `proposed` (a name, or a path whose folder the dialog starts in); the chosen
    // path, empty when cancelled. A name typed without extension gets the proposed name's extension.
    virtual QString save_file(QWidget* parent, const QString& caption, const QString& proposed,
                              const QString& filter) = 0;
    // Existing-folder dialog; the chosen folder, empty when cancelled.
    virtual QString choose_folder(QWidget* parent, const QString& caption) = 0;
    // An information, warning or critical box titled "Brisvane" with an OK button; returns when closed.
    virtual void message(QWidget* parent, Peticion kind, const QString& text) = 0;
    // A Yes/No question titled "Brisvane" with No as the default button; true only for Yes.
    virtual bool question(QWidget* parent, const QString& text) = 0;
    // The system's print dialog for `printer`, titled `title`, its page range limited to first … last;
    // true when the user confirmed (the printer then carries the choices, the range included).
    virtual bool print_setup(QWidget* parent, QPrinter& printer, const QString& title, int first,
                             int last) = 0;
};

// The installed back end.
Dialogs& dialogs();
// Installs `backend` (not owned; it must outlive its use) or, with nullptr, the real dialogs again.
void set_dialogs(Dialogs* backend);

// What the pages call.
QStringList open_files(QWidget* parent, const QString& caption, const QString& filter);
QString open_file(QWidget* parent, const QString& caption, const QString& filter);
QString save_file(QWidget* parent, const QString& caption, const QString& proposed, const QString& filter);
QString choose_folder(QWidget* parent, const QString& caption);
void information(QWidget* parent, const QString& text);
void warning(QWidget* parent, const QString& text);
void critical(QWidget* parent, const QString& text);
bool question(QWidget* parent, const QString& text);
bool print_setup(QWidget* parent, QPrinter& printer, const QString& title, int first, int last);

// The warning shown when a file the user picked cannot be opened: "No se pudo abrir {name}.\n{error}",
// {name} the file's name, {error} the reason (UTF-8).
QString open_failure_text(const QString& path, const std::string& error);

// The reason of a failure, for a message: a library's own text in parentheses behind `lead` (a Spanish
// sentence naming the file, without its full stop), the program's own Spanish texts as they are, and a lack
// of memory said in Spanish.
QString reason_for(const std::exception& e, const QString& lead);

// A back end for tests: answers from queues, and a record of every request.
//
//   ScriptedDialogs d;            // installs itself; the real dialogs return when it is destroyed
//   d.answer_files({"/tmp/a.pdf"});
//   page._add();
//   QCOMPARE(d.asked.at(0).caption, "Añadir PDFs");
//
// File and folder dialogs take the next entry of `files` (for open_file, save_file and choose_folder its
// first path; an empty entry is a cancel); with the queue empty they are cancelled. Questions take the
// next entry of `answers`; with the queue empty they answer No. Message boxes need no answer. Print
// dialogs take the next entry of `prints` (a page range; {0, 0} for none chosen) and set it on the
// printer; with the queue empty they are cancelled.
class ScriptedDialogs : public Dialogs {
public:
    struct Asked {
        Peticion kind;
        QWidget* parent = nullptr;
        QString title;    // "Brisvane" for boxes and questions, the caption for file dialogs
        QString text;     // boxes and questions
        QString caption;  // file and folder dialogs
        QString filter;   // file dialogs
        QString proposed; // save dialog
    };

    ScriptedDialogs();
    ~ScriptedDialogs() override;
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    // Queues the answer of the next file or folder dialog; no paths cancels it.
    void answer_files(const QStringList& paths);
    void answer_cancel() { answer_files({}); }
    // Queues the answer of the next Yes/No question.
    void answer_question(bool yes);
    // Queues the confirmation of the next print dialog with the range from … to (0, 0: no range chosen).
    void answer_print(int from = 0, int to = 0);

    // Every request, in order.
    std::vector<Asked> asked;
    // The answers not yet used.
    std::deque<QStringList> files;
    std::deque<bool> answers;
    std::deque<std::pair<int, int>> prints;
    // When set, confirmed print dialogs send the job to this PDF file instead of a printer.
    QString print_output;

    QStringList open_files(QWidget* parent, const QString& caption, const QString& filter) override;
    QString open_file(QWidget* parent, const QString& caption, const QString& filter) override;
    QString save_file(QWidget* parent, const QString& caption, const QString& proposed,
                      const QString& filter) override;
    QString choose_folder(QWidget* parent, const QString& caption) override;
    void message(QWidget* parent, Peticion kind, const QString& text) override;
    bool question(QWidget* parent, const QString& text) override;
    bool print_setup(QWidget* parent, QPrinter& printer, const QString& title, int first, int last) override;

private:
    QStringList _next_files();
    Dialogs* _previous;
};

} // namespace brisvane
