#include "cli.h"

#include "models/pdf.h"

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

} // namespace

int run_cli(int argc, char** argv)
{
    CLI::App app("Une PDFs locales en un solo archivo.",
                 argc > 0 ? fs::path(argv[0]).filename().string() : "brisvane");
    const auto formatter = std::make_shared<UsageFormatter>();
    app.formatter(formatter);
    // On Windows CLI11 would read "/name" as an option; the options are -o and --output on every system,
    // and an argument starting with "/" is a path.
    app.allow_windows_style_options(false);
    std::string output;
    std::vector<std::string> inputs;
    app.add_option("-o,--output", output, "Ruta del PDF resultante")->required()->type_name("OUTPUT");
    app.add_option("inputs", inputs, "PDFs a unir (en el orden deseado)")->required()->expected(1, -1);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e); // help on standard output, status 0
    } catch (const CLI::ParseError& e) {
        // An unrecognised argument is named even when a required one is missing too ("--gui x").
        const std::vector<std::string> extras = app.remaining();
        const std::string problem = extras.empty() ? e.what() : CLI::ExtrasError(extras).what();
        std::cerr << formatter->make_usage(&app, app.get_name()) << problem << std::endl;
        return 2;
    }

    std::vector<fs::path> input_paths;
    input_paths.reserve(inputs.size());
    for (const std::string& in : inputs)
        input_paths.push_back(path_from_utf8(in));
    const fs::path output_path = path_from_utf8(output);
    try {
        merge_pdfs(input_paths, output_path);
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << std::endl;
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
