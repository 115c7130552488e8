// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/page_column.h"

#include "views/page_sheet.h"
#include "views/theme.h"

#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QRegion>
#include <QScrollBar>
#include <qdrawutil.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace brisvane {
namespace {

// Margins of the column and the space between frames.
constexpr int MARGIN_X = 24;
constexpr int MARGIN_Y = 20;
constexpr int SPACING = 14;
// From a frame's edge to its sheet (a 2-pixel border and 3 of margin), and from the sheet to its number.
constexpr int BORDER = 2;
constexpr int INSET = 5;
constexpr int NUMBER_GAP = 6;

// The drop shadow under a sheet: black at alpha 170 of 255, blurred over 18 pixels, 2 pixels down. It is
// drawn within the sheet's frame.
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

int clamp_int(qint64 v)
{
    return static_cast<int>(std::clamp<qint64>(v, INT_MIN / 2, INT_MAX / 2));
}

} // namespace

PageColumn::PageColumn(QWidget* parent) : QScrollArea(parent)
{
    _message = new QLabel(viewport());
    _message->setAlignment(Qt::AlignCenter);
    _message->hide();
    // The number under a frame is as tall as a label of its style would be.
    QLabel number("1");
    number.setStyleSheet("border: none; background: transparent; font-size: 12px;");
    number.ensurePolished();
    _number_height = number.sizeHint().height();
}

PageColumn::~PageColumn()
{
    drop_all();
}

void PageColumn::set_pages(std::vector<QSize> sheets)
{
    _sizes = std::move(sheets);
    _message->hide();
    if (_marked >= count())
        _marked = -1;
    _relayout();
}

void PageColumn::show_message(const QString& text)
{
    drop_all();
    _sizes.clear();
    _marked = -1;
    _message->setText(text);
    _message->setVisible(!text.isEmpty());
    _relayout();
}

void PageColumn::_relayout()
{
    _tops.assign(_sizes.size() + 1, 0);
    _widest = 0;
    qint64 y = MARGIN_Y;
    for (size_t i = 0; i < _sizes.size(); ++i) {
        _tops[i] = y;
        y += _frame_height(static_cast<int>(i)) + SPACING;
        _widest = std::max(_widest, _sizes[i].width() + 2 * INSET);
    }
    if (!_sizes.empty())
        y -= SPACING;
    _tops.back() = y + MARGIN_Y;
    _update_bars();
    _place_all();
    viewport()->update();
}

int PageColumn::_frame_height(int index) const
{
    return _sizes[static_cast<size_t>(index)].height() + 2 * INSET + NUMBER_GAP + _number_height;
}

QSize PageColumn::content_size() const
{
    const QSize view = viewport()->size();
    if (_sizes.empty()) {
        const QSize m = !_message->isHidden() ? _message->sizeHint() : QSize();
        return {std::max(view.width(), m.width() + 2 * MARGIN_X),
                std::max(view.height(), m.height() + 2 * MARGIN_Y)};
    }
    return {std::max(view.width(), _widest + 2 * MARGIN_X), std::max(view.height(), clamp_int(_tops.back()))};
}

void PageColumn::_update_bars()
{
    const QSize view = viewport()->size();
    const QSize content = content_size();
    horizontalScrollBar()->setRange(0, std::max(0, content.width() - view.width()));
    horizontalScrollBar()->setPageStep(view.width());
    horizontalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setRange(0, std::max(0, content.height() - view.height()));
    verticalScrollBar()->setPageStep(view.height());
    verticalScrollBar()->setSingleStep(20);
    // The scroll bars come and go with their ranges only once the event loop runs; showing or hiding them
    // now gives the viewport its final size before anyone measures it.
    QMetaObject::invokeMethod(this, "_q_showOrHideScrollBars", Qt::DirectConnection);
}

int PageColumn::_frame_x(int index) const
{
    const int inner = content_size().width() - 2 * MARGIN_X;
    const int holder = MARGIN_X + (inner - _widest) / 2;
    return holder + (_widest - (_sizes[static_cast<size_t>(index)].width() + 2 * INSET)) / 2;
}

QRect PageColumn::frame_rect(int index) const
{
    if (index < 0 || index >= count())
        return {};
    const QSize& s = _sizes[static_cast<size_t>(index)];
    return {_frame_x(index), clamp_int(_tops[static_cast<size_t>(index)]), s.width() + 2 * INSET,
            _frame_height(index)};
}

QRect PageColumn::sheet_rect(int index) const
{
    const QRect frame = frame_rect(index);
    if (frame.isNull())
        return {};
    return {frame.topLeft() + QPoint(INSET, INSET), _sizes[static_cast<size_t>(index)]};
}

QRect PageColumn::visible_rect() const
{
    return QRect(-_offset(), viewport()->size());
}

std::pair<int, int> PageColumn::pages_between(int top, int bottom) const
{
    if (_sizes.empty() || bottom < top)
        return {0, -1};
    // The first frame whose bottom reaches `top`, and the last whose top is at or above `bottom`.
    const int n = count();
    int lo = 0, hi = n;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (_tops[static_cast<size_t>(mid)] + _frame_height(mid) - 1 < top)
            lo = mid + 1;
        else
            hi = mid;
    }
    const int first = lo;
    lo = first;
    hi = n;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (_tops[static_cast<size_t>(mid)] <= bottom)
            lo = mid + 1;
        else
            hi = mid;
    }
    return {first, lo - 1};
}

void PageColumn::set_marked(int index)
{
    if (index == _marked)
        return;
    const QPoint offset = _offset();
    viewport()->update(frame_rect(_marked).translated(offset));
    _marked = index;
    viewport()->update(frame_rect(_marked).translated(offset));
}

void PageColumn::reveal(int index, int margin)
{
    const QRect frame = frame_rect(index);
    if (frame.isNull())
        return;
    const QRect view = visible_rect();
    if (view.contains(frame))
        return;
    const QSize size = viewport()->size();
    QScrollBar* h = horizontalScrollBar();
    if (frame.width() > view.width())
        h->setValue(frame.center().x() - size.width() / 2);
    else if (frame.right() > view.right())
        h->setValue(frame.right() - size.width() + 1);
    else if (frame.left() < view.left())
        h->setValue(frame.left());
    const QRect wanted = frame.adjusted(0, -margin, 0, margin);
    QScrollBar* v = verticalScrollBar();
    if (wanted.height() > view.height())
        v->setValue(index == 0 ? 0 : frame.top());
    else if (wanted.bottom() > view.bottom())
        v->setValue(wanted.bottom() - size.height() + 1);
    else if (wanted.top() < view.top())
        v->setValue(wanted.top());
}

PageSheet* PageColumn::sheet(int index) const
{
    const auto it = _sheets.find(index);
    return it == _sheets.end() ? nullptr : it->second;
}

void PageColumn::adopt(int index, PageSheet* sheet)
{
    if (PageSheet* old = this->sheet(index); old && old != sheet)
        drop(index);
    sheet->setParent(viewport());
    sheet->setAccessibleName(QString("Hoja %1 de %2").arg(index + 1).arg(count()));
    _sheets[index] = sheet;
    _place(index, sheet);
    sheet->show();
}

void PageColumn::drop(int index)
{
    const auto it = _sheets.find(index);
    if (it == _sheets.end())
        return;
    PageSheet* sheet = it->second;
    _sheets.erase(it);
    sheet->release();
    sheet->hide();
    sheet->deleteLater();
    viewport()->update(sheet_rect(index).translated(_offset()));
}

void PageColumn::drop_all()
{
    while (!_sheets.empty())
        drop(_sheets.begin()->first);
}

QPoint PageColumn::_offset() const
{
    return {-horizontalScrollBar()->value(), -verticalScrollBar()->value()};
}

void PageColumn::_place(int index, PageSheet* sheet) const
{
    sheet->move(sheet_rect(index).topLeft() + _offset());
}

void PageColumn::_place_all() const
{
    for (const auto& [index, sheet] : _sheets)
        _place(index, sheet);
    // Not isVisible(): the message is placed while the column is still hidden too (the first resize comes
    // before the column shows), or it would stay at the left edge where a new label sits.
    if (!_message->isHidden()) {
        const QSize hint = _message->sizeHint();
        const int inner = content_size().width() - 2 * MARGIN_X;
        _message->setGeometry(
            QRect(QPoint(MARGIN_X + (inner - hint.width()) / 2, MARGIN_Y) + _offset(), hint));
    }
}

void PageColumn::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    _update_bars();
    _place_all();
}

bool PageColumn::viewportEvent(QEvent* event)
{
    const bool handled = QScrollArea::viewportEvent(event);
    // A scroll bar that comes or goes changes the viewport, and with it where the frames are centred.
    if (event->type() == QEvent::Resize && !_updating) {
        _updating = true;
        _update_bars();
        _place_all();
        _updating = false;
    }
    return handled;
}

void PageColumn::scrollContentsBy(int dx, int dy)
{
    // The viewport moves its pixels and its sheets together and repaints only what comes into view; a
    // jump farther than the view repaints it whole.
    viewport()->scroll(dx, dy);
}

void PageColumn::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    if (_sizes.empty()) {
        painter.fillRect(event->rect(), QColor(STAGE));
        return;
    }
    const QPoint offset = _offset();
    const QRect exposed = event->rect().translated(-offset);
    const auto [first, last] = pages_between(exposed.top(), exposed.bottom());
    // The sheets paint every pixel of their own; nothing is painted beneath them.
    QRegion covered;
    for (int i = first; i <= last; ++i)
        if (const PageSheet* shown = this->sheet(i); shown && shown->isVisible())
            covered += shown->geometry();
    painter.setClipRegion(event->region() - covered);
    painter.fillRect(event->rect(), QColor(STAGE));
    const QPixmap tile = shadow_tile();
    QFont font = this->font();
    font.setPixelSize(12);
    painter.setFont(font);
    for (int i = first; i <= last; ++i) {
        const QRect frame = frame_rect(i).translated(offset);
        const QRect sheet = sheet_rect(i).translated(offset);
        if (i == _marked) {
            const QColor accent(AQUA);
            painter.fillRect(QRect(frame.left(), frame.top(), frame.width(), BORDER), accent);
            painter.fillRect(QRect(frame.left(), frame.bottom() - BORDER + 1, frame.width(), BORDER), accent);
            painter.fillRect(QRect(frame.left(), frame.top(), BORDER, frame.height()), accent);
            painter.fillRect(QRect(frame.right() - BORDER + 1, frame.top(), BORDER, frame.height()), accent);
        }
        // The shadow lies within the frame, over its border, as a shadow drawn by the sheet would.
        painter.save();
        painter.setClipRect(frame, Qt::IntersectClip);
        const QRect shadow =
            sheet.translated(0, SHADOW_DY).adjusted(-SHADOW_REACH, -SHADOW_REACH, SHADOW_REACH, SHADOW_REACH);
        const int m = 2 * SHADOW_REACH;
        qDrawBorderPixmap(&painter, shadow, QMargins(m, m, m, m), tile);
        painter.restore();
        // A page without its sheet yet is a blank sheet of its size.
        const PageSheet* shown = this->sheet(i);
        if (!shown || !shown->isVisible())
            painter.fillRect(sheet, Qt::white);
        painter.setPen(QColor(MUTED));
        painter.drawText(QRect(frame.left() + INSET, sheet.bottom() + 1 + NUMBER_GAP,
                               frame.width() - 2 * INSET, _number_height),
                         Qt::AlignCenter, QString::number(i + 1));
    }
}

} // namespace brisvane
