// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The per-user data folder and the settings file ajustes.json. Nothing here throws; failures read as an
// empty settings object or are ignored on write. The settings file is used only from the UI thread;
// app_dir may be called from any thread.
//
// The small state files (this one and the updater's attempt file) are read with limits: a file above
// TAMANO_MAXIMO_ESTADO bytes, or nesting arrays and objects deeper than PROFUNDIDAD_MAXIMA, counts as
// malformed, so a damaged file can neither exhaust memory nor the stack. They are written through a
// temporary file renamed onto the old one, so a crash mid-write leaves the old file or the new one.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brisvane {

inline constexpr int PROFUNDIDAD_MAXIMA = 32;
inline constexpr std::uintmax_t TAMANO_MAXIMO_ESTADO = 1024 * 1024;

// APPDATA (else the home folder), then "Orbek Soft"/"Brisvane"; created with its parents on every call.
std::filesystem::path app_dir();
// app_dir() / "ajustes.json".
std::filesystem::path settings_file();

// The settings file's object; an empty object when it is missing, unreadable, malformed or not an object.
// Members whose value cannot be read (invalid UTF-8, a number out of range) are left out.
nlohmann::ordered_json _leer();
// Replaces the settings file with the object on one line ({"oscuro": true}), members in their order,
// non-ASCII escaped.
void _escribir(const nlohmann::ordered_json& data);

// Whether the dark palette is chosen: `oscuro` present with a true value in the broad sense.
bool load_dark();
// Records the dark-mode choice, keeping every other member in its place; a member whose value cannot be
// read is kept exactly as it stands in the file.
void save_dark(bool enabled);

// The one-line form of a JSON object used by the small state files: a blank after each colon and each
// comma between members, no indentation, non-ASCII as \u escapes.
std::string one_line_json(const nlohmann::ordered_json& data);
// A JSON text parsed with the nesting limit; nothing when it is not valid JSON (bad UTF-8 and numbers out
// of range included) or nests deeper than PROFUNDIDAD_MAXIMA.
std::optional<nlohmann::ordered_json> parse_small_json(std::string_view text);
// Reads a small state file as a JSON object (members as _leer takes them); an empty object on any failure.
nlohmann::ordered_json read_json_object(const std::filesystem::path& file);
// Replaces `file` with `text` through a temporary file in the same folder. False on any failure, which
// leaves the file as it was.
bool write_small_file(const std::filesystem::path& file, const std::string& text);

} // namespace brisvane
