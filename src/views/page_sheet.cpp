// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/page_sheet.h"

#include <QAction>
#include <QClipboard>
#include <QColor>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace brisvane {
namespace {

// How far outside its box a press still hits a word, on every side.
constexpr int HIT_MARGIN = 3;
// The smallest downward step between word tops that starts a new line.
constexpr int LINE_STEP = 6;

// Paints the rows of a 24-bit image that `region` reaches, one device pixel per logical pixel, from the
// painter's origin: strip by strip they are widened into a small 32-bit buffer, which Qt copies as it is.
// Qt itself paints 24-bit rows by converting the part it paints pixel by pixel; the widening here does
// the same in a fifth fewer instructions. A strip is as many rows as fit in 16 KB, so the buffer is still
// in the processor's first-level cache when Qt copies it out.
void paint_rgb_rows(QPainter& painter, const QImage& image, const QRegion& region)
{
    constexpr int STRIP_BYTES = 16 << 10;
    // Widgets paint on the main thread only, so one buffer serves every sheet.
    static std::vector<quint32> strip;
    for (const QRect& r : region) {
        const QRect part = r.intersected(image.rect());
        if (part.isEmpty())
            continue;
        const int w = part.width();
        const int strip_rows = std::max(1, STRIP_BYTES / (4 * w));
        strip.resize(std::max(strip.size(), static_cast<size_t>(w) * static_cast<size_t>(strip_rows)));
        for (int top = part.top(); top <= part.bottom(); top += strip_rows) {
            const int rows = std::min(strip_rows, part.bottom() + 1 - top);
            for (int k = 0; k < rows; ++k)
                widen_rgb_row(image.constScanLine(top + k) + 3 * static_cast<qsizetype>(part.left()),
                              strip.data() + static_cast<size_t>(k) * static_cast<size_t>(w), w);
            const QImage rows_32(reinterpret_cast<const uchar*>(strip.data()), w, rows,
                                 static_cast<qsizetype>(w) * 4, QImage::Format_RGB32);
            painter.drawImage(QPoint(part.left(), top), rows_32);
        }
    }
}

QSize logical_size(const QPixmap& pixmap)
{
    const QSizeF size = pixmap.deviceIndependentSize();
    return {qRound(size.width()), qRound(size.height())};
}

} // namespace

int word_at(const WordList& words, const QPoint& point)
{
    const int n = static_cast<int>(words.size());
    for (int i = 0; i < n; ++i) {
        if (words[i].box.adjusted(-HIT_MARGIN, -HIT_MARGIN, HIT_MARGIN, HIT_MARGIN).contains(point))
            return i;
    }
    // Every word qualifies for the nearest pass. The differences are held to what a pair of on-screen
    // coordinates can be, so the sum of squares cannot overflow.
    constexpr std::int64_t SPAN = std::numeric_limits<std::int32_t>::max();
    int best = -1;
    std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
    for (int i = 0; i < n; ++i) {
        const QPoint c = words[i].box.center();
        const std::int64_t dx = std::clamp(std::int64_t{c.x()} - point.x(), -SPAN, SPAN);
        const std::int64_t dy = std::clamp(std::int64_t{c.y()} - point.y(), -SPAN, SPAN);
        const std::int64_t distance = dx * dx + dy * dy;
        if (distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

QString words_text(const WordList& words, int from, int to)
{
    if (words.empty())
        return {};
    const int last_index = static_cast<int>(words.size()) - 1;
    const int start = std::clamp(std::min(from, to), 0, last_index);
    const int end = std::clamp(std::max(from, to), 0, last_index);
    QStringList lines;
    QStringList line;
    for (int i = start; i <= end; ++i) {
        const QRect& box = words[i].box;
        if (!line.isEmpty()) {
            const QRect& previous = words[i - 1].box;
            const int step = std::max(LINE_STEP, box.height() / 2);
            if (previous.top() >= 0 && box.top() > previous.top() + step) {
                lines.append(line.join(QLatin1Char(' ')));
                line.clear();
            }
        }
        line.append(words[i].text);
    }
    lines.append(line.join(QLatin1Char(' ')));
    return lines.join(QLatin1Char('\n'));
}

PageSheet::PageSheet(const QPixmap& pixmap, WordList words, QWidget* parent)
    : PageSheet(logical_size(pixmap), parent)
{
    set_pixmap(pixmap);
    _words = std::move(words);
    _update_cursor();
}

PageSheet::PageSheet(QSize size, QWidget* parent) : QWidget(parent)
{
    setFixedSize(size);
    setFocusPolicy(Qt::ClickFocus);
    // The pixmap (or the blank page) covers every pixel, so nothing beneath needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    _update_cursor();
}

void PageSheet::set_pixmap(const QPixmap& pixmap)
{
    _pixmap = pixmap;
    update();
}

void PageSheet::set_words(WordList words)
{
    _source = nullptr;
    _words = std::move(words);
    _anchor = -1;
    _selection.reset();
    _update_cursor();
    update();
}

void PageSheet::set_word_source(std::function<WordList()> source)
{
    set_words({});
    _source = std::move(source);
}

void PageSheet::_load_words() const
{
    if (!_source)
        return;
    const std::function<WordList()> source = std::move(_source);
    _source = nullptr;
    _words = source();
    const_cast<PageSheet*>(this)->_update_cursor();
}

void PageSheet::enterEvent(QEnterEvent* event)
{
    // The cursor tells whether the page has text as soon as the pointer is over it.
    _load_words();
    QWidget::enterEvent(event);
}

void PageSheet::release()
{
    _pixmap = QPixmap();
    set_words({});
}

QString PageSheet::selected_text() const
{
    if (!_selection)
        return {};
    return words_text(_words, _selection->first, _selection->second);
}

void PageSheet::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect covered(QPoint(0, 0), logical_size(_pixmap));
    if (!covered.contains(event->rect()))
        painter.fillRect(rect(), Qt::white);
    if (!_pixmap.isNull()) {
        // The rows of page_pixmap are widened here where a device pixel is a logical one and the painter
        // only moves; any scaling (a denser screen, a pixmap of another density) is left to Qt.
        const QImage image = _pixmap.toImage();
        if (image.format() == QImage::Format_RGB888 && _pixmap.devicePixelRatio() == 1.0 &&
            painter.deviceTransform().type() <= QTransform::TxTranslate)
            paint_rgb_rows(painter, image, event->region());
        else
            painter.drawPixmap(QPoint(0, 0), _pixmap);
    }
    if (!_selection)
        return;
    // One path of all boxes, filled by the winding rule, tints each pixel once where boxes overlap.
    QPainterPath tinted;
    tinted.setFillRule(Qt::WindingFill);
    const auto [start, end] = _selection_range();
    for (int i = start; i <= end; ++i)
        if (_words[i].box.intersects(event->rect()))
            tinted.addRect(QRectF(_words[i].box));
    painter.fillPath(tinted, QColor(SELECCION_R, SELECCION_G, SELECCION_B, SELECCION_ALFA));
}

void PageSheet::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    if (_on_press) {
        // The callback belongs to the owner, which may rebuild its sheets from it.
        const QPointer<PageSheet> alive(this);
        const std::function<void()> on_press = _on_press;
        on_press();
        if (!alive)
            return;
    }
    if (words().empty())
        return;
    _anchor = _word_at(event->position().toPoint());
    _set_selection(std::pair{_anchor, _anchor});
    setFocus(Qt::MouseFocusReason);
}

void PageSheet::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    if (!(event->buttons() & Qt::LeftButton) || _anchor < 0 || _words.empty())
        return;
    _set_selection(std::pair{_anchor, _word_at(event->position().toPoint())});
}

void PageSheet::mouseReleaseEvent(QMouseEvent* event)
{
    // The drag ends here; the selection stays as it is.
    event->setAccepted(event->button() == Qt::LeftButton);
}

void PageSheet::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_C && (event->modifiers() & Qt::ControlModifier) &&
        !selected_text().isEmpty()) {
        _copy();
        event->accept();
        return;
    }
    // Every other key goes on to the parents: the viewer moves between pages and files with the arrows.
    event->ignore();
}

void PageSheet::contextMenuEvent(QContextMenuEvent* event)
{
    event->accept();
    // Without a parent the menu is not destroyed with the sheet, should the owner drop the sheet while the
    // menu is open; the connection then ends with the sheet.
    QMenu menu;
    QAction* copiar = menu.addAction(QStringLiteral("Copiar"));
    copiar->setEnabled(!selected_text().isEmpty());
    connect(copiar, &QAction::triggered, this, [this] { _copy(); });
    menu.exec(event->globalPos());
}

void PageSheet::_set_selection(std::optional<std::pair<int, int>> selection)
{
    if (selection == _selection)
        return;
    // Repaint only the words whose tint changes: those in one of the two ranges but not in both.
    const auto [s1, t1] = _selection_range();
    _selection = selection;
    const auto [s2, t2] = _selection_range();
    QRect dirty;
    if (s1 > t1 || s2 > t2) {
        dirty = _bounds(s1, t1) | _bounds(s2, t2);
    } else {
        dirty = _bounds(s1, std::min(t1, s2 - 1)) | _bounds(std::max(s1, t2 + 1), t1) |
                _bounds(s2, std::min(t2, s1 - 1)) | _bounds(std::max(s2, t1 + 1), t2);
    }
    update(dirty);
}

std::pair<int, int> PageSheet::_selection_range() const
{
    if (!_selection || _words.empty())
        return {0, -1};
    const int last_index = static_cast<int>(_words.size()) - 1;
    return {std::clamp(std::min(_selection->first, _selection->second), 0, last_index),
            std::clamp(std::max(_selection->first, _selection->second), 0, last_index)};
}

QRect PageSheet::_bounds(int from, int to) const
{
    QRect bounds;
    for (int i = from; i <= to; ++i)
        bounds |= _words[i].box;
    return bounds;
}

void PageSheet::_update_cursor()
{
    setCursor(_words.empty() ? Qt::ArrowCursor : Qt::IBeamCursor);
}

void PageSheet::_copy() const
{
    const QString text = selected_text();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

} // namespace brisvane
