// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Authenticode check of a downloaded installer. Qt-free; any thread. Never throws.

#include <array>
#include <filesystem>
#include <string>

namespace brisvane {

// True only when the system reports a valid Authenticode signature on `archivo` (checked without any user
// interface, revocation of the whole chain included), the subject of the certificate that signed it
// names `firmante` (UTF-8) exactly as both its common name and its organisation (every common name and
// organisation it holds, and at least one of each), and that certificate's SHA-256 thumbprint is accepted
// by `huellas` (see huella_admitida). The revocation check may ask the network and take long: call it
// from a worker thread. Where Authenticode does not exist nothing can
// be verified, so the answer there is always false: an unverified file must never be kept or run.
bool firma_valida(const std::filesystem::path& archivo, const std::string& firmante,
                  const std::string& huellas);

// Whether the list `huellas` accepts the certificate thumbprint `huella`. The list holds SHA-256
// thumbprints as 64 hexadecimal digits in either case, optionally with colons between the digit pairs,
// separated by blanks, commas or semicolons. An empty list accepts every certificate (test builds only:
// the configure step refuses a release build without a thumbprint); otherwise only a listed one is
// accepted, so a list of nothing but malformed entries accepts none.
bool huella_admitida(const std::array<unsigned char, 32>& huella, const std::string& huellas);

} // namespace brisvane
