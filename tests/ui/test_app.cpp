// SPDX-License-Identifier: AGPL-3.0-or-later
// The whole window start-up under the offscreen platform: with the dark palette saved, the palette is
// active before the opening animation exists, the animation hands over to the main window, and the
// application does not end in between. This test runs the real start-up function, so it has its own
// main: the application object is the one the start-up creates.

#include "app.h"
#include "controllers/shell.h"
#include "models/settings.h"
#include "views/splash.h"
#include "views/theme.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <fstream>

using namespace brisvane;

namespace {

int g_fallo = 0;      // the first check that failed (0: none)
bool g_visto = false; // the main window was seen on screen with the animation closed
bool g_oscuro_antes = false;

void fallar(int codigo, const char* texto)
{
    if (!g_fallo) {
        g_fallo = codigo;
        std::fprintf(stderr, "FAIL: %s\n", texto);
    }
    qApp->exit(codigo);
}

// Runs when the start-up creates the application object: watches the windows from the event loop.
void vigilar_arranque()
{
    auto* reloj = new QTimer(qApp);
    reloj->setInterval(10);
    QObject::connect(reloj, &QTimer::timeout, [] {
        Splash* splash = nullptr;
        MainWindow* ventana = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* s = qobject_cast<Splash*>(w))
                splash = s;
            if (auto* m = qobject_cast<MainWindow*>(w))
                ventana = m;
        }
        if (splash && !ventana && !g_oscuro_antes) {
            g_oscuro_antes = DARK;
            if (!DARK)
                fallar(2, "the saved dark palette is not active while the animation runs");
        }
        if (ventana && ventana->isVisible() && splash && !splash->isVisible()) {
            // Qt's own buttons speak Spanish, whatever the system's language.
            QMessageBox caja(QMessageBox::Question, "Brisvane", "¿Seguro?",
                             QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
            const QString botones =
                QStringList{caja.button(QMessageBox::Ok)->text(), caja.button(QMessageBox::Cancel)->text(),
                            caja.button(QMessageBox::Yes)->text(), caja.button(QMessageBox::No)->text()}
                    .join('|')
                    .remove('&');
            if (botones != "Aceptar|Cancelar|Sí|No") {
                std::fprintf(stderr, "buttons read: %s\n", qPrintable(botones));
                fallar(6, "Qt's standard buttons are not in Spanish");
                return;
            }
            g_visto = true;
            qApp->exit(0);
        }
    });
    reloj->start();
    // A guard against a start-up that never ends, not a measure of speed: under Wine the first start
    // of the Windows platform (its fonts above all) takes many seconds on a busy machine.
    QTimer::singleShot(60000, qApp, [] { fallar(3, "the main window did not open within 60 s"); });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(vigilar_arranque)

int main(int argc, char** argv)
{
    std::ofstream(settings_file(), std::ios::binary | std::ios::trunc) << R"({"oscuro": true})";
    // An English system: the program's Spanish does not depend on it.
    qputenv("LC_ALL", "en_US.UTF-8");
    qputenv("LANGUAGE", "en");
    const int estado = app::main(argc, argv);
    if (g_fallo)
        return g_fallo;
    if (!g_visto) {
        std::fprintf(stderr, "FAIL: the application ended before the main window was shown\n");
        return 4;
    }
    if (!g_oscuro_antes) {
        std::fprintf(stderr, "FAIL: the animation was never seen before the main window\n");
        return 5;
    }
    std::printf("PASS: start-up ends with the main window on screen and the animation closed (%d)\n", estado);
    return estado;
}
