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

    PdfError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

    Kind kind() const noexcept { return kind_; }

    static PdfError not_found(const std::string& message) { return {Kind::NotFound, message}; }
    static PdfError invalid(const std::string& message) { return {Kind::Invalid, message}; }

private:
    Kind kind_;
};

} // namespace brisvane
