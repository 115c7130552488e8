// SPDX-License-Identifier: AGPL-3.0-or-later
// Every tool works on files whose full path is longer than Windows' old limit of 260 characters and holds
// accents and blanks: the merge, the delete-pages save, the split, the viewer's copy and its print to a
// file, and the command line. The inputs lie in such a folder and the outputs go to one; each output is
// read back. Windows lifts the limit for the program through its manifest (longPathAware) where the system
// allows it; Wine never enforces it, so under Wine these runs show that no part of the program cuts,
// re-encodes or mangles such a path. The folder names hold ő, which the Western code page lacks: a path
// passed through that code page anywhere would lose it. On Windows this test carries the program's
// manifest, so it runs with the program's code page (UTF-8).

#include "models/mupdf.h"
#include "support/pdfgen.h"
#include "views/delete_pages.h"
#include "views/dialogs.h"
#include "views/icons.h"
#include "views/merge.h"
#include "views/overlay.h"
#include "views/split.h"
#include "views/viewer.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <string>
#include <vector>

using namespace brisvane;

namespace {

std::string s(const QString& q)
{
    return q.toStdString();
}

// A new folder whose path is longer than 300 characters, nested four deep, every level with accents and
// blanks.
QString long_folder()
{
    QString dir = QString::fromStdString(test::temp_dir());
    for (int level = 1; level <= 4; ++level)
        dir += QString("/Carpeta número %1 de facturación y revisión — año 2024, ñandú, ő y más").arg(level);
    [&] { QVERIFY(QDir().mkpath(dir)); }();
    [&] { QVERIFY2(QDir::toNativeSeparators(dir).size() > 300, qPrintable(QString::number(dir.size()))); }();
    return dir;
}

// A PDF of `pages` pages ("Hoja 1" …) at `dir`/`name`; its path.
QString pdf(const QString& dir, const QString& name, int pages)
{
    const QString path = dir + "/" + name;
    test::make_pdf(s(path), pages);
    return path;
}

std::vector<std::string> texts(std::initializer_list<const char*> list)
{
    return std::vector<std::string>(list.begin(), list.end());
}

// Answers the overlay's two-way question with its first choice as soon as it is asked.
class ChooseFirst : public QObject {
public:
    explicit ChooseFirst(LoadingOverlay* overlay) : _overlay(overlay)
    {
        connect(&_timer, &QTimer::timeout, this, [this] {
            if (_overlay->mode() == "choice")
                _overlay->findChild<QPushButton*>("ok")->click();
        });
        _timer.start(1);
    }

private:
    LoadingOverlay* _overlay;
    QTimer _timer;
};

} // namespace

class TestLongPaths : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void merge()
    {
        const QString dir = long_folder();
        MergePage page([] {});
        ScriptedDialogs d;
        page._soltar({pdf(dir, "primera parte ő.pdf", 2), pdf(dir, "segunda parte á.pdf", 1)});
        const QString target = dir + "/unión de las partes ő.pdf";
        d.answer_files({target});
        page.save_button()->click();
        QCOMPARE(d.asked.back().text, "Guardado en:\n" + target);
        QCOMPARE(test::page_texts(s(target)), texts({"Hoja 1", "Hoja 2", "Hoja 1"}));
    }

    void delete_pages_save()
    {
        const QString dir = long_folder();
        DeletePage page([] {});
        ScriptedDialogs d;
        page._usar(pdf(dir, "informe de revisión ő.pdf", 3));
        QVERIFY(page.doc);
        page._toggle(1);
        page._remove();
        const QString target = dir + "/informe sin la hoja dos ő.pdf";
        d.answer_files({target});
        page._save();
        QCOMPARE(d.asked.back().text, "Guardado en:\n" + target);
        QCOMPARE(test::page_texts(s(target)), texts({"Hoja 1", "Hoja 3"}));
    }

    void split()
    {
        const QString dir = long_folder();
        SplitPage page([] {});
        ScriptedDialogs d;
        page._usar(pdf(dir, "contrato firmado ő.pdf", 3));
        QVERIFY(page.doc);
        page._pick("hoja");
        ChooseFirst answer(page.overlay());
        const QString out = dir + "/hojas sueltas ñ ő";
        QVERIFY(QDir().mkpath(out));
        d.answer_files({out});
        page._split();
        QCOMPARE(d.asked.back().text, "Se crearon 3 archivos en:\n" + out);
        const QStringList files = QDir(out).entryList({"*.pdf"}, QDir::Files, QDir::Name);
        QCOMPARE(files.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(files[i].startsWith("contrato firmado ő"), qPrintable(files[i]));
            QCOMPARE(test::page_texts(s(out + "/" + files[i])),
                     texts({qPrintable(QString("Hoja %1").arg(i + 1))}));
        }
    }

    void viewer_copy_and_print_to_a_file()
    {
        const QString dir = long_folder();
        ViewerPage page([] {});
        page.resize(1280, 650);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        ScriptedDialogs d;
        page._load({pdf(dir, "catálogo de primavera ő.pdf", 2)});

        const QString copy = dir + "/copia del catálogo ő.pdf";
        d.answer_files({copy});
        page._save_copy();
        QCOMPARE(d.asked.back().kind, Peticion::Informacion);
        QCOMPARE(test::page_texts(s(copy)), texts({"Hoja 1", "Hoja 2"}));

        // The print job opens the document again on its own thread, from the same long path.
        const QString printed = dir + "/catálogo impreso ő.pdf";
        d.print_output = printed;
        d.answer_print();
        page._print();
        QVERIFY(page._job);
        QTRY_VERIFY_WITH_TIMEOUT(!page._job, 20000);
        QCOMPARE(d.asked.back().text, QString("Listo, el documento se envió a la impresora."));
        QCOMPARE(test::page_count(s(printed)), 2);
    }

    void command_line()
    {
        const QString dir = long_folder();
        const QString a = pdf(dir, "enero ő.pdf", 1);
        const QString b = pdf(dir, "febrero á.pdf", 2);
        const QString target = dir + "/enero y febrero ő.pdf";
        QProcess p;
        p.start(BRISVANE_EXE, {"-o", QDir::toNativeSeparators(target), QDir::toNativeSeparators(a),
                               QDir::toNativeSeparators(b)});
        QVERIFY(p.waitForFinished(120000));
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
                 qPrintable(QString::fromUtf8(p.readAllStandardError())));
        QCOMPARE(test::page_texts(s(target)), texts({"Hoja 1", "Hoja 1", "Hoja 2"}));
    }
};

QTEST_MAIN(TestLongPaths)
#include "test_long_paths.moc"
