// SPDX-License-Identifier: AGPL-3.0-or-later
#include "models/merge_fidelity.h"

#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFMatrix.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brisvane {

namespace {

// Deeper outlines than this are cut (their deeper items are left out); real ones stay far below it.
constexpr int MAX_OUTLINE_DEPTH = 200;

// Reads a /Dests name tree from `node` down into `names` (name bytes → value; the first of a name wins),
// with `values` each value too (ahead of the merge: that parses them on the reader's thread).
void read_dest_names(QPDFObjectHandle node, int depth, std::set<QPDFObjGen>& seen,
                     std::unordered_map<std::string, QPDFObjectHandle>& names, bool values)
{
    if (!node.isDictionary() || depth > 64 || (node.isIndirect() && !seen.insert(node.getObjGen()).second))
        return;
    QPDFObjectHandle pairs = node.getKey("/Names");
    if (pairs.isArray()) {
        const int n = pairs.getArrayNItems();
        for (int i = 0; i + 1 < n; i += 2) {
            QPDFObjectHandle key = pairs.getArrayItem(i);
            if (key.isString()) {
                QPDFObjectHandle value = pairs.getArrayItem(i + 1);
                if (values)
                    value.isArray();
                names.emplace(key.getStringValue(), value);
            }
        }
    }
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (kids.isArray())
        for (QPDFObjectHandle kid : kids.aitems())
            read_dest_names(kid, depth + 1, seen, names, values);
}

// One copied page whose annotations are still to be copied.
struct Copied {
    QPDFObjectHandle source;
    QPDFObjectHandle copy;
    bool again; // the page was copied before: its annotations need copies of their own
};

struct Input {
    QPDF* pdf = nullptr;      // null once the input is finished
    std::size_t position = 0; // its place among the inputs: the order of outlines and forms
    std::map<QPDFObjGen, QPDFObjectHandle> first_copy; // source page → its first copy in the output
    std::vector<Copied> annotated;                     // copied pages that carry annotations
    std::optional<bool> has_fields;
    std::unique_ptr<QPDFAcroFormDocumentHelper> form;

    QPDFObjectHandle acroform() const
    {
        QPDFObjectHandle f = pdf->getRoot().getKey("/AcroForm");
        return f.isDictionary() ? f : QPDFObjectHandle::newNull();
    }

    bool fields()
    {
        if (!has_fields) {
            QPDFObjectHandle f = acroform();
            has_fields =
                f.isDictionary() && f.getKey("/Fields").isArray() && f.getKey("/Fields").getArrayNItems() > 0;
        }
        return *has_fields;
    }

    QPDFAcroFormDocumentHelper& form_helper()
    {
        if (!form)
            form = std::make_unique<QPDFAcroFormDocumentHelper>(*pdf);
        return *form;
    }

    // The output copy of the source page, or null when it was left out.
    QPDFObjectHandle output_page(QPDFObjectHandle source) const
    {
        if (source.isInteger()) { // a page number, as some producers write
            const std::vector<QPDFObjectHandle>& pages = pdf->getAllPages();
            const long long i = source.getIntValue();
            if (i < 0 || i >= static_cast<long long>(pages.size()))
                return QPDFObjectHandle::newNull();
            source = pages[static_cast<std::size_t>(i)];
        }
        if (!source.isIndirect())
            return QPDFObjectHandle::newNull();
        const auto it = first_copy.find(source.getObjGen());
        return it == first_copy.end() ? QPDFObjectHandle::newNull() : it->second;
    }

    // What a named destination stands for in the source (an array, or a dictionary holding it under
    // /D), or null. Names are looked up in the old-style /Dests dictionary and in the /Dests name tree,
    // which is read whole at the first named destination (one pass, where looking up each name through
    // the tree's limits costs a text conversion per node visited).
    QPDFObjectHandle named(QPDFObjectHandle name)
    {
        std::string key;
        if (name.isName())
            key = name.getName().substr(1);
        else if (name.isString())
            key = name.getStringValue();
        else
            return QPDFObjectHandle::newNull();
        QPDFObjectHandle root = pdf->getRoot();
        QPDFObjectHandle old_style = root.getKey("/Dests");
        if (old_style.isDictionary() && old_style.hasKey("/" + key))
            return old_style.getKey("/" + key);
        if (!names_read) {
            names_read = true;
            QPDFObjectHandle names = root.getKey("/Names");
            std::set<QPDFObjGen> seen;
            if (names.isDictionary())
                read_names(names.getKey("/Dests"), 0, seen);
        }
        const auto it = dest_names.find(key);
        return it == dest_names.end() ? QPDFObjectHandle::newNull() : it->second;
    }

    std::unordered_map<std::string, QPDFObjectHandle> dest_names;   // name tree key (its bytes) → value
    std::unordered_map<std::string, QPDFObjectHandle> output_dests; // name → its explicit output destination
    bool names_read = false;

    void read_names(QPDFObjectHandle node, int depth, std::set<QPDFObjGen>& seen)
    {
        read_dest_names(node, depth, seen, dest_names, false);
    }
};

// A scalar of another document as a direct object for this one, or null for anything else. A direct
// scalar is taken as it is, as QPDF's own copier does (scalars are never changed in place, and a direct
// object outlives the document it came from); one held as an indirect object is copied. One type lookup
// each: annotations hold hundreds of thousands of numbers and names. QPDF still counts a scalar taken
// as it is as its document's, so it may go into new direct arrays and dictionaries only; owned() makes
// the copy that an object of the output takes.
QPDFObjectHandle scalar(QPDFObjectHandle v)
{
    switch (v.getTypeCode()) {
    case ::ot_boolean:
    case ::ot_integer:
    case ::ot_real:
    case ::ot_string:
    case ::ot_name:
        return v.isIndirect() ? v.shallowCopy() : v;
    default:
        return QPDFObjectHandle::newNull();
    }
}

// Whether the value is a direct array of direct scalars (a rectangle, a colour, a border): such an array
// is taken as it is, as a direct scalar is (nothing changes it, and it outlives the document it came
// from), into new direct arrays and dictionaries only. Building a new array costs QPDF an allocation per
// item, and a page of links holds several such arrays for each link.
bool plain_array(QPDFObjectHandle& v)
{
    if (v.isIndirect() || v.getTypeCode() != ::ot_array)
        return false;
    const int n = v.getArrayNItems();
    for (int i = 0; i < n; ++i) {
        QPDFObjectHandle item = v.getArrayItem(i);
        if (item.isIndirect())
            return false;
        switch (item.getTypeCode()) {
        case ::ot_null:
        case ::ot_boolean:
        case ::ot_integer:
        case ::ot_real:
        case ::ot_string:
        case ::ot_name:
            break;
        default:
            return false;
        }
    }
    return true;
}

// Appends to `key` a text that tells the value apart from every other value it may hold, when the value is
// a direct boolean, number, name or null, or a direct array of at most 8 of them (a border, a colour, a
// dash pattern); false for anything else. Equal values of different documents get the same key.
bool value_key(QPDFObjectHandle& v, std::string& key, bool in_array = false)
{
    if (v.isIndirect())
        return false;
    switch (v.getTypeCode()) {
    case ::ot_null:
        key += 'n';
        return true;
    case ::ot_boolean:
        key += v.getBoolValue() ? 't' : 'f';
        return true;
    case ::ot_integer: {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, v.getIntValue()).ptr;
        key += 'i';
        key.append(digits, end);
        key += ' ';
        return true;
    }
    case ::ot_real:
        key += 'r';
        key += v.getRealValue();
        key += ' ';
        return true;
    case ::ot_name:
        key += v.getName();
        key += ' ';
        return true;
    case ::ot_array: {
        if (in_array)
            return false;
        const int n = v.getArrayNItems();
        if (n > 8)
            return false;
        key += '[';
        for (int i = 0; i < n; ++i) {
            QPDFObjectHandle item = v.getArrayItem(i);
            if (!value_key(item, key, true))
                return false;
        }
        key += ']';
        return true;
    }
    default:
        return false;
    }
}

// The value, or for a scalar taken from an input as it is, a copy of it that belongs to no document:
// what replaceKey() on an object of the output accepts.
QPDFObjectHandle owned(QPDFObjectHandle v, const QPDF& out)
{
    if (v.isIndirect() || !v.isScalar())
        return v;
    const QPDF* owner = v.getOwningQPDF();
    return owner && owner != &out ? v.shallowCopy() : v;
}

} // namespace

// An outline item copied into the output, with what its parent needs to know of it.
struct Built {
    QPDFObjectHandle item;
    bool open;
    long long visible; // descendants shown when the item is open
};

struct MergeFidelity::State {
    QPDF& out;
    std::vector<std::unique_ptr<Input>> inputs;         // by position
    std::map<std::size_t, std::vector<Built>> outlines; // the top outline items of each finished input
    std::map<const QPDF*, Input*> by_pdf;
    std::unique_ptr<QPDFAcroFormDocumentHelper> out_form;
    // Values that many annotations of the merge hold alike (their type names, borders, colours, ways of
    // highlighting): one object for each, which every copy refers to, found by value_key(). Links come by
    // the hundred thousand in a merge of manuals, and each would keep a dozen small objects of its own.
    std::unordered_map<std::string, QPDFObjectHandle> shared_values;
    std::string key; // value_key()'s text, reused
    // The action that goes to a named destination's output copy (by that copy), shared by the links that go
    // there.
    std::map<QPDFObjGen, QPDFObjectHandle> go_to_actions;

    explicit State(QPDF& o) : out(o) {}

    Input& input(QPDF& pdf)
    {
        const auto it = by_pdf.find(&pdf);
        if (it == by_pdf.end())
            throw std::logic_error("page of an input that was not registered");
        return *it->second;
    }

    QPDFAcroFormDocumentHelper& output_form()
    {
        if (!out_form)
            out_form = std::make_unique<QPDFAcroFormDocumentHelper>(out);
        return *out_form;
    }

    // Any object of an input, copied into the output. A page among what it references becomes its copy,
    // or null when it was left out. Direct containers are copied here, item by item: making them
    // indirect in the input first would have QPDF index every object of the input.
    QPDFObjectHandle foreign(Input& in, QPDFObjectHandle obj)
    {
        if (obj.isIndirect()) {
            if (const auto it = in.first_copy.find(obj.getObjGen()); it != in.first_copy.end())
                return it->second;
            // A link annotation, of which a document may have tens of thousands, is copied here: QPDF's
            // copier costs several times as much for each. No other object of a page refers to a link,
            // so no other copy of it can arise.
            if (obj.isDictionary() && obj.getKey("/Subtype").isNameAndEquals("/Link"))
                return out.makeIndirectObject(copy_dictionary(in, obj));
            if (obj.isPageObject())
                return QPDFObjectHandle::newNull();
            return out.copyForeignObject(obj);
        }
        if (obj.isArray()) {
            std::vector<QPDFObjectHandle> items = obj.getArrayAsVector();
            for (QPDFObjectHandle& item : items)
                if (!plain_array(item))
                    item = foreign(in, item);
            return QPDFObjectHandle::newArray(items);
        }
        if (obj.isDictionary())
            return copy_dictionary(in, obj);
        return scalar(obj);
    }

    // A dictionary of an input as a new direct dictionary of the output, its values copied by foreign()
    // (plain arrays taken as they are).
    QPDFObjectHandle copy_dictionary(Input& in, QPDFObjectHandle dict)
    {
        std::map<std::string, QPDFObjectHandle> items = dict.getDictAsMap();
        for (auto& [key, value] : items)
            if (!plain_array(value))
                value = foreign(in, value);
        return QPDFObjectHandle::newDictionary(items);
    }

    // A value of an annotation for a new direct container of the output: the merge's shared object for
    // values that many annotations hold alike, a plain array taken as it is, or else a copy.
    QPDFObjectHandle annotation_value(Input& in, QPDFObjectHandle v)
    {
        key.clear();
        if (value_key(v, key))
            return shared_values.try_emplace(key, v).first->second;
        if (plain_array(v))
            return v;
        return foreign(in, v);
    }

    // A link annotation of an input, placed on `page` (the copy of its page), as a new object of the
    // output, indirect when the source is: its target points at the output's page (a link whose page was
    // left out loses its target and keeps the rest), other actions are copied unchanged, and the values
    // links hold alike are shared. Links are copied here, not through QPDF's copier and fix_links(): a
    // manual holds tens of thousands, and the copier costs several times as much for each.
    QPDFObjectHandle copy_link(Input& in, QPDFObjectHandle link, QPDFObjectHandle page)
    {
        std::map<std::string, QPDFObjectHandle> items = link.getDictAsMap();
        for (auto it = items.begin(); it != items.end();) {
            const std::string& name = it->first;
            QPDFObjectHandle& value = it->second;
            if (name == "/P")
                value = page;
            else if (name == "/Dest")
                value = explicit_dest(in, value);
            else if (name == "/A")
                value = link_action(in, value);
            else if (name == "/Rect" && plain_array(value))
                ; // each link's own, taken as it is
            else
                value = annotation_value(in, value);
            it = value.isNull() ? items.erase(it) : std::next(it);
        }
        QPDFObjectHandle copy = QPDFObjectHandle::newDictionary(items);
        return link.isIndirect() ? out.makeIndirectObject(copy) : copy;
    }

    // A link's action for the output: a go-to action points at the output's page (null when the page was
    // left out), one object for all the links to a named destination; other actions are copied unchanged.
    QPDFObjectHandle link_action(Input& in, QPDFObjectHandle action)
    {
        if (!action.isDictionary() || !action.getKey("/S").isNameAndEquals("/GoTo"))
            return owned(foreign(in, action), out);
        QPDFObjectHandle dest = explicit_dest(in, action.getKey("/D"));
        if (dest.isNull())
            return dest;
        const bool plain = action.getKeys() == std::set<std::string>{"/D", "/S"};
        if (plain && dest.isIndirect()) {
            auto [it, fresh] = go_to_actions.try_emplace(dest.getObjGen());
            if (fresh) {
                it->second = QPDFObjectHandle::newDictionary();
                it->second.replaceKey("/S", QPDFObjectHandle::newName("/GoTo"));
                it->second.replaceKey("/D", dest);
            }
            return it->second;
        }
        QPDFObjectHandle copy = owned(foreign(in, action), out);
        copy.replaceKey("/D", dest);
        return copy;
    }

    // A destination of the source (explicit, named, or a dictionary holding one under /D) as an explicit
    // destination of the output, or null when its page is not in the output.
    QPDFObjectHandle explicit_dest(Input& in, QPDFObjectHandle dest, int depth = 0)
    {
        if ((dest.isName() || dest.isString()) && depth == 0) {
            // Many links name the same destination: each name is looked up once, and its explicit
            // destination is written once, as an object that all of them refer to.
            const std::string key = dest.isName() ? dest.getName().substr(1) : dest.getStringValue();
            auto [it, fresh] = in.output_dests.try_emplace(key);
            if (fresh) {
                it->second = explicit_dest(in, in.named(dest), 1);
                if (!it->second.isNull())
                    it->second = out.makeIndirectObject(it->second);
            }
            return it->second;
        }
        if (dest.isDictionary())
            dest = dest.getKey("/D");
        if (!dest.isArray() || dest.getArrayNItems() == 0)
            return QPDFObjectHandle::newNull();
        QPDFObjectHandle page = in.output_page(dest.getArrayItem(0));
        if (page.isNull())
            return QPDFObjectHandle::newNull();
        std::vector<QPDFObjectHandle> items{page};
        const int n = dest.getArrayNItems();
        for (int i = 1; i < n; ++i)
            items.push_back(scalar(dest.getArrayItem(i)));
        return QPDFObjectHandle::newArray(items);
    }

    // A destination inside a copied annotation: explicit ones already point at output pages (copying
    // mapped them; a page left out became null), names still need the source's tables.
    QPDFObjectHandle output_dest(Input& in, QPDFObjectHandle dest)
    {
        if (dest.isArray()) {
            if (dest.getArrayNItems() == 0)
                return QPDFObjectHandle::newNull();
            QPDFObjectHandle first = dest.getArrayItem(0);
            if (first.isDictionary() && first.getOwningQPDF() == &out)
                return dest;
            if (first.isInteger())
                return explicit_dest(in, dest, 1);
            return QPDFObjectHandle::newNull();
        }
        return explicit_dest(in, dest);
    }

    // Points the annotation's internal link, if any, at the output; a link whose page is gone loses its
    // target only.
    void fix_links(Input& in, QPDFObjectHandle annot)
    {
        if (annot.hasKey("/Dest")) {
            QPDFObjectHandle d = output_dest(in, annot.getKey("/Dest"));
            if (d.isNull())
                annot.removeKey("/Dest");
            else
                annot.replaceKey("/Dest", d);
        }
        QPDFObjectHandle action = annot.getKey("/A");
        if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo")) {
            QPDFObjectHandle d = output_dest(in, action.getKey("/D"));
            if (d.isNull())
                annot.removeKey("/A");
            else
                action.replaceKey("/D", d);
        }
    }

    // Gives the copy annotations of its own, points their links at the output and their /P at the copy.
    // Annotations with form fields go through QPDF's form helper, which copies their fields too; the
    // fields are added to `fields` (the caller adds them to the form).
    void copy_annotations(Input& in, Copied c, std::vector<QPDFObjectHandle>& fields)
    {
        QPDFObjectHandle annots = c.source.getKey("/Annots");
        if (!annots.isArray())
            return;
        if (c.again || in.fields()) {
            std::vector<QPDFObjectHandle> copied;
            std::set<QPDFObjGen> old_fields;
            output_form().transformAnnotations(annots, copied, fields, old_fields, QPDFMatrix(), in.pdf,
                                               &in.form_helper());
            c.copy.replaceKey("/Annots", QPDFObjectHandle::newArray(copied));
        } else {
            std::vector<QPDFObjectHandle> items = annots.getArrayAsVector();
            for (QPDFObjectHandle& annot : items) {
                if (annot.isDictionary() && annot.getKey("/Subtype").isNameAndEquals("/Link")) {
                    annot = copy_link(in, annot, c.copy);
                    continue;
                }
                annot = owned(foreign(in, annot), out);
                if (!annot.isDictionary())
                    continue;
                if (annot.hasKey("/P"))
                    annot.replaceKey("/P", c.copy);
                fix_links(in, annot);
            }
            c.copy.replaceKey("/Annots", QPDFObjectHandle::newArray(items));
            return;
        }
        QPDFObjectHandle copied = c.copy.getKey("/Annots");
        if (!copied.isArray())
            return;
        for (QPDFObjectHandle annot : copied.aitems()) {
            if (!annot.isDictionary())
                continue;
            if (annot.hasKey("/P"))
                annot.replaceKey("/P", c.copy);
            fix_links(in, annot);
        }
    }

    // Every copied page's annotations, input after input. The fields of one input join the form
    // together, so fields of the input that share a name keep sharing it, while a name that an earlier
    // input (or an earlier copy of the same page) already uses is changed: fields of different inputs
    // and of different copies of a page stay independent.
    void copy_all_annotations()
    {
        for (const auto& in : inputs) {
            if (!in->pdf)
                continue;
            std::vector<QPDFObjectHandle> fields;
            for (Copied& c : in->annotated)
                if (!c.again)
                    copy_annotations(*in, c, fields);
            if (!fields.empty())
                output_form().addAndRenameFormFields(fields);
            for (Copied& c : in->annotated) {
                if (!c.again)
                    continue;
                std::vector<QPDFObjectHandle> copy_fields;
                copy_annotations(*in, c, copy_fields);
                if (!copy_fields.empty())
                    output_form().addAndRenameFormFields(copy_fields);
            }
        }
    }

    // The outline items from `node` on (a chain of siblings) copied into the output, each with its kids.
    std::vector<Built> copy_items(Input& in, QPDFObjectHandle node, int depth, std::set<QPDFObjGen>& seen)
    {
        std::vector<Built> level;
        for (; node.isDictionary(); node = node.getKey("/Next")) {
            if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
                break; // a loop
            QPDFObjectHandle item = out.makeIndirectObject(QPDFObjectHandle::newDictionary());
            QPDFObjectHandle title = node.getKey("/Title");
            item.replaceKey("/Title",
                            QPDFObjectHandle::newString(title.isString() ? title.getStringValue() : ""));
            QPDFObjectHandle colour = node.getKey("/C");
            if (colour.isArray() && colour.getArrayNItems() == 3) {
                std::vector<QPDFObjectHandle> c;
                for (QPDFObjectHandle v : colour.aitems())
                    c.push_back(v.isNumber() ? scalar(v) : QPDFObjectHandle::newInteger(0));
                item.replaceKey("/C", QPDFObjectHandle::newArray(c));
            }
            QPDFObjectHandle style = node.getKey("/F");
            if (style.isInteger())
                item.replaceKey("/F", owned(scalar(style), out));
            if (node.hasKey("/Dest")) {
                QPDFObjectHandle d = explicit_dest(in, node.getKey("/Dest"));
                if (!d.isNull())
                    item.replaceKey("/Dest", d);
            } else if (QPDFObjectHandle action = node.getKey("/A"); action.isDictionary()) {
                if (action.getKey("/S").isNameAndEquals("/GoTo")) {
                    QPDFObjectHandle d = explicit_dest(in, action.getKey("/D"));
                    if (!d.isNull()) {
                        QPDFObjectHandle go_to = QPDFObjectHandle::parse("<< /S /GoTo >>");
                        go_to.replaceKey("/D", d);
                        item.replaceKey("/A", go_to);
                    }
                } else {
                    item.replaceKey("/A", owned(foreign(in, action), out));
                }
            }
            Built b{item, false, 0};
            if (depth < MAX_OUTLINE_DEPTH) {
                std::vector<Built> kids = copy_items(in, node.getKey("/First"), depth + 1, seen);
                if (!kids.empty()) {
                    QPDFObjectHandle count = node.getKey("/Count");
                    b.open = count.isInteger() && count.getIntValue() > 0;
                    b.visible = link(item, kids);
                    item.replaceKey("/Count", QPDFObjectHandle::newInteger(b.open ? b.visible : -b.visible));
                }
            }
            level.push_back(b);
        }
        return level;
    }

    // Hangs the items under the parent in order; returns how many items an open parent shows.
    static long long link(QPDFObjectHandle parent, const std::vector<Built>& kids)
    {
        long long visible = 0;
        for (std::size_t i = 0; i < kids.size(); ++i) {
            QPDFObjectHandle item = kids[i].item;
            item.replaceKey("/Parent", parent);
            if (i > 0)
                item.replaceKey("/Prev", kids[i - 1].item);
            if (i + 1 < kids.size())
                item.replaceKey("/Next", kids[i + 1].item);
            visible += 1 + (kids[i].open ? kids[i].visible : 0);
        }
        parent.replaceKey("/First", kids.front().item);
        parent.replaceKey("/Last", kids.back().item);
        return visible;
    }

    // The top items of the input's outline, copied into the output.
    std::vector<Built> copy_outline(Input& in)
    {
        QPDFObjectHandle root = in.pdf->getRoot().getKey("/Outlines");
        if (!root.isDictionary())
            return {};
        std::set<QPDFObjGen> seen;
        return copy_items(in, root.getKey("/First"), 0, seen);
    }

    void build_outline()
    {
        for (const auto& in : inputs)
            if (in->pdf)
                outlines[in->position] = copy_outline(*in);
        std::vector<Built> top;
        for (const auto& [position, items] : outlines)
            top.insert(top.end(), items.begin(), items.end());
        if (top.empty())
            return;
        QPDFObjectHandle root = out.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
        root.replaceKey("/Count", QPDFObjectHandle::newInteger(link(root, top)));
        out.getRoot().replaceKey("/Outlines", root);
    }

    // One form for all: fields came with their annotations; here the form-wide settings follow.
    void finish_form()
    {
        QPDFObjectHandle form = out.getRoot().getKey("/AcroForm");
        if (!form.isDictionary())
            return;
        bool need_appearances = false;
        for (const auto& in : inputs) {
            if (!in->pdf)
                continue; // an input finished early has no form dictionary
            QPDFObjectHandle from = in->acroform();
            if (!from.isDictionary())
                continue;
            QPDFObjectHandle na = from.getKey("/NeedAppearances");
            need_appearances = need_appearances || (na.isBool() && na.getBoolValue());
            if (!form.hasKey("/DA") && from.getKey("/DA").isString())
                form.replaceKey("/DA", owned(scalar(from.getKey("/DA")), out));
            // Default resources: what the output's fields name and the output does not hold yet.
            QPDFObjectHandle dr = from.getKey("/DR");
            if (!dr.isDictionary())
                continue;
            QPDFObjectHandle to = form.getKey("/DR");
            if (!to.isDictionary()) {
                form.replaceKey("/DR", owned(foreign(*in, dr), out));
                continue;
            }
            for (auto [category, entries] : dr.ditems()) {
                if (!entries.isDictionary())
                    continue;
                QPDFObjectHandle into = to.getKey(category);
                if (!into.isDictionary()) {
                    to.replaceKey(category, owned(foreign(*in, entries), out));
                    continue;
                }
                for (auto [name, value] : entries.ditems())
                    if (!into.hasKey(name))
                        into.replaceKey(name, owned(foreign(*in, value), out));
            }
        }
        if (need_appearances)
            form.replaceKey("/NeedAppearances", QPDFObjectHandle::newBool(true));
    }
};

MergeFidelity::MergeFidelity(QPDF& out) : s_(std::make_unique<State>(out)) {}

MergeFidelity::~MergeFidelity() = default;

struct MergeFidelity::Ahead {
    std::unordered_map<std::string, QPDFObjectHandle> dest_names;
    bool names_read = false;
};

std::shared_ptr<MergeFidelity::Ahead> MergeFidelity::read_ahead(QPDF& pdf)
{
    // Reading an object parses the whole object stream holding it, if any: visiting one object of each
    // is what costs; what this reads stays in the document's cache. (What the pages refer to, their
    // annotations included, was read when the input was opened.)
    auto ahead = std::make_shared<Ahead>();
    bool annotated = false;
    for (QPDFObjectHandle page : pdf.getAllPages())
        annotated = annotated || page.hasKey("/Annots");
    QPDFObjectHandle root = pdf.getRoot();
    if (!root.isDictionary())
        return ahead;
    std::set<QPDFObjGen> seen;
    QPDFObjectHandle outlines = root.getKey("/Outlines");
    if (outlines.isDictionary()) {
        // Depth first through /First and /Next, as build_outline goes.
        std::vector<QPDFObjectHandle> pending{outlines.getKey("/First")};
        while (!pending.empty()) {
            QPDFObjectHandle item = pending.back();
            pending.pop_back();
            if (!item.isDictionary() || (item.isIndirect() && !seen.insert(item.getObjGen()).second))
                continue;
            annotated = true;
            item.getKey("/A").isDictionary();
            pending.push_back(item.getKey("/Next"));
            pending.push_back(item.getKey("/First"));
        }
    }
    // Named destinations are only read when something may name one; the merge takes the table as it is.
    QPDFObjectHandle names = root.getKey("/Names");
    if (!annotated || !names.isDictionary())
        return ahead;
    std::set<QPDFObjGen> nodes;
    read_dest_names(names.getKey("/Dests"), 0, nodes, ahead->dest_names, true);
    ahead->names_read = true;
    return ahead;
}

void MergeFidelity::add_input(QPDF& in, std::size_t position, std::shared_ptr<Ahead> ahead)
{
    if (s_->by_pdf.count(&in))
        return;
    auto state = std::make_unique<Input>();
    state->pdf = &in;
    state->position = position;
    if (ahead && ahead->names_read) {
        state->dest_names = std::move(ahead->dest_names);
        state->names_read = true;
    }
    s_->by_pdf[&in] = state.get();
    const auto at =
        std::upper_bound(s_->inputs.begin(), s_->inputs.end(), position,
                         [](std::size_t p, const std::unique_ptr<Input>& i) { return p < i->position; });
    s_->inputs.insert(at, std::move(state));
}

bool MergeFidelity::finish_input(QPDF& pdf)
{
    Input& in = s_->input(pdf);
    // Form fields join the form in input order, and the form's own settings are read at the end; a
    // page copied twice gets its second set of annotations at the end too.
    if (in.acroform().isDictionary())
        return false;
    for (const Copied& c : in.annotated)
        if (c.again)
            return false;
    std::vector<QPDFObjectHandle> fields;
    for (const Copied& c : in.annotated)
        s_->copy_annotations(in, c, fields);
    s_->outlines[in.position] = s_->copy_outline(in);
    // Nothing of the input is held any more, so its document may go.
    s_->by_pdf.erase(&pdf);
    const std::size_t position = in.position;
    in = Input{};
    in.position = position;
    return true;
}

QPDFObjectHandle MergeFidelity::copy_page(QPDF& pdf, QPDFObjectHandle page)
{
    Input& in = s_->input(pdf);
    // The page is copied without its annotations, which follow once every page is in the output: then
    // the links among them find their target pages already copied.
    const bool annotated = page.hasKey("/Annots");
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (annotated)
        page.removeKey("/Annots");
    QPDFObjectHandle copy;
    try {
        copy = s_->out.copyForeignObject(page);
    } catch (...) {
        if (annotated)
            page.replaceKey("/Annots", annots);
        throw;
    }
    if (annotated)
        page.replaceKey("/Annots", annots);
    // A page copied before (picked again) is added as a shallow copy: a page sits once in the tree.
    const bool again = !in.first_copy.emplace(page.getObjGen(), copy).second;
    if (again)
        copy = QPDFPageObjectHelper(copy).shallowCopyPage().getObjectHandle();
    if (annotated)
        in.annotated.push_back({page, copy, again});
    return copy;
}

void MergeFidelity::finish()
{
    s_->copy_all_annotations();
    s_->build_outline();
    s_->finish_form();
}

} // namespace brisvane
