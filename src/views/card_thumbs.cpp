// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/card_thumbs.h"

#include "models/mupdf.h"
#include "views/render.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <exception>

namespace brisvane {
namespace {

// How long one turn of idle drawing may last before the event loop gets its turn, in milliseconds.
constexpr int IDLE_SLICE_MS = 4;

} // namespace

CardThumbs::CardThumbs(QScrollArea* scroll, QObject* parent) : QObject(parent), _scroll(scroll)
{
    _timer.setSingleShot(true);
    _timer.setInterval(0);
    connect(&_timer, &QTimer::timeout, this, [this] { _idle(); });
    // What scrolling brings into view is drawn before the rest.
    connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { draw_visible(); });
}

void CardThumbs::set_document(fz_document* doc)
{
    forget_cards();
    _kept.clear();
    _blanks.clear();
    _doc = doc;
}

void CardThumbs::forget_cards()
{
    _cards.clear();
    _timer.stop();
}

QPixmap CardThumbs::_blank(int index, int width)
{
    // A page that cannot be found is shown as an A4 page of that width.
    QRectF bounds(0, 0, 595, 842);
    try {
        const fz_rect b = mu::page_bounds(_doc, index);
        bounds = QRectF(QPointF(b.x0, b.y0), QPointF(b.x1, b.y1));
    } catch (const std::exception&) {
    }
    const QSize size = page_pixmap_size(bounds, width);
    const auto key = std::pair{size.width(), size.height()};
    const auto it = _blanks.find(key);
    if (it != _blanks.end())
        return it->second;
    return _blanks.emplace(key, blank_page_pixmap(bounds, width)).first->second;
}

void CardThumbs::show(QLabel* label, int index, int width, int row)
{
    // A window moved to a screen of another density needs its pictures drawn for that one.
    const double ratio = screen_ratio();
    if (ratio != _ratio) {
        _kept.clear();
        _blanks.clear();
        _ratio = ratio;
    }
    Card card{label, index, width, row, false};
    const auto kept = _kept.find({index, width});
    if (kept != _kept.end() && !kept->second.isNull()) {
        label->setPixmap(kept->second);
        card.drawn = true;
    } else {
        label->setPixmap(_blank(index, width));
        card.drawn = kept != _kept.end();
    }
    _cards.push_back(card);
    if (!card.drawn)
        _timer.start();
}

int CardThumbs::pending() const
{
    int n = 0;
    for (const Card& card : _cards)
        n += !card.drawn && card.label;
    return n;
}

bool CardThumbs::failed(int index) const
{
    for (auto it = _kept.lower_bound({index, 0}); it != _kept.end() && it->first.first == index; ++it)
        if (it->second.isNull())
            return true;
    return false;
}

void CardThumbs::_draw(Card& card)
{
    card.drawn = true;
    if (!card.label || !_doc)
        return;
    const auto key = std::pair{card.index, card.width};
    auto kept = _kept.find(key);
    if (kept == _kept.end()) {
        QPixmap picture;
        try {
            const mu::Page page(mu::load_page(_doc, card.index));
            // A label paints its picture whole, again and again: in Qt's own layout.
            picture = rgb32_pixmap(page_pixmap(page.get(), card.width));
        } catch (const std::exception&) {
            // A damaged page, or one too slow to draw, keeps its blank page.
        }
        kept = _kept.emplace(key, picture).first;
    }
    if (!kept->second.isNull())
        card.label->setPixmap(kept->second);
}

void CardThumbs::draw_visible()
{
    if (_cards.empty())
        return;
    // The rows in view, from the height of a card and the grid's spacing: right after the cards are made the
    // grid has not placed them yet.
    const QWidget* frame = _cards.front().label ? _cards.front().label->parentWidget() : nullptr;
    const QLayout* layout = _scroll->widget() ? _scroll->widget()->layout() : nullptr;
    const int spacing = layout ? std::max(0, layout->spacing()) : 0;
    const int row_height = std::max(1, (frame ? frame->sizeHint().height() : 1) + spacing);
    const int top = _scroll->verticalScrollBar()->value();
    const int height = std::max(1, _scroll->viewport()->height());
    const int first = top / row_height;
    const int last = (top + height - 1) / row_height;
    QElapsedTimer spent;
    spent.start();
    for (Card& card : _cards) {
        if (card.drawn || card.row < first || card.row > last)
            continue;
        if (spent.elapsed() >= VISIBLE_SLICE_MS) {
            // The cards in view still to draw come first in the next turn of the event loop.
            QTimer::singleShot(0, this, [this] { draw_visible(); });
            return;
        }
        _draw(card);
    }
    if (pending() > 0)
        _timer.start();
}

void CardThumbs::_idle()
{
    QElapsedTimer spent;
    spent.start();
    for (Card& card : _cards) {
        if (card.drawn || !card.label)
            continue;
        _draw(card);
        if (spent.elapsed() >= IDLE_SLICE_MS)
            break;
    }
    if (pending() > 0)
        _timer.start();
}

} // namespace brisvane
