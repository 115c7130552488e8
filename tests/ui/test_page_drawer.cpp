// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/page_drawer.h"

#include "models/mupdf.h"
#include "support/pdfgen.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <string>
#include <vector>

using namespace brisvane;

namespace {

// A document of `pages` pages and the recordings of its pages at `width`, made on this thread.
struct Recorded {
    mu::Document doc;
    explicit Recorded(const std::string& path) : doc(mu::open_document(path)) {}
    RecordedPage record(int index, int width = 300)
    {
        const mu::Page page(mu::call(fz_load_page, doc.get(), index));
        return record_page(page.get(), width);
    }
    QImage direct(int index, int width = 300)
    {
        const mu::Page page(mu::call(fz_load_page, doc.get(), index));
        return page_pixmap(page.get(), width).toImage();
    }
};

} // namespace

class TestPageDrawer : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

private Q_SLOTS:
    // Pages handed over are drawn in their order, each as page_pixmap draws it, and `ready` is called once
    // for each; a page handed over twice is drawn once.
    void pages_are_drawn_in_order()
    {
        const std::string p = path("seis.pdf");
        test::make_pdf(p, 6);
        Recorded r(p);
        std::atomic<int> ready{0};
        PageDrawer drawer([&] { ++ready; });
        for (int i : {4, 1, 3, 1})
            drawer.add(i, r.record(i));
        QVERIFY(drawer.has(1));
        QVERIFY(!drawer.has(0));
        std::vector<PageDrawer::Drawn> got;
        QTRY_VERIFY([&] {
            for (PageDrawer::Drawn& d : drawer.take_finished())
                got.push_back(std::move(d));
            return got.size() == 3;
        }());
        // `ready` follows the page it announces.
        QTRY_COMPARE(ready.load(), 3);
        QCOMPARE(got[0].page, 4);
        QCOMPARE(got[1].page, 1);
        QCOMPARE(got[2].page, 3);
        for (const PageDrawer::Drawn& d : got) {
            QVERIFY(!d.failed);
            QCOMPARE(d.drawn.image, r.direct(d.page));
        }
        QVERIFY(!drawer.has(4));
        QVERIFY(drawer.take_finished().empty());
    }

    // take gives a page whatever its state: drawn, being drawn or still waiting behind others (drawn on the
    // calling thread then), and the page is no longer held; a page never handed over gives none.
    void take_gives_a_page_in_any_state()
    {
        const std::string p = path("cargada.pdf");
        test::make_heavy_pdf(p, 8, 200000);
        Recorded r(p);
        PageDrawer drawer([] {});
        for (int i = 0; i < 8; ++i)
            drawer.add(i, r.record(i, 900));
        for (int i : {7, 0, 3, 1, 2, 6, 5, 4}) {
            std::optional<PageDrawer::Drawn> d = drawer.take(i);
            QVERIFY(d);
            QCOMPARE(d->page, i);
            QVERIFY(!d->failed);
            QCOMPARE(d->drawn.image, r.direct(i, 900));
            QVERIFY(!drawer.has(i));
            QVERIFY(!drawer.take(i));
        }
        QVERIFY(drawer.take_finished().empty());
    }

    // clear drops every page, the one being drawn once it is done; the drawer goes on with new pages.
    void clear_drops_every_page()
    {
        const std::string p = path("cargada.pdf");
        test::make_heavy_pdf(p, 6, 200000);
        Recorded r(p);
        PageDrawer drawer([] {});
        for (int i = 0; i < 6; ++i)
            drawer.add(i, r.record(i, 900));
        drawer.clear();
        for (int i = 0; i < 6; ++i)
            QVERIFY(!drawer.has(i));
        QVERIFY(drawer.take_finished().empty());
        drawer.add(2, r.record(2));
        const std::optional<PageDrawer::Drawn> d = drawer.take(2);
        QVERIFY(d && !d->failed);
        QCOMPARE(d->drawn.image, r.direct(2));
    }

    // Pages waiting outside a range are dropped; those inside still come.
    void pages_waiting_outside_a_range_are_dropped()
    {
        const std::string p = path("cargada.pdf");
        test::make_heavy_pdf(p, 6, 200000);
        Recorded r(p);
        std::vector<RecordedPage> recorded;
        // The first is large, so the last ones are still waiting when the range is applied.
        recorded.push_back(r.record(0, 4000));
        for (int i = 1; i < 6; ++i)
            recorded.push_back(r.record(i));
        PageDrawer drawer([] {});
        for (int i = 0; i < 6; ++i)
            drawer.add(i, std::move(recorded[i]));
        drawer.drop_waiting_outside(0, 2);
        for (int i : {3, 4, 5})
            QVERIFY(!drawer.has(i));
        for (int i : {0, 1, 2}) {
            const std::optional<PageDrawer::Drawn> d = drawer.take(i);
            QVERIFY(d && !d->failed);
        }
    }

    // A page whose drawing runs out of its budget comes back failed as too slow; the next is drawn.
    void slow_pages_come_back_failed()
    {
        const std::string p = path("lenta.pdf");
        test::make_slow_pdf(p, {true, false}, test::Slow::DctImage);
        Recorded r(p);
        PageDrawer drawer([] {});
        drawer.add(0, r.record(0, 150));
        drawer.add(1, r.record(1, 150));
        const std::optional<PageDrawer::Drawn> slow = drawer.take(0);
        QVERIFY(slow && slow->failed && slow->too_slow);
        const std::optional<PageDrawer::Drawn> next = drawer.take(1);
        QVERIFY(next && !next->failed && !next->drawn.image.isNull());
    }
};

QTEST_MAIN(TestPageDrawer)
#include "test_page_drawer.moc"
