// SPDX-License-Identifier: AGPL-3.0-or-later
#include "models/actualizacion.h"

#include "models/settings.h"
#include "models/version_pe.h"
#include "platform/firma.h"
#include "support/https_server.h"
#include "support/instalador.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>
#include <sstream>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

using namespace brisvane;
using brisvane::test::HttpsServer;
using brisvane::test::instalador_de_prueba;
using brisvane::test::Respuesta;
namespace fs = std::filesystem;

Q_DECLARE_METATYPE(std::vector<std::uint64_t>)
using VersionLeida = std::optional<std::array<std::uint16_t, 4>>;
Q_DECLARE_METATYPE(VersionLeida)
Q_DECLARE_METATYPE(brisvane::test::Respuesta)

namespace {

std::string leer(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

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
    HANDLE h = CreateFileW(carpeta.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    QVERIFY(h != INVALID_HANDLE_VALUE);
    const bool hecho = SetFileTime(h, nullptr, nullptr, &antes);
    CloseHandle(h);
    QVERIFY(hecho);
#else
    fs::last_write_time(carpeta, fs::file_time_type::clock::now() - std::chrono::hours(horas));
#endif
}

} // namespace

class TestActualizacion : public QObject {
    Q_OBJECT

    QTemporaryDir datos;
    QTemporaryDir temporal;
    std::unique_ptr<HttpsServer> servidor;

    fs::path tmp() const { return ruta(temporal.path()); }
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
                 QStringList{"Brisvane-actualizacion.exe"});
    }

    // Settings that reach the local server and trust its certificate; verification passes unless replaced.
    RedActualizacion red(bool aceptar = true) const
    {
        RedActualizacion r;
        r.manifiesto = servidor->url("/descargas/version.json");
        r.sitio = QStringLiteral("127.0.0.1");
        r.autoridades = {HttpsServer::certificado()};
        r.espera_manifiesto_ms = 500;
        r.espera_descarga_ms = 500;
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
        return cuerpo(instalador_de_prueba(version, n));
    }

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("APPDATA", datos.path().toUtf8());
        qputenv("TMPDIR", temporal.path().toUtf8());
        qputenv("TEMP", temporal.path().toUtf8()); // Windows
        qputenv("TMP", temporal.path().toUtf8());
        QCOMPARE(QDir::tempPath(), temporal.path());
    }

    void init()
    {
        // The suites that need the test server.
        static const QStringList serving{"consultar", "consultar_follows_redirects_but_not_to_http",
                                         "descargar_reports_progress_and_keeps_the_installer",
                                         "descargar_without_length_reports_nothing", "descargar_size_floor",
                                         "descargar_failures_leave_nothing",
                                         "descargar_follows_redirect_on_the_site",
                                         "unverified_installer_is_deleted"};
        if (HttpsServer::cannot_serve() && serving.contains(QString::fromLatin1(QTest::currentTestFunction())))
            QSKIP(HttpsServer::cannot_serve());
        servidor = std::make_unique<HttpsServer>();
        QVERIFY(servidor->isListening());
        std::error_code ec;
        for (const QString& resto : restos())
            fs::remove_all(tmp() / resto.toStdString(), ec);
        fs::remove(_archivo_intento(), ec);
    }

    void numeros_data()
    {
        using V = std::vector<std::uint64_t>;
        QTest::addColumn<QString>("texto");
        QTest::addColumn<V>("numeros");
        QTest::newRow("three numbers") << "1.0.8" << V{1, 0, 8};
        QTest::newRow("two, padded to three") << "1.1" << V{1, 1, 0};
        QTest::newRow("four numbers kept") << "1.0.8.0" << V{1, 0, 8, 0};
        QTest::newRow("nine digits") << "123456789.0" << V{123456789, 0, 0};
        QTest::newRow("ten digits") << "1234567890.0" << V{};
        QTest::newRow("one number") << "2" << V{};
        QTest::newRow("five numbers") << "1.0.8.0.1" << V{};
        QTest::newRow("empty text") << "" << V{};
        QTest::newRow("pre-release") << "1.0.8-rc1" << V{};
        QTest::newRow("empty piece") << "1..8" << V{};
        QTest::newRow("letter prefix") << "v1.0" << V{};
        QTest::newRow("sign") << "+1.0" << V{};
        QTest::newRow("blank") << " 1.0.9" << V{};
        QTest::newRow("bar and path") << "1.0.9|C:/x.exe" << V{};
        QTest::newRow("markup") << "<b>1.0.9</b>" << V{};
        QTest::newRow("digits of another script") << QString::fromUtf8("1.٣.4") << V{};
    }
    void numeros()
    {
        QFETCH(QString, texto);
        QFETCH(std::vector<std::uint64_t>, numeros);
        QCOMPARE(_numeros(texto), numeros);
    }

    void mas_nueva_data()
    {
        QTest::addColumn<QString>("remota");
        QTest::addColumn<QString>("local");
        QTest::addColumn<bool>("nueva");
        QTest::newRow("same") << "1.0.8"
                              << "1.0.8" << false;
        QTest::newRow("older") << "1.0.7"
                               << "1.0.8" << false;
        QTest::newRow("two-digit patch") << "1.0.10"
                                         << "1.0.8" << true;
        QTest::newRow("minor") << "1.1"
                               << "1.0.8" << true;
        QTest::newRow("major") << "2.0"
                               << "1.0.8" << true;
        QTest::newRow("fourth zero is the same") << "1.0.8.0"
                                                 << "1.0.8" << false;
        QTest::newRow("fourth number") << "1.0.8.1"
                                       << "1.0.8" << true;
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
        QVERIFY(!es_mas_nueva("1.0.8"));
        QVERIFY(es_mas_nueva("1.0.9"));
        QVERIFY(misma_version("1.0.9", "1.0.9.0"));
        QVERIFY(!misma_version("1.0.9", "1.0.9.1"));
        QVERIFY(!misma_version("1.0.9-rc1", "1.0.9-rc1"));
    }

    // The version resource read from real Windows executables, whole and damaged.
    void version_de_ejecutable_data()
    {
        using R = VersionLeida;
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<R>("version");
        const QByteArray exe = instalador_de_prueba("1.0.9", 0);
        QTest::newRow("installer") << exe << R{{1, 0, 9, 0}};
        QTest::newRow("with data after the image")
            << instalador_de_prueba("1.1.0", 300000) << R{{1, 1, 0, 0}};
        QTest::newRow("cut in half") << exe.left(exe.size() / 2) << R{};
        QTest::newRow("headers only") << exe.left(1024) << R{};
        QByteArray lejos = exe;
        lejos[0x3C] = '\xF0';
        lejos[0x3F] = '\xFF';
        QTest::newRow("header offset past the end") << lejos << R{};
        QByteArray sin_firma = exe;
        const qsizetype fija = sin_firma.indexOf(QByteArray("\xBD\x04\xEF\xFE", 4));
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
        escribir(p, bytes.toStdString());
        QCOMPARE(brisvane::version_de_ejecutable(p), version);
    }

    void huellas_data()
    {
        QTest::addColumn<QString>("lista");
        QTest::addColumn<bool>("admitida");
        // The thumbprint checked is 00 01 02 ... 1f.
        const QString propia = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
        const QString otra = "ff" + propia.mid(2);
        QTest::newRow("no list accepts any") << "" << true;
        QTest::newRow("blanks only") << "  ;, " << true;
        QTest::newRow("listed") << propia << true;
        QTest::newRow("upper case with colons") << "00:01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:"
                                                   "13:14:15:16:17:18:19:1A:1B:1C:1D:1E:1F"
                                                << true;
        QTest::newRow("second of two") << otra + "; " + propia.toUpper() << true;
        QTest::newRow("another certificate") << otra << false;
        QTest::newRow("a prefix is not enough") << propia.left(40) << false;
        QTest::newRow("longer") << propia + "00" << false;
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

    void regla_de_instalador_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("valida");
        QTest::newRow("plain") << "https://sitio.example/descargas/Brisvane-1.0.9.exe" << true;
        QTest::newRow("upper-case host and scheme") << "HTTPS://SITIO.Example/a.exe" << true;
        QTest::newRow("upper-case .EXE") << "https://sitio.example/a.EXE" << true;
        QTest::newRow("port") << "https://sitio.example:8443/a.exe" << true;
        QTest::newRow("query after .exe") << "https://sitio.example/a.exe?v=2#x" << true;
        QTest::newRow("user information is not the host") << "https://evil.com@sitio.example/a.exe" << true;
        QTest::newRow("plain http") << "http://sitio.example/a.exe" << false;
        QTest::newRow("other scheme") << "ftp://sitio.example/a.exe" << false;
        QTest::newRow("subdomain") << "https://www.sitio.example/a.exe" << false;
        QTest::newRow("host as prefix") << "https://sitio.example.evil.com/a.exe" << false;
        QTest::newRow("host as suffix") << "https://evilsitio.example/a.exe" << false;
        QTest::newRow("host in user information") << "https://sitio.example@evil.com/a.exe" << false;
        QTest::newRow("host in path") << "https://evil.com/sitio.example/a.exe" << false;
        QTest::newRow("trailing dot") << "https://sitio.example./a.exe" << false;
        QTest::newRow("msi") << "https://sitio.example/a.msi" << false;
        QTest::newRow(".exe only in query") << "https://sitio.example/a?f=b.exe" << false;
        QTest::newRow(".exe only in fragment") << "https://sitio.example/a#b.exe" << false;
        QTest::newRow("no host") << "https:///a.exe" << false;
        QTest::newRow("relative") << "/a.exe" << false;
        QTest::newRow("unparsable") << "https://sitio.example:99999999/a.exe" << false;
        QTest::newRow("empty") << "" << false;
    }
    void regla_de_instalador()
    {
        QFETCH(QString, url);
        QFETCH(bool, valida);
        QCOMPARE(_url_de_instalador(url, "sitio.example"), valida);
    }

    void build_settings_are_the_defaults()
    {
        const RedActualizacion r;
        QCOMPARE(r.manifiesto, QString::fromUtf8(MANIFIESTO));
        QCOMPARE(r.sitio, QString::fromUtf8(_SITIO));
        QVERIFY(r.manifiesto.endsWith("/descargas/version.json"));
        QVERIFY(r.manifiesto.startsWith("https://" + r.sitio + "/"));
        QCOMPARE(r.espera_manifiesto_ms, 20000);
        QCOMPARE(r.espera_descarga_ms, 60000);
        QCOMPARE(r.tamano_maximo, qint64(200) * 1024 * 1024);
    }

    void intento_round_trip()
    {
        QCOMPARE(_archivo_intento(), ruta(datos.path()) / "Orbek Soft" / "Brisvane" / "actualizacion.json");
        marcar_intento("1.0.9");
        QCOMPARE(leer(_archivo_intento()), std::string(R"({"version": "1.0.9"})"));
        QVERIFY(ya_intentada("1.0.9"));
        QVERIFY(!ya_intentada("1.0.10"));
        olvidar_intento_viejo();
        QVERIFY(fs::exists(_archivo_intento())); // still newer: kept

        marcar_intento(QString::fromUtf8("1.0.9-ñ"));
        QCOMPARE(leer(_archivo_intento()), std::string(R"({"version": "1.0.9-\u00f1"})"));
        QVERIFY(!ya_intentada(QString::fromUtf8("1.0.9-ñ"))); // no version
        olvidar_intento_viejo();
        QVERIFY(!fs::exists(_archivo_intento()));

        marcar_intento("1.0.8");
        QVERIFY(!ya_intentada("1.0.8")); // not newer than the installed version
        olvidar_intento_viejo();
        QVERIFY(!fs::exists(_archivo_intento()));
    }

    void intento_read_leniently()
    {
        escribir(_archivo_intento(), "[\"1.0.9\"]");
        QVERIFY(!ya_intentada("1.0.9"));
        olvidar_intento_viejo();
        QVERIFY(fs::exists(_archivo_intento())); // names no version: left alone
        escribir(_archivo_intento(), "{\"version\": ");
        QVERIFY(!ya_intentada("1.0.9"));
        escribir(_archivo_intento(), "{\"otro\": 1, \"version\": \"1.0.9\"}");
        QVERIFY(ya_intentada("1.0.9"));
        marcar_intento("1.0.10");
        QCOMPARE(leer(_archivo_intento()), std::string(R"({"version": "1.0.10"})"));
    }

    void script_text()
    {
        // Each of the five characters that end a PowerShell single-quoted text is doubled.
        const QString instalador = QString::fromUtf8("C:\\Users\\O'Brien\\Temp\\Brisvane-actualizacion.exe");
        const QString programa = QString::fromUtf8("C:\\Programas\\a‘b’c‚d‛e\\brisvane.exe");
        const QString esperado =
            QString::fromUtf8("$ErrorActionPreference = 'Stop'\n"
                              "$proceso = 4242\n"
                              "while (Get-Process -Id $proceso -ErrorAction SilentlyContinue) {\n"
                              "  Start-Sleep -Milliseconds 400\n"
                              "}\n"
                              "Start-Sleep -Seconds 1\n"
                              "try {\n"
                              "  $instalacion = Start-Process -FilePath "
                              "'C:\\Users\\O''Brien\\Temp\\Brisvane-actualizacion.exe' "
                              "-ArgumentList '/SILENT','/SUPPRESSMSGBOXES','/NORESTART','/CLOSEAPPLICATIONS',"
                              "'/FORCECLOSEAPPLICATIONS' -Verb RunAs -Wait -PassThru\n"
                              "} catch {\n"
                              "  exit 1\n"
                              "}\n"
                              "if ($instalacion.ExitCode -eq 0) {\n"
                              "  Start-Process -FilePath 'C:\\Programas\\a‘‘b’’c‚‚d‛‛e\\brisvane.exe'\n"
                              "}");
        QCOMPARE(_guion(instalador, programa, 4242), esperado);
    }

    void lanzar_writes_script_and_fails_without_powershell()
    {
#if defined(_WIN32)
        // Windows PowerShell is looked for in the system folder only, never on the search path: where it
        // exists (not under Wine) the hand-over would really start.
        if (QFileInfo::exists(QString::fromLocal8Bit(qgetenv("SystemRoot")) +
                              "/System32/WindowsPowerShell/v1.0/powershell.exe"))
            QSKIP("Windows PowerShell is installed here");
#endif
#if !defined(_WIN32)
        // Something planted at the script's name is replaced, never written through. (Wine cannot make
        // symbolic links, and Windows needs a privilege for them.)
        const fs::path ajeno = ruta(datos.path()) / "ajeno.txt";
        escribir(ajeno, "ajeno");
        fs::create_symlink(ajeno, tmp() / "brisvane-actualizar.ps1");
#endif
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", temporal.path().toUtf8()); // no PowerShell here
        const bool iniciado = lanzar(tmp() / "Brisvane-actualizacion.exe");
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
        QCOMPARE(lineas.size(), 14);
        QVERIFY(!guion.endsWith('\n'));
        QCOMPARE(lineas[1], "$proceso = " + QString::number(QCoreApplication::applicationPid()));
        // Paths in the system's own form (backslashes on Windows).
        QVERIFY2(lineas[7].startsWith("  $instalacion = Start-Process -FilePath '" +
                                      QDir::toNativeSeparators(temporal.path() + "/Brisvane-actualizacion.exe") +
                                      "' -ArgumentList"),
                 qPrintable(lineas[7]));
        QCOMPARE(lineas[12], "  Start-Process -FilePath '" +
                                 QDir::toNativeSeparators(QCoreApplication::applicationFilePath()) + "'");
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
        const bool iniciado = lanzar(archivo);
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
        QTest::addColumn<QByteArray>("manifiesto");
        QTest::addColumn<int>("estado");
        QTest::addColumn<QString>("version");
        const QByteArray url = "\"url\": \"SITIO/descargas/Brisvane.exe\"";
        QTest::newRow("newer") << "{\"version\": \"1.0.9\", " + url + "}" << 200 << "1.0.9";
        QTest::newRow("blanks trimmed")
            << QByteArray("{\"version\": \" 1.1\\n\", \"url\": \" SITIO/a.EXE \"}") << 200 << "1.1";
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
        QTest::newRow("bad UTF-8") << "{\"version\": \"1.0.9\xff\", " + url + "}" << 200 << "";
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
        QCOMPARE(servidor->pedidos(), QStringList{"/descargas/version.json"});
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
        mover.cabeceras = {{"Location", "/movido/version.json"}};
        servidor->responder("/descargas/version.json", mover);
        servidor->responder("/movido/version.json", cuerpo("{\"version\": \"1.0.9\", \"url\": \"" +
                                                           servidor->url("/a.exe").toUtf8() + "\"}"));
        const auto oferta = brisvane::consultar(red());
        QVERIFY(oferta);
        QCOMPARE(oferta->version, "1.0.9");

        mover.cabeceras = {
            {"Location", "http://127.0.0.1:" + QByteArray::number(servidor->serverPort()) + "/m"}};
        servidor->responder("/descargas/version.json", mover);
        QVERIFY(!brisvane::consultar(red()));
    }

    void consultar_fails_quietly()
    {
        servidor->responder("/descargas/version.json", cuerpo("{\"version\": \"1.0.9\", \"url\": \"" +
                                                              servidor->url("/a.exe").toUtf8() + "\"}"));
        RedActualizacion desconfiada = red();
        desconfiada.autoridades.clear(); // the platform's normal checks refuse the test certificate
        QVERIFY(!brisvane::consultar(desconfiada));

        Respuesta muda;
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
    }

    void old_download_folders_are_removed()
    {
        const fs::path vieja = tmp() / "Brisvane-actualizacion-viejo";
        const fs::path reciente = tmp() / "Brisvane-actualizacion-reciente";
        const fs::path ajena = tmp() / "otra-vieja";
        for (const fs::path& c : {vieja, reciente, ajena}) {
            fs::create_directory(c);
            escribir(c / "Brisvane-actualizacion.exe", "instalador");
        }
        envejecer(vieja, 25);
        envejecer(ajena, 25);
        // A link by that name that leads to an old folder elsewhere: the link may go, never what it leads to.
        const fs::path destino = ruta(datos.path()) / "destino";
        fs::create_directory(destino);
        escribir(destino / "dato", "dato");
        envejecer(destino, 25);
#if !defined(_WIN32)
        // Wine cannot make symbolic links, and Windows needs a privilege for them.
        fs::create_directory_symlink(destino, tmp() / "Brisvane-actualizacion-enlace");
#endif

        _limpiar_descargas_viejas();
        QVERIFY(!fs::exists(vieja));
        QVERIFY(fs::exists(reciente / "Brisvane-actualizacion.exe"));
        QVERIFY(fs::exists(ajena / "Brisvane-actualizacion.exe"));
        QCOMPARE(leer(destino / "dato"), std::string("dato"));
    }

    void descargar_without_length_reports_nothing()
    {
        Respuesta r = instalador(1200000);
        r.sin_longitud = true;
        servidor->responder("/a.exe", r);
        QList<int> avances;
        const auto hecho = descargar(
            servidor->url("/a.exe"), "1.0.9.0", [&](int p) { avances.append(p); }, red());
        QVERIFY(hecho);
        QVERIFY(avances.isEmpty());
        QCOMPARE(fs::file_size(*hecho), 1200000u);
    }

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
        const auto hecho = descargar(servidor->url("/a.exe"), "1.0.9", {}, red());
        QCOMPARE(hecho.has_value(), aceptado);
        QCOMPARE(restos().size(), aceptado ? 1 : 0);
    }

    void descargar_failures_leave_nothing_data()
    {
        QTest::addColumn<Respuesta>("respuesta");
        QTest::addColumn<bool>("confiar");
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
        r.cortar_en = 1200000;
        QTest::newRow("closed in the body") << r << true;
        QTest::newRow("untrusted certificate") << instalador(1500000) << false;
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
        mover.cabeceras = {{"Location", "/descargas/Brisvane-1.0.9.EXE"}};
        servidor->responder("/a.exe", mover);
        servidor->responder("/descargas/Brisvane-1.0.9.EXE", instalador(1000000));
        const auto hecho = descargar(servidor->url("/a.exe"), "1.0.9", {}, red());
        QVERIFY(hecho);
        QCOMPARE(servidor->pedidos(), (QStringList{"/a.exe", "/descargas/Brisvane-1.0.9.EXE"}));
        QCOMPARE(fs::file_size(*hecho), 1000000u);
    }

    void descargar_refuses_address_without_request()
    {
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
        QCOMPARE(servidor->pedidos(), QStringList{"/a.exe"});
        QCOMPARE(restos(), QStringList{});

        r.verificar = [](const fs::path&) { return false; };
        servidor->responder("/a.exe", instalador(1000000));
        QVERIFY(!descargar(servidor->url("/a.exe"), "1.0.9", {}, r));
        QCOMPARE(restos(), QStringList{});
    }
};

QTEST_GUILESS_MAIN(TestActualizacion)
#include "test_actualizacion.moc"
