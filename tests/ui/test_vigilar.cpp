#include "controllers/actualizacion.h"

#include "paths.h"
#include "support/https_server.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>

using namespace brisvane;
using brisvane::test::HttpsServer;
using brisvane::test::Respuesta;
namespace fs = std::filesystem;

namespace {

const QString YA_INTENTADA =
    QString::fromUtf8("La actualización no se instaló. Ábrela otra vez y acepta el permiso de Windows.");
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
    int salidas = 0;
    bool intento_al_salir = false;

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
        e.red.verificar = [](const fs::path&) { return true; };
        e.lanzar = [this, lanza](const fs::path& p) {
            lanzados.append(p);
            return lanza;
        };
        e.salir = [this] {
            ++salidas;
            intento_al_salir = ya_intentada("1.0.9");
        };
        return e;
    }

    // The manifest offers `version`; its installer has `tamano` bytes, sent without a length (so without
    // progress texts) unless `longitud`.
    void ofrecer(const char* version, qint64 tamano, bool longitud = false)
    {
        Respuesta m;
        m.cuerpo = QByteArray("{\"version\": \"") + version + "\", \"url\": \"" +
                   servidor->url("/Brisvane.exe").toUtf8() + "\"}";
        servidor->responder("/descargas/version.json", m);
        if (tamano >= 0) {
            Respuesta i;
            i.relleno = tamano;
            i.sin_longitud = !longitud;
            servidor->responder("/Brisvane.exe", i);
        }
    }

    void escuchar(Vigilante& v, QObject* dueno = nullptr)
    {
        v.vigilar(dueno, [this](const QString& t) { textos.append(t); });
    }

    // Waits until the task has ended and its queued texts have been delivered.
    void terminar(Vigilante& v)
    {
        QVERIFY(v.tarea());
        QTRY_VERIFY_WITH_TIMEOUT(v.tarea()->isFinished(), 30000);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("APPDATA", datos.path().toUtf8());
        qputenv("TMPDIR", temporal.path().toUtf8());
        qputenv("TEMP", temporal.path().toUtf8()); // Windows
        qputenv("TMP", temporal.path().toUtf8());
    }

    void init()
    {
        // The suites that need the test server.
        static const QStringList serving{"nothing_newer_shows_nothing", "attempted_version_is_not_downloaded_again",
                                         "failed_download_and_late_listener",
                                         "hand_over_that_cannot_start_keeps_the_program",
                                         "hand_over_records_the_attempt_then_quits",
                                         "stopping_a_running_download_removes_the_partial_file"};
        if (HttpsServer::cannot_serve() && serving.contains(QString::fromLatin1(QTest::currentTestFunction())))
            QSKIP(HttpsServer::cannot_serve());
        servidor = std::make_unique<HttpsServer>();
        textos.clear();
        lanzados.clear();
        salidas = 0;
        intento_al_salir = false;
        std::error_code ec;
        fs::remove(_archivo_intento(), ec);
    }

    void development_build_never_checks()
    {
        ofrecer("1.0.9", 1000000);
        if (is_installed())
            QSKIP("an installed build checks for updates");
        QObject ventana;
        vigilar(&ventana, [this](const QString& t) { textos.append(t); });
        vigilar(&ventana, [this](const QString& t) { textos.append(t); });
        QTest::qWait(200);
        QVERIFY(!vigilante()->iniciado());
        QVERIFY(!vigilante()->tarea());
        QVERIFY(qApp->findChildren<_Tarea*>().isEmpty());
        QVERIFY(servidor->pedidos().isEmpty());
        QVERIFY(textos.isEmpty());
    }

    void listener_is_registered_and_bound_to_its_owner()
    {
        EntornoVigilancia e = entorno();
        e.instalado = false;
        Vigilante v(e);
        auto* ventana = new QObject;
        escuchar(v, ventana);
        QVERIFY(QMetaObject::invokeMethod(&v, "_anunciar", Q_ARG(QString, "uno")));
        QCOMPARE(textos, QStringList{"uno"});
        delete ventana;
        QVERIFY(QMetaObject::invokeMethod(&v, "_anunciar", Q_ARG(QString, "dos")));
        QCOMPARE(textos, QStringList{"uno"});
        QCOMPARE(v.texto(), "dos");
        QVERIFY(!v.iniciado());
    }

    void nothing_newer_shows_nothing()
    {
        ofrecer("1.0.8", 1000000);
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
        marcar_intento("1.0.9");
        Vigilante v(entorno());
        escuchar(v);
        terminar(v);
        QCOMPARE(textos, QStringList{YA_INTENTADA});
        QCOMPARE(servidor->pedidos(), QStringList{"/descargas/version.json"});
    }

    void failed_download_and_late_listener()
    {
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
        QTest::qWait(200);
        QCOMPARE(servidor->pedidos(), (QStringList{"/descargas/version.json", "/Brisvane.exe"}));
    }

    void hand_over_that_cannot_start_keeps_the_program()
    {
        ofrecer("1.0.9", 1000000);
        Vigilante v(entorno(false));
        escuchar(v);
        terminar(v);
        QCOMPARE(textos, (QStringList{DESCARGANDO, INSTALANDO, FALLO_INICIO}));
        QCOMPARE(lanzados,
                 QList<fs::path>{fs::path(temporal.path().toStdString()) / "Brisvane-actualizacion.exe"});
        QCOMPARE(salidas, 0);
        QVERIFY(!ya_intentada("1.0.9"));
    }

    void hand_over_records_the_attempt_then_quits()
    {
        ofrecer("1.0.9", 27000000, true); // more than 100 blocks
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
    }

    void stopping_a_running_download_removes_the_partial_file()
    {
        Respuesta lenta;
        lenta.relleno = 5000000;
        lenta.parar_en = 2000000;
        lenta.sin_longitud = true;
        ofrecer("1.0.9", -1);
        servidor->responder("/Brisvane.exe", lenta);
        Vigilante v(entorno());
        escuchar(v);
        const fs::path parcial = fs::path(temporal.path().toStdString()) / "Brisvane-actualizacion.parcial";
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(parcial) && fs::file_size(parcial) > 0, 30000);
        v.tarea()->detener();
        QVERIFY(v.tarea()->isFinished());
        QVERIFY(!fs::exists(parcial));
        QCoreApplication::processEvents();
        QCOMPARE(textos, QStringList{DESCARGANDO});
    }
};

QTEST_MAIN(TestVigilar)
#include "test_vigilar.moc"
