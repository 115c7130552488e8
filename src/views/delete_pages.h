// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The delete-pages tool: the user opens one PDF, marks pages in a grid of thumbnail cards beside a large
// view of the current sheet, removes the marked pages from the document held in memory ("Suprimir" or the
// Delete key) and writes the shortened document to a file of their choice. Removals reach the disk only
// by saving; until then the page asks before anything would discard them.
//
// The page owns its MuPDF document (main thread only) and closes it when it opens another file, when it
// saves and when it is destroyed. Dialogs and message boxes go through views/dialogs.

#include "views/chrome.h"

#include <QFrame>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

struct fz_document;

class QLabel;
class QGridLayout;
class QPushButton;
class QScrollArea;
class QStackedLayout;

namespace brisvane {

class CardThumbs;

// Columns of the card grid, cards shown at most, a card's width and a thumbnail's width, in pixels.
inline constexpr int _COLUMNAS = 3;
inline constexpr int MAX_TARJETAS = 120;
inline constexpr int ANCHO_TARJETA = 176;
inline constexpr int ANCHO_MINIATURA = 150;

// The status line: "{name}  ·  {pages} pág.  ·  {marked} marcadas.  {pending}", the pending part telling
// whether removals wait to be saved.
QString estado_eliminar(const QString& nombre, int paginas, int marcadas, bool pendiente);
// The status line right after a removal.
QString estado_quitadas(int quitadas, int quedan);
// The remove button's text: "Suprimir (n)" while n pages are marked, else "Suprimir".
QString texto_suprimir(int marcadas);
// A card's caption: "Pág. n", with "  ·  eliminar" when the page is marked.
QString pie_tarjeta(int indice, bool marcada);
// A card's border and background colours: marked before current before any other.
std::pair<QString, QString> colores_tarjeta(bool marcada, bool actual);
// The path the save dialog proposes: beside `ruta`, its stem followed by "_sin_paginas.pdf".
QString propuesta_guardar(const QString& ruta);

// Writes `doc` as a complete new PDF (garbage collection level 4, deflate-compressed streams) to a
// hidden temporary file in the target's folder and moves it onto `target` in one step, so the target is
// never left half-written and saving over the file `doc` was opened from works.
//
// `doc` is the caller's document and is replaced: once the temporary file is complete the old document is
// closed (so it holds no file that the move would replace) and `doc` becomes the edited document, read
// from the written bytes and tied to no file. After a successful move it becomes the target opened anew
// with mu::abrir_pdf, read whole into memory (or stays the edited one if the target cannot be read back).
// Before the file takes its name, the written bytes are read back (check_written_pdf: every page as the
// document draws it) and so is the temporary file. Throws PdfError (a library's text flagged as such, see
// PdfError::from_library): before the temporary file is complete `doc` is unchanged; when the move fails
// `doc` is the edited document, the temporary file is gone and the target keeps its old contents. `progress`,
// when given, is told (done, total) as each of the steps begins: reading what the pages draw, writing,
// checking what was written, and putting it on the disk.
void escribir_sin_paginas(fz_document*& doc, const std::filesystem::path& target,
                          const std::function<void(int done, int total)>& progress = {});

// Documents of more pages than this take about a second or more to save: the page shows its overlay
// meanwhile.
inline constexpr int LONG_SAVE_PAGES = 400;

// The large view of the current sheet, beside the card grid. It shows the page of a document it does
// not own; the page tells it when the document changes.
class _VistaHoja : public QWidget {
    Q_OBJECT

public:
    explicit _VistaHoja(QWidget* parent = nullptr);

    // Forgets the document and shows the hint text.
    void limpiar();
    // Shows page `indice` (clamped to the document's pages) of `doc`, rendered anew: at once, or with
    // `luego` in the next turn of the event loop (after a grid that was slow to draw).
    void mostrar(fz_document* doc, int indice, bool luego = false);
    // Page `indice` of the document shown is known not to draw: it shows as a blank sheet untried.
    void fallida(int indice) { _fallidas.insert(indice); }

    fz_document* documento() const { return _doc; }
    int indice() const { return _indice; }
    int ancho() const { return _ancho; }
    QLabel* titulo() const { return _titulo; }
    QLabel* hoja() const { return _hoja; }
    QScrollArea* desplazamiento() const { return _scroll; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _pintar();

    fz_document* _doc = nullptr;
    int _indice = 0;
    int _ancho = 0;
    // Pages of `_doc` that could not be drawn (damaged, or too slow); forgotten with the document (limpiar).
    std::set<int> _fallidas;
    QLabel* _titulo;
    QLabel* _vacio;
    QScrollArea* _scroll;
    QLabel* _hoja;
};

// One thumbnail card of the grid; a press of any mouse button calls its callback.
class _TarjetaHoja : public QFrame {
    Q_OBJECT

public:
    _TarjetaHoja(std::function<void()> al_pulsar, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::function<void()> _al_pulsar;
};

class DeletePage : public ToolPage {
    Q_OBJECT

public:
    // `on_home` shows the home page; the back button calls it after _discard() agreed.
    explicit DeletePage(std::function<void()> on_home, QWidget* parent = nullptr);
    ~DeletePage() override;

    void _open();
    void _soltar(const QStringList& rutas);
    void _usar(const QString& ruta);
    void _toggle(int index);
    void _remove();
    void _save();
    void _write(const QString& target);
    bool _discard();
    void _leave();
    void _style_actions();
    void _render();

    fz_document* doc = nullptr;
    QString path;
    std::set<int> marked;
    int _hoja = 0;
    bool dirty = false;

    QLabel* status;
    QPushButton* remove_button;
    QPushButton* save_button;
    QGridLayout* grid;
    QStackedLayout* stage;
    QLabel* empty;
    _VistaHoja* _vista;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void _cerrar();
    int _paginas() const;
    // Forgets the kept thumbnails and cards; called whenever the held document or its pages change.
    void _olvidar_hojas();
    void _vaciar_rejilla();
    void _estilo_rejilla();
    void _crear_tarjetas(int shown);

    std::function<void()> _go_home;

public:
    // The cards' thumbnails: those in view drawn with the grid, the others as they come into view or in
    // idle time, and kept until the pages change.
    CardThumbs* _miniaturas;

private:
    // The cards in the grid, one per page from the first, while they show the pages of `doc` as it is,
    // with the state (its look) and caption each was given: a redraw then only restyles the cards whose look
    // changed (a mark, the current sheet, the palette).
    struct _Tarjeta {
        _TarjetaHoja* marco;
        QLabel* pie;
        QString estilo;
        QString texto;
    };
    std::vector<_Tarjeta> _tarjetas;
};

} // namespace brisvane
