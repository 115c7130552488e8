// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/icons.h"
#include "views/theme.h"
#include "views/widgets.h"

#include "support/pdfgen.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QtTest>

#include <filesystem>
#include <memory>

using namespace brisvane;

namespace {

// The list drives both the painting test, with two rows per name, and the sheet, whose width of 12
// cells fits these 12 names. A new icon needs a wider sheet.
const QStringList NAMES{"gear", "folder",   "plus", "print", "prints", "trash",
                        "text", "download", "up",   "down",  "minus",  "back"};

QImage blank(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    // A new QImage holds uninitialised memory. After this fill, alpha 0 reliably means that
    // nothing was painted on a pixel.
    image.fill(Qt::transparent);
    return image;
}

// Each channel is compared by itself and alpha is ignored: with the default tolerance a red of 100
// matches 103 but not 104.
bool near(const QColor& a, const QColor& b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The colour of a button's pixel as it shows on screen, with the pointer over it or elsewhere in its
// window. The button must sit in a shown window, so the toolkit tracks the pointer for it.
QColor shown(IconButton& button, bool hovered, QPoint at)
{
    QWidget* host = button.window();
    if (hovered)
        QTest::mouseMove(&button, button.rect().center());
    else
        QTest::mouseMove(host, QPoint(host->width() - 2, host->height() - 2));
    // grab renders the button alone, so where it paints no background the pixel comes back
    // transparent, not in the window's colour.
    return button.grab().toImage().pixelColor(at);
}

// A window holding `button` at (10, 10), shown.
std::unique_ptr<QWidget> host_for(IconButton* button)
{
    auto host = std::make_unique<QWidget>();
    host->resize(100, 100);
    // The host now owns the button and deletes it, so callers create it with new and never free
    // it. This has to come before show, since a child added to a visible window stays hidden.
    button->setParent(host.get());
    button->move(10, 10);
    host->show();
    if (!QTest::qWaitForWindowExposed(host.get()))
        return nullptr;
    return host;
}

// An icon file of PNG images, in the given order, written by hand so the test controls every entry.
void write_ico(const QString& path, const QList<QImage>& images)
{
    // The images are encoded first because the directory, which precedes them in the file, needs
    // the size and offset of each.
    QList<QByteArray> blobs;
    for (const QImage& image : images) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        blobs << png;
    }
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    // The header is three little-endian 16-bit values: zero, 1 for an icon, and the number of
    // images.
    out << quint16(0) << quint16(1) << quint16(images.size());
    // Image data starts after the 6-byte header and 16 bytes per entry; with two images the first
    // begins at 6 + 32 = 38.
    quint32 offset = 6 + 16 * images.size();
    for (int i = 0; i < images.size(); ++i) {
        // The entry has one byte per side, so 256 is written as 0. The width serves for both
        // sides, which means that the images must be square.
        const quint8 side = images[i].width() >= 256 ? 0 : quint8(images[i].width());
        // In order: width, height, palette size, a reserved byte, planes, bits per pixel, data
        // length and data offset. The casts fix the widths, which must add up to 16 bytes.
        out << side << side << quint8(0) << quint8(0) << quint16(1) << quint16(32) << quint32(blobs[i].size())
            << offset;
        offset += blobs[i].size();
    }
    for (const QByteArray& blob : blobs)
        out.writeRawData(blob.constData(), blob.size());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

std::filesystem::path fs_path(const QString& path)
{
    // Going through UTF-16 keeps accented characters in a path independent of the platform's
    // narrow encoding.
    return std::filesystem::path(path.toStdU16String());
}

} // namespace

class TestIcons : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QTest calls this after every row, failed ones included, so a dark row cannot colour the next
    // test.
    void cleanup() { use_theme(false); }

    void every_icon_paints_inside_its_box_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("dark");
        for (const QString& name : NAMES) {
            QTest::newRow(qPrintable(name + " light")) << name << false;
            QTest::newRow(qPrintable(name + " dark")) << name << true;
        }
    }
    void every_icon_paints_inside_its_box()
    {
        QFETCH(QString, name);
        QFETCH(bool, dark);
        use_theme(dark);
        const QColor ink(INK);

        // The painter comes with a state of its own, shifted by (2, 3): the 36-pixel rectangle's box
        // starts at (8, 8) and so lands at (10, 11).
        QImage image = blank(40, 40);
        QPainter painter(&image);
        // An unusual pen, brush and shift are set so that the comparisons after the call can tell
        // whether paint_icon put the painter back as it found it.
        const QPen pen(Qt::red, 3);
        const QBrush brush(Qt::green);
        painter.setPen(pen);
        painter.setBrush(brush);
        painter.translate(2, 3);
        const QTransform transform = painter.transform();
        const QPainter::RenderHints hints = painter.renderHints();
        paint_icon(painter, name, ink, QRect(0, 0, 36, 36));
        QCOMPARE(painter.pen(), pen);
        QCOMPARE(painter.brush(), brush);
        QCOMPARE(painter.transform(), transform);
        QCOMPARE(painter.renderHints(), hints);
        painter.end();

        // The centre of a 36-pixel QRect is 17, so an 18-pixel box starts at 17 - 9 = 8, and the
        // shift by (2, 3) moves it to (10, 11).
        const QRect box(10, 11, 18, 18);
        int painted = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Even the faintest painted pixel has to lie in the box, but only those at least
                // half opaque are checked for colour, because soft edges carry little of it.
                if (c.alpha() == 0)
                    continue;
                QVERIFY2(box.contains(x, y), qPrintable(QString("pixel at %1,%2").arg(x).arg(y)));
                ++painted;
                // The gear's hole blends its edge with the canvas colour; every other stroke is pure ink.
                if (c.alpha() >= 128 && name != "gear")
                    QVERIFY2(near(c, ink),
                             qPrintable(c.name() + " at " + QString::number(x) + "," + QString::number(y)));
            }
        // Without a minimum, an icon that painted nothing would pass all the checks in the loop.
        QVERIFY(painted >= 20);
        if (name == "gear") {
            // Box (9, 9) is the centre: the pixel just above left of it lies wholly in the hole.
            QCOMPARE(image.pixelColor(box.left() + 8, box.top() + 8), QColor(CANVAS));
            QCOMPARE(image.pixelColor(box.left() + 9, box.top() + 11), ink); // the solid ring below
        }
    }

    void an_unknown_name_draws_nothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << "";
        // Names are matched exactly, so a capital letter is enough to make one unknown.
        QTest::newRow("other case") << "Gear";
        QTest::newRow("not an icon") << "settings";
    }
    void an_unknown_name_draws_nothing()
    {
        QFETCH(QString, name);
        QImage image = blank(36, 36);
        QPainter painter(&image);
        painter.setPen(QPen(Qt::blue, 2));
        paint_icon(painter, name, Qt::black, image.rect());
        QCOMPARE(painter.pen(), QPen(Qt::blue, 2));
        // Antialiasing is off in a new painter, so finding it on would mean that the call changed
        // the state before giving up on the name.
        QVERIFY(!painter.testRenderHint(QPainter::Antialiasing));
        painter.end();
        QCOMPARE(image, blank(36, 36));
    }

    void painted_icon_places_the_box_by_the_centre_data()
    {
        QTest::addColumn<int>("size");
        // The origin is (size - 1) / 2 - 9 in whole numbers: 20 gives 9 - 9 = 0, 18 gives 8 - 9 =
        // -1 and 36 gives 17 - 9 = 8. At 18 pixels the box thus starts one pixel outside the
        // pixmap.
        QTest::addColumn<int>("origin"); // where the box's 0 falls in the pixmap
        QTest::newRow("20 pixels, box at 0") << 20 << 0;
        QTest::newRow("18 pixels, box at -1") << 18 << -1;
        QTest::newRow("36 pixels, box at 8") << 36 << 8;
    }
    void painted_icon_places_the_box_by_the_centre()
    {
        QFETCH(int, size);
        QFETCH(int, origin);
        const QIcon icon = painted_icon("plus", "#ffffff", size);
        // Exactly one pixmap is expected, so Qt has no other size to pick or scale from.
        QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(size, size)});
        const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(size, size));
        // Clear corners show that the icon has no background of its own.
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(image.pixelColor(size - 1, size - 1).alpha(), 0);
        // The vertical arm is the line x = 9 from y = 3 to 15, 1.6 wide: box columns 8 and 9 are painted
        // over the arm's whole length, columns 7 and 10 not at all, and neither is anything past the caps.
        for (int y = 3; y < 15; ++y) {
            for (int x : {8, 9}) {
                const QColor c = image.pixelColor(origin + x, origin + y);
                // The arm spans 8.2 to 9.8 and covers 0.8 of each column, an alpha of about 204;
                // 150 leaves room for differences in rasterising.
                QVERIFY2(c.alpha() > 150, qPrintable(QString("%1,%2").arg(x).arg(y)));
                QVERIFY(near(c, Qt::white));
            }
            // In rows 8 and 9 the horizontal arm crosses columns 7 and 10, so they are not
            // expected to be empty there.
            if (y != 8 && y != 9)
                for (int x : {7, 10})
                    QCOMPARE(image.pixelColor(origin + x, origin + y).alpha(), 0);
        }
        QVERIFY(image.pixelColor(origin + 3, origin + 9).alpha() > 150);  // horizontal arm, left end
        QVERIFY(image.pixelColor(origin + 14, origin + 8).alpha() > 150); // and right end
        if (origin + 1 >= 0)
            QCOMPARE(image.pixelColor(origin + 9, origin + 1).alpha(), 0);
        QCOMPARE(image.pixelColor(origin + 9, origin + 16).alpha(), 0);
    }

    void icon_button_basics()
    {
        int clicks = 0;
        IconButton button("back", "Volver", [&] { ++clicks; });
        QCOMPARE(button.size(), QSize(36, 36));
        // Equal minimum and maximum sizes mean that a layout cannot stretch or shrink the button.
        QCOMPARE(button.minimumSize(), button.maximumSize());
        // The second argument appears only as the tool tip, since the button shows nothing but its
        // icon.
        QVERIFY(button.text().isEmpty());
        QCOMPARE(button.toolTip(), QString("Volver"));
        // Clicking the button must leave the keyboard focus where it was.
        QCOMPARE(button.focusPolicy(), Qt::NoFocus);
        QCOMPARE(button.cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(&button, Qt::LeftButton);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicks, 2);
    }

    void icon_button_looks_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("dark");
        // Colours are given by name because this table is filled before any row calls use_theme;
        // reading the constants here would freeze them in one palette. A value such as "#1a2744"
        // is taken literally.
        QTest::addColumn<QString>("glyph");  // palette constant the icon is painted in
        QTest::addColumn<QString>("idle");   // background inside the button, "" for none
        QTest::addColumn<QString>("hover");  // background under the pointer
        QTest::addColumn<QString>("border"); // edge colour under the pointer, "" when there is no border
        QTest::newRow("header light") << "header" << 36 << false << "HEADER_TEXT"
                                      << ""
                                      << "SELECT"
                                      << "";
        QTest::newRow("header dark") << "header" << 36 << true << "HEADER_TEXT"
                                     << ""
                                     << "#1a2744"
                                     << "";
        QTest::newRow("tool light") << "tool" << 34 << false << "BAR_TEXT"
                                    << ""
                                    << "SELECT"
                                    << "";
        QTest::newRow("tool dark") << "tool" << 34 << true << "BAR_TEXT"
                                   << ""
                                   << "AQUA"
                                   << "";
        QTest::newRow("plain light") << "plain" << 40 << false << "INK"
                                     << "CARD"
                                     << "CARD"
                                     << "AQUA";
        QTest::newRow("plain dark") << "plain" << 40 << true << "INK"
                                    << "CARD"
                                    << "CARD"
                                    << "AQUA";
        QTest::newRow("ghost light") << "ghost" << 40 << false << "INK"
                                     << ""
                                     << "LINE"
                                     << "";
        QTest::newRow("ghost dark") << "ghost" << 40 << true << "INK"
                                    << ""
                                    << "LINE"
                                    << "";
    }
    void icon_button_looks()
    {
        QFETCH(QString, kind);
        QFETCH(int, size);
        QFETCH(bool, dark);
        QFETCH(QString, glyph);
        QFETCH(QString, idle);
        QFETCH(QString, hover);
        QFETCH(QString, border);
        use_theme(dark);
        // A key found in the map gives the constant's value in the current palette, and any other
        // is parsed as a colour. The map is built at each call, after the row's palette has been
        // set.
        const auto value = [](const QString& key) {
            const std::map<QString, QString> constants{{"HEADER_TEXT", HEADER_TEXT},
                                                       {"BAR_TEXT", BAR_TEXT},
                                                       {"INK", INK},
                                                       {"SELECT", SELECT},
                                                       {"AQUA", AQUA},
                                                       {"CARD", CARD},
                                                       {"LINE", LINE}};
            const auto it = constants.find(key);
            return QColor(it != constants.end() ? it->second : key);
        };

        auto* owned = new IconButton("minus", "", {}, kind, size);
        const auto host = host_for(owned);
        QVERIFY(host);
        IconButton& button = *owned;
        QCOMPARE(button.size(), QSize(size, size));
        QCOMPARE(QColor(button._glyph()), value(glyph));
        // Four pixels in is past any border and still left of the glyph, so only the fill is read
        // there. Column 0 reads the border itself.
        const QPoint inside(4, size / 2);
        const QPoint edge(0, size / 2);
        // An empty idle value means that the button paints no fill, which the grab shows as full
        // transparency.
        QCOMPARE(shown(button, false, inside), idle.isEmpty() ? QColor(Qt::transparent) : value(idle));
        QCOMPARE(shown(button, true, inside), value(hover));
        if (!border.isEmpty()) {
            // Only a look with a border has an edge colour to test: LINE at rest, and the row's
            // own colour under the pointer.
            QCOMPARE(shown(button, false, edge), QColor(LINE));
            QCOMPARE(shown(button, true, edge), value(border));
        }
        // The glyph: the minus runs across the box's middle in the glyph colour.
        const QImage image = button.grab().toImage();
        const int c = size / 2 - 1; // QRect::center of an even size
        // The centre pixel is 17 for a size of 36, 16 for 34 and 19 for 40. The wide tolerance of
        // 60 allows for antialiasing, which mixes the thin stroke with the fill behind it.
        QVERIFY(near(image.pixelColor(c, c), value(glyph), 60));
    }

    void apply_theme_rereads_the_palette()
    {
        use_theme(false);
        auto* owned = new IconButton("gear", "Configuración", {}, "header");
        const auto host = host_for(owned);
        QVERIFY(host);
        IconButton& button = *owned;
        const QPoint inside(4, 18);
        use_theme(true);
        // The hover fill is that of the palette the button was styled in, the glyph that of the moment.
        QCOMPARE(shown(button, true, inside), QColor("#d7def5"));
        QCOMPARE(button._glyph(), QString("#f5f5f5"));
        // Changing the palette does not restyle existing buttons, so code that switches it has to
        // call this on each one. The hover fill then matches that of a header button built in the
        // dark palette.
        button.apply_theme();
        QCOMPARE(shown(button, true, inside), QColor("#1a2744"));
    }

    void application_icon_from_the_file()
    {
        const std::filesystem::path file = icon_file();
        // The generic form uses forward slashes on every platform, so one ending fits all.
        QVERIFY(file.generic_u16string().ends_with(u"assets/img/pdf.ico"));
        QVERIFY(std::filesystem::is_regular_file(file));

        const QIcon icon = icono_aplicacion();
        QList<QSize> expected;
        for (int side : TAMANOS_ICONO)
            expected << QSize(side, side);
        // The lists are compared in order, so the icon has to report its sizes in the order of
        // TAMANOS_ICONO.
        QCOMPARE(icon.availableSizes(), expected);
        for (int side : TAMANOS_ICONO) {
            const QPixmap pixmap = icon.pixmap(QSize(side, side));
            QCOMPARE(pixmap.size(), QSize(side, side));
        }

        // The 256-pixel image is the file's own, unchanged.
        QImageReader reader(QString::fromStdU16String(file.u16string()));
        // A null image has width 0, so the first one read always replaces it, and later ones do so
        // only when they are wider.
        QImage largest;
        for (int i = 0; i < reader.imageCount(); ++i) {
            QVERIFY(reader.jumpToImage(i));
            const QImage image = reader.read();
            if (image.width() > largest.width())
                largest = image;
        }
        QCOMPARE(largest.width(), 256);
        const std::optional<QPixmap> brand = brand_pixmap(256);
        QVERIFY(brand);
        // Both sides pass through a QPixmap, so a change of pixel format on the way cannot make
        // equal pictures differ.
        QCOMPARE(brand->toImage(), QPixmap::fromImage(largest).toImage());
        QCOMPARE(brand_pixmap(80)->size(), QSize(80, 80));
    }

    void the_largest_image_is_resampled()
    {
        // A small red image first, a larger blue one second: every size comes from the blue one.
        const QString dir = QString::fromStdString(test::temp_dir());
        // The red image is both the first entry and an exact match for size 16, so code that took
        // the first or the nearest image would show red.
        QImage red(16, 16, QImage::Format_RGBA8888);
        red.fill(Qt::red);
        QImage blue(64, 64, QImage::Format_RGBA8888);
        blue.fill(QColor(0, 0, 255));
        write_ico(dir + "/dos.ico", {red, blue});
        const QIcon icon = icono_aplicacion(fs_path(dir + "/dos.ico"));
        QCOMPARE(icon.availableSizes().size(), int(TAMANOS_ICONO.size()));
        for (int side : TAMANOS_ICONO)
            QCOMPARE(icon.pixmap(QSize(side, side)).toImage().pixelColor(side / 2, side / 2),
                     QColor(0, 0, 255));
        // Size 16 is the telling case here as well: the blue image is scaled down although a red
        // one of that very size exists.
        const std::optional<QPixmap> small = brand_pixmap(16, fs_path(dir + "/dos.ico"));
        QVERIFY(small);
        QCOMPARE(small->toImage().pixelColor(8, 8), QColor(0, 0, 255));
    }

    void no_usable_file_gives_no_icon_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("not an image") << QByteArray("esto no es un icono, solo texto\n");
    }
    void no_usable_file_gives_no_icon()
    {
        QFETCH(QByteArray, content);
        const QString path = QString::fromStdString(test::temp_dir()) + "/pdf.ico";
        if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        // Failure has two forms: the application icon comes back as a null QIcon, the brand
        // picture as an empty optional.
        QVERIFY(icono_aplicacion(fs_path(path)).isNull());
        QVERIFY(!brand_pixmap(32, fs_path(path)));
    }

    void draw_the_sheet()
    {
        // A picture of every icon, every button look and the switch (off, on) in both palettes, written
        // beside the test as icons.png (four times enlarged, pixel for pixel) for a person to look over.
        const int cell = 44;
        QImage sheet(cell * 12, cell * 4, QImage::Format_ARGB32);
        QPainter painter(&sheet);
        for (int row = 0; row < 2; ++row) {
            use_theme(row == 1);
            // The light half starts at 0 and the dark one at 88. Together the two fills cover the
            // whole sheet, whose memory is not cleared otherwise.
            const int top = row * 2 * cell;
            painter.fillRect(0, top, sheet.width(), 2 * cell, QColor(CANVAS));
            for (int i = 0; i < NAMES.size(); ++i)
                paint_icon(painter, NAMES[i], QColor(INK), QRect(i * cell, top, cell, cell));
            int x = 0;
            for (const auto& [kind, size] :
                 {std::pair{"header", 36}, {"tool", 34}, {"plain", 40}, {"ghost", 40}}) {
                for (bool hovered : {false, true}) {
                    auto* button =
                        new IconButton(kind == QString("ghost") ? "gear" : "folder", "", {}, kind, size);
                    const auto host = host_for(button);
                    QVERIFY(host);
                    host->setStyleSheet(
                        QString("background: %1;").arg(kind == QString("header") ? HEADER : CANVAS));
                    // Called only for moving the pointer: the colour it returns is dropped, and
                    // the picture is taken by the grab below.
                    shown(*button, hovered, {});
                    // This centres the button in its cell, with insets of 4, 5 and 2 for sizes 36,
                    // 34 and 40.
                    const int inset = (cell - size) / 2;
                    painter.drawPixmap(x + inset, top + cell + inset, button->grab());
                    x += cell;
                }
            }
            for (bool on : {false, true}) {
                Switch toggle;
                // A new switch is off, so a single click gives the on state.
                if (on)
                    QTest::mouseClick(&toggle, Qt::LeftButton);
                QCOMPARE(toggle.is_on(), on);
                // The switch is taken as 48 by 28 pixels, which puts it 2 pixels in and 8 down
                // from the corner of its cell.
                painter.drawPixmap(x + (cell - 48) / 2, top + cell + (cell - 28) / 2, toggle.grab());
                x += cell;
            }
        }
        painter.end();
        // The fast transformation copies pixels without smoothing, so each becomes a sharp 4 by 4
        // block, and 528 by 176 grows to 2112 by 704.
        const QImage large = sheet.scaled(sheet.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        // The relative name puts the picture in the directory that the test is run from.
        QVERIFY(large.save("icons.png"));
    }
};

QTEST_MAIN(TestIcons)
#include "test_icons.moc"
