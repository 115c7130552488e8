// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

namespace brisvane {

// The version of this build of the program.
inline constexpr const char* VERSION = "1.0.8";

// HTTPS address of the published version manifest (path /descargas/version.json on the update host). A
// build setting (BRISVANE_MANIFIESTO); the default names a reserved host that never answers.
extern const char* const MANIFIESTO;

} // namespace brisvane
