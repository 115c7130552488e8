// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The version of a Windows executable as its own version resource states it (the fixed file version of
// VS_VERSIONINFO). Read from the file's bytes by this code on every system, with every offset checked
// against the file, so a damaged or hostile file gives nothing rather than a wrong answer. Qt-free; any
// thread. Never throws.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace brisvane {

// The four numbers of the fixed file version (major, minor, build, revision); nothing when the file is no
// PE image or holds no readable version resource.
std::optional<std::array<std::uint16_t, 4>> version_de_ejecutable(const std::filesystem::path& archivo);

} // namespace brisvane
