// SPDX-License-Identifier: AGPL-3.0-or-later
#include "controllers/actualizacion.h"

#include "paths.h"
#include "platform/process_end.h"

#include <QCoreApplication>
#include <QPointer>
#include <QVariant>

#include <utility>
#include <vector>

namespace brisvane {

namespace {

// Tasks started during this application object's life.
std::vector<QPointer<_Tarea>>& tareas()
{
    static std::vector<QPointer<_Tarea>> lista;
    return lista;
}
bool parada_registrada = false;

// Runs first in the application object's destruction. Once the object is gone Qt delivers no more events
// to any thread, so a task still waiting on the network (or not yet there) would never see its timers or
// its reply again, and its destructor would wait for it for ever: this happens when the object is
// destroyed while its event loop is not running, or when the loop ended as a task was being started.
void detener_tareas()
{
    std::vector<QPointer<_Tarea>> lista;
    lista.swap(tareas());
    parada_registrada = false;
    for (const QPointer<_Tarea>& tarea : lista)
        if (tarea)
            tarea->detener();
}

// Ends the program once the hand-over script is running. The event loop ends without asking the windows
// (a window that refused to close would keep the program, and so the installer, waiting), and as soon as
// it has ended the process ends with status 0 without its teardown: on Windows destroying the windows and
// unloading the modules can wait for ever on another copy of the program, and the hand-over script waits
// for this process to end. Elsewhere the program ends its usual way.
void salir_tras_traspaso()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { platform::leave_without_teardown(0); });
    QCoreApplication::exit(0);
}

} // namespace

EntornoVigilancia::EntornoVigilancia()
    : instalado(is_installed()), lanzar([](const std::filesystem::path& p, const QString& huella) {
          return brisvane::lanzar(p, huella);
      }),
      salir(salir_tras_traspaso)
{}

_Tarea::_Tarea(RedActualizacion red, QObject* parent) : QThread(parent), red_(std::move(red)) {}

_Tarea::~_Tarea()
{
    detener();
}

void _Tarea::detener()
{
    requestInterruption();
    wait();
}

void _Tarea::run()
{
    try {
        olvidar_intento_viejo();
        const auto oferta = consultar(red_);
        if (!oferta || isInterruptionRequested())
            return;
        const QString& version = oferta->version;
        if (ya_intentada(version)) {
            Q_EMIT aviso(QStringLiteral(
                "La actualización no se instaló. Ábrela otra vez y acepta el permiso de Windows."));
            return;
        }
        const QString descargando = QStringLiteral("Descargando la versión ") + version + QStringLiteral("…");
        Q_EMIT aviso(descargando);
        const auto instalador = descargar(
            oferta->url, version,
            [&](int porciento) {
                Q_EMIT aviso(descargando + QLatin1Char(' ') + QString::number(porciento) + '%');
            },
            red_);
        if (isInterruptionRequested())
            return;
        if (!instalador) {
            Q_EMIT aviso(
                QStringLiteral("No se pudo descargar la actualización. Se intentará al volver a abrir."));
            return;
        }
        Q_EMIT aviso(QStringLiteral("Instalando la versión ") + version +
                     QStringLiteral(". Windows pedirá permiso y la aplicación se volverá a abrir."));
        // The file waited in the temporary folder since it was checked (the unblock step ran meanwhile):
        // it is checked once more here, off the user interface thread, since the signature check may
        // wait on a revocation server, and its hash travels with it to the hand-over script.
        const auto huella = _huella_verificada(*instalador, version, red_);
        if (isInterruptionRequested())
            return;
        if (!huella) {
            _descartar(*instalador);
            Q_EMIT aviso(
                QStringLiteral("No se pudo iniciar la instalación. La aplicación se queda abierta."));
            return;
        }
        Q_EMIT instalar(version, QString::fromStdU16String(instalador->u16string()), *huella);
    } catch (...) {
        // The steps report by their results; nothing may leave the thread.
    }
}

Vigilante::Vigilante(EntornoVigilancia entorno, QObject* parent)
    : QObject(parent), entorno_(std::move(entorno))
{}

void Vigilante::vigilar(QObject* dueno, std::function<void(const QString&)> mostrar)
{
    _mostrar = std::move(mostrar);
    dueno_ = dueno;
    con_dueno_ = dueno != nullptr;
    if (!_texto.isEmpty() && _mostrar)
        _mostrar(_texto);
    if (_iniciado || !entorno_.instalado)
        return;

    _iniciado = true;
    QCoreApplication* app = QCoreApplication::instance();
    auto* tarea = new _Tarea(entorno_.red, app);
    connect(tarea, &_Tarea::aviso, this, &Vigilante::_anunciar, Qt::QueuedConnection);
    connect(tarea, &_Tarea::instalar, this, &Vigilante::_aplicar, Qt::QueuedConnection);
    // The application does not wait for the task, but a task still running when the event loop ends is
    // stopped before the program goes on to exit, and so is one still running when the application object
    // is destroyed (detener_tareas).
    connect(app, &QCoreApplication::aboutToQuit, tarea, &_Tarea::detener);
    tareas().emplace_back(tarea);
    if (!parada_registrada) {
        qAddPostRoutine(detener_tareas);
        parada_registrada = true;
    }
    tarea->start();
    app->setProperty("_tarea_actualizacion", QVariant::fromValue<QObject*>(tarea));
    tarea_ = tarea;
}

void Vigilante::_anunciar(const QString& texto)
{
    _texto = texto;
    if (_mostrar && (!con_dueno_ || dueno_))
        _mostrar(texto);
}

void Vigilante::_aplicar(const QString& version, const QString& ruta, const QString& huella)
{
    const std::filesystem::path instalador(ruta.toStdU16String());
    // The task checked the installer last and hashed it; the hand-over script compares that hash right
    // before it starts the installer.
    if (!version_valida(version) || !entorno_.lanzar || !entorno_.lanzar(instalador, huella)) {
        _descartar(instalador);
        _anunciar(QStringLiteral("No se pudo iniciar la instalación. La aplicación se queda abierta."));
        return;
    }
    marcar_intento(version);
    if (entorno_.salir)
        entorno_.salir();
}

Vigilante* vigilante()
{
    static QPointer<Vigilante> unico;
    if (!unico)
        unico = new Vigilante(EntornoVigilancia{}, QCoreApplication::instance());
    return unico;
}

void vigilar(QObject* dueno, std::function<void(const QString&)> mostrar)
{
    vigilante()->vigilar(dueno, std::move(mostrar));
}

} // namespace brisvane
