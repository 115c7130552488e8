// SPDX-License-Identifier: AGPL-3.0-or-later
#include "support/pdfgen.h"
#include "views/chrome.h"
#include "views/delete_pages.h"
#include "views/diseno.h"
#include "views/icons.h"
#include "views/overlay.h"
#include "views/split.h"
#include "views/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace brisvane;

namespace {

const QString LARGO =
    "Añade los PDF, ordénalos y pulsa Imprimir para enviarlos juntos a la impresora. "
    "Suelta archivos o una carpeta y se toman todos los PDF, también los de las subcarpetas.";

QFrame* header_of(ToolPage& page)
{
    return page.findChild<QFrame*>("toolHeader");
}

} // namespace

class TestChrome : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { use_theme(false); }

    void header_and_heading_data()
    {
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<int>("bar");
        QTest::newRow("no subtitle") << "" << 64;
        QTest::newRow("subtitle") << "Añade los PDF y pulsa Imprimir." << 68;
    }
    void header_and_heading()
    {
        QFETCH(QString, subtitle);
        QFETCH(int, bar);
        QWidget window;
        window.resize(1280, 720);
        auto* page = new ToolPage(
            "Imprimir masivo", [] {}, subtitle, &window);
        page->resize(window.size());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QCOMPARE(header_of(*page)->height(), bar);
        QCOMPARE(page->findChild<QFrame*>("toolAccent")->height(), 2);
        QCOMPARE(page->root->contentsMargins(), QMargins());
        QCOMPARE(page->root->spacing(), 0);
        QCOMPARE(page->root->count(), 2); // header bar and accent line; the page adds the rest

        auto* heading = page->findChild<Heading*>();
        QLabel* title = heading->title_label();
        QCOMPARE(title->font().pixelSize(), 22);
        QVERIFY(title->font().bold());
        // The title's box is ascent + 1 high; the label is one whole line, centred on that box.
        const QFontMetrics metrics(title->font());
        const int title_h = metrics.ascent() + 1;
        QCOMPARE(title->height(), metrics.height());
        QLabel* sub = heading->subtitle_label();
        if (subtitle.isEmpty()) {
            QVERIFY(sub->isHidden());
            QCOMPARE(title->pos(), QPoint(0, 0));
            QCOMPARE(heading->height(), metrics.height());
        } else {
            QCOMPARE(title->pos(), QPoint(0, (title_h - metrics.height()) / 2));
            QCOMPARE(sub->font().pixelSize(), 12);
            QCOMPARE(sub->y(), title_h + 1); // directly under the title
            QCOMPARE(heading->height(), title_h + 1 + sub->height());
        }
        // Vertically centred in the bar.
        QVERIFY(qAbs(heading->geometry().center().y() - bar / 2) <= 1);
        QVERIFY(qAbs(page->_back->geometry().center().y() - bar / 2) <= 1);
        QCOMPARE(page->_back->size(), QSize(36, 36));
        QCOMPARE(page->_back->toolTip(), QString("Volver al inicio"));
        QCOMPARE(page->_back->icon_name(), QString("back"));
        QCOMPARE(page->_back->kind(), QString("header"));
    }

    // The title shows whole letters in the bar: the block of its ink, from the top of the tallest letter to
    // the bottom of the lowest descender, is as high as the same text drawn freely in the same font.
    void title_shows_whole_letters_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<bool>("dark");
        QTest::newRow("Configuración") << "Configuración"
                                       << "" << false;
        QTest::newRow("Eliminar páginas, dark") << "Eliminar páginas"
                                                << "" << true;
        QTest::newRow("Imprimir masivo with subtitle")
            << "Imprimir masivo"
            << "Añade los PDF, ordénalos y pulsa Imprimir." << false;
        QTest::newRow("Dividir PDF with subtitle, dark") << "Dividir PDF"
                                                         << "Elige una hoja y pulsa Dividir." << true;
    }
    void title_shows_whole_letters()
    {
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(bool, dark);
        use_theme(dark);
        ToolPage page(
            title, [] {}, subtitle);
        page.resize(1280, 720);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QFrame* bar = header_of(page);
        auto* heading = page.findChild<Heading*>();
        const QFont font = heading->title_label()->font();
        const QColor background(HEADER);
        const int width = QFontMetrics(font).horizontalAdvance(title);

        // Rows of the first run of ink from the top of the heading, over the title's width.
        const auto ink_rows = [&](const QImage& image, QPoint origin, int height) {
            int first = -1, last = -1;
            for (int y = 0; y < height; ++y) {
                bool ink = false;
                for (int x = 0; x < width && !ink; ++x)
                    ink = image.pixelColor(origin.x() + x, origin.y() + y) != background;
                if (ink && first < 0)
                    first = y;
                if (ink)
                    last = y;
                else if (first >= 0)
                    break;
            }
            return first < 0 ? 0 : last - first + 1;
        };
        // Only the title's own ink is measured, so the subtitle is written in the bar's colour: its first
        // line starts right under the title's box, within reach of the title's descenders, and whether a
        // blank row parts the two inks depends on the font's rendering (none does on Windows).
        heading->subtitle_label()->setStyleSheet(
            QString("color: %1; background: transparent; border: none; padding: 0; margin: 0;").arg(HEADER));
        const QImage shown = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int in_bar = ink_rows(shown, heading->mapTo(bar, QPoint(0, 0)), bar->height() - heading->y());

        QImage free(width + 8, 120, QImage::Format_RGB32);
        free.fill(background);
        {
            QPainter p(&free);
            p.setFont(font);
            p.setPen(QColor(HEADER_TEXT));
            p.drawText(QPoint(0, 60), title);
        }
        const int drawn = ink_rows(free, QPoint(0, 0), free.height());
        QVERIFY(drawn > QFontMetrics(font).ascent() / 2);
        QCOMPARE(in_bar, drawn);
    }

    void subtitle_wraps_at_no_less_than_240()
    {
        Heading heading("Imprimir masivo", LARGO);
        heading.show(); // hidden widgets get their resize events only when shown
        heading.resize(2000, 10);
        const int one_line = heading.height();
        heading.resize(600, 10);
        const int at_600 = heading.height();
        heading.resize(240, 10);
        const int at_240 = heading.height();
        heading.resize(100, 10);
        const int at_100 = heading.height();
        QVERIFY(at_600 > one_line); // wraps, and the heading grows by the extra lines
        QVERIFY(at_240 > at_600);
        QCOMPARE(at_100, at_240); // never wrapped narrower than 240
        QCOMPARE(heading.subtitle_label()->height(),
                 at_100 - QFontMetrics(heading.title_label()->font()).ascent() - 2);
    }

    void back_button_and_actions()
    {
        int home = 0, saved = 0;
        ToolPage page("Unir PDF", [&] { ++home; });
        page.resize(1280, 720);
        page.show();
        auto* plus = new IconButton(
            "plus", "Añadir PDFs", [] {}, "header", 36);
        page.actions->addWidget(plus);
        QPushButton* save = page.add_action("Guardar", [&] { ++saved; });
        QCOMPARE(page.actions->spacing(), 2);
        QCOMPARE(save->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(save->styleSheet(), estilo_primario());
        QVERIFY(header_of(page)->isAncestorOf(save));
        QTest::mouseClick(save, Qt::LeftButton);
        QTest::mouseClick(page._back, Qt::LeftButton);
        QCOMPARE(saved, 1);
        QCOMPARE(home, 1);
        // The back button's click can be taken over by the page.
        QObject::disconnect(page._back, &QPushButton::clicked, nullptr, nullptr);
        int asked = 0;
        QObject::connect(page._back, &QPushButton::clicked, [&] { ++asked; });
        QTest::mouseClick(page._back, Qt::LeftButton);
        QCOMPARE(home, 1);
        QCOMPARE(asked, 1);
    }

    void apply_theme_follows_the_palette()
    {
        ToolPage page(
            "Ajustes", [] {}, "Apariencia");
        auto* plus = new IconButton(
            "plus", "Añadir PDFs", [] {}, "header", 36);
        page.actions->addWidget(plus);
        QPushButton* save = page.add_action("Guardar", [] {});
        const QString save_style = save->styleSheet();
        auto* heading = page.findChild<Heading*>();
        QVERIFY(header_of(page)->styleSheet().contains("#f5f5f5"));
        QVERIFY(heading->title_label()->styleSheet().contains("color: #050505"));
        const QString back_light = page._back->styleSheet();
        const QString plus_light = plus->styleSheet();

        use_theme(true);
        page.apply_theme();
        QVERIFY(page.styleSheet().contains("#050505"));
        QVERIFY(header_of(page)->styleSheet().contains("#050505"));
        QVERIFY(page.findChild<QFrame*>("toolDivider")->styleSheet().contains("#f5f5f5"));
        QVERIFY(page.findChild<QFrame*>("toolAccent")->styleSheet().contains("#3B63F6"));
        QVERIFY(heading->title_label()->styleSheet().contains("color: #f5f5f5"));
        QVERIFY(heading->subtitle_label()->styleSheet().contains("color: #8d8d8d"));
        QVERIFY(page._back->styleSheet() != back_light);
        QVERIFY(plus->styleSheet() != plus_light);
        QCOMPARE(save->styleSheet(), save_style);
    }

    // The card grids of the delete-pages and split pages scroll with the viewer's bar: 10 pixels, an accent
    // handle on the grid's own background, no arrow buttons, in both palettes.
    void card_grid_scroll_bar_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("dark");
        for (const char* page : {"eliminar", "dividir"})
            for (bool dark : {false, true})
                QTest::addRow("%s, %s", page, dark ? "oscuro" : "claro") << page << dark;
    }
    void card_grid_scroll_bar()
    {
        QFETCH(QString, page);
        QFETCH(bool, dark);
        use_theme(dark);
        const QString file = QString::fromStdString(test::temp_dir()) + "/muchas.pdf";
        test::make_pdf(file.toStdString(), 40);
        std::unique_ptr<ToolPage> tool;
        if (page == "eliminar") {
            auto* p = new DeletePage([] {});
            p->_usar(file);
            tool.reset(p);
        } else {
            auto* p = new SplitPage([] {});
            p->_usar(file);
            tool.reset(p);
        }
        tool->resize(1280, 650);
        tool->show();
        QVERIFY(QTest::qWaitForWindowExposed(tool.get()));
        auto* scroll = tool->findChild<QScrollArea*>(page + "Scroll");
        QVERIFY(scroll);
        QScrollBar* bar = scroll->verticalScrollBar();
        QTRY_VERIFY(bar->isVisible());
        QCOMPARE(bar->width(), 10);
        const QImage image = bar->grab().toImage();
        const QColor track(CANVAS), handle(AQUA);
        const auto between = [](int v, int a, int b) { return v >= std::min(a, b) && v <= std::max(a, b); };
        int accent = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                accent += c == handle;
                QVERIFY2(between(c.red(), track.red(), handle.red()) &&
                             between(c.green(), track.green(), handle.green()) &&
                             between(c.blue(), track.blue(), handle.blue()),
                         qPrintable(QString("%1 at %2, %3").arg(c.name()).arg(x).arg(y)));
            }
        // The handle, at least 32 pixels long, is there.
        QVERIFY(accent >= 32 * 6 * image.devicePixelRatio() * image.devicePixelRatio());
    }

    void overlay_is_made_once_over_the_window()
    {
        QWidget window;
        window.resize(1280, 720);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(40, 40, 40, 40);
        auto* page = new ToolPage("Dividir PDF", [] {});
        layout->addWidget(page);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        LoadingOverlay* ov = page->overlay();
        QCOMPARE(page->overlay(), ov);
        QCOMPARE(ov->parentWidget(), &window);
        ov->start("Dividiendo", "Creando 3 archivos…");
        QCOMPARE(ov->geometry(), window.rect()); // the header bar included
        ov->finish();

        QPointer<LoadingOverlay> alive(ov);
        delete page;
        QVERIFY(alive.isNull()); // no overlays pile up on the window page after page
    }
};

QTEST_MAIN(TestChrome)
#include "test_chrome.moc"
