// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The mass viewer: many PDFs open at once (file dialog, folder with its subfolders, or dropped files and
// folders), one thumbnail card per document in the left column, every page of the selected document one
// under the other in the right column at the current zoom and rotation, with a toolbar above (zoom, fit,
// quarter turn, text recognition, save a copy, print) and a hint line below. The arrow keys move between
// documents (left, right) and pages (up, down); Ctrl + wheel and pinching zoom.
//
// Cost: the page column (views/page_column) lays every page out at its final size, worked out from the page
// bounds without rendering, and paints only what is in view; a page gets its sheet (a PageSheet with its
// pixmap, and its words once they are needed) only while it lies within a few screens of the visible
// part of the column (and while it is the current page); sheets farther away are dropped. The visible
// sheets are drawn at once; the others near the view are recorded from the event loop and drawn on a
// thread of their own (views/page_drawer) while this one paints and waits for input, and a short timer
// renders what scrolling brings near; so opening, stepping and memory depend on what is in view, not on
// the page count.
//
// The page owns its MuPDF documents (main thread only) and closes them when the list is emptied and when
// it is destroyed. Files are only read; saving writes a byte-for-byte copy. Dialogs and message boxes go
// through views/dialogs. Everything but the drawing of recorded pages runs on the main thread.

#include "controllers/printing.h"
#include "views/chrome.h"
#include "views/page_column.h"
#include "views/page_drawer.h"
#include "views/render.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

struct fz_document;

class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace brisvane {

class LoadingOverlay;
class PageSheet;

// Logical pixels per point at 100 %: 96 pixels per inch.
inline constexpr double SCREEN_DPI = 4.0 / 3.0;
// The zoom steps of the "−" and "+" buttons, in percent.
inline constexpr std::array<int, 17> ZOOM_STEPS{25,  33,  50,  67,  75,  80,  90,  100, 110,
                                                125, 150, 175, 200, 250, 300, 400, 500};
inline constexpr int ZOOM_MIN = 25;
inline constexpr int ZOOM_MAX = 500;
// How far beyond the visible part of the page column sheets are rendered, and beyond which they give up
// their pixmaps again, in heights of the column's viewport. The gap between the two keeps a sheet near
// the edge from being rendered and released over and over while scrolling back and forth. At 100 % on a
// common screen the reach holds the next two pages, so the drawing thread has one in hand while a key
// steps through the document.
inline constexpr double RENDER_SCREENS = 3.5;
inline constexpr double RELEASE_SCREENS = 4.5;
// The delay that folds a burst of scroll steps into one rendering pass, in milliseconds.
inline constexpr int RENDER_DELAY = 40;
// How long a rendering pass may find the main thread already away from its event loop (drawing a
// thumbnail before it, or the visible sheets before this one) and still draw a visible sheet itself, in
// milliseconds; past it the sheet goes to the drawing thread. One rendering budget more then keeps the
// window's longest wait within half a second of RENDER_BUDGET_MS, however slow the pages are.
inline constexpr int AWAY_MS = 500;
// The delay that folds a burst of zoom changes into one rebuild of the sheets, in milliseconds.
inline constexpr int ZOOM_DELAY = 60;

// The width of a thumbnail for a thumbnail column whose viewport is `viewport_width` wide: 150 below 120
// pixels, else max(88, (width − 108) ÷ 2), so that two cards fit side by side.
int thumb_width_for(int viewport_width);
// A card's caption: the file name without its extension (cut to 20 characters and "…" when longer than
// 22), a line break, and "1 hoja" or "{n} hojas".
QString thumb_caption(const QString& path, int pages);
// A card's name for screen readers: the whole file name, ", " and "1 hoja" or "{n} hojas".
QString thumb_accessible_name(const QString& path, int pages);
// The widest sheet, in logical pixels: far beyond any paper size at the highest zoom.
inline constexpr int MAX_SHEET_WIDTH = 100000;
// The width of a sheet for a page `base_width` points wide (after the turn) at `zoom` percent: the whole
// part of base_width × 4/3 × zoom ÷ 100, at least 60 and at most MAX_SHEET_WIDTH.
int sheet_width(double base_width, int zoom);
// The next zoom step above (`direction` > 0) or below `zoom`; 500 or 25 when there is none.
int zoom_step(int zoom, int direction);
// The zoom typed in the zoom field: the number when the text without surrounding blanks and without "%"
// is a run of digits (not clamped, but any number above 500 comes as 500); none otherwise.
std::optional<int> typed_zoom(const QString& text);
// The zoom change of a Ctrl + wheel turn of `delta` (eighths of a degree, or pixels): delta ÷ 120 × 8
// rounded, at least one point in the delta's direction; 0 for a delta of 0.
int wheel_zoom_change(int delta);
// The zoom after a pinch of `value` at `zoom`: zoom × (1 + value) rounded half to even; none when
// |value| < 0.001.
std::optional<int> pinch_zoom(int zoom, double value);
// The fitted zoom for a page of w × h points (after the turn) in a page column whose viewport is
// viewport_w × viewport_h: its width (and with `whole_page` its height too) fitted into the viewport less
// 60 pixels (never less than 200), fraction dropped, clamped to 25 … 500.
int fit_zoom_for(double w, double h, int viewport_w, int viewport_h, bool whole_page);
// The path the save dialog proposes for a copy of `path`: beside it, its stem followed by "_copia.pdf".
QString copy_proposal(const QString& path);
// Copies `source` byte for byte onto `target`, with its modification and access times and its
// permission bits, through a temporary file in the target's folder that is read back and renamed into
// place, so the target is either its old self or the whole copy. With `digests`, the bytes must first pass
// check_written_pdf() with them (the pages of the document shown). Throws PdfError with a Spanish text
// naming the file (the system's text in parentheses), also when the target is the source itself or a
// read-only file ("El archivo es de solo lectura: <target>").
void copy_file_safely(const QString& source, const QString& target,
                      const std::vector<std::uint64_t>* digests = nullptr);

// Closes an open MuPDF document of the page (never throws).
struct _CloseDocument {
    void operator()(fz_document* doc) const noexcept;
};

// One open document: its resolved path, the MuPDF document, its page count, once the page column has
// shown it the bounds of every page in points, and the pages that took longer than the rendering budget
// (shown blank from then on, at every size).
struct ViewerDocument {
    QString path;
    std::unique_ptr<fz_document, _CloseDocument> doc;
    int pages = 0;
    std::vector<QRectF> bounds;
    std::set<int> slow;
};

class ViewerPage : public ToolPage, public PrintHost {
    Q_OBJECT

public:
    // `on_home` shows the home page (the back button calls it).
    explicit ViewerPage(std::function<void()> on_home, QWidget* parent = nullptr);
    ~ViewerPage() override;

    // Documents, thumbnails and navigation.
    void _add_files();
    void _add_folder();
    void _soltar(const QStringList& rutas);
    void _load(const QStringList& paths);
    void _clear();
    int _thumb_width() const;
    void _render(LoadingOverlay* alert = nullptr);
    void _paint_selection();
    void _select(int index);
    void _reveal_thumb();
    void _step(int delta);
    void _step_page(int delta);
    void _note_page(int index);
    void _go_page(int index);
    void _on_page_text();
    void _clear_pages();
    void _show_empty();
    void _show_current();
    void _build_pages(ViewerDocument& doc, int rotate);
    void _mark_page(bool scroll = true);
    int _rotation() const;

    // Lazy rendering: gives the pages in view their sheets now and queues those near it, and drops the
    // sheets of pages far from it (never the current page's).
    void _render_near();
    // Hands the queued pages still near the view to the drawing thread; runs from the event loop.
    void _render_ahead();
    // Starts the render timer unless it is already running.
    void _render_soon();
    // Gives page `index` its sheet now if it has none; false when the page cannot be drawn.
    bool _ensure_content(int index);
    // The sheet of page `index` of the current build, or null while the page has none (far from the
    // view); the number of pages of the current build.
    PageSheet* _sheet(int index) const;
    int _sheet_count() const;
    // The bounds of every page of `doc`, read once (a page that cannot be loaded takes its predecessor's
    // bounds, or A4).
    const std::vector<QRectF>& _page_bounds(ViewerDocument& doc);

    // Toolbar (viewer_toolbar.cpp).
    QFrame* _build_toolbar();
    QPushButton* _tool_button(const QString& text, std::function<void()> slot, const QString& tip, int width,
                              int size);
    QFrame* _tool_rule();
    void _zoom_step(int direction);
    void _on_zoom_text();
    void _set_zoom(int value);
    void _refresh_zoom();
    int _fit_zoom(ViewerDocument& doc);
    void _toggle_fit();
    void _zoom_by_wheel(int delta);
    void _zoom_by_factor(double value);
    void _rotate();
    void _save_copy();
    void _print();
    bool _copy_selection();
    void _extract_text();

    std::vector<ViewerDocument> docs;
    int sel = -1;
    int page_index = 0;
    std::map<int, int> rotations;
    int zoom = 100;
    // "ancho", "pagina", or empty for a manual zoom.
    QString fit_mode = "ancho";

    std::vector<QFrame*> cards;
    int _thumb_w = 0;
    // (selected position, page count, zoom, rotation) of the sheets shown; (−1, 0, 0, 0) for the empty
    // message; none forces the next _show_current to rebuild.
    std::optional<std::array<int, 4>> _pages_key;
    bool _fitting = false;

    QTimer* _zoom_timer;
    QTimer* _render_timer;
    QTimer* _ahead_timer;

    QScrollArea* scroll;
    QWidget* grid_host;
    QGridLayout* grid;
    PageColumn* page_scroll;
    QLabel* hint;
    QLabel* caption = nullptr;
    QLineEdit* page_field = nullptr;
    QLabel* page_total = nullptr;
    QLineEdit* zoom_field = nullptr;
    QPushButton* fit_button = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    // Gives page `index` a new sheet with its pixmap and a source of its words (a blank sheet when the
    // page cannot be drawn); false in that case. A page handed to the drawing thread is taken from it.
    bool _fill(int index);
    // Records page `index` and hands it to the drawing thread (_fill at once when it cannot be recorded).
    void _hand_over(int index);
    // Gives the pages the drawing thread finished their sheets, if they are still near the view.
    void _take_drawn();
    // Gives page `index` its sheet: `pixmap`, or else the bitmap the drawing thread made of it; a blank
    // sheet for a page that failed (kept account of) or had nothing drawn, and false then.
    bool _adopt(int index, PageDrawer::Drawn drawn, QPixmap pixmap = QPixmap());
    // The pages within `screens` viewport heights of the visible part of the column, as (first, last).
    std::pair<int, int> _near_pages(double screens) const;
    bool _zoom_input(QEvent* event);
    // Starts _away unless it is running: it stops once the event loop runs again.
    void _note_away();

    // Pages near the view waiting for their sheets, nearest first.
    std::vector<int> _ahead;
    // The render width of each sheet of the current build and the turn it was built with.
    std::vector<int> _widths;
    int _built_rotation = 0;
    // Words recognized in sheets of the current build, so a sheet that is released and rendered again
    // keeps them until the next rebuild.
    std::map<int, WordList> _recognized;
    // Pages of the current build that failed to render; they stay blank and are not tried again.
    std::set<int> _unreadable;
    // Time since the main thread left its event loop, from the first moment the page noted it.
    QElapsedTimer _away;
    // Draws the pages near the view on a thread of its own. Declared last, so it stops first.
    std::unique_ptr<PageDrawer> _drawer;
};

} // namespace brisvane
