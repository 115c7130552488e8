// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/icons.h"

#include "models/resample.h"
#include "paths.h"
#include "views/diseno.h"
#include "views/theme.h"

#include <QImageReader>
#include <QPainter>
#include <QPointF>
#include <QRect>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <system_error>
#include <utility>

namespace brisvane {
namespace {

using Chain = std::initializer_list<QPointF>;

// A chain a–b–c… is drawn as its separate segments a–b, b–c, …
void chain(QPainter& p, Chain points)
{
    // Points into the list's own array, which outlives the loop. A list of one point draws
    // nothing, and a closed outline has to repeat its first point at the end.
    const QPointF* prev = nullptr;
    for (const QPointF& pt : points) {
        if (prev)
            p.drawLine(*prev, pt);
        prev = &pt;
    }
}

void gear(QPainter& p, const QColor& color)
{
    // Puts the origin at the middle of the 18-unit box, so the teeth can be turned around it.
    p.translate(9, 9);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(0, 0), 3.5, 3.5);
    for (int i = 0; i < 6; ++i) {
        // Saving and restoring around each tooth keeps the rotations from adding up: the teeth
        // stand at 0, 60, 120, 180, 240 and 300 degrees.
        p.save();
        p.rotate(60.0 * i);
        p.drawRoundedRect(QRectF(-1.7, -7.6, 3.4, 3.6), 0.8, 0.8);
        p.restore();
    }
    // The hole is painted in CANVAS, not cut out, so it blends in just where the background has
    // that colour.
    p.setBrush(QColor(CANVAS));
    p.drawEllipse(QPointF(0, 0), 1.8, 1.8);
}

void folder(QPainter& p, const QColor&)
{
    chain(p, {{1, 6}, {1, 15}, {17, 15}, {17, 6}, {8, 6}, {6.2, 3.2}, {1, 3.2}, {1, 6}});
}

void plus(QPainter& p, const QColor&)
{
    chain(p, {{9, 3}, {9, 15}});
    chain(p, {{3, 9}, {15, 9}});
}

void print(QPainter& p, const QColor&)
{
    // Outlines alone: paint_icon has set no brush, so the shapes stay unfilled and the background
    // shows through.
    p.drawRect(QRectF(5.5, 2, 7, 4.5));
    p.drawRoundedRect(QRectF(2, 6.5, 14, 6.5), 1.4, 1.4);
    chain(p, {{5, 13}, {5, 16}, {13, 16}, {13, 13}});
}

void prints(QPainter& p, const QColor&)
{
    // The edge of a second sheet, left open where the front one would cover it.
    chain(p, {{7, 1.5}, {15, 1.5}, {15, 4}});
    p.drawRect(QRectF(4, 3.5, 8, 3.5));
    p.drawRoundedRect(QRectF(1.5, 7, 13, 5.5), 1.4, 1.4);
    chain(p, {{4.5, 12.5}, {4.5, 16}, {12, 16}, {12, 12.5}});
}

void trash(QPainter& p, const QColor&)
{
    chain(p, {{3, 4.5}, {15, 4.5}});
    chain(p, {{7, 4.5}, {7.4, 2.2}, {10.6, 2.2}, {11, 4.5}});
    chain(p, {{4.2, 6}, {5.2, 16}, {12.8, 16}, {13.8, 6}});
    chain(p, {{7.2, 7.5}, {7.8, 14}});
    chain(p, {{10.8, 7.5}, {10.2, 14}});
}

void text(QPainter& p, const QColor&)
{
    chain(p, {{3, 4.5}, {15, 4.5}});
    chain(p, {{3, 9}, {15, 9}});
    chain(p, {{3, 13.5}, {11, 13.5}});
}

void download(QPainter& p, const QColor&)
{
    chain(p, {{9, 2}, {9, 10.5}});
    chain(p, {{5.2, 7.2}, {9, 11}});
    chain(p, {{12.8, 7.2}, {9, 11}});
    chain(p, {{3, 13.2}, {3, 16}, {15, 16}, {15, 13.2}});
}

void up(QPainter& p, const QColor&)
{
    chain(p, {{4, 11}, {9, 6}, {14, 11}});
}

void down(QPainter& p, const QColor&)
{
    chain(p, {{4, 7}, {9, 12}, {14, 7}});
}

void minus(QPainter& p, const QColor&)
{
    chain(p, {{3.5, 9}, {14.5, 9}});
}

void back(QPainter& p, const QColor&)
{
    chain(p, {{14.5, 9}, {3.2, 9}});
    chain(p, {{3.2, 9}, {8.2, 4}});
    chain(p, {{3.2, 9}, {8.2, 14}});
}

using Drawing = void (*)(QPainter&, const QColor&);

Drawing drawing_for(const QString& name)
{
    // The 12 must follow the number of rows: with more rows than that the code does not compile,
    // and with fewer the table ends in null entries. Names are compared exactly, including case.
    static constexpr std::array<std::pair<const char*, Drawing>, 12> table{{
        {"gear", gear},
        {"folder", folder},
        {"plus", plus},
        {"print", print},
        {"prints", prints},
        {"trash", trash},
        {"text", text},
        {"download", download},
        {"up", up},
        {"down", down},
        {"minus", minus},
        {"back", back},
    }};
    for (const auto& [key, fn] : table)
        if (name == QLatin1String(key))
            return fn;
    return nullptr;
}

// The icon file's largest image by width (the first of equal widths) as RGBA8888; null when the file is
// missing or none of its images decodes.
QImage largest_image(const std::filesystem::path& file)
{
    // With an error code the check reports a problem as false instead of throwing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        return {};
    QImageReader reader(QString::fromStdU16String(file.u16string()));
    QImage best;
    // imageCount may give 0 when the count is unknown; one read is still tried then.
    const int count = std::max(1, reader.imageCount());
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !reader.jumpToImage(i))
            break;
        const QImage image = reader.read();
        // best starts null with width 0, so the first decoded image wins, and later ones must be
        // strictly wider. Widths 16, 48, 48 yield the second image. An image that fails to decode
        // is passed over and the search goes on.
        if (!image.isNull() && image.width() > best.width())
            best = image;
    }
    return best.isNull() ? QImage() : best.convertToFormat(QImage::Format_RGBA8888);
}

// One side × side pixmap of `image`: the image itself when it already has that size, else resampled.
QPixmap pixmap_of(const QImage& image, int side)
{
    // Both target sides are equal, so an image that is not square comes out stretched.
    QImage sized = image.size() == QSize(side, side) ? image : lanczos_resize(image, side, side);
    // A deep copy, so the pixmap owns its pixels whatever the image shared.
    return QPixmap::fromImage(sized.copy());
}

} // namespace

void paint_icon(QPainter& painter, const QString& name, const QColor& color, const QRect& rect)
{
    const Drawing draw = drawing_for(name);
    // Leaves before the state is saved, so an unknown name does not touch the painter.
    if (!draw)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // center() works in whole pixels: for a 36 × 36 rect at the origin it is (17, 17), so the box
    // starts at (8, 8).
    const QPoint c = rect.center();
    painter.translate(c.x() - 9, c.y() - 9);
    draw(painter, color);
    painter.restore();
}

QIcon painted_icon(const QString& name, const QString& color, int size)
{
    QPixmap pixmap(size, size);
    // A new pixmap has undefined contents; without this the icon would stand on random pixels.
    pixmap.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is handed to the icon.
        QPainter painter(&pixmap);
        paint_icon(painter, name, QColor(color), pixmap.rect());
    }
    return QIcon(pixmap);
}

IconButton::IconButton(const QString& name, const QString& tip, std::function<void()> slot,
                       const QString& kind, int size, QWidget* parent)
    : QPushButton(parent), _name(name), _kind(kind)
{
    setToolTip(tip);
    // It has no text; a screen reader names it by its tooltip.
    setAccessibleName(tip);
    setFixedSize(size, size);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    if (slot)
        connect(this, &QPushButton::clicked, this, [slot = std::move(slot)] { slot(); });
    apply_theme();
}

// Must be called again after a palette change, since the colours are written into the sheet as
// text. The glyph needs no such call because its colour is looked up while painting.
void IconButton::apply_theme()
{
    QString base;
    QString hover;
    if (_kind == "header") {
        base = "background: transparent; border: none;";
        hover = QString("background: %1;").arg(DARK ? QString("#1a2744") : SELECT);
    } else if (_kind == "tool") {
        base = "background: transparent; border: none;";
        hover = QString("background: %1;").arg(DARK ? AQUA : SELECT);
    } else if (_kind == "plain") {
        base = QString("background: %1; border: 1px solid %2;").arg(CARD, LINE);
        // Changes just the border colour; the 1 px width comes from base, so the button does not
        // shift under the cursor.
        hover = QString("border-color: %1;").arg(AQUA);
    } else {
        base = "background: transparent; border: none;";
        hover = QString("background: %1;").arg(LINE);
    }
    setStyleSheet(QString("QPushButton { %1 border-radius: %2px; } QPushButton:hover { %3 }")
                      .arg(base)
                      .arg(RADIO)
                      .arg(hover));
}

QString IconButton::_glyph() const
{
    if (_kind == "header")
        return HEADER_TEXT;
    if (_kind == "tool")
        return BAR_TEXT;
    return INK;
}

void IconButton::paintEvent(QPaintEvent* event)
{
    // The base class paints the background first; after the glyph it would cover it.
    QPushButton::paintEvent(event);
    QPainter painter(this);
    paint_icon(painter, _name, QColor(_glyph()), rect());
}

std::filesystem::path icon_file()
{
    return resource_root() / "assets" / "img" / "pdf.ico";
}

QIcon icono_aplicacion()
{
    return icono_aplicacion(icon_file());
}

QIcon icono_aplicacion(const std::filesystem::path& file)
{
    const QImage image = largest_image(file);
    if (image.isNull())
        return {};
    QIcon icon;
    // Each side is made from the large image itself and not from the previous size, so losses do
    // not add up.
    for (int side : TAMANOS_ICONO)
        icon.addPixmap(pixmap_of(image, side));
    return icon;
}

std::optional<QPixmap> brand_pixmap(int size)
{
    return brand_pixmap(size, icon_file());
}

std::optional<QPixmap> brand_pixmap(int size, const std::filesystem::path& file)
{
    const QImage image = largest_image(file);
    // A size below 1 gives none as well, because no pixmap can be made of it.
    if (image.isNull() || size < 1)
        return std::nullopt;
    return pixmap_of(image, size);
}

} // namespace brisvane
