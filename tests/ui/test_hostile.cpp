// SPDX-License-Identifier: AGPL-3.0-or-later
// Pages whose size is hostile (media boxes of 10^7 and 2^31 points, strips of 1 × 10^6 points) through
// every tool that makes pictures of pages: the bounds of those pictures worked out without a window, then
// each file in the viewer beside an ordinary document, in "Eliminar páginas", in "Dividir PDF" and printed
// to a PDF file. Every picture stays within the bounds, a page that cannot be shown is a blank sheet that
// counts as unreadable, and the window goes on answering.

#include "controllers/printing.h"
#include "support/pdfgen.h"
#include "views/card_thumbs.h"
#include "views/delete_pages.h"
#include "views/page_sheet.h"
#include "views/render.h"
#include "views/split.h"
#include "views/viewer.h"

#include <QApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPrinter>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

using namespace brisvane;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// Whether a pixmap is within the bounds of every page picture: its logical sides and its pixels. A label
// shows a pixmap of another density than its own through a copy scaled to its density, which must be
// within the bounds too (`label`).
bool bounded(const QPixmap& pixmap, const QLabel* label, QString& why)
{
    const QSizeF logical = pixmap.deviceIndependentSize();
    why = QString("%1 x %2 device pixels at %3")
              .arg(pixmap.width())
              .arg(pixmap.height())
              .arg(pixmap.devicePixelRatio());
    double copy = 0;
    if (label && label->devicePixelRatio() != pixmap.devicePixelRatio())
        copy = logical.width() * logical.height() * label->devicePixelRatio() * label->devicePixelRatio();
    return !pixmap.isNull() && logical.width() <= MAX_PICTURE_SIDE + 1 &&
           logical.height() <= MAX_PICTURE_SIDE + 1 &&
           double(pixmap.width()) * pixmap.height() <= MAX_PICTURE_PIXELS * 1.001 &&
           copy <= MAX_PICTURE_PIXELS * 1.001;
}

#define QVERIFY_BOUNDED(pixmap, label)                                                                       \
    do {                                                                                                     \
        QString why;                                                                                         \
        QVERIFY2(bounded(pixmap, label, why), qPrintable(why));                                              \
    } while (false)

// The picture a thumbnail label of a card shows: the first label with a pixmap.
const QLabel* thumbnail_of(const QWidget* card)
{
    for (const QLabel* label : card->findChildren<QLabel*>())
        if (!label->pixmap().isNull())
            return label;
    return nullptr;
}

// Whether the event loop delivers an event posted now within a second.
bool answers()
{
    bool delivered = false;
    QTimer::singleShot(0, qApp, [&delivered] { delivered = true; });
    QElapsedTimer t;
    t.start();
    while (!delivered && t.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return delivered;
}

std::unique_ptr<QPrinter> pdf_printer(const QString& output)
{
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(output);
    printer->setPageSize(QPageSize(QPageSize::A4));
    printer->setResolution(150);
    return printer;
}

} // namespace

class TestHostile : public QObject {
    Q_OBJECT

    std::string dir;

    QString path(const QString& name) const { return QString::fromStdString(dir) + "/" + name; }

private Q_SLOTS:
    void initTestCase() { dir = test::temp_dir(); }

    // The bounded picture of a page for the size it is asked at, on a screen of the given density.
    void picture_bounds_data()
    {
        QTest::addColumn<double>("w");
        QTest::addColumn<double>("h");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("screen");
        QTest::addColumn<bool>("drawable");
        // The logical width expected, and the device pixels per logical pixel.
        QTest::addColumn<double>("shown_w");
        QTest::addColumn<double>("ratio");
        QTest::newRow("A4 at 100 %") << 595.0 << 842.0 << 793.0 << 1.0 << true << 793.0 << 1.0;
        QTest::newRow("A4 thumbnail, dense screen") << 595.0 << 842.0 << 150.0 << 2.0 << true << 150.0 << 2.0;
        // 6000 device pixels wide, as before: the sheet keeps its size and is drawn less dense.
        QTest::newRow("A4 at 500 %, dense screen")
            << 595.0 << 842.0 << 3966.0 << 2.0 << true << 3966.0 << 6000 / 3966.0;
        QTest::newRow("A4 turned at 500 %, dense screen")
            << 842.0 << 595.0 << 5613.0 << 2.0 << true << 5613.0 << 6000 / 5613.0;
        // 357 million pixels asked for: drawn at 64 million, one device pixel per logical pixel.
        QTest::newRow("A0 at 500 %") << 2384.0 << 3370.0 << 15893.0 << 2.0 << true << 6729.0 << 1.0;
        // Too tall for 6000 pixels of width: drawn narrower, at the screen's density.
        QTest::newRow("long page at 500 %, dense screen")
            << 595.0 << 1785.0 << 3966.0 << 2.0 << true << 2309.4 << 2.0;
        QTest::newRow("box 1e7 square at the widest sheet")
            << 1e7 << 1e7 << 100000.0 << 2.0 << true << 8000.0 << 1.0;
        QTest::newRow("box 2^31 square, thumbnail")
            << 2147483648.0 << 2147483648.0 << 150.0 << 2.0 << true << 150.0 << 2.0;
        QTest::newRow("1:100, thumbnail") << 10.0 << 1000.0 << 150.0 << 2.0 << true << 150.0 << 2.0;
        QTest::newRow("1:100 at 100 %") << 100.0 << 10000.0 << 133.0 << 1.0 << true << 133.0 << 1.0;
        QTest::newRow("1:100 at 500 %, side bound")
            << 100.0 << 10000.0 << 666.0 << 1.0 << true << 327.7 << 1.0;
        // Not drawable: an A4 sheet of the width asked for stands in, upright or lying like the page.
        QTest::newRow("1:101") << 10.0 << 1010.0 << 150.0 << 2.0 << false << 150.0 << 2.0;
        QTest::newRow("box 1e7 tall") << 612.0 << 1e7 << 816.0 << 2.0 << false << 816.0 << 2.0;
        QTest::newRow("box 2^31 tall") << 612.0 << 2147483648.0 << 150.0 << 1.0 << false << 150.0 << 1.0;
        QTest::newRow("strip 1 x 1e6") << 1.0 << 1e6 << 60.0 << 2.0 << false << 60.0 << 2.0;
        QTest::newRow("strip 1e6 x 1 at the widest sheet")
            << 1e6 << 1.0 << 100000.0 << 1.0 << false << 9516.7 << 1.0;
        QTest::newRow("height not a number") << 595.0 << NaN << 150.0 << 1.0 << false << 150.0 << 1.0;
        QTest::newRow("width infinite") << INF << 842.0 << 150.0 << 1.0 << false << 150.0 << 1.0;
    }
    void picture_bounds()
    {
        QFETCH(double, w);
        QFETCH(double, h);
        QFETCH(double, width);
        QFETCH(double, screen);
        QFETCH(bool, drawable);
        QFETCH(double, shown_w);
        QFETCH(double, ratio);
        const PagePicture p = page_picture(w, h, width, screen);
        QCOMPARE(p.drawable, drawable);
        QVERIFY2(std::abs(p.size.width() - shown_w) < 1.0, qPrintable(QString::number(p.size.width())));
        QVERIFY2(std::abs(p.ratio - ratio) < 1e-6, qPrintable(QString::number(p.ratio)));
        // Within every bound, and the page's own proportions (or A4's, for a stand-in) kept.
        QVERIFY(p.size.width() <= MAX_PICTURE_SIDE + 1e-6 && p.size.height() <= MAX_PICTURE_SIDE + 1e-6);
        QVERIFY(p.size.width() * p.size.height() * p.ratio * p.ratio <= MAX_PICTURE_PIXELS * 1.0001);
        QVERIFY(p.ratio >= 1.0 && p.ratio <= screen);
        const bool upright = !std::isfinite(w) || !std::isfinite(h) || h >= w;
        const double proportion = drawable ? h / w : (upright ? 842.0 / 595 : 595.0 / 842);
        QVERIFY2(std::abs(p.size.height() / p.size.width() - proportion) < proportion * 1e-6,
                 qPrintable(QString::number(p.size.height() / p.size.width())));
        if (drawable)
            QVERIFY(std::abs(p.scale - p.size.width() / w) < 1e-9 * p.scale);
    }

    void hostile_pages_in_every_tool_data()
    {
        QTest::addColumn<double>("w");
        QTest::addColumn<double>("h");
        QTest::addColumn<bool>("drawable");
        QTest::newRow("box 1e7 tall") << 612.0 << 1e7 << false;
        QTest::newRow("box 1e7 square") << 1e7 << 1e7 << true;
        QTest::newRow("box 2^31 tall") << 612.0 << 2147483648.0 << false;
        QTest::newRow("box 2^31 square") << 2147483648.0 << 2147483648.0 << true;
        QTest::newRow("strip 1 x 1e6") << 1.0 << 1e6 << false;
        QTest::newRow("strip 1e6 x 1") << 1e6 << 1.0 << false;
    }
    void hostile_pages_in_every_tool()
    {
        QFETCH(double, w);
        QFETCH(double, h);
        QFETCH(bool, drawable);
        const QString hostile = path(QString(QTest::currentDataTag()).replace(' ', '_') + ".pdf");
        test::make_content_pdf(hostile.toStdString(), w, h, "BT /F1 24 Tf 20 20 Td (Hoja) Tj ET\n");
        const QString ordinary = path("ordinario.pdf");
        if (!QFileInfo::exists(ordinary))
            test::make_pdf(ordinary.toStdString(), 3, "Normal");

        {
            // The viewer, the hostile file beside an ordinary one.
            ViewerPage viewer([] {});
            viewer.resize(1280, 650);
            viewer.show();
            QVERIFY(QTest::qWaitForWindowExposed(&viewer));
            viewer._load({ordinary, hostile});
            QCOMPARE(viewer.docs.size(), size_t(2));
            viewer._select(1);
            const PageSheet* sheet = viewer._sheet(0);
            QVERIFY(sheet);
            QCOMPARE(sheet->has_content(), drawable);
            QVERIFY(sheet->width() <= MAX_PICTURE_SIDE && sheet->height() <= MAX_PICTURE_SIDE);
            if (drawable)
                QVERIFY_BOUNDED(sheet->pixmap(), nullptr);
            const QLabel* thumb = thumbnail_of(viewer.cards[1]);
            QVERIFY(thumb);
            QVERIFY_BOUNDED(thumb->pixmap(), thumb);
            // Painting the whole window paints the thumbnails as labels do, at the screen's density.
            QVERIFY(!viewer.grab().isNull());
            QVERIFY(answers());
            // The other document is drawn, zoomed and stepped through as ever.
            viewer._select(0);
            QVERIFY(viewer._sheet(0) && viewer._sheet(0)->has_content());
            viewer._set_zoom(150);
            QTRY_VERIFY(viewer._sheet(0) && viewer._sheet(0)->has_content());
            viewer._go_page(2);
            QTRY_VERIFY(viewer._sheet(2) && viewer._sheet(2)->has_content());
            viewer._select(1);
            QCOMPARE(viewer._sheet(0)->has_content(), drawable);
        }
        {
            DeletePage page([] {});
            page.resize(1280, 720);
            page.show();
            QVERIFY(QTest::qWaitForWindowExposed(&page));
            page._usar(hostile);
            QVERIFY(page.doc);
            QTRY_COMPARE(page._miniaturas->pending(), 0);
            QCOMPARE(page._miniaturas->failed(0), !drawable);
            QVERIFY(page.grid->count() == 1 && page.grid->itemAt(0)->widget());
            const QLabel* card = thumbnail_of(page.grid->itemAt(0)->widget());
            QVERIFY(card);
            QVERIFY_BOUNDED(card->pixmap(), card);
            QVERIFY_BOUNDED(page._vista->hoja()->pixmap(), page._vista->hoja());
            QVERIFY(!page.grab().isNull());
            QVERIFY(answers());
        }
        {
            SplitPage page([] {});
            page.resize(1280, 720);
            page.show();
            QVERIFY(QTest::qWaitForWindowExposed(&page));
            page._usar(hostile);
            QVERIFY(page.doc);
            QTRY_COMPARE(page._miniaturas->pending(), 0);
            QCOMPARE(page._miniaturas->failed(0), !drawable);
            QVERIFY(page.grid->count() >= 1 && page.grid->itemAt(0)->widget());
            const QLabel* card = thumbnail_of(page.grid->itemAt(0)->widget());
            QVERIFY(card);
            QVERIFY_BOUNDED(card->pixmap(), card);
            QVERIFY(!page.grab().isNull());
            QVERIFY(answers());
        }
        {
            // Printing: a page that cannot be shown fails the job with its reason; one that can is
            // printed within the bounds.
            const QString out = path("impreso.pdf");
            QFile::remove(out);
            PrintJob job(pdf_printer(out), {{hostile, 0}}, 1, 1);
            QStringList failures;
            connect(&job, &PrintJob::failed, this, [&failures](const QString& text) { failures << text; });
            QEventLoop loop;
            connect(&job, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
            job.start();
            loop.exec();
            if (drawable) {
                QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
                QCOMPARE(test::page_count(out.toStdString()), 1);
            } else {
                QCOMPARE(failures.size(), 1);
                QVERIFY2(failures[0].contains(PAGE_TOO_LARGE), qPrintable(failures[0]));
                QVERIFY(!QFileInfo::exists(out));
            }
        }
    }
};

int main(int argc, char** argv)
{
    // A screen of device pixel ratio 2: a label shows a picture of another density through a copy scaled to
    // the screen's, which is where unbounded pictures cost the most.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestHostile test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_hostile.moc"
