// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The update steps that need no window: the manifest check, version comparison, the installer download
// with its address rule and verification, the attempt record and the hand-over script.
//
// Every operation absorbs its own failures and reports only by its result; nothing here throws. The
// network operations block the calling thread (they run a local event loop on it) and are meant for the
// update task's worker thread; they end early, as failures, when that thread is asked to stop
// (QThread::requestInterruption). `lanzar` reads the running program's path and id and needs the
// application object.

#include "version.h"

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace brisvane {

// The only host installers are accepted from (lower case), and the publisher whose signature they must
// carry. Build settings (BRISVANE_SITIO, BRISVANE_FIRMANTE); the defaults name a reserved host.
inline constexpr const char* _SITIO = BRISVANE_SITIO;
inline constexpr const char* _FIRMANTE = BRISVANE_FIRMANTE;
// SHA-256 thumbprints of the certificates allowed to sign installers (hexadecimal, separated by blanks,
// commas or semicolons). A build setting (BRISVANE_HUELLAS); when empty, any certificate whose subject
// names `_FIRMANTE` is taken.
inline constexpr const char* _HUELLAS = BRISVANE_HUELLAS;
// The largest installer taken, in bytes. A build setting (BRISVANE_TAMANO_INSTALADOR), 200 MiB by default.
inline constexpr qint64 TAMANO_MAXIMO_INSTALADOR = BRISVANE_TAMANO_INSTALADOR;
// The largest manifest taken, in bytes.
inline constexpr qint64 TAMANO_MAXIMO_MANIFIESTO = 65536;

// Names of the files of a download. They lie in a folder made for the download alone, inside the user's
// temporary folder (CARPETA followed by random characters), which holds MARCA (whose text is
// TEXTO_MARCA) from the moment it is made: only folders that hold it are ever removed as old downloads.
inline constexpr const char* CARPETA = "Brisvane-actualizacion-";
inline constexpr const char* MARCA = "Brisvane-actualizacion.carpeta";
inline constexpr const char* TEXTO_MARCA = "Brisvane: carpeta de una descarga\n";
inline constexpr const char* PARCIAL = "Brisvane-actualizacion.parcial";
inline constexpr const char* INSTALADOR = "Brisvane-actualizacion.exe";
inline constexpr const char* GUION = "brisvane-actualizar.ps1";

// Bytes read from the installer download at a time, and the smallest body taken for an installer.
inline constexpr qint64 BLOQUE = 262144;
inline constexpr qint64 TAMANO_MINIMO = 1000000;

// Where and how the updater talks to the network, and how a downloaded installer is verified. A default
// value holds the build's settings; tests replace members to reach a local server.
struct RedActualizacion {
    QString manifiesto = QString::fromUtf8(MANIFIESTO);
    QString sitio = QString::fromUtf8(_SITIO);
    // Certificates trusted in addition to the system's (none in the program).
    QList<QSslCertificate> autoridades;
    int espera_manifiesto_ms = 20000; // connecting and each read
    int espera_descarga_ms = 60000;   // connecting and each read
    int plazo_manifiesto_ms = 60000;  // the whole manifest request
    int plazo_descarga_ms = 3600000;  // the whole installer request
    int redirecciones = 10;           // most redirects one request follows
    qint64 tamano_maximo = TAMANO_MAXIMO_INSTALADOR;
    // Checks the signature of a complete installer; the default is the system's check against
    // `_FIRMANTE` and `_HUELLAS`.
    std::function<bool(const std::filesystem::path&)> verificar;

    RedActualizacion();
};

// A newer version offered by the manifest and the address of its installer.
struct Oferta {
    QString version;
    QString url;
};

// Whether `texto` is a version text: two to four numbers of one to nine ASCII digits joined by dots
// ("1.0.9", "1.0.9.2"). Anything else ("1.0.9-rc1", "2", "1.0.9|x", markup) is no version.
bool version_valida(const QString& texto);
// A version text as its numbers, padded with zeros to three; empty when the text is no version.
std::vector<std::uint64_t> _numeros(const QString& texto);
// Whether `remota` is newer than `local`: both must be version texts; missing numbers count as zeros
// ("1.0.8.0" is 1.0.8), and the first unequal number decides.
bool es_mas_nueva(const QString& remota, const QString& local = QString::fromUtf8(VERSION));
// Whether two version texts name the same version ("1.0.9" and "1.0.9.0" do).
bool misma_version(const QString& una, const QString& otra);

// The installer address rule: scheme https (any case), host (without user information and port, lower
// case) exactly `sitio`, path (without query and fragment) ending in ".exe" in any case. An address that
// does not parse fails.
bool _url_de_instalador(const QUrl& url, const QString& sitio = QString::fromUtf8(_SITIO));
bool _url_de_instalador(const QString& url, const QString& sitio = QString::fromUtf8(_SITIO));

// The redirect rule of the download: a redirect is followed only to an address that passes the installer
// address rule.
struct _MismoSitio {
    QString sitio;
    bool redirect_request(const QUrl& destino) const { return _url_de_instalador(destino, sitio); }
};

// Asks the manifest for a newer version whose installer address passes the rule; nothing on any failure
// or when nothing newer is offered. Redirects are followed only to the manifest's own host over HTTPS; a
// body above TAMANO_MAXIMO_MANIFIESTO bytes, nesting deeper than the state files allow, a version member
// that is no version text, or a request outlasting `plazo_manifiesto_ms` gives nothing.
std::optional<Oferta> consultar(const RedActualizacion& red = {});

// Why `archivo` is not the installer of `version`, in a sentence for the log (Spanish); empty when it is:
// a regular file (not a link or reparse point) whose own version resource names exactly `version`, that
// version newer than VERSION, and the file passes `red.verificar`.
QString _motivo_de_rechazo(const std::filesystem::path& archivo, const QString& version,
                           const RedActualizacion& red);
// Whether _motivo_de_rechazo finds nothing.
bool _instalador_valido(const std::filesystem::path& archivo, const QString& version,
                        const RedActualizacion& red);

// The last check before the hand-over, on the update task's thread (the signature check may wait on a
// revocation server): `instalador` is held so that nobody can change it (platform::HeldFile), checked as
// _instalador_valido does and hashed through the same hold. The SHA-256 of the bytes that passed, as 64
// upper-case hexadecimal digits (the form of PowerShell's Get-FileHash); nothing when it does not pass,
// with the reason recorded (_anotar_fallo).
std::optional<QString> _huella_verificada(const std::filesystem::path& instalador, const QString& version,
                                          const RedActualizacion& red);

// Downloads the installer of `version` at `url` into a folder made for this download alone (see
// CARPETA), in blocks of at most BLOQUE bytes, reporting whole percentages to `al_avance` (at 4 %, then at
// least 5 points apart; only when a length is announced). The partial file is created new, and checked
// with _instalador_valido before it takes the installer's name. A body below TAMANO_MINIMO bytes or above
// `red.tamano_maximo`, a body whose length differs from the announced one, any network or file failure, a
// redirect that breaks the address rule, a request outlasting `plazo_descarga_ms` or an installer that
// fails the check gives nothing and leaves nothing behind; the reason is recorded (_anotar_fallo), so a
// refusal that the window reports as a failed download can be told apart afterwards. Otherwise the
// checked installer, unblocked, is the result.
std::optional<std::filesystem::path> descargar(const QString& url, const QString& version,
                                               const std::function<void(int)>& al_avance = {},
                                               const RedActualizacion& red = {});
// Makes the folder of a new download in the temporary folder (a name never used before, no other user
// can enter it: platform::create_private_directory) and puts MARCA in it. Nothing on failure.
std::optional<std::filesystem::path> _carpeta_nueva();
// Removes the folders of downloads that are more than a day old (a download takes an hour at most, and
// the hand-over starts its installer within seconds), which earlier runs left behind after their
// installer had run. Only real folders named CARPETA… that hold this program's MARCA go, and only what is
// inside them: a link, junction or other reparse point found at any depth is never entered nor removed,
// and neither is anything whose kind cannot be told, so the folders above it stay too. Called by
// `descargar` before it starts.
void _limpiar_descargas_viejas();
// Removes what a download left in its folder (installer, partial file, hand-over script, MARCA) and the
// folder when that leaves it empty.
void _descartar(const std::filesystem::path& instalador);

// Removes the mark Windows puts on downloaded files (PowerShell Unblock-File). The path reaches PowerShell
// only through the environment variable BRISVANE_SETUP. False when PowerShell could not be started.
bool _desbloquear(const std::filesystem::path& archivo);

// The attempt file actualizacion.json in the per-user data folder, and its object (leniently read).
std::filesystem::path _archivo_intento();
nlohmann::ordered_json _leer_intento();

// The updater's log actualizacion.log in the per-user data folder: one line per failure, with its time
// (UTC), the version and the reason; the hand-over script appends its own. It keeps its last
// LINEAS_DE_REGISTRO lines.
inline constexpr size_t LINEAS_DE_REGISTRO = 200;
std::filesystem::path _archivo_registro();
// Records why the download or the check of `version` failed: in the attempt file as the member
// {"fallo": {"version": …, "motivo": …}} beside what it holds (the attempt itself stays as it was, so a
// failed download is tried again at the next start), and as a line of the log. Failures are ignored.
void _anotar_fallo(const QString& version, const QString& motivo);

// Whether the attempt file names exactly `version` and that version is still newer than VERSION.
bool ya_intentada(const QString& version);
// Records `version` as the one whose installation was started, replacing the file's content.
void marcar_intento(const QString& version);
// Deletes an attempt record of a version that is not newer than VERSION.
void olvidar_intento_viejo();

// A path made safe inside a PowerShell single-quoted text: each of the quote characters that end such a
// text (' and U+2018 to U+201B) is doubled.
QString _comillas(const QString& texto);
// The hand-over script's text for the installer `instalador` whose SHA-256 is `huella`, the program
// `programa` with its process id, and the log `registro`. Paths reach PowerShell only as single-quoted
// texts (_comillas) and are used literally, never as wildcard patterns (.NET calls and -LiteralPath),
// so brackets in a user's name are plain characters.
//
// The script waits until the process has ended, then holds the installer shared for reading only (no
// one can change, rename or delete it until the installer has ended), compares its Get-FileHash with
// `huella` and, only when they are equal, starts it elevated (the runas verb) with the switches /SILENT,
// /SUPPRESSMSGBOXES, /NORESTART, /CLOSEAPPLICATIONS and /FORCECLOSEAPPLICATIONS and waits for it; when it
// ends with status 0 the program is started again. A file that differs is never started: the script
// records it in the log and ends with status 2, starting nothing; an installer that cannot be opened or
// started (the permission refused) is recorded too and ends it with status 1.
QString _guion(const QString& instalador, const QString& programa, qint64 proceso, const QString& huella,
               const QString& registro);

// Writes the hand-over script for the installer `instalador` of SHA-256 `huella` (as _huella_verificada
// gives it) beside the installer, in the download's own folder, as a new file (UTF-8 with a byte-order
// mark, so that Windows PowerShell reads paths outside ASCII correctly) and starts it with PowerShell,
// detached, in the temporary folder. False when `huella` is not 64 upper-case hexadecimal digits, the
// script cannot be written or PowerShell cannot be started.
bool lanzar(const std::filesystem::path& instalador, const QString& huella);

} // namespace brisvane
