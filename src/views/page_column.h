// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The viewer's page column: every page of a document one under the other, each in a frame with its drop
// shadow and its number below, inside one scroll area that lays the frames out from their sizes alone and
// paints only what is in view. A page shows as a blank sheet of its size until the owner hands the column
// a PageSheet for it (adopt); the owner gives sheets only to the pages near the view and drops the others,
// so neither widgets nor pixmaps grow with the page count, and no widget is taller than its page (the
// column's height is held by its scroll bar, not by a widget).
//
// Geometry, in content coordinates (the column scrolled to its start): margins of 24 pixels left and right
// and 20 at the top and bottom, 14 between frames; a frame is its sheet with 5 pixels around it (a 2-pixel
// border and 3 of margin), 6 more and the number's line below; frames are centred in the column, which is
// at least as wide as the widest frame with its margins.
//
// Widgets of the main thread only; nothing here throws.

#include <QScrollArea>
#include <QSize>
#include <QString>

#include <map>
#include <vector>

class QLabel;

namespace brisvane {

class PageSheet;

class PageColumn : public QScrollArea {
    Q_OBJECT

public:
    explicit PageColumn(QWidget* parent = nullptr);
    ~PageColumn() override;

    // Lays out one frame per entry, each around a sheet of that size, and hides the message. Sheets
    // already adopted stay (the owner drops them first when they no longer fit).
    void set_pages(std::vector<QSize> sheets);
    // No frames: the column shows `text` (the empty message) at its top, or nothing when it is empty.
    void show_message(const QString& text);
    QLabel* message() const { return _message; }

    int count() const { return static_cast<int>(_sizes.size()); }
    // Frame and sheet of page `index`, in content coordinates.
    QRect frame_rect(int index) const;
    QRect sheet_rect(int index) const;
    // The content's size: as wide as the viewport or the widest frame with its margins, as tall as all
    // frames with theirs (at least the viewport's height).
    QSize content_size() const;
    // The part of the content in view, in content coordinates.
    QRect visible_rect() const;
    // The pages whose frames reach into content rows top … bottom, as (first, last); last < first for none.
    std::pair<int, int> pages_between(int top, int bottom) const;

    // The frame that carries the accent border, −1 for none.
    void set_marked(int index);
    int marked() const { return _marked; }

    // Scrolls so that page `index`'s frame is in view: a frame that fits (with `margin` pixels above and
    // below) is brought in as little as needed; a taller one lands with its top at the top of the view
    // (the first page with the column's top margin). Horizontally, as little as needed, or centred when
    // wider than the view.
    void reveal(int index, int margin);

    // The sheet shown for page `index`, or null when the page has none.
    PageSheet* sheet(int index) const;
    const std::map<int, PageSheet*>& sheets() const { return _sheets; }
    // Shows `sheet` (taking it as a child of the viewport) in the place of page `index`, replacing any
    // sheet it had.
    void adopt(int index, PageSheet* sheet);
    // Drops the sheet of page `index`: its content goes at once, the widget once control is back in the
    // event loop.
    void drop(int index);
    void drop_all();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;

private:
    void _relayout();
    void _update_bars();
    void _place(int index, PageSheet* sheet) const;
    void _place_all() const;
    int _frame_x(int index) const;
    int _frame_height(int index) const;
    // Content to viewport: what the scroll bars have scrolled away.
    QPoint _offset() const;

    std::vector<QSize> _sizes;
    // The top of every frame in content coordinates, and past the last one the content's bottom margin.
    std::vector<qint64> _tops;
    int _widest = 0;
    int _number_height = 14;
    int _marked = -1;
    bool _updating = false;
    std::map<int, PageSheet*> _sheets;
    QLabel* _message;
};

} // namespace brisvane
