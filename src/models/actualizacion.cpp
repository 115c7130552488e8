// SPDX-License-Identifier: AGPL-3.0-or-later
#include "models/actualizacion.h"

#include "models/settings.h"
#include "models/version_pe.h"
#include "platform/file_guard.h"
#include "platform/firma.h"
#include "platform/powershell.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>

namespace brisvane {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The signature check is a member that can be replaced, and `_instalador_valido` calls whichever
// one `red` carries. This default passes the expected signer and fingerprints to `firma_valida`.
RedActualizacion::RedActualizacion()
    : verificar([](const fs::path& archivo) { return firma_valida(archivo, _FIRMANTE, _HUELLAS); })
{}

namespace {

// Goes through UTF-16, like its inverse below, so that accented folder names survive whatever the
// system's code page is.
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
    // The error is dropped on purpose: a file that does not exist or a folder that still holds
    // something is simply left at that.
    std::error_code ec;
    fs::remove(archivo, ec);
}

// Reads the flag of the calling thread, so a step can be interrupted only if it runs on the very
// thread that is asked to stop.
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
    // A manifest that gives the version as the number 1.5 thus yields the text "1.5". The
    // `replace` handler puts a substitute character in place of invalid UTF-8, where the default
    // handler would throw.
    return QString::fromStdString(it->dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

QNetworkRequest peticion(const QUrl& url, const RedActualizacion& red, int espera_ms)
{
    QNetworkRequest req(url);
    req.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Brisvane"));
    // This limit is on silence: it aborts the transfer when no bytes move for that long. The limit
    // on the whole request is the `plazo_ms` of `esperar`.
    req.setTransferTimeout(espera_ms);
    req.setMaximumRedirectsAllowed(red.redirecciones);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // Extra authorities are added to the system's own, which stay in force.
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
    // A reply that has already finished will not emit `finished` again, and the loop below would
    // wait without end.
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
    // Handles a stop requested before the first tick of the timer. Aborting emits `finished` right
    // here, and a `quit` sent to a loop that is not yet running is lost, hence the second
    // `isFinished` test before `exec`.
    if (detenida())
        respuesta->abort();
    if (!respuesta->isFinished())
        bucle.exec();
}

bool estado_correcto(QNetworkReply* respuesta)
{
    // Without any HTTP response the attribute is empty and reads as 0, which falls outside the
    // range.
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
    // "1.2" becomes {1, 2, 0}. An empty result therefore means that the text is not a version.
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

// The vectors compare number by number from the left, so 1.10 is newer than 1.9, which a
// comparison of the texts would get wrong. If either text is not a version the answer is false.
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
    // The whole host must match, ignoring case, so a subdomain of `sitio` is refused too. The
    // extension is looked for in the path alone: "/a.exe?x=1" passes and "/a?x=.exe" does not.
    const QString host = url.host(QUrl::FullyDecoded).toLower();
    if (host.isEmpty() || host != sitio.toLower())
        return false;
    return url.path(QUrl::FullyDecoded).endsWith(QLatin1String(".exe"), Qt::CaseInsensitive);
}

bool _url_de_instalador(const QString& url, const QString& sitio)
{
    // Strict parsing makes a malformed address invalid instead of repairing it into one that might
    // pass.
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
        // With this policy Qt holds each redirect until `redirectAllowed` is emitted, which lets
        // the handler below decide before the next address is contacted.
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
        std::unique_ptr<QNetworkReply> respuesta(acceso.get(req));
        QNetworkReply* r = respuesta.get();
        // Bounds what Qt holds in memory before `leer` takes it.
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
            // Asks for at most one byte beyond the limit: that byte is enough to prove the body
            // too long, and `cuerpo` cannot grow past it.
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
        // Takes what arrived after the last `readyRead`. `leer` can set `fallo` here too, so it is
        // tested again.
        leer();
        if (fallo || r->bytesAvailable() > 0)
            return std::nullopt;

        QStringDecoder utf8(QStringConverter::Utf8);
        // The conversion to QString is what runs the decoder, so `hasError` has a meaning only
        // after it.
        const QString texto = utf8(cuerpo);
        if (utf8.hasError())
            return std::nullopt;
        const std::optional<ordered_json> datos = parse_small_json(cuerpo.toStdString());
        if (!datos || !datos->is_object())
            return std::nullopt;

        Oferta oferta{texto_de(*datos, "version").trimmed(), texto_de(*datos, "url").trimmed()};
        // An offer leaves this function only with a well-formed version, an installer address on
        // `red.sitio` and a version that counts as newer. An up-to-date program and a failed
        // request both give the same empty result.
        if (!version_valida(oferta.version) || !_url_de_instalador(oferta.url, red.sitio) ||
            !es_mas_nueva(oferta.version))
            return std::nullopt;
        return oferta;
    } catch (...) {
        return std::nullopt;
    }
}

QString _motivo_de_rechazo(const fs::path& archivo, const QString& version, const RedActualizacion& red)
{
    try {
        if (platform::entry_kind(archivo) != platform::EntryKind::file)
            return QStringLiteral("el instalador no es un archivo normal");
        if (!version_valida(version) || !es_mas_nueva(version))
            return QStringLiteral("la versión %1 no es más nueva que la instalada (%2)")
                .arg(version, QString::fromUtf8(VERSION));
        // The version resource lies inside what the signature covers, so a signed installer cannot be
        // passed off as another version than its own.
        const auto propia = version_de_ejecutable(archivo);
        if (!propia)
            return QStringLiteral("el instalador no tiene recurso de versión");
        const QString texto = QStringLiteral("%1.%2.%3.%4")
                                  .arg((*propia)[0])
                                  .arg((*propia)[1])
                                  .arg((*propia)[2])
                                  .arg((*propia)[3]);
        if (!misma_version(texto, version))
            return QStringLiteral("el recurso de versión del instalador dice %1 y el manifiesto ofrece %2")
                .arg(texto, version);
        if (!red.verificar || !red.verificar(archivo))
            return QStringLiteral("el instalador no lleva una firma válida del editor");
        return {};
    } catch (...) {
        return QStringLiteral("no se pudo comprobar el instalador");
    }
}

bool _instalador_valido(const fs::path& archivo, const QString& version, const RedActualizacion& red)
{
    return _motivo_de_rechazo(archivo, version, red).isEmpty();
}

fs::path _archivo_registro()
{
    return app_dir() / "actualizacion.log";
}

void _anotar_fallo(const QString& version, const QString& motivo)
{
    try {
        ordered_json datos = _leer_intento();
        ordered_json fallo = ordered_json::object();
        fallo["version"] = version.toStdString();
        fallo["motivo"] = motivo.toStdString();
        datos["fallo"] = fallo;
        write_small_file(_archivo_intento(), one_line_json(datos));

        // The log keeps its last lines only; it is replaced as a whole, like the state files.
        const fs::path registro = _archivo_registro();
        std::string texto;
        std::error_code ec;
        if (platform::entry_kind(registro) == platform::EntryKind::file &&
            fs::file_size(registro, ec) <= TAMANO_MAXIMO_ESTADO && !ec) {
            QFile viejo(texto_de_ruta(registro));
            if (viejo.open(QIODevice::ReadOnly))
                texto = viejo.readAll().toStdString();
        }
        if (!texto.empty() && texto.back() != '\n')
            texto += '\n';
        texto += (QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + QStringLiteral(" versión ") +
                  version + QStringLiteral(": ") + motivo)
                     .toStdString() +
                 '\n';
        size_t lineas = std::count(texto.begin(), texto.end(), '\n');
        size_t desde = 0;
        while (lineas-- > LINEAS_DE_REGISTRO)
            desde = texto.find('\n', desde) + 1;
        write_small_file(registro, texto.substr(desde));
    } catch (...) {
    }
}

void _descartar(const fs::path& instalador)
{
    const fs::path carpeta = instalador.parent_path();
    borrar(instalador);
    borrar(carpeta / PARCIAL);
    borrar(carpeta / GUION);
    borrar(carpeta / MARCA);
    // Only an empty folder goes, so a path that is not a download's own folder keeps what it holds.
    borrar(carpeta);
}

std::optional<fs::path> _carpeta_nueva()
{
    static const char LETRAS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const fs::path temporal = carpeta_temporal();
    for (int intento = 0; intento < 16; ++intento) {
        std::string nombre = CARPETA;
        for (int i = 0; i < 12; ++i)
            nombre += LETRAS[QRandomGenerator::system()->bounded(static_cast<int>(sizeof(LETRAS) - 1))];
        const fs::path carpeta = temporal / nombre;
        if (!platform::create_private_directory(carpeta))
            continue;
        QFile marca(texto_de_ruta(carpeta / MARCA));
        const QByteArray texto(TEXTO_MARCA);
        const bool escrita = marca.open(QIODevice::WriteOnly | QIODevice::NewOnly) &&
                             marca.write(texto) == texto.size() && marca.flush();
        marca.close();
        if (!escrita) {
            borrar(carpeta / MARCA);
            borrar(carpeta);
            return std::nullopt;
        }
        return carpeta;
    }
    return std::nullopt;
}

namespace {

// Whether `carpeta` is a download folder of this program: it holds MARCA, a regular file with its text.
bool es_carpeta_propia(const fs::path& carpeta)
{
    const fs::path marca = carpeta / MARCA;
    if (platform::entry_kind(marca) != platform::EntryKind::file)
        return false;
    platform::HeldFile archivo;
    if (!archivo.hold(marca))
        return false;
    const std::string esperado = TEXTO_MARCA;
    std::string leido(esperado.size() + 1, '\0');
    const long long n = archivo.read(leido.data(), leido.size());
    return n == static_cast<long long>(esperado.size()) && leido.compare(0, esperado.size(), esperado) == 0;
}

// Removes what the real folder `carpeta` holds and then the folder, deepest first. Only real folders are
// entered and only regular files deleted: a link, junction or other reparse point, anything else and
// anything whose kind cannot be told stays where it is, and so do the folders that lead to it. True
// when `carpeta` is gone. A download folder is flat; the depth is bounded all the same.
bool quitar_arbol(const fs::path& carpeta, int profundidad)
{
    if (profundidad > 8 || platform::entry_kind(carpeta) != platform::EntryKind::directory)
        return false;
    std::error_code ec;
    std::vector<fs::path> entradas;
    for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec))
        entradas.push_back(it->path());
    if (ec)
        return false;
    bool todo = true;
    for (const fs::path& entrada : entradas) {
        switch (platform::entry_kind(entrada)) {
        case platform::EntryKind::directory:
            todo = quitar_arbol(entrada, profundidad + 1) && todo;
            break;
        case platform::EntryKind::file:
            todo = fs::remove(entrada, ec) && todo;
            break;
        default:
            todo = false;
            break;
        }
    }
    return todo && fs::remove(carpeta, ec);
}

} // namespace

void _limpiar_descargas_viejas()
{
    try {
        std::error_code ec;
        const auto limite = fs::file_time_type::clock::now() - std::chrono::hours(24);
        const std::string ascii = CARPETA;
        const std::u8string prefijo(ascii.begin(), ascii.end());
        std::vector<fs::path> viejas;
        for (fs::directory_iterator it(carpeta_temporal(), ec), fin; !ec && it != fin; it.increment(ec)) {
            // Compared in UTF-8: any name converts, whatever the system's code page.
            const std::u8string nombre = it->path().filename().u8string();
            if (nombre.size() <= prefijo.size() || nombre.compare(0, prefijo.size(), prefijo) != 0)
                continue;
            std::error_code fecha;
            if (platform::entry_kind(it->path()) != platform::EntryKind::directory ||
                fs::last_write_time(it->path(), fecha) >= limite || fecha)
                continue;
            viejas.push_back(it->path());
        }
        for (const fs::path& carpeta : viejas) {
            if (es_carpeta_propia(carpeta))
                quitar_arbol(carpeta, 0);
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

    // A folder of its own, made new for this download and closed to other users, so no name in it can
    // have been prepared by anyone else.
    const std::optional<fs::path> propia = _carpeta_nueva();
    if (!propia) {
        _anotar_fallo(version, QStringLiteral("no se pudo crear la carpeta de la descarga"));
        return std::nullopt;
    }
    const fs::path carpeta = *propia;
    const fs::path parcial = carpeta / PARCIAL;
    const fs::path instalador = carpeta / INSTALADOR;
    // Why the download failed, for the attempt file and the log; empty while it has not.
    QString motivo;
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

        // The first reason found is kept; the request ends there.
        auto fallar = [&](const QString& texto) {
            if (motivo.isEmpty())
                motivo = texto;
            r->abort();
        };
        const _MismoSitio regla{red.sitio};
        QObject::connect(r, &QNetworkReply::redirected, r, [&, r](const QUrl& destino) {
            const QUrl absoluto = destino.isRelative() ? r->url().resolved(destino) : destino;
            if (regla.redirect_request(absoluto))
                Q_EMIT r->redirectAllowed();
            else
                fallar(QStringLiteral("redirección rechazada hacia %1").arg(absoluto.toDisplayString()));
        });

        QFile archivo(texto_de_ruta(parcial));
        bool abierto = false;
        qint64 anunciado = 0;
        qint64 recibidos = 0;
        int ultimo = -1;
        // The final response's head: a success status and a length that is a number (or absent) within
        // the largest installer taken. The partial file must be new.
        auto empezar = [&]() -> QString {
            if (!estado_correcto(r))
                return QStringLiteral("el servidor respondió con el estado %1")
                    .arg(r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
            if (r->hasRawHeader("Content-Length")) {
                bool ok = false;
                anunciado = r->rawHeader("Content-Length").trimmed().toLongLong(&ok);
                if (!ok || anunciado < 0 || anunciado > red.tamano_maximo)
                    return QStringLiteral("longitud anunciada no admitida: %1")
                        .arg(QString::fromLatin1(r->rawHeader("Content-Length").left(40)));
            }
            if (!archivo.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                return QStringLiteral("no se pudo crear el archivo de la descarga");
            return {};
        };
        auto leer = [&] {
            if (!motivo.isEmpty() || r->error() != QNetworkReply::NoError)
                return;
            if (!abierto) {
                const QString problema = empezar();
                if (!problema.isEmpty()) {
                    fallar(problema);
                    return;
                }
                abierto = true;
            }
            while (r->bytesAvailable() > 0) {
                const QByteArray bloque = r->read(BLOQUE);
                if (bloque.isEmpty())
                    break;
                recibidos += bloque.size();
                if (recibidos > red.tamano_maximo || (anunciado > 0 && recibidos > anunciado)) {
                    fallar(QStringLiteral("el cuerpo pasa de %1 bytes")
                               .arg(anunciado > 0 ? anunciado : red.tamano_maximo));
                    return;
                }
                if (archivo.write(bloque) != bloque.size()) {
                    fallar(QStringLiteral("no se pudo escribir la descarga"));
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
        if (motivo.isEmpty() && r->error() != QNetworkReply::NoError)
            motivo = detenida() ? QStringLiteral("la descarga se detuvo al cerrar el programa")
                                : QStringLiteral("error de la conexión: %1").arg(r->errorString());
        leer();
        if (motivo.isEmpty() && !abierto)
            motivo = QStringLiteral("la respuesta no trajo ningún cuerpo");
        if (motivo.isEmpty() && anunciado > 0 && recibidos != anunciado)
            motivo = QStringLiteral("llegaron %1 bytes de los %2 anunciados").arg(recibidos).arg(anunciado);
        respuesta.reset();
        if (archivo.isOpen() && !archivo.flush() && motivo.isEmpty())
            motivo = QStringLiteral("no se pudo escribir la descarga");
        archivo.close();
        if (motivo.isEmpty() && recibidos < TAMANO_MINIMO)
            motivo = QStringLiteral("llegaron %1 bytes, menos de los %2 de un instalador")
                         .arg(recibidos)
                         .arg(TAMANO_MINIMO);

        // The partial file gets the installer's name only once it has passed every check.
        if (motivo.isEmpty())
            motivo = _motivo_de_rechazo(parcial, version, red);
        if (motivo.isEmpty()) {
            std::error_code ec;
            fs::rename(parcial, instalador, ec);
            if (ec)
                motivo = QStringLiteral("no se pudo dar nombre al instalador");
        }
    } catch (...) {
        if (motivo.isEmpty())
            motivo = QStringLiteral("fallo inesperado de la descarga");
    }
    if (!motivo.isEmpty()) {
        _descartar(instalador);
        _anotar_fallo(version, motivo);
        return std::nullopt;
    }
    _desbloquear(instalador);
    return instalador;
}

// Removes the mark that Windows puts on files from the internet. The path travels in an
// environment variable, so quotes in it need no escaping, and `-LiteralPath` keeps brackets from
// being read as wildcards.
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
    // The recorded text must be identical, so "1.2" and "1.2.0" count as different attempts. The
    // second test makes a record void once the program has reached that version, and also rules
    // out a match between two empty texts.
    return texto_de(_leer_intento(), "version") == version && es_mas_nueva(version);
}

void marcar_intento(const QString& version)
{
    // A record that cannot be written must not stop the update, so the exception ends here.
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
        // Also clears a record whose text is not a version, since `es_mas_nueva` is false for it.
        if (!version.isEmpty() && !es_mas_nueva(version))
            borrar(_archivo_intento());
    } catch (...) {
    }
}

// Prepares a text for a single-quoted PowerShell literal, where a quote is written twice: l'app
// becomes l''app. PowerShell takes the typographic single quotes as delimiters too, so they are
// doubled in the same way.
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

std::optional<QString> _huella_verificada(const fs::path& instalador, const QString& version,
                                          const RedActualizacion& red)
{
    try {
        // Held from the check to the last byte hashed, so the hash is that of the bytes that passed.
        platform::HeldFile archivo;
        if (!archivo.hold(instalador)) {
            _anotar_fallo(version, QStringLiteral("no se pudo abrir el instalador para comprobarlo"));
            return std::nullopt;
        }
        const QString motivo = _motivo_de_rechazo(instalador, version, red);
        if (!motivo.isEmpty()) {
            _anotar_fallo(version, motivo);
            return std::nullopt;
        }
        QCryptographicHash suma(QCryptographicHash::Sha256);
        std::vector<char> bloque(static_cast<size_t>(BLOQUE));
        for (;;) {
            const long long n = archivo.read(bloque.data(), bloque.size());
            if (n < 0) {
                _anotar_fallo(version, QStringLiteral("no se pudo leer el instalador"));
                return std::nullopt;
            }
            if (n == 0)
                break;
            suma.addData(QByteArrayView(bloque.data(), static_cast<qsizetype>(n)));
        }
        return QString::fromLatin1(suma.result().toHex().toUpper());
    } catch (...) {
        return std::nullopt;
    }
}

QString _guion(const QString& instalador, const QString& programa, qint64 proceso, const QString& huella,
               const QString& registro)
{
    const QStringList lineas = {
        QStringLiteral("$ErrorActionPreference = 'Stop'"),
        QStringLiteral("$proceso = ") + QString::number(proceso),
        QStringLiteral("$instalador = '") + _comillas(instalador) + QStringLiteral("'"),
        QStringLiteral("$huella = '") + _comillas(huella) + QStringLiteral("'"),
        QStringLiteral("$programa = '") + _comillas(programa) + QStringLiteral("'"),
        QStringLiteral("$registro = '") + _comillas(registro) + QStringLiteral("'"),
        QStringLiteral("function Anotar($texto) {"),
        QStringLiteral("  try {"),
        QStringLiteral("    Add-Content -LiteralPath $registro -Encoding UTF8 -Value "
                       "((Get-Date).ToUniversalTime().ToString('s') + 'Z traspaso: ' + $texto)"),
        QStringLiteral("  } catch {"),
        QStringLiteral("  }"),
        QStringLiteral("}"),
        QStringLiteral("while (Get-Process -Id $proceso -ErrorAction SilentlyContinue) {"),
        QStringLiteral("  Start-Sleep -Milliseconds 400"),
        QStringLiteral("}"),
        QStringLiteral("Start-Sleep -Seconds 1"),
        QStringLiteral("try {"),
        QStringLiteral("  $cerrojo = [System.IO.File]::Open($instalador, 'Open', 'Read', 'Read')"),
        QStringLiteral("} catch {"),
        QStringLiteral("  Anotar ('no se pudo abrir el instalador: ' + $_.Exception.Message)"),
        QStringLiteral("  exit 1"),
        QStringLiteral("}"),
        QStringLiteral("try {"),
        QStringLiteral("  if ((Get-FileHash -LiteralPath $instalador -Algorithm SHA256).Hash -ne $huella) {"),
        QStringLiteral("    Anotar 'el instalador cambió después de comprobarse; no se inició'"),
        QStringLiteral("    exit 2"),
        QStringLiteral("  }"),
        QStringLiteral("  $inicio = New-Object System.Diagnostics.ProcessStartInfo"),
        QStringLiteral("  $inicio.FileName = $instalador"),
        QStringLiteral("  $inicio.Arguments = '/SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS "
                       "/FORCECLOSEAPPLICATIONS'"),
        QStringLiteral("  $inicio.Verb = 'runas'"),
        QStringLiteral("  $inicio.UseShellExecute = $true"),
        QStringLiteral("  $instalacion = [System.Diagnostics.Process]::Start($inicio)"),
        QStringLiteral("  $instalacion.WaitForExit()"),
        QStringLiteral("} catch {"),
        QStringLiteral("  Anotar ('no se pudo iniciar el instalador: ' + $_.Exception.Message)"),
        QStringLiteral("  exit 1"),
        QStringLiteral("} finally {"),
        QStringLiteral("  $cerrojo.Dispose()"),
        QStringLiteral("}"),
        QStringLiteral("if ($instalacion.ExitCode -eq 0) {"),
        QStringLiteral("  [System.Diagnostics.Process]::Start($programa) | Out-Null"),
        QStringLiteral("} else {"),
        QStringLiteral("  Anotar ('el instalador terminó con el estado ' + $instalacion.ExitCode)"),
        QStringLiteral("}"),
    };
    return lineas.join(QLatin1Char('\n'));
}

bool lanzar(const fs::path& instalador, const QString& huella)
{
    try {
        static const QRegularExpression hexadecimal(QStringLiteral("\\A[0-9A-F]{64}\\z"));
        const QString programa = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
        if (programa.isEmpty() || !hexadecimal.match(huella).hasMatch())
            return false;
        const QString texto = _guion(QDir::toNativeSeparators(texto_de_ruta(instalador)), programa,
                                     QCoreApplication::applicationPid(), huella,
                                     QDir::toNativeSeparators(texto_de_ruta(_archivo_registro())));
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
