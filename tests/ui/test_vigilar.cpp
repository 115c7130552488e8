// SPDX-License-Identifier: AGPL-3.0-or-later
#include "controllers/actualizacion.h"

#include "paths.h"
#include "support/https_server.h"
#include "support/instalador.h"

#include <QCloseEvent>
#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <fstream>

using namespace brisvane;
using brisvane::test::HttpsServer;
using brisvane::test::instalador_de_prueba;
using brisvane::test::Respuesta;
namespace fs = std::filesystem;

// Lets a Respuesta travel inside a QVariant, which QTest::addColumn and QFETCH need for the
// "instalador" column.
Q_DECLARE_METATYPE(brisvane::test::Respuesta)

namespace {

// The texts below are compared by equality with what the watcher announces, so a change of wording
// there has to be repeated here, down to the ellipsis character.
const QString YA_INTENTADA =
    QString::fromUtf8("La actualización no se instaló. Ábrela otra vez y acepta el permiso de Windows.");
// Also the stem of the progress texts: a space and a percentage follow it, as in "… 4%".
const QString DESCARGANDO = QString::fromUtf8("Descargando la versión 1.0.9…");
const QString FALLO_DESCARGA =
    QString::fromUtf8("No se pudo descargar la actualización. Se intentará al volver a abrir.");
const QString INSTALANDO = QString::fromUtf8(
    "Instalando la versión 1.0.9. Windows pedirá permiso y la aplicación se volverá a abrir.");
const QString FALLO_INICIO =
    QString::fromUtf8("No se pudo iniciar la instalación. La aplicación se queda abierta.");

} // namespace

class TestVigilar : public QObject {
    Q_OBJECT

    QTemporaryDir datos;
    QTemporaryDir temporal;
    std::unique_ptr<HttpsServer> servidor;
    QStringList textos;
    QList<fs::path> lanzados;
    QStringList huellas;
    // Paths in the order they were verified. The hand-over test relies on that order to tell the
    // check of the partial file from the later one.
    QList<fs::path> verificados;
    int salidas = 0;
    // What ya_intentada("1.0.9") answered at the moment of quitting. Asking after the test could
    // not show that the record was written before the exit.
    bool intento_al_salir = false;

    fs::path tmp() const { return fs::path(temporal.path().toStdString()); }
    // What lies in the temporary folder.
    QStringList restos() const
    {
        // Hidden and system entries are listed as well, so a leftover dotfile also makes a cleanup
        // check fail.
        return QDir(temporal.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }

    // The installed program's watcher against the local server; verification passes, the hand-over is
    // recorded and answers `lanza`, and quitting is only counted.
    EntornoVigilancia entorno(bool lanza = true)
    {
        EntornoVigilancia e;
        e.instalado = true;
        e.red.manifiesto = servidor->url("/descargas/version.json");
        e.red.sitio = QStringLiteral("127.0.0.1");
        e.red.autoridades = {HttpsServer::certificado()};
        e.red.espera_manifiesto_ms = 2000;
        e.red.espera_descarga_ms = 2000;
        e.red.verificar = [this](const fs::path& p) {
            verificados.append(p);
            return true;
        };
        e.lanzar = [this, lanza](const fs::path& p, const QString& huella) {
            lanzados.append(p);
            huellas.append(huella);
            return lanza;
        };
        e.salir = [this] {
            ++salidas;
            intento_al_salir = ya_intentada("1.0.9");
        };
        return e;
    }

    // The manifest offers `version`; its installer (of version 1.0.9) has `tamano` bytes, sent without a
    // length (so without progress texts) unless `longitud`.
    void ofrecer(const char* version, qint64 tamano, bool longitud = false)
    {
        // The version is pasted into the JSON without escaping. The installer keeps version 1.0.9
        // whatever the manifest says.
        Respuesta m;
        m.cuerpo = QByteArray("{\"version\": \"") + version + "\", \"url\": \"" +
                   servidor->url("/Brisvane.exe").toUtf8() + "\"}";
        servidor->responder("/descargas/version.json", m);
        // A negative size registers the manifest alone, leaving the installer's address free for a
        // reply the test builds itself.
        if (tamano >= 0) {
            Respuesta i;
            i.cuerpo = instalador_de_prueba("1.0.9", tamano);
            i.sin_longitud = !longitud;
            servidor->responder("/Brisvane.exe", i);
        }
    }

    // Without an owner the listener is not tied to the life of another object; the ownership test
    // passes one to check that tie.
    void escuchar(Vigilante& v, QObject* dueno = nullptr)
    {
        v.vigilar(dueno, [this](const QString& t) { textos.append(t); });
    }

    // Waits until the task has ended and its queued texts have been delivered.
    void terminar(Vigilante& v)
    {
        // Needs a task already started by escuchar(). The wait keeps the event loop turning, and
        // the calls after it deliver texts still queued when the task ended.
        QVERIFY(v.tarea());
        QTRY_VERIFY_WITH_TIMEOUT(v.tarea()->isFinished(), 30000);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Set before the first test so that code reading these variables later lands in folders
        // that vanish with the test object.
        qputenv("APPDATA", datos.path().toUtf8());
        qputenv("TMPDIR", temporal.path().toUtf8());
        qputenv("TEMP", temporal.path().toUtf8()); // Windows
        qputenv("TMP", temporal.path().toUtf8());
    }

    void init()
    {
        // The suites that need the test server.
        static const QStringList serving{"nothing_newer_shows_nothing",
                                         "attempted_version_is_not_downloaded_again",
                                         "failed_download_and_late_listener",
                                         "hand_over_that_cannot_start_keeps_the_program",
                                         "hand_over_records_the_attempt_then_quits",
                                         "hostile_servers_install_nothing",
                                         "a_changed_installer_is_not_started",
                                         "stopping_a_running_download_removes_the_partial_file"};
        if (HttpsServer::cannot_serve() &&
            serving.contains(QString::fromLatin1(QTest::currentTestFunction())))
            QSKIP(HttpsServer::cannot_serve());
        servidor = std::make_unique<HttpsServer>();
        textos.clear();
        lanzados.clear();
        huellas.clear();
        verificados.clear();
        salidas = 0;
        intento_al_salir = false;
        std::error_code ec;
        fs::remove(_archivo_intento(), ec);
        for (const QString& resto : restos())
            fs::remove_all(tmp() / resto.toStdString(), ec);
    }

    void development_build_never_checks()
    {
        ofrecer("1.0.9", 1000000);
        if (is_installed())
            QSKIP("an installed build checks for updates");
        // Uses the free function vigilar() and the shared vigilante() instead of a local
        // Vigilante, and registers twice to show that a second listener does not start the check
        // either.
        QObject ventana;
        vigilar(&ventana, [this](const QString& t) { textos.append(t); });
        vigilar(&ventana, [this](const QString& t) { textos.append(t); });
        // Time for a wrongly started task to show itself; without the pause the checks below could
        // pass too early.
        QTest::qWait(200);
        QVERIFY(!vigilante()->iniciado());
        QVERIFY(!vigilante()->tarea());
        QVERIFY(qApp->findChildren<_Tarea*>().isEmpty());
        QVERIFY(servidor->pedidos().isEmpty());
        QVERIFY(textos.isEmpty());
    }

    void listener_is_registered_and_bound_to_its_owner()
    {
        // Marked as not installed so that no task starts and the only texts are those announced by
        // hand below.
        EntornoVigilancia e = entorno();
        e.instalado = false;
        Vigilante v(e);
        auto* ventana = new QObject;
        escuchar(v, ventana);
        // Called by name through the meta-object. Object and caller share a thread, so the call is
        // direct and the text can be compared on the next line.
        QVERIFY(QMetaObject::invokeMethod(&v, "_anunciar", Q_ARG(QString, "uno")));
        QCOMPARE(textos, QStringList{"uno"});
        // After the owner is gone "dos" must not reach the listener, yet the watcher still keeps
        // it as its last text.
        delete ventana;
        QVERIFY(QMetaObject::invokeMethod(&v, "_anunciar", Q_ARG(QString, "dos")));
        QCOMPARE(textos, QStringList{"uno"});
        QCOMPARE(v.texto(), "dos");
        QVERIFY(!v.iniciado());
    }

    void nothing_newer_shows_nothing()
    {
        ofrecer("1.0.8", 1000000);
        // The temporary stream closes at the end of this statement, so the record is complete on
        // disk before the watcher is built.
        std::ofstream(_archivo_intento()) << R"({"version": "1.0.8"})";
        Vigilante v(entorno());
        escuchar(v);
        terminar(v);
        QVERIFY(textos.isEmpty());
        QCOMPARE(servidor->pedidos(), QStringList{"/descargas/version.json"});
        QVERIFY(!fs::exists(_archivo_intento())); // the caught-up record is dropped
    }

    void attempted_version_is_not_downloaded_again()
    {
        ofrecer("1.0.9", 1000000);
        // The record alone makes the difference: the offer is newer, yet only the manifest may be
        // requested and the text asks the user to try again.
        marcar_intento("1.0.9");
        Vigilante v(entorno());
        escuchar(v);
        terminar(v);
        QCOMPARE(textos, QStringList{YA_INTENTADA});
        QCOMPARE(servidor->pedidos(), QStringList{"/descargas/version.json"});
    }

    void failed_download_and_late_listener()
    {
        // One byte less than the 1000000 that the next test downloads successfully, so the pair
        // pins the lower size limit from both sides.
        ofrecer("1.0.9", 999999);
        Vigilante v(entorno());
        escuchar(v);
        terminar(v);
        QCOMPARE(textos, (QStringList{DESCARGANDO, FALLO_DESCARGA}));
        QVERIFY(lanzados.isEmpty());

        // A second listener sees the last text at once; no second task starts.
        _Tarea* primera = v.tarea();
        QStringList tarde;
        v.vigilar(nullptr, [&](const QString& t) { tarde.append(t); });
        QCOMPARE(tarde, QStringList{FALLO_DESCARGA});
        QCOMPARE(v.tarea(), primera);
        // Leaves time for a second task to send requests; the list must still hold the two of the
        // first.
        QTest::qWait(200);
        QCOMPARE(servidor->pedidos(), (QStringList{"/descargas/version.json", "/Brisvane.exe"}));
    }

    void hand_over_that_cannot_start_keeps_the_program()
    {
        ofrecer("1.0.9", 1000000);
        // With lanzar answering false the program has to stay open, and the version must not count
        // as attempted, or the next start would refuse to download it again.
        Vigilante v(entorno(false));
        escuchar(v);
        terminar(v);
        QCOMPARE(textos, (QStringList{DESCARGANDO, INSTALANDO, FALLO_INICIO}));
        QCOMPARE(lanzados.size(), 1);
        QCOMPARE(lanzados[0].filename(), fs::path("Brisvane-actualizacion.exe"));
        QCOMPARE(salidas, 0);
        QVERIFY(!ya_intentada("1.0.9"));
        QCOMPARE(restos(), QStringList{}); // the installer that was not started is gone
    }

    void hand_over_records_the_attempt_then_quits()
    {
        ofrecer("1.0.9", 27000000, true); // more than 100 blocks
        // Links planted at the names of the files of a download are never followed.
        QTemporaryDir otra;
        const fs::path ajeno = fs::path(otra.path().toStdString()) / "ajeno";
        std::ofstream(ajeno) << "ajeno";
        for (const char* nombre :
             {"Brisvane-actualizacion.parcial", "Brisvane-actualizacion.exe", "brisvane-actualizar.ps1"})
            fs::create_symlink(ajeno, tmp() / nombre);
        Vigilante v(entorno());
        escuchar(v);
        terminar(v);
        QStringList esperados{DESCARGANDO};
        for (int p = 4; p <= 99; p += 5)
            esperados.append(DESCARGANDO + " " + QString::number(p) + "%");
        esperados.append(INSTALANDO);
        QCOMPARE(textos, esperados);
        QCOMPARE(lanzados.size(), 1);
        QCOMPARE(salidas, 1);
        QVERIFY(intento_al_salir);
        // A folder of its own; checked as the partial file, and once more right before the hand-over.
        const fs::path carpeta = lanzados[0].parent_path();
        QCOMPARE(carpeta.parent_path(), tmp());
        QCOMPARE(verificados, (QList<fs::path>{carpeta / "Brisvane-actualizacion.parcial", lanzados[0]}));
        QCOMPARE(fs::file_size(lanzados[0]), 27000000u);
        // The hand-over gets the SHA-256 of the very bytes that were served and checked.
        QCOMPARE(huellas, QStringList{QString::fromLatin1(
                              QCryptographicHash::hash(instalador_de_prueba("1.0.9", 27000000),
                                                       QCryptographicHash::Sha256)
                                  .toHex()
                                  .toUpper())});
        std::ifstream leido(ajeno);
        QCOMPARE(std::string(std::istreambuf_iterator<char>(leido), {}), std::string("ajeno"));
    }

    // The real way out after the hand-over ends the event loop with status 0 even while a window refuses
    // to close, since the installer waits for the process to end. On Windows it also ends the process
    // then, which the Windows suite checks (test_process_end).
    void real_way_out_ends_the_loop_whatever_the_windows_say()
    {
#ifdef _WIN32
        QSKIP("on Windows the real way out ends the process");
#else
        // Refuses to close, so a way out that waited for its windows would never end the loop.
        struct Terca : QWidget {
            void closeEvent(QCloseEvent* e) override { e->ignore(); }
        };
        Terca terca;
        terca.show();
        // Queued for the first turn of the loop, because asking a loop to exit before exec() has
        // started has no effect.
        QTimer::singleShot(0, [] { EntornoVigilancia{}.salir(); });
        QTimer guardia; // so that a refused way out fails instead of hanging
        guardia.setSingleShot(true);
        // Status 3 differs from the expected 0, so the comparison below tells this emergency exit
        // from the real one.
        connect(&guardia, &QTimer::timeout, [] { QCoreApplication::exit(3); });
        guardia.start(20000);
        QCOMPARE(QCoreApplication::exec(), 0);
#endif
    }

    // The installer is swapped for another build once its download has passed the check, while it waits
    // for the hand-over: the task's last check (on its own thread) finds it, nothing is started, the file
    // is gone and the reason is recorded.
    void a_changed_installer_is_not_started_data()
    {
        QTest::addColumn<QByteArray>("cambiado");
        QTest::newRow("older build") << instalador_de_prueba("1.0.7", 1000000);
        QTest::newRow("other build") << instalador_de_prueba("1.1.0", 1000000);
        QTest::newRow("no version resource") << test::contenido(1000000);
    }
    void a_changed_installer_is_not_started()
    {
        QFETCH(QByteArray, cambiado);
        ofrecer("1.0.9", 1000000);
        EntornoVigilancia e = entorno();
        e.red.verificar = [this, cambiado](const fs::path& p) {
            verificados.append(p);
            if (verificados.size() == 1)
                std::ofstream(p, std::ios::binary | std::ios::trunc) << cambiado.toStdString();
            return true;
        };
        Vigilante v(e);
        escuchar(v);
        terminar(v);
        QCOMPARE(textos, (QStringList{DESCARGANDO, INSTALANDO, FALLO_INICIO}));
        QVERIFY(lanzados.isEmpty());
        QCOMPARE(salidas, 0);
        QCOMPARE(restos(), QStringList{});
        QVERIFY(!ya_intentada("1.0.9"));
        QVERIFY(!_leer_intento()["fallo"].value("motivo", "").empty());
    }

    // A version text that is no version never reaches the hand-over.
    void a_version_that_is_no_version_is_not_started()
    {
        const fs::path carpeta = tmp() / "Brisvane-actualizacion-prueba";
        fs::create_directory(carpeta);
        const fs::path instalador = carpeta / "Brisvane-actualizacion.exe";
        std::ofstream(instalador, std::ios::binary) << instalador_de_prueba("1.0.9", 1000000).toStdString();
        Vigilante v(entorno());
        escuchar(v);
        QVERIFY(QMetaObject::invokeMethod(&v, "_aplicar", Q_ARG(QString, "1.0.9|x"),
                                          Q_ARG(QString, QString::fromStdString(instalador.string())),
                                          Q_ARG(QString, QString(64, 'A'))));
        QCOMPARE(textos, QStringList{FALLO_INICIO});
        QVERIFY(lanzados.isEmpty());
        QCOMPARE(salidas, 0);
        QCOMPARE(restos(), QStringList{});
    }

    // Hostile manifests and servers: nothing is started, nothing is left behind.
    void hostile_servers_install_nothing_data()
    {
        QTest::addColumn<QByteArray>("manifiesto");
        QTest::addColumn<Respuesta>("instalador");
        QTest::addColumn<int>("plazo_ms");
        QTest::addColumn<qint64>("tope");
        QTest::addColumn<QStringList>("esperados");
        QTest::addColumn<QStringList>("pedidos");

        const QByteArray url = "\"url\": \"SITIO/Brisvane.exe\"";
        const QByteArray bueno = "{\"version\": \"1.0.9\", " + url + "}";
        Respuesta sano;
        sano.cuerpo = instalador_de_prueba("1.0.9", 1200000);
        const QStringList nada;
        const QStringList fallo{DESCARGANDO, FALLO_DESCARGA};
        const QStringList solo_manifiesto{"/descargas/version.json"};
        const QStringList ambos{"/descargas/version.json", "/Brisvane.exe"};
        auto fila = [&](const char* nombre, const QByteArray& manifiesto, const Respuesta& instalador,
                        const QStringList& esperados, const QStringList& pedidos, int plazo = 0,
                        qint64 tope = 0) {
            QTest::newRow(nombre) << manifiesto << instalador << plazo << tope << esperados << pedidos;
        };

        fila("markup in the version", "{\"version\": \"<img src='//127.0.0.1/x.png'>1.0.9\", " + url + "}",
             sano, nada, solo_manifiesto);
        fila("bar in the version", "{\"version\": \"1.0.9|/tmp/otro.exe\", " + url + "}", sano, nada,
             solo_manifiesto);
        fila("pre-release text", "{\"version\": \"1.0.8-rc1\", " + url + "}", sano, nada, solo_manifiesto);
        fila("four numbers, not newer", "{\"version\": \"1.0.8.0\", " + url + "}", sano, nada,
             solo_manifiesto);
        fila("65 KiB manifest",
             "{\"version\": \"1.0.9\", " + url + ", \"notas\": \"" + QByteArray(66560, 'a') + "\"}", sano,
             nada, solo_manifiesto);
        fila("nested 2000 deep",
             "{\"version\": \"1.0.9\", " + url + ", \"x\": " + QByteArray(2000, '[') + QByteArray(2000, ']') +
                 "}",
             sano, nada, solo_manifiesto);
        fila("redirect to another host", "REDIRIGIR", sano, nada, solo_manifiesto);
        fila("trickling manifest", "GOTEO" + bueno, sano, nada, solo_manifiesto, 1500);

        Respuesta r = sano;
        r.goteo_ms = 40;
        fila("trickling installer", bueno, r, fallo, ambos, 1500);
        r = sano;
        r.longitud = "10000000000";
        fila("length above the cap", bueno, r, fallo, ambos);
        r = sano;
        r.longitud = "1500000";
        fila("body shorter than its length", bueno, r, fallo, ambos);
        r = sano;
        r.sin_longitud = true;
        fila("body above the cap without a length", bueno, r, fallo, ambos, 0, 1100000);
        r.cuerpo = instalador_de_prueba("1.0.7", 1200000);
        fila("installer of an older version", bueno, r, fallo, ambos);
        r.cuerpo = instalador_de_prueba("1.1.0", 1200000);
        fila("installer of another version", bueno, r, fallo, ambos);
        r.cuerpo = test::contenido(1200000);
        fila("installer without a version resource", bueno, r, fallo, ambos);
    }
    void hostile_servers_install_nothing()
    {
        QFETCH(QByteArray, manifiesto);
        QFETCH(Respuesta, instalador);
        QFETCH(int, plazo_ms);
        QFETCH(qint64, tope);
        QFETCH(QStringList, esperados);
        QFETCH(QStringList, pedidos);

        const QByteArray base = servidor->url("").toUtf8();
        Respuesta m;
        if (manifiesto == "REDIRIGIR") {
            m.estado = 302;
            m.cabeceras = {{"Location", servidor->url("/otro/version.json", "localhost").toUtf8()}};
            Respuesta otro;
            otro.cuerpo = "{\"version\": \"1.0.9\", \"url\": \"" + base + "/Brisvane.exe\"}";
            servidor->responder("/otro/version.json", otro);
        } else if (manifiesto.startsWith("GOTEO")) {
            m.goteo_ms = 40;
            m.cuerpo = manifiesto.mid(5);
        } else {
            m.cuerpo = manifiesto;
        }
        m.cuerpo.replace("SITIO", base);
        servidor->responder("/descargas/version.json", m);
        servidor->responder("/Brisvane.exe", instalador);

        EntornoVigilancia e = entorno();
        if (plazo_ms > 0)
            e.red.plazo_manifiesto_ms = e.red.plazo_descarga_ms = plazo_ms;
        if (tope > 0)
            e.red.tamano_maximo = tope;
        Vigilante v(e);
        escuchar(v);
        terminar(v);
        QStringList sin_avance; // progress texts depend on how far a download came
        for (const QString& t : textos) {
            if (!t.startsWith(DESCARGANDO + " "))
                sin_avance.append(t);
        }
        QCOMPARE(sin_avance, esperados);
        QCOMPARE(servidor->pedidos(), pedidos);
        QVERIFY(lanzados.isEmpty());
        QCOMPARE(salidas, 0);
        QCOMPARE(restos(), QStringList{});
        // No attempt is recorded; a refused download leaves its reason, a refused manifest nothing.
        const nlohmann::ordered_json intento = _leer_intento();
        QVERIFY(!intento.contains("version"));
        QCOMPARE(intento.contains("fallo"), esperados.contains(FALLO_DESCARGA));
    }

    void stopping_a_running_download_removes_the_partial_file()
    {
        Respuesta lenta;
        lenta.relleno = 5000000;
        lenta.parar_en = 2000000;
        lenta.sin_longitud = true;
        // Registers the manifest only; the slow reply takes the installer's place on the next
        // line.
        ofrecer("1.0.9", -1);
        servidor->responder("/Brisvane.exe", lenta);
        Vigilante v(entorno());
        escuchar(v);
        // The download folder's name is not known beforehand, so it is looked up at each poll.
        // Until exactly one entry exists the path is empty, which does not exist, and the wait
        // goes on.
        auto parcial = [this] {
            const QStringList carpetas = restos();
            return carpetas.size() == 1 ? tmp() / carpetas[0].toStdString() / "Brisvane-actualizacion.parcial"
                                        : fs::path();
        };
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(parcial()) && fs::file_size(parcial()) > 0, 30000);
        // No event loop runs before the next check, so detener() must return only once the task
        // has ended and removed its files.
        v.tarea()->detener();
        QVERIFY(v.tarea()->isFinished());
        QCOMPARE(restos(), QStringList{});
        // Delivers anything still queued, so that a failure text would be caught: a deliberate
        // stop is not announced as a failed download.
        QCoreApplication::processEvents();
        QCOMPARE(textos, QStringList{DESCARGANDO});
    }
};

// The application object made here must be one for widgets, since one test shows a real window.
QTEST_MAIN(TestVigilar)
#include "test_vigilar.moc"
