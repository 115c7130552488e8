#include "app.h"

#include "controllers/shell.h"
#include "models/settings.h"
#include "platform/startup.h"
#include "views/icons.h"
#include "views/splash.h"
#include "views/theme.h"
#include "views/widgets.h"
#include "views/windowing.h"

#include <QApplication>
#include <QFont>

namespace brisvane::app {

int main(int argc, char** argv)
{
    platform::set_app_identity("OrbekSoft.Brisvane");
    platform::choose_toolkit_platform();
    QApplication::setDesktopSettingsAware(false);

    QApplication application(argc, argv);
    QApplication::setStyle("Fusion");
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
