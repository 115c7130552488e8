// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Painted button icons, the square icon button of header bars and tool columns, and the application icon.
// Icons are drawn with QPainter in an 18 × 18 box, in a colour read from the active palette when they are
// painted, so they follow the theme without any image set. UI thread only.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <QString>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>

class QPainter;
class QPaintEvent;
class QRect;

namespace brisvane {

// Sides of the application icon's pixmaps, in pixels, so that the window frame and the taskbar each find
// their size.
inline constexpr std::array<int, 7> TAMANOS_ICONO{16, 24, 32, 48, 64, 128, 256};

// Draws icon `name` ("gear", "folder", "plus", "print", "prints", "trash", "text", "download", "up",
// "down", "minus", "back") in `color`, its 18-pixel box centred on `rect` (never scaled). Any other name
// draws nothing. `painter` must be active; its state is the same afterwards as before.
void paint_icon(QPainter& painter, const QString& name, const QColor& color, const QRect& rect);

// A QIcon holding one transparent `size` × `size` pixmap with icon `name` painted in `color` (a colour
// text, #rrggbb or a name).
QIcon painted_icon(const QString& name, const QString& color, int size = 18);

// A square push button showing a painted icon: no text, never takes keyboard focus, pointing-hand cursor,
// `tip` as its tooltip, `slot` called on every click. `kind` chooses the look: "header" (header bars),
// "tool" (the viewer's document bar), "plain" (side columns of lists) or anything else (a ghost look).
class IconButton : public QPushButton {
    Q_OBJECT

public:
    IconButton(const QString& name, const QString& tip, std::function<void()> slot,
               const QString& kind = "header", int size = 36, QWidget* parent = nullptr);

    // Sets the style sheet again from the current palette (background, border and hover look).
    void apply_theme();

    // The colour text the icon is painted in, read from the palette at every paint.
    QString _glyph() const;

    const QString& icon_name() const { return _name; }
    const QString& kind() const { return _kind; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _name;
    QString _kind;
};

// The application icon file: assets/img/pdf.ico under the resource root.
std::filesystem::path icon_file();

// The application and window icon: one pixmap per side of TAMANOS_ICONO, made from the largest image of
// the icon file with Lanczos resampling. An empty icon when the file is missing or cannot be decoded. The
// overload reads the given file instead of icon_file().
QIcon icono_aplicacion();
QIcon icono_aplicacion(const std::filesystem::path& file);

// The icon image as one `size` × `size` pixmap; none when the file is missing or cannot be decoded.
std::optional<QPixmap> brand_pixmap(int size);
std::optional<QPixmap> brand_pixmap(int size, const std::filesystem::path& file);

} // namespace brisvane
