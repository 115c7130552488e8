// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Checks a PDF that the program has just written, before the file takes the name the user chose: the
// bytes are read as another reader would read the file (MuPDF and QPDF), its pages are counted, every page
// is loaded, and each page is compared with the page it was made from by what its drawing depends on.
// A write that would lose, blank or damage a page is refused before it replaces anything.
//
// Threads: any thread; documents passed in must belong to the calling thread (its MuPDF context).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct fz_document;

namespace brisvane {

// What the drawing of each listed page (0-based indexes) of a PDF depends on, one number per page: its
// boxes, turn and unit (inherited ones too), its content streams, its resources and the appearances of its
// annotations (links and popups aside), read through every reference. Streams count by their decoded
// bytes, or by their stored bytes and filters where an image codec encodes them. Writing a document anew
// (objects renumbered, alike objects merged, streams compressed, encryption removed) or copying a page
// into a document of its own keeps each page's digest; a page whose content was lost, left encrypted or
// damaged gets another. Objects shared by pages are read once per call. Throws PdfError::invalid when
// `doc` is not a PDF or a page cannot be found.
std::vector<std::uint64_t> drawing_digests(fz_document* doc, const std::vector<int>& pages);

// Reads the `size` bytes at `data`, a PDF just written, back: MuPDF opens it, its page tree holds as many
// pages as `digests` lists and each has the digest listed for it (in order) and loads; QPDF opens it without
// repairing it and counts the same pages. Throws PdfError::invalid "El PDF escrito está dañado: {shown}
// ({what})" otherwise, {what} telling the first fault found.
void check_written_pdf(const unsigned char* data, std::size_t size, const std::vector<std::uint64_t>& digests,
                       const std::string& shown);

// The same for a PDF whose pages are not copies of another document's (a print job's file): it must
// hold `pages` pages, each of which loads.
void check_written_pdf(const unsigned char* data, std::size_t size, int pages, const std::string& shown);

} // namespace brisvane
