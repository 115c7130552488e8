// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/delete_pages.h"

#include "paths.h"

#include "models/mupdf.h"
#include "models/safe_output.h"
#include "models/written_pdf.h"
#include "views/accessibility.h"
#include "views/card_thumbs.h"
#include "views/dialogs.h"
#include "views/diseno.h"
#include "views/icons.h"
#include "views/overlay.h"
#include "views/render.h"
#include "views/soltar.h"
#include "views/theme.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <string>
#include <tuple>

namespace brisvane {

namespace fs = std::filesystem;

namespace {

// A page's sheet, or an empty pixmap when the page cannot be drawn (a damaged page, or one that takes
// longer than the rendering budget): the page stays listed and the rest of the document remains usable.
QPixmap dibujo(fz_document* doc, int indice, int ancho)
{
    try {
        mu::Page page(mu::load_page(doc, indice));
        // A label paints its picture whole, again and again: in Qt's own layout.
        return rgb32_pixmap(page_pixmap(page.get(), ancho));
    } catch (const std::exception&) {
        return {};
    }
}

// A blank sheet of the size page `indice` would have `ancho` pixels wide (an A4 page when even its size
// cannot be read, or cannot be shown).
QPixmap hoja_en_blanco(fz_document* doc, int indice, int ancho)
{
    QRectF bounds(0, 0, 595, 842);
    try {
        const fz_rect b = mu::page_bounds(doc, indice);
        bounds = QRectF(QPointF(b.x0, b.y0), QPointF(b.x1, b.y1));
    } catch (const std::exception&) {
    }
    return blank_page_pixmap(bounds, ancho);
}

// A card's state, which picks its look from the grid's style sheet: marked before current before any other.
QString estado_tarjeta(bool marcada, bool actual)
{
    return marcada ? QStringLiteral("marcada") : actual ? QStringLiteral("actual") : QStringLiteral("normal");
}

// The look of the grid and of its cards in each state: one style sheet for all cards, parsed once, instead of
// one per card.
QString estilo_rejilla()
{
    QString sheet = QString("#eliminarRejilla { background: %1; }").arg(CANVAS);
    for (const auto& [estado, marcada, actual] :
         {std::tuple{"normal", false, false}, std::tuple{"actual", false, true},
          std::tuple{"marcada", true, false}}) {
        const auto [borde, fondo] = colores_tarjeta(marcada, actual);
        sheet += QString("#tarjetaHoja[estado=\"%1\"] { border: 2px solid %2; background: %3; color: %4;"
                         " border-radius: 0px; }")
                     .arg(estado, borde, fondo, INK);
    }
    return sheet +
           QString("#tarjetaHoja QLabel { border: none; color: %1; background: transparent; }").arg(INK);
}

} // namespace

QString estado_eliminar(const QString& nombre, int paginas, int marcadas, bool pendiente)
{
    const QString aviso = pendiente ? "Los cambios todavía no están guardados."
                                    : "Marca hojas y pulsa Suprimir para quitarlas de la vista.";
    return QString("%1  ·  %2 pág.  ·  %3 marcadas.  %4").arg(nombre).arg(paginas).arg(marcadas).arg(aviso);
}

QString estado_quitadas(int quitadas, int quedan)
{
    return QString("Se quitaron %1 páginas de la vista. Quedan %2. Pulsa Guardar cuando termines.")
        .arg(quitadas)
        .arg(quedan);
}

QString texto_suprimir(int marcadas)
{
    return marcadas > 0 ? QString("Suprimir (%1)").arg(marcadas) : QString("Suprimir");
}

QString pie_tarjeta(int indice, bool marcada)
{
    return QString("Pág. %1").arg(indice + 1) + (marcada ? "  ·  eliminar" : "");
}

std::pair<QString, QString> colores_tarjeta(bool marcada, bool actual)
{
    if (marcada)
        return {MARK, MARK_FILL};
    if (actual)
        return {AQUA, SELECT};
    return {LINE, CARD};
}

QString propuesta_guardar(const QString& ruta)
{
    const QFileInfo info(ruta);
    return QDir(info.path()).filePath(info.completeBaseName() + "_sin_paginas.pdf");
}

void escribir_sin_paginas(fz_document*& doc, const fs::path& target,
                          const std::function<void(int done, int total)>& progress)
{
    const auto step = [&](int done) {
        if (progress)
            progress(done, 4);
    };
    pdf_document* pdf = mu::call(pdf_document_from_fz_document, doc);
    if (!pdf)
        throw PdfError::invalid("El documento no es un PDF.");
    SafeOutput out(target);
    const std::string shown = utf8(target.filename());
    // What each page draws, as the user sees it now: the written file must draw every page alike.
    std::vector<int> pages(static_cast<size_t>(mu::call(fz_count_pages, doc)));
    for (size_t i = 0; i < pages.size(); ++i)
        pages[i] = static_cast<int>(i);
    step(0);
    const std::vector<std::uint64_t> digests = drawing_digests(doc, pages);
    step(1);
    pdf_write_options opts = pdf_default_write_options;
    opts.do_incremental = 0;
    opts.do_garbage = 4;
    opts.do_compress = 1;
    // A file encrypted with an owner password only opens without one, and MuPDF holds its objects
    // decrypted; written without its encryption, its streams are written decrypted too (kept encrypted,
    // they would be copied as they are stored, with no key left to read them: blank pages).
    opts.do_encrypt = PDF_ENCRYPT_NONE;
    const mu::Buffer bytes = mu::write_pdf_to_buffer(pdf, opts);
    unsigned char* data = nullptr;
    const size_t size = mu::call(fz_buffer_storage, bytes.get(), &data);
    step(2);
    check_written_pdf(data, size, digests, shown);
    step(3);
    {
        mu::Output file = mu::output_to_stream(out.stream());
        mu::call(fz_write_buffer, file.get(), bytes.get());
        mu::call(fz_close_output, file.get());
    }
    if (!out.holds(data, size))
        throw PdfError::invalid("No se pudo escribir el archivo: " + shown +
                                " (lo leído del disco no es lo escrito)");
    mu::Document edited = mu::open_document(bytes.get(), "pdf");

    // The temporary file is complete. The old document is closed before the move, since it may hold the
    // very file the move replaces; from here on the caller holds the edited document, which depends on no
    // file, so a failed move loses none of the removals.
    fz_drop_document(mu::ctx(), doc);
    doc = edited.release();
    out.commit();

    // The file is written; the page goes on with it as read back (or, if that fails, with the same pages
    // from memory), independent of the file like any document it opens.
    mu::PdfAbierto saved = mu::abrir_pdf(utf8(target));
    if (saved.doc) {
        fz_drop_document(mu::ctx(), doc);
        doc = saved.doc.release();
    }
}

// ---------------------------------------------------------------------------------------------------------

_VistaHoja::_VistaHoja(QWidget* parent) : QWidget(parent)
{
    setObjectName("vistaHoja");
    setAttribute(Qt::WA_StyledBackground, true);
    setMinimumWidth(380);
    setStyleSheet(QString("#vistaHoja { background: %1; border: none; border-left: 1px solid %2; }"
                          "#vistaHoja QLabel { background: transparent; border: none; }")
                      .arg(STAGE, LINE));

    auto* capas = new QVBoxLayout(this);
    capas->setContentsMargins(16, 16, 16, 16);
    capas->setSpacing(10);

    _titulo = new QLabel("Vista de la hoja");
    _titulo->setStyleSheet(QString("color: %1; font-size: 13px;").arg(MUTED));
    capas->addWidget(_titulo);

    _vacio = new QLabel("Aquí verás la hoja que elijas.");
    _vacio->setAlignment(Qt::AlignCenter);
    _vacio->setWordWrap(true);
    _vacio->setStyleSheet(QString("color: %1; font-size: 14px;").arg(MUTED));
    capas->addWidget(_vacio, 1);

    _scroll = new QScrollArea;
    _scroll->setObjectName("vistaScroll");
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setFocusPolicy(Qt::NoFocus);
    _scroll->setWidgetResizable(true);
    _scroll->setStyleSheet(
        QString("QScrollArea#vistaScroll { border: none; background: %1; }"
                "QScrollBar:vertical { width: 10px; background: %1; border: none; margin: 0; }"
                "QScrollBar::handle:vertical { background: %2; border-radius: 4px; min-height: 32px; }"
                "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical"
                " { height: 0px; width: 0px; border: none; background: none; }"
                "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
            .arg(STAGE, AQUA));
    _scroll->viewport()->setStyleSheet(QString("background: %1;").arg(STAGE));
    auto* contenido = new QWidget;
    contenido->setObjectName("vistaContenido");
    contenido->setStyleSheet(QString("#vistaContenido { background: %1; }").arg(STAGE));
    auto* columna = new QVBoxLayout(contenido);
    columna->setContentsMargins(0, 0, 0, 0);
    _hoja = new QLabel;
    _hoja->setStyleSheet("background: transparent; border: none;");
    columna->addWidget(_hoja, 0, Qt::AlignHCenter | Qt::AlignTop);
    columna->addStretch(1);
    _scroll->setWidget(contenido);
    _scroll->hide();
    // The sheet is rendered for the viewport's width; when the vertical scroll bar then appears for it, the
    // viewport narrows and the sheet is rendered again, so no horizontal scroll bar shows (see eventFilter).
    _scroll->viewport()->installEventFilter(this);
    capas->addWidget(_scroll, 1);
}

bool _VistaHoja::eventFilter(QObject* watched, QEvent* event)
{
    // Only a narrowing renders again: a sheet rendered for a narrower viewport still fits, and reacting to
    // widening could flip the scroll bar on and off for ever for a sheet that just fits without it.
    if (watched == _scroll->viewport() && event->type() == QEvent::Resize) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        if (resize->size().width() < resize->oldSize().width())
            _pintar();
    }
    return QWidget::eventFilter(watched, event);
}

void _VistaHoja::limpiar()
{
    _doc = nullptr;
    _fallidas.clear();
    _ancho = 0;
    _hoja->clear();
    _titulo->setText("Vista de la hoja");
    _scroll->hide();
    _vacio->show();
}

void _VistaHoja::mostrar(fz_document* doc, int indice, bool luego)
{
    _doc = doc;
    int paginas = 0;
    try {
        paginas = mu::call(fz_count_pages, doc);
    } catch (const std::exception&) {
        paginas = 0;
    }
    _indice = std::clamp(indice, 0, std::max(0, paginas - 1));
    _ancho = 0;
    _vacio->hide();
    _scroll->show();
    _titulo->setText(QString("Pág. %1 de %2").arg(_indice + 1).arg(paginas));
    if (luego)
        QTimer::singleShot(0, this, [this] { _pintar(); }); // paints whatever it shows by then
    else
        _pintar();
}

void _VistaHoja::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    _pintar();
}

void _VistaHoja::_pintar()
{
    if (!_doc || _scroll->isHidden())
        return;
    const int ancho = std::max(160, _scroll->viewport()->width() - 8);
    if (std::abs(ancho - _ancho) < 8)
        return;
    _ancho = ancho;
    // A page that could not be drawn is not tried again on every redraw; it shows as a blank sheet.
    QPixmap sheet;
    if (!_fallidas.count(_indice))
        sheet = dibujo(_doc, _indice, ancho);
    if (sheet.isNull()) {
        _fallidas.insert(_indice);
        sheet = hoja_en_blanco(_doc, _indice, ancho);
    }
    _hoja->setPixmap(sheet);
}

// ---------------------------------------------------------------------------------------------------------

_TarjetaHoja::_TarjetaHoja(std::function<void()> al_pulsar, QWidget* parent)
    : QFrame(parent), _al_pulsar(std::move(al_pulsar))
{}

void _TarjetaHoja::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (_al_pulsar)
        _al_pulsar();
}

// ---------------------------------------------------------------------------------------------------------

DeletePage::DeletePage(std::function<void()> on_home, QWidget* parent)
    : ToolPage("Eliminar páginas", on_home,
               "Marca las hojas, pulsa Suprimir para quitarlas de la vista y después Guardar.", parent),
      _go_home(std::move(on_home))
{
    actions->addWidget(new IconButton(
        "folder", "Abrir PDF", [this] { _open(); }, "header", 36));
    QObject::disconnect(_back, &QPushButton::clicked, nullptr, nullptr);
    connect(_back, &QPushButton::clicked, this, [this] { _leave(); });
    bind_keys([this] { _open(); }, [this] { _save(); });

    status = new QLabel;
    status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    status->setWordWrap(false);
    // One line that is cut at the window's edge: a long file name must not widen the page.
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status->setStyleSheet(QString("color: %1; background: transparent; border: none;"
                                  " padding: 14px 16px 8px 16px;")
                              .arg(MUTED));
    status->hide();
    root->addWidget(status);

    auto* medio = new QWidget;
    auto* fila = new QHBoxLayout(medio);
    fila->setContentsMargins(0, 0, 0, 0);
    fila->setSpacing(0);

    const CardStage cartas =
        card_stage("eliminar", "Abre un PDF y marca las hojas que quieres quitar.", QMargins(16, 0, 16, 16));
    QWidget* escenario = cartas.escenario;
    stage = cartas.stage;
    empty = cartas.vacio;
    grid = cartas.grid;

    _miniaturas = new CardThumbs(cartas.scroll, this);
    _vista = new _VistaHoja;
    fila->addWidget(escenario, 3);
    fila->addWidget(_vista, 2);
    root->addWidget(medio, 1);

    auto* pie = new QHBoxLayout;
    pie->setContentsMargins(16, 8, 20, 16);
    pie->setSpacing(10);
    pie->addStretch(1);
    remove_button = new QPushButton("Suprimir");
    remove_button->setToolTip(
        "Quita de la vista las hojas marcadas. También funciona con la tecla Suprimir.");
    remove_button->setCursor(Qt::PointingHandCursor);
    remove_button->setFixedHeight(42);
    remove_button->setMinimumWidth(168);
    remove_button->setIconSize(QSize(20, 20));
    connect(remove_button, &QPushButton::clicked, this, [this] { _remove(); });
    pie->addWidget(remove_button);
    save_button = new QPushButton("Guardar");
    save_button->setToolTip("Guarda el PDF ya sin las páginas eliminadas.");
    save_button->setCursor(Qt::PointingHandCursor);
    save_button->setFixedHeight(42);
    save_button->setMinimumWidth(140);
    save_button->setIconSize(QSize(20, 20));
    connect(save_button, &QPushButton::clicked, this, [this] { _save(); });
    pie->addWidget(save_button);
    root->addLayout(pie);

    aceptar_soltar(
        this, [this](const QStringList& rutas) { _soltar(rutas); }, false);
    setFocusPolicy(Qt::StrongFocus);
    _style_actions();
}

DeletePage::~DeletePage()
{
    _cerrar();
}

void DeletePage::_cerrar()
{
    _olvidar_hojas();
    _vista->limpiar();
    if (doc)
        fz_drop_document(mu::ctx(), doc);
    doc = nullptr;
}

void DeletePage::_olvidar_hojas()
{
    _miniaturas->set_document(nullptr);
    _vista->limpiar();
    _tarjetas.clear();
}

int DeletePage::_paginas() const
{
    if (!doc)
        return 0;
    try {
        return mu::call(fz_count_pages, doc);
    } catch (const std::exception&) {
        return 0;
    }
}

void DeletePage::_open()
{
    if (!_discard())
        return;
    const QString file = open_file(this, "Abrir PDF", "PDF (*.pdf)");
    if (!file.isEmpty())
        _usar(file);
}

void DeletePage::_soltar(const QStringList& rutas)
{
    QStringList pdfs;
    for (const QString& ruta : rutas)
        pdfs += pdfs_de(ruta, false);
    if (pdfs.isEmpty())
        return;
    if (_discard())
        _usar(pdfs.first());
}

void DeletePage::_usar(const QString& ruta)
{
    _cerrar();
    // Until a file is held the page shows its empty state; the old marks and removals went with the
    // closed document.
    path.clear();
    marked.clear();
    _hoja = 0;
    dirty = false;

    // A file that cannot be used shows the page's empty state, and the user reads why.
    mu::PdfAbierto abierto = mu::abrir_pdf(ruta.toUtf8().toStdString());
    const bool protegido = abierto.protegido;
    if (abierto.doc) {
        doc = abierto.doc.release();
        path = ruta;
    }
    _style_actions();
    _render();
    if (protegido)
        warning(this, "Este PDF está protegido con contraseña.");
    else if (!abierto.error.empty())
        warning(this, open_failure_text(ruta, abierto.error));
}

void DeletePage::_toggle(int index)
{
    _hoja = index;
    if (!marked.erase(index))
        marked.insert(index);
    _render();
    setFocus();
}

void DeletePage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete) {
        _remove();
        event->accept();
        return;
    }
    ToolPage::keyPressEvent(event);
}

void DeletePage::showEvent(QShowEvent* event)
{
    ToolPage::showEvent(event);
    setFocus();
}

void DeletePage::_remove()
{
    if (!doc) {
        information(this, "Abre primero un PDF.");
        return;
    }
    if (marked.empty()) {
        information(this, "Marca al menos una página y luego pulsa Suprimir.");
        return;
    }
    if (static_cast<int>(marked.size()) >= _paginas()) {
        warning(this, "Tiene que quedar al menos una página.");
        return;
    }
    const int removed = static_cast<int>(marked.size());
    pdf_document* pdf = mu::call(pdf_document_from_fz_document, doc);
    // The pages after the first one removed move to lower indices.
    _olvidar_hojas();
    QString error;
    // From the highest index down, so the indices still to delete stay valid.
    while (!marked.empty()) {
        const int i = *marked.rbegin();
        try {
            mu::call(pdf_delete_page, pdf, i);
        } catch (const std::exception& e) {
            error = reason_for(
                e, QString("No se pudo quitar la hoja %1 de %2").arg(i + 1).arg(QFileInfo(path).fileName()));
            break;
        }
        marked.erase(i);
        dirty = true;
    }
    if (!error.isEmpty()) {
        // A damaged page tree: what was deleted stays deleted (and unsaved); the marks left are the pages
        // still there.
        _style_actions();
        _render();
        warning(this, "No se pudieron quitar todas las páginas.\n" + error);
        setFocus();
        return;
    }
    _style_actions();
    _render();
    status->setText(estado_quitadas(removed, _paginas()));
    setFocus();
}

void DeletePage::_save()
{
    if (!doc || path.isEmpty()) {
        information(this, "Abre primero un PDF.");
        return;
    }
    if (!dirty) {
        information(this, "Primero quita páginas con Suprimir. Después se guardan.");
        return;
    }
    const QString target =
        save_file(this, "Guardar sin las páginas eliminadas", propuesta_guardar(path), "PDF (*.pdf)");
    if (target.isEmpty())
        return;
    try {
        _write(target);
    } catch (const std::exception& e) {
        warning(this, "No se pudo guardar.\n" +
                          reason_for(e, QString("No se pudo escribir %1").arg(QFileInfo(target).fileName())));
        return;
    }
    dirty = false;
    path = target;
    _style_actions();
    _render();
    information(this, "Guardado en:\n" + target);
}

void DeletePage::_write(const QString& target)
{
    if (!doc || path.isEmpty())
        return;
    fz_document* antes = doc;
    // The large view shows a page of the held document; once that document has been replaced it must
    // show the new one, whatever the outcome.
    const auto repoint = [&] {
        if (doc == antes)
            return;
        _olvidar_hojas();
        if (_paginas() > 0)
            _vista->mostrar(doc, _hoja);
        else
            _vista->limpiar();
    };
    // A long document takes a while to write and check: the overlay shows it is at work.
    LoadingOverlay* ov = _paginas() > LONG_SAVE_PAGES ? overlay() : nullptr;
    const QString name = QFileInfo(target).fileName();
    if (ov)
        ov->start("Guardando", QString("Guardando %1…").arg(name));
    try {
        escribir_sin_paginas(doc, ruta_fs(target), [ov, &name](int done, int total) {
            if (!ov)
                return;
            ov->progress(QString("Guardando %1…").arg(name), done, total);
            ov->pump();
        });
    } catch (...) {
        if (ov)
            ov->finish();
        repoint();
        throw;
    }
    if (ov)
        ov->finish();
    repoint();
}

bool DeletePage::_discard()
{
    if (!dirty)
        return true;
    return question(this, "Hay páginas eliminadas que todavía no se guardan. ¿Salir sin guardar?");
}

void DeletePage::_leave()
{
    if (_discard() && _go_home)
        _go_home();
}

void DeletePage::_style_actions()
{
    remove_button->setStyleSheet(estilo_aviso(15));
    remove_button->setIcon(painted_icon("trash", MARK, 20));
    if (dirty) {
        save_button->setStyleSheet(estilo_primario(true, 15));
        save_button->setIcon(painted_icon("download", "#ffffff", 20));
    } else {
        save_button->setStyleSheet(estilo_primario(false, 15));
        save_button->setIcon(painted_icon("download", MUTED, 20));
    }
}

void DeletePage::_estilo_rejilla()
{
    // The palette is read at every redraw; only a change restyles the cards.
    QWidget* contenido = grid->parentWidget();
    const QString estilo = estilo_rejilla();
    if (contenido->styleSheet() != estilo)
        contenido->setStyleSheet(estilo);
}

void DeletePage::_vaciar_rejilla()
{
    _tarjetas.clear();
    _miniaturas->forget_cards();
    vaciar_cartas(grid);
}

void DeletePage::_crear_tarjetas(int shown)
{
    _vaciar_rejilla();
    if (_miniaturas->document() != doc)
        _miniaturas->set_document(doc);
    _estilo_rejilla();
    _tarjetas.reserve(static_cast<size_t>(shown));
    for (int i = 0; i < shown; ++i) {
        const bool marcada = marked.count(i) > 0;
        const QString estilo = estado_tarjeta(marcada, i == _hoja);
        const QString texto = pie_tarjeta(i, marcada);
        auto* card = new _TarjetaHoja([this, i] { _toggle(i); });
        card->setObjectName("tarjetaHoja");
        card->setFixedWidth(ANCHO_TARJETA);
        card->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        card->setCursor(Qt::PointingHandCursor);
        card->setProperty("estado", estilo);
        // A screen reader hears a check box per page, checked while the page is marked.
        set_accessible_role(card, QAccessible::CheckBox);
        card->setAccessibleName(QString("Pág. %1").arg(i + 1));
        set_accessible_checked(card, marcada);
        auto* capas = new QVBoxLayout(card);
        auto* miniatura = new QLabel;
        miniatura->setAlignment(Qt::AlignCenter);
        _miniaturas->show(miniatura, i, ANCHO_MINIATURA, i / _COLUMNAS);
        capas->addWidget(miniatura);
        auto* pie = new QLabel(texto);
        pie->setAlignment(Qt::AlignCenter);
        capas->addWidget(pie);
        grid->addWidget(card, i / _COLUMNAS, i % _COLUMNAS);
        _tarjetas.push_back({card, pie, estilo, texto});
    }
    _miniaturas->draw_visible();
}

void DeletePage::_render()
{
    QElapsedTimer spent;
    spent.start();
    remove_button->setText(texto_suprimir(static_cast<int>(marked.size())));
    if (!doc) {
        _vaciar_rejilla();
        status->hide();
        stage->setCurrentIndex(0);
        _vista->limpiar();
        return;
    }
    status->show();
    stage->setCurrentIndex(1);
    const int paginas = _paginas();
    _hoja = std::clamp(_hoja, 0, std::max(0, paginas - 1));

    // Cards that still show the pages of the held document only take their new state; any other grid is
    // built anew. Either way each card ends up as if it had just been built.
    const int shown = std::min(paginas, MAX_TARJETAS);
    if (static_cast<int>(_tarjetas.size()) != shown || grid->count() != shown) {
        _crear_tarjetas(shown);
    } else {
        _estilo_rejilla();
        for (int i = 0; i < shown; ++i) {
            _Tarjeta& t = _tarjetas[static_cast<size_t>(i)];
            const bool marcada = marked.count(i) > 0;
            QString estilo = estado_tarjeta(marcada, i == _hoja);
            if (estilo != t.estilo) {
                // The grid's style sheet picks the look by the state; the card is styled anew for it.
                t.marco->setProperty("estado", estilo);
                t.marco->style()->unpolish(t.marco);
                t.marco->style()->polish(t.marco);
                t.marco->update();
                set_accessible_checked(t.marco, marcada);
                t.estilo = std::move(estilo);
            }
            QString texto = pie_tarjeta(i, marcada);
            if (texto != t.texto) {
                t.pie->setText(texto);
                t.texto = std::move(texto);
            }
        }
    }

    status->setText(
        estado_eliminar(QFileInfo(path).fileName(), paginas, static_cast<int>(marked.size()), dirty));
    if (paginas > 0) {
        // A page whose thumbnail could not be drawn is not tried again in the large view.
        if (_miniaturas->failed(_hoja))
            _vista->fallida(_hoja);
        // After cards that were slow to draw, the large view waits for the next turn of the event loop, so
        // two slow drawings never add up into one wait.
        _vista->mostrar(doc, _hoja, spent.elapsed() >= VISIBLE_SLICE_MS);
    } else {
        _vista->limpiar();
    }
}

} // namespace brisvane
