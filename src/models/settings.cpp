#include "models/settings.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace brisvane {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

fs::path app_dir()
{
    fs::path base;
    if (const char* appdata = std::getenv("APPDATA"); appdata && *appdata) {
        base = fs::u8path(appdata);
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = fs::u8path(home);
    } else if (const char* profile = std::getenv("USERPROFILE"); profile && *profile) {
        base = fs::u8path(profile);
    }
    fs::path dir = base / "Orbek Soft" / "Brisvane";
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

fs::path settings_file()
{
    return app_dir() / "ajustes.json";
}

std::string one_line_json(const ordered_json& data)
{
    if (data.is_object()) {
        std::string out = "{";
        bool first = true;
        for (const auto& [key, value] : data.items()) {
            if (!first)
                out += ", ";
            first = false;
            out += ordered_json(key).dump(-1, ' ', true);
            out += ": ";
            out += one_line_json(value);
        }
        return out + "}";
    }
    if (data.is_array()) {
        std::string out = "[";
        bool first = true;
        for (const auto& value : data) {
            if (!first)
                out += ", ";
            first = false;
            out += one_line_json(value);
        }
        return out + "]";
    }
    return data.dump(-1, ' ', true, ordered_json::error_handler_t::replace);
}

ordered_json read_json_object(const fs::path& file)
{
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            return ordered_json::object();
        std::stringstream text;
        text << in.rdbuf();
        ordered_json data = ordered_json::parse(text.str(), nullptr, false);
        if (data.is_discarded() || !data.is_object())
            return ordered_json::object();
        return data;
    } catch (...) {
        return ordered_json::object();
    }
}

ordered_json _leer()
{
    return read_json_object(settings_file());
}

void _escribir(const ordered_json& data)
{
    try {
        const std::string text = one_line_json(data);
        std::ofstream out(settings_file(), std::ios::binary | std::ios::trunc);
        if (out)
            out << text;
    } catch (...) {
    }
}

namespace {

bool truthy(const ordered_json& v)
{
    switch (v.type()) {
    case ordered_json::value_t::boolean:
        return v.get<bool>();
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned:
    case ordered_json::value_t::number_float:
        return v.get<double>() != 0.0;
    case ordered_json::value_t::string:
    case ordered_json::value_t::array:
    case ordered_json::value_t::object:
        return !v.empty() && !(v.is_string() && v.get_ref<const std::string&>().empty());
    default:
        return false;
    }
}

} // namespace

bool load_dark()
{
    const ordered_json data = _leer();
    const auto it = data.find("oscuro");
    return it != data.end() && truthy(*it);
}

void save_dark(bool enabled)
{
    ordered_json data = _leer();
    data["oscuro"] = enabled;
    _escribir(data);
}

} // namespace brisvane
