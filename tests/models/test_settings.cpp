// SPDX-License-Identifier: AGPL-3.0-or-later
#include "models/settings.h"

#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <fstream>
#include <sstream>

using namespace brisvane;
namespace fs = std::filesystem;

class TestSettings : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Binary mode avoids newline translation, so comparisons see the exact bytes on disk.
    std::string read_file(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void write_file(const std::string& text)
    {
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before the caller loads it.
        std::ofstream(settings_file(), std::ios::binary | std::ios::trunc) << text;
    }

private Q_SLOTS:
    // Qt Test runs this before every test function and again before every data row.
    void init()
    {
        qputenv("APPDATA", dir.path().toUtf8());
        std::error_code ec;
        // The error_code overload keeps a file that is already absent from throwing.
        fs::remove(settings_file(), ec);
    }

    void app_dir_is_created_and_nested()
    {
        // Both levels are removed so that app_dir() has to create them again.
        fs::remove_all(fs::path(dir.path().toStdString()) / "Orbek Soft");
        const fs::path d = app_dir();
        QCOMPARE(d, fs::path(dir.path().toStdString()) / "Orbek Soft" / "Brisvane");
        QVERIFY(fs::is_directory(d));
    }

    void home_is_the_base_without_appdata()
    {
        QTemporaryDir home;
        const QByteArray old_home = qgetenv("HOME");
        qunsetenv("APPDATA");
        qputenv("HOME", home.path().toUtf8());
        const fs::path d = app_dir();
        // The environment is restored before the checks because a failing QCOMPARE returns at
        // once.
        qputenv("HOME", old_home);
        qputenv("APPDATA", dir.path().toUtf8());
        QCOMPARE(d, fs::path(home.path().toStdString()) / "Orbek Soft" / "Brisvane");
        QVERIFY(fs::is_directory(d));
    }

    void no_file_is_light()
    {
        QVERIFY(!load_dark());
        QVERIFY(fs::is_directory(app_dir()));
        QVERIFY(!fs::exists(settings_file()));
    }

    // Truthiness follows content, not meaning: "no" is a non-empty string and [0] has one element,
    // so both read as dark. A file whose root is not an object reads as light.
    void load_dark_truthiness_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("dark");
        QTest::newRow("true") << R"({"oscuro": true})" << true;
        QTest::newRow("false") << R"({"oscuro": false})" << false;
        QTest::newRow("non-empty string") << R"({"oscuro": "no"})" << true;
        QTest::newRow("empty string") << R"({"oscuro": ""})" << false;
        QTest::newRow("number") << R"({"oscuro": 2})" << true;
        QTest::newRow("zero") << R"({"oscuro": 0})" << false;
        QTest::newRow("null") << R"({"oscuro": null})" << false;
        QTest::newRow("empty array") << R"({"oscuro": []})" << false;
        QTest::newRow("array") << R"({"oscuro": [0]})" << true;
        QTest::newRow("empty object") << R"({"oscuro": {}})" << false;
        QTest::newRow("missing") << R"({"otro": true})" << false;
        QTest::newRow("array file") << R"([true])" << false;
        QTest::newRow("malformed") << R"({"oscuro": tr)" << false;
    }
    void load_dark_truthiness()
    {
        QFETCH(QString, text);
        QFETCH(bool, dark);
        write_file(text.toStdString());
        QCOMPARE(load_dark(), dark);
    }

    void save_replaces_bad_content_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("array") << "[1, 2]";
        QTest::newRow("malformed") << "{oscuro";
        QTest::newRow("missing") << "";
    }
    void save_replaces_bad_content()
    {
        QFETCH(QString, text);
        // The empty row writes nothing, so the save starts without a file.
        if (!text.isEmpty())
            write_file(text.toStdString());
        save_dark(true);
        QCOMPARE(read_file(settings_file()), std::string(R"({"oscuro": true})"));
        QVERIFY(load_dark());
    }

    void save_keeps_other_members_in_order()
    {
        write_file("{\"nombre\":\"Jos\xc3\xa9\",\"oscuro\":true,\"n\":[1,2]}");
        save_dark(false);
        QCOMPARE(read_file(settings_file()),
                 std::string(R"({"nombre": "Jos\u00e9", "oscuro": false, "n": [1, 2]})"));
    }

    // Damaged files: read on a thread with a 1 MiB stack (Windows' usual), then one save.
    void damaged_file_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QByteArray>("saved"); // after save_dark(true)
        const QByteArray hondo = QByteArray(100000, '[') + QByteArray(100000, ']');
        // The setting comes before the deep nesting, yet the whole file is rejected: it reads as
        // light and saving drops the other members.
        QTest::newRow("nested 100000 deep") << "{\"a\": 1, \"oscuro\": true, \"x\": " + hondo + "}" << false
                                            << QByteArray(R"({"oscuro": true})");
        // 31 arrays inside the root object make 32 levels, which are still accepted.
        const QByteArray limite = QByteArray(31, '[') + QByteArray(31, ']');
        QTest::newRow("nested to the limit")
            << "{\"x\": " + limite + ", \"oscuro\": 1}" << true
            << "{\"x\": " + QByteArray(31, '[') + QByteArray(31, ']') + ", \"oscuro\": true}";
        QTest::newRow("2 MiB") << "{\"oscuro\": true, \"x\": \"" + QByteArray(2 << 20, 'a') + "\"}" << false
                               << QByteArray(R"({"oscuro": true})");
        // The member with the bad byte is kept verbatim, without a space after its colon, while
        // "n" is reformatted.
        QTest::newRow("invalid UTF-8")
            << QByteArray("{\"nombre\":\"Jos\xe9\",\"oscuro\":false,\"n\":[1,2]}") << false
            << QByteArray("{\"nombre\":\"Jos\xe9\", \"oscuro\": true, \"n\": [1, 2]}");
        // 1e400 exceeds a double, so its original text and spacing must survive the save.
        QTest::newRow("number out of range") << QByteArray("{\"escala\" :  1e400, \"oscuro\": true}") << true
                                             << QByteArray("{\"escala\" :  1e400, \"oscuro\": true}");
        QTest::newRow("unreadable oscuro") << QByteArray("{\"oscuro\": 1e400, \"n\": 1}") << false
                                           << QByteArray(R"({"oscuro": true, "n": 1})");
        QTest::newRow("truncated") << QByteArray("{\"n\": 1, \"oscuro\": tr") << false
                                   << QByteArray(R"({"oscuro": true})");
    }
    void damaged_file()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, dark);
        QFETCH(QByteArray, saved);
        write_file(text.toStdString());
        // Starting from the opposite value makes the comparison fail if the load never assigns it.
        bool leido = !dark;
        std::unique_ptr<QThread> hilo(QThread::create([&] {
            leido = load_dark();
            save_dark(true);
        }));
        // The stack size only takes effect if set before start().
        hilo->setStackSize(1 << 20);
        hilo->start();
        QVERIFY(hilo->wait(60000));
        QCOMPARE(leido, dark);
        QCOMPARE(QByteArray::fromStdString(read_file(settings_file())), saved);
        QVERIFY(load_dark());
        // Only the settings file is in the folder: the temporary file became it.
        QCOMPARE(QDir(QString::fromStdString(app_dir().string())).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"ajustes.json"});
    }

    void unwritable_folder_is_ignored()
    {
        write_file(R"({"oscuro": false})");
        // A folder in place of the file makes every write fail.
        fs::remove(settings_file());
        // A folder at this path also makes the load fall back to light.
        fs::create_directory(settings_file());
        save_dark(true);
        QVERIFY(fs::is_directory(settings_file()));
        QVERIFY(!load_dark());
        fs::remove(settings_file());
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
