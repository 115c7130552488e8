// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/viewer.h"

#include "controllers/printing.h"
#include "models/mupdf.h"
#include "views/accessibility.h"
#include "views/dialogs.h"
#include "views/icons.h"
#include "views/overlay.h"
#include "views/page_column.h"
#include "views/page_sheet.h"
#include "views/soltar.h"
#include "views/theme.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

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

QString thumb_accessible_name(const QString& path, int pages)
{
    return QFileInfo(path).fileName() + QStringLiteral(", ") +
           (pages == 1 ? QStringLiteral("1 hoja") : QStringLiteral("%1 hojas").arg(pages));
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
    bind_keys([this] { _add_files(); }, [this] { _save_copy(); }, [this] { _print(); });

    _zoom_timer = new QTimer(this);
    _zoom_timer->setSingleShot(true);
    connect(_zoom_timer, &QTimer::timeout, this, [this] { _refresh_zoom(); });
    _render_timer = new QTimer(this);
    _render_timer->setSingleShot(true);
    _render_timer->setInterval(RENDER_DELAY);
    connect(_render_timer, &QTimer::timeout, this, [this] { _render_near(); });
    _ahead_timer = new QTimer(this);
    _ahead_timer->setSingleShot(true);
    _ahead_timer->setInterval(0);
    connect(_ahead_timer, &QTimer::timeout, this, [this] { _render_ahead(); });
    // The drawing thread only posts: the sheets are made here, on the main thread.
    _drawer = std::make_unique<PageDrawer>([this] {
        QMetaObject::invokeMethod(
            this, [this] { _take_drawn(); }, Qt::QueuedConnection);
    });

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
                                  "min-height: 32px; }"
                                  "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }")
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

    page_scroll = new PageColumn;
    page_scroll->setFocusPolicy(Qt::NoFocus);
    page_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    page_scroll->setMinimumSize(420, 420);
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
    page_scroll->message()->setStyleSheet(
        QString("color: %1; background: transparent; border: none; font-size: 14px; padding-top: 120px;")
            .arg(MUTED));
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
                    {resolved, std::unique_ptr<fz_document, _CloseDocument>(doc.release()), pages, {}, {}});
                // The page sizes are read while the walk's page objects are still parsed; then those go.
                _page_bounds(docs.back());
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

void ViewerPage::_note_away()
{
    if (_away.isValid())
        return;
    _away.start();
    // Delivered once the event loop, or the overlay's pump, runs again.
    QTimer::singleShot(0, this, [this] { _away.invalidate(); });
}

void ViewerPage::_render(LoadingOverlay* alert)
{
    _note_away();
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
            _note_away();
        }
        auto* card = new ThumbCard([this, i] { _select(i); });
        card->setFocusPolicy(Qt::NoFocus);
        card->setCursor(Qt::PointingHandCursor);
        // A screen reader hears one radio button per document, checked for the one shown.
        set_accessible_role(card, QAccessible::RadioButton);
        card->setAccessibleName(thumb_accessible_name(docs[i].path, docs[i].pages));
        auto* lay = new QVBoxLayout(card);
        lay->setContentsMargins(8, 8, 8, 8);
        auto* thumb = new QLabel;
        thumb->setFocusPolicy(Qt::NoFocus);
        thumb->setAlignment(Qt::AlignCenter);
        QPixmap picture;
        try {
            // A first page found too slow to draw is not tried again for each new set of thumbnails: every
            // load and every resize would wait for it anew.
            if (!docs[i].slow.count(0)) {
                const mu::Page page(mu::load_page(docs[i].doc.get(), 0));
                // A label paints its picture whole, again and again: in Qt's own layout.
                picture = rgb32_pixmap(page_pixmap(page.get(), _thumb_w));
            }
        } catch (const PdfError& e) {
            // One too slow to draw is not tried again for its sheet.
            if (QString::fromUtf8(e.what()) == RENDER_TOO_SLOW)
                docs[i].slow.insert(0);
        } catch (const std::exception&) {
        }
        // A first page that cannot be drawn shows as a blank page of its size (or of A4 proportions,
        // when its size cannot be shown either).
        if (picture.isNull())
            picture = blank_page_pixmap(_page_bounds(docs[i]).front(), _thumb_w);
        thumb->setPixmap(picture);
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
        set_accessible_checked(cards[i], i == sel);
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
    _drawer->clear();
    _render_timer->stop();
    _ahead_timer->stop();
    _ahead.clear();
    page_scroll->drop_all();
    page_scroll->set_pages({});
    _widths.clear();
    _recognized.clear();
    _unreadable.clear();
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
    page_scroll->show_message("Añade PDFs para verlos aquí");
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
    std::vector<std::optional<fz_rect>> read;
    try {
        read = mu::all_page_bounds(doc.doc.get(), doc.pages);
    } catch (const std::exception&) {
        read.assign(doc.pages, std::nullopt);
    }
    // Every page object has been parsed. Once the event loop is free (after the page column is shown) the
    // parsed objects nothing else holds go; they are read again when a page is shown, so the memory of a
    // listed document does not grow with its page count.
    fz_document* trimmed = doc.doc.get();
    QTimer::singleShot(0, this, [this, trimmed] {
        for (const ViewerDocument& d : docs)
            if (d.doc.get() == trimmed)
                mu::trim_object_cache(trimmed);
    });
    for (int i = 0; i < doc.pages; ++i) {
        // A damaged page keeps the size of its neighbour; it is drawn blank.
        QRectF r = doc.bounds.empty() ? A4 : doc.bounds.back();
        if (i < static_cast<int>(read.size()) && read[i]) {
            const fz_rect& b = *read[i];
            r = QRectF(QPointF(b.x0, b.y0), QPointF(b.x1, b.y1));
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
    // Every frame gets its final size from the page bounds; a page gets its sheet only when it comes near
    // the visible part of the column (_render_near).
    std::vector<QSize> sizes;
    sizes.reserve(doc.pages);
    _widths.reserve(doc.pages);
    for (int i = 0; i < doc.pages; ++i) {
        const QRectF& b = bounds[i];
        const int w = sheet_width(rotate % 180 != 0 ? b.height() : b.width(), zoom);
        sizes.push_back(page_pixmap_size(b, w, rotate));
        _widths.push_back(w);
    }
    page_scroll->set_pages(std::move(sizes));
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
    page_scroll->set_marked(doc.pages > 1 && page_index < _sheet_count() ? page_index : -1);
    if (!scroll_to)
        return;
    if (zoom <= 100)
        page_scroll->horizontalScrollBar()->setValue(0);
    scroll->horizontalScrollBar()->setValue(0);
    if (page_index < _sheet_count()) {
        page_scroll->reveal(page_index, 48);
        _render_near();
    }
}

int ViewerPage::_rotation() const
{
    const auto it = rotations.find(sel);
    return it == rotations.end() ? 0 : it->second;
}

PageSheet* ViewerPage::_sheet(int index) const
{
    return page_scroll->sheet(index);
}

int ViewerPage::_sheet_count() const
{
    return page_scroll->count();
}

std::pair<int, int> ViewerPage::_near_pages(double screens) const
{
    const QRect view = page_scroll->visible_rect();
    const int reach = static_cast<int>(screens * std::max(1, view.height()));
    return page_scroll->pages_between(view.top() - reach, view.bottom() + reach);
}

void ViewerPage::_render_near()
{
    _render_timer->stop();
    // A hidden column has no visible part to measure from; showing the page renders what it shows.
    if (_sheet_count() == 0 || !page_scroll->viewport()->isVisible())
        return;
    // Sheets far from the view go first, so their memory serves the ones that come.
    const auto [keep_first, keep_last] = _near_pages(RELEASE_SCREENS);
    std::vector<int> far;
    for (const auto& [i, sheet] : page_scroll->sheets())
        if ((i < keep_first || i > keep_last) && i != page_index)
            far.push_back(i);
    for (int i : far)
        page_scroll->drop(i);
    // Pages still waiting to be drawn that are no longer near are not drawn.
    _drawer->drop_waiting_outside(keep_first, keep_last);

    // The visible sheets now, from the middle of the view outwards; the others near the view go to the
    // drawing thread from the event loop, after the input and paints waiting now.
    const QRect view = page_scroll->visible_rect();
    const int middle = view.center().y();
    auto by_distance = [&](std::vector<int>& pages) {
        std::stable_sort(pages.begin(), pages.end(), [&](int a, int b) {
            return std::abs(page_scroll->frame_rect(a).center().y() - middle) <
                   std::abs(page_scroll->frame_rect(b).center().y() - middle);
        });
    };
    const auto [first, last] = page_scroll->pages_between(view.top(), view.bottom());
    std::vector<int> visible;
    for (int i = first; i <= last; ++i)
        if (!_sheet(i))
            visible.push_back(i);
    by_distance(visible);
    _note_away();
    _ahead.clear();
    const ViewerDocument& doc = docs[sel];
    for (int i : visible) {
        // Once the main thread has been away from the event loop for a while (a slow thumbnail, slow
        // sheets before this one), the rest go to the drawing thread, so no page adds its budget to it. A
        // page already known not to draw gets its blank sheet at once: that costs nothing.
        const bool blank = _unreadable.count(i) > 0 || doc.slow.count(i) > 0;
        if (!blank && _away.elapsed() > AWAY_MS)
            _ahead.push_back(i);
        else
            _fill(i);
    }
    const auto [near_first, near_last] = _near_pages(RENDER_SCREENS);
    std::vector<int> ahead;
    for (int i = near_first; i <= near_last; ++i)
        if ((i < first || i > last) && !_sheet(i))
            ahead.push_back(i);
    by_distance(ahead);
    _ahead.insert(_ahead.end(), ahead.begin(), ahead.end());
    if (!_ahead.empty())
        _ahead_timer->start();
}

void ViewerPage::_render_ahead()
{
    // The pages near the view are recorded and handed to the drawing thread, nearest first: recording is
    // quick at any zoom, and the drawing thread then works while the main thread paints and waits for
    // input.
    const auto [first, last] = _near_pages(RENDER_SCREENS);
    std::vector<int> ahead;
    ahead.swap(_ahead);
    for (int i : ahead)
        if (i >= first && i <= last && !_sheet(i) && !_drawer->has(i))
            _hand_over(i);
}

void ViewerPage::_hand_over(int index)
{
    if (sel < 0 || sel >= static_cast<int>(docs.size()) || index < 0 || index >= _sheet_count())
        return;
    ViewerDocument& doc = docs[sel];
    PageDrawer::Drawn failed;
    failed.page = index;
    // A page that failed before is not tried again: it keeps its blank sheet.
    if (!_unreadable.count(index) && !doc.slow.count(index)) {
        try {
            const mu::Page page(mu::load_page(doc.doc.get(), index));
            _drawer->add(index, record_page(page.get(), _widths[index], _built_rotation));
            return;
        } catch (const PdfError& e) {
            failed.failed = true;
            failed.too_slow = QString::fromUtf8(e.what()) == RENDER_TOO_SLOW;
        } catch (const std::exception&) {
            failed.failed = true;
        }
    }
    _adopt(index, std::move(failed));
}

void ViewerPage::_take_drawn()
{
    if (sel < 0 || sel >= static_cast<int>(docs.size()))
        return;
    // Pages that left the view's neighbourhood meanwhile are let go; they are drawn again if they return.
    const auto [first, last] = _near_pages(RELEASE_SCREENS);
    for (PageDrawer::Drawn& drawn : _drawer->take_finished()) {
        const int i = drawn.page;
        if (i >= first && i <= last && i < _sheet_count() && !_sheet(i))
            _adopt(i, std::move(drawn));
    }
}

void ViewerPage::_render_soon()
{
    if (!_render_timer->isActive())
        _render_timer->start();
}

bool ViewerPage::_ensure_content(int index)
{
    if (index < 0 || index >= _sheet_count())
        return false;
    if (const PageSheet* sheet = _sheet(index))
        return sheet->has_content();
    return _fill(index);
}

bool ViewerPage::_fill(int index)
{
    if (sel < 0 || sel >= static_cast<int>(docs.size()) || index < 0 || index >= _sheet_count())
        return false;
    if (std::optional<PageDrawer::Drawn> drawn = _drawer->take(index))
        return _adopt(index, std::move(*drawn));
    ViewerDocument& doc = docs[sel];
    PageDrawer::Drawn drawn;
    drawn.page = index;
    QPixmap pixmap;
    // A page that failed before is not tried again: it keeps its blank sheet.
    if (!_unreadable.count(index) && !doc.slow.count(index)) {
        try {
            const mu::Page page(mu::load_page(doc.doc.get(), index));
            pixmap = page_pixmap(page.get(), _widths[index], _built_rotation);
        } catch (const PdfError& e) {
            drawn.failed = true;
            drawn.too_slow = QString::fromUtf8(e.what()) == RENDER_TOO_SLOW;
        } catch (const std::exception&) {
            drawn.failed = true;
        }
    }
    return _adopt(index, std::move(drawn), std::move(pixmap));
}

bool ViewerPage::_adopt(int index, PageDrawer::Drawn drawn, QPixmap pixmap)
{
    if (!drawn.failed && pixmap.isNull() && !drawn.drawn.image.isNull())
        pixmap = drawn_pixmap(std::move(drawn.drawn));
    ViewerDocument& doc = docs[sel];
    auto* sheet = new PageSheet(page_scroll->sheet_rect(index).size());
    sheet->_on_press = [this, index] { _note_page(index); };
    bool shown = false;
    if (drawn.failed) {
        // A page too slow to draw stays blank at every size; a damaged one until the next rebuild.
        if (drawn.too_slow)
            doc.slow.insert(index);
        else
            _unreadable.insert(index);
    } else if (!pixmap.isNull()) {
        const int w = _widths[index];
        const int rotate = _built_rotation;
        sheet->set_pixmap(std::move(pixmap));
        const auto found = _recognized.find(index);
        if (found != _recognized.end()) {
            sheet->set_words(found->second);
        } else {
            // The text layer is read when the words are first needed: a page that is only looked at
            // costs no extraction. The document outlives its sheets.
            fz_document* source = doc.doc.get();
            sheet->set_word_source([source, index, w, rotate] {
                try {
                    const mu::Page p(mu::load_page(source, index));
                    return pdf_words(p.get(), w, rotate);
                } catch (const std::exception&) {
                    return WordList{};
                }
            });
        }
        shown = true;
    }
    // A page that cannot be drawn keeps a blank sheet of its size, without words.
    page_scroll->adopt(index, sheet);
    return shown;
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
