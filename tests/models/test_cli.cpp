// The command-line merge, run as a real process of the built program.

#include "support/pdfgen.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <cstring>
#include <filesystem>
#include <fstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#endif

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
    // Windows' C library ends lines with CR LF, as consoles there expect.
    const auto text = [](const QByteArray& b) { return QString::fromUtf8(b).replace("\r\n", "\n"); };
    return {p.exitCode(), text(p.readAllStandardOutput()), text(p.readAllStandardError())};
}

// The executable's own file name (brisvane, or brisvane.com on Windows).
const fs::path exe_name = fs::path(BRISVANE_EXE).filename();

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
        fs::copy_file(BRISVANE_EXE, alone / exe_name);
        QProcess p;
        p.start(QString::fromStdString((alone / exe_name).string()), QStringList{});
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
        QVERIFY2(lines[0].startsWith("Usage:") && lines[0].contains("-o OUTPUT") &&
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
        std::error_code ec;
        fs::create_directory_symlink(real, link, ec);
        if (ec) // Wine has no symbolic links; Windows grants them only with a privilege
            QSKIP("symbolic links cannot be made here");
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
        // Every input stays open until the output is written: the program raises the limit it was started
        // with (on Windows the C library's 512 streams, here a soft limit of 64 files) to what the system
        // allows.
#if defined(_WIN32)
        const int inputs = 600;
#else
        const int inputs = 300;
        rlimit saved{};
        QVERIFY(getrlimit(RLIMIT_NOFILE, &saved) == 0);
        if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 1024)
            QSKIP("the hard limit of open files is too low here");
#endif
        const fs::path work = temp_dir();
        QStringList args{"-o", "todo.pdf"};
        for (int i = 0; i < inputs; ++i) {
            const std::string name = "f" + std::to_string(i) + ".pdf";
            fs::copy_file(b, work / name);
            args << QString::fromStdString(name);
        }
#if defined(_WIN32)
        const Run r = run_brisvane(args, work);
#else
        rlimit low = saved;
        low.rlim_cur = 64;
        QVERIFY(setrlimit(RLIMIT_NOFILE, &low) == 0);
        const Run r = run_brisvane(args, work);
        QVERIFY(setrlimit(RLIMIT_NOFILE, &saved) == 0);
#endif
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QCOMPARE(page_count((work / "todo.pdf").string()), inputs);
    }

    // Names with accents and blanks reach the merge whole (on Windows the arguments are read as UTF-16).
    void accented_names_are_merged()
    {
        const fs::path work = temp_dir();
        fs::copy_file(a, work / u8"Facturación año.pdf");
        const Run r = run_brisvane({QString::fromUtf8("-o"), QString::fromUtf8("unión ñ.pdf"),
                                    QString::fromUtf8("Facturación año.pdf"), QString::fromStdString(b.string())},
                                   work);
        QVERIFY2(r.status == 0, qPrintable(r.err));
        const fs::path out = fs::canonical(work / u8"unión ñ.pdf");
        const std::u8string shown = out.u8string();
        QCOMPARE(r.out, "Listo: " + QString::fromUtf8(reinterpret_cast<const char*>(shown.data()),
                                                      qsizetype(shown.size())) + "\n");
        QCOMPARE(page_texts(reinterpret_cast<const char*>(shown.c_str())),
                 (std::vector<std::string>{"A 1", "A 2", "B 1"}));
    }

#if defined(_WIN32)
    // Started from Explorer or the Start menu, brisvane.exe is a window program and no console appears;
    // its twin brisvane.com is the console program that a console runs for "brisvane".
    void window_and_console_programs_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("subsystem");
        QTest::newRow("brisvane.exe") << QString(BRISVANE_WINDOW_EXE) << int(IMAGE_SUBSYSTEM_WINDOWS_GUI);
        QTest::newRow("brisvane.com") << QString(BRISVANE_EXE) << int(IMAGE_SUBSYSTEM_WINDOWS_CUI);
    }
    void window_and_console_programs()
    {
        QFETCH(QString, file);
        QFETCH(int, subsystem);
        const std::string bytes = read_bytes(file.toStdWString());
        QVERIFY(bytes.size() > 0x200 && bytes.compare(0, 2, "MZ") == 0);
        IMAGE_DOS_HEADER dos;
        std::memcpy(&dos, bytes.data(), sizeof dos);
        IMAGE_NT_HEADERS64 nt;
        QVERIFY(size_t(dos.e_lfanew) + sizeof nt <= bytes.size());
        std::memcpy(&nt, bytes.data() + dos.e_lfanew, sizeof nt);
        QCOMPARE(nt.Signature, DWORD(IMAGE_NT_SIGNATURE));
        QCOMPARE(int(nt.OptionalHeader.Subsystem), subsystem);
    }

    // Typed in a console: cmd finds brisvane.com before brisvane.exe, waits for it, shows its lines and
    // hands its status on (%ERRORLEVEL%).
    void typed_in_a_console_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("merged") << QStringList{"-o", "consola.pdf", "a.pdf", "b.pdf"} << 0 << "Listo: "
                                << "";
        QTest::newRow("missing input") << QStringList{"-o", "consola2.pdf", "falta.pdf"} << 1 << ""
                                       << "Error: No existe el archivo: falta.pdf\n";
        QTest::newRow("rejected arguments") << QStringList{"a.pdf"} << 2 << "" << "Usage:";
    }
    void typed_in_a_console()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString folder = QDir::toNativeSeparators(QFileInfo(BRISVANE_EXE).absolutePath());
        env.insert("PATH", folder + ";" + env.value("PATH"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(QString::fromStdString(dir.string()));
        p.start("cmd.exe", QStringList{"/d", "/c", "brisvane"} + args);
        QVERIFY(p.waitForFinished(120000));
        const QString o = QString::fromUtf8(p.readAllStandardOutput()).replace("\r\n", "\n");
        const QString e = QString::fromUtf8(p.readAllStandardError()).replace("\r\n", "\n");
        QCOMPARE(p.exitCode(), status);
        QVERIFY2(out.isEmpty() ? o.isEmpty() : o.startsWith(out), qPrintable(o));
        QVERIFY2(err.isEmpty() ? e.isEmpty() : e.startsWith(err), qPrintable(e));
    }
#endif

    // A path that starts with "/" is an input, never an option, on every system (CLI11 would take it
    // for a Windows-style option there).
    void rooted_path_is_an_input()
    {
        const Run r = run_brisvane({"-o", "x.pdf", "/no-hay/nada.pdf"}, dir);
        QCOMPARE(r.status, 1);
        QCOMPARE(r.err, QString("Error: No existe el archivo: /no-hay/nada.pdf\n"));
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
