// SPDX-License-Identifier: AGPL-3.0-or-later
#include "models/actualizacion.h"

#include "models/settings.h"
#include "models/version_pe.h"
#include "platform/file_guard.h"
#include "platform/firma.h"
#include "support/https_server.h"
#include "support/instalador.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>
#endif

using namespace brisvane;
using brisvane::test::HttpsServer;
using brisvane::test::instalador_de_prueba;
using brisvane::test::Respuesta;
namespace fs = std::filesystem;

// QtTest carries table cells in QVariant, so a type used in addColumn or QFETCH must be a declared
// metatype.
Q_DECLARE_METATYPE(std::vector<std::uint64_t>)
using VersionLeida = std::optional<std::array<std::uint16_t, 4>>;
// The alias is needed here: the comma inside std::array<std::uint16_t, 4> would otherwise split
// the type into two macro arguments.
Q_DECLARE_METATYPE(VersionLeida)
Q_DECLARE_METATYPE(brisvane::test::Respuesta)

namespace {

// Returns the whole file byte for byte. A file that cannot be opened gives an empty text and no
// error, so a caller that expects content also learns that the file exists.
std::string leer(const fs::path& p)
{
    // Binary mode keeps Windows from turning CR LF into LF, which would upset the exact
    // comparisons with installers and scripts.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces whatever the file held. It creates no folders and reports no failure, so the parent
// folder must exist beforehand.
void escribir(const fs::path& p, const std::string& texto)
{
    std::ofstream(p, std::ios::binary) << texto;
}

fs::path ruta(const QString& s)
{
    return fs::path(s.toStdString());
}

// Dates a folder `horas` hours back. On Windows the runtime's utime cannot open a folder (that takes the
// backup-semantics flag), so std::filesystem::last_write_time fails there; the Win32 call does it.
void envejecer(const fs::path& carpeta, int horas)
{
#ifdef _WIN32
    FILETIME ahora;
    GetSystemTimeAsFileTime(&ahora);
    ULARGE_INTEGER t;
    t.LowPart = ahora.dwLowDateTime;
    t.HighPart = ahora.dwHighDateTime;
    t.QuadPart -= ULONGLONG(horas) * 3600 * 10000000; // in units of 100 ns
    const FILETIME antes{t.LowPart, t.HighPart};
    HANDLE h = CreateFileW(carpeta.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    QVERIFY(h != INVALID_HANDLE_VALUE);
    const bool hecho = SetFileTime(h, nullptr, nullptr, &antes);
    CloseHandle(h);
    QVERIFY(hecho);
#else
    fs::last_write_time(carpeta, fs::file_time_type::clock::now() - std::chrono::hours(horas));
#endif
}

#ifdef _WIN32
bool under_wine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Under Wine, the host system's path of a Windows path, and the reverse.
std::wstring unix_path(const fs::path& p)
{
    using Convert = char*(CDECL*)(const wchar_t*);
    const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* text = convert ? convert(p.c_str()) : nullptr;
    const std::wstring out = text ? fs::path(text).wstring() : L"";
    if (text)
        HeapFree(GetProcessHeap(), 0, text);
    return out;
}
std::wstring dos_path(const char* p)
{
    using Convert = wchar_t*(CDECL*)(const char*);
    const auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    wchar_t* text = convert ? convert(p) : nullptr;
    const std::wstring out = text ? text : L"";
    if (text)
        HeapFree(GetProcessHeap(), 0, text);
    return out;
}

// Runs a program of the host system under Wine with `argumentos` (host paths) and waits, up to five
// seconds, until `hecho` holds: Wine does not wait for a host program itself.
bool ejecutar_en_anfitrion(const char* programa, const std::vector<std::wstring>& argumentos,
                           const std::function<bool()>& hecho)
{
    std::wstring linea = L"\"" + dos_path(programa) + L"\"";
    for (const std::wstring& a : argumentos)
        linea += L" \"" + a + L"\"";
    STARTUPINFOW inicio{};
    inicio.cb = sizeof(inicio);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, linea.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &inicio, &info))
        return false;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    for (int i = 0; i < 100 && !hecho(); ++i)
        Sleep(50);
    return hecho();
}

// A junction at `enlace` leading to the folder `destino`. Wine cannot make junctions; there the link is a
// symbolic link of the host system, made with its own ln, which Wine shows as a reparse point.
bool enlazar_carpeta(const fs::path& enlace, const fs::path& destino)
{
    if (under_wine())
        return ejecutar_en_anfitrion(
            "/bin/ln",
            {L"-s", unix_path(destino), unix_path(enlace.parent_path()) + L"/" + enlace.filename().wstring()},
            [&] { return platform::entry_kind(enlace) == platform::EntryKind::other; });
    if (!CreateDirectoryW(enlace.c_str(), nullptr))
        return false;
    // A mount-point reparse buffer: tag, lengths, then the target as "\??\C:\..." and an empty print name.
    const std::wstring objetivo = L"\\??\\" + fs::absolute(destino).wstring();
    const WORD bytes = static_cast<WORD>(objetivo.size() * sizeof(wchar_t));
    std::vector<unsigned char> datos(8 + 8 + bytes + 2 * sizeof(wchar_t), 0);
    auto poner = [&](size_t en, DWORD valor, size_t n) { std::memcpy(datos.data() + en, &valor, n); };
    poner(0, IO_REPARSE_TAG_MOUNT_POINT, 4);
    poner(4, static_cast<DWORD>(datos.size() - 8), 2);
    poner(8, 0, 2);                        // substitute name offset
    poner(10, bytes, 2);                   // substitute name length
    poner(12, bytes + sizeof(wchar_t), 2); // print name offset
    poner(14, 0, 2);                       // print name length
    std::memcpy(datos.data() + 16, objetivo.data(), bytes);
    const HANDLE h = CreateFileW(enlace.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD n = 0;
    const bool hecho = h != INVALID_HANDLE_VALUE &&
                       DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, datos.data(),
                                       static_cast<DWORD>(datos.size()), nullptr, 0, &n, nullptr);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    if (!hecho)
        RemoveDirectoryW(enlace.c_str());
    return hecho;
}

// Removes the link itself. Wine removes no host link to a folder that holds anything.
void quitar_enlace(const fs::path& enlace)
{
    if (under_wine())
        ejecutar_en_anfitrion("/bin/rm", {unix_path(enlace)},
                              [&] { return platform::entry_kind(enlace) == platform::EntryKind::missing; });
    else
        RemoveDirectoryW(enlace.c_str());
}
#else
bool enlazar_carpeta(const fs::path& enlace, const fs::path& destino)
{
    std::error_code ec;
    fs::create_directory_symlink(destino, enlace, ec);
    return !ec;
}

void quitar_enlace(const fs::path& enlace)
{
    std::error_code ec;
    fs::remove(enlace, ec);
}
#endif

} // namespace

class TestActualizacion : public QObject {
    Q_OBJECT

    QTemporaryDir datos;
    // Plays the system's temporary folder. init() empties it before each test, whereas the data
    // folder above it lives on through the whole run.
    QTemporaryDir temporal;
    // Replaced in init(), so canned answers and recorded requests do not pass from one test to the
    // next.
    std::unique_ptr<HttpsServer> servidor;

    fs::path tmp() const { return ruta(temporal.path()); }
    // Every name below `carpeta` (links not entered), relative to it with forward slashes, sorted.
    static QStringList arbol(const fs::path& carpeta)
    {
        QStringList nombres;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(carpeta, fs::directory_options::none, ec), fin;
             !ec && it != fin; it.increment(ec)) {
            nombres.append(QString::fromStdString(it->path().lexically_relative(carpeta).generic_string()));
            if (platform::entry_kind(it->path()) != platform::EntryKind::directory)
                it.disable_recursion_pending();
        }
        nombres.sort();
        return nombres;
    }
    // What lies in the temporary folder.
    QStringList restos() const
    {
        return QDir(temporal.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }
    // A downloaded installer: its own name, in a folder of its own in the temporary folder.
    void es_descarga(const fs::path& p) const
    {
        QCOMPARE(p.filename(), fs::path("Brisvane-actualizacion.exe"));
        QCOMPARE(p.parent_path().parent_path(), tmp());
        QVERIFY(p.parent_path().filename().string().rfind("Brisvane-actualizacion-", 0) == 0);
        QCOMPARE(QDir(QString::fromStdString(p.parent_path().string())).entryList(QDir::Files),
                 (QStringList{"Brisvane-actualizacion.carpeta", "Brisvane-actualizacion.exe"}));
        QCOMPARE(leer(p.parent_path() / MARCA), std::string(TEXTO_MARCA));
    }

    // Settings that reach the local server and trust its certificate; verification passes unless replaced.
    RedActualizacion red(bool aceptar = true) const
    {
        // Needs the server made by init(), since the manifest address contains the port of the
        // current one. Tests take this as a working base and spoil one setting to provoke a
        // failure.
        RedActualizacion r;
        r.manifiesto = servidor->url("/descargas/version.json");
        // Installer addresses are compared with this host as text, so "localhost" counts as a
        // foreign host although it names the same machine.
        r.sitio = QStringLiteral("127.0.0.1");
        r.autoridades = {HttpsServer::certificado()};
        // Half a second without an answer is enough here: the tests with a silent or stalled
        // server have to wait the whole time-out.
        r.espera_manifiesto_ms = 500;
        r.espera_descarga_ms = 500;
        // Captured by value because the function outlives this call inside the returned settings.
        r.verificar = [aceptar](const fs::path&) { return aceptar; };
        return r;
    }

    static Respuesta cuerpo(const QByteArray& texto)
    {
        Respuesta r;
        r.cuerpo = texto;
        return r;
    }
    static Respuesta relleno(qint64 n)
    {
        Respuesta r;
        r.relleno = n;
        return r;
    }
    // The installer of version 1.0.9, `n` bytes long.
    static Respuesta instalador(qint64 n, const char* version = "1.0.9")
    {
        // The version inside the executable matters as much as the size: descargar is told which
        // version to expect, so a test that wants success must ask for the one built here.
        return cuerpo(instalador_de_prueba(version, n));
    }

private Q_SLOTS:
    // Runs once before the tests; if a check fails here, QtTest runs none of them.
    void initTestCase()
    {
        // Moves the record of the attempted update into the throwaway data folder, so the tests
        // leave a real user's record alone.
        qputenv("APPDATA", datos.path().toUtf8());
        qputenv("TMPDIR", temporal.path().toUtf8());
        qputenv("TEMP", temporal.path().toUtf8()); // Windows
        qputenv("TMP", temporal.path().toUtf8());
        // Confirms that Qt took up the new variables. Otherwise downloads would land in the real
        // temporary folder while restos() watched another one.
        QCOMPARE(QDir::tempPath(), temporal.path());
    }

    void init()
    {
        // The suites that need the test server.
        static const QStringList serving{"consultar",
                                         "consultar_follows_redirects_but_not_to_http",
                                         "descargar_reports_progress_and_keeps_the_installer",
                                         "descargar_without_length_reports_nothing",
                                         "descargar_size_floor",
                                         "descargar_failures_leave_nothing",
                                         "descargar_follows_redirect_on_the_site",
                                         "unverified_installer_is_deleted",
                                         "download_failure_reason_is_recorded"};
        if (HttpsServer::cannot_serve() &&
            serving.contains(QString::fromLatin1(QTest::currentTestFunction())))
            QSKIP(HttpsServer::cannot_serve());
        servidor = std::make_unique<HttpsServer>();
        QVERIFY(servidor->isListening());
        std::error_code ec;
        for (const QString& resto : restos())
            fs::remove_all(tmp() / resto.toStdString(), ec);
        fs::remove(_archivo_intento(), ec);
    }

    // An empty vector stands for "not a version". A version has two to four pieces of one to nine
    // ASCII digits, and the result is padded with zeros to at least three numbers.
    void numeros_data()
    {
        using V = std::vector<std::uint64_t>;
        QTest::addColumn<QString>("texto");
        QTest::addColumn<V>("numeros");
        QTest::newRow("three numbers") << "1.0.8" << V{1, 0, 8};
        QTest::newRow("two, padded to three") << "1.1" << V{1, 1, 0};
        QTest::newRow("four numbers kept") << "1.0.8.0" << V{1, 0, 8, 0};
        // The limit is on digits per piece, not on value: nine digits pass here, and the row below
        // with ten is refused as a whole.
        QTest::newRow("nine digits") << "123456789.0" << V{123456789, 0, 0};
        QTest::newRow("ten digits") << "1234567890.0" << V{};
        QTest::newRow("one number") << "2" << V{};
        QTest::newRow("five numbers") << "1.0.8.0.1" << V{};
        QTest::newRow("empty text") << "" << V{};
        QTest::newRow("pre-release") << "1.0.8-rc1" << V{};
        QTest::newRow("empty piece") << "1..8" << V{};
        QTest::newRow("letter prefix") << "v1.0" << V{};
        QTest::newRow("sign") << "+1.0" << V{};
        // Blanks are not forgiven at this level. consultar trims the manifest's text first, which
        // is why " 1.1\n" is accepted there.
        QTest::newRow("blank") << " 1.0.9" << V{};
        QTest::newRow("bar and path") << "1.0.9|C:/x.exe" << V{};
        QTest::newRow("markup") << "<b>1.0.9</b>" << V{};
        // The middle piece is an Arabic-Indic digit, which Unicode also classes as a digit; a test
        // by character class such as QChar::isDigit would let it through.
        QTest::newRow("digits of another script") << QString::fromUtf8("1.٣.4") << V{};
    }
    void numeros()
    {
        QFETCH(QString, texto);
        QFETCH(std::vector<std::uint64_t>, numeros);
        QCOMPARE(_numeros(texto), numeros);
    }

    // A text that is no version, on either side, gives false: in doubt there is no update.
    void mas_nueva_data()
    {
        QTest::addColumn<QString>("remota");
        QTest::addColumn<QString>("local");
        QTest::addColumn<bool>("nueva");
        QTest::newRow("same") << "1.0.8"
                              << "1.0.8" << false;
        QTest::newRow("older") << "1.0.7"
                               << "1.0.8" << false;
        // Compared as text, "1.0.10" would sort before "1.0.8" because '1' comes before '8'; as
        // numbers, 10 is greater than 8.
        QTest::newRow("two-digit patch") << "1.0.10"
                                         << "1.0.8" << true;
        QTest::newRow("minor") << "1.1"
                               << "1.0.8" << true;
        QTest::newRow("major") << "2.0"
                               << "1.0.8" << true;
        // A missing fourth number counts as zero. Comparing the raw vectors would go wrong here,
        // since {1,0,8,0} is longer than {1,0,8} and would therefore rank as greater.
        QTest::newRow("fourth zero is the same") << "1.0.8.0"
                                                 << "1.0.8" << false;
        QTest::newRow("fourth number") << "1.0.8.1"
                                       << "1.0.8" << true;
        // "1.1" becomes {1,1,0}, the same three numbers as "1.1.0", so neither is newer.
        QTest::newRow("padding makes equal") << "1.1"
                                             << "1.1.0" << false;
        QTest::newRow("numeric not textual") << "1.0.9"
                                             << "1.0.10" << false;
        QTest::newRow("pre-release is no version") << "1.0.8-rc1"
                                                   << "1.0.8" << false;
        QTest::newRow("one number is no version") << "2"
                                                  << "1.0.8" << false;
        QTest::newRow("garbage") << "abc"
                                 << "1.0.8" << false;
        QTest::newRow("local no version") << "1.0.9"
                                          << "x" << false;
    }
    void mas_nueva()
    {
        QFETCH(QString, remota);
        QFETCH(QString, local);
        QFETCH(bool, nueva);
        QCOMPARE(es_mas_nueva(remota, local), nueva);
    }

    void default_local_is_this_version()
    {
        // Without a second argument the comparison is with the running build. These two lines hold
        // only while that version is at least 1.0.8 and below 1.0.9, so they have to move with
        // each release.
        QVERIFY(!es_mas_nueva("1.0.8"));
        QVERIFY(es_mas_nueva("1.0.9"));
        QVERIFY(misma_version("1.0.9", "1.0.9.0"));
        QVERIFY(!misma_version("1.0.9", "1.0.9.1"));
        // Two identical texts are still not the same version when neither can be read as one;
        // equality is decided on the numbers, not on the text.
        QVERIFY(!misma_version("1.0.9-rc1", "1.0.9-rc1"));
    }

    // The version resource read from real Windows executables, whole and damaged.
    void version_de_ejecutable_data()
    {
        using R = VersionLeida;
        // An empty optional is expected for anything that cannot be read through to the version;
        // damage must end in "no version", not in a crash or a guess.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<R>("version");
        const QByteArray exe = instalador_de_prueba("1.0.9", 0);
        QTest::newRow("installer") << exe << R{{1, 0, 9, 0}};
        // The 300000 bytes behind the image must not disturb the reader, since the version is
        // found through the headers and not by the file's size.
        QTest::newRow("with data after the image")
            << instalador_de_prueba("1.1.0", 300000) << R{{1, 1, 0, 0}};
        QTest::newRow("cut in half") << exe.left(exe.size() / 2) << R{};
        QTest::newRow("headers only") << exe.left(1024) << R{};
        QByteArray lejos = exe;
        // The four bytes from 0x3C hold, lowest byte first, the offset of the PE header. With 0xFF
        // as the highest byte the offset is at least 0xFF000000, about 4.28 thousand million, so a
        // reader must check it against the size before following it.
        lejos[0x3C] = '\xF0';
        lejos[0x3F] = '\xFF';
        QTest::newRow("header offset past the end") << lejos << R{};
        QByteArray sin_firma = exe;
        // These are the bytes of 0xFEEF04BD, lowest first, the signature that opens the fixed
        // version information of a Windows executable.
        const qsizetype fija = sin_firma.indexOf(QByteArray("\xBD\x04\xEF\xFE", 4));
        // indexOf gives -1 when nothing is found; without this check the next line would write
        // outside the array.
        QVERIFY(fija > 0);
        sin_firma[fija] = 0;
        QTest::newRow("fixed information without its signature") << sin_firma << R{};
        QTest::newRow("no executable") << test::contenido(200000) << R{};
        QTest::newRow("empty") << QByteArray() << R{};
    }
    void version_de_ejecutable()
    {
        using R = VersionLeida;
        QFETCH(QByteArray, bytes);
        QFETCH(R, version);
        const fs::path p = tmp() / "prueba.exe";
        // The conversion goes by the array's length, so the many zero bytes of an executable do
        // not cut it short.
        escribir(p, bytes.toStdString());
        // The namespace is spelled out because this slot has the same name and would hide the free
        // function.
        QCOMPARE(brisvane::version_de_ejecutable(p), version);
    }

    // Entries are separated by blanks, commas or semicolons, and colons and letter case do not
    // count. A list without entries admits every certificate, but a single entry, even a malformed
    // one, is enough to restrict it.
    void huellas_data()
    {
        QTest::addColumn<QString>("lista");
        QTest::addColumn<bool>("admitida");
        // The thumbprint checked is 00 01 02 ... 1f.
        const QString propia = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
        // Differs from the right thumbprint in its first byte alone (ff instead of 00), so a
        // comparison of just the tail would be caught.
        const QString otra = "ff" + propia.mid(2);
        QTest::newRow("no list accepts any") << "" << true;
        QTest::newRow("blanks only") << "  ;, " << true;
        QTest::newRow("listed") << propia << true;
        QTest::newRow("upper case with colons") << "00:01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:"
                                                   "13:14:15:16:17:18:19:1A:1B:1C:1D:1E:1F"
                                                << true;
        QTest::newRow("second of two") << otra + "; " + propia.toUpper() << true;
        QTest::newRow("another certificate") << otra << false;
        // 40 of the 64 hexadecimal digits cover the first 20 of 32 bytes; an entry has to match
        // over the full length.
        QTest::newRow("a prefix is not enough") << propia.left(40) << false;
        QTest::newRow("longer") << propia + "00" << false;
        // Dropping the unreadable entry and then treating the list as empty would admit everyone;
        // the expected answer is a refusal.
        QTest::newRow("malformed entry only") << "xyz" << false;
    }
    void huellas()
    {
        QFETCH(QString, lista);
        QFETCH(bool, admitida);
        std::array<unsigned char, 32> huella{};
        for (size_t i = 0; i < huella.size(); ++i)
            huella[i] = static_cast<unsigned char>(i);
        QCOMPARE(huella_admitida(huella, lista.toStdString()), admitida);
    }

    // An address passes when its scheme is https, its host equals the site apart from letter case,
    // and its path ends in .exe. The port, the query and the user information do not decide.
    void regla_de_instalador_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("valida");
        QTest::newRow("plain") << "https://sitio.example/descargas/Brisvane-1.0.9.exe" << true;
        QTest::newRow("upper-case host and scheme") << "HTTPS://SITIO.Example/a.exe" << true;
        QTest::newRow("upper-case .EXE") << "https://sitio.example/a.EXE" << true;
        QTest::newRow("port") << "https://sitio.example:8443/a.exe" << true;
        // The ending is looked for in the path, here "/a.exe", and not in the whole text, which
        // ends in "#x".
        QTest::newRow("query after .exe") << "https://sitio.example/a.exe?v=2#x" << true;
        // What stands before the @ is a user name, so the host contacted is sitio.example. The
        // "host in user information" row swaps the two and is refused.
        QTest::newRow("user information is not the host") << "https://evil.com@sitio.example/a.exe" << true;
        QTest::newRow("plain http") << "http://sitio.example/a.exe" << false;
        QTest::newRow("other scheme") << "ftp://sitio.example/a.exe" << false;
        QTest::newRow("subdomain") << "https://www.sitio.example/a.exe" << false;
        // This row and the next rule out comparing by beginning or by ending: both hosts contain
        // the site's name, yet belong to other domains.
        QTest::newRow("host as prefix") << "https://sitio.example.evil.com/a.exe" << false;
        QTest::newRow("host as suffix") << "https://evilsitio.example/a.exe" << false;
        QTest::newRow("host in user information") << "https://sitio.example@evil.com/a.exe" << false;
        QTest::newRow("host in path") << "https://evil.com/sitio.example/a.exe" << false;
        // With the dot the name may resolve to the same machine, but the comparison is exact and
        // refuses it.
        QTest::newRow("trailing dot") << "https://sitio.example./a.exe" << false;
        QTest::newRow("msi") << "https://sitio.example/a.msi" << false;
        QTest::newRow(".exe only in query") << "https://sitio.example/a?f=b.exe" << false;
        QTest::newRow(".exe only in fragment") << "https://sitio.example/a#b.exe" << false;
        QTest::newRow("no host") << "https:///a.exe" << false;
        QTest::newRow("relative") << "/a.exe" << false;
        // Ports end at 65535, so QUrl rejects the whole address as invalid.
        QTest::newRow("unparsable") << "https://sitio.example:99999999/a.exe" << false;
        QTest::newRow("empty") << "" << false;
    }
    void regla_de_instalador()
    {
        QFETCH(QString, url);
        QFETCH(bool, valida);
        QCOMPARE(_url_de_instalador(url, "sitio.example"), valida);
    }

    // A default-constructed RedActualizacion carries the values of the build; the other tests
    // override them through red(), so this is where a changed default shows.
    void build_settings_are_the_defaults()
    {
        const RedActualizacion r;
        QCOMPARE(r.manifiesto, QString::fromUtf8(MANIFIESTO));
        QCOMPARE(r.sitio, QString::fromUtf8(_SITIO));
        QVERIFY(r.manifiesto.endsWith("/descargas/version.json"));
        // Ties two separate constants together: the manifest must come from the very host on which
        // installers are accepted. The slash after the host keeps a longer name from matching as a
        // prefix.
        QVERIFY(r.manifiesto.startsWith("https://" + r.sitio + "/"));
        QCOMPARE(r.espera_manifiesto_ms, 20000);
        QCOMPARE(r.espera_descarga_ms, 60000);
        // 200 * 1024 * 1024 is 209715200 bytes; the field is 64 bits wide, hence the qint64
        // factor.
        QCOMPARE(r.tamano_maximo, qint64(200) * 1024 * 1024);
    }

    // Follows the record of an attempted update through its life: written, recognised, kept while
    // its version is newer than the installed one, and forgotten once it is not.
    void intento_round_trip()
    {
        QCOMPARE(_archivo_intento(), ruta(datos.path()) / "Orbek Soft" / "Brisvane" / "actualizacion.json");
        marcar_intento("1.0.9");
        // The file is compared to the byte, including the blank after the colon and the lack of a
        // final newline.
        QCOMPARE(leer(_archivo_intento()), std::string(R"({"version": "1.0.9"})"));
        QVERIFY(ya_intentada("1.0.9"));
        QVERIFY(!ya_intentada("1.0.10"));
        olvidar_intento_viejo();
        QVERIFY(fs::exists(_archivo_intento())); // still newer: kept

        marcar_intento(QString::fromUtf8("1.0.9-ñ"));
        QCOMPARE(leer(_archivo_intento()), std::string(R"({"version": "1.0.9-\u00f1"})"));
        QVERIFY(!ya_intentada(QString::fromUtf8("1.0.9-ñ"))); // no version
        olvidar_intento_viejo();
        // A recorded text that is no version can never count as newer, so it is cleared away like
        // an outdated one.
        QVERIFY(!fs::exists(_archivo_intento()));

        marcar_intento("1.0.8");
        QVERIFY(!ya_intentada("1.0.8")); // not newer than the installed version
        olvidar_intento_viejo();
        QVERIFY(!fs::exists(_archivo_intento()));
    }

    // The reader has to cope with any content: JSON of another shape and broken JSON both mean
    // "not attempted", and unknown members are skipped.
    void intento_read_leniently()
    {
        escribir(_archivo_intento(), "[\"1.0.9\"]");
        QVERIFY(!ya_intentada("1.0.9"));
        olvidar_intento_viejo();
        // The difference from the record cleared in the previous test is that there a version
        // member existed and was not newer; here the root is an array and has no such member.
        QVERIFY(fs::exists(_archivo_intento())); // names no version: left alone
        escribir(_archivo_intento(), "{\"version\": ");
        QVERIFY(!ya_intentada("1.0.9"));
        escribir(_archivo_intento(), "{\"otro\": 1, \"version\": \"1.0.9\"}");
        QVERIFY(ya_intentada("1.0.9"));
        // Writing replaces the whole file, so the unknown member "otro" from the line above is
        // gone afterwards.
        marcar_intento("1.0.10");
        QCOMPARE(leer(_archivo_intento()), std::string(R"({"version": "1.0.10"})"));
    }

    void script_text()
    {
        // Each of the five characters that end a PowerShell single-quoted text is doubled; brackets in a
        // user's name stay plain characters (the paths are used literally).
        const QString instalador =
            QString::fromUtf8("C:\\Users\\O'Brien [x]\\Temp\\Brisvane-actualizacion.exe");
        const QString programa = QString::fromUtf8("C:\\Programas\\a‘b’c‚d‛e\\brisvane.exe");
        const QString registro = QString::fromUtf8("C:\\Users\\O'Brien [x]\\AppData\\actualizacion.log");
        const QString huella = QString(64, 'A');
        const QString esperado = QString::fromUtf8(
            "$ErrorActionPreference = 'Stop'\n"
            "$proceso = 4242\n"
            "$instalador = 'C:\\Users\\O''Brien [x]\\Temp\\Brisvane-actualizacion.exe'\n"
            "$huella = 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA'\n"
            "$programa = 'C:\\Programas\\a‘‘b’’c‚‚d‛‛e\\brisvane.exe'\n"
            "$registro = 'C:\\Users\\O''Brien [x]\\AppData\\actualizacion.log'\n"
            "function Anotar($texto) {\n"
            "  try {\n"
            "    Add-Content -LiteralPath $registro -Encoding UTF8 -Value "
            "((Get-Date).ToUniversalTime().ToString('s') + 'Z traspaso: ' + $texto)\n"
            "  } catch {\n"
            "  }\n"
            "}\n"
            "while (Get-Process -Id $proceso -ErrorAction SilentlyContinue) {\n"
            "  Start-Sleep -Milliseconds 400\n"
            "}\n"
            "Start-Sleep -Seconds 1\n"
            "try {\n"
            "  $cerrojo = [System.IO.File]::Open($instalador, 'Open', 'Read', 'Read')\n"
            "} catch {\n"
            "  Anotar ('no se pudo abrir el instalador: ' + $_.Exception.Message)\n"
            "  exit 1\n"
            "}\n"
            "try {\n"
            "  if ((Get-FileHash -LiteralPath $instalador -Algorithm SHA256).Hash -ne $huella) {\n"
            "    Anotar 'el instalador cambió después de comprobarse; no se inició'\n"
            "    exit 2\n"
            "  }\n"
            "  $inicio = New-Object System.Diagnostics.ProcessStartInfo\n"
            "  $inicio.FileName = $instalador\n"
            "  $inicio.Arguments = '/SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS "
            "/FORCECLOSEAPPLICATIONS'\n"
            "  $inicio.Verb = 'runas'\n"
            "  $inicio.UseShellExecute = $true\n"
            "  $instalacion = [System.Diagnostics.Process]::Start($inicio)\n"
            "  $instalacion.WaitForExit()\n"
            "} catch {\n"
            "  Anotar ('no se pudo iniciar el instalador: ' + $_.Exception.Message)\n"
            "  exit 1\n"
            "} finally {\n"
            "  $cerrojo.Dispose()\n"
            "}\n"
            "if ($instalacion.ExitCode -eq 0) {\n"
            "  [System.Diagnostics.Process]::Start($programa) | Out-Null\n"
            "} else {\n"
            "  Anotar ('el instalador terminó con el estado ' + $instalacion.ExitCode)\n"
            "}");
        QCOMPARE(_guion(instalador, programa, 4242, huella, registro), esperado);
    }

    // The script the program writes for a checked installer carries that file's own SHA-256 and compares it,
    // with the file held, before anything is started; a file swapped after the check differs and is never
    // started. PowerShell is absent here (and under Wine), so the script's order is what is checked.
    void lanzar_writes_script_and_fails_without_powershell()
    {
#if defined(_WIN32)
        // Windows PowerShell is looked for in the system folder only, never on the search path: where it
        // exists (not under Wine) the hand-over would really start.
        if (QFileInfo::exists(QString::fromLocal8Bit(qgetenv("SystemRoot")) +
                              "/System32/WindowsPowerShell/v1.0/powershell.exe"))
            QSKIP("Windows PowerShell is installed here");
#endif
        const fs::path instalador = tmp() / "Brisvane-actualizacion.exe";
        const QByteArray bytes = instalador_de_prueba("1.0.9", 1000000);
        escribir(instalador, bytes.toStdString());
        RedActualizacion r = red();
        const auto huella = _huella_verificada(instalador, "1.0.9", r);
        QVERIFY(huella);
        QCOMPARE(*huella, QString::fromLatin1(
                              QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toUpper()));
        // Only a thumbprint in Get-FileHash's form is handed over.
        QVERIFY(!lanzar(instalador, huella->toLower()));
        QVERIFY(!lanzar(instalador, QString()));
        QVERIFY(!fs::exists(tmp() / "brisvane-actualizar.ps1"));
#if !defined(_WIN32)
        // Something planted at the script's name is replaced, never written through. (Wine cannot make
        // symbolic links, and Windows needs a privilege for them.)
        const fs::path ajeno = ruta(datos.path()) / "ajeno.txt";
        escribir(ajeno, "ajeno");
        fs::create_symlink(ajeno, tmp() / "brisvane-actualizar.ps1");
#endif
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", temporal.path().toUtf8()); // no PowerShell here
        const bool iniciado = lanzar(instalador, *huella);
        qputenv("PATH", path);
        QVERIFY(!iniciado);
#if !defined(_WIN32)
        QCOMPARE(leer(ajeno), std::string("ajeno"));
#endif
        QVERIFY(fs::is_regular_file(fs::symlink_status(tmp() / "brisvane-actualizar.ps1")));

        const std::string texto = leer(tmp() / "brisvane-actualizar.ps1");
        QVERIFY(texto.rfind("\xEF\xBB\xBF", 0) == 0); // read as UTF-8 by Windows PowerShell
        const QString guion = QString::fromUtf8(texto.substr(3));
        const QStringList lineas = guion.split('\n');
        QCOMPARE(lineas.size(), 45);
        QVERIFY(!guion.endsWith('\n'));
        QCOMPARE(lineas[1], "$proceso = " + QString::number(QCoreApplication::applicationPid()));
        // Paths in the system's own form (backslashes on Windows).
        QCOMPARE(lineas[2], "$instalador = '" +
                                QDir::toNativeSeparators(temporal.path() + "/Brisvane-actualizacion.exe") +
                                "'");
        QCOMPARE(lineas[3], "$huella = '" + *huella + "'");
        QCOMPARE(lineas[4],
                 "$programa = '" + QDir::toNativeSeparators(QCoreApplication::applicationFilePath()) + "'");
        QCOMPARE(lineas[5],
                 "$registro = '" +
                     QDir::toNativeSeparators(QString::fromStdU16String(_archivo_registro().u16string())) +
                     "'");

        // The file is swapped after the check: its hash is no longer the script's, and in the script the
        // hold and the comparison come before the only start of the installer, whose refusal ends the
        // script without starting anything.
        escribir(instalador, instalador_de_prueba("1.1.0", 1000000).toStdString());
        const QString nueva = QString::fromLatin1(
            QCryptographicHash::hash(QByteArray::fromStdString(leer(instalador)), QCryptographicHash::Sha256)
                .toHex()
                .toUpper());
        QVERIFY(nueva != *huella);
        auto linea = [&](const QString& empieza) {
            for (qsizetype i = 0; i < lineas.size(); ++i)
                if (lineas[i].trimmed().startsWith(empieza))
                    return i;
            return qsizetype(-1);
        };
        const qsizetype cerrojo =
            linea("$cerrojo = [System.IO.File]::Open($instalador, 'Open', 'Read', 'Read')");
        const qsizetype comparacion =
            linea("if ((Get-FileHash -LiteralPath $instalador -Algorithm SHA256).Hash -ne $huella) {");
        const qsizetype inicio = linea("$instalacion = [System.Diagnostics.Process]::Start($inicio)");
        const qsizetype suelta = linea("$cerrojo.Dispose()");
        QVERIFY(cerrojo > 0 && cerrojo < comparacion && comparacion < inicio && inicio < suelta);
        QCOMPARE(lineas[comparacion + 2].trimmed(), "exit 2");
        QCOMPARE(guion.count("Start($inicio)"), 1);
    }

    // While the last check before the hand-over runs, nobody can change, rename or delete the installer
    // (Windows); a check that fails records its reason.
    void last_check_holds_the_installer()
    {
        const fs::path instalador = tmp() / "Brisvane-actualizacion.exe";
        escribir(instalador, instalador_de_prueba("1.0.9", 1000000).toStdString());
        RedActualizacion r = red();
        bool escribible = true;
        bool renombrable = true;
        r.verificar = [&](const fs::path& p) {
            QFile f(QString::fromStdU16String(p.u16string()));
            escribible = f.open(QIODevice::ReadWrite);
            f.close();
            std::error_code ec;
            fs::rename(p, p.parent_path() / "otro.exe", ec);
            renombrable = !ec;
            if (renombrable)
                fs::rename(p.parent_path() / "otro.exe", p, ec);
            return true;
        };
        QVERIFY(_huella_verificada(instalador, "1.0.9", r));
#if defined(_WIN32)
        QVERIFY(!escribible);
        QVERIFY(!renombrable);
#endif
        QVERIFY(!_huella_verificada(instalador, "1.0.10", r));
        QCOMPARE(QString::fromStdString(_leer_intento()["fallo"]["version"].get<std::string>()), "1.0.10");
        QVERIFY(!_huella_verificada(tmp() / "no-existe.exe", "1.0.9", r));
    }

    // A stand-in PowerShell on the search path records how and where it was started.
    void powershell_gets_arguments_and_path_only_by_variable()
    {
#if defined(_WIN32)
        QSKIP("the stand-in PowerShell is a shell script, which Windows cannot start");
#endif
        const QString bin = datos.path() + "/bin";
        QDir().mkpath(bin);
        const QString registro = datos.path() + "/registro.txt";
        QFile falso(bin + "/powershell");
        QVERIFY(falso.open(QIODevice::WriteOnly));
        falso.write(
            "#!/bin/sh\n{ for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; "
            "printf 'SETUP=%s\\n' \"$BRISVANE_SETUP\"; printf 'PWD=%s\\n' \"$(pwd)\"; } > \"$REGISTRO.tmp\"\n"
            "mv \"$REGISTRO.tmp\" \"$REGISTRO\"\n");
        falso.close();
        falso.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", bin.toUtf8() + ":" + path);
        qputenv("REGISTRO", registro.toUtf8());

        fs::create_directory(tmp() / "d");
        const fs::path archivo = tmp() / "d" / "a b'c.exe";
        const bool desbloqueado = _desbloquear(archivo);
        const std::string uno = leer(registro.toStdString());
        QFile::remove(registro);
        const bool iniciado = lanzar(archivo, QString(64, 'F'));
        QTRY_VERIFY(QFile::exists(registro));
        const std::string dos = leer(registro.toStdString());
        qputenv("PATH", path);
        qunsetenv("REGISTRO");

        QVERIFY(desbloqueado);
        QCOMPARE(uno, "[-NoProfile]\n[-Command]\n[Unblock-File -LiteralPath $env:BRISVANE_SETUP]\nSETUP=" +
                          archivo.string() + "\nPWD=" + tmp().string() + "\n");
        QVERIFY(iniciado);
        QCOMPARE(dos, "[-NoProfile]\n[-ExecutionPolicy]\n[Bypass]\n[-File]\n[" +
                          (tmp() / "d" / "brisvane-actualizar.ps1").string() +
                          "]\nSETUP=\nPWD=" + tmp().string() + "\n");
    }

    void consultar_data()
    {
        // SITIO is a placeholder, because QtTest builds the table before init() has started the
        // server whose port belongs in the address. An empty expected version means that no offer
        // may come back.
        QTest::addColumn<QByteArray>("manifiesto");
        QTest::addColumn<int>("estado");
        QTest::addColumn<QString>("version");
        const QByteArray url = "\"url\": \"SITIO/descargas/Brisvane.exe\"";
        QTest::newRow("newer") << "{\"version\": \"1.0.9\", " + url + "}" << 200 << "1.0.9";
        QTest::newRow("blanks trimmed")
            << QByteArray("{\"version\": \" 1.1\\n\", \"url\": \" SITIO/a.EXE \"}") << 200 << "1.1";
        // A JSON number is accepted and read as text: 1.1 becomes "1.1", which is two numbers and
        // newer than 1.0.8.
        QTest::newRow("number as version") << "{\"version\": 1.1, " + url + "}" << 200 << "1.1";
        QTest::newRow("other members ignored")
            << "{\"notas\": [1], \"version\": \"1.0.8.1\", " + url + "}" << 200 << "1.0.8.1";
        QTest::newRow("same version") << "{\"version\": \"1.0.8\", " + url + "}" << 200 << "";
        QTest::newRow("older") << "{\"version\": \"1.0.7\", " + url + "}" << 200 << "";
        QTest::newRow("no version") << "{" + url + "}" << 200 << "";
        QTest::newRow("no url") << QByteArray("{\"version\": \"1.0.9\"}") << 200 << "";
        QTest::newRow("null url") << QByteArray("{\"version\": \"1.0.9\", \"url\": null}") << 200 << "";
        QTest::newRow("http url") << QByteArray(
                                         "{\"version\": \"1.0.9\", \"url\": \"http://127.0.0.1/a.exe\"}")
                                  << 200 << "";
        QTest::newRow("msi url") << QByteArray("{\"version\": \"1.0.9\", \"url\": \"SITIO/a.msi\"}") << 200
                                 << "";
        QTest::newRow("foreign host")
            << QByteArray("{\"version\": \"1.0.9\", \"url\": \"https://localhost/a.exe\"}") << 200 << "";
        QTest::newRow("array") << "[{\"version\": \"1.0.9\", " + url + "}]" << 200 << "";
        QTest::newRow("malformed") << "{\"version\": \"1.0.9\", " + url << 200 << "";
        // The byte 0xFF occurs nowhere in valid UTF-8, so the whole manifest is refused and not
        // patched with a replacement character.
        QTest::newRow("bad UTF-8") << "{\"version\": \"1.0.9\xff\", " + url + "}" << 200 << "";
        // The body is the same as in the "newer" row, so the status alone causes the refusal.
        QTest::newRow("error status") << "{\"version\": \"1.0.9\", " + url + "}" << 500 << "";
    }
    void consultar()
    {
        QFETCH(QByteArray, manifiesto);
        QFETCH(int, estado);
        QFETCH(QString, version);
        manifiesto.replace("SITIO", servidor->url("").toUtf8());
        Respuesta r = cuerpo(manifiesto);
        r.estado = estado;
        servidor->responder("/descargas/version.json", r);

        const auto oferta = brisvane::consultar(red());
        // Exactly one request, also in the failing rows: a bad answer is not retried.
        QCOMPARE(servidor->pedidos(), QStringList{"/descargas/version.json"});
        // value(0) yields an empty array if no request arrived, where indexing would abort the
        // run.
        QCOMPARE(servidor->agentes().value(0), QByteArray("Brisvane"));
        QCOMPARE(oferta.has_value(), !version.isEmpty());
        if (oferta) {
            QCOMPARE(oferta->version, version);
            QVERIFY(_url_de_instalador(oferta->url, "127.0.0.1"));
        }
    }

    void consultar_follows_redirects_but_not_to_http()
    {
        Respuesta mover;
        mover.estado = 302;
        // A relative address is resolved against the manifest's own, so it stays on https and on
        // the same host.
        mover.cabeceras = {{"Location", "/movido/version.json"}};
        servidor->responder("/descargas/version.json", mover);
        servidor->responder("/movido/version.json", cuerpo("{\"version\": \"1.0.9\", \"url\": \"" +
                                                           servidor->url("/a.exe").toUtf8() + "\"}"));
        const auto oferta = brisvane::consultar(red());
        QVERIFY(oferta);
        QCOMPARE(oferta->version, "1.0.9");

        // Host and port stay the same and the scheme alone drops to http, which makes the whole
        // query fail.
        mover.cabeceras = {
            {"Location", "http://127.0.0.1:" + QByteArray::number(servidor->serverPort()) + "/m"}};
        servidor->responder("/descargas/version.json", mover);
        QVERIFY(!brisvane::consultar(red()));
    }

    void consultar_fails_quietly()
    {
        // A manifest that would yield an offer, so that the first refusal can come only from the
        // certificate.
        servidor->responder("/descargas/version.json", cuerpo("{\"version\": \"1.0.9\", \"url\": \"" +
                                                              servidor->url("/a.exe").toUtf8() + "\"}"));
        RedActualizacion desconfiada = red();
        desconfiada.autoridades.clear(); // the platform's normal checks refuse the test certificate
        QVERIFY(!brisvane::consultar(desconfiada));

        Respuesta muda;
        // The server accepts the request and says nothing, which leaves the 500 ms time-out of
        // red() to end the wait.
        muda.callar = true;
        servidor->responder("/descargas/version.json", muda);
        QVERIFY(!brisvane::consultar(red()));

        RedActualizacion nadie = red();
        nadie.manifiesto = "https://127.0.0.1:1/descargas/version.json";
        QVERIFY(!brisvane::consultar(nadie));
    }

    void descargar_reports_progress_and_keeps_the_installer()
    {
        const qint64 n = 27000000; // more than 100 blocks of 256 KiB
        const QByteArray bytes = instalador_de_prueba("1.0.9", n);
        servidor->responder("/a.exe", cuerpo(bytes));
        QList<int> avances;
        QList<fs::path> verificados;
        RedActualizacion r = red();
        // A long download on a busy machine: the short inactivity time-out of the other cases could fire.
        r.espera_descarga_ms = 10000;
        r.verificar = [&](const fs::path& p) {
            verificados.append(p);
            return true;
        };
        const auto hecho = descargar(
            servidor->url("/a.exe"), "1.0.9", [&](int p) { avances.append(p); }, r);
        QVERIFY(hecho);
        es_descarga(*hecho);
        // Checked while it still has the partial file's name.
        QCOMPARE(verificados, QList<fs::path>{hecho->parent_path() / "Brisvane-actualizacion.parcial"});
        QList<int> esperados;
        for (int p = 4; p <= 99; p += 5)
            esperados.append(p);
        QCOMPARE(avances, esperados);
        QVERIFY(leer(*hecho) == bytes.toStdString());
        QCOMPARE(fs::status(hecho->parent_path()).permissions() &
                     (fs::perms::group_all | fs::perms::others_all),
                 fs::perms::none);
#ifdef _WIN32
        // An access list of the folder's own, not its parent's: this user, the system and the
        // administrators. Wine keeps no access lists (it shows one made from the host's permissions).
        if (!under_wine()) {
            PSECURITY_DESCRIPTOR descriptor = nullptr;
            QCOMPARE(GetNamedSecurityInfoW(hecho->parent_path().c_str(), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                                           &descriptor),
                     DWORD(ERROR_SUCCESS));
            wchar_t* texto = nullptr;
            QVERIFY(ConvertSecurityDescriptorToStringSecurityDescriptorW(
                descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &texto, nullptr));
            const QString sddl = QString::fromWCharArray(texto);
            LocalFree(texto);
            LocalFree(descriptor);
            QVERIFY2(sddl.startsWith("D:P"), qPrintable(sddl));
            QCOMPARE(sddl.count("(A;"), 3);
            QVERIFY2(sddl.contains(";;;SY)") && sddl.contains(";;;BA)"), qPrintable(sddl));
        }
#endif
    }

    // One folder in the temporary folder, dated `horas` back, and what the clean-up leaves of it. Links lead
    // to a folder elsewhere, which must never lose anything.
    void old_download_folders_are_removed_data()
    {
        QTest::addColumn<QString>("nombre");
        QTest::addColumn<QString>("marca");  // the mark's text; "-" for none
        QTest::addColumn<QString>("enlace"); // where inside the folder a link to the other folder lies
        QTest::addColumn<int>("horas");
        QTest::addColumn<QStringList>("quedan"); // what is left of the folder; "*" for all of it
        const QString propia = QString::fromLatin1(TEXTO_MARCA);
        const QStringList todo{"*"};
        QTest::newRow("old download")
            << "Brisvane-actualizacion-vieja" << propia << "" << 25 << QStringList{};
        QTest::newRow("recent download") << "Brisvane-actualizacion-reciente" << propia << "" << 1 << todo;
        QTest::newRow("old folder without the mark") << "Brisvane-actualizacion-ajena"
                                                     << "-"
                                                     << "" << 25 << todo;
        QTest::newRow("old folder with another mark") << "Brisvane-actualizacion-otra"
                                                      << "otra"
                                                      << "" << 25 << todo;
        QTest::newRow("old folder of another name") << "otra-vieja" << propia << "" << 25 << todo;
        QTest::newRow("link inside an old download")
            << "Brisvane-actualizacion-enlace" << propia << "enlace" << 25 << QStringList{"enlace"};
        QTest::newRow("link deep inside an old download")
            << "Brisvane-actualizacion-honda" << propia << "a/b/enlace" << 25
            << QStringList{"a", "a/b", "a/b/enlace"};
    }
    void old_download_folders_are_removed()
    {
        QFETCH(QString, nombre);
        QFETCH(QString, marca);
        QFETCH(QString, enlace);
        QFETCH(int, horas);
        QFETCH(QStringList, quedan);
        const fs::path destino = ruta(datos.path()) / "destino";
        fs::create_directories(destino);
        escribir(destino / "dato", "dato");
        const fs::path carpeta = tmp() / nombre.toStdString();
        fs::create_directory(carpeta);
        escribir(carpeta / "Brisvane-actualizacion.exe", "instalador");
        if (marca != "-")
            escribir(carpeta / MARCA, marca.toStdString());
        // The link goes again after the test, whatever its outcome, so that later tests can empty the folder.
        const fs::path donde = carpeta / enlace.toStdString();
        struct Quitar {
            fs::path enlace;
            ~Quitar()
            {
                if (!enlace.empty())
                    quitar_enlace(enlace);
            }
        } quitar;
        if (!enlace.isEmpty()) {
            fs::create_directories(donde.parent_path());
            escribir(donde.parent_path() / "otro.txt", "otro");
            if (!enlazar_carpeta(donde, destino))
                QSKIP("this system makes no link to a folder here");
            quitar.enlace = donde;
        }
        envejecer(carpeta, horas);
        const QStringList antes = arbol(carpeta);

        _limpiar_descargas_viejas();
        QCOMPARE(arbol(carpeta), quedan == QStringList{"*"} ? antes : quedan);
        QCOMPARE(arbol(destino), QStringList{"dato"});
        QCOMPARE(leer(destino / "dato"), std::string("dato"));
    }

#if !defined(_WIN32)
    // A link by a download folder's name that leads to an old folder elsewhere: what it leads to stays.
    // (Windows needs a privilege for symbolic links.)
    void old_download_link_is_not_followed()
    {
        const fs::path destino = ruta(datos.path()) / "destino-enlazado";
        fs::create_directory(destino);
        escribir(destino / MARCA, TEXTO_MARCA);
        escribir(destino / "dato", "dato");
        envejecer(destino, 25);
        fs::create_directory_symlink(destino, tmp() / "Brisvane-actualizacion-enlace");
        _limpiar_descargas_viejas();
        QCOMPARE(leer(destino / "dato"), std::string("dato"));
        QVERIFY(fs::is_symlink(tmp() / "Brisvane-actualizacion-enlace"));
    }
#endif

    void descargar_without_length_reports_nothing()
    {
        Respuesta r = instalador(1200000);
        // Without an announced length there is no total to take a percentage of; the download must
        // still succeed, just silently.
        r.sin_longitud = true;
        servidor->responder("/a.exe", r);
        QList<int> avances;
        const auto hecho = descargar(
            servidor->url("/a.exe"), "1.0.9.0", [&](int p) { avances.append(p); }, red());
        QVERIFY(hecho);
        QVERIFY(avances.isEmpty());
        QCOMPARE(fs::file_size(*hecho), 1200000u);
    }

    // The floor is a decimal million bytes and belongs to the accepted side.
    void descargar_size_floor_data()
    {
        QTest::addColumn<qint64>("tamano");
        QTest::addColumn<bool>("aceptado");
        QTest::newRow("one byte short") << qint64(999999) << false;
        QTest::newRow("exactly the floor") << qint64(1000000) << true;
    }
    void descargar_size_floor()
    {
        QFETCH(qint64, tamano);
        QFETCH(bool, aceptado);
        servidor->responder("/a.exe", instalador(tamano));
        // The empty braces are an empty progress function, which callers may pass when they want
        // no reports.
        const auto hecho = descargar(servidor->url("/a.exe"), "1.0.9", {}, red());
        QCOMPARE(hecho.has_value(), aceptado);
        // The one entry left after success is the download's own folder; after a refusal that
        // folder must be gone too, not just the file in it.
        QCOMPARE(restos().size(), aceptado ? 1 : 0);
    }

    void descargar_failures_leave_nothing_data()
    {
        QTest::addColumn<Respuesta>("respuesta");
        QTest::addColumn<bool>("confiar");
        // Each row starts from an installer that would be accepted, 1500000 bytes and the right
        // version, and spoils one thing, so the refusal has one possible cause.
        Respuesta r = instalador(1500000);
        r.estado = 404;
        QTest::newRow("error status") << r << true;
        r = instalador(1500000);
        r.longitud = "mucho";
        QTest::newRow("length not a number") << r << true;
        r = instalador(1500000);
        r.parar_en = 600000;
        QTest::newRow("stalls in the body") << r << true;
        r = instalador(1500000);
        r.sin_longitud = true;
        r.parar_en = 600000;
        QTest::newRow("stalls without length") << r << true;
        // The connection ends before the announced length: what came is refused, whatever the error.
        r = instalador(1500000);
        // 1200000 bytes is above the floor of 1000000, so the size floor cannot explain the
        // refusal; what counts is the 300000 bytes missing from the announced length.
        r.cortar_en = 1200000;
        QTest::newRow("closed in the body") << r << true;
        QTest::newRow("untrusted certificate") << instalador(1500000) << false;
        // Each target breaks one rule for installer addresses: a foreign host, plain http, a wrong
        // ending, and a host that merely begins like the site. PORT is filled in once the server
        // runs.
        for (const char* destino : {"https://localhost:PORT/b.exe", "http://127.0.0.1:PORT/b.exe", "/b.msi",
                                    "https://127.0.0.1.evil.com:PORT/b.exe"}) {
            r = Respuesta{};
            r.estado = 302;
            r.cabeceras = {{"Location", destino}};
            QTest::newRow(qPrintable(QStringLiteral("redirect to %1").arg(destino))) << r << true;
        }
    }
    void descargar_failures_leave_nothing()
    {
        QFETCH(Respuesta, respuesta);
        QFETCH(bool, confiar);
        for (auto& [nombre, valor] : respuesta.cabeceras)
            valor.replace("PORT", QByteArray::number(servidor->serverPort()));
        servidor->responder("/a.exe", respuesta);
        // The redirect targets hold good installers, so wrongly following a redirect would show up
        // as a second request or a successful download.
        servidor->responder("/b.exe", instalador(1500000));
        servidor->responder("/b.msi", instalador(1500000));
        RedActualizacion r = red();
        if (!confiar)
            r.autoridades.clear();
        QVERIFY(!descargar(servidor->url("/a.exe"), "1.0.9", {}, r));
        QCOMPARE(restos(), QStringList{});
        // A refused redirect is never followed; an untrusted server never sees the request.
        QCOMPARE(servidor->pedidos(), confiar ? QStringList{"/a.exe"} : QStringList{});
    }

    void descargar_follows_redirect_on_the_site()
    {
        Respuesta mover;
        mover.estado = 301;
        // The new address is judged by the same rule as the first: same host, https, and .exe in
        // any letter case.
        mover.cabeceras = {{"Location", "/descargas/Brisvane-1.0.9.EXE"}};
        servidor->responder("/a.exe", mover);
        servidor->responder("/descargas/Brisvane-1.0.9.EXE", instalador(1000000));
        const auto hecho = descargar(servidor->url("/a.exe"), "1.0.9", {}, red());
        QVERIFY(hecho);
        QCOMPARE(servidor->pedidos(), (QStringList{"/a.exe", "/descargas/Brisvane-1.0.9.EXE"}));
        QCOMPARE(fs::file_size(*hecho), 1000000u);
    }

    // A refused download is reported in the window as any failed download; its real reason goes to the
    // attempt file, beside the attempt already recorded, and to the log, which keeps its last lines.
    void download_failure_reason_is_recorded()
    {
        marcar_intento("1.0.10");
        std::string viejo;
        for (size_t i = 0; i < LINEAS_DE_REGISTRO + 50; ++i)
            viejo += "linea " + std::to_string(i) + "\n";
        escribir(_archivo_registro(), viejo);
        servidor->responder("/a.exe", instalador(1200000, "1.1.0"));
        QVERIFY(!descargar(servidor->url("/a.exe"), "1.0.9", {}, red()));
        QCOMPARE(restos(), QStringList{});

        const nlohmann::ordered_json intento = _leer_intento();
        QCOMPARE(QString::fromStdString(intento.value("version", "")), "1.0.10");
        QVERIFY(ya_intentada("1.0.10"));
        QVERIFY(!ya_intentada("1.0.9"));
        const QString motivo = QString::fromStdString(intento["fallo"].value("motivo", ""));
        QCOMPARE(QString::fromStdString(intento["fallo"].value("version", "")), "1.0.9");
        QVERIFY2(motivo.contains("1.1.0.0") && motivo.contains("1.0.9"), qPrintable(motivo));

        const QStringList registro =
            QString::fromStdString(leer(_archivo_registro())).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(registro.size(), qsizetype(LINEAS_DE_REGISTRO));
        QVERIFY2(registro.last().endsWith(QString::fromUtf8(" versión 1.0.9: ") + motivo),
                 qPrintable(registro.last()));
        QCOMPARE(registro.first(), QString("linea 51"));
        std::error_code ec;
        fs::remove(_archivo_registro(), ec);
    }

    void descargar_refuses_address_without_request()
    {
        // A good installer is on offer at the .msi address, so the refusal must come from the
        // address. The other calls fail on the host and on a version that cannot be read, each
        // before a connection or a folder is made.
        servidor->responder("/a.msi", instalador(1000000));
        QVERIFY(!descargar(servidor->url("/a.msi"), "1.0.9", {}, red()));
        QVERIFY(!descargar(servidor->url("/a.exe", "localhost"), "1.0.9", {}, red()));
        QVERIFY(!descargar(servidor->url("/a.exe"), "1.0.9-rc1", {}, red()));
        QVERIFY(servidor->pedidos().isEmpty());
        QCOMPARE(restos(), QStringList{});
    }

    void unverified_installer_is_deleted()
    {
        servidor->responder("/a.exe", instalador(1000000));
        RedActualizacion r = red();
        r.verificar = RedActualizacion().verificar; // the system's check: none exists here
        QVERIFY(!descargar(servidor->url("/a.exe"), "1.0.9", {}, r));
        // The request was made, so the refusal came after the download, at the verification.
        QCOMPARE(servidor->pedidos(), QStringList{"/a.exe"});
        QCOMPARE(restos(), QStringList{});

        r.verificar = [](const fs::path&) { return false; };
        servidor->responder("/a.exe", instalador(1000000));
        QVERIFY(!descargar(servidor->url("/a.exe"), "1.0.9", {}, r));
        QCOMPARE(restos(), QStringList{});
    }
};

// Creates a QCoreApplication, so no display is needed, yet there is an event loop for the network
// code and a value for applicationFilePath().
QTEST_GUILESS_MAIN(TestActualizacion)
#include "test_actualizacion.moc"
