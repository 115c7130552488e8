#include "app.h"

#include <QApplication>
#include <QWidget>

namespace brisvane::app {

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle("Brisvane");
    window.resize(1280, 720);
    window.show();
    return application.exec();
}

} // namespace brisvane::app
