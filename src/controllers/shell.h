// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The program's only lasting window: fixed 1280 × 720, one page at a time (the home page or a tool page),
// the update note line on top. Built once by open_main_window; UI thread only.

#include <QMainWindow>

#include <functional>
#include <map>

class QLabel;
class QVBoxLayout;

namespace brisvane {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Builds the window, shows the home page and starts the update watcher; does not show itself.
    MainWindow();

    // The update watcher's listener: shows `texto` in the note line, which then stays visible.
    void mostrar_actualizacion(const QString& texto);

    // Goes back to a new home page.
    void _show_home();
    // Opens a new page for a tool key ("visor", "eliminar", "unir", "dividir", "imprimir", "config");
    // any other key does nothing.
    void _open(const QString& key);
    // Replaces the shown page; the old one is removed at once and destroyed once control is back in the
    // event loop, so a page may ask for its own replacement from one of its handlers.
    void _set_page(QWidget* page);

    QWidget* page() const { return _page; }
    QLabel* nota() const { return _nota_actualizacion; }

private:
    // Starts the update watcher with mostrar_actualizacion as its listener.
    void iniciar_vigilancia();

    QWidget* stack;
    QVBoxLayout* _layout;
    QLabel* _nota_actualizacion;
    QWidget* _page = nullptr;
};

// Window titles of the tool keys, in the form "Brisvane — Unir PDF".
const std::map<QString, QString>& titulos_de_herramientas();

} // namespace brisvane
