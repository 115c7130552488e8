// SPDX-License-Identifier: AGPL-3.0-or-later
#include "paths.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>

using namespace brisvane;
namespace fs = std::filesystem;

// Where the program finds its resources and whether it counts as installed, on real folder layouts.
class TestPaths : public QObject {
    Q_OBJECT

    static void touch(const fs::path& p)
    {
        // An ofstream creates no folders: without this it would fail silently and the row would
        // run on an incomplete layout.
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }

private Q_SLOTS:
    void resource_root_data()
    {
        QTest::addColumn<QStringList>("files");   // files made below the temporary folder
        QTest::addColumn<QStringList>("folders"); // folders made below it
        QTest::addColumn<QString>("exe");         // the executable's folder, below it
        QTest::addColumn<QString>("root");        // the expected root below it; "" for the source tree

        QTest::newRow("self-contained folder")
            << QStringList{"Brisvane/assets/img/pdf.ico", "Brisvane/brisvane.exe"} << QStringList{}
            << "Brisvane" << "Brisvane";
        QTest::newRow("installed folder with its marker")
            << QStringList{"Brisvane/assets/img/pdf.ico", "Brisvane/instalado.txt"} << QStringList{}
            << "Brisvane" << "Brisvane";
        QTest::newRow("system installation")
            << QStringList{"usr/share/brisvane/assets/img/pdf.ico", "usr/lib/brisvane/brisvane"}
            << QStringList{} << "usr/lib/brisvane" << "usr/share/brisvane";
        // Both places hold the icon, so this row fixes the precedence: usr/lib/brisvane, beside
        // the executable, wins over usr/share/brisvane.
        QTest::newRow("own folder before the system data")
            << QStringList{"usr/share/brisvane/assets/img/pdf.ico", "usr/lib/brisvane/assets/img/pdf.ico"}
            << QStringList{} << "usr/lib/brisvane" << "usr/lib/brisvane";
        QTest::newRow("build folder") << QStringList{"build/brisvane"} << QStringList{} << "build" << "";
        // The shared folder exists but holds otro.ico instead of pdf.ico. The icon decides, not
        // the folder, so the answer is the source tree.
        QTest::newRow("system data without the icon")
            << QStringList{"usr/share/brisvane/assets/img/otro.ico"} << QStringList{"usr/lib/brisvane"}
            << "usr/lib/brisvane" << "";
        // A plain existence check would accept this one; the icon has to be a file.
        QTest::newRow("icon name taken by a folder")
            << QStringList{} << QStringList{"Brisvane/assets/img/pdf.ico"} << "Brisvane" << "";
        QTest::newRow("executable folder unknown") << QStringList{} << QStringList{} << "" << "";
    }

    void resource_root()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, folders);
        QFETCH(QString, exe);
        QFETCH(QString, root);
        QTemporaryDir dir;
        const fs::path base = fs::path(dir.path().toStdString());
        for (const QString& f : files)
            touch(base / f.toStdString());
        for (const QString& f : folders)
            fs::create_directories(base / f.toStdString());
        // The unknown folder must stay an empty path, since base / "" would name the temporary
        // folder itself.
        const fs::path exe_folder = exe.isEmpty() ? fs::path() : base / exe.toStdString();
        const fs::path expected = root.isEmpty() ? fs::path(BRISVANE_SOURCE_ROOT) : base / root.toStdString();
        // Both sides are normalised and written with forward slashes, so that a "." part or the
        // system's separator does not make equal folders differ.
        QCOMPARE(QString::fromStdString(resource_root_for(exe_folder).lexically_normal().generic_string()),
                 QString::fromStdString(expected.lexically_normal().generic_string()));
    }

    void installed_marker_data()
    {
        QTest::addColumn<QString>("made"); // "file", "folder" or "" (nothing)
        QTest::addColumn<bool>("installed");
        QTest::newRow("marker file") << "file" << true;
        QTest::newRow("no marker") << "" << false;
        QTest::newRow("folder of the marker's name") << "folder" << false;
    }

    void installed_marker()
    {
        QFETCH(QString, made);
        QFETCH(bool, installed);
        QTemporaryDir dir;
        const fs::path base = fs::path(dir.path().toStdString());
        if (made == "file")
            touch(base / MARCA_INSTALACION);
        else if (made == "folder")
            fs::create_directories(base / MARCA_INSTALACION);
        // The folder row shows that the marker's name alone is not enough, it has to be a file.
        QCOMPARE(installed_in(base), installed);
    }

    // The test program runs from the build folder: its root is the source tree, and it is not installed
    // (on other systems than Windows nothing is ever installed).
    void running_program()
    {
        QCOMPARE(QString::fromStdString(brisvane::resource_root().lexically_normal().generic_string()),
                 QString::fromStdString(fs::path(BRISVANE_SOURCE_ROOT).lexically_normal().generic_string()));
        // The comparison above is about path text; this one shows that the root really holds the
        // icon.
        QVERIFY(fs::is_regular_file(brisvane::resource_root() / "assets" / "img" / "pdf.ico"));
        QVERIFY(!is_installed());
    }
};

QTEST_GUILESS_MAIN(TestPaths)
#include "test_paths.moc"
