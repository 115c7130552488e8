// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/soltar.h"

#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <utility>
#include <vector>

namespace brisvane {
namespace {

// The extension is the last name component from its last dot on; a name that only begins with a dot
// (".pdf") has none, and neither has one that ends in a dot.
bool es_pdf(const QString& nombre)
{
    const qsizetype punto = nombre.lastIndexOf('.');
    if (punto <= 0 || punto == nombre.size() - 1)
        return false;
    return nombre.mid(punto).compare(QLatin1String(".pdf"), Qt::CaseInsensitive) == 0;
}

QStringList componentes(const QString& ruta)
{
    QStringList partes = QDir::fromNativeSeparators(ruta).split('/', Qt::SkipEmptyParts);
    for (QString& p : partes)
        p = p.toLower();
    return partes;
}

// Takes the drag as a copy whenever the source allows one. The pages only read the dropped files; a
// move accepted here (Shift held over the page) would let a file manager delete the originals, as the
// source of a move removes its data once the target reports the move done.
void aceptar(QDropEvent* arrastre)
{
    if (arrastre->possibleActions() & Qt::CopyAction) {
        arrastre->setDropAction(Qt::CopyAction);
        arrastre->accept();
    } else {
        arrastre->acceptProposedAction();
    }
}

class _Filtro : public QObject {
public:
    _Filtro(QWidget* destino, std::function<void(const QStringList&)> al_soltar, bool carpetas)
        : QObject(destino), _al_soltar(std::move(al_soltar)), _carpetas(carpetas)
    {}

protected:
    bool eventFilter(QObject* objeto, QEvent* evento) override
    {
        const QEvent::Type tipo = evento->type();
        if (tipo != QEvent::DragEnter && tipo != QEvent::DragMove && tipo != QEvent::Drop)
            return QObject::eventFilter(objeto, evento);
        // QDragEnterEvent and QDragMoveEvent both derive from QDropEvent.
        auto* arrastre = static_cast<QDropEvent*>(evento);
        const QMimeData* datos = arrastre->mimeData();
        if (!datos || !datos->hasUrls())
            return false;
        aceptar(arrastre);
        if (tipo == QEvent::Drop) {
            QStringList rutas;
            for (const QUrl& url : datos->urls()) {
                if (!url.isLocalFile())
                    continue;
                const QString ruta = url.toLocalFile();
                if (!_carpetas && QFileInfo(ruta).isDir())
                    continue;
                rutas << ruta;
            }
            if (!rutas.isEmpty())
                _al_soltar(rutas);
        }
        return true;
    }

private:
    std::function<void(const QStringList&)> _al_soltar;
    bool _carpetas;
};

} // namespace

QStringList pdfs_de(const QString& ruta, bool recursivo)
{
    const QFileInfo info(ruta);
    if (info.isFile())
        return es_pdf(info.fileName()) ? QStringList{ruta} : QStringList{};
    if (!info.isDir())
        return {};

    // Each path with its sort key: its components, lower-cased.
    std::vector<std::pair<QStringList, QString>> encontrados;
    std::vector<QString> pendientes{ruta};
    while (!pendientes.empty()) {
        const QString carpeta = std::move(pendientes.back());
        pendientes.pop_back();
        const QFileInfoList entradas =
            QDir(carpeta).entryInfoList(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QFileInfo& entrada : entradas) {
            if (entrada.isDir()) {
                // Links to folders (junctions on Windows too) are not entered: no loops, no leaving the tree.
                if (recursivo && !entrada.isSymLink() && !entrada.isJunction())
                    pendientes.push_back(entrada.filePath());
            } else if (entrada.isFile() && es_pdf(entrada.fileName())) {
                encontrados.emplace_back(componentes(entrada.filePath()), entrada.filePath());
            }
        }
    }
    // Lists compare element by element, a shorter prefix first; names equal but for letter case keep a
    // fixed order by their own text.
    std::sort(encontrados.begin(), encontrados.end());
    QStringList rutas;
    rutas.reserve(qsizetype(encontrados.size()));
    for (auto& par : encontrados)
        rutas << std::move(par.second);
    return rutas;
}

void aceptar_soltar(QWidget* destino, std::function<void(const QStringList&)> al_soltar, bool carpetas)
{
    if (!destino)
        return;
    destino->setAcceptDrops(true);
    destino->installEventFilter(new _Filtro(destino, std::move(al_soltar), carpetas));
}

} // namespace brisvane
