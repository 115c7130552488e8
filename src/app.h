// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QString>

namespace brisvane::app {

// Starts the window application and returns the status of the toolkit's event loop.
int main(int argc, char** argv);

// Makes Qt's own buttons and dialogs ("Aceptar", "Cancelar", the file and print dialogs) Spanish, whatever
// the system's language: loads Qt's Spanish catalogue qtbase_es.qm from the program's translations folder
// (where the Windows build ships it) or else from Qt's own, adds the few texts that catalogue lacks, and
// makes Spanish the default locale (dates and file types in the dialogs) unless the system's already is.
// Call once the application object exists. Returns the catalogue loaded, or an empty text when none was
// found (Qt's texts then stay English).
QString use_spanish();

// Where the system lacks "Segoe UI" (Windows always has it; Wine and Linux do not), names DejaVu Sans in
// its place, from the program's fonts/ folder when the system has no copy either, so text is drawn in a
// sans-serif face and never as boxes. Call once the application object exists, before fonts are used.
void use_font_stand_in();

} // namespace brisvane::app
