// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// What a merged PDF keeps of its inputs besides the pages: annotations with working internal links, the
// outline (bookmarks) and the interactive form.
//
// A merge registers each input once with its place among the inputs, copies pages through copy_page()
// (inputs in any order) and calls finish() once every page is copied, before writing; an input none of
// whose pages will be copied any more may be finished before, with finish_input(). Then:
// - every copied page carries its own annotations (a page copied twice gets two independent sets);
// - an internal link (a /Dest or a /GoTo action, on a link or any other annotation, and in outline items)
//   points at its target's copy in the output, its first copy when the target was copied more than once;
//   named destinations are written out as explicit ones, so names of different inputs never meet; a link
//   whose target page was left out loses its target and keeps the rest; other actions (web addresses,
//   other files) are copied unchanged;
// - the output's outline holds each input's outline, input after input in the order of their places,
//   with titles, nesting, open or closed state, colour and style; an item whose target page
//   was left out keeps its title and children and loses only its target;
// - the output has one form holding every input's fields; fields of different inputs (or of two copies
//   of a page) that share a full name are renamed so they stay independent; /NeedAppearances is set when
//   any input asks for it, and the inputs' default resources are carried over.
//
// An input must stay open until it is finished: by finish_input() when that says so, else by finish().
// The file it reads must stay open until the output is written (QPDF reads copied stream data from it
// then). Works on one thread; no QPDF object is shared with another thread while it runs.

#include <cstddef>
#include <memory>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace brisvane {

class MergeFidelity {
public:
    explicit MergeFidelity(QPDF& out);
    ~MergeFidelity();
    MergeFidelity(const MergeFidelity&) = delete;
    MergeFidelity& operator=(const MergeFidelity&) = delete;

    // What read_ahead() gathered of an input for add_input().
    struct Ahead;

    // Reads from an input, ahead of the merge, the objects that finish() will need of it (its named
    // destinations, gathered in one table, and its outline; its pages' annotations are read with the
    // pages), so that a thread opening inputs ahead does that parsing while the merge copies the inputs
    // before it. Touches only `in`, so it may run on another thread than the merge, as long as nothing
    // else uses `in` meanwhile; what it returns goes with `in` to add_input().
    static std::shared_ptr<Ahead> read_ahead(QPDF& in);

    // Registers an input; its outline and its form fields come after those of inputs at lower places.
    // `ahead` is what read_ahead() returned for it, if it ran.
    void add_input(QPDF& in, std::size_t position, std::shared_ptr<Ahead> ahead = nullptr);

    // Copies a page of a registered input into the output document and returns the copy (not yet in the
    // page tree: the caller places it). Annotations follow in finish().
    QPDFObjectHandle copy_page(QPDF& in, QPDFObjectHandle page);

    // Finishes an input none of whose pages will be copied again: copies the annotations of its copied
    // pages and its outline. Returns whether that was all: then the input is no longer used here and its
    // document may be let go. An input with a form, or with a page copied twice, waits for finish().
    bool finish_input(QPDF& in);

    // Copies the annotations of every copied page, points links at the output's pages, builds the
    // outline and the form. Call once, after the last copy_page().
    void finish();

private:
    struct State;
    std::unique_ptr<State> s_;
};

} // namespace brisvane
