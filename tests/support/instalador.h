// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Installers for the update tests: real Windows executables whose version resource names a version
// (built with the mingw-w64 tools when the tests are built), padded to a size with the bytes of
// test::contenido, as a signed installer carries its payload after the image.

#include <QByteArray>
#include <QString>

namespace brisvane::test {

// The installer whose version resource names `version` (1.0.7, 1.0.9 or 1.1.0), `tamano` bytes long.
QByteArray instalador_de_prueba(const QString& version, qint64 tamano);

} // namespace brisvane::test
