// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <stdexcept>
#include <string>

namespace brisvane {

// The one error type of PDF work. `what()` is the Spanish text shown to the user unchanged; `kind()` tells
// a missing file from an invalid request or document. Errors of MuPDF, QPDF and the file system arrive as
// Kind::Invalid; the operations of models/pdf put the component's own text after a Spanish lead naming
// the file.
class PdfError : public std::runtime_error {
public:
    enum class Kind { NotFound, Invalid };

    PdfError(Kind kind, const std::string& message, bool from_library = false)
        : std::runtime_error(message), kind_(kind), from_library_(from_library)
    {}

    Kind kind() const noexcept { return kind_; }
    // Whether what() is a library's own text (MuPDF's, in English) that no Spanish lead introduces yet:
    // whoever shows it puts one before it, naming the file.
    bool from_library() const noexcept { return from_library_; }

    static PdfError not_found(const std::string& message) { return {Kind::NotFound, message}; }
    static PdfError invalid(const std::string& message) { return {Kind::Invalid, message}; }
    static PdfError library(const std::string& message) { return {Kind::Invalid, message, true}; }

private:
    Kind kind_;
    bool from_library_;
};

// The text to show for `e`: a library's own text in parentheses behind `lead` (a Spanish sentence that
// names the file, without its full stop), else what() as it is.
inline std::string shown_text(const PdfError& e, const std::string& lead)
{
    return e.from_library() ? lead + " (" + e.what() + ")." : std::string(e.what());
}

} // namespace brisvane
