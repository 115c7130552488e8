// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// File-level PDF operations that need no window: merging whole files, merging with pages left out,
// building a PDF from picked pages, appending images as pages, stamping images onto pages, and two
// file-name helpers.
//
// Paths are std::filesystem::path. Messages show a path in the form the caller passed it (its text,
// converted to UTF-8), never an absolute form. Every PDF operation either writes its output completely
// or fails with PdfError (what() is the Spanish text to show; kind() NotFound or Invalid). Every failure
// names the file it concerns; errors of QPDF, MuPDF and the file system arrive as PdfError::invalid with
// the component's own text in parentheses after a Spanish lead ("No se pudo leer el PDF: <input> (…)",
// "No se pudo escribir el archivo: <output> (…)"). The output's target is checked before any input is
// read (see check_output_target: folders, FIFOs, devices and read-only files are refused). All inputs are
// checked and read before the output's folder is created, so a failed check creates neither the output
// nor its folder. The output is written as a new file that gets the output's name only when complete
// (SafeOutput): an old output survives a failure, a killed run leaves nothing, and an output that names
// one of the inputs is safe.
//
// The merges (merge_pdfs, merge_pdfs_excluding_pages, merge_page_picks) use QPDF and refuse any encrypted
// input; the image operations use MuPDF and refuse only inputs that need a password. The merges hold a few
// files open at once, whatever the number of their inputs: an input is opened again by its name when it is
// read again, and must then be the very file first opened, unchanged. Should the system refuse to open a
// file for lack of file handles all the same, a merge fails with "El sistema no permite abrir más archivos
// a la vez (al abrir <input>: <system's text>)", which blames no input.
//
// Threads: any thread may call these; the MuPDF operations use the calling thread's MuPDF context, and a
// document passed in must belong to the calling thread.

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct fz_document;

namespace brisvane {

// Orders paths by their exact text (unlike path's own comparison, "a//b" and "a/b" differ).
struct PathTextLess {
    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const
    {
        return a.native() < b.native();
    }
};

// Pages to leave out of each input, keyed by the input's path text exactly as in the input list;
// 0-based page indexes.
using PageExclusions = std::map<std::filesystem::path, std::set<int>, PathTextLess>;

// One output page: a file and its 0-based page index.
using PagePick = std::pair<std::filesystem::path, int>;

// One image placed over one page. The box runs from (x, y) to (x + width, y + height) in MuPDF's page
// coordinates: points, origin at the page's top-left corner, y growing downwards.
struct PlacedImage {
    int uid = 0; // the caller's identifier; not used here
    std::filesystem::path image_path;
    int page_index = 0; // 0-based
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// Every page of every input, input after input, in list order, into one new PDF. An empty list writes a
// PDF without pages. Checks each input (exists: "No existe el archivo: …", NotFound; opens; not encrypted:
// "El PDF está protegido con contraseña (no soportado aquí): …"; its page tree lists pages only, and holds
// readable pages unless it is a sound PDF without pages: "El árbol de páginas del PDF está dañado: …") and
// fails with the first failing input in list order. An input that changes while the merge reads it (cut,
// grown or rewritten in place) fails the merge: "El PDF cambió mientras se leía: …". The same checks hold
// for the other two merges. Many inputs are read a few at a time on threads of the call's own, joined
// before it returns.
void merge_pdfs(const std::vector<std::filesystem::path>& input_paths,
                const std::filesystem::path& output_path);

// For a process that ends as soon as its merge returns (the command line, which leaves through
// std::_Exit): from this call on, the merges (merge_pdfs, merge_pdfs_excluding_pages, merge_page_picks)
// leave their PDF objects to the system instead of freeing them, which on a large merge takes about as
// long as the writing. Input files are still closed before the output is renamed into place. Call it at
// start-up, never in a process that goes on working.
void leave_merge_memory_to_exit();

// As merge_pdfs, leaving out the pages listed for an input under its path text (indexes the file does
// not have are ignored). Fails when no page is left at all.
void merge_pdfs_excluding_pages(const std::vector<std::filesystem::path>& input_paths,
                                const PageExclusions& excluded, const std::filesystem::path& output_path);

// One output page per pick, in pick order. Each distinct path text is checked and read once, and its
// document kept for the whole operation; a page may be picked any number of times. Fails on an empty list and
// on an index outside the file's pages.
void merge_page_picks(const std::vector<PagePick>& picks, const std::filesystem::path& output_path);

// The PDF's pages followed by the pages of each image in list order (one per frame), saved with MuPDF's
// default options. Checks the PDF and every image exist before anything is opened.
void merge_pdf_with_images(const std::filesystem::path& pdf_path,
                           const std::vector<std::filesystem::path>& image_paths,
                           const std::filesystem::path& output_path);

// A copy of the PDF with the placed images drawn over its pages (see apply_placed_images_to_pdf_doc).
void apply_placed_images_to_pdf(const std::filesystem::path& pdf_path,
                                const std::vector<PlacedImage>& placements,
                                const std::filesystem::path& output_path);

// The same for a document already open in MuPDF on the calling thread; the document is left unchanged
// and stays open (the drawing happens on a copy made from its serialised bytes). Every placement is
// checked before anything is drawn. Images are drawn page group by page group, pages in the order of
// their first placement, each image scaled to fit its box with its proportions kept and centred in it.
void apply_placed_images_to_pdf_doc(fz_document* doc, const std::vector<PlacedImage>& placements,
                                    const std::filesystem::path& output_path);

// A safe PDF file name made from what the user typed: trimmed, without \ / : * ? " < > |, without
// trailing blanks and dots, "hoja" when nothing is left, with ".pdf" appended unless it ends so (any
// case). UTF-8 in and out. Never throws.
std::string pdf_file_name(const std::string& text);

// The path itself when nothing exists there, else the first of name_2.ext, name_3.ext, … (same folder)
// at which nothing exists. Reserves nothing. Throws PdfError::invalid when the file system cannot tell
// ("No se pudo comprobar la ruta: <path> (…)").
std::filesystem::path unique_path(const std::filesystem::path& path);

} // namespace brisvane
