// SPDX-License-Identifier: AGPL-3.0-or-later
#include "models/settings.h"

#include "models/safe_output.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

namespace brisvane {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

fs::path app_dir()
{
    fs::path base;
    // A variable that is set but empty counts as unset and the next one is tried. With none of the
    // three, base stays empty and the folder is relative to the working directory.
    if (const char* appdata = std::getenv("APPDATA"); appdata && *appdata) {
        base = fs::u8path(appdata);
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = fs::u8path(home);
    } else if (const char* profile = std::getenv("USERPROFILE"); profile && *profile) {
        base = fs::u8path(profile);
    }
    fs::path dir = base / "Orbek Soft" / "Brisvane";
    std::error_code ec;
    // A failure is dropped here and the path returned anyway; it shows later, when a file in the
    // folder is opened or written.
    fs::create_directories(dir, ec);
    return dir;
}

fs::path settings_file()
{
    return app_dir() / "ajustes.json";
}

// Recursive, because the library's own compact form puts no blanks after colons and commas:
// {"a":[1,2]} comes out as {"a": [1, 2]}. Its depth is that of the data.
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
    // Invalid UTF-8 inside a string value becomes the replacement character instead of throwing.
    return data.dump(-1, ' ', true, ordered_json::error_handler_t::replace);
}

std::optional<ordered_json> parse_small_json(std::string_view text)
{
    try {
        // Refusing an element only removes it from its parent, so the outer value could still look
        // complete. This flag remembers that the limit was passed and makes the whole result void.
        bool hondo = false;
        const ordered_json::parser_callback_t vigia = [&hondo](int profundidad, ordered_json::parse_event_t,
                                                               ordered_json&) {
            if (profundidad > PROFUNDIDAD_MAXIMA)
                hondo = true;
            // What lies deeper is not even built.
            return !hondo;
        };
        // The final false turns syntax errors into a discarded value instead of an exception; the
        // catch is for the rest, such as memory running out.
        ordered_json data = ordered_json::parse(text.begin(), text.end(), vigia, false);
        if (hondo || data.is_discarded())
            return std::nullopt;
        return data;
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

// One member of a state file's object as it stands in the file.
struct Miembro {
    std::optional<std::string> clave;  // the key, when it reads as a JSON string
    std::optional<ordered_json> valor; // the value, when it reads as JSON (with the limits)
    std::string texto;                 // the member's own text, written back as it is when not understood
};

bool blanco(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Splits the text of a JSON object into its members without understanding their values, so that one
// unreadable value (invalid UTF-8, a number out of range) costs only that member. Anything that is not
// an object of "key": value members, or that nests deeper than the limit, gives nothing. No recursion.
class Miembros {
public:
    // Keeps only a view, so the text must outlive this object. The position is not reset, so
    // leer() is good for one call.
    explicit Miembros(std::string_view s) : s_(s) {}

    // For {"a": 1, "b": x} this gives two members: a with the value 1, and b without a value but
    // with the text "b": x kept.
    std::optional<std::vector<Miembro>> leer()
    {
        // A UTF-8 byte order mark is stepped over; it is not part of a member, so a rewritten file
        // has none.
        if (s_.substr(0, 3) == "\xEF\xBB\xBF")
            i_ = 3;
        saltar();
        if (!es('{'))
            return std::nullopt;
        ++i_;
        saltar();
        std::vector<Miembro> out;
        if (es('}')) {
            ++i_;
        } else {
            for (;;) {
                saltar();
                const size_t inicio = i_;
                if (!es('"') || !cadena())
                    return std::nullopt;
                const std::string_view clave = s_.substr(inicio, i_ - inicio);
                saltar();
                if (!es(':'))
                    return std::nullopt;
                ++i_;
                saltar();
                const size_t desde = i_;
                if (!valor())
                    return std::nullopt;
                Miembro m;
                m.texto = std::string(s_.substr(inicio, i_ - inicio));
                // The key's slice still has its quotes, so it parses as a JSON string and its
                // escapes are decoded before names are compared. Without a readable key the value
                // is not parsed, since such a member can only be copied back.
                if (const auto k = parse_small_json(clave); k && k->is_string())
                    m.clave = k->get<std::string>();
                if (m.clave)
                    m.valor = parse_small_json(s_.substr(desde, i_ - desde));
                out.push_back(std::move(m));
                saltar();
                // After a comma the loop demands another key, so a trailing comma, as in {"a":
                // 1,}, makes the whole text count as malformed.
                if (es(',')) {
                    ++i_;
                    continue;
                }
                if (es('}')) {
                    ++i_;
                    break;
                }
                return std::nullopt;
            }
        }
        saltar();
        if (i_ != s_.size())
            return std::nullopt;
        return out;
    }

private:
    bool es(char c) const { return i_ < s_.size() && s_[i_] == c; }
    void saltar()
    {
        while (i_ < s_.size() && blanco(s_[i_]))
            ++i_;
    }
    // From an opening quote to past its closing one.
    bool cadena()
    {
        ++i_;
        while (i_ < s_.size()) {
            const char c = s_[i_++];
            if (c == '\\') {
                // The character after a backslash is skipped unseen, so an escaped quote does not
                // end the string.
                if (i_ >= s_.size())
                    return false;
                ++i_;
            } else if (c == '"') {
                return true;
            }
        }
        return false;
    }
    // Past one value: a string, an array or object up to its matching bracket, or a bare word.
    bool valor()
    {
        if (es('"'))
            return cadena();
        if (es('{') || es('[')) {
            // The opening bracket is counted inside the loop: [[1]] goes 1, 2, 3, 2, 1 and ends
            // there. Kinds of bracket are not matched, so [1} passes as one value and
            // parse_small_json then refuses it.
            int profundidad = 1; // the file's object itself
            while (i_ < s_.size()) {
                const char c = s_[i_];
                if (c == '"') {
                    if (!cadena())
                        return false;
                    // Strings are passed whole, so brackets inside them do not count.
                    continue;
                }
                ++i_;
                if (c == '{' || c == '[') {
                    if (++profundidad > PROFUNDIDAD_MAXIMA)
                        return false;
                } else if ((c == '}' || c == ']') && --profundidad == 1) {
                    return true;
                }
            }
            return false;
        }
        // The word is not judged here: 1e999 passes and fails only when parsed. An empty word, as
        // in {"a": }, rejects the object.
        const size_t inicio = i_;
        while (i_ < s_.size() && !blanco(s_[i_]) && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ']' &&
               s_[i_] != '{' && s_[i_] != '[' && s_[i_] != '"')
            ++i_;
        return i_ > inicio;
    }

    std::string_view s_;
    size_t i_ = 0;
};

// A state file's text, when it exists and is within the size limit.
std::optional<std::string> leer_texto(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    // One byte more than the limit is requested, so a file that is too large shows by filling it,
    // without asking for its size.
    std::string text(static_cast<size_t>(TAMANO_MAXIMO_ESTADO) + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    // A file shorter than the buffer sets the end and fail bits, so only bad() tells of a real
    // read error.
    if (in.bad() || text.size() > TAMANO_MAXIMO_ESTADO)
        return std::nullopt;
    return text;
}

// The members of a state file; none when it is missing, too large or malformed.
std::vector<Miembro> miembros_de(const fs::path& file)
{
    try {
        if (const auto text = leer_texto(file)) {
            if (auto miembros = Miembros(*text).leer())
                return std::move(*miembros);
        }
    } catch (...) {
    }
    return {};
}

std::string texto_de(const std::vector<Miembro>& miembros)
{
    std::string out = "{";
    bool first = true;
    for (const Miembro& m : miembros) {
        if (!first)
            out += ", ";
        first = false;
        // Understood members are rendered from valor, not texto, so changing valor is enough to
        // change what is written.
        if (m.clave && m.valor)
            out += ordered_json(*m.clave).dump(-1, ' ', true) + ": " + one_line_json(*m.valor);
        else
            out += m.texto;
    }
    return out + "}";
}

} // namespace

ordered_json read_json_object(const fs::path& file)
{
    try {
        ordered_json data = ordered_json::object();
        for (const Miembro& m : miembros_de(file)) {
            // When a key is repeated the last readable value wins, in the place of the first.
            if (m.clave && m.valor)
                data[*m.clave] = *m.valor;
        }
        return data;
    } catch (...) {
        return ordered_json::object();
    }
}

bool write_small_file(const fs::path& file, const std::string& text)
{
    try {
        SafeOutput out(file);
        {
            // The inner block closes the stream before commit() renames the file. On the early
            // return the stream also closes first, and then the destructor of out removes the
            // temporary file.
            std::ofstream o(out.temp_path(), std::ios::binary | std::ios::trunc);
            o << text;
            // Flushing brings out write errors still held in the buffer, such as a full disk,
            // before the test.
            o.flush();
            if (!o)
                return false;
        }
        out.commit();
        return true;
    } catch (...) {
        return false;
    }
}

ordered_json _leer()
{
    return read_json_object(settings_file());
}

void _escribir(const ordered_json& data)
{
    // write_small_file reports failure by its result, ignored here; the catch is for building the
    // path and the text.
    try {
        write_small_file(settings_file(), one_line_json(data));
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
        // The library's empty() is false for every string, even "", so strings need their own
        // test. The text "false" counts as true.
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
    try {
        // A missing or malformed file gives an empty list, and the new file then holds this member
        // alone.
        std::vector<Miembro> miembros = miembros_de(settings_file());
        bool puesto = false;
        for (Miembro& m : miembros) {
            // Repeated keys are all set, so whichever a reader takes, the answer is the same. An
            // unreadable old value is replaced too, as only the key has to be readable.
            if (m.clave == "oscuro") {
                m.valor = enabled;
                puesto = true;
            }
        }
        if (!puesto)
            miembros.push_back(Miembro{"oscuro", ordered_json(enabled), {}});
        write_small_file(settings_file(), texto_de(miembros));
    } catch (...) {
    }
}

} // namespace brisvane
