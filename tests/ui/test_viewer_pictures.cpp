// SPDX-License-Identifier: AGPL-3.0-or-later
// Pictures of the mass viewer for a person to look at: three documents open, the second one turned by
// the toolbar's "↺" and some of its words selected by a drag, in the light and in the dark palette. The
// PNGs go to pictures/ in the build folder; the test checks what can be checked in them.

#include "app.h"
#include "views/viewer.h"

#include "support/pdfgen.h"
#include "views/page_sheet.h"
#include "views/theme.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QtTest>

#include <memory>
#include <string>

using namespace brisvane;

namespace {

std::string dir_path;

QString at(const QString& name)
{
    return QString::fromStdString(dir_path) + "/" + name;
}

// An A4 letter of a few paragraphs with a heading: a PDF with a real text layer.
QString letter(const QString& name)
{
    std::string content = "BT /F1 20 Tf 60 770 Td (Informe de gastos del trimestre) Tj ET\n";
    const char* lines[] = {"Estimada clienta: le enviamos el detalle de los pagos del periodo,",
                           "con las facturas recibidas y el importe total pendiente de abono.",
                           "Las cantidades se expresan en euros e incluyen los impuestos.",
                           "Si encuentra alguna diferencia, responda antes del dia quince.",
                           "Factura 0142  material de oficina            312,40",
                           "Factura 0157  mantenimiento de equipos       845,00",
                           "Factura 0163  transporte y mensajeria        129,95",
                           "Total pendiente                             1287,35"};
    int y = 720;
    for (const char* l : lines) {
        content += "BT /F1 12 Tf 60 " + std::to_string(y) + " Td (" + l + ") Tj ET\n";
        y -= 22;
    }
    content += "0.2 0.5 0.5 RG 2 w 60 520 m 535 520 l S\n";
    const QString p = at(name);
    test::make_content_pdf(p.toStdString(), 595, 842, content);
    return p;
}

// A scanned-looking receipt: an image-only page.
QString receipt(const QString& name)
{
    QImage image(600, 800, QImage::Format_RGB888);
    image.fill(QColor(250, 247, 238));
    {
        QPainter p(&image);
        QFont font("DejaVu Sans Mono");
        font.setPixelSize(28);
        p.setFont(font);
        p.setPen(QColor(40, 40, 40));
        p.drawText(QRect(0, 40, 600, 60), Qt::AlignCenter, "RECIBO 2031");
        for (int i = 0; i < 12; ++i)
            p.drawText(60, 160 + i * 48, QString("Concepto %1 ........ %2,00").arg(i + 1).arg(10 + 7 * i));
    }
    const QString p = at(name);
    test::make_image_pdf(p.toStdString(), image, 300, 400);
    return p;
}

QPushButton* button_with_tip(QWidget* page, const QString& tip)
{
    for (QPushButton* b : page->findChildren<QPushButton*>())
        if (b->toolTip() == tip)
            return b;
    return nullptr;
}

// Whether the colour is the selection tint laid over a light page: clearly more green and blue than red.
bool tinted(QRgb c)
{
    return qGreen(c) > qRed(c) + 25 && qBlue(c) > qRed(c) + 25;
}

} // namespace

class TestViewerPictures : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The fonts as the program starts with them: the stand-in for Segoe UI where a system lacks it, and
        // Segoe UI as every widget's font (without it Windows gives the widgets its own dialog font).
        app::use_font_stand_in();
        QApplication::setFont(QFont("Segoe UI", 10));
        dir_path = test::temp_dir();
        QVERIFY(QDir().mkpath(pictures()));
    }

    void cleanupTestCase() { use_theme(false); }

    void three_documents_one_turned_with_a_selection_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light palette") << false;
        QTest::newRow("dark palette") << true;
    }

    void three_documents_one_turned_with_a_selection()
    {
        QFETCH(bool, dark);
        use_theme(dark);
        const QString files[] = {
            letter("informe_gastos.pdf"),
            [] {
                const QString p = at("actas_de_la_reunion_de_vecinos_2024.pdf");
                test::make_pdf(p.toStdString(), 6, "Acta de la reunion", 0, 595, 842);
                return p;
            }(),
            receipt("recibo_escaneado.pdf"),
        };
        auto page = std::make_unique<ViewerPage>([] {});
        page->resize(1280, 720);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        page->_load({files[0], files[1], files[2]});
        QCOMPARE(int(page->docs.size()), 3);
        QCOMPARE(int(page->cards.size()), 3);

        // The first document, turned a quarter to the left by the toolbar's button.
        QPushButton* turn = button_with_tip(page.get(), "Girar a la izquierda");
        QVERIFY(turn);
        QTest::mouseClick(turn, Qt::LeftButton);
        QCOMPARE(page->_rotation(), 270);
        QTRY_VERIFY(!page->_render_timer->isActive());
        PageSheet* sheet = page->_sheet(0);
        QVERIFY(sheet);
        QVERIFY(sheet->has_content());
        QVERIFY(sheet->width() > sheet->height());

        // A drag from the first word of the heading to a word of the second paragraph line.
        const WordList words = sheet->words();
        QVERIFY(words.size() > 12);
        QTest::mousePress(sheet, Qt::LeftButton, {}, words[0].box.center());
        QTest::mouseMove(sheet, words[8].box.center());
        QTest::mouseRelease(sheet, Qt::LeftButton, {}, words[8].box.center());
        QVERIFY(sheet->selection().has_value());
        QVERIFY(sheet->selected_text().startsWith("Informe de gastos"));
        QCoreApplication::processEvents();

        const QImage shot = page->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QString file = pictures() + (dark ? "/visor-oscuro.png" : "/visor-claro.png");
        QVERIFY(shot.save(file));
        QVERIFY(QImage(file).size() == QSize(1280, 720) * page->devicePixelRatioF());

        const auto pixel = [&](const QWidget* w, QPoint p) {
            const QPoint g = w->mapTo(page.get(), p) * page->devicePixelRatioF();
            return shot.pixel(g);
        };
        // The page column's background beside the sheet, and the thumbnail column's.
        const QWidget* viewport = page->page_scroll->viewport();
        QCOMPARE(QColor(pixel(viewport, QPoint(4, viewport->height() - 4))), QColor(STAGE));
        const QWidget* rail = page->scroll->viewport();
        QCOMPARE(QColor(pixel(rail, QPoint(rail->width() / 2, rail->height() - 4))), QColor(RAIL));
        // The sheet casts its shadow on the stage just below its bottom edge, and none far from it.
        const QColor stage(STAGE);
        const QColor under(pixel(sheet, QPoint(sheet->width() / 4, sheet->height() + 4)));
        QVERIFY2(under.lightness() < stage.lightness() - 8 ||
                     (dark && under.lightness() <= stage.lightness()),
                 qPrintable(under.name()));
        QCOMPARE(QColor(pixel(sheet, QPoint(sheet->width() / 4, sheet->height() + 30))), stage);
        // Selected words are tinted, the words after the selection are not.
        int tinted_in = 0, tinted_out = 0;
        const QRect shown(QPoint(0, 0), viewport->size());
        for (int i = 0; i < int(words.size()); ++i) {
            const QRect box = words[i].box;
            for (int y = box.top(); y <= box.bottom(); ++y)
                for (int x = box.left(); x <= box.right(); ++x)
                    if (shown.contains(sheet->mapTo(viewport, QPoint(x, y))) &&
                        tinted(pixel(sheet, QPoint(x, y))))
                        ++(i <= 8 ? tinted_in : tinted_out);
        }
        QVERIFY(tinted_in > 100);
        QCOMPARE(tinted_out, 0);
    }

private:
    // pictures/ beside the program in the build folder.
    static QString pictures() { return QFileInfo(QStringLiteral(BRISVANE_EXE)).absolutePath() + "/pictures"; }
};

QTEST_MAIN(TestViewerPictures)
#include "test_viewer_pictures.moc"
