// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The split tool: the user opens one PDF and sees its pages as a grid of cards; a side panel offers the
// way of splitting ("Por hoja", each page to a file of its own) with a small animated sketch of it, and
// "Descargar" writes every page to its own file in a chosen folder, named with a running number or by
// the user page after page. Questions and progress go through the page's loading overlay; dialogs and
// message boxes through views/dialogs. The page only reads its document and owns it (main thread only).

#include "platform/disk.h"
#include "views/chrome.h"

#include <QPointF>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <tuple>
#include <vector>

struct fz_document;

class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedLayout;

namespace brisvane {

class CardThumbs;

// Cards shown at most; the pages after them are split like all others.
inline constexpr int MAX_CARTAS = 120;

// Columns and card width of the grid for `shown` cards in a viewport `viewport` pixels wide. A viewport
// under 120 pixels (not laid out yet) counts as two thirds of the page's width `page_width`, at least 120.
// Up to 6 cards stand in one row. No cards count as one column, so nothing divides by zero.
std::pair<int, int> split_metrics(int viewport, int page_width, int shown);

// The status line: "{name}  ·  1 hoja." or "{name}  ·  {n} hojas.", with "  Se muestran 120." when not
// every page has a card.
QString estado_dividir(const QString& nombre, int paginas);

// Page `indice` (from 0) as a number of at least three digits: "001", …, "999", "1000".
QString numero_hoja(int indice);
// The file name base of page `indice` of the source `stem`: "{stem}_001".
QString base_hoja(const QString& stem, int indice);
// The "Mismo nombre" names for `count` pages of the source `stem`: "{stem}_001.pdf", ….
QStringList nombres_mismo(const QString& stem, int count);

// The grid spacing during the spread animation, from 4 pixels at 0 to 16 at 1.
int espaciado_reparto(double spread);

// The sketch's easing of time t (smoothstep: t² × (3 − 2t)).
double suavizado(double t);
// The top-left corner of sheet k (0, 1, 2) of the sketch in a W × H widget at eased time e: from a small
// fanned stack in the middle (e = 0) to three sheets side by side (e = 1).
QPointF posicion_hoja(int w, int h, int k, double e);

// Writes page `index` of `src` (a PDF of the calling thread) as a one-page PDF to `target`, copying the
// page with everything it refers to and its annotations (without what ties them to the rest of the source:
// popups, field chains, links to other pages), saved with MuPDF's default options through a temporary file
// beside the target. The file takes its name only once it reads back whole and its page has the source
// page's drawing digest (`digest`, from drawing_digests; computed here when not given). Throws PdfError
// with a Spanish text naming the file (MuPDF's or the system's text in parentheses); no partial file is
// left. The file and its name are on the disk when it returns, unless `durability` leaves that to the
// caller (platform::flush_to_disk_together), for a run of files.
void escribir_hoja(fz_document* src, int index, const std::filesystem::path& target, std::uint64_t digest,
                   platform::Durability durability = platform::Durability::now);
void escribir_hoja(fz_document* src, int index, const std::filesystem::path& target);

// What the warning of a failed split adds: how many of the files were written, and where, before the
// failure ("Se crearon {done} de {total} archivos en:\n{folder}"), or that none was.
QString texto_creados_antes(int done, int total, const QString& folder);

// Told before each file of dividir_hojas is written: its path, the files done counting this one, and the
// number of files.
using ProgresoDivision = std::function<void(const std::filesystem::path& target, int done, int total)>;

// The writing loop of a split: page i of `src` (for each i below names.size(), which must not exceed the
// page count) goes with escribir_hoja to unique_path(folder / pdf_file_name(names[i])), so no existing file
// is replaced, nor one written earlier in the same run. `progress`, when given, is called before each
// page. Returns the files written, in page order. Throws PdfError at the first page that cannot be
// written; the files written before it stay. A killed run leaves only complete files under their names,
// nothing hidden. The files and their names are put on the disk once, together, when the run ends (also
// when it fails), before it returns: one wait for the disk per run rather than two per file.
std::vector<std::filesystem::path> dividir_hojas(fz_document* src, const std::filesystem::path& folder,
                                                 const QStringList& names,
                                                 const ProgresoDivision& progress = {});

// The side panel's drawing of the chosen way of splitting: a hint while nothing is chosen, else three
// sheets that fan out of a stack into a numbered row (25 ticks of 16 ms), then stay.
class SplitSketch : public QWidget {
    Q_OBJECT

public:
    explicit SplitSketch(QWidget* parent = nullptr);

    // Draws `mode` from the start of its animation.
    void play(const QString& mode);

    const QString& mode() const { return _mode; }
    double time() const { return _t; }
    bool running() const { return _timer.isActive(); }

    void _tick();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _mode;
    double _t = 0.0;
    QTimer _timer;
};

class SplitPage : public ToolPage {
    Q_OBJECT

public:
    // `on_home` shows the home page; there is nothing unsaved to ask about.
    explicit SplitPage(std::function<void()> on_home, QWidget* parent = nullptr);
    ~SplitPage() override;

    void _open();
    void _soltar(const QStringList& rutas);
    void _usar(const QString& ruta);
    std::pair<int, int> _metrics(int shown) const;
    void _render();
    void _pick(const QString& mode);
    void _tick_spread();
    void _split();

    fz_document* doc = nullptr;
    QString path;
    QString _mode;
    std::optional<std::tuple<int, int, int>> _fit;
    QTimer _fit_timer;
    double _spread = 1.0;
    QTimer _spread_timer;

    QLabel* status;
    QStackedLayout* stage;
    QLabel* empty;
    QGridLayout* grid;
    QScrollArea* _scroll;
    QFrame* choice;
    SplitSketch* sketch;
    QPushButton* download;
    // The cards' thumbnails: those in view drawn with the grid, the others as they come into view or in
    // idle time.
    CardThumbs* _miniaturas;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _style_choice();
    void _style_download();
    void _cerrar();
    int _paginas() const;
};

} // namespace brisvane
