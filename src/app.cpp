#include "app.h"

#include "controllers/shell.h"
#include "models/settings.h"
#include "platform/startup.h"
#include "views/icons.h"
#include "views/splash.h"
#include "views/theme.h"
#include "views/widgets.h"
#include "views/windowing.h"

#include "paths.h"

#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>

namespace brisvane::app {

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
    use_theme(load_dark());

    auto* tips = new TipFilter(&application);
    application.installEventFilter(tips);
    QApplication::setWindowIcon(icono_aplicacion());
    close_boot_splash();

    auto* splash = new Splash([] { return new MainWindow; });
    bring_to_front(splash);
    keep_for_run(splash);
    return application.exec();
}

} // namespace brisvane::app
