// SPDX-License-Identifier: AGPL-3.0-or-later
#include "models/actualizacion.h"

#include "models/settings.h"
#include "models/version_pe.h"
#include "platform/firma.h"
#include "platform/powershell.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <memory>
#include <system_error>

namespace brisvane {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

RedActualizacion::RedActualizacion()
    : verificar([](const fs::path& archivo) { return firma_valida(archivo, _FIRMANTE, _HUELLAS); })
{}

namespace {

fs::path ruta(const QString& texto)
{
    return fs::path(texto.toStdU16String());
}
QString texto_de_ruta(const fs::path& p)
{
    return QString::fromStdU16String(p.u16string());
}

fs::path carpeta_temporal()
{
    return ruta(QDir::tempPath());
}

void borrar(const fs::path& archivo)
{
    std::error_code ec;
    fs::remove(archivo, ec);
}

bool detenida()
{
    return QThread::currentThread()->isInterruptionRequested();
}

// A member of a JSON object as text: strings as they are, a missing or null member as empty, any other
// value in its JSON form.
QString texto_de(const ordered_json& objeto, const char* clave)
{
    const auto it = objeto.find(clave);
    if (it == objeto.end() || it->is_null())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

QNetworkRequest peticion(const QUrl& url, const RedActualizacion& red, int espera_ms)
{
    QNetworkRequest req(url);
    req.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Brisvane"));
    req.setTransferTimeout(espera_ms);
    req.setMaximumRedirectsAllowed(red.redirecciones);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    if (!red.autoridades.isEmpty())
        ssl.addCaCertificates(red.autoridades);
    req.setSslConfiguration(ssl);
    return req;
}

// Runs a local event loop until the reply has finished. Every 100 ms it looks whether the thread has been
// asked to stop, and then aborts the reply; so does the end of the request's whole time, `plazo_ms`,
// however steadily a server trickles its bytes.
void esperar(QNetworkReply* respuesta, int plazo_ms)
{
    if (respuesta->isFinished())
        return;
    QEventLoop bucle;
    QObject::connect(respuesta, &QNetworkReply::finished, &bucle, &QEventLoop::quit);
    QTimer plazo;
    plazo.setSingleShot(true);
    QObject::connect(&plazo, &QTimer::timeout, respuesta, &QNetworkReply::abort);
    plazo.start(plazo_ms);
    QTimer vigia;
    vigia.setInterval(100);
    QObject::connect(&vigia, &QTimer::timeout, respuesta, [respuesta] {
        if (detenida())
            respuesta->abort();
    });
    vigia.start();
    if (detenida())
        respuesta->abort();
    if (!respuesta->isFinished())
        bucle.exec();
}

bool estado_correcto(QNetworkReply* respuesta)
{
    const int estado = respuesta->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return estado >= 200 && estado <= 299;
}

} // namespace

bool version_valida(const QString& texto)
{
    static const QRegularExpression forma(QStringLiteral("\\A[0-9]{1,9}(\\.[0-9]{1,9}){1,3}\\z"));
    return forma.match(texto).hasMatch();
}

std::vector<std::uint64_t> _numeros(const QString& texto)
{
    std::vector<std::uint64_t> numeros;
    if (!version_valida(texto))
        return numeros;
    for (const QString& pieza : texto.split(QLatin1Char('.')))
        numeros.push_back(pieza.toULongLong());
    while (numeros.size() < 3)
        numeros.push_back(0);
    return numeros;
}

namespace {

// The numbers of two version texts, both padded with zeros to four; nothing unless both are versions.
std::optional<std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>>>
numeros_de(const QString& una, const QString& otra)
{
    std::vector<std::uint64_t> a = _numeros(una);
    std::vector<std::uint64_t> b = _numeros(otra);
    if (a.empty() || b.empty())
        return std::nullopt;
    a.resize(4, 0);
    b.resize(4, 0);
    return std::pair{a, b};
}

} // namespace

bool es_mas_nueva(const QString& remota, const QString& local)
{
    const auto n = numeros_de(remota, local);
    return n && n->first > n->second;
}

bool misma_version(const QString& una, const QString& otra)
{
    const auto n = numeros_de(una, otra);
    return n && n->first == n->second;
}

bool _url_de_instalador(const QUrl& url, const QString& sitio)
{
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return false;
    const QString host = url.host(QUrl::FullyDecoded).toLower();
    if (host.isEmpty() || host != sitio.toLower())
        return false;
    return url.path(QUrl::FullyDecoded).endsWith(QLatin1String(".exe"), Qt::CaseInsensitive);
}

bool _url_de_instalador(const QString& url, const QString& sitio)
{
    return _url_de_instalador(QUrl(url, QUrl::StrictMode), sitio);
}

std::optional<Oferta> consultar(const RedActualizacion& red)
{
    try {
        if (detenida())
            return std::nullopt;
        const QUrl direccion(red.manifiesto, QUrl::StrictMode);
        const QString host = direccion.host(QUrl::FullyDecoded).toLower();
        QNetworkAccessManager acceso;
        QNetworkRequest req = peticion(direccion, red, red.espera_manifiesto_ms);
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
        std::unique_ptr<QNetworkReply> respuesta(acceso.get(req));
        QNetworkReply* r = respuesta.get();
        r->setReadBufferSize(TAMANO_MAXIMO_MANIFIESTO);

        bool fallo = false;
        // A redirect stays on the manifest's host and on HTTPS.
        QObject::connect(r, &QNetworkReply::redirected, r, [&, r](const QUrl& destino) {
            const QUrl absoluto = destino.isRelative() ? r->url().resolved(destino) : destino;
            if (absoluto.isValid() &&
                absoluto.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
                !host.isEmpty() && absoluto.host(QUrl::FullyDecoded).toLower() == host) {
                Q_EMIT r->redirectAllowed();
            } else {
                fallo = true;
                r->abort();
            }
        });
        QByteArray cuerpo;
        auto leer = [&] {
            if (fallo)
                return;
            bool ok = false;
            const qint64 anunciado = r->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
            if (ok && anunciado > TAMANO_MAXIMO_MANIFIESTO) {
                fallo = true;
                r->abort();
                return;
            }
            cuerpo += r->read(TAMANO_MAXIMO_MANIFIESTO + 1 - cuerpo.size());
            if (cuerpo.size() > TAMANO_MAXIMO_MANIFIESTO) {
                fallo = true;
                r->abort();
            }
        };
        QObject::connect(r, &QNetworkReply::readyRead, r, leer);
        esperar(r, red.plazo_manifiesto_ms);
        if (fallo || r->error() != QNetworkReply::NoError || !estado_correcto(r))
            return std::nullopt;
        leer();
        if (fallo || r->bytesAvailable() > 0)
            return std::nullopt;

        QStringDecoder utf8(QStringConverter::Utf8);
        const QString texto = utf8(cuerpo);
        if (utf8.hasError())
            return std::nullopt;
        const std::optional<ordered_json> datos = parse_small_json(cuerpo.toStdString());
        if (!datos || !datos->is_object())
            return std::nullopt;

        Oferta oferta{texto_de(*datos, "version").trimmed(), texto_de(*datos, "url").trimmed()};
        if (!version_valida(oferta.version) || !_url_de_instalador(oferta.url, red.sitio) ||
            !es_mas_nueva(oferta.version))
            return std::nullopt;
        return oferta;
    } catch (...) {
        return std::nullopt;
    }
}

bool _instalador_valido(const fs::path& archivo, const QString& version, const RedActualizacion& red)
{
    try {
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(archivo, ec)) || ec)
            return false;
        if (!version_valida(version) || !es_mas_nueva(version))
            return false;
        // The version resource lies inside what the signature covers, so a signed installer cannot be
        // passed off as another version than its own.
        const auto propia = version_de_ejecutable(archivo);
        if (!propia)
            return false;
        const QString texto = QStringLiteral("%1.%2.%3.%4")
                                  .arg((*propia)[0])
                                  .arg((*propia)[1])
                                  .arg((*propia)[2])
                                  .arg((*propia)[3]);
        if (!misma_version(texto, version))
            return false;
        return red.verificar && red.verificar(archivo);
    } catch (...) {
        return false;
    }
}

void _descartar(const fs::path& instalador)
{
    const fs::path carpeta = instalador.parent_path();
    borrar(instalador);
    borrar(carpeta / PARCIAL);
    borrar(carpeta / GUION);
    // Only an empty folder goes, so a path that is not a download's own folder keeps what it holds.
    borrar(carpeta);
}

void _limpiar_descargas_viejas()
{
    try {
        std::error_code ec;
        const auto limite = fs::file_time_type::clock::now() - std::chrono::hours(24);
        const std::string ascii = CARPETA;
        const std::u8string prefijo(ascii.begin(), ascii.end());
        for (const fs::directory_entry& e : fs::directory_iterator(carpeta_temporal(), ec)) {
            // Compared in UTF-8: any name converts, whatever the system's code page.
            const std::u8string nombre = e.path().filename().u8string();
            if (nombre.size() <= prefijo.size() || nombre.compare(0, prefijo.size(), prefijo) != 0)
                continue;
            // Only real folders, never what a link leads to.
            if (!fs::is_directory(e.symlink_status(ec)) || e.last_write_time(ec) >= limite || ec)
                continue;
            fs::remove_all(e.path(), ec);
        }
    } catch (...) {
    }
}

std::optional<fs::path> descargar(const QString& url, const QString& version,
                                  const std::function<void(int)>& al_avance, const RedActualizacion& red)
{
    const QUrl direccion(url, QUrl::StrictMode);
    if (!_url_de_instalador(direccion, red.sitio) || !version_valida(version) || detenida())
        return std::nullopt;
    _limpiar_descargas_viejas();

    // A folder of its own, made new for this download (readable by this user alone where the system
    // has such permissions), so no name in it can have been prepared by anyone else.
    fs::path carpeta;
    {
        QTemporaryDir propia(QDir::tempPath() + QLatin1Char('/') + QLatin1String(CARPETA) +
                             QStringLiteral("XXXXXX"));
        if (!propia.isValid())
            return std::nullopt;
        propia.setAutoRemove(false);
        carpeta = ruta(propia.path());
    }
    const fs::path parcial = carpeta / PARCIAL;
    const fs::path instalador = carpeta / INSTALADOR;
    try {
        QNetworkAccessManager acceso;
        QNetworkRequest req = peticion(direccion, red, red.espera_descarga_ms);
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
        // The body is stored as it comes; a compressed transfer would make the announced length meaningless.
        req.setRawHeader("Accept-Encoding", "identity");
        std::unique_ptr<QNetworkReply> respuesta(acceso.get(req));
        QNetworkReply* r = respuesta.get();
        r->setReadBufferSize(BLOQUE);

        bool fallo = false;
        const _MismoSitio regla{red.sitio};
        QObject::connect(r, &QNetworkReply::redirected, r, [&, r](const QUrl& destino) {
            const QUrl absoluto = destino.isRelative() ? r->url().resolved(destino) : destino;
            if (regla.redirect_request(absoluto)) {
                Q_EMIT r->redirectAllowed();
            } else {
                fallo = true;
                r->abort();
            }
        });

        QFile archivo(texto_de_ruta(parcial));
        bool abierto = false;
        qint64 anunciado = 0;
        qint64 recibidos = 0;
        int ultimo = -1;
        // The final response's head: a success status and a length that is a number (or absent) within
        // the largest installer taken. The partial file must be new.
        auto empezar = [&]() -> bool {
            if (!estado_correcto(r))
                return false;
            if (r->hasRawHeader("Content-Length")) {
                bool ok = false;
                anunciado = r->rawHeader("Content-Length").trimmed().toLongLong(&ok);
                if (!ok || anunciado < 0 || anunciado > red.tamano_maximo)
                    return false;
            }
            return archivo.open(QIODevice::WriteOnly | QIODevice::NewOnly);
        };
        auto leer = [&] {
            if (fallo || r->error() != QNetworkReply::NoError)
                return;
            if (!abierto) {
                if (!empezar()) {
                    fallo = true;
                    r->abort();
                    return;
                }
                abierto = true;
            }
            while (r->bytesAvailable() > 0) {
                const QByteArray bloque = r->read(BLOQUE);
                if (bloque.isEmpty())
                    break;
                recibidos += bloque.size();
                if (recibidos > red.tamano_maximo || (anunciado > 0 && recibidos > anunciado) ||
                    archivo.write(bloque) != bloque.size()) {
                    fallo = true;
                    r->abort();
                    return;
                }
                if (anunciado > 0 && al_avance) {
                    const int porciento = static_cast<int>(recibidos * 100 / anunciado);
                    if (porciento >= ultimo + 5) {
                        ultimo = porciento;
                        al_avance(porciento);
                    }
                }
            }
        };
        QObject::connect(r, &QNetworkReply::readyRead, r, leer);
        esperar(r, red.plazo_descarga_ms);
        if (r->error() != QNetworkReply::NoError)
            fallo = true;
        leer();
        if (!abierto || (anunciado > 0 && recibidos != anunciado))
            fallo = true;
        respuesta.reset();
        if (archivo.isOpen() && !archivo.flush())
            fallo = true;
        archivo.close();

        // The partial file gets the installer's name only once it has passed every check.
        if (fallo || recibidos < TAMANO_MINIMO || !_instalador_valido(parcial, version, red)) {
            _descartar(instalador);
            return std::nullopt;
        }
        std::error_code ec;
        fs::rename(parcial, instalador, ec);
        if (ec) {
            _descartar(instalador);
            return std::nullopt;
        }
    } catch (...) {
        _descartar(instalador);
        return std::nullopt;
    }
    _desbloquear(instalador);
    return instalador;
}

bool _desbloquear(const fs::path& archivo)
{
    try {
        std::error_code ec;
        fs::path completo = fs::absolute(archivo, ec);
        if (ec)
            completo = archivo;
        return powershell_esperar({"-NoProfile", "-Command", "Unblock-File -LiteralPath $env:BRISVANE_SETUP"},
                                  "BRISVANE_SETUP", completo, carpeta_temporal());
    } catch (...) {
        return false;
    }
}

fs::path _archivo_intento()
{
    return app_dir() / "actualizacion.json";
}

ordered_json _leer_intento()
{
    return read_json_object(_archivo_intento());
}

bool ya_intentada(const QString& version)
{
    return texto_de(_leer_intento(), "version") == version && es_mas_nueva(version);
}

void marcar_intento(const QString& version)
{
    try {
        ordered_json datos = ordered_json::object();
        datos["version"] = version.toStdString();
        write_small_file(_archivo_intento(), one_line_json(datos));
    } catch (...) {
    }
}

void olvidar_intento_viejo()
{
    try {
        const QString version = texto_de(_leer_intento(), "version");
        if (!version.isEmpty() && !es_mas_nueva(version))
            borrar(_archivo_intento());
    } catch (...) {
    }
}

QString _comillas(const QString& texto)
{
    QString out;
    out.reserve(texto.size() + 8);
    for (const QChar c : texto) {
        out += c;
        const char16_t u = c.unicode();
        if (u == u'\'' || u == u'\u2018' || u == u'\u2019' || u == u'\u201A' || u == u'\u201B')
            out += c;
    }
    return out;
}

QString _guion(const QString& instalador, const QString& programa, qint64 proceso)
{
    const QStringList lineas = {
        QStringLiteral("$ErrorActionPreference = 'Stop'"),
        QStringLiteral("$proceso = ") + QString::number(proceso),
        QStringLiteral("while (Get-Process -Id $proceso -ErrorAction SilentlyContinue) {"),
        QStringLiteral("  Start-Sleep -Milliseconds 400"),
        QStringLiteral("}"),
        QStringLiteral("Start-Sleep -Seconds 1"),
        QStringLiteral("try {"),
        QStringLiteral("  $instalacion = Start-Process -FilePath '") + _comillas(instalador) +
            QStringLiteral("' -ArgumentList '/SILENT','/SUPPRESSMSGBOXES','/NORESTART','/CLOSEAPPLICATIONS',"
                           "'/FORCECLOSEAPPLICATIONS' -Verb RunAs -Wait -PassThru"),
        QStringLiteral("} catch {"),
        QStringLiteral("  exit 1"),
        QStringLiteral("}"),
        QStringLiteral("if ($instalacion.ExitCode -eq 0) {"),
        QStringLiteral("  Start-Process -FilePath '") + _comillas(programa) + QStringLiteral("'"),
        QStringLiteral("}"),
    };
    return lineas.join(QLatin1Char('\n'));
}

bool lanzar(const fs::path& instalador)
{
    try {
        const QString programa = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
        if (programa.isEmpty())
            return false;
        const QString texto = _guion(QDir::toNativeSeparators(texto_de_ruta(instalador)), programa,
                                     QCoreApplication::applicationPid());
        const fs::path destino = instalador.parent_path() / GUION;
        const QString guion = QDir::toNativeSeparators(texto_de_ruta(destino));

        // Windows PowerShell reads a script without a byte-order mark in the system's ANSI code page, which
        // would garble any path outside ASCII (a user folder named with an accent); the mark makes it read
        // the script as UTF-8. The script is a new file: whatever stood at its name (a link included) is
        // removed, never written through.
        borrar(destino);
        QFile archivo(guion);
        if (!archivo.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return false;
        const QByteArray bytes = QByteArray("\xEF\xBB\xBF") + texto.toUtf8();
        const bool escrito = archivo.write(bytes) == bytes.size() && archivo.flush();
        archivo.close();
        if (!escrito)
            return false;
        return powershell_separado({"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", guion.toStdString()},
                                   carpeta_temporal());
    } catch (...) {
        return false;
    }
}

} // namespace brisvane
