// SPDX-License-Identifier: AGPL-3.0-or-later
#include "support/instalador.h"

#include "support/https_server.h"

#include <QFile>

namespace brisvane::test {

QByteArray instalador_de_prueba(const QString& version, qint64 tamano)
{
    QFile archivo(QStringLiteral(BRISVANE_TEST_INSTALADORES "/instalador-%1.exe").arg(version));
    if (!archivo.open(QIODevice::ReadOnly))
        qFatal("missing test installer %s", qPrintable(archivo.fileName()));
    QByteArray bytes = archivo.readAll();
    if (tamano > bytes.size())
        bytes += contenido(tamano).mid(bytes.size());
    return bytes;
}

} // namespace brisvane::test
