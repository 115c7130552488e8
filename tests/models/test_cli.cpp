// The command-line merge, run as a real process of the built program.

#include "support/pdfgen.h"

#include <QProcess>
#include <QtTest>

#include <filesystem>
#include <fstream>

#include <sys/resource.h>

using namespace brisvane::test;
namespace fs = std::filesystem;

namespace {

struct Run {
    int status = -1;
    QString out;
    QString err;
};

Run run_brisvane(const QStringList& args, const fs::path& cwd)
{
    QProcess p;
    p.setWorkingDirectory(QString::fromStdString(cwd.string()));
    p.start(BRISVANE_EXE, args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return {};
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

void write_bytes(const fs::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string read_bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT

    fs::path dir;
    fs::path a, b;

private Q_SLOTS:
    void initTestCase()
    {
        dir = temp_dir();
        a = dir / "a.pdf";
        b = dir / "b.pdf";
        make_pdf(a.string(), 2, "A");
        make_pdf(b.string(), 1, "B");
    }

    void help_goes_to_standard_output()
    {
        const Run r = run_brisvane({"--help"}, dir);
        QCOMPARE(r.status, 0);
        QVERIFY(r.err.isEmpty());
        QVERIFY(r.out.contains("Une PDFs locales en un solo archivo."));
        QVERIFY(r.out.contains("OUTPUT"));
        QVERIFY(r.out.contains("Ruta del PDF resultante"));
        QVERIFY(r.out.contains("PDFs a unir (en el orden deseado)"));
        QVERIFY(r.out.contains("inputs"));
    }

    // The window application is a module the program loads beside itself; it keeps running until closed.
    void no_argument_or_gui_alone_opens_the_window_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no argument") << QStringList{};
        QTest::newRow("--gui alone") << QStringList{"--gui"};
    }
    void no_argument_or_gui_alone_opens_the_window()
    {
        QFETCH(QStringList, args);
        QProcess p;
        p.setWorkingDirectory(QString::fromStdString(dir.string()));
        p.start(BRISVANE_EXE, args);
        QVERIFY(p.waitForStarted());
        const bool ended = p.waitForFinished(2000);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        p.kill();
        p.waitForFinished();
        QVERIFY2(!ended, qPrintable(err));
        QVERIFY2(!err.contains("Error:"), qPrintable(err));
    }

    void window_module_missing_is_reported()
    {
        const fs::path alone = temp_dir();
        fs::copy_file(BRISVANE_EXE, alone / "brisvane");
        QProcess p;
        p.start(QString::fromStdString((alone / "brisvane").string()), QStringList{});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 1);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(err.startsWith("Error: ") && err.contains("brisvane_window"), qPrintable(err));
        QVERIFY(p.readAllStandardOutput().isEmpty());
    }

    void rejected_arguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("problem");
        QTest::newRow("no output option") << QStringList{"a.pdf"} << "--output";
        QTest::newRow("output without value") << QStringList{"-o"} << "OUTPUT";
        QTest::newRow("output but no input") << QStringList{"-o", "nuevo.pdf"} << "inputs";
        QTest::newRow("--gui with other arguments") << QStringList{"--gui", "a.pdf"} << "--gui";
        QTest::newRow("unknown option") << QStringList{"-o", "nuevo.pdf", "--rapido", "a.pdf"} << "--rapido";
    }
    void rejected_arguments()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, problem);
        const Run r = run_brisvane(args, dir);
        QCOMPARE(r.status, 2);
        QVERIFY(r.out.isEmpty());
        const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith("Uso:") && lines[0].contains("-o OUTPUT") &&
                     lines[0].contains("inputs"),
                 qPrintable(lines[0]));
        QVERIFY2(lines[1].contains(problem), qPrintable(lines[1]));
        QVERIFY(!fs::exists(dir / "nuevo.pdf"));
    }

    void merges_into_a_relative_output_in_a_new_folder()
    {
        const fs::path work = temp_dir();
        fs::copy_file(a, work / "a.pdf");
        const Run r = run_brisvane(
            {"-o", "./sub/../nuevo/unido.pdf", "a.pdf", QString::fromStdString(b.string()), "a.pdf"}, work);
        QCOMPARE(r.status, 0);
        QVERIFY(r.err.isEmpty());
        const fs::path out = fs::canonical(work / "nuevo" / "unido.pdf");
        QCOMPARE(r.out, "Listo: " + QString::fromStdString(out.string()) + "\n");
        QCOMPARE(page_texts(out.string()), (std::vector<std::string>{"A 1", "A 2", "B 1", "A 1", "A 2"}));
    }

    void success_path_resolves_symbolic_links()
    {
        const fs::path real = fs::path(temp_dir()) / "real";
        fs::create_directories(real);
        const fs::path link = fs::path(temp_dir()) / "enlace";
        fs::create_directory_symlink(real, link);
        const Run r = run_brisvane({"-o", QString::fromStdString((link / "x.pdf").string()), "a.pdf"}, dir);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, "Listo: " + QString::fromStdString((fs::canonical(real) / "x.pdf").string()) + "\n");
    }

    void output_naming_an_input_is_replaced_whole()
    {
        const fs::path work = temp_dir();
        fs::copy_file(a, work / "a.pdf");
        const Run r = run_brisvane({"-o", "a.pdf", "a.pdf", QString::fromStdString(b.string())}, work);
        QCOMPARE(r.status, 0);
        QCOMPARE(page_texts((work / "a.pdf").string()), (std::vector<std::string>{"A 1", "A 2", "B 1"}));
        QCOMPARE(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 1);
    }

    void merges_more_inputs_than_the_inherited_open_file_limit()
    {
        // Every input stays open until the output is written: the program raises the soft limit it was
        // started with (here 64 files) to what the system allows.
        rlimit saved{};
        QVERIFY(getrlimit(RLIMIT_NOFILE, &saved) == 0);
        if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 1024)
            QSKIP("the hard limit of open files is too low here");
        const fs::path work = temp_dir();
        QStringList args{"-o", "todo.pdf"};
        for (int i = 0; i < 300; ++i) {
            const std::string name = "f" + std::to_string(i) + ".pdf";
            fs::copy_file(b, work / name);
            args << QString::fromStdString(name);
        }
        rlimit low = saved;
        low.rlim_cur = 64;
        QVERIFY(setrlimit(RLIMIT_NOFILE, &low) == 0);
        const Run r = run_brisvane(args, work);
        QVERIFY(setrlimit(RLIMIT_NOFILE, &saved) == 0);
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QCOMPARE(page_count((work / "todo.pdf").string()), 300);
    }

    void missing_input_fails()
    {
        const Run r = run_brisvane({"-o", "nuevo/x.pdf", "a.pdf", "no hay.pdf"}, dir);
        QCOMPARE(r.status, 1);
        QVERIFY(r.out.isEmpty());
        QCOMPARE(r.err, QString("Error: No existe el archivo: no hay.pdf\n"));
        QVERIFY(!fs::exists(dir / "nuevo"));
    }

    void encrypted_input_is_refused()
    {
        make_encrypted_pdf((dir / "cifrado.pdf").string(), 1);
        const Run r = run_brisvane({"-o", "x.pdf", "cifrado.pdf"}, dir);
        QCOMPARE(r.status, 1);
        QCOMPARE(r.err,
                 QString("Error: El PDF está protegido con contraseña (no soportado aquí): cifrado.pdf\n"));
        QVERIFY(!fs::exists(dir / "x.pdf"));
    }

    void damaged_input_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("pages"); // 0: the merge must fail
        const std::string good = read_bytes(a);
        std::string garbage(4096, '\0');
        for (size_t i = 0; i < garbage.size(); ++i)
            garbage[i] = char((i * 7919 + 13) % 251);
        const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";
        const auto bytes = [](const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); };

        QTest::newRow("empty file") << QByteArray() << 0;
        QTest::newRow("garbage bytes") << bytes(garbage) << 0;
        QTest::newRow("not a PDF") << QByteArray("Hola, esto es texto.\n") << 0;
        QTest::newRow("truncated") << bytes(good.substr(0, good.size() / 3)) << 0;
        QTest::newRow("page tree loop")
            << bytes(raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                    "<< /Type /Pages /Count 2 /Kids [3 0 R 4 0 R] >>", page,
                                    "<< /Type /Pages /Parent 2 0 R /Count 1 /Kids [2 0 R] >>"}))
            << 0;
        // Damage QPDF repairs by itself: the pages that are there are merged.
        QTest::newRow("broken xref") << bytes(good.substr(0, good.rfind("startxref")) +
                                              "startxref\n999999\n%%EOF\n")
                                     << 2;
        QTest::newRow("claimed huge /Count")
            << bytes(raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                    "<< /Type /Pages /Count 2147483647 /Kids [3 0 R] >>", page}))
            << 1;
    }
    void damaged_input()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, pages);
        const fs::path work = temp_dir();
        write_bytes(work / "malo.pdf", bytes.toStdString());
        const Run r =
            run_brisvane({"-o", "salida.pdf", QString::fromStdString(b.string()), "malo.pdf"}, work);
        if (pages == 0) {
            QCOMPARE(r.status, 1);
            QVERIFY(r.out.isEmpty());
            QVERIFY2(r.err.startsWith("Error: ") && r.err.count('\n') == 1, qPrintable(r.err));
            QVERIFY(r.err.size() > 10);
            QVERIFY(!fs::exists(work / "salida.pdf"));
        } else {
            QCOMPARE(r.status, 0);
            QVERIFY(r.err.isEmpty());
            QCOMPARE(page_count((work / "salida.pdf").string()), 1 + pages);
        }
        QCOMPARE(std::distance(fs::directory_iterator(work), fs::directory_iterator()), pages ? 2 : 1);
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
