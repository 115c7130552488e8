// SPDX-License-Identifier: AGPL-3.0-or-later
// The command-line merge, run as a real process of the built program.

#include "support/pdfgen.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <QThread>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#endif

using namespace brisvane::test;
namespace fs = std::filesystem;

namespace {

// The status of -1 stands until a process has really run to its end. It matches no status that a
// test expects, so a run that never started or did not finish in time fails at the status
// comparison.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

// Blocks until the program ends and hands back its status and both streams. Relative paths in
// `args` are resolved against `cwd`, which is why tests pass the folder their inputs lie in. After
// two minutes the run is given up; the QProcess destructor then kills a program that is still
// going.
Run run_brisvane(const QStringList& args, const fs::path& cwd)
{
    QProcess p;
    p.setWorkingDirectory(QString::fromStdString(cwd.string()));
    p.start(BRISVANE_EXE, args);
    // waitForFinished() is also false when the program could not be started, so a missing
    // executable, a timeout and a crash all end as the default Run with status -1.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return {};
    // Windows' C library ends lines with CR LF, as consoles there expect.
    const auto text = [](const QByteArray& b) { return QString::fromUtf8(b).replace("\r\n", "\n"); };
    // QProcess has been gathering both streams during the wait, so the program cannot block on a
    // full pipe and the text read here is complete.
    return {p.exitCode(), text(p.readAllStandardOutput()), text(p.readAllStandardError())};
}

// The executable's own file name (brisvane, or brisvane.com on Windows).
const fs::path exe_name = fs::path(BRISVANE_EXE).filename();

// Binary mode keeps Windows from turning "\n" into CR LF, which would shift the byte offsets
// inside a PDF. The stream is a temporary: it is flushed and closed by the end of the statement,
// so the program can read the file at once.
void write_bytes(const fs::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary) << bytes;
}

// A file that cannot be opened gives an empty string instead of an error.
std::string read_bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Sorted because a directory is listed in no particular order. Hidden names are included, so
// comparing with an exact list also catches a leftover temporary file.
QStringList names_in(const fs::path& folder)
{
    QStringList out;
    for (const auto& e : fs::directory_iterator(folder))
        out << QString::fromStdString(e.path().filename().string());
    out.sort();
    return out;
}

#if !defined(_WIN32)
// Whether the process has a file open whose link in /proc names `what`: a file of that name, or, for
// "(deleted)", a file without a name (what the merge writes its output into until it is complete).
bool has_open(qint64 pid, const std::string& what)
{
    // The process may end, or close a descriptor, between the listing and the reading of a link.
    // The error code turns both into "not found" for that entry, where the throwing overloads
    // would abort the test.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const fs::path target = fs::read_symlink(e.path(), ec);
        // The link holds a whole path, such as "/tmp/x/cortado.pdf", or a path followed by "
        // (deleted)", so a part of it has to be searched for and equality would not do.
        if (!ec && target.string().find(what) != std::string::npos)
            return true;
    }
    return false;
}

// Starts the program in `cwd` and runs `act` as soon as it has a file open that `has_open` finds for
// `moment` (or when it has ended); then waits for it (a minute at most: a program that spins fails).
Run run_and_act(const QStringList& args, const fs::path& cwd, const std::string& moment,
                const std::function<void(qint64)>& act)
{
    QProcess p;
    p.setWorkingDirectory(QString::fromStdString(cwd.string()));
    p.start(BRISVANE_EXE, args);
    if (!p.waitForStarted())
        return {};
    const qint64 pid = p.processId();
    // The pause is as short as 100 microseconds because the awaited file may be open for a moment
    // only, and a slower poll could miss it.
    while (p.state() == QProcess::Running && !has_open(pid, moment))
        QThread::usleep(100);
    // `act` runs once at most. The program keeps working between the sighting and the action, so
    // it may already be past the moment; the callers therefore accept a completed merge as well as
    // a broken one.
    if (p.state() == QProcess::Running)
        act(pid);
    if (!p.waitForFinished(60000)) {
        // Killing is followed by a second wait so that the process is gone before the test looks
        // at the folder or goes on. The default Run then carries the status -1.
        p.kill();
        p.waitForFinished();
        return {};
    }
    // After an abnormal end the code is negated, so that a code of 9 comes back as -9 and is not
    // taken for a status the program returned itself.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -p.exitCode(),
            QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

#endif

} // namespace

class TestCli : public QObject {
    Q_OBJECT

    fs::path dir;
    // `a` has two pages, reading "A 1" and "A 2", and `b` has one, reading "B 1". The expected
    // page lists in the tests are built from these.
    fs::path a, b;
    fs::path heavy; // 400 pages of about 64 KB each
    // The page texts of the intact heavy file, against which a merge of its cut copy is compared.
    std::vector<std::string> heavy_texts;

private Q_SLOTS:
    // Qt Test runs this once before the other slots. The inputs are shared by the whole class, so
    // a test that overwrites or shortens one works on a copy in a folder of its own.
    void initTestCase()
    {
        dir = temp_dir();
        a = dir / "a.pdf";
        b = dir / "b.pdf";
        make_pdf(a.string(), 2, "A");
        make_pdf(b.string(), 1, "B");
        heavy = dir / "pesado.pdf";
        // About 25 MB (400 × 64 KB), so that reading and writing it takes long enough for another
        // process to step in halfway.
        make_heavy_pdf(heavy.string(), 400, 64 * 1024);
        heavy_texts = page_texts(heavy.string());
    }

    // Help that was asked for is a success: status 0, with nothing on standard error. The last
    // check fixes the order too, with the description on the first line and the usage right after
    // it, which the `contains` checks above it would not notice.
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
        QVERIFY(r.out.contains("Muestra esta ayuda y termina"));
        QVERIFY(r.out.startsWith("Une PDFs locales en un solo archivo.\nUso: "));
    }

    // The window application is a module the program loads beside itself; it keeps running until closed.
    void no_argument_or_gui_alone_opens_the_window_data()
    {
        // Qt Test runs the slot without the "_data" suffix once for each row added here, and
        // QFETCH picks a column by its name.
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
        // Here the timeout is the success: a program still running after two seconds has not
        // failed while loading its window. An early end makes the test fail and print what the
        // program wrote.
        const bool ended = p.waitForFinished(2000);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        // Nobody closes the window, so the test has to end the process itself. The error text is
        // read before that.
        p.kill();
        p.waitForFinished();
        QVERIFY2(!ended, qPrintable(err));
        QVERIFY2(!err.contains("Error:"), qPrintable(err));
    }

    // The executable is copied without the module that belongs beside it. The program must then
    // end by itself with status 1 and name the module on standard error, rather than stay silent
    // or crash.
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

    // None of these rows may get as far as merging. Each gives the arguments and the exact second
    // line of the error output; the first line is the usage, which all of them share.
    void rejected_arguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("problem");
        QTest::newRow("no output option")
            << QStringList{"a.pdf"} << "Falta el argumento obligatorio --output";
        QTest::newRow("output without value") << QStringList{"-o"} << "Falta el valor OUTPUT de --output";
        QTest::newRow("output but no input")
            << QStringList{"-o", "nuevo.pdf"} << "Falta el argumento obligatorio inputs";
        // `--gui` is accepted when it stands alone. Beside another argument it is treated like an
        // unknown option.
        QTest::newRow("--gui with other arguments")
            << QStringList{"--gui", "a.pdf"} << "Argumento no reconocido: --gui";
        QTest::newRow("unknown option")
            << QStringList{"-o", "nuevo.pdf", "--rapido", "a.pdf"} << "Argumento no reconocido: --rapido";
        QTest::newRow("output given twice")
            << QStringList{"-o", "nuevo.pdf", "-o", "otro.pdf", "a.pdf"} << "--output admite un solo valor";
    }
    void rejected_arguments()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, problem);
        const Run r = run_brisvane(args, dir);
        // Status 2 is for arguments that are refused, while a merge that was tried and failed ends
        // with 1.
        QCOMPARE(r.status, 2);
        QVERIFY(r.out.isEmpty());
        // The output ends with a newline, so a plain split would give an empty third part;
        // skipping empty parts leaves the usage line and the problem line.
        const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith("Uso:") && lines[0].contains("-o OUTPUT") && lines[0].contains("inputs"),
                 qPrintable(lines[0]));
        QCOMPARE(lines[1], problem);
        QVERIFY(!fs::exists(dir / "nuevo.pdf"));
    }

    // The output path goes through "sub", which does not exist, and ends in "nuevo", which does
    // not exist either, so the program has to tidy the path and create the folder. "a.pdf" is
    // given twice and counts twice: 2 + 1 + 2 pages, in the order of the arguments.
    void merges_into_a_relative_output_in_a_new_folder()
    {
        const fs::path work = temp_dir();
        fs::copy_file(a, work / "a.pdf");
        const Run r = run_brisvane(
            {"-o", "./sub/../nuevo/unido.pdf", "a.pdf", QString::fromStdString(b.string()), "a.pdf"}, work);
        QCOMPARE(r.status, 0);
        QVERIFY(r.err.isEmpty());
        // canonical() needs an existing file, so it throws if nothing was written. It also
        // resolves links in the path of the temporary folder, as the message is expected to do.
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
        // The expected path is built from the real folder, so a message that repeats the path as
        // typed, through the link, fails here.
        QCOMPARE(r.out, "Listo: " + QString::fromStdString((fs::canonical(real) / "x.pdf").string()) + "\n");
    }

    // The output is also the first input. Its old pages must be in the result, so they may not be
    // lost by opening the output for writing too early. The final count of one entry shows that no
    // temporary file stays beside it, since `b` lies in another folder.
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
        // More inputs than the limit the program was started with (on Windows the C library's 512 streams,
        // here a soft limit of 64 files): the merge holds a few of them open at a time.
#if defined(_WIN32)
        const int inputs = 600;
#else
        // 300 inputs are well over the soft limit of 64 set below, yet fit under the hard limit of
        // 1024 that the test asks for, with room for the descriptors a process holds anyway.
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
            // Each input is a separate file under its own name, so the program cannot get by with
            // opening one file and using it repeatedly.
            fs::copy_file(b, work / name);
            args << QString::fromStdString(name);
        }
#if defined(_WIN32)
        const Run r = run_brisvane(args, work);
#else
        // The child process inherits this limit. Only the soft value is lowered, because a process
        // without privileges may raise that again up to the hard limit, but could not bring back a
        // lowered hard limit.
        rlimit low = saved;
        low.rlim_cur = 64;
        QVERIFY(setrlimit(RLIMIT_NOFILE, &low) == 0);
        const Run r = run_brisvane(args, work);
        // Restored before the result is checked: a failing QVERIFY2 returns from the function, and
        // the tests after it would then run with 64 files.
        QVERIFY(setrlimit(RLIMIT_NOFILE, &saved) == 0);
#endif
        QVERIFY2(r.status == 0, qPrintable(r.err));
        // `b` has a single page, so the page count equals the number of inputs.
        QCOMPARE(page_count((work / "todo.pdf").string()), inputs);
    }

    // Names with accents and blanks reach the merge whole (on Windows the arguments are read as UTF-16).
    void accented_names_are_merged()
    {
        const fs::path work = temp_dir();
        // A u8 literal tells fs::path that the name is UTF-8. A plain narrow string would be read
        // in the code page of the system on Windows and could name another file.
        fs::copy_file(a, work / u8"Facturación año.pdf");
        const Run r = run_brisvane({QString::fromUtf8("-o"), QString::fromUtf8("unión ñ.pdf"),
                                    QString::fromUtf8("Facturación año.pdf"), QString::fromStdString(b.string())},
                                   work);
        QVERIFY2(r.status == 0, qPrintable(r.err));
        const fs::path out = fs::canonical(work / u8"unión ñ.pdf");
        // u8string() keeps the accents on every system, while string() converts to the local code
        // page on Windows. The casts are needed because C++20 makes char8_t a type of its own that
        // QString and page_texts do not take here.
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
    // Reads the kind of program from the executable's own headers, without starting it. The
    // subsystem field decides whether Windows gives the process a console.
    void window_and_console_programs()
    {
        QFETCH(QString, file);
        QFETCH(int, subsystem);
        const std::string bytes = read_bytes(file.toStdWString());
        // The size is checked before the DOS header is copied out, so that the copy stays within
        // the bytes read. An unreadable file is empty and fails here as well.
        QVERIFY(bytes.size() > 0x200 && bytes.compare(0, 2, "MZ") == 0);
        IMAGE_DOS_HEADER dos;
        std::memcpy(&dos, bytes.data(), sizeof dos);
        IMAGE_NT_HEADERS64 nt;
        // e_lfanew is the offset of the NT headers, taken from the file itself, so it is checked
        // against the size before it is used. Both headers are copied with memcpy because a
        // string's bytes need not be aligned for them.
        QVERIFY(size_t(dos.e_lfanew) + sizeof nt <= bytes.size());
        std::memcpy(&nt, bytes.data() + dos.e_lfanew, sizeof nt);
        QCOMPARE(nt.Signature, DWORD(IMAGE_NT_SIGNATURE));
        QCOMPARE(int(nt.OptionalHeader.Subsystem), subsystem);
    }

    // Typed in a console: cmd finds brisvane.com before brisvane.exe, waits for it, shows its lines and
    // hands its status on (%ERRORLEVEL%).
    void typed_in_a_console_data()
    {
        // For `out` and `err` an empty text means that the stream must be empty; another text is
        // the start the stream must have. So "Listo: " matches whatever path follows it.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("merged") << QStringList{"-o", "consola.pdf", "a.pdf", "b.pdf"} << 0 << "Listo: "
                                << "";
        QTest::newRow("missing input") << QStringList{"-o", "consola2.pdf", "falta.pdf"} << 1 << ""
                                       << "Error: No existe el archivo: falta.pdf\n";
        QTest::newRow("rejected arguments") << QStringList{"a.pdf"} << 2 << "" << "Uso:";
    }
    void typed_in_a_console()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The build folder goes first in PATH, so that an installed copy is not found before it.
        // cmd expects backslashes there, while Qt gives the path with slashes.
        const QString folder = QDir::toNativeSeparators(QFileInfo(BRISVANE_EXE).absolutePath());
        env.insert("PATH", folder + ";" + env.value("PATH"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(QString::fromStdString(dir.string()));
        // "/d" skips the commands cmd may be set up to run at its start, and "/c" makes it end
        // with the status of the command. The name has no extension, so the choice between the two
        // programs is left to cmd.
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
        // Status 1 and not 2 shows that the path got through the argument parser and failed later,
        // as an input that does not exist.
        const Run r = run_brisvane({"-o", "x.pdf", "/no-hay/nada.pdf"}, dir);
        QCOMPARE(r.status, 1);
        QCOMPARE(r.err, QString("Error: No existe el archivo: /no-hay/nada.pdf\n"));
    }

    // Killed or interrupted while writing its output, the merge leaves nothing behind: not the output, not a
    // hidden part of it. (With the output complete before the signal, it is there whole.)
    void interrupted_merge_leaves_nothing_data()
    {
        QTest::addColumn<int>("signal");
#if !defined(_WIN32)
        // SIGKILL cannot be caught, so no clean-up code can run. The output vanishes then because
        // it has no name yet: the system frees such a file when its last descriptor is closed.
        QTest::newRow("SIGKILL") << SIGKILL;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
#endif
    }
    void interrupted_merge_leaves_nothing()
    {
#if defined(_WIN32)
        QSKIP("Windows has no POSIX signals, and the test finds the unnamed output through Linux's /proc");
#else
        QFETCH(int, signal);
        const fs::path work = temp_dir();
        fs::copy_file(heavy, work / "pesado.pdf");
        // The signal is sent once an unnamed file is seen open, that is, while the output is being
        // written. Naming the heavy input twice doubles the work and makes that phase longer.
        const Run r = run_and_act({"-o", "unido.pdf", "pesado.pdf", "pesado.pdf"}, work, "(deleted)",
                                  [&](qint64 pid) { ::kill(static_cast<pid_t>(pid), signal); });
        // The signal can come too late. The output must then be complete, with 2 × 400 = 800
        // pages, and nothing else may be in the folder.
        if (r.status == 0) {
            QCOMPARE(page_count((work / "unido.pdf").string()), 800);
            QCOMPARE(names_in(work), (QStringList{"pesado.pdf", "unido.pdf"}));
        } else {
            QCOMPARE(names_in(work), QStringList{"pesado.pdf"});
        }
#endif
    }

    // An input cut to half its size while it is opened or while the output is written, or replaced then by
    // another file of the same size and modification time: the merge ends at once and either reports the
    // file by name or wrote every page whole, from the file as it was (it had read them all before). Small
    // inputs after it make the merge close it and open it again while it writes.
    void input_changed_while_merged_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<bool>("replace");
        QTest::newRow("cut as it is opened") << "cortado.pdf" << false;
        QTest::newRow("cut while the output is written") << "(deleted)" << false;
        QTest::newRow("replaced while the output is written") << "(deleted)" << true;
    }
    void input_changed_while_merged()
    {
#if defined(_WIN32)
        QSKIP("the test finds the moment to cut through Linux's /proc, and Windows cannot shorten an open "
              "file");
#else
        QFETCH(QString, moment);
        QFETCH(bool, replace);
        const fs::path work = temp_dir();
        const fs::path cut = work / "cortado.pdf";
        fs::copy_file(heavy, cut);
        // The other file: a copy whose images hold a mark in their middle, with the same time.
        const std::string mark(512, 'Z');
        std::string bytes = read_bytes(cut);
        for (std::size_t at = bytes.find("stream\n"); at != std::string::npos;
             at = bytes.find("stream\n", at + 1)) {
            const std::size_t end = bytes.find("endstream", at);
            if (at >= 3 && bytes.compare(at - 3, 3, "end") != 0 && end - at > 4 * mark.size())
                bytes.replace(at + (end - at) / 2, mark.size(), mark);
        }
        const fs::path other = work / "otro.pdf";
        write_bytes(other, bytes);
        fs::last_write_time(other, fs::last_write_time(cut));
        QStringList args{"-o", "unido.pdf", "cortado.pdf"};
        std::vector<std::string> texts = heavy_texts;
        for (int i = 0; i < 9; ++i) {
            args << QString::fromStdString(b.string());
            texts.push_back("B 1");
        }
        const Run r = run_and_act(args, work, moment.toStdString(), [&](qint64) {
            if (replace)
                fs::rename(other, cut);
            else
                fs::resize_file(cut, fs::file_size(cut) / 2);
        });
        QVERIFY2(r.status == 0 || r.status == 1, "the merge did not end");
        if (r.status == 0) {
            QCOMPARE(page_texts((work / "unido.pdf").string()), texts);
            QVERIFY2(read_bytes(work / "unido.pdf").find(mark) == std::string::npos,
                     "data of the other file");
        } else {
            QVERIFY(r.out.isEmpty());
            QVERIFY2(r.err == "Error: El PDF cambió mientras se leía: cortado.pdf\n" ||
                         r.err == "Error: El árbol de páginas del PDF está dañado: cortado.pdf\n" ||
                         r.err.startsWith("Error: No se pudo leer el PDF: cortado.pdf ("),
                     qPrintable(r.err));
            QCOMPARE(names_in(work),
                     replace ? QStringList{"cortado.pdf"} : (QStringList{"cortado.pdf", "otro.pdf"}));
        }
#endif
    }

    void unsafe_target_is_refused_before_reading()
    {
#if defined(_WIN32)
        QSKIP("Windows has no FIFOs");
#else
        const fs::path work = temp_dir();
        QCOMPARE(mkfifo((work / "tubo").c_str(), 0644), 0);
        // Both paths are bad: the output is a FIFO and the input does not exist. The error must
        // name the output, which proves that it is checked first. Opening the FIFO for writing
        // would block, as nobody reads from it.
        const Run r = run_brisvane({"-o", "tubo", "no-existe.pdf"}, work);
        QCOMPARE(r.status, 1);
        QCOMPARE(r.err, QString("Error: La ruta de salida no es un archivo: tubo\n"));
        // The FIFO must still be there, not replaced by a regular file.
        QVERIFY(fs::is_fifo(work / "tubo"));
#endif
    }

    // A good input comes before the missing one, and the output lies in a folder that does not
    // exist yet. That folder must not appear, so a failed merge may not leave it behind.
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
        // The encrypted file is a failure of the merge (status 1) with its own message, and no
        // output is left.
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
        // The bytes follow a formula (13, then 151, and so on) instead of a random source, so a
        // failure can be repeated.
        std::string garbage(4096, '\0');
        for (size_t i = 0; i < garbage.size(); ++i)
            garbage[i] = char((i * 7919 + 13) % 251);
        const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";
        // The size is passed along because the text may contain zero bytes, at which a conversion
        // from a C string would stop.
        const auto bytes = [](const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); };

        QTest::newRow("empty file") << QByteArray() << 0;
        QTest::newRow("garbage bytes") << bytes(garbage) << 0;
        QTest::newRow("not a PDF") << QByteArray("Hola, esto es texto.\n") << 0;
        // The cross-reference table and the trailer stand at the end of a PDF, so the first third
        // has neither.
        QTest::newRow("truncated") << bytes(good.substr(0, good.size() / 3)) << 0;
        // The bodies refer to each other by position: 1 is the catalog, 2 the page tree, 3 a page.
        // The fourth is a tree node whose kid is 2 again, so a walk that does not watch for
        // repeats would never end.
        QTest::newRow("page tree loop")
            << bytes(raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                              "<< /Type /Pages /Count 2 /Kids [3 0 R 4 0 R] >>", page,
                              "<< /Type /Pages /Parent 2 0 R /Count 1 /Kids [2 0 R] >>"}))
            << 0;
        // Damage QPDF repairs by itself: the pages that are there are merged.
        QTest::newRow("broken xref") << bytes(good.substr(0, good.rfind("startxref")) +
                                              "startxref\n999999\n%%EOF\n")
                                     << 2;
        // The count is the largest 32-bit signed number, yet the tree has one kid. The merge must
        // go by the pages it finds and may not reserve room for the claimed number.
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
        // The sound input comes first, so the damage is met when a page is already at hand. It
        // adds one page to the expected total, and a failure must still leave no partial output
        // with that page in it.
        const Run r =
            run_brisvane({"-o", "salida.pdf", QString::fromStdString(b.string()), "malo.pdf"}, work);
        if (pages == 0) {
            QCOMPARE(r.status, 1);
            QVERIFY(r.out.isEmpty());
            QVERIFY2(r.err.startsWith("Error: ") && r.err.count('\n') == 1, qPrintable(r.err));
            // "Error: " alone has 7 characters, so this asks for a message after it.
            QVERIFY(r.err.size() > 10);
            QVERIFY(!fs::exists(work / "salida.pdf"));
        } else {
            QCOMPARE(r.status, 0);
            QVERIFY(r.err.isEmpty());
            QCOMPARE(page_count((work / "salida.pdf").string()), 1 + pages);
        }
        // On success the folder holds the damaged input and the output. On failure it holds the
        // input alone, with no temporary file.
        QCOMPARE(std::distance(fs::directory_iterator(work), fs::directory_iterator()), pages ? 2 : 1);
    }
};

// Starts the tests with a QCoreApplication, so they need no display of their own.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
