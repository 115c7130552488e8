// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/delete_pages.h"

#include "models/mupdf.h"
#include "support/pdfgen.h"
#include "views/card_thumbs.h"
#include "views/dialogs.h"
#include "views/diseno.h"
#include "views/icons.h"
#include "views/theme.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QUrl>
#include <QtTest>

#include <qpdf/QPDF.hh>

#include <filesystem>
#include <memory>

using namespace brisvane;
namespace fs = std::filesystem;

namespace {

std::string s(const QString& q)
{
    return q.toStdString();
}

// A shown page with scripted dialogs; `home` counts the calls of the home callback.
struct Fixture {
    ScriptedDialogs d;
    int home = 0;
    DeletePage page{[this] { ++home; }};

    Fixture()
    {
        page.resize(1280, 652);
        page.show();
        QApplication::setActiveWindow(&page);
        (void)QTest::qWaitForWindowExposed(&page);
    }

    int pages() const { return page.doc ? mu::call(fz_count_pages, page.doc) : -1; }
    QWidget* card(int i) const { return page.grid->itemAt(i)->widget(); }
    QString caption(int i) const { return card(i)->findChildren<QLabel*>().at(1)->text(); }
    QPixmap thumbnail(int i) const { return card(i)->findChildren<QLabel*>().at(0)->pixmap(); }
    // The colour painted on card `i`'s border.
    QColor border(int i) const { return card(i)->grab().toImage().pixelColor(1, 1); }
    // Lets the cards that a redraw replaced go.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    void click(int i)
    {
        QTest::mouseClick(card(i), Qt::LeftButton);
        settle();
    }
    void press_delete() { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete); }
    // Opens `file` through the header's folder button.
    void open(const QString& file)
    {
        d.answer_files({file});
        for (IconButton* b : page.findChildren<IconButton*>())
            if (b->icon_name() == "folder")
                b->click();
        settle();
    }
    // Drops local `paths` on the page, as a file manager does.
    void drop(const QStringList& paths)
    {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        data.setUrls(urls);
        // The drag enters first, which makes the page the drag's current target.
        QDragEnterEvent enter(QPoint(20, 120), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&page, &enter);
        QDropEvent ev(QPointF(20, 120), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&page, &ev);
        settle();
    }
    const ScriptedDialogs::Asked& last() const { return d.asked.back(); }
};

// The names in `dir`, hidden ones included.
QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QString make(const QString& dir, const QString& name, int pages, const std::string& label = "Hoja")
{
    const QString file = QDir(dir).filePath(name);
    test::make_pdf(s(file), pages, label);
    return file;
}

// Objects of the written file that are page dictionaries, reachable or not.
int page_objects(const QString& file)
{
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(s(file).c_str());
    int n = 0;
    for (QPDFObjectHandle& o : pdf.getAllObjects())
        if (o.isDictionary() && o.getKey("/Type").isNameAndEquals("/Page"))
            ++n;
    return n;
}

} // namespace

class TestDeletePages : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { use_theme(false); }

    void marks_by_click_and_remove_by_key()
    {
        Fixture f;
        const QString dir = QString::fromStdString(test::temp_dir());
        QCOMPARE(f.page.stage->currentIndex(), 0);
        QVERIFY(f.page.status->isHidden());
        f.open(make(dir, "doc.pdf", 5));
        QCOMPARE(f.last().caption, QString("Abrir PDF"));
        QCOMPARE(f.last().filter, QString("PDF (*.pdf)"));
        QCOMPARE(f.page.stage->currentIndex(), 1);
        QCOMPARE(f.page.grid->count(), 5);
        QCOMPARE(f.page.status->text(), QString("doc.pdf  ·  5 pág.  ·  0 marcadas.  Marca hojas y pulsa "
                                                "Suprimir para quitarlas de la vista."));
        QCOMPARE(f.page._vista->titulo()->text(), QString("Pág. 1 de 5"));
        QVERIFY(!f.page._vista->hoja()->pixmap().isNull());

        // A click marks the card and makes it the current sheet; a second click unmarks it, and it keeps
        // the current-sheet outline.
        f.click(1);
        QCOMPARE(f.caption(1), QString("Pág. 2  ·  eliminar"));
        QVERIFY(f.border(1) == QColor(MARK));
        QCOMPARE(f.page._vista->titulo()->text(), QString("Pág. 2 de 5"));
        QCOMPARE(f.page.remove_button->text(), QString("Suprimir (1)"));
        f.click(1);
        QCOMPARE(f.caption(1), QString("Pág. 2"));
        QVERIFY(f.border(1) == QColor(AQUA));
        QVERIFY(f.border(0) == QColor(LINE));
        QCOMPARE(f.page.remove_button->text(), QString("Suprimir"));

        f.click(1);
        f.click(3);
        QCOMPARE(f.page.status->text(), QString("doc.pdf  ·  5 pág.  ·  2 marcadas.  Marca hojas y pulsa "
                                                "Suprimir para quitarlas de la vista."));
        // The page took the focus back after the click, so the Delete key reaches it.
        QCOMPARE(QApplication::focusWidget(), &f.page);
        f.press_delete();
        f.settle();
        QCOMPARE(f.pages(), 3);
        QCOMPARE(f.page.grid->count(), 3);
        QVERIFY(f.page.marked.empty() && f.page.dirty);
        QCOMPARE(f.page.status->text(),
                 QString("Se quitaron 2 páginas de la vista. Quedan 3. Pulsa Guardar cuando termines."));
        // The current sheet (index 3) was clamped to the new last page.
        QCOMPARE(f.page._vista->titulo()->text(), QString("Pág. 3 de 3"));
        QCOMPARE(f.page.save_button->styleSheet(), estilo_primario(true, 15));
        QVERIFY(f.d.asked.size() == 1); // only the open dialog: nothing refused

        f.click(0);
        QCOMPARE(f.page.status->text(),
                 QString("doc.pdf  ·  3 pág.  ·  1 marcadas.  Los cambios todavía no están guardados."));
    }

    void remove_refused_data()
    {
        QTest::addColumn<int>("pages"); // -1: no document
        QTest::addColumn<QList<int>>("marks");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("no document") << -1 << QList<int>{} << int(Peticion::Informacion)
                                     << "Abre primero un PDF.";
        QTest::newRow("no marks") << 3 << QList<int>{} << int(Peticion::Informacion)
                                  << "Marca al menos una página y luego pulsa Suprimir.";
        QTest::newRow("every page marked")
            << 3 << QList<int>{0, 1, 2} << int(Peticion::Aviso) << "Tiene que quedar al menos una página.";
        QTest::newRow("document without pages") << 0 << QList<int>{} << int(Peticion::Informacion)
                                                << "Marca al menos una página y luego pulsa Suprimir.";
    }

    void remove_refused()
    {
        QFETCH(int, pages);
        QFETCH(QList<int>, marks);
        QFETCH(int, kind);
        QFETCH(QString, text);
        Fixture f;
        const QString dir = QString::fromStdString(test::temp_dir());
        if (pages >= 0)
            f.open(make(dir, "doc.pdf", pages));
        for (int i : marks)
            f.click(i);
        for (const bool by_key : {false, true}) {
            if (by_key)
                f.press_delete();
            else
                f.page.remove_button->click();
            QCOMPARE(int(f.last().kind), kind);
            QCOMPARE(f.last().text, text);
            QCOMPARE(f.last().parent, &f.page);
        }
        QCOMPARE(f.pages(), pages);
        QCOMPARE(int(f.page.marked.size()), int(marks.size()));
        QVERIFY(!f.page.dirty);
        if (pages == 0) {
            QCOMPARE(f.page.grid->count(), 0);
            QVERIFY(f.page._vista->desplazamiento()->isHidden());
            QCOMPARE(f.page.status->text(), QString("doc.pdf  ·  0 pág.  ·  0 marcadas.  Marca hojas y pulsa "
                                                    "Suprimir para quitarlas de la vista."));
        }
    }

    void save_refused()
    {
        Fixture f;
        f.page.save_button->click();
        QCOMPARE(f.last().text, QString("Abre primero un PDF."));
        f.open(make(QString::fromStdString(test::temp_dir()), "doc.pdf", 2));
        f.page.save_button->click();
        QCOMPARE(int(f.last().kind), int(Peticion::Informacion));
        QCOMPARE(f.last().text, QString("Primero quita páginas con Suprimir. Después se guardan."));
        QCOMPARE(f.page.save_button->styleSheet(), estilo_primario(false, 15));
    }

    void save_and_read_back_data()
    {
        QTest::addColumn<bool>("over_open");
        QTest::newRow("to a new file") << false;
        QTest::newRow("over the open file") << true;
    }

    void save_and_read_back()
    {
        QFETCH(bool, over_open);
        Fixture f;
        const QString dir = QString::fromStdString(test::temp_dir());
        const QString source = make(dir, "informe.pdf", 5);
        f.open(source);
        f.click(1);
        f.click(3);
        f.page.remove_button->click();
        f.settle();

        const QString target = over_open ? source : QDir(dir).filePath("corto.pdf");
        f.d.answer_files({target});
        f.page.save_button->click();
        f.settle();
        const auto& save = f.d.asked.at(f.d.asked.size() - 2);
        QCOMPARE(save.kind, Peticion::Guardar);
        QCOMPARE(save.caption, QString("Guardar sin las páginas eliminadas"));
        QCOMPARE(save.proposed, QDir(dir).filePath("informe_sin_paginas.pdf"));
        QCOMPARE(save.filter, QString("PDF (*.pdf)"));
        QCOMPARE(int(f.last().kind), int(Peticion::Informacion));
        QCOMPARE(f.last().text, "Guardado en:\n" + target);

        QCOMPARE(test::page_count(s(target)), 3);
        QCOMPARE(test::page_texts(s(target)), (std::vector<std::string>{"Hoja 1", "Hoja 3", "Hoja 5"}));
        // A complete rewrite with garbage collection: one revision, and the removed pages are gone from
        // the file, not just from its page tree.
        QFile written(target);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll().count("%%EOF"), 1);
        QCOMPARE(page_objects(target), 3);
        QCOMPARE(entries(dir),
                 (over_open ? QStringList{"informe.pdf"} : QStringList{"corto.pdf", "informe.pdf"}));
        if (!over_open)
            QCOMPARE(test::page_count(s(source)), 5);

        QVERIFY(!f.page.dirty);
        QCOMPARE(f.page.path, target);
        QCOMPARE(f.pages(), 3);
        QCOMPARE(f.page.save_button->styleSheet(), estilo_primario(false, 15));
        QVERIFY(f.page.status->text().startsWith(QFileInfo(target).fileName() + "  ·  3 pág."));

        // The page goes on with the saved file: the next save proposes its stem.
        f.click(0);
        f.page.remove_button->click();
        f.d.answer_cancel();
        f.page.save_button->click();
        QCOMPARE(f.last().proposed,
                 QDir(dir).filePath(QFileInfo(target).completeBaseName() + "_sin_paginas.pdf"));
        QVERIFY(f.page.dirty);
        QCOMPARE(test::page_count(s(target)), 3);
    }

    void failed_save_keeps_the_edits_data()
    {
        QTest::addColumn<QString>("bad");
        QTest::addColumn<bool>("make_dir");
        QTest::addColumn<QString>("cause");
        // The temporary file is written, then the move onto a folder of that name fails.
        QTest::newRow("target is a folder") << "destino.pdf" << true << "";
        // The temporary file cannot even be created: its folder would be a file.
        QTest::newRow("folder is a file") << "informe.pdf/x.pdf" << false << "";
        // The open file itself, made read-only after it was opened.
        QTest::newRow("target is read-only") << "informe.pdf" << false << "El archivo es de solo lectura: ";
    }

    void failed_save_keeps_the_edits()
    {
        QFETCH(QString, bad);
        QFETCH(bool, make_dir);
        QFETCH(QString, cause);
        Fixture f;
        const QString dir = QString::fromStdString(test::temp_dir());
        const QString source = make(dir, "informe.pdf", 3);
        const QString target = QDir(dir).filePath(bad);
        if (make_dir) {
            QVERIFY(QDir(dir).mkdir(bad));
            QFile keep(QDir(target).filePath("dentro.txt"));
            QVERIFY(keep.open(QIODevice::WriteOnly));
        }
        if (!cause.isEmpty())
            QVERIFY(QFile::setPermissions(source, QFile::ReadOwner | QFile::ReadGroup));
        f.open(source);
        f.click(1);
        f.press_delete();
        f.settle();

        f.d.answer_files({target});
        f.page.save_button->click();
        f.settle();
        QCOMPARE(int(f.last().kind), int(Peticion::Aviso));
        QVERIFY2(f.last().text.startsWith("No se pudo guardar.\n") &&
                     f.last().text.size() > QString("No se pudo guardar.\n").size(),
                 qPrintable(f.last().text));
        if (!cause.isEmpty())
            QCOMPARE(f.last().text, "No se pudo guardar.\n" + cause + target);
        // Nothing written, nothing left behind; the page still holds the shortened document.
        QCOMPARE(entries(dir),
                 (make_dir ? QStringList{"destino.pdf", "informe.pdf"} : QStringList{"informe.pdf"}));
        QCOMPARE(test::page_count(s(source)), 3);
        QVERIFY(f.page.dirty);
        QCOMPARE(f.page.path, source);
        QCOMPARE(f.pages(), 2);
        QCOMPARE(f.page.grid->count(), 2);
        QCOMPARE(f.page._vista->titulo()->text(), QString("Pág. 2 de 2"));
        QVERIFY(!f.page._vista->hoja()->pixmap().isNull());

        // The edits survive: a later save writes them.
        const QString good = QDir(dir).filePath("bien.pdf");
        f.d.answer_files({good});
        f.page.save_button->click();
        QCOMPARE(f.last().text, "Guardado en:\n" + good);
        QCOMPARE(test::page_texts(s(good)), (std::vector<std::string>{"Hoja 1", "Hoja 3"}));
    }

    // The page works on the document long after opening it; what someone else does to the file meanwhile
    // must not reach the pages it writes.
    void save_after_the_source_changed_on_disk_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("over_open");
        QTest::newRow("cut short, saved beside") << "cut" << false;
        QTest::newRow("cut short, saved over it") << "cut" << true;
        QTest::newRow("overwritten in place by another PDF") << "overwrite" << false;
        QTest::newRow("removed") << "remove" << false;
    }

    void save_after_the_source_changed_on_disk()
    {
        QFETCH(QString, change);
        QFETCH(bool, over_open);
        Fixture f;
        const QString dir = QString::fromStdString(test::temp_dir());
        const QString source = make(dir, "informe.pdf", 4);
        f.open(source);
        f.click(1);
        f.press_delete();
        f.settle();

        const fs::path file = s(source);
        if (change == "cut") {
            fs::resize_file(file, fs::file_size(file) / 2);
        } else if (change == "overwrite") {
            QFile other(make(dir, "otro.pdf", 6, "Otro"));
            QVERIFY(other.open(QIODevice::ReadOnly));
            const QByteArray bytes = other.readAll();
            other.close();
            QVERIFY(other.remove());
            QFile same(source);
            QVERIFY(same.open(QIODevice::ReadWrite)); // the same file, written over from its start
            QCOMPARE(same.write(bytes), bytes.size());
        } else {
            QVERIFY(QFile::remove(source));
        }

        const QString target = over_open ? source : QDir(dir).filePath("corto.pdf");
        f.d.answer_files({target});
        f.page.save_button->click();
        QCOMPARE(f.last().text, "Guardado en:\n" + target);
        QCOMPARE(test::page_texts(s(target)), (std::vector<std::string>{"Hoja 1", "Hoja 3", "Hoja 4"}));
    }

    void discard_question_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("yes");
        for (const char* how : {"back", "open", "drop"}) {
            QTest::newRow(qPrintable(QString(how) + ", No")) << how << false;
            QTest::newRow(qPrintable(QString(how) + ", Yes")) << how << true;
        }
    }

    void discard_question()
    {
        QFETCH(QString, how);
        QFETCH(bool, yes);
        Fixture f;
        const QString dir = QString::fromStdString(test::temp_dir());
        const QString source = make(dir, "uno.pdf", 3);
        const QString other = make(dir, "otro.pdf", 4, "Otro");
        // Without removals nothing is asked.
        f.page._back->click();
        QCOMPARE(f.home, 1);
        f.open(source);
        f.click(0);
        f.press_delete();
        f.settle();
        const size_t before = f.d.asked.size();

        f.d.answer_question(yes);
        if (how == "back") {
            f.page._back->click();
        } else if (how == "open") {
            f.open(other);
        } else {
            // Only files that are not PDFs: nothing is asked and nothing happens.
            QFile txt(QDir(dir).filePath("nota.txt"));
            QVERIFY(txt.open(QIODevice::WriteOnly));
            f.drop({txt.fileName(), dir});
            QCOMPARE(f.d.asked.size(), before);
            f.drop({txt.fileName(), other, source});
        }
        f.settle();
        const auto& q = f.d.asked.at(before);
        QCOMPARE(q.kind, Peticion::Pregunta);
        QCOMPARE(q.text, QString("Hay páginas eliminadas que todavía no se guardan. ¿Salir sin guardar?"));
        QCOMPARE(q.parent, &f.page);

        QCOMPARE(f.home, 1 + int(yes && how == "back"));
        // The open dialog comes only after a Yes.
        const bool opened = f.d.asked.size() > before + 1;
        QCOMPARE(opened, yes && how == "open");
        if (yes && how != "back") {
            QCOMPARE(f.page.path, other);
            QCOMPARE(f.pages(), 4);
            QVERIFY(!f.page.dirty);
        } else {
            QCOMPARE(f.page.path, source);
            QCOMPARE(f.pages(), 2);
            QCOMPARE(f.page.dirty, true);
        }
        QCOMPARE(test::page_count(s(source)), 3);
        QCOMPARE(entries(dir).filter(".pdf").size(), 2);
    }

    void refused_files_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("password") << "password"
                                  << "Este PDF está protegido con contraseña.";
        // Every other refusal says why, naming the file.
        const QString lead = "No se pudo abrir malo.pdf.\n";
        QTest::newRow("unreadable") << "garbage" << lead + "El archivo no es un PDF que se pueda leer (";
        // A tree whose stated count its pages do not hold would size the cards and the removals.
        QTest::newRow("claims two billion pages")
            << "huge" << lead + "El árbol de páginas del PDF está dañado";
        QTest::newRow("negative page count")
            << "negative" << lead + "El árbol de páginas del PDF está dañado";
        // MuPDF shows a page the file lost blank but cannot remove it, and a save would write it on.
        QTest::newRow("lists a lost page") << "lost" << lead + "El árbol de páginas del PDF está dañado";
        // Pages kept gigabytes deep in object streams would hold the window for minutes.
        QTest::newRow("stalls its opening") << "stalling" << lead + "El PDF tarda demasiado en abrirse.";
    }

    void refused_files()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        Fixture f;
        const QString dir = QString::fromStdString(test::temp_dir());
        f.open(make(dir, "bueno.pdf", 2));
        f.click(0);
        const QString bad = QDir(dir).filePath("malo.pdf");
        const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";
        if (kind == "password") {
            test::make_encrypted_pdf(s(bad), 2, "secreto");
        } else if (kind == "lost") {
            test::write_raw_pdf(s(bad), {"<< /Type /Catalog /Pages 2 0 R >>",
                                         "<< /Type /Pages /Kids [3 0 R null 4 0 R] /Count 3 >>", page, page});
        } else if (kind == "stalling") {
            test::make_stalling_pdf(s(bad), 20);
        } else if (kind == "huge" || kind == "negative") {
            const std::string count = kind == "huge" ? "2000000000" : "-1";
            test::write_raw_pdf(s(bad),
                                {"<< /Type /Catalog /Pages 2 0 R >>",
                                 "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count " + count + " >>", page, page});
        } else {
            QFile out(bad);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write("esto no es un PDF");
        }
        const size_t before = f.d.asked.size();
        f.open(bad);
        QCOMPARE(f.d.asked.size(), before + 2);
        QCOMPARE(f.last().kind, Peticion::Aviso);
        QVERIFY2(f.last().text.startsWith(message), qPrintable(f.last().text));
        QVERIFY(!f.page.doc);
        QVERIFY(f.page.marked.empty());
        QCOMPARE(f.page.stage->currentIndex(), 0);
        QVERIFY(f.page.status->isHidden());
        QVERIFY(f.page._vista->desplazamiento()->isHidden());
        f.press_delete();
        QCOMPARE(f.last().text, QString("Abre primero un PDF."));
    }

    void only_the_first_120_pages_have_cards()
    {
        Fixture f;
        f.open(make(QString::fromStdString(test::temp_dir()), "largo.pdf", 130));
        QCOMPARE(f.page.grid->count(), 120);
        QVERIFY(f.page.status->text().startsWith("largo.pdf  ·  130 pág."));
        for (int i = 0; i < 10; ++i)
            f.click(i);
        f.press_delete();
        f.settle();
        QCOMPARE(f.pages(), 120);
        QCOMPARE(f.page.grid->count(), 120);
        QCOMPARE(f.caption(119), QString("Pág. 120"));
        QCOMPARE(test::page_texts(s(f.page.path)).size(), size_t(130));
    }

    void thumbnails_are_kept_until_the_pages_change()
    {
        Fixture f;
        const QString dir = QString::fromStdString(test::temp_dir());
        f.open(make(dir, "doc.pdf", 4));
        QList<QPixmap> before;
        for (int i = 0; i < 4; ++i)
            before << f.thumbnail(i);
        QVERIFY(!before[0].isNull());
        QVERIFY(before[1].toImage() != before[2].toImage());

        // Marks and unmarks draw no thumbnail again: every card keeps the very same pixmap, while the
        // captions and colours follow the marks.
        f.click(1);
        f.click(2);
        f.click(2);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(f.thumbnail(i).cacheKey(), before[i].cacheKey());
        QCOMPARE(f.caption(1), QString("Pág. 2  ·  eliminar"));
        QCOMPARE(f.caption(2), QString("Pág. 3"));
        QVERIFY(f.border(1) == QColor(MARK));
        QVERIFY(f.border(2) == QColor(AQUA));
        QVERIFY(f.border(0) == QColor(LINE));

        // A removal moves the later pages down: their cards show them, not what stood there before.
        f.press_delete();
        f.settle();
        QCOMPARE(f.page.grid->count(), 3);
        QCOMPARE(f.thumbnail(0).toImage(), before[0].toImage());
        QCOMPARE(f.thumbnail(1).toImage(), before[2].toImage());
        QCOMPARE(f.thumbnail(2).toImage(), before[3].toImage());
        QCOMPARE(f.caption(1), QString("Pág. 2"));
        QVERIFY(f.border(1) == QColor(LINE));
        QVERIFY(f.border(2) == QColor(AQUA));

        // Another file with as many pages shows its own pages.
        f.page.dirty = false;
        f.open(make(dir, "otro.pdf", 3, "Otra"));
        QCOMPARE(f.page.grid->count(), 3);
        for (int i = 0; i < 3; ++i)
            QVERIFY(f.thumbnail(i).toImage() != before[i].toImage());
        QCOMPARE(f.caption(1), QString("Pág. 2"));
        QVERIFY(f.border(0) == QColor(AQUA));

        // A redraw after the palette changed gives every card the new colours, not only the clicked one.
        const QString light_line = LINE;
        use_theme(true);
        QVERIFY(LINE != light_line);
        f.click(0);
        QVERIFY(f.border(2) == QColor(LINE));
        use_theme(false);
    }

    // A page too slow to draw, or built as a decompression bomb, shows as a blank page of its size, on its
    // card and in the large view, and the other pages are drawn.
    void slow_page_shows_blank_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("formularios") << int(test::Slow::Forms);
        QTest::newRow("imagen flate") << int(test::Slow::FlateImage);
        QTest::newRow("imagen jpeg 2000") << int(test::Slow::JpxImage);
    }
    void slow_page_shows_blank()
    {
        QFETCH(int, kind);
        Fixture f;
        const QString file = QDir(QString::fromStdString(test::temp_dir())).filePath("lenta.pdf");
        test::make_slow_pdf(s(file), {true, false}, test::Slow(kind));
        f.open(file);
        QTRY_COMPARE(f.page._miniaturas->pending(), 0);
        const QImage blank = f.thumbnail(0).toImage();
        QCOMPARE(qRound(f.thumbnail(0).deviceIndependentSize().width()), ANCHO_MINIATURA);
        QCOMPARE(qRound(f.thumbnail(0).deviceIndependentSize().height()), ANCHO_MINIATURA * 280 / 200);
        QVERIFY(blank.allGray() &&
                blank.pixelColor(blank.width() / 2, blank.height() / 2) == QColor(Qt::white));
        QVERIFY(f.thumbnail(1).toImage() != blank);
        const QImage view = f.page._vista->hoja()->pixmap().toImage();
        QVERIFY(!view.isNull());
        QCOMPARE(view.pixelColor(view.width() / 2, view.height() / 2), QColor(Qt::white));
        // A click still marks it.
        f.click(0);
        QCOMPARE(f.caption(0), QString("Pág. 1  ·  eliminar"));
    }

    // Opening a long document draws the cards in view with the grid and the others afterwards, from the
    // event loop; a click in between is handled at once.
    void cards_out_of_view_are_drawn_afterwards()
    {
        Fixture f;
        const QString file = QDir(QString::fromStdString(test::temp_dir())).filePath("largo.pdf");
        test::make_pdf(s(file), 120);
        f.open(file);
        QCOMPARE(f.page.grid->count(), 120);
        const auto inked = [](const QImage& image) {
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (image.pixelColor(x, y) != QColor(Qt::white))
                        return true;
            return false;
        };
        QVERIFY(inked(f.thumbnail(0).toImage()));
        QVERIFY(f.page._miniaturas->pending() > 0);
        const QImage last = f.thumbnail(119).toImage();
        QVERIFY(!inked(last));
        f.click(60);
        QCOMPARE(f.caption(60), QString("Pág. 61  ·  eliminar"));
        QTRY_COMPARE(f.page._miniaturas->pending(), 0);
        QVERIFY(inked(f.thumbnail(119).toImage()));
    }

    void large_view_follows_its_width()
    {
        Fixture f;
        f.open(make(QString::fromStdString(test::temp_dir()), "doc.pdf", 2));
        _VistaHoja* v = f.page._vista;
        // The sheet is taller than the view: once laid out, the vertical scroll bar narrows the viewport
        // and the sheet is rendered again for the narrower width, with no horizontal scroll bar.
        QTRY_VERIFY(v->desplazamiento()->verticalScrollBar()->isVisible());
        QApplication::processEvents();
        QVERIFY(!v->desplazamiento()->horizontalScrollBar()->isVisible());
        const int first = v->ancho();
        QVERIFY(first > 300); // the width of the laid-out view, not of a scroll area never shown
        QCOMPARE(first, std::max(160, v->desplazamiento()->viewport()->width() - 8));
        QCOMPARE(qRound(v->hoja()->pixmap().deviceIndependentSize().width()), first);
        // A change of less than 8 pixels renders nothing new; 8 or more renders again.
        f.page.resize(f.page.width() + 6, f.page.height());
        QApplication::processEvents();
        QCOMPARE(v->ancho(), first);
        f.page.resize(f.page.width() + 60, f.page.height());
        QApplication::processEvents();
        QVERIFY(v->ancho() >= first + 8);
        QCOMPARE(qRound(v->hoja()->pixmap().deviceIndependentSize().width()), v->ancho());
    }
};

QTEST_MAIN(TestDeletePages)
#include "test_delete_pages.moc"
