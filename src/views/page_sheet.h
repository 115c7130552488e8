// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// One rendered page of the mass viewer with text selection as a PDF reader offers it: press on the page,
// drag, and the words from the press to the pointer (a stretch of the word list's reading order, not a
// rectangle) are tinted; Ctrl+C or the context menu's "Copiar" puts them on the clipboard as plain text.
//
// The sheet knows nothing of documents. It shows a finished pixmap (page_pixmap) and a word list whose boxes
// are in that pixmap's logical pixels (pdf_words or ocr_words). Its size is fixed when it is built and never
// changes, so an owner can lay out every page at its final size and hand a sheet its pixmap and words only
// while it is near the visible area, releasing them again when it scrolls far away: a sheet without content
// paints a blank page and has nothing to select. The words may also come from a source that the sheet asks
// only when they are first needed (the pointer enters the sheet, a press, a copy, or the owner reads them),
// so a page that is only looked at costs no text extraction.
//
// Widgets of the main thread only; nothing here throws.

#include "views/render.h"

#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QContextMenuEvent;
class QEnterEvent;
class QKeyEvent;
class QMouseEvent;
class QPaintEvent;

namespace brisvane {

// The fill laid over selected words: a translucent teal that does not follow the palette.
inline constexpr int SELECCION_R = 15;
inline constexpr int SELECCION_G = 118;
inline constexpr int SELECCION_B = 110;
inline constexpr int SELECCION_ALFA = 90;

// The index of the word under `point`: the first word, in list order, whose box grown by 3 pixels on every
// side contains the point (its border included); failing that, the word whose box centre is nearest (lowest
// index on a tie). −1 only for an empty list.
int word_at(const WordList& words, const QPoint& point);

// The words from index `from` to `to` (either order, both included; clamped to the list) as plain text: one
// space between the words of a line and a line feed between lines. A word starts a new line when it lies
// lower than its predecessor by more than max(6, its height ÷ 2) pixels, measured between the tops, and the
// predecessor's top is not negative; a word higher up continues the line.
QString words_text(const WordList& words, int from, int to);

class PageSheet : public QWidget {
    Q_OBJECT
public:
    // A sheet showing `pixmap`, sized to its device-independent size rounded to whole pixels.
    PageSheet(const QPixmap& pixmap, WordList words, QWidget* parent = nullptr);
    // A sheet of its final `size` without content yet: it paints a blank page until set_pixmap.
    explicit PageSheet(QSize size, QWidget* parent = nullptr);

    // Shows `pixmap` from the top-left corner; the sheet keeps its size (a smaller pixmap leaves the rest
    // blank, a larger one is cut). The words and the selection are kept.
    void set_pixmap(const QPixmap& pixmap);
    // Replaces the word list, drops the selection and its anchor, sets the cursor and repaints.
    void set_words(WordList words);
    // Replaces the word list by `source`, asked once when the words are first needed (it must not throw);
    // until then the sheet has no selection and shows the arrow cursor.
    void set_word_source(std::function<WordList()> source);
    // Gives up the pixmap and the words (and so the selection); the sheet keeps its size and paints blank.
    void release();
    // The pixmap shown, null while the sheet has no content.
    const QPixmap& pixmap() const { return _pixmap; }
    // Whether the sheet has a pixmap to show.
    bool has_content() const { return !_pixmap.isNull(); }

    const WordList& words() const
    {
        _load_words();
        return _words;
    }
    // The selected words as text (see words_text); empty without a selection.
    QString selected_text() const;
    // The selection as (anchor, end) indices in either order, absent when nothing is selected.
    std::optional<std::pair<int, int>> selection() const { return _selection; }

    // word_at for a point in the sheet's coordinates.
    int _word_at(const QPoint& point) const { return word_at(words(), point); }

    // Run on every left press before anything else (the owner notes the current page with it).
    std::function<void()> _on_press;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void enterEvent(QEnterEvent* event) override;

private:
    // Asks the word source, if one is waiting, and sets the cursor from what it gave.
    void _load_words() const;
    void _set_selection(std::optional<std::pair<int, int>> selection);
    // The selected indices as an ordered, clamped pair; (0, −1) without a selection.
    std::pair<int, int> _selection_range() const;
    // The bounding rectangle of the boxes of words `from` to `to` (empty when from > to).
    QRect _bounds(int from, int to) const;
    void _update_cursor();
    void _copy() const;

    QPixmap _pixmap;
    mutable WordList _words;
    mutable std::function<WordList()> _source;
    int _anchor = -1;
    std::optional<std::pair<int, int>> _selection;
};

} // namespace brisvane
