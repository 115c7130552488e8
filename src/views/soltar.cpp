#include "views/soltar.h"

#include <QDir>
#include <QDirIterator>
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
bool es_pdf(const QString& ruta)
{
    const QString nombre = QFileInfo(ruta).fileName();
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
            arrastre->acceptProposedAction();
            if (!rutas.isEmpty())
                _al_soltar(rutas);
            return true;
        }
        arrastre->acceptProposedAction();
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
        return es_pdf(ruta) ? QStringList{ruta} : QStringList{};
    if (!info.isDir())
        return {};

    // Each path with its sort key: its components, lower-cased.
    std::vector<std::pair<QStringList, QString>> encontrados;
    // Without FollowSymlinks the walk does not enter links to folders; QDir::Files keeps links to files.
    QDirIterator it(ruta, QDir::Files | QDir::Hidden,
                    recursivo ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (it.hasNext()) {
        const QString encontrado = it.next();
        if (es_pdf(encontrado) && QFileInfo(encontrado).isFile())
            encontrados.emplace_back(componentes(encontrado), encontrado);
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
