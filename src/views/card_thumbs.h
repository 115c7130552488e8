// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The page thumbnails of a grid of cards (the delete-pages and split pages), drawn as they are needed: a
// card gets a blank page of its thumbnail's size at once, so the grid is laid out at its final size, and
// its picture when it comes into view, or in idle time, a few milliseconds at a time, so that building a
// grid of many cards never keeps a click waiting. Pictures are kept by page and width until the document
// changes (or the screen's density does). A page that cannot be drawn, or takes longer than the rendering
// budget, keeps its blank page and is not tried again.
//
// The document belongs to the owner, which tells when it changes (set_document). Main thread only; nothing
// here throws.

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

#include <map>
#include <utility>
#include <vector>

struct fz_document;

class QLabel;
class QScrollArea;

namespace brisvane {

// How long drawing the cards in view may keep the event loop waiting: past it the cards still to draw wait
// for the next turn of the loop, so a grid of pages that are each slow to draw (up to the rendering budget)
// never stacks their times into one wait.
inline constexpr int VISIBLE_SLICE_MS = 500;

class CardThumbs : public QObject {
    Q_OBJECT

public:
    // Thumbnails for cards shown in `scroll`.
    explicit CardThumbs(QScrollArea* scroll, QObject* parent = nullptr);

    // Forgets the cards and every kept picture; `doc` (or none) is the document from now on.
    void set_document(fz_document* doc);
    fz_document* document() const { return _doc; }
    // Forgets the cards (the grid is about to be emptied); the kept pictures stay.
    void forget_cards();
    // Shows page `index` `width` logical pixels wide in `label`, the thumbnail of a card in row `row` of
    // the grid: its picture when it is kept, else a blank page of its size until it is drawn.
    void show(QLabel* label, int index, int width, int row);
    // Draws the pictures of the cards in view now, for at most about VISIBLE_SLICE_MS plus one card's
    // drawing; the rest of them follow in the next turns of the event loop.
    void draw_visible();
    // Cards still waiting for their pictures.
    int pending() const;
    // Whether page `index` was tried and could not be drawn, at any width.
    bool failed(int index) const;

private:
    struct Card {
        QPointer<QLabel> label;
        int index;
        int width;
        int row;
        bool drawn;
    };
    void _draw(Card& card);
    void _idle();
    QPixmap _blank(int index, int width);

    QScrollArea* _scroll;
    fz_document* _doc = nullptr;
    std::vector<Card> _cards;
    // Drawn pictures by (page, width); a null pixmap for a page that cannot be drawn.
    std::map<std::pair<int, int>, QPixmap> _kept;
    std::map<std::pair<int, int>, QPixmap> _blanks;
    double _ratio = 0.0;
    QTimer _timer;
};

} // namespace brisvane
