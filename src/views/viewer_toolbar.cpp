// SPDX-License-Identifier: AGPL-3.0-or-later
// The viewer's toolbar and the operations behind it: zoom by steps, typed value, wheel and pinch, fit to
// the width or the whole page, a quarter turn per document, text recognition of the current page, saving
// a copy of the current file and printing it.

#include "views/viewer.h"

#include "controllers/printing.h"
#include "models/mupdf.h"
#include "models/pdf_error.h"
#include "models/safe_output.h"
#include "models/written_pdf.h"
#include "views/dialogs.h"
#include "views/diseno.h"
#include "views/icons.h"
#include "views/overlay.h"
#include "views/page_sheet.h"
#include "views/theme.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>

namespace brisvane {

namespace fs = std::filesystem;
namespace {

// The caption: a text too long for its place ends in "…" instead of being cut off mid-letter. text()
// stays the whole text, which a selection copies; while a selection is shown the label paints as usual.
class Leyenda : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        const QRect caja = contentsRect();
        const QFontMetrics metricas(font());
        if (hasSelectedText() || metricas.horizontalAdvance(text()) <= caja.width()) {
            QLabel::paintEvent(event);
            return;
        }
        // Placed as the label places its own text (a line of ascent + descent, centred, on a whole pixel),
        // so a name does not move when it comes to be cut.
        const QFontMetricsF linea(font());
        const qreal alto = linea.ascent() + linea.descent();
        const qreal arriba = std::floor(caja.y() + std::max((caja.height() - alto) / 2, 0.0));
        QPainter p(this);
        p.setPen(palette().color(foregroundRole()));
        p.drawText(QPointF(caja.x(), arriba + linea.ascent()),
                   metricas.elidedText(text(), Qt::ElideRight, caja.width()));
    }
};

// Nearest integer, a half going to the even neighbour.
int round_even(double v)
{
    return static_cast<int>(std::nearbyint(v));
}

[[noreturn]] void fail(const QString& text)
{
    throw PdfError::invalid(text.toStdString());
}

} // namespace

int zoom_step(int zoom, int direction)
{
    if (direction > 0) {
        for (int step : ZOOM_STEPS)
            if (step > zoom)
                return step;
        return ZOOM_MAX;
    }
    for (auto it = ZOOM_STEPS.rbegin(); it != ZOOM_STEPS.rend(); ++it)
        if (*it < zoom)
            return *it;
    return ZOOM_MIN;
}

std::optional<int> typed_zoom(const QString& text)
{
    const QString digits = text.trimmed().remove(QLatin1Char('%')).trimmed();
    if (digits.isEmpty())
        return std::nullopt;
    for (const QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    // A run of digits too long for an int is as far beyond the limit as any other.
    bool ok = false;
    const qlonglong value = digits.toLongLong(&ok);
    if (!ok || value > ZOOM_MAX)
        return ZOOM_MAX;
    return static_cast<int>(value);
}

int wheel_zoom_change(int delta)
{
    if (delta == 0)
        return 0;
    const int change = round_even(delta / 120.0 * 8.0);
    if (change != 0)
        return change;
    return delta > 0 ? 1 : -1;
}

std::optional<int> pinch_zoom(int zoom, double value)
{
    if (!(std::abs(value) >= 0.001))
        return std::nullopt;
    const double z = zoom * (1.0 + value);
    // Far out of range either way comes to the same clamped zoom; it must not overflow an int first.
    if (!(z < 1e6))
        return ZOOM_MAX;
    if (!(z > -1e6))
        return ZOOM_MIN;
    return round_even(z);
}

int fit_zoom_for(double w, double h, int viewport_w, int viewport_h, bool whole_page)
{
    const double available_w = std::max(200, viewport_w - 60);
    const double available_h = std::max(200, viewport_h - 60);
    double z = available_w / (std::max(w, 1.0) * SCREEN_DPI) * 100.0;
    if (whole_page)
        z = std::min(z, available_h / (std::max(h, 1.0) * SCREEN_DPI) * 100.0);
    return std::clamp(static_cast<int>(std::trunc(z)), ZOOM_MIN, ZOOM_MAX);
}

QString copy_proposal(const QString& path)
{
    const QFileInfo info(path);
    return info.dir().filePath(info.completeBaseName() + "_copia.pdf");
}

void copy_file_safely(const QString& source, const QString& target, const std::vector<std::uint64_t>* digests)
{
    const QFileInfo from(source);
    const QFileInfo to(target);
    if (to.exists() && from.canonicalFilePath() == to.canonicalFilePath())
        fail(QString("«%1» y «%2» son el mismo archivo.").arg(source, target));
    // A file without any write permission is not replaced, as the other tools refuse it too (the bits
    // themselves: whether this user may write it anyway does not matter).
    if (to.isFile() && !(to.permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther)))
        fail(QString("El archivo es de solo lectura: %1").arg(target));
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        fail(QString("No se pudo leer el archivo: %1 (%2)").arg(source, in.errorString()));
    // The copy is the file as it is now, read whole: it is checked before anything is written.
    const QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError)
        fail(QString("No se pudo leer el archivo: %1 (%2)").arg(source, in.errorString()));
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const size_t size = static_cast<size_t>(bytes.size());
    if (digests)
        check_written_pdf(data, size, *digests, QFileInfo(target).fileName().toStdString());

    // Written under a hidden name beside the target, read back, and only then given the target's name:
    // the target is either its old self or the whole copy.
    // The folder is the one the user chose: it is not made anew when it has gone meanwhile.
    if (!to.dir().exists())
        fail(QString("No existe la carpeta: %1").arg(to.path()));
    const fs::path to_path(target.toStdU16String());
    SafeOutput out(to_path);
    const auto write_failed = [&](int error) {
        fail(QString("No se pudo escribir el archivo: %1 (%2)").arg(target, qt_error_string(error)));
    };
    std::FILE* file = out.stream();
    for (size_t done = 0; done < size;) {
        errno = 0;
        const size_t n = std::fwrite(data + done, 1, size - done, file);
        if (n == 0)
            write_failed(errno);
        done += n;
    }
    errno = 0;
    if (std::fflush(file) != 0)
        write_failed(errno);
    if (!out.holds(data, size))
        fail(QString("No se pudo escribir el archivo: %1 (lo leído del disco no es lo escrito)").arg(target));
    out.commit();
    // The copy takes the source's permission bits and times, as a copy of the file itself would.
    QFile::setPermissions(target, in.permissions());
    QFile copied(target);
    if (copied.open(QIODevice::Append)) {
        copied.setFileTime(in.fileTime(QFileDevice::FileAccessTime), QFileDevice::FileAccessTime);
        copied.setFileTime(in.fileTime(QFileDevice::FileModificationTime), QFileDevice::FileModificationTime);
    }
}

QFrame* ViewerPage::_build_toolbar()
{
    auto* bar = new QFrame;
    bar->setObjectName("pdfbar");
    bar->setFixedHeight(48);
    bar->setStyleSheet(QString("#pdfbar { background: %1; }"
                               "QLabel { color: %2; background: transparent; border: none; font-size: 13px; }"
                               "QLineEdit { background: %3; color: %4; border: 1px solid %5; border-radius: "
                               "%6px; font-size: 13px; font-weight: 600; padding: 0 4px; }"
                               "QLineEdit:focus { border: %7px solid %8; padding: 0 %9px; }")
                           .arg(BAR, BAR_TEXT, FIELD, INK, LINE)
                           .arg(RADIO)
                           .arg(FOCUS_RING)
                           .arg(AQUA)
                           .arg(5 - FOCUS_RING));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(4);

    row->addWidget(_tool_button(
        "‹", [this] { _step(-1); }, "PDF anterior (←)", 30, 20));
    row->addWidget(_tool_button(
        "›", [this] { _step(1); }, "PDF siguiente (→)", 30, 20));
    row->addSpacing(6);

    caption = new Leyenda("Selecciona un PDF");
    caption->setMinimumWidth(80);
    caption->setTextInteractionFlags(Qt::TextSelectableByMouse);
    caption->setCursor(Qt::IBeamCursor);
    // Cut rather than widening the bar.
    caption->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    caption->setStyleSheet(QString("color: %1; font-size: 13px; font-weight: 600;").arg(BAR_TEXT));
    row->addWidget(caption, 1);

    page_field = new QLineEdit;
    page_field->setFixedSize(40, 28);
    page_field->setValidator(new QIntValidator(1, 99999, page_field));
    page_field->setAlignment(Qt::AlignCenter);
    page_field->setAccessibleName("Página");
    connect(page_field, &QLineEdit::editingFinished, this, [this] { _on_page_text(); });
    row->addWidget(page_field);
    page_total = new QLabel("/ 0");
    row->addWidget(page_total);
    row->addWidget(_tool_rule());

    row->addWidget(_tool_button(
        "−", [this] { _zoom_step(-1); }, "Alejar", 30, 18));
    zoom_field = new QLineEdit("100%");
    zoom_field->setFixedSize(60, 28);
    zoom_field->setAlignment(Qt::AlignCenter);
    zoom_field->setAccessibleName("Zoom");
    connect(zoom_field, &QLineEdit::editingFinished, this, [this] { _on_zoom_text(); });
    row->addWidget(zoom_field);
    row->addWidget(_tool_button(
        "+", [this] { _zoom_step(1); }, "Acercar", 30, 18));
    row->addWidget(_tool_rule());

    fit_button = _tool_button(
        "↕", [this] { _toggle_fit(); }, "Ajustar a la página", 30, 16);
    row->addWidget(fit_button);
    row->addWidget(_tool_button(
        "↺", [this] { _rotate(); }, "Girar a la izquierda", 30, 17));
    row->addWidget(_tool_rule());

    row->addWidget(new IconButton(
        "text", "Reconocer el texto de la hoja", [this] { _extract_text(); }, "tool", 34));
    row->addStretch(1);
    row->addWidget(new IconButton(
        "download", "Guardar una copia del PDF", [this] { _save_copy(); }, "tool", 34));
    row->addWidget(new IconButton(
        "print", "Imprimir el PDF", [this] { _print(); }, "tool", 34));
    return bar;
}

QPushButton* ViewerPage::_tool_button(const QString& text, std::function<void()> slot, const QString& tip,
                                      int width, int size)
{
    auto* button = new QPushButton(text);
    button->setToolTip(tip);
    // Its text is a sign ("‹", "+", "↺"): a screen reader names it by its tooltip.
    button->setAccessibleName(tip);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(width, 32);
    button->setStyleSheet(QString("QPushButton { color: %1; background: transparent; border: none; "
                                  "border-radius: 4px; font-size: %2px; font-weight: 600; }"
                                  "QPushButton:hover { background: %3; color: %1; }")
                              .arg(BAR_TEXT)
                              .arg(size)
                              .arg(DARK ? AQUA : SELECT));
    connect(button, &QPushButton::clicked, this, [slot = std::move(slot)] { slot(); });
    return button;
}

QFrame* ViewerPage::_tool_rule()
{
    auto* rule = new QFrame;
    rule->setFixedWidth(17);
    auto* lay = new QHBoxLayout(rule);
    lay->setContentsMargins(8, 0, 8, 0);
    auto* line = new QFrame;
    line->setFixedSize(1, 22);
    line->setStyleSheet(QString("background: %1; border: none;").arg(BAR_TEXT));
    lay->addWidget(line);
    return rule;
}

void ViewerPage::_set_zoom(int value)
{
    value = std::clamp(value, ZOOM_MIN, ZOOM_MAX);
    fit_mode.clear();
    zoom_field->setText(QString("%1%").arg(value));
    if (value == zoom)
        return;
    zoom = value;
    _zoom_timer->start(ZOOM_DELAY);
}

void ViewerPage::_refresh_zoom()
{
    _zoom_timer->stop();
    _pages_key.reset();
    _show_current();
}

void ViewerPage::_zoom_step(int direction)
{
    _set_zoom(zoom_step(zoom, direction));
}

void ViewerPage::_on_zoom_text()
{
    if (const std::optional<int> value = typed_zoom(zoom_field->text()))
        _set_zoom(*value);
    else
        zoom_field->setText(QString("%1%").arg(zoom));
}

int ViewerPage::_fit_zoom(ViewerDocument& doc)
{
    const std::vector<QRectF>& bounds = _page_bounds(doc);
    const QRectF& b = bounds[std::min(page_index, doc.pages - 1)];
    const bool turned = _rotation() % 180 != 0;
    const double w = turned ? b.height() : b.width();
    const double h = turned ? b.width() : b.height();
    const QWidget* view = page_scroll->viewport();
    const bool whole = fit_mode == "pagina";
    int z = fit_zoom_for(w, h, view->width(), view->height(), whole);
    // Sheets taller together than the viewport bring up its vertical scroll bar, which takes its width
    // from the viewport: fit to the narrower viewport at once instead of after the sheets are built.
    const QScrollBar* bar = page_scroll->verticalScrollBar();
    if (!bar->isVisible() && page_scroll->verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded) {
        double tall = 0;
        for (const QRectF& page : bounds) {
            const double pw = turned ? page.height() : page.width();
            const double ph = turned ? page.width() : page.height();
            tall += sheet_width(pw, z) * ph / std::max(pw, 1.0);
            if (tall > view->height())
                break;
        }
        if (tall > view->height())
            z = fit_zoom_for(w, h, view->width() - bar->sizeHint().width(), view->height(), whole);
    }
    return z;
}

void ViewerPage::_toggle_fit()
{
    fit_mode = fit_mode == "ancho" ? "pagina" : "ancho";
    if (fit_mode == "ancho") {
        fit_button->setText("↕");
        fit_button->setToolTip("Ajustar a la página");
        fit_button->setAccessibleName(fit_button->toolTip());
    } else {
        fit_button->setText("↔");
        fit_button->setToolTip("Ajustar al ancho");
        fit_button->setAccessibleName(fit_button->toolTip());
    }
    _refresh_zoom();
}

void ViewerPage::_zoom_by_wheel(int delta)
{
    if (delta == 0)
        return;
    _set_zoom(zoom + wheel_zoom_change(delta));
}

void ViewerPage::_zoom_by_factor(double value)
{
    if (const std::optional<int> z = pinch_zoom(zoom, value))
        _set_zoom(*z);
}

void ViewerPage::_rotate()
{
    if (sel < 0 || sel >= static_cast<int>(docs.size()))
        return;
    rotations[sel] = (_rotation() + 270) % 360;
    _refresh_zoom();
}

void ViewerPage::_save_copy()
{
    if (sel < 0 || sel >= static_cast<int>(docs.size())) {
        information(this, "Selecciona un PDF para guardar.");
        return;
    }
    const QString source = docs[sel].path;
    const QString target = save_file(this, "Guardar copia", copy_proposal(source), "PDF (*.pdf)");
    if (target.isEmpty())
        return;
    try {
        // The copy must draw every page as the document shown does.
        std::vector<int> pages(static_cast<size_t>(docs[sel].pages));
        for (size_t i = 0; i < pages.size(); ++i)
            pages[i] = static_cast<int>(i);
        const std::vector<std::uint64_t> digests = drawing_digests(docs[sel].doc.get(), pages);
        copy_file_safely(source, target, &digests);
    } catch (const std::exception& e) {
        warning(this, "No se pudo guardar.\n" +
                          reason_for(e, QString("No se pudo leer %1").arg(QFileInfo(source).fileName())));
        return;
    }
    information(this, "Guardado en:\n" + target);
}

void ViewerPage::_print()
{
    if (sel < 0 || sel >= static_cast<int>(docs.size())) {
        information(this, "Selecciona un PDF para imprimir.");
        return;
    }
    launch_print(this, *this, {PrintItem{docs[sel].path, _rotation()}}, docs[sel].pages, "Imprimiendo");
}

bool ViewerPage::_copy_selection()
{
    const PageSheet* sheet = _sheet(page_index);
    if (!sheet)
        return false;
    const QString text = sheet->selected_text();
    if (text.isEmpty())
        return false;
    QGuiApplication::clipboard()->setText(text);
    return true;
}

void ViewerPage::_extract_text()
{
    if (sel < 0 || sel >= static_cast<int>(docs.size())) {
        information(this, "Selecciona un PDF para extraer el texto.");
        return;
    }
    if (page_index < 0 || page_index >= _sheet_count())
        return;
    const int index = page_index;
    // A sheet that scrolling has not reached yet is drawn now, so its text layer is known.
    _ensure_content(index);
    PageSheet* sheet = _sheet(index);
    if (sheet->words().empty()) {
        LoadingOverlay* alert = overlay();
        alert->start("Leyendo el texto", QString("Reconociendo la hoja %1…").arg(index + 1));
        WordList words;
        try {
            const mu::Page page(mu::load_page(docs[sel].doc.get(), index));
            words = ocr_words(page.get(), sheet->width(), _built_rotation);
        } catch (const std::exception& e) {
            alert->finish();
            warning(this, "No se pudo leer el texto de la hoja.\n" +
                              reason_for(e, QString("No se pudo leer la hoja %1 de %2")
                                                .arg(index + 1)
                                                .arg(QFileInfo(docs[sel].path).fileName())));
            return;
        }
        // The words stay with the sheet until the next rebuild, also if it is released and drawn again.
        _recognized[index] = words;
        sheet->set_words(std::move(words));
        alert->finish();
    }
    if (sheet->words().empty()) {
        information(this, "No se encontró texto en esta hoja.");
        return;
    }
    sheet->setFocus();
    hint->setText("Arrastra sobre la hoja para subrayar el texto. Ctrl+C o clic derecho lo copia.");
}

} // namespace brisvane
