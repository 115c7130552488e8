// SPDX-License-Identifier: AGPL-3.0-or-later
#include "models/pdf.h"

#include "models/mupdf.h"
#include "models/pdf_error.h"
#include "support/pdfgen.h"

#include <QtTest>

#include <qpdf/QPDF.hh>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

using namespace brisvane;
using namespace brisvane::test;
namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

// Binary mode keeps the bytes as they are on systems that translate line ends. A file that is
// empty or cannot be opened gives an empty string.
std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs `op`, expecting a PdfError of `kind` with exactly `text`.
void expect_error(const std::function<void()>& op, PdfError::Kind kind, const std::string& text)
{
    // Exceptions of other types are not caught and leave the helper, so an operation that lets a
    // library's own exception through does not pass as a PdfError.
    try {
        op();
    } catch (const PdfError& e) {
        // A mismatch marks the test failed and returns from this helper; by default the caller
        // goes on with its next line. The text comes before the kind, so the wrong message is what
        // gets reported.
        QCOMPARE(std::string(e.what()), text);
        QCOMPARE(int(e.kind()), int(kind));
        return;
    }
    QFAIL(("no error, expected: " + text).c_str());
}

// Names of every entry in the folder (to see that nothing, not even a temporary file, was left behind).
// A path as UTF-8 text (what QPDF and MuPDF take on every system).
std::string u8(const fs::path& p)
{
    // u8string returns char8_t units, which do not convert to std::string by themselves, so they
    // are copied one by one.
    const std::u8string t = p.u8string();
    return {t.begin(), t.end()};
}

// A directory iterator gives no fixed order, so the names are sorted and callers write their
// expected lists in byte order. Subfolders appear by name, but their contents do not.
Strings entries(const fs::path& folder)
{
    Strings out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(u8(e.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
}

// Object numbers of the image XObjects of page `index`, read back with QPDF.
std::vector<int> image_objects(const fs::path& pdf, int index)
{
    QPDF q;
    q.setSuppressWarnings(true);
    q.processFile(pdf.string().c_str());
    std::vector<int> out;
    QPDFObjectHandle page = q.getAllPages().at(index);
    QPDFObjectHandle xobjects = page.getKey("/Resources").getKey("/XObject");
    // A missing key reads as null in QPDF, so a page without images gives an empty list instead of
    // an error. Only resources held by the page itself are looked at, not those of a parent node.
    if (xobjects.isDictionary())
        for (const auto& key : xobjects.getKeys())
            if (xobjects.getKey(key).isStream() &&
                xobjects.getKey(key).getDict().getKey("/Subtype").isNameAndEquals("/Image"))
                out.push_back(xobjects.getKey(key).getObjectID());
    // Sorted, so that front() is the lowest and back() the highest number; the test of placement
    // order compares these two ends.
    std::sort(out.begin(), out.end());
    return out;
}

// RGB of the pixel at (x, y) points of the page, rendered at 72 dpi with MuPDF.
std::array<int, 3> pixel(const fs::path& pdf, int page, int x, int y)
{
    mu::Document doc = mu::open_document(pdf.string());
    // The identity matrix makes one point one pixel. The last argument asks for no alpha channel,
    // so a pixel takes three bytes, which the offset below depends on.
    mu::Pixmap pix(
        mu::call(fz_new_pixmap_from_page_number, doc.get(), page, fz_identity, mu::call(fz_device_rgb), 0));
    const unsigned char* s = mu::call(fz_pixmap_samples, pix.get());
    const int stride = mu::call(fz_pixmap_stride, pix.get());
    // Rows are as far apart as the stride says, which need not be the width times three. For (150,
    // 110) the pixel starts at 110 * stride + 450. Nothing checks the range, so the point must lie
    // on the page.
    const unsigned char* p = s + y * stride + x * 3;
    // The three bytes are copied out here, because the samples belong to the pixmap and go away
    // with it.
    return {p[0], p[1], p[2]};
}

// The references in the strings count on list order: the first string is object 1, so "3 0 R"
// means the third. Inserting an object in the middle shifts every reference after it.
void write_raw_pdf(const fs::path& path, const std::vector<std::string>& objects)
{
    std::ofstream(path, std::ios::binary) << test::raw_pdf(objects);
}

// A sound three-page PDF written by hand, pages "P1" to "P3" sharing the font object 9, with its page tree's
// /Kids replaced by `kids`, and one edit: "garble 4" overwrites the start of object 4 (page 2) with bytes
// that parse as nothing, "free 4" marks object 4 free in the cross-reference table, "xref" points startxref
// nowhere (QPDF rebuilds the table), "offset 4" gives object 4 a wrong offset (QPDF rebuilds the table when
// it reads that page), "untyped 4" drops page 2's /Type, "stray 4" gives page 2 a key with a stray "#",
// "unended 4" blanks the "endobj" after page 2 (QPDF warns about both and reads the page whole).
std::string three_pages(const std::string& kids, const std::string& edit = "")
{
    // Page n is object n + 2 and its content stream object n + 5: page 2 is object 4 and draws
    // object 7. The font closes the list as object 9. These sums hold only for the order of the
    // list passed to raw_pdf below.
    const auto page = [&](int n, bool typed) {
        return std::string("<< ") + (typed ? "/Type /Page " : "") +
               (n == 2 && edit == "stray 4" ? "/A#Z 1 " : "") + "/Parent 2 0 R /MediaBox [0 0 200 200] " +
               "/Contents " + std::to_string(n + 5) + " 0 R /Resources << /Font << /F1 9 0 R >> >> >>";
    };
    const auto content = [](int n) {
        const std::string ops = "BT /F1 20 Tf 20 100 Td (P" + std::to_string(n) + ") Tj ET";
        // /Length has to be the exact number of bytes between the two line ends around the
        // operators. For page 1 that is 33. A wrong length would be a second fault in files meant
        // to carry one or none.
        return "<< /Length " + std::to_string(ops.size()) + " >>\nstream\n" + ops + "\nendstream";
    };
    std::string bytes = test::raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                       "<< /Type /Pages /Count 3 /Kids [" + kids + "] >>", page(1, true),
                                       page(2, edit != "untyped 4"), page(3, true), content(1), content(2),
                                       content(3), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
    // Nine objects and the table's entry 0 make the "0 10" in the header. With another object in
    // the list this text would no longer be found and the positions worked out from it would be
    // meaningless.
    const std::size_t xref = bytes.rfind("xref\n0 10\n");
    // A table entry takes 20 bytes: ten digits of offset, a blank, five digits of generation, a
    // blank, the letter and a two-byte line end. Entry 4 thus starts 10 + 4 * 20 = 90 bytes after
    // the start of "xref", and its letter is byte 10 + 1 + 5 + 1 = 17.
    const std::size_t entry4 = xref + std::strlen("xref\n0 10\n") + 4 * 20;
    if (edit == "garble 4")
        bytes.replace(bytes.find("4 0 obj\n") + 8, 30, std::string(30, ')'));
    else if (edit == "free 4")
        bytes[entry4 + 17] = 'f';
    else if (edit == "offset 4")
        bytes.replace(entry4, 10, "0000000003");
    else if (edit == "unended 4")
        bytes.replace(bytes.find("endobj", bytes.find("4 0 obj\n")), 6, "      ");
    else if (edit == "xref")
        bytes.replace(bytes.rfind("startxref\n") + 10, std::to_string(xref).size(),
                      std::string(std::to_string(xref).size(), '9'));
    return bytes;
}

// Lowers the number of files this process may hold open at once (on Windows, the C library's streams)
// while it exists; the old limit comes back when it is destroyed.
class OpenFilesLimit {
public:
    explicit OpenFilesLimit(int limit)
    {
#if defined(_WIN32)
        _old = _getmaxstdio();
        _set = _setmaxstdio(limit) == limit;
#else
        rlimit low{};
        _set = getrlimit(RLIMIT_NOFILE, &_old) == 0;
        low = _old;
        low.rlim_cur = static_cast<rlim_t>(limit);
        _set = _set && setrlimit(RLIMIT_NOFILE, &low) == 0;
#endif
    }
    ~OpenFilesLimit()
    {
#if defined(_WIN32)
        _setmaxstdio(_old);
#else
        setrlimit(RLIMIT_NOFILE, &_old);
#endif
    }
    OpenFilesLimit(const OpenFilesLimit&) = delete;
    OpenFilesLimit& operator=(const OpenFilesLimit&) = delete;

    bool set() const
    {
        return _set;
    }

private:
    bool _set = false;
#if defined(_WIN32)
    int _old = 0;
#else
    rlimit _old{};
#endif
};

// The number of files the process holds open, or -1 where the test cannot tell (Windows).
int open_files()
{
#if defined(_WIN32)
    return -1;
#else
    std::error_code ec;
    int n = 0;
    for (fs::directory_iterator it("/proc/self/fd", ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        ++n;
    return ec ? -1 : n;
#endif
}

// The most files the process held open at once while it existed, sampled on a thread of its own.
class OpenFilesPeak {
public:
    OpenFilesPeak()
        : _thread([this] {
              while (!_stop)
                  _peak = std::max(_peak.load(), open_files());
          })
    {}
    ~OpenFilesPeak() { stop(); }
    OpenFilesPeak(const OpenFilesPeak&) = delete;
    OpenFilesPeak& operator=(const OpenFilesPeak&) = delete;

    int stop()
    {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
        return _peak;
    }

private:
    std::atomic<bool> _stop{false};
    std::atomic<int> _peak{-1};
    std::thread _thread;
};

} // namespace

// Column types that are not Qt's own. The macro has to stand outside any namespace, and before the
// addColumn and QFETCH calls that use the type.
Q_DECLARE_METATYPE(std::vector<int>)
Q_DECLARE_METATYPE(Strings)
Q_DECLARE_METATYPE(std::vector<PagePick>)
Q_DECLARE_METATYPE(std::vector<PlacedImage>)

class TestPdf : public QObject {
    Q_OBJECT

    fs::path dir;
    // Three pages in a, "A 1" to "A 3", and two in b, "B 1" and "B 2". The file enc_empty has six
    // pages and opens with the empty password, while enc_user has two and needs a real one. The
    // images measure 40 × 20 and 30 × 30.
    fs::path a, b, enc_empty, enc_user, png1, png2;

    // Only joins the names and creates nothing. Several tests pass a name with folders that do not
    // exist yet, to see that a success makes them and a failure does not.
    fs::path at(const std::string& name) const { return dir / name; }

    // 5 000 one-page PDFs in a folder of their own, made on first use.
    std::vector<fs::path> many;
    const std::vector<fs::path>& many_inputs()
    {
        if (many.empty()) {
            const fs::path folder = at("miles");
            fs::create_directories(folder);
            const fs::path first = folder / "d0.pdf";
            make_pdf(first.string(), 1, "M");
            many.push_back(first);
            for (int i = 1; i < 5000; ++i) {
                many.push_back(folder / ("d" + std::to_string(i) + ".pdf"));
                fs::copy_file(first, many.back());
            }
        }
        return many;
    }

private Q_SLOTS:
    // QtTest calls this once, ahead of the other slots and their _data functions, which is why
    // tables may already use paths such as a and png1.
    void initTestCase()
    {
        dir = temp_dir();
        a = at("a.pdf");
        b = at("b.pdf");
        enc_empty = at("cifrado.pdf");
        enc_user = at("clave.pdf");
        png1 = at("uno.png");
        png2 = at("dos.png");
        make_pdf(a.string(), 3, "A");
        make_pdf(b.string(), 2, "B");
        make_encrypted_pdf(enc_empty.string(), 6);
        make_encrypted_pdf(enc_user.string(), 2, "secreto");
        make_png(png1.string(), 40, 20);
        make_png(png2.string(), 30, 30);
    }

    void merge_pdfs_copies_every_page_in_order()
    {
        // Neither "nuevo" nor "sub" exists, so the merge has to create both levels.
        const fs::path out = at("nuevo/sub/unido.pdf");
        merge_pdfs({b, a, b}, out);
        QCOMPARE(page_texts(out.string()), (Strings{"B 1", "B 2", "A 1", "A 2", "A 3", "B 1", "B 2"}));
    }

    // The inputs of a merge share one read block: long files read in many blocks, interleaved with small
    // ones read whole, and the same file opened twice, all come out complete.
    void merge_pdfs_of_long_and_short_inputs()
    {
        const fs::path longer = at("largo.pdf");
        make_pdf(longer.string(), 600, "L");
        // Guards the premise: if the generated file were ever 131072 bytes or shorter, the test
        // would fail here rather than pass without reading many blocks.
        QVERIFY(fs::file_size(longer) > 2 * 64 * 1024); // several read blocks
        const fs::path out = at("largo_y_corto.pdf");
        merge_pdfs({a, longer, b, longer, a}, out);
        Strings expected = {"A 1", "A 2", "A 3"};
        // The expected list follows the five inputs: 3 + 600 + 2 + 600 + 3 = 1208 pages, with the
        // two pages of b only after the first round.
        for (int round = 0; round < 2; ++round) {
            for (int i = 1; i <= 600; ++i)
                expected.push_back("L " + std::to_string(i));
            if (round == 0)
                expected.insert(expected.end(), {"B 1", "B 2"});
        }
        expected.insert(expected.end(), {"A 1", "A 2", "A 3"});
        QCOMPARE(page_texts(out.string()), expected);
    }

    void merged_pages_keep_inherited_attributes()
    {
        // Box, rotation and resources sit on the page tree node, not on the page.
        const fs::path in = at("heredado.pdf");
        const std::string content = "BT /F1 20 Tf 20 300 Td (Heredada) Tj ET";
        write_raw_pdf(
            in, {"<< /Type /Catalog /Pages 2 0 R >>",
                 "<< /Type /Pages /Count 1 /Kids [3 0 R] /MediaBox [0 0 300 400] /Rotate 90 "
                 "/Resources << /Font << /F1 5 0 R >> >> >>",
                 "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
                 "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
                 "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
        const fs::path out = at("heredado-out.pdf");
        merge_pdfs({b, in}, out);
        QCOMPARE(page_texts(out.string()), (Strings{"B 1", "B 2", "Heredada"}));
        QPDF q;
        q.processFile(out.string().c_str());
        QPDFObjectHandle page = q.getAllPages().at(2);
        // getKey reads the page's own dictionary and does not climb to the parent. Finding 90 here
        // means the inherited value was written onto the page itself; the same goes for the box,
        // whose item 3 is the upper edge, 400.
        QCOMPARE(page.getKey("/Rotate").getIntValueAsInt(), 90);
        QCOMPARE(page.getKey("/MediaBox").getArrayItem(3).getNumericValue(), 400.0);
        // Only the output's own page tree node was written, none of the inputs'.
        int tree_nodes = 0;
        for (QPDFObjectHandle& o : q.getAllObjects())
            if (o.isDictionary() && o.getKey("/Type").isNameAndEquals("/Pages"))
                ++tree_nodes;
        QCOMPARE(tree_nodes, 1);
        // Asked last on purpose: QPDF reads objects when they are needed, and by now the page list
        // and every object have been gone through.
        QVERIFY(!q.anyWarnings());
    }

    void merge_pdfs_missing_input_writes_nothing()
    {
        const fs::path out = at("falta/unido.pdf");
        // Two inputs are missing and the first in list order is the one named. The folder "falta"
        // must not appear either, so the inputs are checked before any folder is made.
        expect_error(
            [&] {
                merge_pdfs({a, "no-hay.pdf", "tampoco.pdf"}, out);
            },
            PdfError::Kind::NotFound, "No existe el archivo: no-hay.pdf");
        QVERIFY(!fs::exists(out.parent_path()));
        // A folder is not a file either.
        expect_error([&] { merge_pdfs({dir}, out); }, PdfError::Kind::NotFound,
                     "No existe el archivo: " + dir.string());
    }

    // Damage that leaves QPDF without the file's pages fails too, rather than merging nothing from it.
    void merge_pdfs_damaged_input_fails_naming_it_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
        const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";
        QTest::newRow("not a PDF") << QByteArray("%PDF-1.4\nesto no es un PDF\n");
        // The tree claims one page but gives no way to reach it. Treating the missing list as
        // empty would drop the page without a word.
        QTest::newRow("tree without /Kids claims pages")
            << QByteArray::fromStdString(test::raw_pdf({catalog, "<< /Type /Pages /Count 1 >>", page}));
        // The count has twenty digits and does not fit in 64 bits, whose largest unsigned value is
        // about 1.8 * 10^19.
        QTest::newRow("tree that QPDF cannot read") << QByteArray::fromStdString(
            test::raw_pdf({catalog, "<< /Type /Pages /Kids [3 0 R] /Count 99999999999999999999 >>", page}));
        QTest::newRow("catalog without a tree")
            << QByteArray::fromStdString(test::raw_pdf({"<< /Type /Catalog >>", page}));
    }
    void merge_pdfs_damaged_input_fails_naming_it()
    {
        QFETCH(QByteArray, bytes);
        const fs::path bad = at("roto.pdf");
        // Opening the stream truncates the file, so each row starts from its own bytes although
        // all rows share the name.
        std::ofstream(bad, std::ios::binary).write(bytes.constData(), bytes.size());
        try {
            merge_pdfs({a, bad}, at("roto-out.pdf"));
            QFAIL("merged a damaged file");
        } catch (const PdfError& e) {
            QCOMPARE(int(e.kind()), int(PdfError::Kind::Invalid));
            // The rows fail for different reasons and with different texts, so only the file's
            // name is looked for in the message.
            QVERIFY(std::string(e.what()).find("roto.pdf") != std::string::npos);
        }
        QVERIFY(!fs::exists(at("roto-out.pdf")));
    }

    // A page tree that lists anything but a page is refused by every merge, naming the file: QPDF would make
    // the lost object a blank page, or turn the font or the catalog into one. Damage QPDF repairs with every
    // page whole still merges them all.
    void merges_check_every_listed_page_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Strings>("pages"); // empty: refused
        const auto row = [](const char* name, const std::string& kids, const std::string& edit,
                            Strings pages) {
            // The bytes are built while the table is filled. An empty list of pages means refusal,
            // so a row that should succeed has to name its pages.
            QTest::newRow(name) << QByteArray::fromStdString(three_pages(kids, edit)) << pages;
        };
        const std::string sound = "3 0 R 4 0 R 5 0 R";
        // The file has objects 1 to 9, so 20 points to nothing. /Count stays 3 in this and the
        // following rows, and a comparison with the number of kids would not notice the loss.
        row("a kid that dangles", "3 0 R 20 0 R 5 0 R", "", {});
        row("a kid that is a number", "3 0 R 42 5 0 R", "", {});
        row("a kid that is the font", "3 0 R 9 0 R 5 0 R", "", {});
        row("a kid that is the catalog", "3 0 R 1 0 R 5 0 R", "", {});
        row("a kid that is a content stream", "3 0 R 7 0 R 5 0 R", "", {});
        // The branch is written straight into the list instead of being an object of its own. Its
        // /Kids leads to page 3, a dictionary where an array belongs.
        row("a branch whose kids are not a list", "3 0 R << /Type /Pages /Kids 5 0 R >>", "", {});
        row("page 2 garbled", sound, "garble 4", {});
        row("page 2 freed in the cross-reference table", sound, "free 4", {});
        // The accepted rows have to come after the refused ones. A successful merge creates the
        // folder "arbol" and the test removes only the file in it, while a refused row demands
        // that the folder does not exist.
        row("sound", sound, "", {"P1", "P2", "P3"});
        row("cross-reference table lost", sound, "xref", {"P1", "P2", "P3"});
        row("page 2 at a wrong offset", sound, "offset 4", {"P1", "P2", "P3"});
        row("page 2 without /Type", sound, "untyped 4", {"P1", "P2", "P3"});
        row("page 2 with a stray # in a name", sound, "stray 4", {"P1", "P2", "P3"});
        row("page 2 without endobj", sound, "unended 4", {"P1", "P2", "P3"});
        // Unlike a lost page, a repeated one is no reason to refuse: page 1 comes out twice and
        // page 2, which is not listed, does not come out.
        row("page 1 listed twice", "3 0 R 3 0 R 5 0 R", "", {"P1", "P1", "P3"});
    }
    void merges_check_every_listed_page()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Strings, pages);
        const fs::path in = at("arbol.pdf");
        std::ofstream(in, std::ios::binary).write(bytes.constData(), bytes.size());
        const fs::path out = at("arbol/out.pdf");
        const std::vector<std::function<void()>> merges = {
            [&] {
                merge_pdfs({b, in}, out);
            },
            [&] {
                // Both pages of b are excluded, so whatever would be written comes from the file
                // under test.
                merge_pdfs_excluding_pages({b, in}, {{b, {0, 1}}}, out);
            },
            [&] {
                // The pick asks for page 1, which is whole in every row. The refusal must
                // therefore come from checking the entire tree, not just the page that was asked
                // for.
                merge_page_picks({{in, 0}}, out);
            },
        };
        for (const auto& merge : merges) {
            if (pages.empty()) {
                expect_error(merge, PdfError::Kind::Invalid,
                             "El árbol de páginas del PDF está dañado: " + in.string());
                QVERIFY(!fs::exists(out.parent_path()));
            } else {
                merge();
                // Removed so that the next operation has to write its own file and cannot lean on
                // the one before it.
                fs::remove(out);
            }
        }
        if (!pages.empty()) {
            // The three operations above only had to succeed. This merge has the file as its
            // single input, so the page texts can be compared with the row as they are.
            merge_pdfs({in}, out);
            QCOMPARE(page_texts(out.string()), pages);
        }
    }

    void merge_pdfs_of_a_sound_pdf_without_pages()
    {
        const fs::path none = at("sin-hojas.pdf");
        // An empty /Kids agrees with a /Count of 0, so the file is sound and adds nothing: the
        // result has the three pages of a. A tree that claims a page without having /Kids is
        // refused in the damaged-input table.
        test::write_raw_pdf(none.string(),
                            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
        merge_pdfs({none, a}, at("sin-hojas-out.pdf"));
        QCOMPARE(page_count(at("sin-hojas-out.pdf").string()), page_count(a.string()));
    }

    // Many inputs are opened ahead, several at a time; the failure reported is still the first in list
    // order, and nothing is written.
    void merge_pdfs_of_many_inputs_reports_the_first_failure_data()
    {
        QTest::addColumn<int>("missing");
        QTest::addColumn<int>("damaged");
        QTest::addColumn<bool>("missing_first");
        // The numbers are positions among ten inputs. The two must differ, or the second
        // assignment in the test would undo the first, and the flag has to agree with which is
        // smaller: 2 before 6 gives true.
        QTest::newRow("missing before damaged") << 2 << 6 << true;
        QTest::newRow("damaged before missing") << 7 << 1 << false;
        QTest::newRow("missing last, damaged first") << 9 << 0 << false;
    }
    void merge_pdfs_of_many_inputs_reports_the_first_failure()
    {
        QFETCH(int, missing);
        QFETCH(int, damaged);
        QFETCH(bool, missing_first);
        const fs::path bad = at("danado.pdf");
        std::ofstream(bad, std::ios::binary) << "%PDF-1.4\nesto no es un PDF\n";
        std::vector<fs::path> inputs(10, a);
        inputs[missing] = at("no-esta.pdf");
        inputs[damaged] = bad;
        const fs::path out = at("muchos/unido.pdf");
        try {
            merge_pdfs(inputs, out);
            QFAIL("merged despite a failing input");
        } catch (const PdfError& e) {
            const std::string text = e.what();
            // A missing file has one fixed message and is compared whole. For a damaged one the
            // library may add words of its own, so the name and the kind have to do.
            if (missing_first) {
                QCOMPARE(text, "No existe el archivo: " + at("no-esta.pdf").string());
                QCOMPARE(int(e.kind()), int(PdfError::Kind::NotFound));
            } else {
                QVERIFY2(text.find("danado.pdf") != std::string::npos, text.c_str());
                QCOMPARE(int(e.kind()), int(PdfError::Kind::Invalid));
            }
        }
        QVERIFY(!fs::exists(out.parent_path()));
    }

    // Each merge holds a few files open at once, whatever the number of its inputs (its reader threads'
    // included): 5 000 inputs merge under a limit of 256 open files (on Windows, 256 streams of the C
    // library, half its usual limit).
    void merges_hold_few_files_open_data()
    {
        QTest::addColumn<int>("op"); // 0 merge_pdfs, 1 excluding pages, 2 page picks
        QTest::newRow("merge_pdfs") << 0;
        QTest::newRow("merge_pdfs_excluding_pages") << 1;
        QTest::newRow("merge_page_picks") << 2;
    }
    void merges_hold_few_files_open()
    {
        QFETCH(int, op);
        const std::vector<fs::path>& inputs = many_inputs();
        const fs::path out = at("miles.pdf");
        fs::remove(out);
        int expected = static_cast<int>(inputs.size());
        PageExclusions every_other; // the page of every other input
        std::vector<PagePick> picks;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            if (i % 2 == 1)
                every_other[inputs[i]] = {0};
            picks.emplace_back(inputs[i], 0);
        }
        const int before = open_files();
        int peak = -1;
        std::string failure;
        {
            OpenFilesLimit limit(256);
            QVERIFY(limit.set());
            OpenFilesPeak watch;
            try {
                if (op == 0) {
                    merge_pdfs(inputs, out);
                } else if (op == 1) {
                    merge_pdfs_excluding_pages(inputs, every_other, out);
                    expected -= static_cast<int>(every_other.size());
                } else {
                    merge_page_picks(picks, out);
                }
            } catch (const PdfError& e) {
                failure = e.what();
            }
            peak = watch.stop();
        }
        QVERIFY2(failure.empty(), failure.c_str());
        QCOMPARE(page_count(out.string()), expected);
        // The merge's few files, one per reader thread, the output and the watch's own listing.
        if (before >= 0)
            QVERIFY2(peak - before <= 24,
                     qPrintable(QString("%1 files open, %2 before").arg(peak).arg(before)));
    }

    // With no file left to open, a merge says that the system allows no more open files; it blames no
    // input, and writes nothing.
    void merges_out_of_file_handles_data()
    {
        QTest::addColumn<int>("op"); // 0 merge_pdfs, 1 excluding pages, 2 page picks
        QTest::newRow("merge_pdfs") << 0;
        QTest::newRow("merge_pdfs_excluding_pages") << 1;
        QTest::newRow("merge_page_picks") << 2;
    }
    void merges_out_of_file_handles()
    {
        QFETCH(int, op);
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizers' runtime needs file descriptors of its own (a pipe to check memory before it reads
        // an object's type): with none left it reports every polymorphic object as invalid.
        QSKIP("the sanitizers need free file descriptors of their own");
#endif
        const std::vector<fs::path> inputs(many_inputs().begin(), many_inputs().begin() + 10);
        const fs::path out = at("sin-archivos/unido.pdf");
        std::string failure;
        {
            OpenFilesLimit limit(64);
            QVERIFY(limit.set());
            // Every file the limit leaves is taken.
#if defined(_WIN32)
            const char* const null_device = "NUL";
#else
            const char* const null_device = "/dev/null";
#endif
            std::vector<std::FILE*> held;
            while (held.size() < 4096)
                if (std::FILE* f = std::fopen(null_device, "rb"))
                    held.push_back(f);
                else
                    break;
            const bool exhausted = errno == EMFILE && held.size() < 4096;
            try {
                if (exhausted && op == 0)
                    merge_pdfs(inputs, out);
                else if (exhausted && op == 1)
                    merge_pdfs_excluding_pages(inputs, {{inputs[1], {0}}}, out);
                else if (exhausted)
                    merge_page_picks({{inputs[0], 0}, {inputs[1], 0}}, out);
            } catch (const PdfError& e) {
                failure = e.what();
            }
            for (std::FILE* f : held)
                std::fclose(f);
            if (!exhausted)
                QSKIP("the C library here refuses more open files without saying why (Wine's msvcrt leaves "
                      "errno at 0), so neither the merge nor the test can tell this failure from another");
        }
        const std::string expected = "El sistema no permite abrir más archivos a la vez (al abrir " +
                                     u8(inputs[0]) + ": " + std::strerror(EMFILE) + ")";
        QCOMPARE(QString::fromStdString(failure), QString::fromStdString(expected));
        QVERIFY(!fs::exists(out.parent_path()));
    }

    // op: 0 merge_pdfs, 1 excluding pages, 2 page picks, 3 with images, 4 placed images, 5 placed on doc.
    void encryption_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<bool>("empty_password_accepted");
        // The three merges refuse an encrypted file even when the empty password opens it, while
        // the three operations that add images accept it. The op numbers are those of the switch
        // in the test.
        QTest::newRow("merge_pdfs") << 0 << false;
        QTest::newRow("merge_pdfs_excluding_pages") << 1 << false;
        QTest::newRow("merge_page_picks") << 2 << false;
        QTest::newRow("merge_pdf_with_images") << 3 << true;
        QTest::newRow("apply_placed_images_to_pdf") << 4 << true;
        QTest::newRow("apply_placed_images_to_pdf_doc") << 5 << true;
    }
    void encryption()
    {
        QFETCH(int, op);
        QFETCH(bool, empty_password_accepted);
        const auto run = [&](const fs::path& in, const fs::path& out) {
            // One image in a 50 × 50 box on the first page, used by the two operations that place
            // images. The page index counts from 0.
            const std::vector<PlacedImage> place{{1, png1, 0, 10, 10, 50, 50}};
            switch (op) {
            case 0:
                // The unprotected file comes first, so the refusal arrives after a good input and
                // still must leave no output.
                merge_pdfs({a, in}, out);
                break;
            case 1:
                merge_pdfs_excluding_pages({a, in}, {{in, {0}}}, out);
                break;
            case 2:
                merge_page_picks({{a, 0}, {in, 1}}, out);
                break;
            case 3:
                merge_pdf_with_images(in, {png1}, out);
                break;
            case 4:
                apply_placed_images_to_pdf(in, place, out);
                break;
            case 5: {
                mu::Document doc = mu::open_document(in.string());
                apply_placed_images_to_pdf_doc(doc.get(), place, out);
                break;
            }
            }
        };
        const std::string refused = "El PDF está protegido con contraseña (no soportado aquí): ";

        const fs::path out_empty = at("enc-" + std::to_string(op) + ".pdf");
        if (empty_password_accepted) {
            run(enc_empty, out_empty);
            // One check serves three results: appending an image makes seven pages of the six,
            // while placing one on a page leaves six.
            QVERIFY(page_count(out_empty.string()) >= 6);
        } else {
            expect_error([&] { run(enc_empty, out_empty); }, PdfError::Kind::Invalid,
                         refused + enc_empty.string());
            QVERIFY(!fs::exists(out_empty));
        }
        // A file that needs a password is refused by every operation (the doc variant cannot even open it).
        if (op != 5) {
            const fs::path out_user = at("user-" + std::to_string(op) + ".pdf");
            expect_error([&] { run(enc_user, out_user); }, PdfError::Kind::Invalid,
                         refused + enc_user.string());
            QVERIFY(!fs::exists(out_user));
        }
    }

    void excluding_pages_data()
    {
        QTest::addColumn<std::vector<int>>("skip_a");
        QTest::addColumn<std::vector<int>>("skip_b");
        QTest::addColumn<Strings>("expected");
        QTest::newRow("nothing listed")
            << std::vector<int>{} << std::vector<int>{} << Strings{"A 1", "A 2", "A 3", "B 1", "B 2"};
        QTest::newRow("some of each")
            << std::vector<int>{0, 2} << std::vector<int>{1} << Strings{"A 2", "B 1"};
        // An index outside the file, 7 or -1 for a file of three pages, excludes nothing and is no
        // error. Page picks treat the same numbers as errors.
        QTest::newRow("index the file lacks")
            << std::vector<int>{7, -1} << std::vector<int>{} << Strings{"A 1", "A 2", "A 3", "B 1", "B 2"};
        QTest::newRow("all of one file")
            << std::vector<int>{0, 1, 2} << std::vector<int>{} << Strings{"B 1", "B 2"};
    }
    void excluding_pages()
    {
        QFETCH(std::vector<int>, skip_a);
        QFETCH(std::vector<int>, skip_b);
        QFETCH(Strings, expected);
        PageExclusions ex;
        // An empty list adds no entry at all, so the first row tests files that the exclusions do
        // not mention, rather than files with an empty set.
        if (!skip_a.empty())
            ex[a] = {skip_a.begin(), skip_a.end()};
        if (!skip_b.empty())
            ex[b] = {skip_b.begin(), skip_b.end()};
        // An entry under another spelling of the same file does not count: keys are the path text.
        ex[dir / "." / "a.pdf"] = {0, 1, 2};
        const fs::path out = at("sin.pdf");
        merge_pdfs_excluding_pages({a, b}, ex, out);
        QCOMPARE(page_texts(out.string()), expected);
    }

    void excluding_every_page_fails()
    {
        const fs::path out = at("vacio/sin.pdf");
        expect_error(
            [&] {
                // All 3 + 2 pages are excluded. A PDF without pages is not an acceptable result
                // here, although one is accepted as an input.
                merge_pdfs_excluding_pages({a, b}, {{a, {0, 1, 2}}, {b, {0, 1}}}, out);
            },
            PdfError::Kind::Invalid, "No queda ninguna página para unir (todas están excluidas).");
        QVERIFY(!fs::exists(out.parent_path()));
    }

    void page_picks_in_pick_order()
    {
        const fs::path out = at("picks.pdf");
        // Indexes count from 0 and the texts from 1, so {b, 1} is "B 2". The picks jump between
        // files and go backwards, which shows that they are not grouped by file or sorted.
        merge_page_picks({{b, 1}, {a, 0}, {b, 1}, {a, 2}, {b, 0}}, out);
        QCOMPARE(page_texts(out.string()), (Strings{"B 2", "A 1", "B 2", "A 3", "B 1"}));
        // A page picked twice becomes two distinct page objects (a page sits once in the page tree).
        QPDF q;
        q.processFile(out.string().c_str());
        std::set<int> ids;
        // The list is read straight from the tree, since getAllPages would itself make copies of a
        // page that is listed twice and hide the sharing. Five picks must give five object
        // numbers, and this counts on a flat tree with the pages directly below its root.
        for (auto& kid : q.getRoot().getKey("/Pages").getKey("/Kids").getArrayAsVector())
            ids.insert(kid.getObjectID());
        QCOMPARE(int(ids.size()), 5);
        QVERIFY(!q.anyWarnings());
    }

    void page_picks_errors_data()
    {
        QTest::addColumn<std::vector<PagePick>>("picks");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        const int invalid = int(PdfError::Kind::Invalid);
        QTest::newRow("empty list") << std::vector<PagePick>{} << invalid
                                    << "La lista de páginas está vacía.";
        // The message counts pages from 1: index 3 of a three-page file is reported as 4, and -1
        // in the next row as 0. It gives the bare file name, not the whole path.
        QTest::newRow("index past the end")
            << std::vector<PagePick>{{b, 0}, {a, 3}} << invalid << "Página fuera de rango (4) en a.pdf";
        QTest::newRow("negative index")
            << std::vector<PagePick>{{a, -1}} << invalid << "Página fuera de rango (0) en a.pdf";
        // The last pick is out of range as well, yet the missing file is what gets reported. Its
        // own index, 9, plays no part, as there is no file to compare it with.
        QTest::newRow("missing file first")
            << std::vector<PagePick>{{a, 0}, {"nada.pdf", 9}, {a, 5}} << int(PdfError::Kind::NotFound)
            << "No existe el archivo: nada.pdf";
    }
    void page_picks_errors()
    {
        QFETCH(std::vector<PagePick>, picks);
        QFETCH(int, kind);
        QFETCH(QString, text);
        const fs::path out = at("malos/picks.pdf");
        expect_error([&] { merge_page_picks(picks, out); }, PdfError::Kind(kind), text.toStdString());
        QVERIFY(!fs::exists(out.parent_path()));
    }

    void pdf_with_images_appends_a_page_per_image()
    {
        const fs::path out = at("con-imagenes.pdf");
        merge_pdf_with_images(b, {png1, png2, png1}, out);
        const Strings texts = page_texts(out.string());
        // Two pages of b and one for each image in the list, where png1 counts twice: 2 + 3 = 5.
        QCOMPARE(int(texts.size()), 5);
        QCOMPARE(texts[0], std::string("B 1"));
        QCOMPARE(texts[1], std::string("B 2"));
        // The image pages show the image (red) where the base pages show none.
        QCOMPARE(pixel(out, 2, 5, 5), (std::array<int, 3>{200, 40, 40}));
    }

    void pdf_with_images_errors_data()
    {
        QTest::addColumn<QString>("pdf");
        QTest::addColumn<QStringList>("images");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        const QString png = QString::fromStdString(png1.string());
        // Both arguments are wrong here, and the missing PDF is reported ahead of the empty list.
        QTest::newRow("missing pdf before empty list")
            << "no.pdf" << QStringList{} << int(PdfError::Kind::NotFound) << "No existe el archivo: no.pdf";
        QTest::newRow("no images") << QString::fromStdString(a.string()) << QStringList{}
                                   << int(PdfError::Kind::Invalid) << "No hay imágenes seleccionadas.";
        // A good image comes first and two missing ones follow; the message names the first of
        // those.
        QTest::newRow("first missing image")
            << QString::fromStdString(a.string()) << QStringList{png, "x1.png", "x2.png"}
            << int(PdfError::Kind::NotFound) << "No existe la imagen: x1.png";
    }
    void pdf_with_images_errors()
    {
        QFETCH(QString, pdf);
        QFETCH(QStringList, images);
        QFETCH(int, kind);
        QFETCH(QString, text);
        std::vector<fs::path> paths;
        for (const QString& s : images)
            paths.emplace_back(s.toStdString());
        const fs::path out = at("img-malo/out.pdf");
        expect_error([&] { merge_pdf_with_images(pdf.toStdString(), paths, out); }, PdfError::Kind(kind),
                     text.toStdString());
        QVERIFY(!fs::exists(out.parent_path()));
    }

    void placed_images_order_fit_and_caller_document()
    {
        // Six pages give room for untouched ones between and around the two that receive images.
        const fs::path base = at("seis.pdf");
        make_pdf(base.string(), 6, "P");
        const fs::path red = at("rojo.png"); // 40 × 20: fits a 100 × 100 box as 100 × 50, centred
        make_png(red.string(), 40, 20);
        mu::Document doc = mu::open_document(base.string());
        const fs::path out = at("colocadas/out.pdf");
        // The list names index 4 twice and then index 1, so page 5 comes before page 2. Following
        // the list and following page order give different results.
        apply_placed_images_to_pdf_doc(
            doc.get(),
            {{7, red, 4, 100, 100, 100, 100}, {8, png2, 4, 300, 300, 60, 60}, {9, png1, 1, 50, 400, 80, 80}},
            out);

        // Page 5's two images were added before page 2's.
        const std::vector<int> p5 = image_objects(out, 4);
        const std::vector<int> p2 = image_objects(out, 1);
        QCOMPARE(int(p5.size()), 2);
        QCOMPARE(int(p2.size()), 1);
        // Lower object numbers were given out earlier. If the pages were handled from first to
        // last, page 2's image would have the lowest number and this would fail.
        QVERIFY(p5.back() < p2.front());
        QVERIFY(image_objects(out, 0).empty());
        // Drawn over the page, proportions kept, centred: red at the box centre, white above the image.
        QCOMPARE(pixel(out, 4, 150, 150), (std::array<int, 3>{200, 40, 40}));
        // The 40 × 20 image grows by min(100 / 40, 100 / 20) = 2.5 to 100 × 50. Centred in a box
        // from 100 to 200, it covers 125 to 175 downwards, so 110 and 185 lie inside the box but
        // outside the image.
        QCOMPARE(pixel(out, 4, 150, 110), (std::array<int, 3>{255, 255, 255}));
        QCOMPARE(pixel(out, 4, 150, 185), (std::array<int, 3>{255, 255, 255}));
        // The page's own text is still there, so the images were added to the content and did not
        // replace it.
        QCOMPARE(page_texts(out.string()).at(4), std::string("P 5"));

        // The caller's document is unchanged: every page keeps its one content stream and gains no image.
        pdf_document* pdf = mu::as_pdf(doc);
        QCOMPARE(mu::call(pdf_count_pages, pdf), 6);
        for (int i = 0; i < 6; ++i) {
            pdf_obj* page = mu::call(pdf_lookup_page_obj, pdf, i);
            // An array of streams is not itself a stream, so this fails if drawing operators were
            // added to the open document as further streams. The objects looked up in this loop
            // are borrowed and must not be dropped.
            QVERIFY(mu::call(pdf_is_stream, mu::call(pdf_dict_get, page, PDF_NAME(Contents))));
            pdf_obj* res = mu::call(pdf_dict_get, page, PDF_NAME(Resources));
            // MuPDF returns null for a key that is not there, which is what the negation asks for.
            QVERIFY(!mu::call(pdf_dict_get, res, PDF_NAME(XObject)));
        }
    }

    void placed_images_on_rotated_page_stay_in_the_box()
    {
        const fs::path base = at("girada.pdf");
        make_pdf(base.string(), 1, "R", 90);
        const fs::path out = at("girada-out.pdf");
        // The box is given in the page as it is seen, after the turn of 90 degrees. The square
        // image fills it from 200 to 260 across and from 100 to 160 down, so (230, 130) is its
        // centre and (230, 170) lies ten points below it.
        apply_placed_images_to_pdf(base, {{1, png2, 0, 200, 100, 60, 60}}, out);
        QCOMPARE(pixel(out, 0, 230, 130), (std::array<int, 3>{200, 40, 40}));
        QCOMPARE(pixel(out, 0, 230, 170), (std::array<int, 3>{255, 255, 255}));
    }

    void placed_images_errors_data()
    {
        // Chooses between the operation that takes a path and the one that takes an open document.
        // The faults are spread over both.
        QTest::addColumn<bool>("on_file");
        QTest::addColumn<std::vector<PlacedImage>>("placements");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        const int invalid = int(PdfError::Kind::Invalid);
        const int not_found = int(PdfError::Kind::NotFound);
        QTest::newRow("none placed") << true << std::vector<PlacedImage>{} << invalid
                                     << "No hay imágenes colocadas en el documento.";
        // The first placement is good and the second asks for index 3 of a three-page file,
        // reported as page 4. One bad placement is enough to stop the whole operation.
        QTest::newRow("page past the end")
            << false << std::vector<PlacedImage>{{1, png1, 0, 0, 0, 9, 9}, {2, png2, 3, 0, 0, 9, 9}}
            << invalid << "Página fuera de rango (4) para dos.png";
        QTest::newRow("negative page") << true << std::vector<PlacedImage>{{1, png1, -1, 0, 0, 9, 9}}
                                       << invalid << "Página fuera de rango (0) para uno.png";
        QTest::newRow("missing image")
            << false << std::vector<PlacedImage>{{1, png1, 0, 0, 0, 9, 9}, {2, "falta.png", 0, 0, 0, 9, 9}}
            << not_found << "No existe la imagen: falta.png";
    }
    void placed_images_errors()
    {
        QFETCH(bool, on_file);
        QFETCH(std::vector<PlacedImage>, placements);
        QFETCH(int, kind);
        QFETCH(QString, text);
        const fs::path out = at("coloc-malo/out.pdf");
        if (on_file) {
            expect_error([&] { apply_placed_images_to_pdf(a, placements, out); }, PdfError::Kind(kind),
                         text.toStdString());
        } else {
            mu::Document doc = mu::open_document(a.string());
            expect_error([&] { apply_placed_images_to_pdf_doc(doc.get(), placements, out); },
                         PdfError::Kind(kind), text.toStdString());
        }
        QVERIFY(!fs::exists(out.parent_path()));
        // Repeated with each row's faulty placements: when the PDF itself is missing, that is
        // reported ahead of the empty list, the wrong page or the missing image.
        expect_error([&] { apply_placed_images_to_pdf("no.pdf", placements, out); }, PdfError::Kind::NotFound,
                     "No existe el archivo: no.pdf");
    }

    void image_operations_refuse_damaged_pdfs_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        std::string garbage(4096, '\0');
        // A formula rather than random numbers, so that a failure can be repeated. The bytes start
        // with 13 and 151 and stay between 0 and 250.
        for (size_t i = 0; i < garbage.size(); ++i)
            garbage[i] = char((i * 7919 + 13) % 251);
        const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";
        QTest::newRow("garbage") << QByteArray::fromStdString(garbage);
        QTest::newRow("empty") << QByteArray();
        // Object 4 is a branch whose only kid is object 2, its own parent. A walk that does not
        // remember where it has been would never end.
        QTest::newRow("page tree loop") << QByteArray::fromStdString(test::raw_pdf(
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 2 /Kids [3 0 R 4 0 R] >>", page,
             "<< /Type /Pages /Parent 2 0 R /Count 1 /Kids [2 0 R] >>"}));
        // The count is the largest 32-bit signed number, and there is one page. Reserving memory
        // or looping by the claimed number would be ruinous.
        QTest::newRow("claimed huge /Count") << QByteArray::fromStdString(
            test::raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                           "<< /Type /Pages /Count 2147483647 /Kids [3 0 R] >>", page}));
        QTest::newRow("claims one page more than it holds") << QByteArray::fromStdString(
            test::raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                           "<< /Type /Pages /Count 3 /Kids [3 0 R 4 0 R] >>", page, page}));
        QTest::newRow("negative /Count") << QByteArray::fromStdString(test::raw_pdf(
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count -1 /Kids [3 0 R] >>", page}));
        // The file has three objects, so the second kid leads nowhere although the count matches
        // the length of the list.
        QTest::newRow("lists a lost page") << QByteArray::fromStdString(test::raw_pdf(
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 2 /Kids [3 0 R 9 0 R] >>", page}));
        // Counting the branch's one page at both mentions gives 2, just what /Count claims.
        // Comparing totals cannot reveal this fault; the walk has to notice that it meets the same
        // branch again.
        QTest::newRow("branch listed twice") << QByteArray::fromStdString(test::raw_pdf(
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 2 /Kids [3 0 R 3 0 R] >>",
             "<< /Type /Pages /Parent 2 0 R /Count 1 /Kids [4 0 R] >>",
             "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 200 200] >>"}));
    }
    void image_operations_refuse_damaged_pdfs()
    {
        QFETCH(QByteArray, bytes);
        const fs::path bad = at("danado.pdf");
        std::ofstream(bad, std::ios::binary).write(bytes.constData(), bytes.size());
        const fs::path out = at("danado-out.pdf");
        // Even a placement on the first page, which such a file may hold: the copy would carry the damage.
        QVERIFY_THROWS_EXCEPTION(PdfError, apply_placed_images_to_pdf(bad, {{1, png1, 0, 0, 0, 9, 9}}, out));
        QVERIFY(!fs::exists(out));
        QVERIFY_THROWS_EXCEPTION(PdfError, merge_pdf_with_images(bad, {png1}, out));
        QVERIFY(!fs::exists(out));
    }

    void failed_write_keeps_old_output()
    {
        const fs::path folder = at("viejo");
        fs::create_directories(folder);
        const fs::path out = folder / "salida.pdf";
        // The old output is not a PDF, so its text can be recognised afterwards.
        std::ofstream(out, std::ios::binary) << "contenido anterior";
        const fs::path bad = folder / "roto.pdf";
        std::ofstream(bad, std::ios::binary) << "basura";
        // Three failures with the same output: a damaged input after a good one, a damaged base
        // for images, and a pick of index 9 in a three-page file. The folder's listing afterwards
        // would show a temporary file left by any of them.
        QVERIFY_THROWS_EXCEPTION(PdfError, merge_pdfs({a, bad}, out));
        QVERIFY_THROWS_EXCEPTION(PdfError, merge_pdf_with_images(bad, {png1}, out));
        QVERIFY_THROWS_EXCEPTION(PdfError, merge_page_picks({{a, 0}, {a, 9}}, out));
        QCOMPARE(read_file(out), std::string("contenido anterior"));
        QCOMPARE(entries(folder), (Strings{"roto.pdf", "salida.pdf"}));
        // Output onto a folder: the rename fails, the temporary file goes away.
        const fs::path sub = folder / "carpeta";
        fs::create_directories(sub / "dentro");
        QVERIFY_THROWS_EXCEPTION(PdfError, merge_pdfs({a}, sub));
        QCOMPARE(entries(folder), (Strings{"carpeta", "roto.pdf", "salida.pdf"}));
    }

    void output_may_name_an_input()
    {
        const fs::path folder = at("mismo");
        fs::create_directories(folder);
        const fs::path x = folder / "x.pdf";
        make_pdf(x.string(), 2, "X");
        // The output is also the first and the last input. The old x.pdf has to stay readable
        // until the new file is complete, or the last two pages would be lost.
        merge_pdfs({x, b, x}, x);
        QCOMPARE(page_texts(x.string()), (Strings{"X 1", "X 2", "B 1", "B 2", "X 1", "X 2"}));
        merge_pdf_with_images(x, {png1}, x);
        QCOMPARE(page_count(x.string()), 7);
        apply_placed_images_to_pdf(x, {{1, png1, 0, 0, 0, 50, 50}}, x);
        // Counts build on each other: six pages from the merge, a seventh for the image, and still
        // seven after placing an image on a page that exists.
        QCOMPARE(page_count(x.string()), 7);
        QCOMPARE(entries(folder), (Strings{"x.pdf"}));
    }

    void output_through_a_symbolic_link_replaces_the_linked_file()
    {
        const fs::path folder = at("enlace");
        fs::create_directories(folder / "real");
        const fs::path real = folder / "real" / "informe.pdf";
        make_pdf(real.string(), 1, "R");
        const fs::path link = folder / "atajo.pdf";
        std::error_code ec;
        // With an error code the call reports a failure instead of throwing, so the test can be
        // skipped where links are not available.
        fs::create_symlink(real, link, ec);
        if (ec) // Wine has no symbolic links; Windows grants them only with a privilege
            QSKIP("symbolic links cannot be made here");
        merge_pdfs({link, b}, link);
        // Renaming the finished file onto the link's own path would put a plain file in the link's
        // place. The link has to be followed to its target first.
        QVERIFY(fs::is_symlink(link));
        QCOMPARE(page_texts(real.string()), (Strings{"R 1", "B 1", "B 2"}));
        // The temporary file was written beside the linked file and is gone.
        QCOMPARE(entries(folder / "real"), (Strings{"informe.pdf"}));
        QCOMPARE(entries(folder), (Strings{"atajo.pdf", "real"}));
    }

    // Names a user may give the output, each written and read back, with nothing left beside it.
    void output_names_data()
    {
        QTest::addColumn<QString>("name");
#if defined(_WIN32)
        // Windows' file names cannot hold " < >.
        QTest::newRow("letters with accents, blanks, quotes") << QString::fromUtf8("Año 'uno' ñ.pdf");
#else
        QTest::newRow("letters with accents, blanks, quotes, <>")
            << QString::fromUtf8("Año 'uno' \"dos\" <tres> ñ.pdf");
#endif
        QTest::newRow("leading dash") << "-informe.pdf";
        // 251 letters and the four of ".pdf" reach the usual limit for one name. A temporary name
        // made by lengthening this one would be too long to create.
        QTest::newRow("255 bytes") << QString(251, 'x') + ".pdf";
        // Each letter takes two bytes in UTF-8: 125 * 2 + 5 = 255. Counted in characters the name
        // has only 130, so shortening it by characters would get the length wrong.
        QTest::newRow("255 bytes of two-byte letters") << QString(125, QChar(0xF1)) + "x.pdf";
    }

    void output_names()
    {
        QFETCH(QString, name);
        // A new folder for each row, so that the listing at the end can be expected to hold the
        // output and nothing more.
        const fs::path folder = temp_dir();
        // UTF-16 text says which encoding it is in, so the path is right on every system; plain
        // bytes would be read in the local code page on Windows.
        const fs::path out = folder / fs::path(name.toStdU16String());
        merge_pdfs({a}, out);
        QCOMPARE(page_count(u8(out)), 3);
        QCOMPARE(entries(folder), (Strings{u8(out.filename())}));
    }

    // A target that cannot take a new file is refused before any input is read (here the input does not
    // even exist), naming the target; nothing there is replaced.
    void unsafe_targets_are_refused_first_data()
    {
        // What the test puts on disk before the operations run. Empty means nothing, and the path
        // is then unsuitable by its form alone.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("lead"); // the text before the target's path
        QTest::newRow("empty name") << ""
                                    << ""
                                    << "";
        // The folder does not exist, so the separator at the end is what makes this a folder's
        // name.
        QTest::newRow("name ending in a separator") << ""
                                                    << "nueva/"
                                                    << "La ruta de salida es una carpeta: ";
        QTest::newRow("existing folder") << "folder"
                                         << "carpeta"
                                         << "La ruta de salida es una carpeta: ";
        QTest::newRow("parent of a file") << ""
                                          << "x/.."
                                          << "La ruta de salida es una carpeta: ";
#if !defined(_WIN32)
        // Windows has neither FIFOs nor device nodes in its file system.
        QTest::newRow("FIFO") << "fifo"
                              << "tubo.pdf"
                              << "La ruta de salida no es un archivo: ";
        QTest::newRow("link to a FIFO") << "fifo link"
                                        << "enlace.pdf"
                                        << "La ruta de salida no es un archivo: ";
        QTest::newRow("device node") << "device"
                                     << "nulo.pdf"
                                     << "La ruta de salida no es un archivo: ";
#endif
    }
    void unsafe_targets_are_refused_first()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(QString, lead);
        const fs::path folder = temp_dir();
        // An empty name has to stay an empty path, because joining it to the folder would give the
        // folder itself and another message.
        const fs::path target = name.isEmpty() ? fs::path() : folder / name.toStdString();
        if (kind == "folder")
            fs::create_directory(target);
#if !defined(_WIN32)
        // Both FIFO rows need the pipe. In the first it is the target, in the second the target is
        // a link to it. Opening a pipe for writing normally waits for a reader, so the kind of
        // file must be found out without opening it.
        if (kind.startsWith("fifo"))
            QCOMPARE(mkfifo((folder / "tubo.pdf").c_str(), 0644), 0);
        if (kind == "fifo link")
            fs::create_symlink(folder / "tubo.pdf", target);
        if (kind == "device" && mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("device nodes need privileges here");
#endif
        const Strings before = entries(folder);
        const std::string text =
            target.empty() ? "No se indicó el archivo de salida." : lead.toStdString() + target.string();
        const fs::path missing = folder / "falta.pdf";
        // The three merges get an input that does not exist, so naming the target proves that it
        // was looked at first. The two image operations get good inputs and show the refusal only.
        const std::vector<std::function<void()>> operations = {
            [&] { merge_pdfs({missing}, target); },
            [&] { merge_pdfs_excluding_pages({missing}, {}, target); },
            [&] {
                merge_page_picks({{missing, 0}}, target);
            },
            [&] { merge_pdf_with_images(a, {png1}, target); },
            [&] {
                apply_placed_images_to_pdf(a, {{1, png1, 0, 0, 0, 9, 9}}, target);
            },
        };
        for (const auto& operation : operations)
            expect_error(operation, PdfError::Kind::Invalid, text);
        QCOMPARE(entries(folder), before);
        // The listing compares names alone; this shows that the pipe is still a pipe and was not
        // replaced by a file of the same name.
        if (kind.startsWith("fifo"))
            QVERIFY(fs::is_fifo(folder / "tubo.pdf"));
    }

    // Every failure names its file; what a library says comes after a Spanish lead.
    void failures_name_their_file_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("lead");
        std::string good;
        {
            const fs::path tmp = at("bueno-para-cortar.pdf");
            make_pdf(tmp.string(), 3, "C");
            good = read_file(tmp);
        }
        QTest::newRow("garbage") << QByteArray("%PDF-1.4\nesto no es un PDF\n") << "No se pudo leer el PDF: ";
        QTest::newRow("empty file") << QByteArray() << "No se pudo leer el PDF: ";
        // A PDF of this kind keeps its cross-reference table and trailer at the end, so the first
        // third has neither.
        QTest::newRow("cut to a third")
            << QByteArray::fromStdString(good.substr(0, good.size() / 3)) << "No se pudo leer el PDF: ";
        // The rotation is 2^64, one more than 64 bits can hold. The plain version of this file is
        // a row of its own further down, and the trailer row is made from it.
        const std::string one_page =
            test::raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
                           "<< /Type /Page /Parent 2 0 R /Rotate 18446744073709551616 >>"});
        std::string past_64_bits = one_page;
        // The 11 characters found are put back with a further key after them. The trailer follows
        // the table, so the longer text moves no object and the offsets stay right.
        past_64_bits.replace(past_64_bits.find("/Root 1 0 R"), 11, "/Root 1 0 R /Prev 18446744073709551616");
        QTest::newRow("number past 64 bits in the trailer")
            << QByteArray::fromStdString(past_64_bits) << "No se pudo leer el PDF: ";
        // QPDF cannot read the page at all and would list it as a null.
        QTest::newRow("number past 64 bits in a page")
            << QByteArray::fromStdString(one_page) << "El árbol de páginas del PDF está dañado: ";
        QTest::newRow("page tree loop")
            << QByteArray::fromStdString(test::raw_pdf(
                   {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
                    "<< /Type /Pages /Parent 2 0 R /Count 1 /Kids [2 0 R] >>"}))
            << "El árbol de páginas del PDF está dañado: ";
    }
    void failures_name_their_file()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, lead);
        const fs::path bad = at("mal nombre.pdf");
        std::ofstream(bad, std::ios::binary).write(bytes.constData(), bytes.size());
        // Success is allowed here, so there is no failure inside the block. A refusal is checked
        // and ends the test in the handler.
        try {
            merge_pdfs({a, bad}, at("nombrado.pdf"));
        } catch (const PdfError& e) {
            const std::string text = e.what();
            const std::string expected = lead.toStdString() + bad.string();
            // The message is either the lead and the path, or these followed by the library's
            // words in parentheses. The " (" keeps a longer path from passing as this one.
            QVERIFY2(text == expected || text.starts_with(expected + " ("), text.c_str());
            return;
        }
        // QPDF may read some of these whole; then every page it found is there.
        QCOMPARE(page_count(at("nombrado.pdf").string()), 3 + page_count(bad.string()));
    }

    // A new output gets the permissions any new file gets; a replaced one keeps its own.
    void output_permissions_data()
    {
        QTest::addColumn<int>("old_mode"); // -1: no file there before
        QTest::newRow("new file") << -1;
        QTest::newRow("replaced, owner only") << 0600;
        QTest::newRow("replaced, group may read") << 0640;
    }
    void output_permissions()
    {
#if defined(_WIN32)
        QSKIP("Windows files carry no POSIX permission bits");
#else
        QFETCH(int, old_mode);
        const fs::path folder = temp_dir();
        const fs::path out = folder / "permisos.pdf";
        // The mask can only be read by setting another, so it is set to 0 and put back at once. It
        // belongs to the whole process.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (old_mode >= 0) {
            std::ofstream(out) << "viejo";
            // The mode is set after writing, so the mask has no say in it. The new file must take
            // over exactly these bits, although it does not start out as the old one.
            fs::permissions(out, fs::perms(old_mode));
        }
        merge_pdfs({a}, out);
        struct stat st = {};
        QCOMPARE(::stat(out.c_str(), &st), 0);
        // With a mask of 022 a new file is expected to have 0666 & ~022 = 0644. The 07777 keeps
        // the special bits in the comparison, so none of them may appear.
        QCOMPARE(int(st.st_mode & 07777), old_mode >= 0 ? old_mode : int(0666 & ~mask));
        QCOMPARE(page_count(out.string()), 3);
        QCOMPARE(entries(folder), Strings{"permisos.pdf"});
#endif
    }

    void read_only_output_is_refused()
    {
        const fs::path folder = temp_dir();
        const fs::path out = folder / "protegido.pdf";
        std::ofstream(out, std::ios::binary) << "contenido anterior";
        // On POSIX systems replacing a file by renaming needs write permission for the folder, not
        // for the file. The mode alone would not stop the replacement, so the operation has to
        // look at it.
        fs::permissions(out, fs::perms::owner_read | fs::perms::group_read);
        expect_error([&] { merge_pdfs({a}, out); }, PdfError::Kind::Invalid,
                     "El archivo es de solo lectura: " + out.string());
        expect_error([&] { merge_pdf_with_images(a, {png1}, out); }, PdfError::Kind::Invalid,
                     "El archivo es de solo lectura: " + out.string());
        QCOMPARE(read_file(out), std::string("contenido anterior"));
        QCOMPARE(entries(folder), (Strings{"protegido.pdf"}));
    }

    // Page sizes read from the page objects, one by one or in one walk of the tree, are those of the
    // loaded pages: boxes and turns inherited from branches, a crop box within the media box, a turned
    // page, in page order across nested branches.
    void page_bounds_from_the_page_tree()
    {
        const fs::path file = dir / "arbol.pdf";
        // Pages 1 and 3 take the box from the root. Page 2 takes the turn of 90 from its branch,
        // and page 3 overrides it with 180. The crop box of page 4 is larger than its media box
        // and has to be cut down to 595 × 842.
        test::write_raw_pdf(
            file.string(),
            {"<< /Type /Catalog /Pages 2 0 R >>",
             "<< /Type /Pages /Kids [3 0 R 4 0 R 7 0 R] /Count 5 /MediaBox [0 0 300 400] >>",
             "<< /Type /Page /Parent 2 0 R >>",
             "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 /Rotate 90 >>",
             "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 100 200] >>",
             "<< /Type /Page /Parent 4 0 R /CropBox [10 20 110 70] /Rotate 180 >>",
             "<< /Type /Pages /Parent 2 0 R /Kids [8 0 R 9 0 R] /Count 2 >>",
             "<< /Type /Page /Parent 7 0 R /MediaBox [0 0 595 842] /CropBox [-50 -50 700 900] >>",
             "<< /Type /Page /Parent 7 0 R /MediaBox [0 0 50 60] /Rotate 270 >>"});
        mu::Document doc = mu::open_document(file.string());
        const int pages = mu::checked_page_count(doc);
        QCOMPARE(pages, 5);
        const auto all = mu::all_page_bounds(doc.get(), pages);
        QCOMPARE(int(all.size()), pages);
        for (int i = 0; i < pages; ++i) {
            // The loaded page is the yardstick: both ways of reading sizes from the page objects
            // must agree with what MuPDF gives for it.
            mu::Page page(mu::call(fz_load_page, doc.get(), i));
            const fz_rect want = mu::call(fz_bound_page, page.get());
            const fz_rect one = mu::page_bounds(doc.get(), i);
            // Checked before the loop below, since reading an empty optional is undefined.
            QVERIFY(all[i].has_value());
            for (const fz_rect& got : {*all[i], one}) {
                QCOMPARE(got.x0, want.x0);
                QCOMPARE(got.y0, want.y0);
                QCOMPARE(got.x1, want.x1);
                QCOMPARE(got.y1, want.y1);
            }
        }
        // The turned pages are wider than high.
        QCOMPARE(all[1]->x1 - all[1]->x0, 200.f);
        // Page 5 is 50 wide and 60 high, so a turn of 270 makes it 60 wide. Fixed numbers are used
        // because the loop above only shows that the three sources agree.
        QCOMPARE(all[4]->x1 - all[4]->x0, 60.f);
    }

    void pdf_file_name_table_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        // The blanks at both ends, the colon and the question mark go, the blank between the words
        // stays, and the extension is added.
        QTest::newRow("forbidden characters and blanks") << "  Informe: marzo?  "
                                                         << "Informe marzo.pdf";
        // Nothing is left once the dots are gone, so the fixed name steps in, as it does for empty
        // input.
        QTest::newRow("only dots") << "..."
                                   << "hoja.pdf";
        QTest::newRow("nothing") << ""
                                 << "hoja.pdf";
        // The extension is recognised whatever its case, so no second one is added and the letters
        // stay as typed.
        QTest::newRow("upper-case extension kept") << "nota.PDF"
                                                   << "nota.PDF";
        // The end is cleaned before the extension is looked for; the other way round this would
        // become "a.pdf..pdf" or the like.
        QTest::newRow("trailing dot and blank") << "a.pdf. "
                                                << "a.pdf";
        // Blanks at the start are cut before the forbidden characters are removed. Here the colon
        // comes first, so there is nothing to cut, and the blank behind it survives.
        QTest::newRow("blank after a removed character stays") << ": x"
                                                               << " x.pdf";
        QTest::newRow("all nine removed") << "a\\b/c:d*e?f\"g<h>i|j"
                                          << "abcdefghij.pdf";
        QTest::newRow("inner dots kept") << "v1.2 final"
                                         << "v1.2 final.pdf";
        QTest::newRow("accents kept") << "Año Señal"
                                      << "Año Señal.pdf";
    }
    void pdf_file_name_table()
    {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(pdf_file_name(typed.toStdString())), expected);
    }

    void unique_path_table_data()
    {
        QTest::addColumn<QStringList>("existing"); // names ending in "/" are folders
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << QStringList{} << "hoja.pdf"
                              << "hoja.pdf";
        // Numbering starts at 2, since the file without a number counts as the first. With 2 taken
        // as well, 3 is next.
        QTest::newRow("two taken") << QStringList{"hoja.pdf", "hoja_2.pdf"} << "hoja.pdf"
                                   << "hoja_3.pdf";
        // The lowest free number is used, not the one after the highest.
        QTest::newRow("gap is used") << QStringList{"hoja.pdf", "hoja_3.pdf"} << "hoja.pdf"
                                     << "hoja_2.pdf";
        QTest::newRow("no extension") << QStringList{"notas"} << "notas"
                                      << "notas_2";
        QTest::newRow("folder counts as taken") << QStringList{"notas/"} << "notas"
                                                << "notas_2";
        // The number goes before the last dot: "a.tar" is the stem and ".gz" the extension.
        QTest::newRow("last extension only") << QStringList{"a.tar.gz"} << "a.tar.gz"
                                             << "a.tar_2.gz";
    }
    void unique_path_table()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, wanted);
        QFETCH(QString, expected);
        const fs::path folder = temp_dir();
        for (const QString& name : existing) {
            // The closing slash is only the table's mark for a folder and is cut off before the
            // folder is made.
            if (name.endsWith('/'))
                fs::create_directories(folder / name.chopped(1).toStdString());
            else
                std::ofstream(folder / name.toStdString()) << "x";
        }
        QCOMPARE(unique_path(folder / wanted.toStdString()), folder / expected.toStdString());
    }
};

QTEST_GUILESS_MAIN(TestPdf)
#include "test_pdf.moc"
