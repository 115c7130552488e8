#pragma once

namespace brisvane::app {

// Starts the window application and returns the status of the toolkit's event loop.
int main(int argc, char** argv);

// Where the system lacks "Segoe UI" (Windows always has it; Wine and Linux do not), names DejaVu Sans in
// its place, from the program's fonts/ folder when the system has no copy either, so text is drawn in a
// sans-serif face and never as boxes. Call once the application object exists, before fonts are used.
void use_font_stand_in();

} // namespace brisvane::app
