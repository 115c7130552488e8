// SPDX-License-Identifier: AGPL-3.0-or-later
// Pictures of the program's screens for a person to look over: every page, built in the main window with
// real PDFs, in both palettes, the opening animation at three moments and the loading overlay's faces. They
// are written as PNG files to pictures/ in the build folder. Each picture is also checked for what it
// must show: the window's size, the palette's canvas colour at a corner, and more than a bare background.

#include "app.h"
#include "controllers/shell.h"
#include "support/pdfgen.h"
#include "views/delete_pages.h"
#include "views/dialogs.h"
#include "views/merge.h"
#include "views/overlay.h"
#include "views/print_mass.h"
#include "views/settings_page.h"
#include "views/splash.h"
#include "views/split.h"
#include "views/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <tuple>

using namespace brisvane;

namespace {

const QSize WINDOW(1280, 720);

// pictures/ beside the program in the build folder.
QString picture_dir()
{
    return QFileInfo(QStringLiteral(BRISVANE_EXE)).absolutePath() + "/pictures";
}

QString palette_name()
{
    return DARK ? "oscuro" : "claro";
}

// Waits until no fade-in is left running under `w` and the pending layouts and timers of zero delay have
// run, so a grab shows the screen as it stands still.
bool settle(QWidget& w)
{
    const bool still = QTest::qWaitFor(
        [&] {
            const auto widgets = w.findChildren<QWidget*>();
            return std::none_of(widgets.begin(), widgets.end(), [](QWidget* c) {
                return qobject_cast<QGraphicsOpacityEffect*>(c->graphicsEffect()) != nullptr;
            });
        },
        5000);
    QTest::qWait(60);
    return still;
}

// A colour within `tolerance` of `expected` on each channel.
bool near(QColor got, QColor expected, int tolerance = 3)
{
    return std::abs(got.red() - expected.red()) <= tolerance &&
           std::abs(got.green() - expected.green()) <= tolerance &&
           std::abs(got.blue() - expected.blue()) <= tolerance;
}

// CANVAS under the overlay's layer of black at alpha 170.
QColor canvas_under_overlay()
{
    const QColor c(CANVAS);
    const auto dim = [](int v) { return v * (255 - 170) / 255; };
    return QColor(dim(c.red()), dim(c.green()), dim(c.blue()));
}

// Grabs `w`, writes it as pictures/<name>.png and checks it: `size`, `corner` (when given) at the
// bottom-left corner pixel, and at least 2 % of its pixels of another colour than that corner (so it is not
// a bare background).
QImage picture(QWidget& w, const QString& name, QSize size, std::optional<QColor> corner)
{
    QImage image = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
    [&] {
        QVERIFY(QDir().mkpath(picture_dir()));
        QVERIFY(image.save(picture_dir() + "/" + name + ".png"));
        QCOMPARE(image.size(), size);
        const QColor got = image.pixelColor(1, image.height() - 2);
        if (corner)
            QVERIFY2(near(got, *corner),
                     qPrintable(QString("%1: corner %2, expected %3").arg(name, got.name(), corner->name())));
        qint64 other = 0;
        const QRgb base = image.pixel(1, image.height() - 2);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                other += image.pixel(x, y) != base;
        QVERIFY2(other * 50 > qint64(image.width()) * image.height(), qPrintable(name + " is blank"));
    }();
    return image;
}

// The overlay's label that shows `text`, or null.
QLabel* label_with(QWidget& w, const QString& text)
{
    for (QLabel* l : w.findChildren<QLabel*>())
        if (l->isVisible() && l->text() == text)
            return l;
    return nullptr;
}

// Runs `act` on the modal dialog of type T as soon as it is up (a dialog's exec() blocks the caller).
template <class T> void when_shown(std::function<void(T*)> act)
{
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        act(dialog);
    });
    poll->start();
}

// The texts of a widget's visible buttons, without their mnemonic marks.
QStringList button_texts(QWidget* w)
{
    QStringList texts;
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        if (b->isVisible() && !b->text().isEmpty())
            texts << b->text().remove('&');
    return texts;
}

// Installed last, so Qt asks it first: notes every text Qt looks up and leaves the answer to the others.
class TextProbe : public QTranslator {
public:
    mutable std::set<std::tuple<QByteArray, QByteArray, QByteArray>> asked;
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char* disambiguation, int) const override
    {
        asked.emplace(context, source, disambiguation);
        return {};
    }
};

// Installed before the program's translations, so Qt asks it last: when armed, it answers what none of
// them knows with a mark.
class LastResort : public QTranslator {
public:
    bool armed = false;
    bool isEmpty() const override { return false; }
    QString translate(const char*, const char*, const char*, int) const override
    {
        return armed ? QStringLiteral("\x01") : QString();
    }
};

LastResort last_resort;

} // namespace

class TestPictures : public QObject {
    Q_OBJECT

    std::string dir;
    QString doc12;
    QStringList three;
    QString folder;

    // A shown main window with the page of `key` open and laid out, as a person finds it before using it.
    std::unique_ptr<MainWindow> window_with(const QString& key)
    {
        auto w = std::make_unique<MainWindow>();
        w->show();
        if (!key.isEmpty())
            w->_open(key);
        settle(*w);
        return w;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // As the program starts: the Fusion style and "Segoe UI" at 10 points (a substitute where the
        // system lacks it).
        QApplication::setStyle("Fusion");
        app::use_font_stand_in();
        QApplication::setFont(QFont("Segoe UI", 10));
        QCoreApplication::installTranslator(&last_resort);
        QVERIFY(!app::use_spanish().isEmpty());
        dir = test::temp_dir();
        doc12 = QString::fromStdString(dir + "/informe_trimestral.pdf");
        test::make_pdf(doc12.toStdString(), 12, "Informe");
        for (const char* name : {"contrato_firmado.pdf", "anexo_tecnico.pdf", "factura_2024_03.pdf"}) {
            three << QString::fromStdString(dir + "/" + name);
            test::make_pdf(three.back().toStdString(), 2, name);
        }
        folder = QString::fromStdString(dir + "/facturas");
        std::filesystem::create_directories(folder.toStdString() + "/marzo");
        test::make_pdf(folder.toStdString() + "/enero.pdf", 3, "Enero");
        test::make_pdf(folder.toStdString() + "/febrero.pdf", 2, "Febrero");
        test::make_pdf(folder.toStdString() + "/marzo/marzo_proveedores.pdf", 4, "Marzo");
        test::make_pdf(folder.toStdString() + "/marzo/marzo_clientes.pdf", 3, "Marzo");
    }

    void cleanupTestCase() { use_theme(false); }

    void palettes_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("claro") << false;
        QTest::newRow("oscuro") << true;
    }

    void home_data() { palettes_data(); }
    void home()
    {
        QFETCH(bool, dark);
        use_theme(dark);
        auto w = window_with({});
        QVERIFY(settle(*w));
        picture(*w, "inicio-" + palette_name(), WINDOW, QColor(CANVAS));
    }

    // The opening animation: the name shows in near-white until it has faded out by tick 84.
    void splash_data()
    {
        QTest::addColumn<int>("ticks");
        QTest::addColumn<bool>("name_shown");
        QTest::newRow("20") << 20 << true;
        QTest::newRow("50") << 50 << true;
        QTest::newRow("84") << 84 << false;
    }
    void splash()
    {
        QFETCH(int, ticks);
        QFETCH(bool, name_shown);
        Splash s([] { return new QWidget; });
        s.timer().stop();
        s.advance(ticks);
        const QImage image = picture(s, QString("arranque-%1").arg(ticks), WINDOW, std::nullopt);
        int brightest = 0;
        for (int y = 320; y < 370; ++y)
            for (int x = 540; x < 740; ++x)
                brightest = std::max(brightest, qRed(image.pixel(x, y)));
        QCOMPARE(brightest > 235, name_shown);
    }

    // The merge page with three files, alone and under each face of the overlay.
    void merge_and_overlay_data() { palettes_data(); }
    void merge_and_overlay()
    {
        QFETCH(bool, dark);
        use_theme(dark);
        auto w = window_with("unir");
        auto* page = qobject_cast<MergePage*>(w->page());
        QVERIFY(page);
        page->_soltar(three);
        QCOMPARE(page->files->count(), 3);
        // The second row selected in the focused list: its text stays in line with the others.
        page->files->setFocus(Qt::TabFocusReason);
        page->files->setCurrentRow(1);
        QVERIFY(settle(*w));
        const QString p = palette_name();
        picture(*w, "unir-" + p, WINDOW, QColor(CANVAS));

        LoadingOverlay* overlay = page->overlay();
        overlay->start("Dividiendo", "Creando 3 archivos…");
        overlay->progress("Guardando contrato_firmado_002.pdf", 2, 3);
        QVERIFY(settle(*w));
        picture(*w, "capa-ocupada-" + p, WINDOW, canvas_under_overlay());
        overlay->finish();

        overlay->show_error("Sin PDF", "No hay archivos PDF en lo que soltaste.");
        QVERIFY(settle(*w));
        picture(*w, "capa-error-" + p, WINDOW, canvas_under_overlay());
        QVERIFY(label_with(*overlay, "!"));
        overlay->finish();

        // The two questions wait in a loop of their own: the picture is taken from inside it, then the
        // question is dismissed with Esc.
        const auto grab_then_escape = [&](const QString& name) {
            QTimer::singleShot(0, overlay, [&, name] {
                settle(*w);
                picture(*w, name, WINDOW, canvas_under_overlay());
                QVERIFY(label_with(*overlay, "?"));
                QTest::keyClick(overlay, Qt::Key_Escape);
            });
        };
        grab_then_escape("capa-pregunta-" + p);
        QCOMPARE(
            overlay->choose("Nombre de los archivos",
                            "Puedes usar el mismo nombre con un número consecutivo, o escribir el nombre "
                            "de cada hoja.",
                            "Mismo nombre", "Uno por uno"),
            std::nullopt);
        grab_then_escape("capa-nombre-" + p);
        QCOMPARE(
            overlay->ask_text("Hoja 1 de 3", "Escribe el nombre de este archivo.", "contrato_firmado_001"),
            std::nullopt);
        QVERIFY(overlay->isHidden());
    }

    void delete_pages_data() { palettes_data(); }
    void delete_pages()
    {
        QFETCH(bool, dark);
        use_theme(dark);
        auto w = window_with("eliminar");
        auto* page = qobject_cast<DeletePage*>(w->page());
        QVERIFY(page);
        page->_usar(doc12);
        // Marked pages 3 and 6, and page 8 current without a mark: every look of a card at once.
        for (int i : {2, 5, 7, 7})
            page->_toggle(i);
        QCOMPARE(page->marked, (std::set<int>{2, 5}));
        QVERIFY(settle(*w));
        // The sheet in the large view fits its width: the vertical scroll bar shows, a horizontal one not.
        QScrollArea* view = page->_vista->desplazamiento();
        QTRY_VERIFY(view->verticalScrollBar()->isVisible());
        QVERIFY(!view->horizontalScrollBar()->isVisible());
        picture(*w, "eliminar-" + palette_name(), WINDOW, QColor(CANVAS));
    }

    void split_data() { palettes_data(); }
    void split()
    {
        QFETCH(bool, dark);
        use_theme(dark);
        auto w = window_with("dividir");
        auto* page = qobject_cast<SplitPage*>(w->page());
        QVERIFY(page);
        page->_usar(doc12);
        page->_pick("hoja");
        while (page->sketch->running())
            page->sketch->_tick();
        while (page->_spread_timer.isActive())
            page->_tick_spread();
        QCOMPARE(page->sketch->time(), 1.0);
        QVERIFY(settle(*w));
        // The cards bring up the vertical scroll bar (a busy machine may take a while to lay it out) and are
        // sized again once it has narrowed the viewport.
        QTRY_VERIFY(page->_scroll->verticalScrollBar()->isVisible());
        QTRY_VERIFY(!page->_fit_timer.isActive());
        QCOMPARE(page->grid->count(), 12);
        // The last column ends clear of the vertical scroll bar, at the final 16-pixel spacing.
        int right = 0;
        for (int i = 0; i < page->grid->count(); ++i)
            right = std::max(right, page->grid->itemAt(i)->widget()->geometry().right());
        QCOMPARE(page->grid->spacing(), 16);
        QVERIFY2(
            right < page->_scroll->viewport()->width(),
            qPrintable(
                QString("cards end at %1, viewport %2").arg(right).arg(page->_scroll->viewport()->width())));
        picture(*w, "dividir-" + palette_name(), WINDOW, QColor(CANVAS));
    }

    // The mass print page with a folder's PDFs, then the overlay of its print job at the first page sent.
    void mass_print_data() { palettes_data(); }
    void mass_print()
    {
        QFETCH(bool, dark);
        use_theme(dark);
        auto w = window_with("imprimir");
        auto* page = qobject_cast<PrintPage*>(w->page());
        QVERIFY(page);
        page->_incorporar({folder});
        QCOMPARE(page->files->count(), 4);
        page->files->setFocus(Qt::TabFocusReason);
        page->files->setCurrentRow(2);
        QVERIFY(settle(*w));
        const QString p = palette_name();
        picture(*w, "imprimir-" + p, WINDOW, QColor(CANVAS));

        ScriptedDialogs d;
        d.print_output = QString::fromStdString(dir + "/impreso-" + p.toStdString() + ".pdf");
        d.answer_print();
        page->_print();
        QVERIFY(page->_job);
        bool grabbed = false;
        // Connected after the page's own progress handler, so the overlay already shows this page.
        connect(page->_job, &PrintJob::advanced, page, [&](int done, int) {
            if (grabbed)
                return;
            grabbed = true;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            picture(*w, "imprimir-trabajo-" + p, WINDOW, canvas_under_overlay());
            QVERIFY(label_with(*page->overlay(), QString("Enviando hoja %1 de 12…").arg(done)));
            page->_job->request_stop();
        });
        QTRY_VERIFY_WITH_TIMEOUT(!page->_job, 60000);
        QVERIFY(grabbed);
        QCOMPARE(d.asked.back().text, QString("Impresión cancelada."));
    }

    // Qt's own dialogs as the pages open them, in Spanish: the save dialog, its question before it replaces
    // a file, and the print dialog with its options and printer properties. Every text Qt looks up for
    // them has a Spanish one.
    void qt_dialogs_data() { palettes_data(); }
    void qt_dialogs()
    {
#ifdef Q_OS_WIN
        QSKIP("On Windows the system's own file and print dialogs show, in the system's language");
#endif
        QFETCH(bool, dark);
        use_theme(dark);
        auto w = window_with("unir");
        const QString p = palette_name();
        TextProbe probe;
        QCoreApplication::installTranslator(&probe);
        QStringList save_buttons, replace_buttons, print_buttons;
        QString replace_text, print_title;
        bool kept_open = false;
        when_shown<QFileDialog>([&](QFileDialog* save) {
            QTest::qWait(300); // the folder's listing arrives from a thread of its own
            picture(*save, "dialogo-guardar-" + p, save->size(), std::nullopt);
            save_buttons = button_texts(save);
            when_shown<QMessageBox>([&](QMessageBox* replace) {
                picture(*replace, "dialogo-reemplazar-" + p, replace->size(), std::nullopt);
                replace_text = replace->text();
                replace_buttons = button_texts(replace);
                replace->button(QMessageBox::No)->click();
            });
            if (auto* name = save->findChild<QLineEdit*>("fileNameEdit")) {
                name->setText(QFileInfo(three.first()).fileName());
                static_cast<QDialog*>(save)->accept(); // asks before replacing; "No" keeps it open
                kept_open = save->isVisible();
            }
            save->reject();
        });
        QCOMPARE(save_file(w->page(), "Guardar PDF unido", QString::fromStdString(dir) + "/unido.pdf",
                           "PDF (*.pdf)"),
                 QString());
        QCOMPARE(save_buttons.filter("Guardar").size(), 1);
        QVERIFY2(save_buttons.contains("Cancelar"), qPrintable(save_buttons.join('|')));
        QVERIFY2(replace_text.contains("ya existe"), qPrintable(replace_text));
        QCOMPARE(replace_buttons, (QStringList{"Sí", "No"}));
        QVERIFY(kept_open);

        // Qt's own print dialog.
        when_shown<QPrintDialog>([&](QPrintDialog* print) {
            for (QAbstractButton* b : print->findChildren<QAbstractButton*>())
                if (b->text().remove('&').startsWith("Opciones"))
                    b->click(); // the options below the printer
            when_shown<QDialog>([&](QDialog* properties) {
                QTest::qWait(100);
                picture(*properties, "dialogo-propiedades-" + p, properties->size(), std::nullopt);
                properties->reject();
            });
            for (QAbstractButton* b : print->findChildren<QAbstractButton*>())
                if (b->text().remove('&') == "Propiedades")
                    b->click();
            QTest::qWait(100);
            picture(*print, "dialogo-imprimir-" + p, print->size(), std::nullopt);
            print_title = print->windowTitle();
            print_buttons = button_texts(print);
            print->reject();
        });
        QPrinter printer;
        QVERIFY(!print_setup(w->page(), printer, "Impresión masiva · 4 archivos · 12 hojas", 1, 12));
        QCOMPARE(print_title, QString("Impresión masiva · 4 archivos · 12 hojas"));
        QVERIFY2(print_buttons.contains("Imprimir") && print_buttons.contains("Cancelar"),
                 qPrintable(print_buttons.join('|')));
        QCoreApplication::removeTranslator(&probe);

        QStringList english;
        last_resort.armed = true;
        for (const auto& [context, source, disambiguation] : probe.asked)
            if (QCoreApplication::translate(context.constData(), source.constData(),
                                            disambiguation.isEmpty()
                                                ? nullptr
                                                : disambiguation.constData()) == QStringLiteral("\x01"))
                english << QString::fromUtf8(context + ": " + source);
        last_resort.armed = false;
        QVERIFY2(english.isEmpty(), qPrintable(english.join('\n')));
    }

    void settings_data()
    {
        palettes_data();
    }
    void settings()
    {
        QFETCH(bool, dark);
        use_theme(dark);
        auto w = window_with("config");
        QVERIFY(qobject_cast<SettingsPage*>(w->page()));
        QVERIFY(settle(*w));
        picture(*w, "ajustes-" + palette_name(), WINDOW, QColor(CANVAS));
    }

    // The main window with the update watcher's progress text in its note line.
    void update_note_data()
    {
        palettes_data();
    }
    void update_note()
    {
        QFETCH(bool, dark);
        use_theme(dark);
        auto w = window_with({});
        w->mostrar_actualizacion("Descargando la versión 1.0.9… 42%");
        QVERIFY(settle(*w));
        const QImage image = picture(*w, "nota-" + palette_name(), WINDOW, QColor(CANVAS));
        QVERIFY(w->nota()->isVisible());
        QCOMPARE(image.pixelColor(2, 2), QColor(CANVAS));
    }
};

QTEST_MAIN(TestPictures)
#include "test_pictures.moc"
