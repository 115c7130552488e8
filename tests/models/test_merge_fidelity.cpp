// SPDX-License-Identifier: AGPL-3.0-or-later
// Merged files keep their inputs' outline, internal and external links and form fields, read back through
// QPDF and through MuPDF, for whole files, with pages left out and with a page picked twice.

#include "models/mupdf.h"
#include "models/pdf.h"
#include "support/pdfgen.h"

#include <QtTest>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <functional>
#include <map>
#include <set>

using namespace brisvane;
using namespace brisvane::test;
namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

// What a reader makes of a merged file. Outline lines: two blanks per level, the title, "→" and the
// 1-based page, a web address or "—" (no target), then "[+]" or "[-]" for an open or closed item with
// kids. Link lines: "p<page> → <target>" in annotation order. Field lines: "p<page> <value>", page by
// page.
struct Seen {
    Strings outline;
    Strings links;
    Strings fields;
    Strings names; // full field names, in the order of the field lines
};

using Merge = std::function<void(const fs::path& a, const fs::path& b, const fs::path& out)>;

std::string page_text(long long index) // 0-based in, 1-based out; —  when there is no page
{
    // Any negative index counts as "no page". through_mupdf passes on the page number it gets
    // without checking it and relies on this.
    return index < 0 ? "—" : std::to_string(index + 1);
}

// Reads the raw PDF objects, so it can tell apart faults that a viewer would hide. Faults that no
// line of `Seen` can show go to `problems`, which lets one run report several. It expects a file
// with an outline and a form, as the inputs here have.
Seen through_qpdf(const fs::path& file, Strings& problems)
{
    QPDF q;
    q.processFile(file.string().c_str());
    // Destinations name a page by its object, so this map leads from the object's number back to
    // the position of the page in the file.
    std::map<QPDFObjGen, int> index;
    const std::vector<QPDFObjectHandle> pages = q.getAllPages();
    for (std::size_t i = 0; i < pages.size(); ++i)
        index[pages[i].getObjGen()] = static_cast<int>(i);
    // An absent destination gives "—". An array whose first item is not a page of this file gives
    // "no page", and a destination of another kind, such as a name, gives "not explicit". No
    // expected line has the last two, so a link left dangling fails with a readable text.
    const auto page_of = [&](QPDFObjectHandle dest) -> std::string {
        if (dest.isArray() && dest.getArrayNItems() > 0) {
            const auto it = index.find(dest.getArrayItem(0).getObjGen());
            if (it != index.end())
                return page_text(it->second);
            return "no page";
        }
        return dest.isNull() ? "—" : "not explicit: " + dest.unparse();
    };
    // Serves outline items and links alike, as both keep their target in /A or /Dest. A missing
    // key reads as null, so an item with neither falls through to "—".
    const auto target = [&](QPDFObjectHandle holder) -> std::string {
        QPDFObjectHandle action = holder.getKey("/A");
        if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/URI"))
            return action.getKey("/URI").getStringValue();
        if (action.isDictionary())
            return page_of(action.getKey("/D"));
        return page_of(holder.getKey("/Dest"));
    };

    Seen seen;
    // A std::function because the lambda calls itself for the kids, with two more blanks of indent
    // for each level.
    std::function<void(std::vector<QPDFOutlineObjectHelper>, const std::string&)> walk =
        [&](std::vector<QPDFOutlineObjectHelper> items, const std::string& indent) {
            for (QPDFOutlineObjectHelper& item : items) {
                std::string line = indent + item.getTitle() + " → " + target(item.getObjectHandle());
                std::vector<QPDFOutlineObjectHelper> kids = item.getKids();
                // The sign of the count tells the state: positive for an open item, negative for a
                // closed one.
                if (!kids.empty())
                    line += item.getCount() > 0 ? " [+]" : " [-]";
                seen.outline.push_back(line);
                walk(kids, indent + "  ");
            }
        };
    QPDFOutlineDocumentHelper outlines(q);
    walk(outlines.getTopLevelOutlines(), "");

    QPDFAcroFormDocumentHelper form(q);
    std::set<QPDFObjGen> annotations;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        QPDFObjectHandle page = pages[i];
        QPDFObjectHandle annots = page.getKey("/Annots");
        if (!annots.isArray())
            continue;
        for (QPDFObjectHandle a : annots.aitems()) {
            // A page picked twice needs annotations of its own on each copy. The insertion fails
            // when the object was seen before. Annotations written directly into the array share
            // the number 0 0, so from the second one on they are reported too.
            if (!annotations.insert(a.getObjGen()).second)
                problems.push_back("an annotation on two pages, the second p" + page_text(i));
            // /P is optional and is checked where present. On a copied page it must name the copy,
            // not the page it was made from.
            if (a.hasKey("/P") && a.getKey("/P").getObjGen() != page.getObjGen())
                problems.push_back("/P of an annotation on p" + page_text(i) + " names another page");
            if (a.getKey("/Subtype").isNameAndEquals("/Link"))
                seen.links.push_back("p" + page_text(i) + " → " + target(a));
        }
        // The value and the name may be inherited from a parent field, so they are asked of the
        // field and not read from the widget. Both lists grow together, which keeps names[i] and
        // fields[i] about the same widget.
        for (QPDFAnnotationObjectHelper& w : form.getWidgetAnnotationsForPage(QPDFPageObjectHelper(page))) {
            QPDFFormFieldObjectHelper field = form.getFieldForAnnotation(w);
            seen.fields.push_back("p" + page_text(i) + " " + field.getValueAsString());
            seen.names.push_back(field.getFullyQualifiedName());
        }
    }
    QPDFObjectHandle acroform = q.getRoot().getKey("/AcroForm");
    if (!acroform.getKey("/NeedAppearances").isBool() || !acroform.getKey("/NeedAppearances").getBoolValue())
        problems.push_back("the form does not ask for appearances");
    if (!acroform.getKey("/DR").getKey("/Font").getKey("/Helv").isDictionary())
        problems.push_back("the form's resources lack /Helv");
    // Each widget must have one entry of its own in /Fields. A field whose page was left out would
    // show up here: with three widgets left, a fourth entry is a remnant.
    if (static_cast<std::size_t>(acroform.getKey("/Fields").getArrayNItems()) != seen.fields.size())
        problems.push_back("the form's /Fields do not match the widgets");
    // The first item keeps its colour and style.
    QPDFObjectHandle first = q.getRoot().getKey("/Outlines").getKey("/First");
    // /C is the colour (red here) and /F the style flags, where 2 means bold. Comparing the
    // unparsed text also catches a missing key, which reads as null.
    if (first.getKey("/C").unparse() != "[ 1 0 0 ]" || first.getKey("/F").unparse() != "2")
        problems.push_back("colour or style of the first item lost: " + first.unparse());
    return seen;
}

// Builds the same lines as through_qpdf from an independent reader, so a file that merely suits
// QPDF's view of it does not pass.
Seen through_mupdf(const fs::path& file)
{
    mu::Document doc = mu::open_document(file.string());
    fz_document* d = doc.get();
    // MuPDF gives each target as a URI text, internal ones included. External ones are kept as
    // they are; the others are resolved to a chapter and page and then to a page number counted
    // over the whole document. The two null pointers decline the position on the page.
    const auto target = [&](const char* uri) -> std::string {
        if (!uri)
            return "—";
        if (mu::call(fz_is_external_link, uri))
            return uri;
        const fz_location loc = mu::call(fz_resolve_link, d, uri, static_cast<float*>(nullptr),
                                         static_cast<float*>(nullptr));
        return page_text(mu::call(fz_page_number_from_location, d, loc));
    };
    Seen seen;
    using Outline = mu::Handle<fz_outline, fz_drop_outline>;
    // The handle owns the whole outline; the walk goes through it with plain pointers, so the
    // handle has to stay alive until the walk is over.
    Outline outline(mu::call(fz_load_outline, d));
    // Items on one level are chained by `next` and the first kid hangs on `down`. A null `down`
    // makes the inner call end at once, so items without kids need no check.
    std::function<void(fz_outline*, const std::string&)> walk = [&](fz_outline* item, const std::string& indent) {
        for (; item; item = item->next) {
            std::string line = indent + (item->title ? item->title : "") + " → " + target(item->uri);
            if (item->down)
                line += item->is_open ? " [+]" : " [-]";
            seen.outline.push_back(line);
            walk(item->down, indent + "  ");
        }
    };
    walk(outline.get(), "");

    const int pages = mu::call(fz_count_pages, d);
    using Link = mu::Handle<fz_link, fz_drop_link>;
    for (int i = 0; i < pages; ++i) {
        mu::Page page(mu::call(fz_load_page, d, i));
        // The page is declared before its links, so it is released after them at the end of each
        // round.
        Link links(mu::call(fz_load_links, page.get()));
        for (fz_link* l = links.get(); l; l = l->next)
            seen.links.push_back("p" + page_text(i) + " → " + target(l->uri));
        pdf_page* p = mu::call(pdf_page_from_fz_page, page.get());
        for (pdf_annot* w = mu::call(pdf_first_widget, p); w; w = mu::call(pdf_next_widget, w)) {
            pdf_obj* field = mu::call(pdf_annot_obj, w);
            const char* value = mu::call(pdf_field_value, field);
            // The name is allocated for the caller and is freed once it has been copied into the
            // list; the value is not freed here. Either may be null and then counts as empty.
            char* name = mu::call(pdf_field_name, field);
            seen.names.push_back(name ? name : "");
            fz_free(mu::ctx(), name);
            seen.fields.push_back("p" + page_text(i) + " " + (value ? value : ""));
        }
    }
    return seen;
}

// The names as letters, a new letter for each name not seen before.
Strings name_pattern(const Strings& names)
{
    // The real names depend on how the merge renames fields, so the tests compare just which ones
    // are equal. For the names x, x, y the result is a, a, b: the letter comes from the size of
    // the map before the insertion, and a known name keeps the letter it has.
    std::map<std::string, std::string> letter;
    Strings out;
    for (const std::string& n : names) {
        const auto it = letter.try_emplace(n, std::string(1, static_cast<char>('a' + letter.size()))).first;
        out.push_back(it->second);
    }
    return out;
}

// Takes its own copy, since the caller's list is still the expected one for QPDF. Lines ending in
// "→ —" are dropped because MuPDF is expected not to list a link without a target.
Strings without_targetless(Strings links)
{
    std::erase_if(links, [](const std::string& l) { return l.ends_with("→ —"); });
    return links;
}

} // namespace

// Lets a column of the test table hold a function, so that each row brings its own merge. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Merge)

class TestMergeFidelity : public QObject {
    Q_OBJECT

    fs::path dir_, a_, b_;

private Q_SLOTS:
    // The two inputs are alike except for their label, so their form fields have the same names.
    // That is what puts the renaming to the test.
    void initTestCase()
    {
        dir_ = temp_dir();
        a_ = dir_ / "a.pdf";
        b_ = dir_ / "b.pdf";
        make_interactive_pdf(a_.string(), "A");
        make_interactive_pdf(b_.string(), "B");
    }

    // Each row is a merge and the four lists it must produce. The lists are written out by hand,
    // so they do not depend on the code under test.
    void merged_files_keep_outline_links_and_fields_data()
    {
        QTest::addColumn<Merge>("merge");
        QTest::addColumn<Strings>("outline");
        QTest::addColumn<Strings>("links");
        QTest::addColumn<Strings>("fields");
        // One letter per field line: lines of the same letter share their full name, others differ.
        QTest::addColumn<Strings>("names");
        const std::string ua = "https://example.org/A", ub = "https://example.org/B";

        // Pages 1–3 from a, 4–6 from b.
        QTest::newRow("whole files")
            << Merge([](const fs::path& a, const fs::path& b, const fs::path& out) { merge_pdfs({a, b}, out); })
            << Strings{"A: Capítulo 1 → 1 [+]", "  A: Sección 1.1 → 2", "  A: Sección 1.2 → 3",
                       "A: Capítulo 2 → 3 [-]", "  A: Anexo → 2",       "A: Web → " + ua,
                       "B: Capítulo 1 → 4 [+]", "  B: Sección 1.1 → 5", "  B: Sección 1.2 → 6",
                       "B: Capítulo 2 → 6 [-]", "  B: Anexo → 5",       "B: Web → " + ub}
            << Strings{"p1 → 3", "p1 → 2", "p1 → 3", "p1 → " + ua, "p4 → 6", "p4 → 5", "p4 → 6", "p4 → " + ub}
            << Strings{"p1 A", "p2 A", "p4 B", "p5 B"} << Strings{"a", "a", "b", "b"};

        // a's second page left out: a1 a3 b1 b2 b3. What pointed at it keeps everything but its target.
        QTest::newRow("pages left out")
            << Merge([](const fs::path& a, const fs::path& b, const fs::path& out) {
                   // Page numbers are 0-based here: {1} leaves out the second page. The old pages
                   // 1 and 3 of `a` become 1 and 2, and those of `b` follow as 3 to 5.
                   merge_pdfs_excluding_pages({a, b}, {{a, {1}}}, out);
               })
            << Strings{"A: Capítulo 1 → 1 [+]", "  A: Sección 1.1 → —", "  A: Sección 1.2 → 2",
                       "A: Capítulo 2 → 2 [-]", "  A: Anexo → —",       "A: Web → " + ua,
                       "B: Capítulo 1 → 3 [+]", "  B: Sección 1.1 → 4", "  B: Sección 1.2 → 5",
                       "B: Capítulo 2 → 5 [-]", "  B: Anexo → 4",       "B: Web → " + ub}
            << Strings{"p1 → 2", "p1 → —", "p1 → 2", "p1 → " + ua, "p3 → 5", "p3 → 4", "p3 → 5", "p3 → " + ub}
            << Strings{"p1 A", "p3 B", "p4 B"} << Strings{"a", "b", "b"};

        // a1 a3 b2 a1 a2: a's first page twice, each copy with working links and a field of its own;
        // a link to a page picked twice goes to its first copy.
        QTest::newRow("a page picked twice")
            << Merge([](const fs::path& a, const fs::path& b, const fs::path& out) {
                   // The picks are pairs of a file and a 0-based page. "Sección 1.1" pointed at
                   // the second page of `a`, which is picked last, so it now leads to page 5. The
                   // first and third pages of `b` are not picked, so their outline items stay
                   // without a target. In the names, the second copy of a's first page gets a
                   // letter of its own, while a's second page shares that of the first copy.
                   merge_page_picks({{a, 0}, {a, 2}, {b, 1}, {a, 0}, {a, 1}}, out);
               })
            << Strings{"A: Capítulo 1 → 1 [+]", "  A: Sección 1.1 → 5", "  A: Sección 1.2 → 2",
                       "A: Capítulo 2 → 2 [-]", "  A: Anexo → 5",       "A: Web → " + ua,
                       "B: Capítulo 1 → — [+]", "  B: Sección 1.1 → 3", "  B: Sección 1.2 → —",
                       "B: Capítulo 2 → — [-]", "  B: Anexo → 3",       "B: Web → " + ub}
            << Strings{"p1 → 2", "p1 → 5", "p1 → 2", "p1 → " + ua, "p4 → 2", "p4 → 5", "p4 → 2", "p4 → " + ua}
            << Strings{"p1 A", "p3 B", "p4 A", "p5 A"} << Strings{"a", "b", "c", "a"};
    }

    void merged_files_keep_outline_links_and_fields()
    {
        QFETCH(Merge, merge);
        QFETCH(Strings, outline);
        QFETCH(Strings, links);
        QFETCH(Strings, fields);
        QFETCH(Strings, names);
        // The row's name goes into the file name, so the rows do not overwrite each other's
        // output.
        const fs::path out = dir_ / (std::string(QTest::currentDataTag()) + ".pdf");
        merge(a_, b_, out);

        Strings problems;
        const Seen q = through_qpdf(out, problems);
        // Checked before the lists, because a structural fault often explains a wrong line further
        // down.
        QCOMPARE(problems, Strings{});
        QCOMPARE(q.outline, outline);
        QCOMPARE(q.links, links);
        QCOMPARE(q.fields, fields);
        // Same-named fields of different inputs or page copies stay apart; within one copy of an input
        // they keep sharing their name.
        QCOMPARE(name_pattern(q.names), names);

        const Seen m = through_mupdf(out);
        QCOMPARE(m.outline, outline);
        QCOMPARE(m.links, without_targetless(links));
        QCOMPARE(m.fields, fields);
        // Compared with the real names QPDF found and not as letters, so both readers must agree
        // on the full name of each field.
        QCOMPARE(m.names, q.names);
    }
};

QTEST_GUILESS_MAIN(TestMergeFidelity)
#include "test_merge_fidelity.moc"
