// SPDX-License-Identifier: AGPL-3.0-or-later
#include "support/https_server.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace brisvane::test {
namespace {

// Test-only key and self-signed certificate (EC P-256, valid until 2126) for 127.0.0.1 and localhost.
constexpr const char* CLAVE = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgCAKXAPNrRbSYCwT0
cYhO+55/7aWElDDSP5D1MiNSlMihRANCAATzW0jMrVvuT8j6OCThiMCpKCj2w0ng
TrLBjGCdGGYj+dxuqAfNH9jzrACVXp53DExQw/X6Pv22Cett+st8jkTG
-----END PRIVATE KEY-----
)";
constexpr const char* CERTIFICADO = R"(-----BEGIN CERTIFICATE-----
MIIBnDCCAUGgAwIBAgIUX7TLotdqIxG3yQdcQSPnAsChr3cwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIyMDIzMjIxNloYDzIxMjYxMTI2
MjMyMjE2WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAATzW0jMrVvuT8j6OCThiMCpKCj2w0ngTrLBjGCdGGYj+dxuqAfNH9jz
rACVXp53DExQw/X6Pv22Cett+st8jkTGo28wbTAdBgNVHQ4EFgQU08LnzaNj9nnv
3HrsDAYQ2nh/zY4wHwYDVR0jBBgwFoAU08LnzaNj9nnv3HrsDAYQ2nh/zY4wGgYD
VR0RBBMwEYcEfwAAAYIJbG9jYWxob3N0MA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZI
zj0EAwIDSQAwRgIhAKwv38uGQmiXqIqF1abaLlOlqiF/KJI/1nXNDeSW+aLYAiEA
gUrIMT64CY3v1O5mNWfdwY4L+RLLIRiFqnLofGPwWtY=
-----END CERTIFICATE-----
)";

constexpr qint64 TROZO = 65536;

void rellenar(QByteArray& out, qint64 desde, qint64 n)
{
    const qsizetype base = out.size();
    out.resize(base + n);
    char* datos = out.data() + base;
    for (qint64 i = 0; i < n; ++i)
        datos[i] = static_cast<char>((desde + i) % 251);
}

} // namespace

QByteArray contenido(qint64 n)
{
    QByteArray out;
    rellenar(out, 0, n);
    return out;
}

// One connection: reads the request head, then sends the answer for its path in pieces as the socket
// drains, and closes.
class Conexion : public QObject {
public:
    Conexion(HttpsServer* servidor, QSslSocket* socket)
        : QObject(socket), servidor_(servidor), socket_(socket)
    {
        connect(socket_, &QSslSocket::readyRead, this, [this] { leer(); });
        connect(socket_, &QSslSocket::bytesWritten, this, [this] { alimentar(); });
        connect(socket_, &QSslSocket::disconnected, socket_, &QObject::deleteLater);
        connect(socket_, &QSslSocket::errorOccurred, socket_, [this] {
            if (socket_->state() == QAbstractSocket::UnconnectedState)
                socket_->deleteLater();
        });
    }

private:
    void leer()
    {
        if (respondiendo_)
            return;
        entrada_ += socket_->readAll();
        const qsizetype fin = entrada_.indexOf("\r\n\r\n");
        if (fin < 0)
            return;
        respondiendo_ = true;
        const QList<QByteArray> lineas = entrada_.left(fin).split('\n');
        const QList<QByteArray> pedido = lineas.value(0).trimmed().split(' ');
        const QString ruta = QUrl(QString::fromUtf8(pedido.value(1))).path();
        QByteArray agente;
        for (const QByteArray& l : lineas) {
            if (l.toLower().startsWith("user-agent:"))
                agente = l.mid(11).trimmed();
        }
        servidor_->pedidos_.append(ruta);
        servidor_->agentes_.append(agente);

        const auto it = servidor_->respuestas_.constFind(ruta);
        if (it == servidor_->respuestas_.constEnd()) {
            respuesta_.estado = 404;
            respuesta_.cuerpo = "no existe";
        } else {
            respuesta_ = *it;
        }
        if (respuesta_.callar)
            return;
        total_ = respuesta_.relleno >= 0 ? respuesta_.relleno : respuesta_.cuerpo.size();
        QByteArray cabeza = "HTTP/1.1 " + QByteArray::number(respuesta_.estado) + " X\r\n";
        if (!respuesta_.longitud.isEmpty())
            cabeza += "Content-Length: " + respuesta_.longitud + "\r\n";
        else if (!respuesta_.sin_longitud)
            cabeza += "Content-Length: " + QByteArray::number(total_) + "\r\n";
        for (const auto& [nombre, valor] : respuesta_.cabeceras)
            cabeza += nombre + ": " + valor + "\r\n";
        cabeza += "Connection: close\r\n\r\n";
        socket_->write(cabeza);
        if (respuesta_.goteo_ms > 0) {
            auto* reloj = new QTimer(this);
            connect(reloj, &QTimer::timeout, this, [this, reloj] { gotear(reloj); });
            reloj->start(respuesta_.goteo_ms);
            return;
        }
        alimentar();
    }

    void gotear(QTimer* reloj)
    {
        if (cerrado_ || socket_->state() != QAbstractSocket::ConnectedState) {
            reloj->stop();
            return;
        }
        if (enviados_ >= total_) {
            reloj->stop();
            cerrado_ = true;
            socket_->disconnectFromHost();
            return;
        }
        if (respuesta_.relleno >= 0) {
            QByteArray uno;
            rellenar(uno, enviados_, 1);
            socket_->write(uno);
        } else {
            socket_->write(respuesta_.cuerpo.mid(enviados_, 1));
        }
        ++enviados_;
    }

    void alimentar()
    {
        if (!respondiendo_ || respuesta_.callar || cerrado_ || respuesta_.goteo_ms > 0)
            return;
        const qint64 fin = respuesta_.cortar_en >= 0 ? std::min(respuesta_.cortar_en, total_) : total_;
        const qint64 limite = respuesta_.parar_en >= 0 ? std::min(respuesta_.parar_en, fin) : fin;
        while (enviados_ < limite && socket_->bytesToWrite() < 4 * TROZO) {
            const qint64 n = std::min(TROZO, limite - enviados_);
            QByteArray trozo;
            if (respuesta_.relleno >= 0)
                rellenar(trozo, enviados_, n);
            else
                trozo = respuesta_.cuerpo.mid(enviados_, n);
            socket_->write(trozo);
            enviados_ += n;
        }
        if (enviados_ >= fin && respuesta_.parar_en < 0) {
            cerrado_ = true;
            socket_->disconnectFromHost();
        }
    }

    HttpsServer* servidor_;
    QSslSocket* socket_;
    QByteArray entrada_;
    Respuesta respuesta_;
    bool respondiendo_ = false;
    bool cerrado_ = false;
    qint64 total_ = 0;
    qint64 enviados_ = 0;
};

HttpsServer::HttpsServer() : clave_(QByteArray(CLAVE), QSsl::Ec)
{
    listen(QHostAddress::LocalHost, 0);
}

QSslCertificate HttpsServer::certificado()
{
    return QSslCertificate(QByteArray(CERTIFICADO));
}

const char* HttpsServer::cannot_serve()
{
#if defined(_WIN32)
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll && GetProcAddress(ntdll, "wine_get_version"))
        return "Wine's Schannel cannot serve TLS for the test server";
#endif
    return nullptr;
}

void HttpsServer::responder(const QString& ruta, const Respuesta& respuesta)
{
    respuestas_[ruta] = respuesta;
}

QString HttpsServer::url(const QString& ruta, const QString& host) const
{
    return QStringLiteral("https://%1:%2%3").arg(host).arg(serverPort()).arg(ruta);
}

void HttpsServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setLocalCertificate(certificado());
    ssl.setPrivateKey(clave_);
    ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->setSslConfiguration(ssl);
    new Conexion(this, socket);
    socket->startServerEncryption();
}

} // namespace brisvane::test
