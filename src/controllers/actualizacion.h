// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The update watcher. Once per run of the installed program it runs the update steps (models/
// actualizacion) on a worker thread, turns their outcome into short texts for the main window's note
// line and, when a verified installer is ready, starts the hand-over script and ends the program.
//
// Entry point: the main window's constructor calls
//     vigilar(this, [this](const QString& texto) { mostrar_actualizacion(texto); });
// The listener is called on the user interface thread only, at once with the latest text if there is one,
// then with every later text, and never after `dueno` has been destroyed. A build run from the source
// tree (not is_installed()) registers the listener but never checks for updates.
//
// Everything here except _Tarea::run runs on the user interface thread. Nothing throws.

#include "models/actualizacion.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <filesystem>
#include <functional>

namespace brisvane {

// What the watcher depends on. The default is the real program: the installed state of this build, the
// build's network settings, the real hand-over and quitting the application.
struct EntornoVigilancia {
    bool instalado;
    RedActualizacion red;
    // Starts the hand-over for an installer and its SHA-256 (models' lanzar).
    std::function<bool(const std::filesystem::path&, const QString&)> lanzar;
    std::function<void()> salir;

    EntornoVigilancia();
};

// The update task: the steps on a worker thread. Its signals reach the watcher queued, in order.
class _Tarea : public QThread {
    Q_OBJECT
public:
    _Tarea(RedActualizacion red, QObject* parent);
    // Asks a running task to stop (a download in progress is abandoned and its partial file removed) and
    // waits for it, so the process can end without harm.
    ~_Tarea() override;
    void detener();

Q_SIGNALS:
    // A text for the note line.
    void aviso(const QString& texto);
    // The version, the path of its checked installer and that file's SHA-256, carried apart.
    void instalar(const QString& version, const QString& ruta, const QString& huella);

protected:
    void run() override;

private:
    RedActualizacion red_;
};

// The watcher's state: the listener, the last text and whether the task has been started.
class Vigilante : public QObject {
    Q_OBJECT
public:
    explicit Vigilante(EntornoVigilancia entorno = {}, QObject* parent = nullptr);

    // Makes `mostrar` the listener (bound to `dueno`; null means unbound), shows it the latest text and
    // starts the task if this is the installed program and it has not been started yet.
    void vigilar(QObject* dueno, std::function<void(const QString&)> mostrar);

    const QString& texto() const { return _texto; }
    bool iniciado() const { return _iniciado; }
    // The task once started (owned by the application object), else null.
    _Tarea* tarea() const { return tarea_; }

private Q_SLOTS:
    void _anunciar(const QString& texto);
    // Hands over the installer that the task checked last and hashed (the hash goes to the hand-over
    // script); a version that is no version text, or a hand-over that cannot start, removes the
    // installer with its folder.
    void _aplicar(const QString& version, const QString& ruta, const QString& huella);

private:
    EntornoVigilancia entorno_;
    bool _iniciado = false;
    std::function<void(const QString&)> _mostrar;
    QPointer<QObject> dueno_;
    bool con_dueno_ = false;
    QString _texto;
    QPointer<_Tarea> tarea_;
};

// The watcher of this process, created on first use and owned by the application object.
Vigilante* vigilante();
// vigilante()->vigilar(dueno, mostrar): the entry point for the main window.
void vigilar(QObject* dueno, std::function<void(const QString&)> mostrar);

} // namespace brisvane
