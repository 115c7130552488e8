// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// What the system's print dialog can do. Free of Qt.

namespace brisvane::platform {

// Whether the system's print dialog needs an installed printer to open at all: on Windows it does not
// open without one (and says nothing), elsewhere Qt's own dialog offers printing to a file.
bool print_dialog_needs_a_printer() noexcept;

} // namespace brisvane::platform
