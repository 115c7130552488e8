// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app.h"

#include "controllers/shell.h"
#include "models/settings.h"
#include "platform/startup.h"
#include "views/icons.h"
#include "views/screen_fit.h"
#include "views/splash.h"
#include "views/theme.h"
#include "views/widgets.h"
#include "views/windowing.h"

#include "paths.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstring>

namespace brisvane::app {

namespace {

// Texts of Qt's file and print dialogs that its Spanish catalogue (as shipped for Qt 6.4) lacks. Asked
// after the catalogue, so a catalogue that has them wins.
class TextosPendientes : public QTranslator {
public:
    using QTranslator::QTranslator;
    // A QTranslator with no file loaded counts as empty, and installTranslator returns false for
    // an empty one.
    bool isEmpty() const override { return false; }

    QString translate(const char* context, const char* source, const char*, int) const override
    {
        struct Texto {
            const char* contexto;
            const char* original;
            const char* espanol;
        };
        static const Texto textos[] = {
            {"QAbstractFileIconProvider", "Drive", "Unidad"},
            {"QAbstractFileIconProvider", "Folder", "Carpeta"},
            {"QAbstractFileIconProvider", "File Folder", "Carpeta de archivos"},
            {"QAbstractFileIconProvider", "Shortcut", "Acceso directo"},
            {"QAbstractFileIconProvider", "Unknown", "Desconocido"},
            {"QPrintPropertiesWidget", "Advanced", "Avanzado"},
            {"QPrintPropertiesWidget", "There are conflicts in some options. Please fix them.",
             "Algunas opciones están en conflicto. Corríjalas, por favor."},
            {"QPrintSettingsOutput", "Double Sided Printing", "Impresión a doble cara"},
            {"QPrintSettingsOutput", "Off", "Desactivada"},
            {"QPrintSettingsOutput", "Long side binding", "Encuadernación por el lado largo"},
            {"QPrintSettingsOutput", "Short side binding", "Encuadernación por el lado corto"},
            {"QPrintSettingsOutput", "Pages", "Páginas"},
            {"QPrintSettingsOutput",
             "Specify pages or ranges separated by commas. Ranges are specified by two numbers separated by "
             "a hyphen. E.g: 3,5-7,9 prints pages 3, 5, 6, 7 and 9.",
             "Indique páginas o intervalos separados por comas. Un intervalo son dos números separados por "
             "un guion. Por ejemplo: 3,5-7,9 imprime las páginas 3, 5, 6, 7 y 9."},
        };
        if (!context || !source)
            return {};
        // Context and source must both match: "Off" is translated for QPrintSettingsOutput and
        // left alone for any other class.
        for (const Texto& t : textos)
            if (std::strcmp(t.contexto, context) == 0 && std::strcmp(t.original, source) == 0)
                return QString::fromUtf8(t.espanol);
        // A null string tells Qt that there is no translation here, so the source text is shown.
        return {};
    }
};

} // namespace

QString use_spanish()
{
    // A system in Mexican Spanish keeps its own regional formats; a German one gets those of
    // Spain.
    if (QLocale::system().language() != QLocale::Spanish)
        QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    // Qt asks the translator installed last first, so this one has to go in before the catalogue
    // to rank behind it.
    QCoreApplication::installTranslator(new TextosPendientes(QCoreApplication::instance()));
    const QString folders[] = {
        QDir(QString::fromStdU16String(resource_root().u16string())).filePath("translations"),
        QLibraryInfo::path(QLibraryInfo::TranslationsPath),
    };
    for (const QString& folder : folders) {
        auto* catalogo = new QTranslator(QCoreApplication::instance());
        // The first folder that yields a catalogue ends the search. The application object owns
        // that translator, which must outlive this function to keep working.
        if (catalogo->load("qtbase_es", folder) && QCoreApplication::installTranslator(catalogo))
            return catalogo->filePath();
        delete catalogo;
    }
    return {};
}

void use_font_stand_in()
{
    const QString family = QStringLiteral("Segoe UI");
    if (QFontDatabase::hasFamily(family))
        return;
    const QString stand_in = QStringLiteral("DejaVu Sans");
    if (!QFontDatabase::hasFamily(stand_in))
        for (const char* file : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"}) {
            const QString path = QString::fromStdU16String((resource_root() / "fonts" / file).u16string());
            if (QFileInfo::exists(path))
                QFontDatabase::addApplicationFont(path);
        }
    // Asked again because the font files may be absent or fail to load. Fonts still request "Segoe
    // UI"; Qt resolves the name to the substitute.
    if (QFontDatabase::hasFamily(stand_in))
        QFont::insertSubstitution(family, stand_in);
}

int main(int argc, char** argv)
{
    platform::set_app_identity("OrbekSoft.Brisvane");
    platform::choose_toolkit_platform();
    QApplication::setDesktopSettingsAware(false);

    QApplication application(argc, argv);
    QApplication::setStyle("Fusion");
    use_font_stand_in();
    QApplication::setFont(QFont("Segoe UI", 10));
    use_spanish();
    use_theme(load_dark());

    auto* tips = new TipFilter(&application);
    application.installEventFilter(tips);
    QApplication::setWindowIcon(icono_aplicacion());
    // Before the first window: where the main window would not fit a screen at the system's scale, the
    // program lowers its own scale there.
    fit_screens();
    close_boot_splash();

    auto* splash = new Splash([] { return new MainWindow; });
    bring_to_front(splash);
    keep_for_run(splash);
    return application.exec();
}

} // namespace brisvane::app
