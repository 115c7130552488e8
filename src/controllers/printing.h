// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Printing shared by the mass print page and the viewer: the print item, the worker thread that joins the
// items' PDFs and paints their pages onto a printer, and the plain decisions of the print protocol (queue
// name, dialog title, page range, final message) that the pages use around it.

#include <QPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

class QPrinter;
class QWidget;

namespace brisvane {

// One PDF to print and the extra clockwise turn (0, 90, 180 or 270 degrees) applied to each of its pages
// on top of the page's own rotation.
struct PrintItem {
    QString path;
    int rotation = 0;
    // The pages the caller found in the file when it opened it, or -1 when it did not count them. The
    // range is chosen over those pages: a file that holds another number by the time the job reads it has
    // changed meanwhile (cut short, replaced), and the job refuses it.
    int pages = -1;
};

// A print job on its own thread. The main thread builds it with a printer configured by the print dialog,
// connects to its signals and calls start(); from then on only the worker uses the printer. The worker
// opens every file itself with its own MuPDF context, counts the pages of all of them (a file that cannot
// be read, needs a password or no longer holds the pages its item says fails the job before anything is
// printed), and paints the pages first … last, counted from 1 over all items in order (last inclusive), one
// image per sheet. The job succeeds only when every page of that range was painted: a range that runs past
// the pages the files hold, or a page that cannot be drawn (MuPDF fails on it, or its contents are not in
// its file, as in a file cut short), fails it. Opening and counting a file ends within mu::LOAD_BUDGET_MS,
// drawing a page within RENDER_BUDGET_MS, as in the viewer; past them the job fails. Every failure text is
// Spanish and names the file it concerns, with the library's own text in parentheses where it gave one.
//
// A printer that writes a PDF file (PdfFormat with an output file name) writes it under a hidden name
// beside that file (SafeOutput); only once the job succeeded, and the file read back holds every sheet, it
// takes its name. Otherwise (a failure, a cancel) an existing file of that name keeps its contents and
// nothing is left behind.
//
// It reports only through its signals; connected to receivers on the main thread they arrive queued, in
// the order emitted, and `failed` always comes before QThread::finished. No exception leaves run().
class PrintJob : public QThread {
    Q_OBJECT

public:
    // Takes the printer. `items` are printed in order.
    PrintJob(std::unique_ptr<QPrinter> printer, std::vector<PrintItem> items, int first, int last,
             QObject* parent = nullptr);
    // Stops a running job (see stop()) before it goes, so the job may be destroyed at any moment. A job
    // is also stopped when the application's event loop ends (QCoreApplication::aboutToQuit).
    ~PrintJob() override;

    // Asks the worker to stop: the file it opens or the page it draws stops within milliseconds (MuPDF's
    // work on it is aborted), and the worker aborts the printer (the spooled job is discarded where the
    // printer supports it) and ends. Any thread; may be repeated.
    void request_stop() noexcept;
    // request_stop(), then waits until run() has returned: a moment. Main thread.
    void stop();

    const std::unique_ptr<QPrinter> printer;
    const std::vector<PrintItem> items;
    const int first;
    const int last;
    // Set by the main thread to cancel; read by the worker. Starts false.
    std::atomic<bool> cancelled{false};

Q_SIGNALS:
    // After each sheet: `done` sheets painted so far (from 1) of the `total` in the range.
    void advanced(int done, int total);
    // The job cannot go on; `text` is the reason, ready to be shown.
    void failed(const QString& text);

protected:
    void run() override;

private:
    void _print();

    // The abort flag that all of the worker's MuPDF work watches (printing.cpp).
    struct Abort;
    const std::unique_ptr<Abort> _abort;
};

// The name of the job in the system's print queue: the file's stem for one item, else
// "Brisvane - impresión masiva".
QString print_document_name(const std::vector<PrintItem>& items);

// The print dialog's title: "{title} · {files} PDF · {total} hojas".
QString print_dialog_title(const QString& title, int files, int total);

// The page range chosen in the dialog: the printer's from-page and to-page, where 0 stands for the
// first page and for `total`.
struct PrintRange {
    int first;
    int last;
};
PrintRange print_range(int from_page, int to_page, int total);

// The message that ends a job, in the order of precedence: a failure, a cancel, success.
struct PrintOutcome {
    enum class Kind { Failed, Cancelled, Done };
    Kind kind;
    QString text;
};
PrintOutcome print_outcome(const QString& failure, bool cancelled);

class ToolPage;

// What a page that prints keeps: its running job (none between jobs) and the failure text of the last
// one. The mass print page and the viewer derive from it beside ToolPage.
class PrintHost {
public:
    virtual ~PrintHost() = default;

    // The page's job while one runs; owned by the page, so destroying the page stops and waits for it.
    QPointer<PrintJob> _job;
    QString _job_failed;
};

// Shows the print dialog for `items` (titled "{title} · {n} PDF · {total} hojas", range 1 … total) and,
// when confirmed, runs a PrintJob with the chosen range while the page's overlay shows progress with a
// cancel button; finish_print reports the outcome. `total` is the caller's count of all items' pages, so a
// single item without a count of its own is taken to hold `total` pages. Does nothing while the page's
// previous job runs. Main thread; `page` and `host` are the same page object.
void launch_print(ToolPage* page, PrintHost& host, const std::vector<PrintItem>& items, int total,
                  const QString& title);

// Ends a finished job: hides the overlay, forgets the job, tells the user how it went and gives the
// focus back to the page. Connected by launch_print; main thread.
void finish_print(ToolPage* page, PrintHost& host, PrintJob* job);

} // namespace brisvane
