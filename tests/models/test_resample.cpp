// SPDX-License-Identifier: AGPL-3.0-or-later
#include "models/resample.h"

#include <QtTest>

using namespace brisvane;

namespace {

QImage filled(int w, int h, QColor c)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(c);
    return image;
}

} // namespace

class TestResample : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void flat_images_stay_flat_data()
    {
        QTest::addColumn<QSize>("from");
        QTest::addColumn<QSize>("to");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("large reduction") << QSize(256, 256) << QSize(16, 16) << QColor(59, 99, 246);
        QTest::newRow("enlargement") << QSize(5, 5) << QSize(37, 37) << QColor(200, 10, 90);
        QTest::newRow("different axes") << QSize(40, 10) << QSize(7, 23) << QColor(12, 250, 3);
        QTest::newRow("half transparent") << QSize(48, 48) << QSize(24, 24) << QColor(255, 128, 0, 128);
        QTest::newRow("to one pixel") << QSize(9, 9) << QSize(1, 1) << QColor(1, 2, 3);
    }
    void flat_images_stay_flat()
    {
        QFETCH(QSize, from);
        QFETCH(QSize, to);
        QFETCH(QColor, colour);
        const QImage out =
            lanczos_resize(filled(from.width(), from.height(), colour), to.width(), to.height());
        QCOMPARE(out.size(), to);
        QCOMPARE(out.format(), QImage::Format_RGBA8888);
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x)
                QCOMPARE(out.pixelColor(x, y), colour);
    }

    void same_size_keeps_every_pixel()
    {
        QImage image(13, 7, QImage::Format_RGBA8888);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixelColor(x, y, QColor((x * 37) % 256, (y * 91) % 256, (x * y * 13) % 256));
        const QImage out = lanczos_resize(image, 13, 7);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                QCOMPARE(out.pixelColor(x, y), image.pixelColor(x, y));
    }

    void reducing_stripes_by_their_period_gives_the_mean_data()
    {
        QTest::addColumn<int>("period");
        QTest::newRow("alternate columns, halved") << 2;
        QTest::newRow("one column in four, quartered") << 4;
        QTest::newRow("one column in three, to a third") << 3;
    }
    void reducing_stripes_by_their_period_gives_the_mean()
    {
        // One white column per period, the rest black, reduced by the period: the stripes are finer than
        // the new pixel grid can hold, so a filter that widens with the reduction leaves their mean, 255 /
        // period, everywhere away from the borders. A kernel that kept its width would alias them.
        QFETCH(int, period);
        const int width = 48 * period;
        QImage image(width, 4, QImage::Format_RGBA8888);
        for (int x = 0; x < width; ++x)
            for (int y = 0; y < 4; ++y)
                image.setPixelColor(x, y, x % period ? Qt::black : Qt::white);
        const QImage out = lanczos_resize(image, 48, 1);
        const double mean = 255.0 / period;
        for (int x = 4; x < 44; ++x) {
            const int v = out.pixelColor(x, 0).red();
            QVERIFY2(std::abs(v - mean) <= 2.0, qPrintable(QString("%1 at %2").arg(v).arg(x)));
        }
    }

    void enlarging_an_edge_rings_as_lanczos_does()
    {
        // A step from 64 to 192: a three-lobe filter overshoots on both sides of the edge (a box or a
        // bilinear filter never leaves the range of its input), and far from the edge the levels hold.
        QImage image(16, 1, QImage::Format_RGBA8888);
        for (int x = 0; x < 16; ++x)
            image.setPixelColor(x, 0, x < 8 ? QColor(64, 64, 64) : QColor(192, 192, 192));
        const QImage out = lanczos_resize(image, 64, 1);
        int low = 255;
        int high = 0;
        for (int x = 0; x < 64; ++x) {
            low = std::min(low, out.pixelColor(x, 0).red());
            high = std::max(high, out.pixelColor(x, 0).red());
        }
        QVERIFY(low < 64);
        QVERIFY(high > 192);
        QCOMPARE(out.pixelColor(0, 0).red(), 64);
        QCOMPARE(out.pixelColor(63, 0).red(), 192);
        // The enlargement is symmetric about the edge.
        for (int x = 0; x < 32; ++x)
            QVERIFY(std::abs((out.pixelColor(x, 0).red() - 128) + (out.pixelColor(63 - x, 0).red() - 128)) <=
                    1);
    }

    void transparent_pixels_lend_no_colour()
    {
        // Opaque red beside fully transparent green: green must not tint the blended edge.
        QImage image(32, 32, QImage::Format_RGBA8888);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                image.setPixelColor(x, y, x < 16 ? QColor(255, 0, 0, 255) : QColor(0, 255, 0, 0));
        const QImage out = lanczos_resize(image, 8, 8);
        bool blended = false;
        for (int x = 0; x < 8; ++x) {
            const QColor c = out.pixelColor(x, 4);
            if (c.alpha() > 0 && c.alpha() < 255)
                blended = true;
            if (c.alpha() > 8)
                QCOMPARE(c.green(), 0);
        }
        QVERIFY(blended);
        QCOMPARE(out.pixelColor(0, 4), QColor(255, 0, 0, 255));
        QCOMPARE(out.pixelColor(7, 4).alpha(), 0);
    }

    void nothing_to_resize()
    {
        QVERIFY(lanczos_resize(QImage(), 4, 4).isNull());
        QVERIFY(lanczos_resize(filled(4, 4, Qt::red), 0, 4).isNull());
        QVERIFY(lanczos_resize(filled(4, 4, Qt::red), 4, -1).isNull());
    }
};

QTEST_APPLESS_MAIN(TestResample)
#include "test_resample.moc"
