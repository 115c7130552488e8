#pragma once

// The per-user data folder and the settings file ajustes.json. Nothing here throws; failures read as an
// empty settings object or are ignored on write. The settings file is used only from the UI thread;
// app_dir may be called from any thread.

#include <nlohmann/json.hpp>

#include <filesystem>

namespace brisvane {

// APPDATA (else the home folder), then "Orbek Soft"/"Brisvane"; created with its parents on every call.
std::filesystem::path app_dir();
// app_dir() / "ajustes.json".
std::filesystem::path settings_file();

// The settings file's object; an empty object when it is missing, unreadable, malformed or not an object.
nlohmann::ordered_json _leer();
// Rewrites the settings file on one line ({"oscuro": true}), members in their order, non-ASCII escaped.
void _escribir(const nlohmann::ordered_json& data);

// Whether the dark palette is chosen: `oscuro` present with a true value in the broad sense.
bool load_dark();
// Records the dark-mode choice, keeping every other member in its place.
void save_dark(bool enabled);

// The one-line form of a JSON object used by the small state files: a blank after each colon and each
// comma between members, no indentation, non-ASCII as \u escapes.
std::string one_line_json(const nlohmann::ordered_json& data);
// Reads a small state file as a JSON object; an empty object on any failure.
nlohmann::ordered_json read_json_object(const std::filesystem::path& file);

} // namespace brisvane
