// SPDX-License-Identifier: AGPL-3.0-or-later
#include "cli.h"

#include "models/pdf.h"
#include "models/pdf_error.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace brisvane {

namespace fs = std::filesystem;

namespace {

fs::path path_from_utf8(const std::string& text)
{
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_of(const fs::path& p)
{
    const std::u8string u = p.u8string();
    return {u.begin(), u.end()};
}

// CLI11's usage line names only the positional arguments; this one also shows the required option with
// its placeholder: "Usage: brisvane [OPTIONS] -o OUTPUT inputs...".
class UsageFormatter : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App* app, std::string name) const override
    {
        std::string out =
            get_label("Usage") + ":" + (name.empty() ? "" : " ") + name + " [" + get_label("OPTIONS") + "]";
        for (const CLI::Option* opt :
             app->get_options([](const CLI::Option* o) { return o->nonpositional(); }))
            if (opt->get_required())
                out += " " +
                       (opt->get_snames().empty() ? "--" + opt->get_lnames().front()
                                                  : "-" + opt->get_snames().front()) +
                       " " + opt->get_type_name();
        for (const CLI::Option* opt :
             app->get_options([](const CLI::Option* o) { return o->get_positional(); }))
            out += " " + make_option_usage(opt);
        return out + "\n";
    }
};

// The parser's complaint in Spanish, naming the argument it is about. `extras` are the arguments it did
// not recognise, which are named first.
std::string spanish_problem(const CLI::ParseError& e, const std::vector<std::string>& extras)
{
    if (!extras.empty()) {
        std::string list;
        for (const std::string& x : extras)
            list += (list.empty() ? "" : " ") + x;
        return (extras.size() > 1 ? "Argumentos no reconocidos: " : "Argumento no reconocido: ") + list;
    }
    const std::string text = e.what();
    const auto before = [&](const std::string& mark) {
        const auto at = text.find(mark);
        return at == std::string::npos ? text : text.substr(0, at);
    };
    if (dynamic_cast<const CLI::RequiredError*>(&e))
        return "Falta el argumento obligatorio " + before(" is required");
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        const std::string name = before(":");
        if (text.ends_with(" missing")) { // "--output: 1 required OUTPUT missing"
            std::string type = text.substr(0, text.size() - 8);
            type = type.substr(type.rfind(' ') + 1);
            return "Falta el valor " + type + " de " + name;
        }
        if (text.find("At Most") != std::string::npos)
            return name + " admite un solo valor";
        return "Número de valores no válido para " + name;
    }
    return "Argumentos no válidos (" + text + ")";
}

} // namespace

int run_cli(int argc, char** argv)
{
    CLI::App app("Une PDFs locales en un solo archivo.",
                 argc > 0 ? fs::path(argv[0]).filename().string() : "brisvane");
    const auto formatter = std::make_shared<UsageFormatter>();
    formatter->label("Usage", "Uso");
    formatter->label("OPTIONS", "OPCIONES");
    formatter->label("Positionals", "Argumentos");
    formatter->label("REQUIRED", "OBLIGATORIO");
    formatter->column_width(36);
    app.formatter(formatter);
    app.option_defaults()->group("Opciones");
    app.set_help_flag("-h,--help", "Muestra esta ayuda y termina");
    // On Windows CLI11 would read "/name" as an option; the options are -o and --output on every system,
    // and an argument starting with "/" is a path.
    app.allow_windows_style_options(false);
    std::string output;
    std::vector<std::string> inputs;
    app.add_option("-o,--output", output, "Ruta del PDF resultante")->required()->type_name("OUTPUT");
    app.add_option("inputs", inputs, "PDFs a unir (en el orden deseado)")
        ->required()
        ->expected(1, -1)
        ->type_name("PDF");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e); // help on standard output, status 0
    } catch (const CLI::ParseError& e) {
        // An unrecognised argument is named even when a required one is missing too ("--gui x").
        std::cerr << formatter->make_usage(&app, app.get_name()) << spanish_problem(e, app.remaining())
                  << std::endl;
        return 2;
    }

    std::vector<fs::path> input_paths;
    input_paths.reserve(inputs.size());
    for (const std::string& in : inputs)
        input_paths.push_back(path_from_utf8(in));
    const fs::path output_path = path_from_utf8(output);
    try {
        merge_pdfs(input_paths, output_path);
    } catch (const PdfError& e) {
        std::cerr << "Error: " << e.what() << std::endl;
        return 1;
    } catch (const std::exception& e) { // out of memory, or the like
        std::cerr << "Error: No se pudo escribir el archivo: " << output << " (" << e.what() << ")"
                  << std::endl;
        return 1;
    }

    std::error_code ec;
    fs::path shown = fs::canonical(output_path, ec);
    if (ec)
        shown = fs::absolute(output_path, ec).lexically_normal();
    std::cout << "Listo: " << utf8_of(shown) << std::endl;
    return 0;
}

} // namespace brisvane
