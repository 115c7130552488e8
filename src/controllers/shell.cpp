// SPDX-License-Identifier: AGPL-3.0-or-later
#include "controllers/shell.h"

#include "controllers/actualizacion.h"

#include "views/delete_pages.h"
#include "views/diseno.h"
#include "views/home.h"
#include "views/icons.h"
#include "views/merge.h"
#include "views/print_mass.h"
#include "views/settings_page.h"
#include "views/split.h"
#include "views/theme.h"
#include "views/viewer.h"
#include "views/windowing.h"

#include <QLabel>
#include <QVBoxLayout>

namespace brisvane {
namespace {

// Builds the page of a tool key, with the callback that goes home; null for any other key.
QWidget* crear_pagina(const QString& key, const std::function<void()>& home)
{
    if (key == "visor")
        return new ViewerPage(home);
    if (key == "eliminar")
        return new DeletePage(home);
    if (key == "dividir")
        return new SplitPage(home);
    if (key == "imprimir")
        return new PrintPage(home);
    if (key == "unir")
        return new MergePage(home);
    if (key == "config")
        return new SettingsPage(home);
    return nullptr;
}

} // namespace

const std::map<QString, QString>& titulos_de_herramientas()
{
    static const std::map<QString, QString> titulos{
        {"visor", "Brisvane — Visor masivo"},
        {"eliminar", "Brisvane — Eliminar páginas"},
        {"unir", "Brisvane — Unir PDF"},
        {"dividir", "Brisvane — Dividir PDF"},
        {"imprimir", "Brisvane — Imprimir masivo"},
        {"config", "Brisvane — Configuración"},
    };
    return titulos;
}

MainWindow::MainWindow()
{
    setWindowTitle("Brisvane");
    setStyleSheet(QString("QMainWindow { background: %1; }").arg(CANVAS));
    setFixedSize(VENTANA_ANCHO, VENTANA_ALTO);
    setWindowIcon(icono_aplicacion());

    stack = new QWidget(this);
    _layout = new QVBoxLayout(stack);
    _layout->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(stack);

    _nota_actualizacion = new QLabel(stack);
    _nota_actualizacion->setWordWrap(true);
    // Its texts carry what a server sent (a version): shown as they are, never read as markup.
    _nota_actualizacion->setTextFormat(Qt::PlainText);
    _nota_actualizacion->setStyleSheet(
        QString("color: %1; background: %2; padding: 8px 16px;").arg(MUTED, CANVAS));
    // Hidden, the label takes no room in the layout, so the page fills the window until the first
    // text arrives.
    _nota_actualizacion->hide();
    _layout->addWidget(_nota_actualizacion);

    _show_home();
    // Comes last because the watcher may call its listener at once, and the listener writes to the
    // note label.
    iniciar_vigilancia();
}

void MainWindow::iniciar_vigilancia()
{
    vigilar(this, [this](const QString& texto) { mostrar_actualizacion(texto); });
}

void MainWindow::mostrar_actualizacion(const QString& texto)
{
    _nota_actualizacion->setText(texto);
    _nota_actualizacion->show();
}

void MainWindow::_set_page(QWidget* page)
{
    if (_page) {
        _layout->removeWidget(_page);
        _page->hide();
        _page->deleteLater();
    }
    _page = page;
    // The stretch of 1 gives the page all the height that the note line leaves.
    _layout->addWidget(_page, 1);
    _page->setFocus();
    aparecer(_page);
}

void MainWindow::_show_home()
{
    setWindowTitle("Brisvane");
    _set_page(new HomePage([this](const QString& key) { _open(key); }));
}

void MainWindow::_open(const QString& key)
{
    const auto& titulos = titulos_de_herramientas();
    const auto it = titulos.find(key);
    if (it == titulos.end())
        return;
    QWidget* page = crear_pagina(key, [this] { _show_home(); });
    if (!page)
        return;
    // The title changes after the page has been built, so a key without a page leaves both title
    // and page as they were.
    setWindowTitle(it->second);
    _set_page(page);
}

} // namespace brisvane
