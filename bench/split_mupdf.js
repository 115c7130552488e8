// SPDX-License-Identifier: AGPL-3.0-or-later
// MuPDF's own tool doing the split page's work in one process: every page of SOURCE grafted into a new
// document of its own and saved with the default options as FOLDER/STEM_001.pdf, STEM_002.pdf, ….
// Usage: mutool run split_mupdf.js SOURCE FOLDER STEM
var source = new PDFDocument(scriptArgs[0]);
var folder = scriptArgs[1];
var stem = scriptArgs[2];
var count = source.countPages();
for (var i = 0; i < count; ++i) {
    var number = String(i + 1);
    while (number.length < 3)
        number = "0" + number;
    var one = new PDFDocument();
    one.graftPage(-1, source, i);
    one.save(folder + "/" + stem + "_" + number + ".pdf");
}
