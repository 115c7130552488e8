// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/render.h"

#include "models/mupdf.h"
#include "support/pdfgen.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <string>
#include <thread>

using namespace brisvane;

namespace {

// An open document and its first page; the page is dropped before the document.
struct Opened {
    mu::Document doc;
    mu::Page page;
    explicit Opened(const std::string& path)
        : doc(mu::open_document(path)), page(mu::call(fz_load_page, doc.get(), 0))
    {}
};

// The page of `path` rendered straight with MuPDF at `scale` pixels per point, as an RGB image.
QImage render_image(const std::string& path, float scale)
{
    Opened o(path);
    fz_colorspace* rgb = mu::call(fz_device_rgb);
    mu::Pixmap pix(mu::call(fz_new_pixmap_from_page, o.page.get(), fz_scale(scale, scale), rgb, 0));
    const QImage view(mu::call(fz_pixmap_samples, pix.get()), mu::call(fz_pixmap_width, pix.get()),
                      mu::call(fz_pixmap_height, pix.get()), mu::call(fz_pixmap_stride, pix.get()),
                      QImage::Format_RGB888);
    return view.copy();
}

bool dark(QRgb p)
{
    return qGray(p) < 160;
}

// The number of dark pixels of `image` inside `box`.
int dark_in(const QImage& image, const QRect& box)
{
    int n = 0;
    const QRect r = box.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += dark(image.pixel(x, y));
    return n;
}

QRect to_device(const QRect& box, double ratio)
{
    return QRectF(box.x() * ratio, box.y() * ratio, box.width() * ratio, box.height() * ratio)
        .toAlignedRect();
}

// Checks that every word box lies on the pixmap, holds ink, and that all ink of the pixmap lies in some
// box grown by `slack` logical pixels: the boxes are where the text really is.
void check_boxes_fit_ink(const QPixmap& pixmap, const WordList& words, int slack)
{
    const double ratio = pixmap.devicePixelRatio();
    const QImage image = pixmap.toImage();
    const QRect logical(QPoint(0, 0), pixmap.deviceIndependentSize().toSize());
    std::vector<QRect> grown;
    for (const PageWord& w : words) {
        QVERIFY2(logical.adjusted(-1, -1, 1, 1).contains(w.box), qPrintable(w.text));
        QVERIFY2(dark_in(image, to_device(w.box, ratio)) > 0, qPrintable(w.text));
        grown.push_back(to_device(w.box.adjusted(-slack, -slack, slack, slack), ratio));
    }
    int stray = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (dark(image.pixel(x, y)) &&
                std::none_of(grown.begin(), grown.end(), [&](const QRect& g) { return g.contains(x, y); }))
                ++stray;
    QCOMPARE(stray, 0);
}

QStringList texts(const WordList& words)
{
    QStringList out;
    for (const PageWord& w : words)
        out << w.text;
    return out;
}

// Where a point of the upright page near its top-left corner ends up after a clockwise turn.
enum Quadrant { TopLeft, TopRight, BottomRight, BottomLeft };

Quadrant quadrant_of(const QPoint& p, const QSize& size)
{
    const bool right = p.x() > size.width() / 2;
    const bool bottom = p.y() > size.height() / 2;
    return bottom ? (right ? BottomRight : BottomLeft) : (right ? TopRight : TopLeft);
}

// Tesseract's own data folder, for building folders with only some of its languages.
QString system_tessdata()
{
    const QString env = qEnvironmentVariable("TESSDATA_PREFIX");
    if (!env.isEmpty() && QFile::exists(env + "/eng.traineddata"))
        return env;
    for (const QString& d : QDir("/usr/share/tesseract-ocr").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (QFile::exists("/usr/share/tesseract-ocr/" + d + "/tessdata/eng.traineddata"))
            return "/usr/share/tesseract-ocr/" + d + "/tessdata";
    return {};
}

} // namespace

Q_DECLARE_METATYPE(Quadrant)

class TestRender : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::string path(const char* name) const { return (dir.path() + "/" + name).toStdString(); }

    // A page with words at known places: one near the top-left corner, one running upwards near the right
    // edge, two with blanks around and between them near the bottom, and a blank-only string.
    std::string words_pdf(int page_rotate)
    {
        const std::string p = path(("words" + std::to_string(page_rotate) + ".pdf").c_str());
        test::make_content_pdf(p, 595, 842,
                               "BT /F1 24 Tf 60 760 Td (Arriba) Tj ET\n"
                               "BT /F1 20 Tf 0 1 -1 0 540 300 Tm (Vertical) Tj ET\n"
                               "BT /F1 24 Tf 60 80 Td (  Hola   mundo  ) Tj ET\n"
                               "BT /F1 24 Tf 300 420 Td (     ) Tj ET\n",
                               page_rotate);
        return p;
    }

    // A scanned page of width × height points: large clear text rendered to an image, turned a quarter
    // counter-clockwise when `turned`, embedded without a text layer.
    std::string scanned_pdf(const char* name, bool turned)
    {
        const std::string source = path("source.pdf");
        test::make_content_pdf(source, 400, 200,
                               "BT /F1 40 Tf 40 120 Td (Hola mundo) Tj ET\n"
                               "BT /F1 40 Tf 40 50 Td (Texto claro) Tj ET\n");
        QImage image = render_image(source, 3);
        if (turned)
            image = image.transformed(QTransform().rotate(-90));
        const std::string p = path(name);
        test::make_image_pdf(p, image, turned ? 200 : 400, turned ? 400 : 200);
        return p;
    }

private Q_SLOTS:
    void screen_ratio_is_the_screens()
    {
        // The test runs with a scale factor of 2, as on a high-density screen.
        QCOMPARE(screen_ratio(), 2.0);
    }

    void pixmap_sizes_data()
    {
        QTest::addColumn<double>("page_w");
        QTest::addColumn<double>("page_h");
        QTest::addColumn<int>("page_rotate");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("rotate");
        QTest::addColumn<int>("device_w");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<double>("logical_h");
        QTest::newRow("A4 at 1000, sharp at ratio 2")
            << 595.0 << 842.0 << 0 << 1000 << 0 << 2000 << 2.0 << 1415.1;
        QTest::newRow("A4 turned 90 at 842") << 595.0 << 842.0 << 0 << 842 << 90 << 1684 << 2.0 << 595.0;
        QTest::newRow("A4 turned 180 at 600") << 595.0 << 842.0 << 0 << 600 << 180 << 1200 << 2.0 << 849.1;
        QTest::newRow("A4 turned 270 at 842") << 595.0 << 842.0 << 0 << 842 << 270 << 1684 << 2.0 << 595.0;
        QTest::newRow("own /Rotate 90, unturned") << 595.0 << 842.0 << 90 << 842 << 0 << 1684 << 2.0 << 595.0;
        QTest::newRow("own /Rotate 90, turned back upright")
            << 595.0 << 842.0 << 90 << 595 << 90 << 1190 << 2.0 << 842.0;
        QTest::newRow("3000 wide reaches the cap at ratio 2")
            << 6000.0 << 60.0 << 0 << 3000 << 0 << 6000 << 2.0 << 30.0;
        QTest::newRow("4000 wide capped to 6000 pixels")
            << 6000.0 << 60.0 << 0 << 4000 << 0 << 6000 << 1.5 << 40.0;
        QTest::newRow("7000 wide at ratio 1") << 7000.0 << 70.0 << 0 << 7000 << 0 << 7000 << 1.0 << 70.0;
    }
    void pixmap_sizes()
    {
        QFETCH(double, page_w);
        QFETCH(double, page_h);
        QFETCH(int, page_rotate);
        QFETCH(int, width);
        QFETCH(int, rotate);
        QFETCH(int, device_w);
        QFETCH(double, ratio);
        QFETCH(double, logical_h);
        const std::string p = path("size.pdf");
        test::make_content_pdf(p, page_w, page_h, "0 0 1 rg 10 10 20 20 re f\n", page_rotate);
        Opened o(p);

        const auto [bw, bh] = page_base_size(o.page.get(), rotate);
        const bool across = (page_rotate + rotate) % 180 != 0;
        QCOMPARE(bw, across ? page_h : page_w);
        QCOMPARE(bh, across ? page_w : page_h);

        const QPixmap pm = page_pixmap(o.page.get(), width, rotate);
        QCOMPARE(pm.devicePixelRatio(), ratio);
        QVERIFY2(std::abs(pm.width() - device_w) <= 1, qPrintable(QString::number(pm.width())));
        QVERIFY(std::abs(pm.deviceIndependentSize().width() - width) <= 1);
        QVERIFY2(std::abs(pm.deviceIndependentSize().height() - logical_h) <= 1,
                 qPrintable(QString::number(pm.deviceIndependentSize().height())));
    }

    // A page far longer than its width at an ordinary width would need gigabytes: within the bounds it is
    // drawn smaller, its proportions kept, and the laid-out size and the word boxes follow the pixmap; past
    // the bounds of proportion it is not drawn at all, and has no words to select.
    void absurd_pages_stay_within_the_pixel_budget_data()
    {
        QTest::addColumn<double>("page_w");
        QTest::addColumn<double>("page_h");
        QTest::addColumn<int>("rotate");
        QTest::addColumn<bool>("drawable");
        QTest::newRow("strip 10 pt wide, 1000 long") << 10.0 << 1000.0 << 0 << true;
        QTest::newRow("wide strip turned upright") << 1000.0 << 10.0 << 90 << true;
        QTest::newRow("strip 1 pt wide, 200 in long") << 1.0 << 14400.0 << 0 << false;
        QTest::newRow("wide strip of 200 in turned upright") << 14400.0 << 1.0 << 90 << false;
    }
    void absurd_pages_stay_within_the_pixel_budget()
    {
        QFETCH(double, page_w);
        QFETCH(double, page_h);
        QFETCH(int, rotate);
        QFETCH(bool, drawable);
        const std::string p = path("strip.pdf");
        test::make_content_pdf(p, page_w, page_h, "BT /F1 1 Tf 0 0.2 Td (A) Tj ET\n");
        Opened o(p);
        const fz_rect b = mu::call(fz_bound_page, o.page.get());
        const QSize laid_out =
            page_pixmap_size(QRectF(QPointF(b.x0, b.y0), QPointF(b.x1, b.y1)), 600, rotate);
        if (!drawable) {
            QVERIFY_EXCEPTION_THROWN(page_pixmap(o.page.get(), 600, rotate), PdfError);
            QVERIFY(pdf_words(o.page.get(), 600, rotate).empty());
            // Laid out as the blank A4 sheet that stands in for it.
            QCOMPARE(laid_out, QSize(600, qRound(600 * 842.0 / 595)));
            return;
        }
        const QPixmap pm = page_pixmap(o.page.get(), 600, rotate);
        QVERIFY(!pm.isNull());
        // MuPDF rounds the page box outwards: one more column of pixels on a narrow strip.
        QVERIFY2(double(pm.width()) * pm.height() <= MAX_PICTURE_PIXELS * 1.02,
                 qPrintable(QString("%1 x %2").arg(pm.width()).arg(pm.height())));
        // Narrower than asked, at the screen's density, its sides within the bound.
        QCOMPARE(pm.devicePixelRatio(), 2.0);
        QVERIFY(pm.deviceIndependentSize().width() < 600);
        QVERIFY(pm.deviceIndependentSize().height() <= MAX_PICTURE_SIDE + 1);
        QVERIFY(std::abs(pm.height() / double(pm.width()) - 100.0) < 100.0 * 0.02);
        QVERIFY(std::abs(laid_out.width() - pm.deviceIndependentSize().width()) <= 1);
        QVERIFY(std::abs(laid_out.height() - pm.deviceIndependentSize().height()) <= 1);
        const QRect sheet(QPoint(0, 0), pm.deviceIndependentSize().toSize() + QSize(1, 1));
        const WordList words = pdf_words(o.page.get(), 600, rotate);
        QCOMPARE(words.size(), size_t(1));
        // The glyph's box may stick out of the page edge a little; its middle lies on the sheet.
        QVERIFY(sheet.contains(words[0].box.center()));
    }

    void pixmap_matches_mupdf_pixel_for_pixel_data()
    {
        // Widths down to one pixel, and widths around the four-pixel blocks the rows are widened in.
        QTest::addColumn<int>("width");
        for (const int w : {1, 2, 5, 6, 7, 9, 150, 801})
            QTest::newRow(qPrintable(QString("%1 px").arg(w))) << w;
    }
    void pixmap_matches_mupdf_pixel_for_pixel()
    {
        QFETCH(int, width);
        // Red, green, blue and grey bands from left to right over a white page, and dark text: any mix-up
        // of channels, rows or the last pixels of a row shows.
        const std::string p = path("bandas.pdf");
        test::make_content_pdf(
            p, 120, 160,
            "1 0 0 rg 0 0 30 160 re f 0 1 0 rg 30 0 30 160 re f 0 0 1 rg 60 0 30 160 re f "
            "0.5 g 90 0 29 160 re f 0.2 0.3 0.4 rg BT /F1 20 Tf 5 80 Td (Abc 123) Tj ET\n");
        Opened o(p);
        const QPixmap pm = page_pixmap(o.page.get(), width);
        const QImage got = pm.toImage().convertToFormat(QImage::Format_RGB888);
        const QImage want = render_image(p, static_cast<float>(width / 120.0 * pm.devicePixelRatio()));
        QCOMPARE(got.size(), want.size());
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x)
                if (got.pixel(x, y) != want.pixel(x, y))
                    QFAIL(qPrintable(
                        QString("pixel %1,%2: %3 instead of %4")
                            .arg(x)
                            .arg(y)
                            .arg(QColor(got.pixel(x, y)).name(), QColor(want.pixel(x, y)).name())));
    }

    // A recording drawn on another thread gives page_pixmap's pixels and density, turned or not, with an
    // image on the page and widths around the four-pixel blocks the rows are widened in.
    void recorded_pages_draw_as_page_pixmap_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("rotate");
        for (const int w : {7, 150, 801})
            for (const int r : {0, 90})
                QTest::newRow(qPrintable(QString("%1 px, %2°").arg(w).arg(r))) << w << r;
    }
    void recorded_pages_draw_as_page_pixmap()
    {
        QFETCH(int, width);
        QFETCH(int, rotate);
        const std::string p = path("bandas_imagen.pdf");
        test::make_heavy_pdf(p, 1, 30000);
        Opened o(p);
        const QPixmap want = page_pixmap(o.page.get(), width, rotate);
        const RecordedPage recorded = record_page(o.page.get(), width, rotate);
        DrawnPage drawn;
        std::thread([&] { drawn = draw_recorded(recorded); }).join();
        const QPixmap got = drawn_pixmap(std::move(drawn));
        QCOMPARE(got.devicePixelRatio(), want.devicePixelRatio());
        QCOMPARE(got.size(), want.size());
        QCOMPARE(got.toImage(), want.toImage());
    }

    void pixmap_colours_data()
    {
        // A page 100 points square with one fill from the left edge and one from the right edge; they
        // overlap in the middle, where compositing transparency has most to round.
        QTest::addColumn<QByteArray>("group");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QColor>("left");
        QTest::addColumn<QColor>("right");
        const QByteArray fills = "1 0 0 rg 0 0 70 100 re f 0 1 0 rg 30 0 70 100 re f";
        const QByteArray page_group = "/Group << /S /Transparency /CS /DeviceRGB >>";
        QTest::newRow("opaque fills") << QByteArray() << fills << QColor(255, 0, 0) << QColor(0, 255, 0);
        QTest::newRow("half transparent fills")
            << QByteArray() << "/Half gs " + fills << QColor(255, 128, 128) << QColor(128, 255, 128);
        QTest::newRow("half transparent fills in a page group")
            << page_group << "/Half gs " + fills << QColor(255, 128, 128) << QColor(128, 255, 128);
    }
    void pixmap_colours()
    {
        QFETCH(QByteArray, group);
        QFETCH(QByteArray, content);
        QFETCH(QColor, left);
        QFETCH(QColor, right);
        const std::vector<QByteArray> objects = {
            "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] " + group +
                " /Resources << /ExtGState << /Half << /ca 0.5 >> >> >>"
                " /Contents 4 0 R >>",
            "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream"};
        QByteArray pdf = "%PDF-1.7\n";
        std::vector<qsizetype> offsets;
        for (size_t i = 0; i < objects.size(); ++i) {
            offsets.push_back(pdf.size());
            pdf += QByteArray::number(qulonglong(i + 1)) + " 0 obj\n" + objects[i] + "\nendobj\n";
        }
        const qsizetype xref = pdf.size();
        pdf += "xref\n0 5\n0000000000 65535 f \n";
        for (const qsizetype off : offsets)
            pdf += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
        pdf += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
        const std::string p = path("colores.pdf");
        QFile file(QString::fromStdString(p));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pdf);
        file.close();

        Opened o(p);
        const QImage image = page_pixmap(o.page.get(), 100).toImage();
        QVERIFY(!image.isNull());
        QVERIFY(!image.hasAlphaChannel());
        const auto near = [](QRgb got, const QColor& want) {
            return std::abs(qRed(got) - want.red()) <= 1 && std::abs(qGreen(got) - want.green()) <= 1 &&
                   std::abs(qBlue(got) - want.blue()) <= 1;
        };
        const QPoint l(image.width() * 15 / 100, image.height() / 2);
        const QPoint r(image.width() * 85 / 100, image.height() / 2);
        QVERIFY2(near(image.pixel(l), left), qPrintable(QColor(image.pixel(l)).name()));
        QVERIFY2(near(image.pixel(r), right), qPrintable(QColor(image.pixel(r)).name()));
        // Every pixel is opaque, also where transparency was composited: the stored words themselves,
        // since pixel() would report any 32-bit RGB pixel as opaque.
        const QImage words = image.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < words.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(words.constScanLine(y));
            for (int x = 0; x < words.width(); ++x)
                if (qAlpha(line[x]) != 255)
                    QFAIL(qPrintable(QString("pixel %1,%2 is not opaque").arg(x).arg(y)));
        }
    }

    void words_fit_the_turned_page_data()
    {
        QTest::addColumn<int>("page_rotate");
        QTest::addColumn<int>("rotate");
        QTest::addColumn<Quadrant>("top_left_goes_to");
        QTest::newRow("upright") << 0 << 0 << TopLeft;
        QTest::newRow("turned 90") << 0 << 90 << TopRight;
        QTest::newRow("turned 180") << 0 << 180 << BottomRight;
        QTest::newRow("turned 270") << 0 << 270 << BottomLeft;
        QTest::newRow("own /Rotate 90 turned 90") << 90 << 90 << BottomRight;
        QTest::newRow("own /Rotate 270, unturned") << 270 << 0 << BottomLeft;
    }
    void words_fit_the_turned_page()
    {
        QFETCH(int, page_rotate);
        QFETCH(int, rotate);
        QFETCH(Quadrant, top_left_goes_to);
        Opened o(words_pdf(page_rotate));
        const int width = 500;
        const QPixmap pm = page_pixmap(o.page.get(), width, rotate);
        const WordList words = pdf_words(o.page.get(), width, rotate);

        QCOMPARE(texts(words), QStringList({"Arriba", "Vertical", "Hola", "mundo"}));
        check_boxes_fit_ink(pm, words, 2);
        if (QTest::currentTestFailed())
            return;
        const QSize size = pm.deviceIndependentSize().toSize();
        QCOMPARE(quadrant_of(words[0].box.center(), size), top_left_goes_to);
        // The upward word is tall and narrow upright or half turned, wide and low after a quarter turn.
        const QRect vertical = words[1].box;
        const bool across = (page_rotate + rotate) % 180 != 0;
        QCOMPARE(vertical.width() > vertical.height(), across);
        const QRect arriba = words[0].box;
        QCOMPARE(arriba.width() > arriba.height(), !across);
    }

    void word_boxes_round_half_to_even_data()
    {
        // On a page 128 points wide the first letter starts at 72 points, so width × 72 ÷ 128 falls on a
        // half exactly for these widths.
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("left");
        QTest::newRow("22.5 goes down to 22") << 40 << 22;
        QTest::newRow("31.5 goes up to 32") << 56 << 32;
        QTest::newRow("4.5 goes down to 4") << 8 << 4;
        QTest::newRow("13.5 goes up to 14") << 24 << 14;
    }
    void word_boxes_round_half_to_even()
    {
        QFETCH(int, width);
        QFETCH(int, left);
        const std::string p = path("half.pdf");
        test::make_content_pdf(p, 128, 128, "BT /F1 12 Tf 72 60 Td (Hola) Tj ET\n");
        Opened o(p);
        const WordList words = pdf_words(o.page.get(), width);
        QCOMPARE(words.size(), size_t(1));
        QCOMPARE(words[0].box.left(), left);
        QVERIFY(words[0].box.width() >= 1 && words[0].box.height() >= 1);
    }

    void pages_without_words_data()
    {
        QTest::addColumn<bool>("scanned");
        QTest::newRow("scanned page") << true;
        QTest::newRow("blanks and no-break spaces only") << false;
    }
    void pages_without_words()
    {
        QFETCH(bool, scanned);
        const std::string p = path("empty.pdf");
        if (scanned) {
            QImage ink(40, 40, QImage::Format_RGB888);
            ink.fill(Qt::white);
            for (int y = 10; y < 30; ++y)
                for (int x = 5; x < 35; ++x)
                    ink.setPixelColor(x, y, Qt::black);
            test::make_image_pdf(p, ink, 200, 200);
        } else
            test::make_content_pdf(p, 200, 200,
                                   "BT /F1 12 Tf 20 100 Td (   ) Tj 0 -20 Td ( \\240\\240 ) Tj ET\n");
        Opened o(p);
        QVERIFY(pdf_words(o.page.get(), 300).empty());
        QVERIFY(pdf_words(o.page.get(), 300, 90).empty());
    }

    // A page built to be slow to draw, or as a decompression bomb, is stopped at the rendering budget or
    // at once: drawing, reading and recognizing it fail as for a page that takes too long, and the page
    // after it is drawn as usual. Images are not decoded to read words, so the image bombs are drawn only.
    // A JBIG2 region decodes pixel by pixel without allocating, and is stopped between its rows.
    void slow_pages_are_stopped_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("kind");
        QTest::newRow("formularios, hoja") << "pixmap" << int(test::Slow::Forms);
        QTest::newRow("formularios, palabras") << "words" << int(test::Slow::Forms);
        QTest::newRow("formularios, reconocimiento") << "ocr" << int(test::Slow::Forms);
        QTest::newRow("región jbig2, hoja") << "pixmap" << int(test::Slow::Jbig2Region);
        QTest::newRow("región jbig2, reconocimiento") << "ocr" << int(test::Slow::Jbig2Region);
        QTest::newRow("imagen flate") << "pixmap" << int(test::Slow::FlateImage);
        QTest::newRow("imagen jpeg") << "pixmap" << int(test::Slow::DctImage);
        QTest::newRow("imagen jbig2") << "pixmap" << int(test::Slow::Jbig2Image);
        QTest::newRow("imagen jbig2, página interna") << "pixmap" << int(test::Slow::Jbig2Page);
        QTest::newRow("imagen jpeg 2000") << "pixmap" << int(test::Slow::JpxImage);
        QTest::newRow("contenido flate, hoja") << "pixmap" << int(test::Slow::FlateContent);
        QTest::newRow("contenido flate, palabras") << "words" << int(test::Slow::FlateContent);
        QTest::newRow("contenido fax") << "pixmap" << int(test::Slow::FaxContent);
    }
    void slow_pages_are_stopped()
    {
        QFETCH(QString, what);
        QFETCH(int, kind);
        const std::string p = path("lenta.pdf");
        test::make_slow_pdf(p, {true, false}, test::Slow(kind));
        mu::Document doc = mu::open_document(p);
        const auto run = [&](int index) {
            mu::Page page(mu::call(fz_load_page, doc.get(), index));
            if (what == "pixmap")
                return !page_pixmap(page.get(), 150).isNull();
            // The rendering for recognition fails before the recognizer is asked.
            if (what == "ocr" && index == 0)
                return !ocr_words(page.get(), 150).empty();
            return !pdf_words(page.get(), 150).empty();
        };
        QString error;
        QElapsedTimer t;
        t.start();
        try {
            run(0);
        } catch (const PdfError& e) {
            error = QString::fromUtf8(e.what());
        }
        QCOMPARE(error, QString(RENDER_TOO_SLOW));
        // Stopped, not drawn in full: a hang would show here.
        QVERIFY2(t.elapsed() < 20000, qPrintable(QString::number(t.elapsed())));
        QVERIFY(run(1));
    }

    // Slow pages recorded and drawn on two threads at the same time are both stopped at the budget (the
    // drawing thread and the main thread render at once).
    void slow_pages_on_two_threads_are_both_stopped_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("formularios") << int(test::Slow::Forms);
        QTest::newRow("contenido flate") << int(test::Slow::FlateContent);
        QTest::newRow("imagen jpeg") << int(test::Slow::DctImage);
        QTest::newRow("región jbig2") << int(test::Slow::Jbig2Region);
    }
    void slow_pages_on_two_threads_are_both_stopped()
    {
        QFETCH(int, kind);
        const std::string p = path("lenta.pdf");
        test::make_slow_pdf(p, {true}, test::Slow(kind));
        QString errors[2];
        const auto run = [&](int k) {
            try {
                mu::Document doc = mu::open_document(p);
                mu::Page page(mu::call(fz_load_page, doc.get(), 0));
                const RecordedPage recorded = record_page(page.get(), 150);
                draw_recorded(recorded);
            } catch (const PdfError& e) {
                errors[k] = QString::fromUtf8(e.what());
            }
        };
        QElapsedTimer t;
        t.start();
        std::thread other(run, 1);
        run(0);
        other.join();
        QCOMPARE(errors[0], QString(RENDER_TOO_SLOW));
        QCOMPARE(errors[1], QString(RENDER_TOO_SLOW));
        // Each was stopped at its own deadline: well before a page drawn in full would end.
        QVERIFY2(t.elapsed() < 4 * RENDER_BUDGET_MS, qPrintable(QString::number(t.elapsed())));
    }

    // Large images of ordinary pages are drawn whole, at the size of a thumbnail and at a high zoom: a
    // scanned A4 page at 600 dpi, in grey and in colour, a large photograph, and a JPEG 2000 image. Each has
    // a black square at a known place on white.
    void large_images_are_drawn_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("coding");
        QTest::addColumn<int>("width");
        const int grey = QImage::Format_Grayscale8;
        const int rgb = QImage::Format_RGB888;
        const int flate = int(test::ImageCoding::Flate);
        QTest::newRow("escaneo gris 600 ppp, miniatura") << 4960 << 7016 << grey << flate << 150;
        QTest::newRow("escaneo gris 600 ppp, 400 %") << 4960 << 7016 << grey << flate << 3200;
        QTest::newRow("escaneo color 600 ppp") << 4960 << 7016 << rgb << flate << 800;
        QTest::newRow("foto 8000 × 6000") << 8000 << 6000 << rgb << flate << 800;
        QTest::newRow("jpeg 2000 color") << 2000 << 1500 << rgb << int(test::ImageCoding::Jpx) << 800;
    }
    void large_images_are_drawn()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, format);
        QFETCH(int, coding);
        QFETCH(int, width);
        QImage image(w, h, QImage::Format(format));
        image.fill(Qt::white);
        // The second quarter across and down.
        const QRect square(w / 4, h / 4, w / 4, h / 4);
        {
            QPainter painter(&image);
            painter.fillRect(square, Qt::black);
        }
        const std::string p = path("grande.pdf");
        test::make_image_pdf(p, image, 595, 595.0 * h / w, test::ImageCoding(coding));
        Opened o(p);
        const QImage drawn = page_pixmap(o.page.get(), width).toImage();
        const auto at = [&](double x, double y) {
            return drawn.pixelColor(int(x * drawn.width()), int(y * drawn.height()));
        };
        QCOMPARE(at(0.375, 0.375), QColor(Qt::black));
        QCOMPARE(at(0.125, 0.125), QColor(Qt::white));
        QCOMPARE(at(0.75, 0.75), QColor(Qt::white));
    }

    void ocr_image_size_data()
    {
        QTest::addColumn<double>("page_w");
        QTest::addColumn<double>("page_h");
        QTest::addColumn<int>("display_width");
        QTest::addColumn<double>("image_w");
        QTest::addColumn<double>("image_h");
        QTest::newRow("A4 on a small sheet: 2.5 pixels per point")
            << 595.0 << 842.0 << 600 << 1487.0 << 2104.4;
        QTest::newRow("A4 on a large sheet: 2400 pixels high") << 595.0 << 842.0 << 2000 << 1696.0 << 2400.0;
        QTest::newRow("small page on a wide sheet: 1.6 times the sheet")
            << 200.0 << 100.0 << 400 << 640.0 << 320.0;
        QTest::newRow("landscape A4 on a huge sheet: 2400 pixels wide")
            << 842.0 << 595.0 << 3000 << 2400.0 << 1696.0;
    }
    void ocr_image_size()
    {
        QFETCH(double, page_w);
        QFETCH(double, page_h);
        QFETCH(int, display_width);
        QFETCH(double, image_w);
        QFETCH(double, image_h);
        const double s = _ocr_scale(page_w, page_h, display_width);
        QVERIFY2(std::abs(page_w * s - image_w) < 1, qPrintable(QString::number(page_w * s)));
        QVERIFY2(std::abs(page_h * s - image_h) < 1, qPrintable(QString::number(page_h * s)));
    }

    void ocr_reads_a_scanned_page_data()
    {
        QTest::addColumn<bool>("turned");
        QTest::addColumn<int>("rotate");
        QTest::newRow("upright") << false << 0;
        QTest::newRow("scanned sideways, shown turned 90") << true << 90;
    }
    void ocr_reads_a_scanned_page()
    {
        QFETCH(bool, turned);
        QFETCH(int, rotate);
        Opened o(scanned_pdf("scan.pdf", turned));
        QVERIFY(pdf_words(o.page.get(), 500, rotate).empty());

        const WordList words = ocr_words(o.page.get(), 500, rotate);
        QCOMPARE(texts(words), QStringList({"Hola", "mundo", "Texto", "claro"}));
        const QPixmap sheet = page_pixmap(o.page.get(), 500, rotate);
        check_boxes_fit_ink(sheet, words, 3);
        // Words of one line side by side, the second line below the first.
        QVERIFY(words[0].box.right() < words[1].box.left());
        QVERIFY(words[1].box.bottom() < words[2].box.top());
    }

    void ocr_languages_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::newRow("no language at all") << QStringList();
        QTest::newRow("only data of other languages") << QStringList({"osd"});
        QTest::newRow("only English") << QStringList({"eng"});
    }
    void ocr_languages()
    {
        QFETCH(QStringList, installed);
        const QString system = system_tessdata();
        QVERIFY2(!system.isEmpty(), "Tesseract's data folder was not found");
        QTemporaryDir data;
        for (const QString& lang : installed)
            QVERIFY(
                QFile::copy(system + "/" + lang + ".traineddata", data.path() + "/" + lang + ".traineddata"));
        Opened o(scanned_pdf("scan_lang.pdf", false));

        if (!installed.contains("eng")) {
            try {
                ocr_words(o.page.get(), 500, 0, data.path());
                QFAIL("recognition without a language did not fail");
            } catch (const PdfError& e) {
                QCOMPARE(QString::fromUtf8(e.what()),
                         QString::fromUtf8("Windows no tiene un idioma de OCR instalado. "
                                           "Activa el reconocimiento de texto en español."));
            }
            QVERIFY_THROWS_EXCEPTION(PdfError,
                                     _ocr_result(QImage(20, 20, QImage::Format_RGB888), data.path()));
            return;
        }
        QCOMPARE(texts(ocr_words(o.page.get(), 500, 0, data.path())),
                 QStringList({"Hola", "mundo", "Texto", "claro"}));
    }
};

int main(int argc, char** argv)
{
    // A high-density screen, so the device pixel ratio and its cap are exercised.
    qputenv("QT_SCALE_FACTOR", "2");
    QGuiApplication app(argc, argv);
    TestRender test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_render.moc"
