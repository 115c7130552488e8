// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/soltar.h"

#include "support/pdfgen.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <QtTest>

using namespace brisvane;

namespace {

// Builds a tree under `base` from entries "name" (an empty file), "name/" (a folder) and "name>target"
// (a symbolic link to target, relative to base).
void build_tree(const QString& base, const QStringList& entries)
{
    // Entries are handled in list order. A link does not create the folder it lies in, so
    // "dentro/" has to come before "dentro/enlace.pdf>dentro/real.pdf".
    for (const QString& e : entries) {
        if (e.endsWith('/')) {
            QVERIFY(QDir().mkpath(base + "/" + e));
        } else if (e.contains('>')) {
            // QFile::link takes the existing file first and the new link second, the reverse of
            // the "name>target" spelling. The target need not exist, which is how a broken link is
            // made.
            const QStringList parts = e.split('>');
            QVERIFY(QFile::link(base + "/" + parts[1], base + "/" + parts[0]));
        } else {
            // The parent folders are made first, so "Sub/deep/B.pdf" needs no entries for "Sub/"
            // and "Sub/deep/".
            QVERIFY(QDir().mkpath(QFileInfo(base + "/" + e).path()));
            // Opening for writing creates the file, and the destructor closes it with nothing
            // inside. The listing is therefore tested on names alone, as no file here has PDF
            // content.
            QFile f(base + "/" + e);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
    }
}

// Cuts base and its slash from the front, so "/tmp/x/sub/b.pdf" under "/tmp/x" becomes
// "sub/b.pdf". A path outside base stays whole and makes the comparison fail visibly.
QStringList relative_to(const QString& base, const QStringList& paths)
{
    QStringList out;
    for (const QString& p : paths)
        out << (p.startsWith(base + "/") ? p.mid(base.size() + 1) : p);
    return out;
}

} // namespace

class TestSoltar : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pdfs_de_collects_and_orders_data()
    {
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<QString>("arg");
        QTest::addColumn<bool>("recursive");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("a .pdf file is itself")
            << QStringList{"x.pdf"} << "x.pdf" << false << QStringList{"x.pdf"};
        QTest::newRow("extension in capitals")
            << QStringList{"X.PDF"} << "X.PDF" << false << QStringList{"X.PDF"};
        QTest::newRow("extension mixed case")
            << QStringList{"x.Pdf"} << "x.Pdf" << true << QStringList{"x.Pdf"};
        QTest::newRow(".pdf.bak is not a pdf")
            << QStringList{"x.pdf.bak"} << "x.pdf.bak" << false << QStringList{};
        QTest::newRow("text file") << QStringList{"x.txt"} << "x.txt" << false << QStringList{};
        // Here the whole name is the extension, with nothing before the dot, and it does not count
        // as a PDF.
        QTest::newRow("a name that is only .pdf") << QStringList{".pdf"} << ".pdf" << false << QStringList{};
        QTest::newRow("missing path") << QStringList{} << "nada/nada.pdf" << true << QStringList{};
        QTest::newRow("folder sorted without regard to case")
            << QStringList{"b.pdf", "A.PDF", "c.txt"} << "" << false << QStringList{"A.PDF", "b.pdf"};
        QTest::newRow("not recursive ignores subfolders")
            << QStringList{"a.pdf", "sub/b.pdf", "z.pdf"} << "" << false << QStringList{"a.pdf", "z.pdf"};
        // A folder is expanded at its own place among its siblings. Without regard to case "Sub"
        // sorts before "sub.pdf", being its prefix, so all that Sub holds comes first; inside it
        // the order is a.pdf, deep, m.pdf.
        QTest::newRow("recursive interleaves files and folders by name")
            << QStringList{"z.pdf", "Sub/m.pdf", "sub.pdf", "a.pdf", "Sub/deep/B.pdf", "Sub/a.pdf", "c.PDF"}
            << "" << true
            << QStringList{"a.pdf", "c.PDF", "Sub/a.pdf", "Sub/deep/B.pdf", "Sub/m.pdf", "sub.pdf", "z.pdf"};
        // Neither the folder nor the file inside it may appear: the first is no file, the second
        // lies one level down in a listing that does not recurse.
        QTest::newRow("a folder named like a pdf is not one")
            << QStringList{"carpeta.pdf/", "carpeta.pdf/dentro.pdf"} << "" << false << QStringList{};
        QTest::newRow("hidden files and folders are included")
            << QStringList{".oculto.pdf", ".h/x.pdf", "v.pdf"} << "" << true
            << QStringList{".h/x.pdf", ".oculto.pdf", "v.pdf"};
        // If the link dentro/otra were followed, the result would also hold dentro/otra/fuera.pdf.
        // The expected names keep "dentro/" because they are relative to the temporary folder, not
        // to the listed one.
        QTest::newRow("links to files followed, to folders not, broken skipped")
            << QStringList{"otra/",
                           "otra/fuera.pdf",
                           "dentro/",
                           "dentro/real.pdf",
                           "dentro/enlace.pdf>dentro/real.pdf",
                           "dentro/roto.pdf>dentro/falta.pdf",
                           "dentro/otra>otra"}
            << "dentro" << true << QStringList{"dentro/enlace.pdf", "dentro/real.pdf"};
    }
    void pdfs_de_collects_and_orders()
    {
        QFETCH(QStringList, tree);
        QFETCH(QString, arg);
        QFETCH(bool, recursive);
        QFETCH(QStringList, expected);
#if defined(_WIN32)
        // Must come before build_tree, which would already create the shortcuts.
        if (tree.join(' ').contains('>'))
            QSKIP("QFile::link makes a Windows shortcut, not a link the file system follows");
#endif
        const QString base = QString::fromStdString(test::temp_dir());
        build_tree(base, tree);
        const QString ruta = arg.isEmpty() ? base : base + "/" + arg;
        QCOMPARE(relative_to(base, pdfs_de(ruta, recursive)), expected);
    }

    void drops_pass_local_paths_data()
    {
        QTest::addColumn<QStringList>("urls"); // "@name" is a path under the temp folder
        QTest::addColumn<bool>("folders");
        QTest::addColumn<QStringList>("expected"); // empty: not called

        QTest::newRow("a pdf and a text file, in order")
            << QStringList{"@b.txt", "@a.pdf"} << false << QStringList{"@b.txt", "@a.pdf"};
        // The empty expectation means the callback is not called at all, which differs from a call
        // with an empty list.
        QTest::newRow("only a folder, folders not taken") << QStringList{"@dir"} << false << QStringList{};
        QTest::newRow("a folder, folders taken") << QStringList{"@dir"} << true << QStringList{"@dir"};
        QTest::newRow("folder skipped, file kept")
            << QStringList{"@dir", "@a.pdf"} << false << QStringList{"@a.pdf"};
        // Folders are taken in this row, so the refusal can come only from the links not being
        // local.
        QTest::newRow("web links call nothing")
            << QStringList{"https://example.org/a.pdf", "ftp://host/b.pdf"} << true << QStringList{};
        QTest::newRow("web link among files")
            << QStringList{"https://example.org/a.pdf", "@a.pdf"} << true << QStringList{"@a.pdf"};
    }
    void drops_pass_local_paths()
    {
        QFETCH(QStringList, urls);
        QFETCH(bool, folders);
        QFETCH(QStringList, expected);
        const QString base = QString::fromStdString(test::temp_dir());
        build_tree(base, {"a.pdf", "b.txt", "dir/"});
        // Works on its own copy of the list and turns "@a.pdf" into base + "/a.pdf"; web links
        // pass unchanged. The input and the expectation both go through it, so they spell paths
        // alike.
        auto resolve = [&](QStringList l) {
            for (QString& s : l)
                if (s.startsWith('@'))
                    s = base + "/" + s.mid(1);
            return l;
        };
        QList<QUrl> list;
        for (const QString& u : resolve(urls))
            list << (QDir::isAbsolutePath(u) ? QUrl::fromLocalFile(u) : QUrl(u));
        // The events below keep a pointer to this object, so it has to outlive them.
        QMimeData data;
        data.setUrls(list);

        QWidget page;
        int calls = 0;
        QStringList got;
        aceptar_soltar(
            &page,
            [&](const QStringList& rutas) {
                ++calls;
                got = rutas;
            },
            folders);
        QVERIFY(page.acceptDrops());

        // Anything with URLs is accepted while dragging, whatever it names.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // sendEvent delivers at once and returns after the handlers have run, so the event's state
        // can be read on the next line.
        QCoreApplication::sendEvent(&page, &enter);
        QVERIFY(enter.isAccepted());
        QDragMoveEvent move(QPoint(6, 6), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&page, &move);
        QVERIFY(move.isAccepted());

        QDropEvent drop(QPointF(6, 6), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&page, &drop);
        // The drop is accepted in the rows without a usable path too; the callback alone stays
        // silent there.
        QVERIFY(drop.isAccepted());
        QCOMPARE(drop.dropAction(), Qt::CopyAction);
        // All the paths of one drop arrive in a single call, not one call per file.
        QCOMPARE(calls, expected.isEmpty() ? 0 : 1);
        QCOMPARE(got, resolve(expected));
    }

    void a_move_is_taken_as_a_copy()
    {
        // Taking a move would let the file manager delete the dropped originals.
        const QString base = QString::fromStdString(test::temp_dir());
        build_tree(base, {"a.pdf"});
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(base + "/a.pdf")});
        QWidget page;
        QStringList got;
        aceptar_soltar(
            &page, [&](const QStringList& rutas) { got = rutas; }, false);

        // With both actions on offer the receiver is free to choose, and the copy must win over
        // the proposed move.
        const Qt::DropActions both = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(QPoint(5, 5), both, &data, Qt::LeftButton, Qt::ShiftModifier);
        enter.setDropAction(Qt::MoveAction); // what a drag with Shift held proposes
        QCoreApplication::sendEvent(&page, &enter);
        QCOMPARE(enter.dropAction(), Qt::CopyAction);
        QDropEvent drop(QPointF(6, 6), both, &data, Qt::LeftButton, Qt::ShiftModifier);
        // Every event carries its own proposal, so the action chosen on entering does not reach
        // the drop and has to be set again.
        drop.setDropAction(Qt::MoveAction);
        QCoreApplication::sendEvent(&page, &drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(drop.dropAction(), Qt::CopyAction);
        QCOMPARE(got, QStringList{base + "/a.pdf"});

        // A source that offers nothing but a move still gets its drop.
        got.clear();
        QDragEnterEvent enter_move(QPoint(5, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&page, &enter_move);
        QDropEvent only_move(QPointF(6, 6), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&page, &only_move);
        QVERIFY(only_move.isAccepted());
        QCOMPARE(only_move.dropAction(), Qt::MoveAction);
        // The list was emptied above, so this path can come only from the last drop.
        QCOMPARE(got, QStringList{base + "/a.pdf"});
    }

    void drags_without_urls_are_refused()
    {
        QMimeData text;
        text.setText("solo texto");
        QWidget page;
        int calls = 0;
        // Folders are taken here, the more permissive setting, so the missing URLs are what causes
        // the refusal.
        aceptar_soltar(
            &page, [&](const QStringList&) { ++calls; }, true);

        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&page, &enter);
        QVERIFY(!enter.isAccepted()); // refused as by any widget; Qt then delivers no drop
        QDragMoveEvent move(QPoint(6, 6), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&page, &move);
        QVERIFY(!move.isAccepted());
        QCOMPARE(calls, 0);
    }
};

// Provides main with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestSoltar)
#include "test_soltar.moc"
