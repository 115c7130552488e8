// SPDX-License-Identifier: AGPL-3.0-or-later
// What a merged file kept of its inputs, read with MuPDF: mutool run merge_fidelity.js TOOL OUTPUT INPUT...
// Prints one line: the tool, then outline items, links and form fields of the output that match the
// inputs' (an item or link counts when it goes where it went in its input, shifted to the merged page;
// a web link when its address is kept), each as "matching/expected".

function isExternal(uri) {
    return /^[A-Za-z][A-Za-z0-9+.-]*:/.test(uri);
}

function target(doc, uri) {
    if (!uri)
        return "-";
    if (isExternal(uri))
        return uri;
    var loc = doc.resolveLink(uri);
    return loc && loc.page >= 0 ? "p" + loc.page : "?";
}

// Shifts an internal target of an input by the pages before it.
function shifted(t, offset) {
    return t.charAt(0) == "p" && t != "-" ? "p" + (parseInt(t.substring(1)) + offset) : t;
}

function outline(doc, offset, into) {
    function walk(items, depth) {
        for (var i = 0; items && i < items.length; i++) {
            into.push(depth + " " + items[i].title + " " + shifted(target(doc, items[i].uri), offset));
            walk(items[i].down, depth + 1);
        }
    }
    walk(doc.loadOutline(), 0);
}

function links(doc, offset, into) {
    var n = doc.countPages();
    for (var i = 0; i < n; i++) {
        var l = doc.loadPage(i).getLinks();
        for (var j = 0; j < l.length; j++)
            into.push("p" + (i + offset) + " " + shifted(target(doc, l[j].uri), offset));
    }
}

// Terminal fields listed in the form, by full name.
function fields(doc) {
    var names = {};
    var count = 0;
    var form = doc.getTrailer().get("Root").get("AcroForm");
    function walk(list, prefix, depth) {
        if (!list || !list.isArray() || depth > 32)
            return;
        for (var i = 0; i < list.length; i++) {
            var f = list.get(i);
            var t = f.get("T");
            var name = t && t.isString() ? (prefix ? prefix + "." : "") + t.asString() : prefix;
            var kids = f.get("Kids");
            var named_kids = false;
            for (var k = 0; kids && kids.isArray() && k < kids.length; k++)
                if (kids.get(k).get("T") && kids.get(k).get("T").isString())
                    named_kids = true;
            if (named_kids)
                walk(kids, name, depth + 1);
            else if (!(name in names)) {
                names[name] = true;
                count++;
            }
        }
    }
    if (form && form.isDictionary())
        walk(form.get("Fields"), "", 0);
    return count;
}

// How many of `got` match an entry of `want` (each entry used once).
function matching(got, want) {
    var left = {};
    for (var i = 0; i < want.length; i++)
        left[want[i]] = (left[want[i]] || 0) + 1;
    var n = 0;
    for (var i = 0; i < got.length; i++)
        if (left[got[i]] > 0) {
            left[got[i]]--;
            n++;
        }
    return n;
}

var tool = scriptArgs[0];
var out = new Document(scriptArgs[1]);
var wantOutline = [], wantLinks = [], wantFields = 0, offset = 0;
for (var a = 2; a < scriptArgs.length; a++) {
    var input = new Document(scriptArgs[a]);
    outline(input, offset, wantOutline);
    links(input, offset, wantLinks);
    wantFields += fields(input);
    offset += input.countPages();
}
var gotOutline = [], gotLinks = [];
outline(out, 0, gotOutline);
links(out, 0, gotLinks);
print(tool + " " + matching(gotOutline, wantOutline) + "/" + wantOutline.length + " " +
      matching(gotLinks, wantLinks) + "/" + wantLinks.length + " " + fields(out) + "/" + wantFields);
