// SPDX-License-Identifier: AGPL-3.0-or-later
#include "controllers/shell.h"
#include "views/home.h"

#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

using namespace brisvane;

class TestShell : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void starts_on_home_with_fixed_size()
    {
        MainWindow w;
        QCOMPARE(w.windowTitle(), QString("Brisvane"));
        // Equal minimum and maximum sizes are what make the window impossible to resize.
        QCOMPARE(w.minimumSize(), QSize(1280, 720));
        QCOMPARE(w.maximumSize(), QSize(1280, 720));
        QVERIFY(qobject_cast<HomePage*>(w.page()));
        QVERIFY(w.nota()->isHidden());
    }

    void unknown_key_changes_nothing()
    {
        MainWindow w;
        // Keeping the pointer shows that the very same page stays, not just another home page that
        // looks alike.
        QWidget* home = w.page();
        w._open("nada");
        QCOMPARE(w.page(), home);
        QCOMPARE(w.windowTitle(), QString("Brisvane"));
    }

    void going_home_replaces_the_page_later()
    {
        MainWindow w;
        w.show();
        QPointer<QWidget> old = w.page();
        w._show_home();
        QVERIFY(w.page() != old);
        QVERIFY(old); // still alive until the event loop runs
        // indexOf gives -1 for a widget the layout does not hold, so the old page no longer takes
        // up space although it still exists.
        QVERIFY(w.centralWidget()->layout()->indexOf(old) < 0);
        QTRY_VERIFY(!old);
    }

    void page_may_replace_itself_from_its_handler()
    {
        MainWindow w;
        w.show();
        QPointer<QWidget> old = w.page();
        // The gear's click handler runs inside the home page; going home from there must not crash.
        QMetaObject::invokeMethod(
            old, [&w] { w._show_home(); }, Qt::QueuedConnection);
        // The wait runs the event loop, which first delivers the queued call with the old page as
        // its context and then carries out the deferred deletion.
        QTRY_VERIFY(!old);
        QVERIFY(qobject_cast<HomePage*>(w.page()));
    }

    void tools_open_fresh_pages_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("type");
        QTest::newRow("visor") << "visor" << "Brisvane — Visor masivo" << "brisvane::ViewerPage";
        QTest::newRow("unir") << "unir" << "Brisvane — Unir PDF" << "brisvane::MergePage";
        QTest::newRow("imprimir") << "imprimir" << "Brisvane — Imprimir masivo" << "brisvane::PrintPage";
        QTest::newRow("config") << "config" << "Brisvane — Configuración" << "brisvane::SettingsPage";
        QTest::newRow("eliminar") << "eliminar" << "Brisvane — Eliminar páginas" << "brisvane::DeletePage";
        QTest::newRow("dividir") << "dividir" << "Brisvane — Dividir PDF" << "brisvane::SplitPage";
    }
    void tools_open_fresh_pages()
    {
        QFETCH(QString, key);
        QFETCH(QString, title);
        QFETCH(QString, type);
        MainWindow w;
        w.show();
        w._open(key);
        QCOMPARE(w.windowTitle(), title);
        QPointer<QWidget> first = w.page();
        // The meta-object reports the class name with its namespace, hence the "brisvane::" prefix
        // in the table, and lets one test body check every page type as text.
        QCOMPARE(QString(first->metaObject()->className()), type);
        w._show_home();
        QCOMPARE(w.windowTitle(), QString("Brisvane"));
        w._open(key);
        // The first page has not been destroyed yet, so its address cannot have been reused and
        // different pointers really mean different pages.
        QVERIFY(w.page() != first);
        QTRY_VERIFY(!first);
    }

    void note_line_stays_with_the_latest_text()
    {
        MainWindow w;
        w.show();
        // Measured while the note is still hidden. The window height is fixed, so showing the note
        // must shrink the page.
        const int before = w.page()->height();
        w.mostrar_actualizacion("Buscando actualizaciones…");
        w.mostrar_actualizacion("Descargando actualización 4%");
        QVERIFY(w.nota()->isVisible());
        QCOMPARE(w.nota()->text(), QString("Descargando actualización 4%"));
        // The layout is recalculated through posted events, so the new height may not be there
        // right after the call.
        QTRY_VERIFY(w.page()->height() < before);
    }

    // Text from a server reaches the note line as it is: markup in it is neither rendered nor followed.
    void note_line_shows_markup_as_text()
    {
        QTemporaryDir dir;
        QImage rojo(40, 40, QImage::Format_RGB32);
        rojo.fill(Qt::red);
        const QString imagen = dir.filePath("x.png");
        // The picture must really exist on disk: with a broken path nothing red could appear, and
        // the pixel scan would pass even if the markup were rendered.
        QVERIFY(rojo.save(imagen));
        MainWindow w;
        w.show();
        const QString texto = "Descargando la versión <img src=\"" + imagen + "\"><b>1</b>…";
        w.mostrar_actualizacion(texto);
        // A label returns its raw string even when it renders it as rich text, so this proves only
        // that the text was not altered; the scan below covers the drawing.
        QCOMPARE(w.nota()->text(), texto);
        const QImage pintado = w.nota()->grab().toImage();
        for (int y = 0; y < pintado.height(); ++y) {
            // The image is a solid 40 by 40 block of pure red, so a rendered copy would leave
            // pixels of exactly this colour.
            for (int x = 0; x < pintado.width(); ++x)
                QVERIFY(pintado.pixelColor(x, y) != QColor(Qt::red));
        }
    }
};

QTEST_MAIN(TestShell)
#include "test_shell.moc"
