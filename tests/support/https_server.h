// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// A small HTTPS server on 127.0.0.1 for tests of network code: one request per connection, answers set
// per path. It lives on the thread that creates it and serves from that thread's event loop (a local
// loop of the code under test on the same thread serves it too). Its certificate is self-signed for
// 127.0.0.1 and localhost; clients must be told to trust `certificado()`.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QTcpServer>

#include <utility>

namespace brisvane::test {

struct Respuesta {
    int estado = 200;
    QByteArray cuerpo;   // the body as it is sent
    qint64 relleno = -1; // when >= 0: a body of this many bytes of `contenido` instead
    QList<std::pair<QByteArray, QByteArray>> cabeceras; // more head lines, e.g. Location
    bool sin_longitud = false; // no Content-Length: the body ends when the connection closes
    QByteArray longitud;       // a Content-Length text sent in place of the true one
    qint64 parar_en = -1;      // after this many body bytes send nothing more, keep the connection open
    qint64 cortar_en = -1;     // after this many body bytes close the connection (the head announces all)
    bool callar = false;       // read the request and never answer
    int goteo_ms = 0;          // when > 0: send the body one byte at a time, this many ms apart
};

// The generated body of `n` bytes (byte i is i % 251), to check a downloaded file against.
QByteArray contenido(qint64 n);

class HttpsServer : public QTcpServer {
public:
    HttpsServer();

    static QSslCertificate certificado();

    // Null where the server can serve; else why it cannot, for QSKIP. Wine provides Windows' TLS
    // (Schannel) only as a client: a server's handshakes fail there.
    static const char* cannot_serve();

    // The answer to requests of `ruta` (the path without query); unknown paths get 404.
    void responder(const QString& ruta, const Respuesta& respuesta);
    // https://host:port/ruta on this server.
    QString url(const QString& ruta, const QString& host = QStringLiteral("127.0.0.1")) const;
    // Paths requested so far, in order, and the User-Agent of each request.
    QStringList pedidos() const { return pedidos_; }
    QList<QByteArray> agentes() const { return agentes_; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    friend class Conexion;
    QHash<QString, Respuesta> respuestas_;
    QStringList pedidos_;
    QList<QByteArray> agentes_;
    QSslKey clave_;
};

} // namespace brisvane::test
