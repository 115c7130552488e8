#include "views/viewer.h"

#include "controllers/printing.h"
#include "models/mupdf.h"
#include "views/dialogs.h"
#include "views/icons.h"
#include "views/overlay.h"
#include "views/page_sheet.h"
#include "views/soltar.h"
#include "views/theme.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <qdrawutil.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

namespace brisvane {
namespace {

// The bounds given to a page that cannot be loaded and has no predecessor: A4.
const QRectF A4(0, 0, 595, 842);

// Finishes the loading overlay on every way out of a block.
struct FinishOverlay {
    LoadingOverlay* overlay;
    ~FinishOverlay()
    {
        if (overlay)
            overlay->finish();
    }
};

// A thumbnail card: a press of any mouse button selects its document.
class ThumbCard : public QFrame {
public:
    explicit ThumbCard(std::function<void()> on_press) : _on_press(std::move(on_press)) {}

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        event->accept();
        _on_press();
    }

private:
    std::function<void()> _on_press;
};

// The drop shadow under a sheet: black at alpha 170 of 255, blurred over 18 pixels, 2 pixels down.
constexpr int SHADOW_REACH = 18;
constexpr int SHADOW_DY = 2;
constexpr int SHADOW_ALPHA = 170;

// The shadow of a square as a nine-patch: its corners are those of any rectangle at least 2 × 18 pixels
// on each side, its middle row and column stretch along the edges.
QPixmap shadow_tile()
{
    static const QString KEY = QStringLiteral("brisvane-sheet-shadow");
    QPixmap tile;
    if (QPixmapCache::find(KEY, &tile))
        return tile;
    const int size = 4 * SHADOW_REACH + 1;
    // A Gaussian of a third of the reach: it has faded out at the tile's edge.
    const double sigma = SHADOW_REACH / 3.0;
    std::vector<double> edge(size);
    for (int i = 0; i < size; ++i) {
        const double x = i + 0.5;
        edge[i] = 0.5 * (std::erf((x - SHADOW_REACH) / (sigma * std::sqrt(2.0))) -
                         std::erf((x - (size - SHADOW_REACH)) / (sigma * std::sqrt(2.0))));
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size; ++x)
            line[x] = qRgba(0, 0, 0, static_cast<int>(std::lround(SHADOW_ALPHA * edge[x] * edge[y])));
    }
    tile = QPixmap::fromImage(image);
    QPixmapCache::insert(KEY, tile);
    return tile;
}

// The sheet's drop shadow. A sheet is an opaque rectangle, so its shadow is a blurred rectangle drawn
// from a small nine-patch, and the sheet itself is painted directly, only where it is exposed. A
// QGraphicsDropShadowEffect would instead render the whole sheet into a pixmap and blur it on every
// paint, which at a high zoom costs a page-sized bitmap and a long blur per frame.
class SheetShadow : public QGraphicsEffect {
public:
    using QGraphicsEffect::QGraphicsEffect;

    QRectF boundingRectFor(const QRectF& rect) const override
    {
        return rect.united(
            rect.translated(0, SHADOW_DY).adjusted(-SHADOW_REACH, -SHADOW_REACH, SHADOW_REACH, SHADOW_REACH));
    }

protected:
    void draw(QPainter* painter) override
    {
        const QRect sheet = sourceBoundingRect(Qt::LogicalCoordinates).toAlignedRect();
        const QRect target =
            sheet.translated(0, SHADOW_DY).adjusted(-SHADOW_REACH, -SHADOW_REACH, SHADOW_REACH, SHADOW_REACH);
        const int m = 2 * SHADOW_REACH;
        qDrawBorderPixmap(painter, target, QMargins(m, m, m, m), shadow_tile());
        drawSource(painter);
    }
};

bool is_arrow(int key)
{
    return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
}

} // namespace

int thumb_width_for(int viewport_width)
{
    if (viewport_width < 120)
        return 150;
    return std::max(88, (viewport_width - 108) / 2);
}

QString thumb_caption(const QString& path, int pages)
{
    // Counted in characters, not in UTF-16 units, so a cut never splits one.
    QList<uint> name = QFileInfo(path).completeBaseName().toUcs4();
    QString shown = QString::fromUcs4(reinterpret_cast<const char32_t*>(name.constData()), name.size());
    if (name.size() > 22)
        shown =
            QString::fromUcs4(reinterpret_cast<const char32_t*>(name.constData()), 20) + QStringLiteral("…");
    const QString count = pages == 1 ? QStringLiteral("1 hoja") : QStringLiteral("%1 hojas").arg(pages);
    return shown + QLatin1Char('\n') + count;
}

int sheet_width(double base_width, int zoom)
{
    // A damaged page box can be billions of points wide; the width is bounded before it becomes an int.
    const double w = std::trunc(base_width * SCREEN_DPI * zoom / 100.0);
    return w >= 60 ? static_cast<int>(std::min(w, double(MAX_SHEET_WIDTH))) : 60;
}

void _CloseDocument::operator()(fz_document* doc) const noexcept
{
    // The main thread's context exists as long as any document it opened.
    try {
        fz_drop_document(mu::ctx(), doc);
    } catch (...) {
    }
}

ViewerPage::ViewerPage(std::function<void()> on_home, QWidget* parent)
    : ToolPage("Visor masivo", std::move(on_home),
               "Abre varios PDF, recorre sus hojas, acerca, gira, copia el texto e imprime el archivo que "
               "estás viendo.",
               parent)
{
    setFocusPolicy(Qt::StrongFocus);

    actions->addWidget(new IconButton(
        "plus", "Añadir PDFs", [this] { _add_files(); }, "header"));
    actions->addWidget(new IconButton(
        "folder", "Abrir carpeta", [this] { _add_folder(); }, "header"));
    actions->addWidget(new IconButton(
        "trash", "Vaciar", [this] { _clear(); }, "header"));

    _zoom_timer = new QTimer(this);
    _zoom_timer->setSingleShot(true);
    connect(_zoom_timer, &QTimer::timeout, this, [this] { _refresh_zoom(); });
    _render_timer = new QTimer(this);
    _render_timer->setSingleShot(true);
    _render_timer->setInterval(RENDER_DELAY);
    connect(_render_timer, &QTimer::timeout, this, [this] { _render_near(); });

    auto* body = new QWidget;
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_host = new QWidget;
    grid_host->setFocusPolicy(Qt::NoFocus);
    grid_host->setAttribute(Qt::WA_StyledBackground);
    grid_host->setStyleSheet(QString("background: %1;").arg(RAIL));
    grid = new QGridLayout(grid_host);
    grid->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    grid->setContentsMargins(10, 12, 10, 12);
    grid->setSpacing(10);
    scroll->setWidget(grid_host);
    scroll->setStyleSheet(QString("QScrollArea { border: none; background: %1; }"
                                  "QScrollBar:vertical { background: %1; width: 10px; }"
                                  "QScrollBar::handle:vertical { background: %2; border-radius: 4px; "
                                  "min-height: 32px; }")
                              .arg(RAIL, LINE));
    scroll->viewport()->setStyleSheet(QString("background: %1;").arg(RAIL));
    row->addWidget(scroll, 2);

    auto* divider = new QFrame;
    divider->setFixedWidth(1);
    divider->setStyleSheet(QString("background: %1; border: none;").arg(LINE));
    row->addWidget(divider);

    auto* column = new QWidget;
    column->setObjectName("viewer");
    column->setAttribute(Qt::WA_StyledBackground);
    column->setStyleSheet(QString("#viewer { background: %1; }").arg(STAGE));
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(_build_toolbar());

    page_scroll = new QScrollArea;
    page_scroll->setWidgetResizable(true);
    page_scroll->setFocusPolicy(Qt::NoFocus);
    page_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    page_scroll->setMinimumSize(420, 420);
    page_host = new QWidget;
    page_host->setObjectName("stage");
    page_host->setAttribute(Qt::WA_StyledBackground);
    page_host->setStyleSheet(QString("#stage { background: %1; }").arg(STAGE));
    page_host->setFocusPolicy(Qt::NoFocus);
    page_box = new QVBoxLayout(page_host);
    page_box->setContentsMargins(24, 20, 24, 20);
    page_box->setSpacing(14);
    page_box->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    page_scroll->setWidget(page_host);
    page_scroll->setStyleSheet(
        QString("QScrollArea { border: none; background: %1; }"
                "QScrollBar:vertical { background: %1; width: 10px; }"
                "QScrollBar::handle:vertical { background: %2; border-radius: 4px; min-height: 32px; }"
                "QScrollBar:horizontal { background: %1; height: 10px; }"
                "QScrollBar::handle:horizontal { background: %2; border-radius: 4px; min-width: 32px; }"
                "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }")
            .arg(STAGE, AQUA));
    page_scroll->viewport()->setStyleSheet(QString("background: %1;").arg(STAGE));
    page_scroll->viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
    // Scrolling brings other sheets near. They are rendered by the timer, which a running timer is not
    // restarted for: a burst of scroll steps costs one pass, and a long steady scroll one pass per
    // interval rather than none until it stops.
    connect(page_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _render_soon(); });
    stack->addWidget(page_scroll, 1);

    hint =
        new QLabel("Izquierda y derecha cambian de archivo. Arriba y abajo cambian de hoja. Ctrl + rueda o "
                   "pellizco hacen zoom. Arrastra sobre la hoja para seleccionar texto.");
    hint->setWordWrap(true);
    hint->setStyleSheet(QString("color: %1; background: transparent; border: none; font-size: 12px; "
                                "padding: 8px 16px 10px 16px;")
                            .arg(INK));
    stack->addWidget(hint);
    row->addWidget(column, 3);
    root->addWidget(body, 1);

    scroll->installEventFilter(this);
    scroll->viewport()->installEventFilter(this);
    page_scroll->installEventFilter(this);
    page_scroll->viewport()->installEventFilter(this);

    _show_empty();
    aceptar_soltar(
        this, [this](const QStringList& rutas) { _soltar(rutas); }, true);
}

ViewerPage::~ViewerPage()
{
    // A focused field reports the end of editing when it loses the focus, and the scroll bar a new value
    // when its content goes, both of which destroying the page's widgets causes; by then the page is no
    // longer a ViewerPage, so nothing of it may be reached from them.
    page_field->disconnect(this);
    zoom_field->disconnect(this);
    page_scroll->verticalScrollBar()->disconnect(this);
    for (QObject* watched :
         {static_cast<QObject*>(scroll), static_cast<QObject*>(scroll->viewport()),
          static_cast<QObject*>(page_scroll), static_cast<QObject*>(page_scroll->viewport())})
        watched->removeEventFilter(this);
    // The sheets go before the documents they were drawn from.
    _clear_pages();
    docs.clear();
}

void ViewerPage::_add_files()
{
    const QStringList paths = open_files(this, "Añadir PDFs", "PDF (*.pdf)");
    if (!paths.isEmpty())
        _load(paths);
}

void ViewerPage::_add_folder()
{
    const QString folder = choose_folder(this, "Carpeta con PDFs");
    if (folder.isEmpty())
        return;
    const QStringList found = pdfs_de(folder, true);
    if (found.isEmpty()) {
        overlay()->show_error("Carpeta sin archivos",
                              "No hay archivos PDF en esa carpeta ni en sus subcarpetas.");
        return;
    }
    _load(found);
}

void ViewerPage::_soltar(const QStringList& rutas)
{
    QStringList found;
    for (const QString& ruta : rutas)
        found += pdfs_de(ruta, true);
    if (found.isEmpty()) {
        overlay()->show_error("Sin PDF", "No hay archivos PDF en lo que soltaste.");
        return;
    }
    _load(found);
}

void ViewerPage::_load(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    const int n = static_cast<int>(paths.size());
    LoadingOverlay* alert = nullptr;
    if (n > 1) {
        alert = overlay();
        alert->start("Cargando PDFs", QString("Abriendo %1 archivos…").arg(n));
    }
    int skipped = 0;
    {
        const FinishOverlay finish{alert};
        std::set<QString> known;
        for (const ViewerDocument& d : docs)
            known.insert(d.path);
        for (int i = 0; i < n; ++i) {
            const QFileInfo info(paths[i]);
            if (alert) {
                alert->progress("Abriendo " + info.fileName(), i + 1, n);
                alert->pump();
            }
            if (!info.isFile())
                continue;
            const QString resolved = info.canonicalFilePath();
            if (resolved.isEmpty() || known.count(resolved))
                continue;
            try {
                mu::Document doc = mu::open_document(resolved.toStdString());
                if (mu::call(fz_needs_password, doc.get())) {
                    ++skipped;
                    continue;
                }
                // The page tree is walked, so a file that claims more pages than it holds is refused
                // here instead of laying out pages that do not exist. A PDF without pages has nothing to
                // show and counts as damaged.
                const int pages = mu::checked_page_count(doc);
                if (pages <= 0) {
                    ++skipped;
                    continue;
                }
                known.insert(resolved);
                docs.push_back(
                    {resolved, std::unique_ptr<fz_document, _CloseDocument>(doc.release()), pages, {}});
            } catch (const std::exception&) {
                ++skipped;
            }
        }
        if (sel < 0 && !docs.empty())
            sel = 0;
        _render(alert);
    }
    setFocus();
    if (skipped > 0)
        information(this,
                    QString("%1 archivo(s) no se pudieron abrir (dañados o con contraseña).").arg(skipped));
}

void ViewerPage::_clear()
{
    _clear_pages();
    docs.clear();
    rotations.clear();
    sel = -1;
    page_index = 0;
    _render();
}

int ViewerPage::_thumb_width() const
{
    return thumb_width_for(scroll->viewport()->width());
}

void ViewerPage::_render(LoadingOverlay* alert)
{
    _thumb_w = _thumb_width();
    while (QLayoutItem* item = grid->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    cards.clear();

    const int n = static_cast<int>(docs.size());
    for (int i = 0; i < n; ++i) {
        if (alert) {
            alert->progress(QString("Preparando miniaturas %1 de %2").arg(i + 1).arg(n), i + 1, n);
            alert->pump();
        }
        auto* card = new ThumbCard([this, i] { _select(i); });
        card->setFocusPolicy(Qt::NoFocus);
        card->setCursor(Qt::PointingHandCursor);
        auto* lay = new QVBoxLayout(card);
        lay->setContentsMargins(8, 8, 8, 8);
        auto* thumb = new QLabel;
        thumb->setFocusPolicy(Qt::NoFocus);
        thumb->setAlignment(Qt::AlignCenter);
        try {
            const mu::Page page(mu::call(fz_load_page, docs[i].doc.get(), 0));
            thumb->setPixmap(page_pixmap(page.get(), _thumb_w));
        } catch (const std::exception&) {
            // A first page that cannot be drawn leaves the card with its caption only.
        }
        auto* text = new QLabel(thumb_caption(docs[i].path, docs[i].pages));
        text->setAlignment(Qt::AlignCenter);
        text->setStyleSheet(
            QString("border: none; background: transparent; color: %1; font-size: 11px;").arg(INK));
        lay->addWidget(thumb);
        lay->addWidget(text);
        grid->addWidget(card, i / 2, i % 2);
        cards.push_back(card);
    }
    _paint_selection();
    _show_current();
    _reveal_thumb();
}

void ViewerPage::_paint_selection()
{
    for (int i = 0; i < static_cast<int>(cards.size()); ++i) {
        cards[i]->setStyleSheet(QString("QFrame { background: %1; border: 2px solid %2; }"
                                        "QLabel { border: none; color: %3; background: transparent; }")
                                    .arg(CARD, i == sel ? AQUA : INK, INK));
    }
}

void ViewerPage::_select(int index)
{
    if (index != sel) {
        page_index = 0;
        _pages_key.reset();
    }
    sel = index;
    _paint_selection();
    _show_current();
    _reveal_thumb();
    setFocus();
}

void ViewerPage::_reveal_thumb()
{
    if (sel < 0 || sel >= static_cast<int>(cards.size()))
        return;
    const QPointer<QFrame> card = cards[sel];
    // After the current event, once the grid has placed the card; dropped if the card was replaced.
    QTimer::singleShot(0, this, [this, card] {
        if (card && std::find(cards.begin(), cards.end(), card.data()) != cards.end())
            scroll->ensureWidgetVisible(card, 16, 36);
    });
}

void ViewerPage::_step(int delta)
{
    const int target = sel + delta;
    if (!docs.empty() && target >= 0 && target < static_cast<int>(docs.size()))
        _select(target);
}

void ViewerPage::_step_page(int delta)
{
    if (sel < 0 || sel >= static_cast<int>(docs.size()))
        return;
    const int target = page_index + delta;
    if (target >= 0 && target < docs[sel].pages)
        _go_page(target);
}

void ViewerPage::_go_page(int index)
{
    page_index = index;
    _mark_page();
    setFocus();
}

void ViewerPage::_note_page(int index)
{
    page_index = index;
    _mark_page(false);
}

void ViewerPage::_on_page_text()
{
    if (sel < 0 || sel >= static_cast<int>(docs.size()))
        return;
    bool ok = false;
    const int number = page_field->text().trimmed().toInt(&ok);
    if (ok && number >= 1 && number <= docs[sel].pages)
        _go_page(number - 1);
    else
        page_field->setText(QString::number(page_index + 1));
}

void ViewerPage::_clear_pages()
{
    _render_timer->stop();
    // The pixmaps go at once; the widgets once control is back in the event loop.
    for (PageSheet* sheet : _canvases)
        sheet->release();
    while (QLayoutItem* item = page_box->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    _sheets = nullptr;
    _page_views.clear();
    _canvases.clear();
    _widths.clear();
    _recognized.clear();
    _unreadable.clear();
    _marked = -1;
    _pages_key.reset();
}

void ViewerPage::_show_empty()
{
    static constexpr std::array<int, 4> EMPTY{-1, 0, 0, 0};
    if (_pages_key == EMPTY) {
        caption->setText("Selecciona un PDF");
        return;
    }
    _clear_pages();
    auto* empty = new QLabel("Añade PDFs para verlos aquí");
    empty->setAlignment(Qt::AlignCenter);
    empty->setStyleSheet(
        QString("color: %1; background: transparent; border: none; font-size: 14px; padding-top: 120px;")
            .arg(MUTED));
    page_box->addWidget(empty, 0, Qt::AlignHCenter);
    if (page_host->isVisible())
        empty->show();
    _pages_key = EMPTY;
    caption->setText("Selecciona un PDF");
    caption->setToolTip(QString());
    page_field->clear();
    page_total->setText("/ 0");
}

void ViewerPage::_show_current()
{
    if (sel < 0 || sel >= static_cast<int>(docs.size())) {
        _show_empty();
        return;
    }
    ViewerDocument& doc = docs[sel];
    page_index = std::clamp(page_index, 0, doc.pages - 1);
    if (!fit_mode.isEmpty()) {
        zoom = _fit_zoom(doc);
        zoom_field->setText(QString("%1%").arg(zoom));
    }
    std::array<int, 4> key{sel, doc.pages, zoom, _rotation()};
    const bool rebuild = key != _pages_key;
    if (rebuild) {
        _build_pages(doc, key[3]);
        _pages_key = key;
        // The sheets may have brought up the column's vertical scroll bar, which narrows the viewport
        // the fit was worked out for: fit once more to the viewport as it now is, so the next showing
        // does not find another zoom and rebuild.
        if (!fit_mode.isEmpty()) {
            _settle();
            const int refit = _fit_zoom(doc);
            if (refit != zoom) {
                zoom = refit;
                zoom_field->setText(QString("%1%").arg(zoom));
                key[2] = zoom;
                _build_pages(doc, key[3]);
                _pages_key = key;
            }
        }
    }
    // A rebuild scrolls to the current page, which renders the sheets near it.
    _mark_page(rebuild);
}

const std::vector<QRectF>& ViewerPage::_page_bounds(ViewerDocument& doc)
{
    if (static_cast<int>(doc.bounds.size()) == doc.pages)
        return doc.bounds;
    doc.bounds.clear();
    doc.bounds.reserve(doc.pages);
    for (int i = 0; i < doc.pages; ++i) {
        QRectF r = doc.bounds.empty() ? A4 : doc.bounds.back();
        try {
            const mu::Page page(mu::call(fz_load_page, doc.doc.get(), i));
            const fz_rect b = mu::call(fz_bound_page, page.get());
            r = QRectF(QPointF(b.x0, b.y0), QPointF(b.x1, b.y1));
        } catch (const std::exception&) {
            // A damaged page keeps the size of its neighbour; it is drawn blank.
        }
        doc.bounds.push_back(r);
    }
    return doc.bounds;
}

void ViewerPage::_build_pages(ViewerDocument& doc, int rotate)
{
    _clear_pages();
    const std::vector<QRectF>& bounds = _page_bounds(doc);
    _built_rotation = rotate;
    // The frames sit in one holder with the column's spacing, built while it is hidden and shown in one
    // step: a long document then costs one layout pass instead of one per page, and one deferred deletion
    // when it is replaced. The frames' and numbers' common style is the holder's, so it is parsed once.
    _sheets = new QWidget;
    _sheets->setFocusPolicy(Qt::NoFocus);
    _sheets->setStyleSheet(
        QString("QFrame#sheet { background: transparent; border: 2px solid transparent; }"
                "QLabel#number { border: none; background: transparent; color: %1; font-size: 12px; }")
            .arg(MUTED));
    auto* column = new QVBoxLayout(_sheets);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(page_box->spacing());
    _page_views.reserve(doc.pages);
    _canvases.reserve(doc.pages);
    _widths.reserve(doc.pages);
    // Every frame gets its final size from the page bounds; the sheets stay blank until _render_near
    // finds them near the visible part of the column.
    for (int i = 0; i < doc.pages; ++i) {
        auto* frame = new QFrame;
        frame->setObjectName("sheet");
        frame->setFocusPolicy(Qt::NoFocus);
        auto* lay = new QVBoxLayout(frame);
        lay->setContentsMargins(3, 3, 3, 3);
        lay->setSpacing(6);
        const QRectF& b = bounds[i];
        const int w = sheet_width(rotate % 180 != 0 ? b.height() : b.width(), zoom);
        auto* sheet = new PageSheet(page_pixmap_size(b, w, rotate));
        sheet->_on_press = [this, i] { _note_page(i); };
        sheet->setGraphicsEffect(new SheetShadow(sheet));
        auto* number = new QLabel(QString::number(i + 1));
        number->setObjectName("number");
        number->setAlignment(Qt::AlignCenter);
        lay->addWidget(sheet, 0, Qt::AlignHCenter);
        lay->addWidget(number, 0, Qt::AlignHCenter);
        column->addWidget(frame, 0, Qt::AlignHCenter);
        _page_views.push_back(frame);
        _canvases.push_back(sheet);
        _widths.push_back(w);
    }
    _sheets->hide();
    page_box->addWidget(_sheets, 0, Qt::AlignHCenter);
    _sheets->setVisible(page_host->isVisible());
}

void ViewerPage::_mark_page(bool scroll_to)
{
    if (sel < 0 || sel >= static_cast<int>(docs.size()))
        return;
    const ViewerDocument& doc = docs[sel];
    caption->setText(QFileInfo(doc.path).fileName());
    caption->setToolTip(doc.path);
    page_field->setText(QString::number(page_index + 1));
    page_total->setText(QString("/ %1").arg(doc.pages));

    // Only the frames whose colour changes are styled again; the others keep the transparent border of
    // the holder's style.
    const int current = doc.pages > 1 && page_index < static_cast<int>(_page_views.size()) ? page_index : -1;
    if (current != _marked) {
        if (_marked >= 0 && _marked < static_cast<int>(_page_views.size()))
            _page_views[_marked]->setStyleSheet(QString());
        if (current >= 0)
            _page_views[current]->setStyleSheet(
                QString("QFrame#sheet { background: transparent; border: 2px solid %1; }").arg(AQUA));
        _marked = current;
    }
    if (!scroll_to)
        return;
    if (zoom <= 100)
        page_scroll->horizontalScrollBar()->setValue(0);
    scroll->horizontalScrollBar()->setValue(0);
    if (page_index < static_cast<int>(_page_views.size())) {
        _settle();
        page_scroll->ensureWidgetVisible(_page_views[page_index], 0, 48);
        _render_near();
    }
}

int ViewerPage::_rotation() const
{
    const auto it = rotations.find(sel);
    return it == rotations.end() ? 0 : it->second;
}

void ViewerPage::_settle()
{
    // The layouts of the column place their widgets when their posted layout requests are handled; doing
    // that now gives the frames their places (and the scroll bars their ranges) before they are read.
    if (_sheets)
        _sheets->layout()->activate();
    page_box->activate();
    QCoreApplication::sendPostedEvents(page_host, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(page_scroll, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(page_scroll->viewport(), QEvent::LayoutRequest);
}

void ViewerPage::_render_near()
{
    _render_timer->stop();
    // A hidden column has no visible part to measure from; showing the page renders what it shows.
    if (_canvases.empty() || !page_scroll->viewport()->isVisible())
        return;
    _settle();
    const double view = std::max(1, page_scroll->viewport()->height());
    const double top = -page_host->y();
    const double bottom = top + view;
    const int n = static_cast<int>(_canvases.size());
    const QPoint offset = _sheets->pos();
    std::vector<int> near;
    for (int i = 0; i < n; ++i) {
        const QRect g = _page_views[i]->geometry().translated(offset);
        const bool close =
            g.bottom() >= top - RENDER_SCREENS * view && g.top() <= bottom + RENDER_SCREENS * view;
        const bool far =
            g.bottom() < top - RELEASE_SCREENS * view || g.top() > bottom + RELEASE_SCREENS * view;
        if (close && !_canvases[i]->has_content())
            near.push_back(i);
        else if (far && i != page_index && _canvases[i]->has_content())
            _canvases[i]->release();
    }
    // The visible sheets first, then outwards.
    const double middle = (top + bottom) / 2;
    std::stable_sort(near.begin(), near.end(), [&](int a, int b) {
        const QRect ga = _page_views[a]->geometry().translated(offset);
        const QRect gb = _page_views[b]->geometry().translated(offset);
        return std::abs(ga.center().y() - middle) < std::abs(gb.center().y() - middle);
    });
    for (int i : near)
        _fill(i);
}

void ViewerPage::_render_soon()
{
    if (!_render_timer->isActive())
        _render_timer->start();
}

bool ViewerPage::_ensure_content(int index)
{
    if (index < 0 || index >= static_cast<int>(_canvases.size()))
        return false;
    if (_canvases[index]->has_content())
        return true;
    return _fill(index);
}

bool ViewerPage::_fill(int index)
{
    if (_unreadable.count(index) || sel < 0 || sel >= static_cast<int>(docs.size()))
        return false;
    PageSheet* sheet = _canvases[index];
    try {
        const mu::Page page(mu::call(fz_load_page, docs[sel].doc.get(), index));
        const int w = _widths[index];
        QPixmap pixmap = page_pixmap(page.get(), w, _built_rotation);
        const auto found = _recognized.find(index);
        WordList words =
            found != _recognized.end() ? found->second : pdf_words(page.get(), w, _built_rotation);
        sheet->set_pixmap(pixmap);
        sheet->set_words(std::move(words));
        return true;
    } catch (const std::exception&) {
        // A damaged page stays blank, without words, and is not tried again until the next rebuild.
        _unreadable.insert(index);
        return false;
    }
}

void ViewerPage::showEvent(QShowEvent* event)
{
    ToolPage::showEvent(event);
    setFocus();
    _render_soon();
}

void ViewerPage::resizeEvent(QResizeEvent* event)
{
    ToolPage::resizeEvent(event);
    if (_fitting)
        return;
    _fitting = true;
    try {
        const int width = _thumb_width();
        if (!docs.empty() && std::abs(width - _thumb_w) > 12) {
            _pages_key.reset();
            _render();
        } else {
            _show_current();
        }
    } catch (...) {
        _fitting = false;
        throw;
    }
    _fitting = false;
}

void ViewerPage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_C && (event->modifiers() & Qt::ControlModifier) && _copy_selection()) {
        event->accept();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left:
        _step(-1);
        break;
    case Qt::Key_Right:
        _step(1);
        break;
    case Qt::Key_Up:
        _step_page(-1);
        break;
    case Qt::Key_Down:
        _step_page(1);
        break;
    default:
        ToolPage::keyPressEvent(event);
        return;
    }
    event->accept();
}

bool ViewerPage::_zoom_input(QEvent* event)
{
    if (event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (!(wheel->modifiers() & Qt::ControlModifier))
            return false;
        const int delta = wheel->angleDelta().y() != 0 ? wheel->angleDelta().y() : wheel->pixelDelta().y();
        _zoom_by_wheel(delta);
        event->accept();
        return true;
    }
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() != Qt::ZoomNativeGesture)
            return false;
        _zoom_by_factor(gesture->value());
        event->accept();
        return true;
    }
    return false;
}

bool ViewerPage::eventFilter(QObject* watched, QEvent* event)
{
    const bool column = watched == scroll || watched == scroll->viewport() || watched == page_scroll ||
                        watched == page_scroll->viewport();
    if (!column)
        return ToolPage::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (!is_arrow(key->key()))
            return false;
        if (qobject_cast<QLineEdit*>(QApplication::focusWidget()))
            return false;
        keyPressEvent(key);
        return true;
    }
    if (watched == page_scroll->viewport() && event->type() == QEvent::Resize)
        _render_soon();
    return _zoom_input(event);
}

bool ViewerPage::event(QEvent* event)
{
    if (_zoom_input(event))
        return true;
    return ToolPage::event(event);
}

} // namespace brisvane
