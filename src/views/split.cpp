// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/split.h"

#include "paths.h"

#include "models/mupdf.h"
#include "models/pdf.h"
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

#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace brisvane {

namespace fs = std::filesystem;

namespace {

QString nombre_de(const fs::path& p)
{
    return QString::fromStdString(utf8(p.filename()));
}

// Sketch geometry: a sheet, the gap of the final row and the stack's fan.
constexpr double HOJA_ANCHO = 58;
constexpr double HOJA_ALTO = 76;
constexpr double PASO_FILA = HOJA_ANCHO + 22;

} // namespace

std::pair<int, int> split_metrics(int viewport, int page_width, int shown)
{
    int width = viewport;
    if (width < 120)
        width = std::max(120, page_width * 2 / 3);
    const int gap = 12;
    const int usable = std::max(140, width - 32);
    int columns = shown <= 6 ? shown : std::max(3, std::min(shown, (usable + gap) / 182));
    columns = std::max(1, columns);
    const int card = std::max(140, (usable - gap * (columns - 1)) / columns);
    return {columns, card};
}

QString estado_dividir(const QString& nombre, int paginas)
{
    const QString hojas = paginas == 1 ? QString("1 hoja") : QString("%1 hojas").arg(paginas);
    const QString extra = paginas > MAX_CARTAS ? QString("  Se muestran %1.").arg(MAX_CARTAS) : QString();
    return QString("%1  ·  %2.%3").arg(nombre, hojas, extra);
}

QString numero_hoja(int indice)
{
    return QString("%1").arg(indice + 1, 3, 10, QChar('0'));
}

QString base_hoja(const QString& stem, int indice)
{
    return stem + "_" + numero_hoja(indice);
}

QString texto_creados_antes(int done, int total, const QString& folder)
{
    if (done == 0)
        return QStringLiteral("No se creó ningún archivo.");
    return QString("Se crearon %1 de %2 archivos en:\n%3").arg(done).arg(total).arg(folder);
}

QStringList nombres_mismo(const QString& stem, int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << base_hoja(stem, i) + ".pdf";
    return names;
}

int espaciado_reparto(double spread)
{
    return static_cast<int>(4 + 12 * spread);
}

double suavizado(double t)
{
    return t * t * (3 - 2 * t);
}

QPointF posicion_hoja(int w, int h, int k, double e)
{
    const double left = (w - 218) / 2.0;
    const double x = w / 2.0 - 29;
    const double y = h / 2.0 - 38 - 8;
    const QPointF start(x + (2 - k) * 7, y + 5 * k);
    const QPointF end(left + PASO_FILA * k, y - 6);
    return start + (end - start) * e;
}

namespace {

using GraftMap = mu::Handle<pdf_graft_map, pdf_drop_graft_map>;

bool es_nombre(pdf_obj* obj, pdf_obj* name)
{
    return mu::call(pdf_name_eq, obj, name) != 0;
}

// Whether `value` leads, through any chain of dictionaries and arrays (streams included), to a page or a
// node of the page tree. Grafting such a value would copy the whole source page tree into the new file.
// Each indirect object is looked at once, so the walk is bounded by the size of the file.
bool lleva_a_hojas(pdf_obj* value)
{
    std::vector<pdf_obj*> pending{value};
    std::unordered_set<int> seen;
    while (!pending.empty()) {
        pdf_obj* obj = pending.back();
        pending.pop_back();
        if (mu::call(pdf_is_indirect, obj) && !seen.insert(mu::call(pdf_to_num, obj)).second)
            continue;
        if (mu::call(pdf_is_dict, obj)) {
            pdf_obj* type = mu::call(pdf_dict_get, obj, PDF_NAME(Type));
            if (es_nombre(type, PDF_NAME(Page)) || es_nombre(type, PDF_NAME(Pages)))
                return true;
            const int n = mu::call(pdf_dict_len, obj);
            for (int i = 0; i < n; ++i)
                pending.push_back(mu::call(pdf_dict_get_val, obj, i));
        } else if (mu::call(pdf_is_array, obj)) {
            const int n = mu::call(pdf_array_len, obj);
            for (int i = 0; i < n; ++i)
                pending.push_back(mu::call(pdf_array_get, obj, i));
        }
    }
    return false;
}

// A link that jumps to a place inside its own document: its target page is not in a one-page file, so
// the link would be a dead clickable area (and grafting its target would pull in the page tree).
bool enlace_interno(pdf_obj* annot)
{
    if (!es_nombre(mu::call(pdf_dict_get, annot, PDF_NAME(Subtype)), PDF_NAME(Link)))
        return false;
    if (mu::call(pdf_dict_get, annot, PDF_NAME(Dest)))
        return true;
    pdf_obj* action = mu::call(pdf_dict_get, annot, PDF_NAME(A));
    return es_nombre(mu::call(pdf_dict_get, action, PDF_NAME(S)), PDF_NAME(GoTo));
}

// A widget whose field is its /Parent chain loses that chain in a split file, and a widget without its
// field's type and name is not drawn at all. This makes `copy` (the widget's new dictionary) a field of its
// own: the field entries the widget inherits (/FT, /Ff, /V, /DV, /DA, /Q, /MaxLen, /Opt), taken from the
// widget or its nearest ancestor, and /T set to the field's full name ("parent.child"; "campo<index + 1>"
// for a widget that names none).
void campo_propio(pdf_graft_map* map, pdf_obj* widget, pdf_obj* copy, int index)
{
    std::vector<pdf_obj*> chain; // the widget, then its ancestors, each once
    std::unordered_set<int> seen;
    for (pdf_obj* node = widget; mu::call(pdf_is_dict, node);
         node = mu::call(pdf_dict_get, node, PDF_NAME(Parent))) {
        if (mu::call(pdf_is_indirect, node) && !seen.insert(mu::call(pdf_to_num, node)).second)
            break;
        chain.push_back(node);
    }
    for (pdf_obj* key : {PDF_NAME(FT), PDF_NAME(Ff), PDF_NAME(V), PDF_NAME(DV), PDF_NAME(DA), PDF_NAME(Q),
                         PDF_NAME(MaxLen), PDF_NAME(Opt)}) {
        if (mu::call(pdf_dict_get, copy, key))
            continue;
        for (pdf_obj* node : chain) {
            pdf_obj* value = mu::call(pdf_dict_get, node, key);
            if (!value)
                continue;
            if (!lleva_a_hojas(value)) {
                mu::Obj grafted(mu::call(pdf_graft_mapped_object, map, value));
                mu::call(pdf_dict_put, copy, key, grafted.get());
            }
            break;
        }
    }
    std::string name;
    for (pdf_obj* node : chain) {
        pdf_obj* part = mu::call(pdf_dict_get, node, PDF_NAME(T));
        if (!part)
            continue;
        const std::string text = mu::call(pdf_to_text_string, part);
        name = name.empty() ? text : text + "." + name;
    }
    if (name.empty())
        name = "campo" + std::to_string(index + 1);
    mu::Obj full(mu::call(pdf_new_text_string, name.c_str()));
    mu::call(pdf_dict_put, copy, PDF_NAME(T), full.get());
}

// Carries the annotations of source page `from` onto page `to` of `dst` (already grafted with `map`), which
// a page graft leaves out. Each annotation becomes a new dictionary whose values are grafted with the same
// map as the page, so what page and annotations share (fonts, images of appearance streams) is copied
// once. Kept: everything that draws and describes the annotation (/Subtype, /Rect, /AP, /AS, /F, /C,
// /Contents, /MK, a widget's own /FT, /T and /V, /URI and other actions). Dropped, because they point back
// into the source document's structure and would pull its whole page tree into every file:
//  - /P (set to the new page instead), /Parent (a widget's field chain, whose entries the widget takes
//    over with campo_propio so its /AP still shows and it can be filled in; a popup's annotation), /Popup,
//    /IRT (the annotation replied to) and /StructParent (a key into the source's structure tree, which is not
//    copied);
//  - links to a page of the same document (/Dest or a /GoTo action), dropped whole: their target is not in
//    the file, so they would only be a dead clickable area;
//  - any other value that leads to a page or the page tree (e.g. a /GoTo in an action chain or in /AA).
// Popup annotations are left out with /Popup, since their /Parent is dropped too. Entries that are not
// dictionaries are skipped. The copied widgets become the /Fields of a new /AcroForm.
void copiar_anotaciones(pdf_graft_map* map, pdf_document* dst, int to, pdf_document* src, int from)
{
    pdf_obj* source_page = mu::call(pdf_lookup_page_obj, src, from);
    pdf_obj* annots = mu::call(pdf_dict_get, source_page, PDF_NAME(Annots));
    const int n = mu::call(pdf_array_len, annots);
    if (n == 0)
        return;
    pdf_obj* page = mu::call(pdf_lookup_page_obj, dst, to);
    mu::Obj copied(mu::call(pdf_new_array, dst, n));
    mu::Obj fields(mu::call(pdf_new_array, dst, n));
    for (int k = 0; k < n; ++k) {
        pdf_obj* annot = mu::call(pdf_array_get, annots, k);
        if (!mu::call(pdf_is_dict, annot) || enlace_interno(annot) ||
            es_nombre(mu::call(pdf_dict_get, annot, PDF_NAME(Subtype)), PDF_NAME(Popup)))
            continue;
        const int keys = mu::call(pdf_dict_len, annot);
        mu::Obj dict(mu::call(pdf_new_dict, dst, keys));
        for (int i = 0; i < keys; ++i) {
            pdf_obj* key = mu::call(pdf_dict_get_key, annot, i);
            pdf_obj* value = mu::call(pdf_dict_get_val, annot, i);
            if (es_nombre(key, PDF_NAME(P)) || es_nombre(key, PDF_NAME(Parent)) ||
                es_nombre(key, PDF_NAME(Popup)) || es_nombre(key, PDF_NAME(IRT)) ||
                es_nombre(key, PDF_NAME(StructParent)) || lleva_a_hojas(value))
                continue;
            mu::Obj grafted(mu::call(pdf_graft_mapped_object, map, value));
            mu::call(pdf_dict_put, dict.get(), key, grafted.get());
        }
        const bool widget = es_nombre(mu::call(pdf_dict_get, annot, PDF_NAME(Subtype)), PDF_NAME(Widget));
        if (widget)
            campo_propio(map, annot, dict.get(), k);
        mu::call(pdf_dict_put, dict.get(), PDF_NAME(P), page);
        mu::Obj ref(mu::call(pdf_add_object, dst, dict.get()));
        mu::call(pdf_array_push, copied.get(), ref.get());
        if (widget)
            mu::call(pdf_array_push, fields.get(), ref.get());
    }
    mu::call(pdf_dict_put, page, PDF_NAME(Annots), copied.get());
    if (mu::call(pdf_array_len, fields.get()) == 0)
        return;
    // The widgets are the fields of the new file's form, with the source form's default font resources
    // and text appearance so they can still be filled in, and its request that readers draw the fields'
    // appearances afresh (without it, a form that relies on it shows its values empty elsewhere).
    pdf_obj* source_form = mu::call(pdf_dict_getp, mu::call(pdf_trailer, src), "Root/AcroForm");
    mu::Obj form(mu::call(pdf_new_dict, dst, 3));
    mu::call(pdf_dict_put, form.get(), PDF_NAME(Fields), fields.get());
    for (const char* key : {"DR", "DA", "NeedAppearances"}) {
        pdf_obj* value = mu::call(pdf_dict_gets, source_form, key);
        if (!value || lleva_a_hojas(value))
            continue;
        mu::Obj grafted(mu::call(pdf_graft_mapped_object, map, value));
        mu::call(pdf_dict_puts, form.get(), key, grafted.get());
    }
    mu::call(pdf_dict_put, mu::call(pdf_dict_getp, mu::call(pdf_trailer, dst), "Root"), PDF_NAME(AcroForm),
             form.get());
}

} // namespace

namespace {

// Page `index` of the source as the bytes of a one-page PDF, with its annotations (see escribir_hoja).
std::vector<unsigned char> hoja_en_bytes(pdf_document* source, int index, const std::string& shown)
{
    mu::Buffer bytes;
    try {
        mu::PdfDocument one(mu::call(pdf_create_document));
        {
            GraftMap map(mu::call(pdf_new_graft_map, one.get()));
            mu::call(pdf_graft_mapped_page, map.get(), -1, source, index);
            copiar_anotaciones(map.get(), one.get(), 0, source, index);
        }
        bytes = mu::write_pdf_to_buffer(one.get(), pdf_default_write_options);
    } catch (const PdfError& e) {
        throw PdfError::invalid(
            shown_text(e, "No se pudo copiar la hoja " + std::to_string(index + 1) + " a " + shown));
    }
    unsigned char* data = nullptr;
    const size_t size = mu::call(fz_buffer_storage, bytes.get(), &data);
    return std::vector<unsigned char>(data, data + size);
}

// The bytes, once they hold the page as the source draws it (`digest`), written as the new file of
// `target` and read back whole from the disk; the caller gives it its name (commit). Uses only the calling
// thread's MuPDF context, so it may run on any thread.
std::unique_ptr<SafeOutput> hoja_escrita(const fs::path& target, const std::vector<unsigned char>& bytes,
                                         std::uint64_t digest, const std::string& shown)
{
    auto out = std::make_unique<SafeOutput>(target);
    check_written_pdf(bytes.data(), bytes.size(), std::vector<std::uint64_t>{digest}, shown);
    std::FILE* file = out->stream();
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fflush(file) != 0)
        throw PdfError::invalid("No se pudo escribir el archivo: " + shown + " (" + std::strerror(errno) +
                                ")");
    if (!out->holds(bytes.data(), bytes.size()))
        throw PdfError::invalid("No se pudo escribir el archivo: " + shown +
                                " (lo leído del disco no es lo escrito)");
    // The disk takes the data meanwhile, so the flush at the end of a split waits for little.
    out->start_writeback();
    return out;
}

// The path for a file the split wants to write as `wanted`: unique_path()'s, where a path that a file of
// this run not yet named will take (`reserved`) counts as taken too.
fs::path ruta_libre(const fs::path& wanted, const std::set<fs::path>& reserved)
{
    fs::path p = unique_path(wanted);
    if (!reserved.count(p))
        return p;
    const fs::path folder = wanted.parent_path();
    for (unsigned long long n = 2;; ++n) {
        fs::path name = wanted.stem();
        name += "_" + std::to_string(n);
        name += wanted.extension();
        const fs::path candidate = folder / name;
        if (!reserved.count(candidate) && unique_path(candidate) == candidate)
            return candidate;
    }
}

// The checks and writes of a split's page files, on helper threads: each page's bytes are checked
// (check_written_pdf decodes every stream of the page again), written and read back there, while the
// loop copies the next pages out of the source, which only its own thread may touch. The loop names the
// files in page order. A few pages wait or are under way at a time.
class PageWriters {
public:
    struct Job {
        int index = 0;
        fs::path target;
        std::string shown;
        std::vector<unsigned char> bytes;
        std::uint64_t digest = 0;
        std::unique_ptr<SafeOutput> out; // the written file, once done
        std::exception_ptr error;        // why it could not be written, once done
        bool done = false;
    };

    explicit PageWriters(unsigned helpers)
    {
        for (unsigned t = 0; t < helpers; ++t)
            _threads.emplace_back([this] { work(); });
    }
    ~PageWriters()
    {
        {
            const std::lock_guard<std::mutex> hold(_lock);
            _stop = true;
        }
        _queued.notify_all();
        for (std::thread& t : _threads)
            t.join();
    }
    PageWriters(const PageWriters&) = delete;
    PageWriters& operator=(const PageWriters&) = delete;

    // How many jobs may be handed over before the oldest is taken back.
    std::size_t room() const { return 2 * _threads.size() + 1; }

    void hand_over(std::unique_ptr<Job> job)
    {
        {
            const std::lock_guard<std::mutex> hold(_lock);
            _waiting.push_back(job.get());
            _jobs.push_back(std::move(job));
        }
        _queued.notify_one();
    }

    std::size_t pending() const { return _jobs.size(); }

    // The oldest job handed over, once it is done.
    std::unique_ptr<Job> take_oldest()
    {
        std::unique_lock<std::mutex> hold(_lock);
        _finished.wait(hold, [this] { return _jobs.front()->done; });
        std::unique_ptr<Job> job = std::move(_jobs.front());
        _jobs.pop_front();
        return job;
    }

private:
    void work()
    {
        for (;;) {
            Job* job = nullptr;
            {
                std::unique_lock<std::mutex> hold(_lock);
                _queued.wait(hold, [this] { return _stop || !_waiting.empty(); });
                if (_stop)
                    return;
                job = _waiting.front();
                _waiting.pop_front();
            }
            std::unique_ptr<SafeOutput> out;
            std::exception_ptr error;
            try {
                out = hoja_escrita(job->target, job->bytes, job->digest, job->shown);
            } catch (...) {
                error = std::current_exception();
            }
            {
                const std::lock_guard<std::mutex> hold(_lock);
                job->out = std::move(out);
                job->error = error;
                job->bytes = {};
                job->done = true;
            }
            _finished.notify_all();
        }
    }

    std::mutex _lock;
    std::condition_variable _queued;        // a job was handed over, or the writers stop
    std::condition_variable _finished;      // a job is done
    std::deque<std::unique_ptr<Job>> _jobs; // handed over and not yet taken back, oldest first
    std::deque<Job*> _waiting;              // of those, the ones no helper has started
    bool _stop = false;
    std::vector<std::thread> _threads;
};

} // namespace

void escribir_hoja(fz_document* src, int index, const fs::path& target, std::uint64_t digest,
                   platform::Durability durability)
{
    pdf_document* source = mu::call(pdf_document_from_fz_document, src);
    if (!source)
        throw PdfError::invalid("El documento no es un PDF.");
    // The target is checked before the page is copied.
    check_output_target(target);
    const std::string shown = utf8(target.filename());
    hoja_escrita(target, hoja_en_bytes(source, index, shown), digest, shown)->commit(durability);
}

void escribir_hoja(fz_document* src, int index, const fs::path& target)
{
    escribir_hoja(src, index, target, drawing_digests(src, {index}).front());
}

std::vector<fs::path> dividir_hojas(fz_document* src, const fs::path& folder, const QStringList& names,
                                    const ProgresoDivision& progress)
{
    pdf_document* source = mu::call(pdf_document_from_fz_document, src);
    if (!source)
        throw PdfError::invalid("El documento no es un PDF.");
    const int count = static_cast<int>(names.size());
    if (count > mu::call(pdf_count_pages, source))
        throw PdfError::invalid("El documento tiene menos hojas que nombres.");
    // MuPDF finds a page by walking the page tree from its root, each time: with the tree's map cached for
    // the run, the thousand lookups of a thousand pages cost one walk. Nothing changes the tree meanwhile.
    mu::call(pdf_load_page_tree, source);
    struct PageMap {
        pdf_document* doc;
        ~PageMap() { pdf_drop_page_tree(mu::ctx(), doc); }
    } page_map{source};
    // What each page draws, read once for all: the pages share their fonts and images.
    std::vector<int> pages(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        pages[static_cast<size_t>(i)] = i;
    const std::vector<std::uint64_t> digests = drawing_digests(src, pages);

    std::vector<fs::path> written;
    written.reserve(static_cast<size_t>(count));
    // The files written so far go to the disk together, once, whatever ends the run.
    const auto flush_written = [&written] {
        fs::path failed;
        const std::error_code ec = platform::flush_to_disk_together(written, failed);
        if (ec)
            throw PdfError::invalid("No se pudo escribir el archivo: " + utf8(failed.filename()) + " (" +
                                    ec.message() + ")");
    };
    std::set<fs::path> reserved; // the targets of the files handed over and not yet named
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    try {
        PageWriters writers(std::min(cores - 1, 3u));
        // Names the oldest file handed over: in page order, so a failure leaves exactly the files of the
        // pages before it, and the files of later pages, not yet named, go without a trace.
        const auto name_oldest = [&] {
            std::unique_ptr<PageWriters::Job> job = writers.take_oldest();
            reserved.erase(job->target);
            if (progress)
                progress(job->target, job->index + 1, count);
            if (job->error)
                std::rethrow_exception(job->error);
            job->out->commit(platform::Durability::later);
            written.push_back(job->target);
        };
        for (int i = 0; i < count; ++i) {
            auto job = std::make_unique<PageWriters::Job>();
            job->index = i;
            job->digest = digests[static_cast<size_t>(i)];
            const fs::path wanted =
                folder / ruta_fs(QString::fromStdString(pdf_file_name(names[i].toStdString())));
            try {
                job->target = ruta_libre(wanted, reserved);
                job->shown = utf8(job->target.filename());
                job->bytes = hoja_en_bytes(source, i, job->shown);
            } catch (...) {
                // Its turn comes after the pages before it are named.
                while (writers.pending() > 0)
                    name_oldest();
                if (progress)
                    progress(job->target.empty() ? wanted : job->target, i + 1, count);
                throw;
            }
            reserved.insert(job->target);
            writers.hand_over(std::move(job));
            while (writers.pending() >= writers.room())
                name_oldest();
        }
        while (writers.pending() > 0)
            name_oldest();
    } catch (...) {
        try {
            flush_written();
        } catch (const PdfError&) {
            // The page's own failure is the one to report.
        }
        throw;
    }
    flush_written();
    return written;
}

// ---------------------------------------------------------------------------------------------------------

SplitSketch::SplitSketch(QWidget* parent) : QWidget(parent)
{
    setMinimumHeight(240);
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet("background: transparent;");
    _timer.setInterval(16);
    connect(&_timer, &QTimer::timeout, this, [this] { _tick(); });
}

void SplitSketch::play(const QString& mode)
{
    _mode = mode;
    _t = 0.0;
    _timer.start(16);
    update();
}

void SplitSketch::_tick()
{
    _t = std::min(1.0, _t + 0.04);
    update();
    if (_t >= 1.0)
        _timer.stop();
}

void SplitSketch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setFont(font());
    if (_mode != "hoja") {
        p.setPen(QColor(MUTED));
        p.drawText(rect().adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap,
                   "Elige un tipo de división para ver cómo se separa el PDF.");
        return;
    }
    const int w = width();
    const int h = height();
    const double e = suavizado(_t);
    for (int k = 0; k < 3; ++k) {
        const QPointF at = posicion_hoja(w, h, k, e);
        const QRectF sheet(at, QSizeF(HOJA_ANCHO, HOJA_ALTO));
        QPainterPath outline;
        outline.addRoundedRect(sheet, 4, 4);
        p.setPen(QPen(QColor(AQUA), 1.6));
        p.setBrush(QColor(CARD));
        p.drawPath(outline);
        p.setPen(QPen(QColor(MUTED), 1.2));
        p.setBrush(Qt::NoBrush);
        for (const double dy : {16.0, 26.0, 36.0})
            p.drawLine(QPointF(sheet.left() + 10, sheet.top() + dy),
                       QPointF(sheet.right() - 10, sheet.top() + dy));
        if (e > 0.35) {
            p.setPen(QColor(INK));
            p.drawText(QRectF(sheet.left(), sheet.top() + HOJA_ALTO + 8, HOJA_ANCHO, 18), Qt::AlignCenter,
                       QString("00%1").arg(k + 1));
        }
    }
    p.setPen(QColor(MUTED));
    p.drawText(QRectF(16, h - 42, w - 32, 28), Qt::AlignCenter | Qt::TextWordWrap, "Cada hoja en un archivo");
}

// ---------------------------------------------------------------------------------------------------------

SplitPage::SplitPage(std::function<void()> on_home, QWidget* parent)
    : ToolPage("Dividir PDF", std::move(on_home),
               "Abre un PDF, elige cómo separarlo y descarga los archivos.", parent)
{
    actions->addWidget(new IconButton(
        "folder", "Abrir PDF", [this] { _open(); }, "header", 36));
    bind_keys([this] { _open(); }, [this] { _split(); });

    auto* body = new QWidget;
    auto* fila = new QHBoxLayout(body);
    fila->setContentsMargins(0, 0, 0, 0);
    fila->setSpacing(0);

    auto* izquierda = new QWidget;
    auto* columna = new QVBoxLayout(izquierda);
    columna->setContentsMargins(0, 0, 0, 0);
    columna->setSpacing(0);

    status = new QLabel;
    status->setWordWrap(true);
    status->setStyleSheet(QString("color: %1; background: transparent; border: none;"
                                  " padding: 14px 16px 8px 16px;")
                              .arg(MUTED));
    status->hide();
    columna->addWidget(status);

    const CardStage cartas =
        card_stage("dividir", "Abre un PDF para ver sus hojas.", QMargins(16, 8, 16, 16));
    QWidget* escenario = cartas.escenario;
    stage = cartas.stage;
    empty = cartas.vacio;
    _scroll = cartas.scroll;
    grid = cartas.grid;
    // The card metrics leave 16 px on each side; when the cards need the vertical scroll bar, the right
    // margin takes up its width instead of a horizontal bar appearing for it.
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _miniaturas = new CardThumbs(_scroll, this);
    // The cards are sized for the viewport's width when they are built; when the vertical scroll bar then
    // appears for them, the viewport narrows by its width and the cards are sized again (see eventFilter).
    _scroll->viewport()->installEventFilter(this);
    columna->addWidget(escenario, 1);

    auto* side = new QFrame;
    side->setObjectName("splitSide");
    side->setMinimumWidth(280);
    side->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    side->setStyleSheet(QString("#splitSide { background: %1; border: none; border-left: 1px solid %2; }"
                                "#splitSide QLabel { background: transparent; border: none; }")
                            .arg(CARD, LINE));
    auto* panel = new QVBoxLayout(side);
    panel->setContentsMargins(16, 16, 16, 16);
    panel->setSpacing(12);

    choice = new QFrame;
    choice->setObjectName("splitChoice");
    choice->setCursor(Qt::PointingHandCursor);
    auto* tarjeta = new QVBoxLayout(choice);
    tarjeta->setContentsMargins(14, 12, 14, 12);
    tarjeta->setSpacing(2);
    auto* titulo = new QLabel("Por hoja");
    titulo->setStyleSheet(QString("color: %1; font-size: 15px; font-weight: 700;").arg(INK));
    titulo->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    tarjeta->addWidget(titulo);
    auto* detalle = new QLabel("Cada hoja en un archivo");
    detalle->setStyleSheet(QString("color: %1; font-size: 12px;").arg(MUTED));
    detalle->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    tarjeta->addWidget(detalle);
    choice->installEventFilter(this);
    // Tab reaches the card and Space or Return picks it, as a press does; a screen reader hears the one
    // way of splitting as a radio button, checked once picked.
    choice->setFocusPolicy(Qt::StrongFocus);
    set_accessible_role(choice, QAccessible::RadioButton);
    choice->setAccessibleName(titulo->text());
    choice->setAccessibleDescription(detalle->text());
    panel->addWidget(choice);

    sketch = new SplitSketch;
    panel->addWidget(sketch, 1);

    download = new QPushButton("Descargar");
    download->setCursor(Qt::PointingHandCursor);
    download->setFixedHeight(44);
    download->setIconSize(QSize(20, 20));
    connect(download, &QPushButton::clicked, this, [this] { _split(); });
    panel->addWidget(download);

    fila->addWidget(izquierda, 2);
    fila->addWidget(side, 1);
    root->addWidget(body, 1);

    _fit_timer.setSingleShot(true);
    connect(&_fit_timer, &QTimer::timeout, this, [this] { _render(); });
    _spread_timer.setInterval(16);
    connect(&_spread_timer, &QTimer::timeout, this, [this] { _tick_spread(); });

    aceptar_soltar(
        this, [this](const QStringList& rutas) { _soltar(rutas); }, false);
    _style_choice();
    _style_download();
}

SplitPage::~SplitPage()
{
    _cerrar();
}

void SplitPage::_cerrar()
{
    _miniaturas->set_document(nullptr);
    if (doc)
        fz_drop_document(mu::ctx(), doc);
    doc = nullptr;
}

int SplitPage::_paginas() const
{
    if (!doc)
        return 0;
    try {
        return mu::call(fz_count_pages, doc);
    } catch (const std::exception&) {
        return 0;
    }
}

bool SplitPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == choice && event->type() == QEvent::MouseButtonPress) {
        _pick("hoja");
        return true;
    }
    if (watched == choice && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
            _pick("hoja");
            return true;
        }
    }
    // Only a narrowing redraws: cards sized for a wider viewport would reach under the scroll bar, while
    // cards sized for a narrower one still fit. Reacting to widening too could flip the scroll bar on and
    // off for ever when the narrower cards just fit without it.
    if (_scroll && watched == _scroll->viewport() && event->type() == QEvent::Resize && doc) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        if (resize->size().width() < resize->oldSize().width())
            _fit_timer.start(40);
    }
    return ToolPage::eventFilter(watched, event);
}

void SplitPage::_open()
{
    const QString file = open_file(this, "Abrir PDF", "PDF (*.pdf)");
    if (!file.isEmpty())
        _usar(file);
}

void SplitPage::_soltar(const QStringList& rutas)
{
    QStringList pdfs;
    for (const QString& ruta : rutas)
        pdfs += pdfs_de(ruta, false);
    if (!pdfs.isEmpty())
        _usar(pdfs.first());
}

void SplitPage::_usar(const QString& ruta)
{
    _cerrar();
    path.clear();
    _fit.reset();
    // A file that cannot be used shows the page's empty state, and the user reads why.
    mu::PdfAbierto abierto = mu::abrir_pdf(ruta.toUtf8().toStdString());
    const bool protegido = abierto.protegido;
    if (abierto.doc) {
        doc = abierto.doc.release();
        path = ruta;
    }
    _render();
    if (protegido)
        warning(this, "Este PDF está protegido con contraseña.");
    else if (!abierto.error.empty())
        warning(this, open_failure_text(ruta, abierto.error));
}

void SplitPage::resizeEvent(QResizeEvent* event)
{
    ToolPage::resizeEvent(event);
    if (doc)
        _fit_timer.start(40);
}

void SplitPage::showEvent(QShowEvent* event)
{
    ToolPage::showEvent(event);
    if (doc)
        _fit_timer.start(0);
}

std::pair<int, int> SplitPage::_metrics(int shown) const
{
    return split_metrics(_scroll->viewport()->width(), width(), shown);
}

void SplitPage::_render()
{
    if (!doc) {
        // Cards of a document that was closed go too; they show pages that are no longer held.
        _miniaturas->forget_cards();
        vaciar_cartas(grid);
        status->hide();
        stage->setCurrentIndex(0);
        _fit.reset();
        _style_download();
        return;
    }
    status->show();
    stage->setCurrentIndex(1);
    const int paginas = _paginas();
    const int shown = std::min(paginas, MAX_CARTAS);
    const auto [columns, card] = _metrics(shown);
    const std::tuple<int, int, int> key{shown, columns, card};
    status->setText(estado_dividir(QFileInfo(path).fileName(), paginas));
    if (_fit == key && grid->count() == shown) {
        _style_download();
        return;
    }
    _fit = key;
    _miniaturas->forget_cards();
    vaciar_cartas(grid);
    if (_miniaturas->document() != doc)
        _miniaturas->set_document(doc);
    for (int i = 0; i < shown; ++i) {
        auto* carta = new QFrame;
        carta->setObjectName("cartaHoja");
        carta->setFixedWidth(card);
        carta->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        carta->setStyleSheet(
            QString("#cartaHoja { background: %1; border: 1px solid %2; }"
                    "#cartaHoja QLabel { border: none; color: %3; background: transparent; }")
                .arg(CARD, LINE, INK));
        auto* capas = new QVBoxLayout(carta);
        capas->setContentsMargins(8, 8, 8, 8);
        capas->setSpacing(6);
        auto* miniatura = new QLabel;
        miniatura->setAlignment(Qt::AlignCenter);
        // A damaged page, or one too slow to draw, keeps a blank picture; it is still split with the others.
        _miniaturas->show(miniatura, i, std::max(80, card - 16), i / columns);
        capas->addWidget(miniatura);
        auto* pie = new QLabel(QString("Pág. %1").arg(i + 1));
        pie->setAlignment(Qt::AlignCenter);
        capas->addWidget(pie);
        grid->addWidget(carta, i / columns, i % columns);
    }
    _miniaturas->draw_visible();
    _style_download();
}

void SplitPage::_pick(const QString& mode)
{
    if (mode == _mode)
        return;
    _mode = mode;
    _style_choice();
    _style_download();
    sketch->play(mode);
    if (doc) {
        _spread = 0.0;
        grid->setSpacing(4);
        _spread_timer.start(16);
    }
}

void SplitPage::_tick_spread()
{
    _spread = std::min(1.0, _spread + 0.08);
    grid->setSpacing(espaciado_reparto(_spread));
    if (_spread >= 1.0)
        _spread_timer.stop();
}

void SplitPage::_style_choice()
{
    const bool elegido = _mode == "hoja";
    // The focus ring takes the card's 2-pixel border; on the picked card, whose border is already the
    // accent, it takes the colour that stands out from the accent.
    choice->setStyleSheet(QString("#splitChoice { border: 2px solid %1; background: %2; border-radius: 4px; }"
                                  "#splitChoice:focus { border: %3px solid %4; }")
                              .arg(elegido ? AQUA : LINE, elegido ? SELECT : CARD)
                              .arg(FOCUS_RING)
                              .arg(focus_ring_color(elegido)));
    set_accessible_checked(choice, elegido);
}

void SplitPage::_style_download()
{
    if (doc && _mode == "hoja") {
        download->setStyleSheet(estilo_primario(true, 15));
        download->setIcon(painted_icon("download", "#ffffff", 20));
    } else {
        download->setStyleSheet(estilo_primario(false, 15));
        download->setIcon(painted_icon("download", MUTED, 20));
    }
}

void SplitPage::_split()
{
    if (!doc || path.isEmpty()) {
        information(this, "Abre primero un PDF.");
        return;
    }
    if (_mode != "hoja") {
        information(this, "Elige primero cómo dividir el PDF.");
        return;
    }
    LoadingOverlay* ov = overlay();
    const std::optional<QString> forma = ov->choose(
        "Nombre de los archivos",
        "Puedes usar el mismo nombre con un número consecutivo, o escribir el nombre de cada hoja.",
        "Mismo nombre", "Uno por uno");
    if (!forma)
        return;
    const QString folder = choose_folder(this, "Carpeta para los archivos");
    if (folder.isEmpty())
        return;

    const int count = _paginas();
    const QString stem = QFileInfo(path).completeBaseName();
    QStringList names;
    if (*forma == "ok") {
        names = nombres_mismo(stem, count);
    } else {
        // Every name is asked before anything is written, so a cancel at any page writes nothing.
        for (int i = 0; i < count; ++i) {
            const std::optional<QString> typed =
                ov->ask_text(QString("Hoja %1 de %2").arg(i + 1).arg(count),
                             "Escribe el nombre de este archivo.", base_hoja(stem, i));
            if (!typed)
                return;
            names << QString::fromStdString(pdf_file_name(typed->toStdString()));
        }
    }

    ov->start("Dividiendo", QString("Creando %1 archivos…").arg(count));
    size_t saved = 0;
    int started = 0; // the file being written when a failure stops the run, counted from 1
    try {
        saved = dividir_hojas(doc, ruta_fs(folder), names,
                              [ov, &started](const fs::path& target, int done, int total) {
                                  started = done;
                                  ov->progress("Guardando " + nombre_de(target), done, total);
                                  ov->pump();
                              })
                    .size();
    } catch (const std::exception& e) {
        ov->finish();
        // The files written before the failure stay in the folder: the user is told how many.
        warning(this, "No se pudo dividir el PDF.\n" +
                          reason_for(e, QString("No se pudo leer %1").arg(QFileInfo(path).fileName())) +
                          "\n" + texto_creados_antes(std::max(0, started - 1), count, folder));
        return;
    }
    ov->finish();
    information(this, QString("Se crearon %1 archivos en:\n%2").arg(saved).arg(folder));
}

} // namespace brisvane
