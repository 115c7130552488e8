#pragma once

// Authenticode check of a downloaded installer. Qt-free; any thread. Never throws.

#include <filesystem>
#include <string>

namespace brisvane {

// True only when the system reports a valid Authenticode signature on `archivo` (checked without any user
// interface, revocation of the whole chain included) and the subject of the certificate that signed it
// names `firmante` (UTF-8) exactly, as its common name or its organisation. Where Authenticode does not
// exist nothing can be verified, so the answer there is always false: an unverified file must never be
// kept or run.
bool firma_valida(const std::filesystem::path& archivo, const std::string& firmante);

} // namespace brisvane
