// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The frame of every tool page and of the settings page: a header bar with the back button, a divider,
// the page's title and optional subtitle and a row of action buttons on the right; a thin accent line
// under it; below, `root`, which the page fills with its own content. The frame also gives the page its
// loading overlay. UI thread only.

#include <QMargins>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QFrame;
class QHBoxLayout;
class QKeySequence;
class QLabel;
class QGridLayout;
class QPushButton;
class QScrollArea;
class QShortcut;
class QStackedLayout;
class QVBoxLayout;

namespace brisvane {

class IconButton;
class LoadingOverlay;

// The title with the subtitle directly under it, placed by hand (no layout) so no gap opens between
// them. Fixed in height, which follows the subtitle's wrapped lines; expands in width.
class Heading : public QWidget {
    Q_OBJECT

public:
    Heading(const QString& title, const QString& subtitle, QWidget* parent = nullptr);

    QLabel* title_label() const { return _title; }
    QLabel* subtitle_label() const { return _subtitle; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _place();

    QLabel* _title;
    QLabel* _subtitle;
};

// Binds `keys` to `run` on `page` for as long as the page is shown in the active window. An overlay layer
// that is up keeps every key for itself (LoadingOverlay), so no such key acts under it, and neither does
// one while a dialog or message box of the page is open. The shortcut belongs to the page.
QShortcut* bind_key(QWidget* page, const QKeySequence& keys, std::function<void()> run);

class ToolPage : public QWidget {
    Q_OBJECT

public:
    // `on_home` is called by the back button. The header bar is 64 pixels high, 68 with a subtitle.
    // Alt+Left, Esc and Ctrl+W press the back button, so they run whatever its click runs (a page that asks
    // before leaving asks for them too).
    ToolPage(const QString& title, std::function<void()> on_home, const QString& subtitle = QString(),
             QWidget* parent = nullptr);
    // Takes the page's overlay with it.
    ~ToolPage() override;

    // Styles the frame again from the current palette, the back button and the header's icon buttons
    // included. A page that overrides it calls this version first, then styles its own widgets.
    virtual void apply_theme();

    // The page's overlay, created at the first call over the page's top-level window (so it covers the
    // header bar too); later calls return the same one. Call it while the page is shown in its window.
    LoadingOverlay* overlay();

    // Appends to `actions` a primary push button with `text` whose click calls `slot`.
    QPushButton* add_action(const QString& text, std::function<void()> slot);

    // Binds Ctrl+O, Ctrl+S and Ctrl+P to the page's open (or add), save (or merge, write) and print actions,
    // the ones its header or footer buttons run; a page without such an action passes none for it.
    void bind_keys(std::function<void()> open, std::function<void()> save = {},
                   std::function<void()> print = {});

    // The page's vertical layout (no margins, no spacing), after the header bar and the accent line.
    QVBoxLayout* root;
    // The action row at the right end of the header bar (spacing 2), for `header` icon buttons.
    QHBoxLayout* actions;
    // The back button; its click calls the home callback (a page may replace that connection).
    IconButton* _back;

private:
    QFrame* _header;
    QFrame* _divider;
    Heading* _heading;
    QFrame* _accent;
    QPointer<LoadingOverlay> _overlay;
};

// The card area of the delete-pages and split pages, on CANVAS: a stage that shows the centred `vacio`
// text until a document is open, and a scroll area (no frame, no focus) holding a top-left grid of cards
// with 12 px spacing and `margenes`. Object names start with `prefijo` ("…Escenario", "…Scroll",
// "…Rejilla"); the caller places `escenario` and switches `stage` between `vacio` and `scroll`.
struct CardStage {
    QWidget* escenario;
    QStackedLayout* stage;
    QLabel* vacio;
    QScrollArea* scroll;
    QGridLayout* grid;
};
CardStage card_stage(const QString& prefijo, const QString& vacio, QMargins margenes);

// Takes every card out of `grid`: each is hidden and unparented at once and deleted once control is back
// in the event loop, since the click that led here may still be handled by one of them.
void vaciar_cartas(QGridLayout* grid);

} // namespace brisvane
