#pragma once

// The look of the PDF lists of the merge and mass print pages.

#include <QString>

namespace brisvane {

// The list style of the active palette (estilo_lista), read at the call.
QString pdf_list_style();

} // namespace brisvane
