#include "models/actualizacion.h"

#include "models/settings.h"
#include "platform/firma.h"
#include "platform/powershell.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>

#include <fstream>
#include <limits>
#include <memory>
#include <system_error>

namespace brisvane {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

RedActualizacion::RedActualizacion()
    : verificar([](const fs::path& archivo) { return firma_valida(archivo, _FIRMANTE); })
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
// asked to stop, and then aborts the reply.
void esperar(QNetworkReply* respuesta)
{
    if (respuesta->isFinished())
        return;
    QEventLoop bucle;
    QObject::connect(respuesta, &QNetworkReply::finished, &bucle, &QEventLoop::quit);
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

std::vector<std::uint64_t> _numeros(const QString& texto)
{
    constexpr std::uint64_t MAXIMO = std::numeric_limits<std::uint64_t>::max();
    std::vector<std::uint64_t> numeros;
    for (const QString& pieza : texto.split(QLatin1Char('.'))) {
        std::uint64_t n = 0;
        for (const QChar c : pieza) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                continue;
            const std::uint64_t cifra = static_cast<std::uint64_t>(c.unicode() - u'0');
            n = n > (MAXIMO - cifra) / 10 ? MAXIMO : n * 10 + cifra;
        }
        numeros.push_back(n);
    }
    while (numeros.size() < 3)
        numeros.push_back(0);
    return numeros;
}

bool es_mas_nueva(const QString& remota, const QString& local)
{
    return _numeros(remota) > _numeros(local);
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
        QNetworkAccessManager acceso;
        QNetworkRequest req = peticion(QUrl(red.manifiesto, QUrl::StrictMode), red, red.espera_manifiesto_ms);
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        std::unique_ptr<QNetworkReply> respuesta(acceso.get(req));
        esperar(respuesta.get());
        if (respuesta->error() != QNetworkReply::NoError || !estado_correcto(respuesta.get()))
            return std::nullopt;

        const QByteArray cuerpo = respuesta->readAll();
        QStringDecoder utf8(QStringConverter::Utf8);
        const QString texto = utf8(cuerpo);
        if (utf8.hasError())
            return std::nullopt;
        const ordered_json datos = ordered_json::parse(texto.toStdString(), nullptr, false);
        if (datos.is_discarded() || !datos.is_object())
            return std::nullopt;

        Oferta oferta{texto_de(datos, "version").trimmed(), texto_de(datos, "url").trimmed()};
        if (oferta.version.isEmpty() || !_url_de_instalador(oferta.url, red.sitio) ||
            !es_mas_nueva(oferta.version))
            return std::nullopt;
        return oferta;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<fs::path> descargar(const QString& url, const std::function<void(int)>& al_avance,
                                  const RedActualizacion& red)
{
    const QUrl direccion(url, QUrl::StrictMode);
    if (!_url_de_instalador(direccion, red.sitio) || detenida())
        return std::nullopt;

    const fs::path carpeta = carpeta_temporal();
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
        // The final response's head: a success status and a length that is a number (or absent).
        auto empezar = [&]() -> bool {
            if (!estado_correcto(r))
                return false;
            if (r->hasRawHeader("Content-Length")) {
                bool ok = false;
                anunciado = r->rawHeader("Content-Length").trimmed().toLongLong(&ok);
                if (!ok || anunciado < 0)
                    return false;
            }
            return archivo.open(QIODevice::WriteOnly | QIODevice::Truncate);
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
                if (archivo.write(bloque) != bloque.size()) {
                    fallo = true;
                    r->abort();
                    return;
                }
                recibidos += bloque.size();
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
        esperar(r);
        if (r->error() != QNetworkReply::NoError)
            fallo = true;
        leer();
        if (!abierto)
            fallo = true;
        respuesta.reset();
        if (archivo.isOpen() && !archivo.flush())
            fallo = true;
        archivo.close();

        if (fallo || recibidos < TAMANO_MINIMO) {
            borrar(parcial);
            return std::nullopt;
        }
        std::error_code ec;
        fs::rename(parcial, instalador, ec);
        if (ec) {
            borrar(parcial);
            return std::nullopt;
        }
    } catch (...) {
        borrar(parcial);
        return std::nullopt;
    }

    try {
        if (!red.verificar || !red.verificar(instalador)) {
            borrar(instalador);
            return std::nullopt;
        }
    } catch (...) {
        borrar(instalador);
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
                                  "BRISVANE_SETUP", completo);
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
        const std::string texto = one_line_json(datos);
        std::ofstream out(_archivo_intento(), std::ios::binary | std::ios::trunc);
        if (out)
            out << texto;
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
        const QString guion = QDir::toNativeSeparators(texto_de_ruta(carpeta_temporal() / GUION));

        // Windows PowerShell reads a script without a byte-order mark in the system's ANSI code page, which
        // would garble any path outside ASCII (a user folder named with an accent); the mark makes it read
        // the script as UTF-8.
        QFile archivo(guion);
        if (!archivo.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        const QByteArray bytes = QByteArray("\xEF\xBB\xBF") + texto.toUtf8();
        const bool escrito = archivo.write(bytes) == bytes.size() && archivo.flush();
        archivo.close();
        if (!escrito)
            return false;
        return powershell_separado(
            {"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", guion.toStdString()});
    } catch (...) {
        return false;
    }
}

} // namespace brisvane
