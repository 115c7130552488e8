// SPDX-License-Identifier: AGPL-3.0-or-later
#include "controllers/printing.h"

#include "models/mupdf.h"
#include "support/pdfgen.h"
#include "views/chrome.h"
#include "views/dialogs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPrinter>
#include <QSemaphore>
#include <QTimer>
#include <QtTest>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <fstream>
#include <memory>

using namespace brisvane;

namespace {

// Six well-separated fill colours; page k of a test file is filled with COLOURS[k] and carries a black
// square in its top-left corner, so a printed sheet tells which page it shows and how it was turned.
const QColor COLOURS[] = {{220, 60, 60},  {60, 180, 60},  {60, 60, 220},
                          {220, 200, 40}, {200, 60, 200}, {40, 190, 200}};

struct PageSpec {
    double width = 595;
    double height = 842;
    int colour = 0;
    int rotate = 0; // the page's own /Rotate
    // An annotation over the middle half of the page whose appearance is filled with COLOURS[annotation]:
    // "Square" for a markup, "Widget" for a filled-in text field; none when empty.
    QString annotation = {};
    int annotation_colour = 0;
};

void make_marked_pdf(const QString& path, const std::vector<PageSpec>& pages)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper helper(pdf);
    for (const PageSpec& p : pages) {
        const QColor c = COLOURS[p.colour];
        const double mark = std::min(p.width, p.height) / 5;
        const std::string content = QStringLiteral("%1 %2 %3 rg 0 0 %4 %5 re f 0 g 0 %6 %7 %7 re f\n")
                                        .arg(c.redF())
                                        .arg(c.greenF())
                                        .arg(c.blueF())
                                        .arg(p.width)
                                        .arg(p.height)
                                        .arg(p.height - mark)
                                        .arg(mark)
                                        .toStdString();
        QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/MediaBox",
                        QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, p.width, p.height)));
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
        page.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
        if (p.rotate)
            page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(p.rotate));
        if (!p.annotation.isEmpty()) {
            const QColor a = COLOURS[p.annotation_colour];
            const double w = p.width / 2, h = p.height / 2;
            QPDFObjectHandle look =
                QPDFObjectHandle::newStream(&pdf, QStringLiteral("%1 %2 %3 rg 0 0 %4 %5 re f\n")
                                                      .arg(a.redF())
                                                      .arg(a.greenF())
                                                      .arg(a.blueF())
                                                      .arg(w)
                                                      .arg(h)
                                                      .toStdString());
            look.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            look.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
            look.getDict().replaceKey("/BBox",
                                      QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, w, h)));
            QPDFObjectHandle annot = QPDFObjectHandle::newDictionary();
            annot.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
            annot.replaceKey("/Subtype", QPDFObjectHandle::newName("/" + p.annotation.toStdString()));
            annot.replaceKey("/Rect", QPDFObjectHandle::newArray(
                                          QPDFObjectHandle::Rectangle(w / 2, h / 2, w / 2 + w, h / 2 + h)));
            QPDFObjectHandle appearance = QPDFObjectHandle::newDictionary();
            appearance.replaceKey("/N", look);
            annot.replaceKey("/AP", appearance);
            if (p.annotation == QLatin1String("Widget")) {
                annot.replaceKey("/FT", QPDFObjectHandle::newName("/Tx"));
                annot.replaceKey("/T", QPDFObjectHandle::newString("nombre"));
                annot.replaceKey("/V", QPDFObjectHandle::newString("Ana"));
            }
            annot = pdf.makeIndirectObject(annot);
            page.replaceKey("/Annots", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{annot}));
            if (p.annotation == QLatin1String("Widget")) {
                QPDFObjectHandle form = QPDFObjectHandle::newDictionary();
                form.replaceKey("/Fields", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{annot}));
                pdf.getRoot().replaceKey("/AcroForm", form);
            }
        }
        helper.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    }
    const std::string file = path.toStdString(); // QPDFWriter keeps the pointer until it writes
    QPDFWriter w(pdf, file.c_str());
    w.write();
}

const std::string LEAF = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";

// The root claims two billion pages and holds two.
void make_huge_count_pdf(const QString& path)
{
    test::write_raw_pdf(path.toStdString(),
                        {"<< /Type /Catalog /Pages 2 0 R >>",
                         "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2000000000 >>", LEAF, LEAF});
}

// A branch that lists its own parent: the tree loops.
void make_looping_pdf(const QString& path)
{
    test::write_raw_pdf(path.toStdString(), {"<< /Type /Catalog /Pages 2 0 R >>",
                                             "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 >>", LEAF,
                                             "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 2 >>"});
}

// Thirty levels of branches, each listing the next one twice: consistent counts of 2^30 pages made of one
// page object.
void make_shared_branch_pdf(const QString& path)
{
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
    const int levels = 30;
    for (int level = 0; level < levels; ++level) {
        const int kid = int(objects.size()) + 2;
        objects.push_back("<< /Type /Pages /Kids [" + std::to_string(kid) + " 0 R " + std::to_string(kid) +
                          " 0 R] /Count " + std::to_string(1LL << (levels - level)) + " >>");
    }
    objects.push_back("<< /Type /Page /MediaBox [0 0 200 200] >>");
    test::write_raw_pdf(path.toStdString(), objects);
}

// Three pages of 200 × 200 points; the second draws through a content stream whose filter cannot even be
// set up (a predictor for half a billion colour components, as a hostile file has it), so it cannot be
// drawn.
void make_undrawable_pdf(const QString& path)
{
    const auto stream = [](const std::string& dict, const std::string& data) {
        return "<< /Length " + std::to_string(data.size()) + dict + " >>\nstream\n" + data + "\nendstream";
    };
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents ";
    test::write_raw_pdf(
        path.toStdString(),
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
         page + "6 0 R >>", page + "7 0 R >>", page + "6 0 R >>", stream("", "0 0 1 rg 0 0 200 200 re f"),
         // Never read: the stream fails as its filter is set up.
         stream(" /Filter /FlateDecode /DecodeParms << /Predictor 12 /Colors 536870913 >>", "data")});
}

// What a printed sheet shows: where the page image is, which page it is and where its corner mark went.
struct Sheet {
    QRect image;     // bounding box of everything not white, in points
    int colour = -1; // index into COLOURS of the fill at the image's centre
    int turn = -1;   // 0, 90, 180 or 270: the corner the mark sits in, clockwise from the top left
};

int nearest_colour(int r, int g, int b)
{
    int best = -1, best_distance = 60 * 60 * 3;
    for (int i = 0; i < 6; ++i) {
        const int dr = COLOURS[i].red() - r, dg = COLOURS[i].green() - g, db = COLOURS[i].blue() - b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < best_distance)
            best = i, best_distance = d;
    }
    return best;
}

// Renders every sheet of a printed PDF at 72 dpi (one pixel per point) and reads what it shows.
std::vector<Sheet> read_sheets(const QString& path)
{
    std::vector<Sheet> sheets;
    mu::Document doc = mu::open_document(path.toStdString());
    const int n = mu::call(fz_count_pages, doc.get());
    for (int i = 0; i < n; ++i) {
        mu::Page page(mu::call(fz_load_page, doc.get(), i));
        auto rgb = [](fz_context* c) { return fz_device_rgb(c); };
        mu::Pixmap pix(mu::call(fz_new_pixmap_from_page, page.get(), fz_identity, mu::call(rgb), 0));
        const int w = fz_pixmap_width(mu::ctx(), pix.get()), h = fz_pixmap_height(mu::ctx(), pix.get());
        const int stride = int(fz_pixmap_stride(mu::ctx(), pix.get()));
        const unsigned char* s = fz_pixmap_samples(mu::ctx(), pix.get());
        auto at = [&](int x, int y) { return s + y * stride + x * 3; };
        int x0 = w, y0 = h, x1 = -1, y1 = -1;
        long mx = 0, my = 0, marks = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const unsigned char* p = at(x, y);
                if (p[0] > 235 && p[1] > 235 && p[2] > 235)
                    continue;
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                if (p[0] < 50 && p[1] < 50 && p[2] < 50)
                    mx += x, my += y, ++marks;
            }
        Sheet sheet;
        if (x1 >= 0) {
            sheet.image = QRect(QPoint(x0, y0), QPoint(x1, y1));
            const QPoint c = sheet.image.center();
            const unsigned char* p = at(c.x(), c.y());
            sheet.colour = nearest_colour(p[0], p[1], p[2]);
            if (marks) {
                const bool right = mx / marks > c.x(), bottom = my / marks > c.y();
                sheet.turn = !bottom ? (right ? 90 : 0) : (right ? 180 : 270);
            }
        }
        sheets.push_back(sheet);
    }
    return sheets;
}

// A printer that writes A4 sheets with 36-point margins to a PDF file, at `dpi` device pixels per inch.
std::unique_ptr<QPrinter> pdf_printer(const QString& output, int dpi = 72)
{
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(output);
    printer->setPageSize(QPageSize(QPageSize::A4));
    printer->setPageOrientation(QPageLayout::Portrait);
    printer->setPageMargins(QMarginsF(36, 36, 36, 36), QPageLayout::Point);
    printer->setResolution(dpi);
    return printer;
}

// Everything a job reported, in the order it arrived on the receiving thread.
struct Record {
    std::vector<std::pair<int, int>> advanced;
    QStringList failures;
    QStringList events;
    bool all_on_main_thread = true;
};

void watch(PrintJob& job, Record& record, QObject* context)
{
    auto on_main = [&record] {
        record.all_on_main_thread = record.all_on_main_thread && QThread::currentThread() == qApp->thread();
    };
    QObject::connect(&job, &PrintJob::advanced, context, [&record, on_main](int done, int total) {
        on_main();
        record.advanced.emplace_back(done, total);
        record.events << QStringLiteral("advanced");
    });
    QObject::connect(&job, &PrintJob::failed, context, [&record, on_main](const QString& text) {
        on_main();
        record.failures << text;
        record.events << QStringLiteral("failed");
    });
    QObject::connect(&job, &QThread::finished, context, [&record, on_main] {
        on_main();
        record.events << QStringLiteral("finished");
    });
}

// Runs a job to its end, its signals delivered to this thread.
Record run_job(PrintJob& job, QObject* context)
{
    Record record;
    watch(job, record, context);
    QEventLoop loop;
    QObject::connect(&job, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    job.start();
    loop.exec();
    return record;
}

// A page that prints, as the viewer and the mass print page are.
class Page : public ToolPage, public PrintHost {
public:
    Page() : ToolPage("Prueba", [] {}) {}
};

// The names in `folder`, hidden ones included.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

} // namespace

class TestPrinting : public QObject {
    Q_OBJECT

    QString dir;

    QString path(const QString& name) const { return dir + QLatin1Char('/') + name; }

private Q_SLOTS:
    void initTestCase() { dir = QString::fromStdString(test::temp_dir()); }

    // Each page is fitted to the printable area (36 pt margins: 523 × 770 pt), at its top and centred
    // horizontally, after the item's turn and the page's own rotation.
    void page_is_fitted_and_turned_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<int>("own_rotate");
        QTest::addColumn<int>("rotation");
        QTest::addColumn<QRectF>("expected");
        QTest::addColumn<int>("mark");

        const double aw = 523, ah = 770;
        const QRectF to_width(36, 36, aw, aw * 595 / 842); // landscape A4
        const QRectF portrait(36, 36, aw, aw * 842 / 595); // portrait A4, bound by the width
        const double tall = ah * 200 / 842;                // 200 × 842 page, bound by the height
        QTest::newRow("landscape page to the width, at the top") << 842.0 << 595.0 << 0 << 0 << to_width << 0;
        QTest::newRow("portrait page bound by the width") << 595.0 << 842.0 << 0 << 0 << portrait << 0;
        QTest::newRow("narrow page bound by the height, centred")
            << 200.0 << 842.0 << 0 << 0 << QRectF(36 + (aw - tall) / 2, 36, tall, ah) << 0;
        QTest::newRow("quarter turn clockwise") << 595.0 << 842.0 << 0 << 90 << to_width << 90;
        QTest::newRow("half turn") << 595.0 << 842.0 << 0 << 180 << portrait << 180;
        QTest::newRow("three quarters") << 595.0 << 842.0 << 0 << 270 << to_width << 270;
        QTest::newRow("turn adds to the page's own rotation")
            << 595.0 << 842.0 << 90 << 90 << portrait << 180;
    }

    void page_is_fitted_and_turned()
    {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(int, own_rotate);
        QFETCH(int, rotation);
        QFETCH(QRectF, expected);
        QFETCH(int, mark);

        const QString in = path(QStringLiteral("fit.pdf")), out = path(QStringLiteral("fit-out.pdf"));
        make_marked_pdf(in, {{width, height, 2, own_rotate}});
        PrintJob job(pdf_printer(out), {{in, rotation}}, 1, 1);
        const Record record = run_job(job, this);
        QCOMPARE(record.failures, QStringList());

        const std::vector<Sheet> sheets = read_sheets(out);
        QCOMPARE(sheets.size(), size_t(1));
        const QRect got = sheets[0].image;
        QVERIFY2(std::abs(got.left() - expected.left()) <= 2 && std::abs(got.top() - expected.top()) <= 2 &&
                     std::abs(got.width() - expected.width()) <= 3 &&
                     std::abs(got.height() - expected.height()) <= 3,
                 qPrintable(QStringLiteral("got %1,%2 %3×%4")
                                .arg(got.left())
                                .arg(got.top())
                                .arg(got.width())
                                .arg(got.height())));
        QCOMPARE(sheets[0].colour, 2);
        QCOMPARE(sheets[0].turn, mark);
    }

    // Three files of two pages each, turned 0, 90 and 180 degrees; the range counts over all of them.
    void range_runs_across_files_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::addColumn<QList<int>>("colours");
        QTest::addColumn<QList<int>>("turns");

        QTest::newRow("3 to 5: the second file and the start of the third")
            << 3 << 5 << QList<int>{2, 3, 4} << QList<int>{90, 90, 180};
        QTest::newRow("4 to 6: end of the second file and all of the third")
            << 4 << 6 << QList<int>{3, 4, 5} << QList<int>{90, 180, 180};
        QTest::newRow("all pages") << 1 << 6 << QList<int>{0, 1, 2, 3, 4, 5}
                                   << QList<int>{0, 0, 90, 90, 180, 180};
        // A range past the pages the files hold is a job that cannot be done: it fails before any sheet.
        QTest::newRow("last beyond the end fails") << 5 << 99 << QList<int>{} << QList<int>{};
        QTest::newRow("first beyond the end fails") << 7 << 9 << QList<int>{} << QList<int>{};
    }

    void range_runs_across_files()
    {
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(QList<int>, colours);
        QFETCH(QList<int>, turns);

        std::vector<PrintItem> items;
        for (int f = 0; f < 3; ++f) {
            const QString in = path(QStringLiteral("range-%1.pdf").arg(f));
            make_marked_pdf(in, {{595, 842, 2 * f, 0}, {595, 842, 2 * f + 1, 0}});
            items.push_back({in, 90 * f});
        }
        const QString out = path(QStringLiteral("range-out-%1-%2.pdf").arg(first).arg(last));
        PrintJob job(pdf_printer(out, 36), items, first, last);
        const Record record = run_job(job, this);

        std::vector<std::pair<int, int>> expected_progress;
        for (int i = 0; i < colours.size(); ++i)
            expected_progress.emplace_back(i + 1, int(colours.size()));
        QCOMPARE(record.advanced, expected_progress);
        if (colours.isEmpty()) {
            QCOMPARE(
                record.failures,
                QStringList{QStringLiteral("Faltan hojas al final de range-2.pdf: se eligió hasta la hoja "
                                           "%1 y hay 6 hojas.")
                                .arg(last)});
            QVERIFY(!QFile::exists(out)); // the printer is never started
            return;
        }
        QCOMPARE(record.failures, QStringList());
        const std::vector<Sheet> sheets = read_sheets(out);
        QList<int> got_colours, got_turns;
        for (const Sheet& s : sheets)
            got_colours << s.colour, got_turns << s.turn;
        QCOMPARE(got_colours, colours);
        QCOMPARE(got_turns, turns);
    }

    // The sheet shows the page as the viewer does: markups and filled-in form fields included.
    void annotations_are_printed_data()
    {
        QTest::addColumn<QString>("annotation");
        QTest::newRow("markup") << "Square";
        QTest::newRow("filled-in form field") << "Widget";
    }

    void annotations_are_printed()
    {
        QFETCH(QString, annotation);
        const QString in = path(QStringLiteral("annotated-%1.pdf").arg(annotation));
        const QString out = path(QStringLiteral("annotated-out-%1.pdf").arg(annotation));
        PageSpec page;
        page.colour = 1;
        page.annotation = annotation;
        page.annotation_colour = 3;
        make_marked_pdf(in, {page});
        PrintJob job(pdf_printer(out, 36), {{in, 0}}, 1, 1);
        const Record record = run_job(job, this);
        QCOMPARE(record.failures, QStringList());
        const std::vector<Sheet> sheets = read_sheets(out);
        QCOMPARE(sheets.size(), size_t(1));
        QCOMPARE(sheets[0].colour, 3);
    }

    // A poster-sized page is rendered only as large as the sheet needs, not at full resolution (at 150 dpi
    // a 200-inch page would take gigabytes), and is still fitted to the printable area.
    void huge_page_is_rendered_to_the_sheet()
    {
        const QString in = path(QStringLiteral("poster.pdf")), out = path(QStringLiteral("poster-out.pdf"));
        make_marked_pdf(in, {{14400, 14400, 4, 0}});
        PrintJob job(pdf_printer(out, 150), {{in, 0}}, 1, 1);
        const Record record = run_job(job, this);
        QCOMPARE(record.failures, QStringList());

        const std::vector<Sheet> sheets = read_sheets(out);
        QCOMPARE(sheets.size(), size_t(1));
        QVERIFY(std::abs(sheets[0].image.left() - 36) <= 2 && std::abs(sheets[0].image.top() - 36) <= 2);
        QVERIFY(std::abs(sheets[0].image.width() - 523) <= 3 &&
                std::abs(sheets[0].image.height() - 523) <= 3);
        QCOMPARE(sheets[0].colour, 4);

        // The image on the sheet: at least the printed size at 150 dpi (523 pt), at most a few sheets' worth.
        QPDF pdf;
        pdf.processFile(out.toStdString().c_str());
        std::vector<int> widths;
        for (auto& [name, image] : QPDFPageDocumentHelper(pdf).getAllPages().at(0).getImages())
            widths.push_back(image.getDict().getKey("/Width").getIntValueAsInt());
        QCOMPARE(widths.size(), size_t(1));
        QVERIFY2(widths[0] >= 523 * 150 / 72 && widths[0] <= 3000, qPrintable(QString::number(widths[0])));
    }

    // Signals reach receivers on the main thread, progress in order, a failure before the end.
    void signals_arrive_queued_on_the_main_thread()
    {
        const QString good = path(QStringLiteral("signals.pdf")),
                      bad = path(QStringLiteral("signals-bad.pdf"));
        make_marked_pdf(good, {{}, {}, {}});
        std::ofstream(bad.toStdString(), std::ios::binary) << "not a PDF at all";

        PrintJob ok(pdf_printer(path(QStringLiteral("signals-out.pdf")), 36), {{good, 0}}, 1, 3);
        const Record done = run_job(ok, this);
        QVERIFY(done.all_on_main_thread);
        QCOMPARE(done.events, (QStringList{"advanced", "advanced", "advanced", "finished"}));
        QCOMPARE(done.advanced, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));

        PrintJob failing(pdf_printer(path(QStringLiteral("signals-out2.pdf")), 36), {{good, 0}, {bad, 0}}, 1,
                         3);
        const Record failed = run_job(failing, this);
        QVERIFY(failed.all_on_main_thread);
        QCOMPARE(failed.events, (QStringList{"failed", "finished"}));
    }

    // A file that cannot be read ends the job with a Spanish reason naming it (the library's own text after
    // it, where there is one); nothing is printed.
    void unreadable_file_fails_with_its_reason_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("not a PDF") << "garbage";
        QTest::newRow("missing file") << "missing";
        QTest::newRow("page tree claims two billion pages") << "huge";
        QTest::newRow("page tree loops") << "loop";
        QTest::newRow("shared branches multiply one page") << "shared";
        QTest::newRow("password protected") << "protected";
    }

    void unreadable_file_fails_with_its_reason()
    {
        QFETCH(QString, kind);
        const QString good = path(QStringLiteral("good.pdf"));
        const QString bad = path(QStringLiteral("bad-%1.pdf").arg(kind));
        make_marked_pdf(good, {{}, {}});
        if (kind == QLatin1String("garbage"))
            std::ofstream(bad.toStdString(), std::ios::binary) << std::string(4096, '\x7f');
        else if (kind == QLatin1String("huge"))
            make_huge_count_pdf(bad);
        else if (kind == QLatin1String("loop"))
            make_looping_pdf(bad);
        else if (kind == QLatin1String("shared"))
            make_shared_branch_pdf(bad);
        else if (kind == QLatin1String("protected"))
            test::make_encrypted_pdf(bad.toStdString(), 2, "clave");

        const QString out = path(QStringLiteral("bad-out-%1.pdf").arg(kind));
        PrintJob job(pdf_printer(out, 36), {{good, 0}, {bad, 0}}, 1, 1000000);
        const Record record = run_job(job, this);
        QCOMPARE(record.failures.size(), 1);
        QVERIFY(!record.failures[0].isEmpty());
        QVERIFY(record.advanced.empty());
        QVERIFY(!QFile::exists(out));

        QVERIFY2(record.failures[0].contains(QFileInfo(bad).fileName()), qPrintable(record.failures[0]));
        if (kind == QLatin1String("protected")) {
            QCOMPARE(record.failures[0], QStringLiteral("bad-protected.pdf está protegido con contraseña."));
        } else if (kind == QLatin1String("missing")) {
            QCOMPARE(record.failures[0], QStringLiteral("No existe el archivo: bad-missing.pdf"));
        } else if (kind == QLatin1String("garbage")) {
            // MuPDF's own reason, as it gives it when asked to open the file, follows the Spanish lead.
            QString library;
            try {
                mu::open_document(bad.toStdString());
            } catch (const PdfError& e) {
                library = QString::fromStdString(e.what());
            }
            QCOMPARE(record.failures[0],
                     QStringLiteral("No se pudo leer el PDF: bad-garbage.pdf (%1)").arg(library));
        }
    }

    // A file counted when it was listed or opened, then changed before or while the job reads it, or a page
    // of it that cannot be drawn: the job fails with a Spanish reason naming the file and paints nothing
    // after it, and the PDF file it prints to keeps its old contents, with nothing left beside it.
    void changed_or_broken_file_fails_naming_it_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text"); // "…" at the end: the library's own text follows in parentheses
        QTest::addColumn<int>("sheets");   // painted before the failure

        const QString shorter =
            QStringLiteral("El PDF cambió desde que se abrió: b.pdf (tiene 1 hoja en lugar de 3)");
        // Cut in half: the first page's contents are there, the others' are lost.
        QTest::newRow("cut short after it was counted") << "cut"
                                                        << "Falta el contenido de la hoja 2 de b.pdf." << 3;
        QTest::newRow("removed after it was counted") << "removed"
                                                      << "No existe el archivo: b.pdf" << 0;
        QTest::newRow("overwritten with bytes that are no PDF") << "junk"
                                                                << "No se pudo leer el PDF: b.pdf…" << 0;
        QTest::newRow("replaced by a shorter PDF") << "shorter" << shorter << 0;
        QTest::newRow("replaced while the job prints") << "during" << shorter << 2;
        QTest::newRow("a page that cannot be drawn") << "undrawable"
                                                     << "No se pudo dibujar la hoja 2 de b.pdf…" << 3;
    }

    void changed_or_broken_file_fails_naming_it()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(int, sheets);
        const QString folder = path(QStringLiteral("changed-%1").arg(kind));
        QVERIFY(QDir().mkpath(folder));
        const QString a = folder + "/a.pdf", b = folder + "/b.pdf", out = folder + "/salida.pdf";
        make_marked_pdf(a, {{}, {}});
        if (kind == QLatin1String("undrawable"))
            make_undrawable_pdf(b);
        else
            make_marked_pdf(b, {{}, {}, {}});
        std::ofstream(out.toStdString(), std::ios::binary) << "viejo";
        // The items carry the counts taken when the files were listed; the files change after that.
        const std::vector<PrintItem> items{{a, 0, mu::count_pages(a.toStdString()).pages},
                                           {b, 0, mu::count_pages(b.toStdString()).pages}};
        QCOMPARE(items[1].pages, 3);
        if (kind == QLatin1String("cut"))
            QVERIFY(QFile::resize(b, QFileInfo(b).size() / 2));
        else if (kind == QLatin1String("removed"))
            QVERIFY(QFile::remove(b));
        else if (kind == QLatin1String("junk"))
            std::ofstream(b.toStdString(), std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
        else if (kind == QLatin1String("shorter"))
            make_marked_pdf(b, {{}});

        PrintJob job(pdf_printer(out, 36), items, 1, 5);
        if (kind == QLatin1String("during"))
            connect(
                &job, &PrintJob::advanced, &job,
                [b](int done) {
                    if (done == 1) // on the worker, while it prints the first file
                        make_marked_pdf(b, {{}});
                },
                Qt::DirectConnection);
        const Record record = run_job(job, this);
        QCOMPARE(record.failures.size(), 1);
        const QString& got = record.failures[0];
        if (text.endsWith(u'…')) {
            const QString head = text.chopped(1) + QStringLiteral(" (");
            QVERIFY2(got.startsWith(head) && got.endsWith(u')') && got.size() > head.size() + 1,
                     qPrintable(got));
        } else {
            QCOMPARE(got, text);
        }
        QCOMPARE(int(record.advanced.size()), sheets);
        QCOMPARE(record.events.mid(record.events.size() - 2), (QStringList{"failed", "finished"}));

        QFile kept(out);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("viejo"));
        QStringList files{"a.pdf", "salida.pdf"};
        if (kind != QLatin1String("removed"))
            files << "b.pdf";
        files.sort();
        QCOMPARE(entries(folder), files);
    }

    // The viewer's print of a file cut short after it was opened, down to no pages at all: the user reads
    // the failure naming the file, not that the document went to the printer, and the file chosen in the
    // dialog keeps its contents.
    void file_cut_after_it_was_opened_is_reported()
    {
        const QString folder = path(QStringLiteral("viewer"));
        QVERIFY(QDir().mkpath(folder));
        const QString in = folder + "/informe.pdf", out = folder + "/salida.pdf";
        make_marked_pdf(in, {{}, {}, {}});
        std::ofstream(out.toStdString(), std::ios::binary) << "viejo";
        // Cut just before the page tree: the file still opens, with no pages.
        QFile file(in);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const qsizetype tree = file.readAll().indexOf("2 0 obj");
        file.close();
        QVERIFY(tree > 0);
        QVERIFY(QFile::resize(in, tree));

        ScriptedDialogs d;
        d.print_output = out;
        d.answer_print();
        Page page;
        page.show();
        launch_print(&page, page, {{in, 90}}, 3, QStringLiteral("Imprimiendo"));
        QTRY_VERIFY_WITH_TIMEOUT(!page._job, 20000);
        QCOMPARE(d.asked.size(), size_t(2));
        QCOMPARE(d.asked.back().kind, Peticion::Aviso);
        QCOMPARE(d.asked.back().text,
                 QStringLiteral("No se pudo imprimir.\nEl PDF cambió desde que se abrió: "
                                "informe.pdf (tiene 0 hojas en lugar de 3)"));
        QFile kept(out);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("viejo"));
        QCOMPARE(entries(folder), (QStringList{"informe.pdf", "salida.pdf"}));
    }

    // A job that prints to a PDF file replaces the file only once it is written whole: the new file holds
    // every sheet, an existing file of that name is replaced, and nothing else is left in the folder.
    void printing_to_a_file_replaces_it_whole()
    {
        const QString folder = path(QStringLiteral("whole"));
        QVERIFY(QDir().mkpath(folder));
        const QString a = folder + "/a.pdf", b = folder + "/b.pdf", out = folder + "/salida.pdf";
        make_marked_pdf(a, {{595, 842, 0, 0}, {595, 842, 1, 0}, {595, 842, 2, 0}});
        make_marked_pdf(b, {{595, 842, 3, 0}, {595, 842, 4, 0}});
        std::ofstream(out.toStdString(), std::ios::binary) << "viejo";
        PrintJob job(pdf_printer(out, 36), {{a, 0, 3}, {b, 0, 2}}, 1, 5);
        const Record record = run_job(job, this);
        QCOMPARE(record.failures, QStringList());
        QCOMPARE(record.advanced.size(), size_t(5));
        QCOMPARE(test::page_count(out.toStdString()), 5);
        QList<int> colours;
        for (const Sheet& s : read_sheets(out))
            colours << s.colour;
        QCOMPARE(colours, (QList<int>{0, 1, 2, 3, 4}));
        QCOMPARE(entries(folder), (QStringList{"a.pdf", "b.pdf", "salida.pdf"}));
        // The printer goes on naming the file the user chose.
        QCOMPARE(job.printer->outputFileName(), out);
    }

    // A page built as a decompression bomb ends the job as a page for which memory ran out, at once; the
    // pages before it are printed.
    void bomb_page_fails_the_job_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("imagen flate") << int(test::Slow::FlateImage);
        QTest::newRow("imagen jpeg 2000") << int(test::Slow::JpxImage);
        QTest::newRow("imagen jbig2, página interna") << int(test::Slow::Jbig2Page);
    }
    void bomb_page_fails_the_job()
    {
        QFETCH(int, kind);
        const QString in = path(QStringLiteral("bomba-%1.pdf").arg(kind));
        test::make_slow_pdf(in.toStdString(), {false, true}, test::Slow(kind));
        PrintJob job(pdf_printer(path(QStringLiteral("bomba-out-%1.pdf").arg(kind)), 36), {{in, 0}}, 1, 2);
        const Record record = run_job(job, this);
        QCOMPARE(record.failures,
                 QStringList{QStringLiteral("No hay memoria suficiente para imprimir la hoja 2 de %1.")
                                 .arg(QFileInfo(in).fileName())});
        QCOMPARE(record.advanced, (std::vector<std::pair<int, int>>{{1, 2}}));
    }

    // A file built to keep MuPDF busy ends the job within the budgets of drawing and opening, as a page or a
    // file that takes too long, named: a page of 100 million operations, a JBIG2 region decoded pixel by
    // pixel, a repair that reads an object stream again for each of its objects and one that walks 16 GB.
    // The pages before a slow page are printed.
    void slow_file_fails_the_job_naming_it_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("printed");
        const QString page = QStringLiteral("La hoja 2 de %1 tarda demasiado en dibujarse.");
        const QString file = QStringLiteral("El PDF tarda demasiado en abrirse: %1");
        QTest::newRow("hoja de formularios") << "forms" << page << 1;
        QTest::newRow("región jbig2") << "jbig2" << page << 1;
        QTest::newRow("reparación que relee") << "repair" << file << 0;
        QTest::newRow("reparación de 16 GB") << "huge" << file << 0;
    }
    void slow_file_fails_the_job_naming_it()
    {
        QFETCH(QString, kind);
        QFETCH(QString, failure);
        QFETCH(int, printed);
        const QString in = path(QStringLiteral("lento-%1.pdf").arg(kind));
        if (kind == QLatin1String("forms"))
            test::make_slow_pdf(in.toStdString(), {false, true}, test::Slow::Forms);
        else if (kind == QLatin1String("jbig2"))
            test::make_slow_pdf(in.toStdString(), {false, true}, test::Slow::Jbig2Region);
        else if (kind == QLatin1String("repair"))
            test::make_slow_repair_pdf(in.toStdString());
        else
            test::make_huge_damaged_pdf(in.toStdString(), 16);
        PrintJob job(pdf_printer(path(QStringLiteral("lento-out-%1.pdf").arg(kind)), 36), {{in, 0}}, 1, 2);
        QElapsedTimer t;
        t.start();
        const Record record = run_job(job, this);
        QCOMPARE(record.failures, QStringList{failure.arg(QFileInfo(in).fileName())});
        QCOMPARE(int(record.advanced.size()), printed);
        // Stopped, not worked through: a hang would show here.
        QVERIFY2(t.elapsed() < 20000, qPrintable(QString::number(t.elapsed())));
        QFile::remove(in);
    }

    // A cancel while a page that takes minutes is being drawn stops that page: destroying the job returns
    // at once and the job ends cancelled, with the sheet before it.
    void cancel_stops_the_page_being_drawn()
    {
        const QString in = path(QStringLiteral("cancel-lenta.pdf"));
        test::make_slow_pdf(in.toStdString(), {false, true}, test::Slow::Forms);
        auto job = std::make_unique<PrintJob>(pdf_printer(path(QStringLiteral("cancel-lenta-out.pdf")), 36),
                                              std::vector<PrintItem>{{in, 0}}, 1, 2);
        // Read on the worker; looked at once it has ended.
        QSemaphore first_sheet;
        int sheets = 0;
        QStringList failures;
        connect(
            job.get(), &PrintJob::advanced, job.get(),
            [&](int done) {
                sheets = done;
                first_sheet.release();
            },
            Qt::DirectConnection);
        connect(
            job.get(), &PrintJob::failed, job.get(), [&](const QString& text) { failures << text; },
            Qt::DirectConnection);
        job->start();
        first_sheet.acquire();
        // The worker is well into the second page.
        QThread::msleep(300);
        QElapsedTimer t;
        t.start();
        job.reset();
        QVERIFY2(t.elapsed() < 20000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(failures, QStringList());
        QCOMPARE(sheets, 1);
        QCoreApplication::processEvents();
    }

    // The count the pages take before printing: real pages only, protected and unreadable files told apart.
    void count_pages_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("pages");
        using S = mu::PageCount::Status;
        QTest::newRow("plain file") << "plain" << int(S::Ok) << 3;
        QTest::newRow("empty user password opens") << "open-encrypted" << int(S::Ok) << 2;
        QTest::newRow("password needed") << "protected" << int(S::Protected) << 0;
        QTest::newRow("missing") << "missing" << int(S::Unreadable) << 0;
        QTest::newRow("not a PDF") << "garbage" << int(S::Unreadable) << 0;
        QTest::newRow("claims two billion pages") << "huge" << int(S::Unreadable) << 0;
        QTest::newRow("negative count") << "negative" << int(S::Unreadable) << 0;
        QTest::newRow("looping tree") << "loop" << int(S::Unreadable) << 0;
        QTest::newRow("shared branches") << "shared" << int(S::Unreadable) << 0;
    }

    void count_pages()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(int, pages);
        const QString file = path(QStringLiteral("count-%1.pdf").arg(kind));
        if (kind == QLatin1String("plain"))
            make_marked_pdf(file, {{}, {}, {}});
        else if (kind == QLatin1String("open-encrypted"))
            test::make_encrypted_pdf(file.toStdString(), 2, "");
        else if (kind == QLatin1String("protected"))
            test::make_encrypted_pdf(file.toStdString(), 2, "clave");
        else if (kind == QLatin1String("garbage"))
            std::ofstream(file.toStdString(), std::ios::binary) << "%PDF-1.4 nothing here";
        else if (kind == QLatin1String("huge"))
            make_huge_count_pdf(file);
        else if (kind == QLatin1String("negative"))
            test::write_raw_pdf(file.toStdString(), {"<< /Type /Catalog /Pages 2 0 R >>",
                                                     "<< /Type /Pages /Kids [3 0 R] /Count -1 >>", LEAF});
        else if (kind == QLatin1String("loop"))
            make_looping_pdf(file);
        else if (kind == QLatin1String("shared"))
            make_shared_branch_pdf(file);

        const mu::PageCount count = mu::count_pages(file.toStdString());
        QCOMPARE(int(count.status), status);
        QCOMPARE(count.pages, pages);
        QCOMPARE(count.error.empty(), count.status != mu::PageCount::Status::Unreadable);
    }

    // Cancelling after the first sheet stops before the second; the job ends without a failure.
    void cancel_stops_before_the_next_sheet()
    {
        const QString in = path(QStringLiteral("cancel.pdf")), out = path(QStringLiteral("cancel-out.pdf"));
        make_marked_pdf(in, {{}, {}, {}, {}, {}});
        PrintJob job(pdf_printer(out, 36), {{in, 0}}, 1, 5);
        // Set on the worker itself as the first sheet is reported, so the point of the cancel is exact.
        connect(
            &job, &PrintJob::advanced, &job,
            [&job](int done) {
                if (done == 1)
                    job.cancelled = true;
            },
            Qt::DirectConnection);
        const Record record = run_job(job, this);
        QCOMPARE(record.advanced, (std::vector<std::pair<int, int>>{{1, 5}}));
        QCOMPARE(record.failures, QStringList());
        QVERIFY(job.cancelled);
        // The file printer cannot discard what it has spooled; a system printer drops the whole job.
        QVERIFY(!QFile::exists(out) || test::page_count(out.toStdString()) < 5);
    }

    void cancel_before_the_first_sheet_prints_nothing()
    {
        const QString in = path(QStringLiteral("early.pdf")), out = path(QStringLiteral("early-out.pdf"));
        make_marked_pdf(in, {{}, {}});
        PrintJob job(pdf_printer(out, 36), {{in, 0}, {in, 0}}, 1, 4);
        job.cancelled = true;
        const Record record = run_job(job, this);
        QVERIFY(record.advanced.empty());
        QCOMPARE(record.failures, QStringList());
        QVERIFY(!QFile::exists(out));
    }

    void printer_that_cannot_start_fails()
    {
        const QString in = path(QStringLiteral("start.pdf"));
        make_marked_pdf(in, {{}});
        // PDF output without a file to write it to.
        auto printer = pdf_printer(QString(), 36);
        printer->setOutputFormat(QPrinter::PdfFormat);
        PrintJob job(std::move(printer), {{in, 0}}, 1, 1);
        const Record record = run_job(job, this);
        QCOMPARE(record.failures, QStringList{QStringLiteral("No se pudo iniciar la impresión.")});
        QVERIFY(record.advanced.empty());
    }

    // Leaving while a job runs: stopping it, destroying it (the page goes) or ending the event loop (the
    // window closes) returns once the worker has let go, after the page it was on, and nothing crashes.
    void leaving_while_printing_stops_the_job_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("stop and wait") << "stop";
        QTest::newRow("destroy the running job") << "destroy";
        QTest::newRow("the application quits") << "quit";
    }

    void leaving_while_printing_stops_the_job()
    {
        QFETCH(QString, how);
        const QString in = path(QStringLiteral("leave.pdf")), out = path(QStringLiteral("leave-out.pdf"));
        make_marked_pdf(in, std::vector<PageSpec>(40));
        auto job = std::make_unique<PrintJob>(pdf_printer(out, 36), std::vector<PrintItem>{{in, 0}}, 1, 40);
        // The worker holds after its first sheet until the stop request reaches it, so the job is surely
        // in the middle of printing when it is asked to stop.
        QSemaphore first_sheet;
        int sheets = 0;
        PrintJob* raw = job.get();
        connect(
            raw, &PrintJob::advanced, raw,
            [raw, &first_sheet, &sheets](int done) {
                sheets = done;
                if (done == 1) {
                    first_sheet.release();
                    while (!raw->cancelled.load())
                        QThread::msleep(1);
                }
            },
            Qt::DirectConnection);
        job->start();
        first_sheet.acquire();
        if (how == QLatin1String("destroy")) {
            job.reset();
        } else if (how == QLatin1String("stop")) {
            job->stop();
            QVERIFY(job->isFinished());
        } else {
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            QCoreApplication::exec();
            QVERIFY(job->isFinished());
        }
        QCOMPARE(sheets, 1);
        // Queued reports of the stopped job are delivered or dropped without harm.
        QCoreApplication::processEvents();
    }

    // Destroying a job that is still opening its files (or was never started) returns at once.
    void destroying_a_job_that_is_opening_its_files()
    {
        const QString in = path(QStringLiteral("many.pdf"));
        make_marked_pdf(in, std::vector<PageSpec>(20));
        std::vector<PrintItem> items(30, PrintItem{in, 0});
        {
            PrintJob job(pdf_printer(path(QStringLiteral("many-out.pdf")), 36), items, 1, 600);
            job.start();
        }
        {
            PrintJob never(pdf_printer(path(QStringLiteral("never.pdf")), 36), items, 1, 600);
        }
        QVERIFY(!QFile::exists(path(QStringLiteral("never.pdf"))));
    }

    void protocol_texts_data()
    {
        QTest::addColumn<QString>("got");
        QTest::addColumn<QString>("expected");
        QTest::newRow("queue name of one file is its stem")
            << print_document_name({{QStringLiteral("/tmp/informe.final.pdf"), 0}}) << "informe.final";
        QTest::newRow("queue name of several files")
            << print_document_name({{QStringLiteral("/a.pdf"), 0}, {QStringLiteral("/b.pdf"), 0}})
            << "Brisvane - impresión masiva";
        QTest::newRow("dialog title") << print_dialog_title(QStringLiteral("Impresión masiva"), 3, 42)
                                      << "Impresión masiva · 3 PDF · 42 hojas";
        QTest::newRow("dialog title of one page")
            << print_dialog_title(QStringLiteral("Imprimiendo"), 1, 1) << "Imprimiendo · 1 PDF · 1 hojas";
        QTest::newRow("failure wins over cancel")
            << print_outcome(QStringLiteral("sin papel"), true).text << "No se pudo imprimir.\nsin papel";
        QTest::newRow("cancelled") << print_outcome({}, true).text << "Impresión cancelada.";
        QTest::newRow("done") << print_outcome({}, false).text
                              << "Listo, el documento se envió a la impresora.";
    }

    void protocol_texts()
    {
        QFETCH(QString, got);
        QFETCH(QString, expected);
        QCOMPARE(got, expected);
    }

    void range_from_the_dialog_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::newRow("no range chosen: all pages") << 0 << 0 << 1 << 42;
        QTest::newRow("chosen range") << 3 << 5 << 3 << 5;
    }

    void range_from_the_dialog()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        const PrintRange r = print_range(from, to, 42);
        QTEST(r.first, "first");
        QTEST(r.last, "last");
    }
};

QTEST_MAIN(TestPrinting)
#include "test_printing.moc"
