// SPDX-License-Identifier: AGPL-3.0-or-later
// The keys of the pages, read as a person presses them in the main window: Alt+Left, Esc and Ctrl+W go
// back as the back button does (with its question where there is unsaved work), Ctrl+O, Ctrl+S and Ctrl+P
// run each page's open, save and print actions, Ctrl+, opens the settings, and none of them acts under an
// overlay. Then the focus ring of every control that takes the focus, read from the rendered window.

#include "controllers/shell.h"
#include "support/pdfgen.h"
#include "views/delete_pages.h"
#include "views/dialogs.h"
#include "views/diseno.h"
#include "views/home.h"
#include "views/icons.h"
#include "views/merge.h"
#include "views/overlay.h"
#include "views/print_mass.h"
#include "views/settings_page.h"
#include "views/split.h"
#include "views/theme.h"
#include "views/viewer.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <optional>

using namespace brisvane;

namespace {

// One request of the dialogs facade, as a row expects it: its kind and its caption or text.
struct Pedido {
    Peticion kind;
    QString text;
};

std::optional<Pedido> first_request(const ScriptedDialogs& d)
{
    if (d.asked.empty())
        return std::nullopt;
    const auto& a = d.asked.front();
    const bool file_dialog = a.kind == Peticion::AbrirVarios || a.kind == Peticion::AbrirUno ||
                             a.kind == Peticion::Guardar || a.kind == Peticion::Carpeta ||
                             a.kind == Peticion::Imprimir;
    return Pedido{a.kind, file_dialog ? (a.kind == Peticion::Imprimir ? a.title : a.caption) : a.text};
}

} // namespace

Q_DECLARE_METATYPE(std::optional<Pedido>)

class TestKeyboard : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    QString base;

    // The main window, shown and active, on the page of `key` (home for an empty key).
    void open(const QString& key)
    {
        window = std::make_unique<MainWindow>();
        window->show();
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        if (!key.isEmpty())
            window->_open(key);
        QApplication::processEvents();
    }

    // Presses `keys` where the keyboard focus is in the window, as a person would.
    void press(const QKeySequence& keys)
    {
        QWidget* target = QApplication::focusWidget();
        if (!target || target->window() != window.get())
            target = window.get();
        const QKeyCombination k = keys[0];
        QTest::keyClick(target, k.key(), k.keyboardModifiers());
    }

    bool on_home() const { return qobject_cast<HomePage*>(window->page()) != nullptr; }

    QString pdf(const QString& name, int pages)
    {
        const QString path = base + "/" + name;
        test::make_pdf(path.toStdString(), pages);
        return path;
    }

private Q_SLOTS:
    void initTestCase() { base = QString::fromStdString(test::temp_dir()); }
    void init() { use_theme(false); }
    void cleanup() { window.reset(); }

    // One test per key, each on one page.

    void back_keys_go_home_data()
    {
        QTest::addColumn<QKeySequence>("keys");
        QTest::newRow("Esc") << QKeySequence(Qt::Key_Escape);
        QTest::newRow("Alt+Left") << QKeySequence(Qt::ALT | Qt::Key_Left);
        QTest::newRow("Ctrl+W") << QKeySequence(Qt::CTRL | Qt::Key_W);
    }
    void back_keys_go_home()
    {
        QFETCH(QKeySequence, keys);
        open("unir");
        QPointer<QWidget> tool = window->page();
        QVERIFY(qobject_cast<MergePage*>(tool));
        press(keys);
        QVERIFY(on_home());
        QCOMPARE(window->windowTitle(), QString("Brisvane"));
        QTRY_VERIFY(!tool);
    }

    void ctrl_o_adds_files()
    {
        ScriptedDialogs d;
        const QString a = pdf("a.pdf", 2);
        d.answer_files({a});
        open("unir");
        press(QKeySequence(Qt::CTRL | Qt::Key_O));
        auto* merge = qobject_cast<MergePage*>(window->page());
        QVERIFY(merge);
        QCOMPARE(d.asked.size(), size_t(1));
        QCOMPARE(d.asked[0].caption, QString("Añadir PDFs"));
        QCOMPARE(merge->files->count(), 1);
        QCOMPARE(merge->files->item(0)->text(), QString("a.pdf"));
    }

    void ctrl_s_merges()
    {
        ScriptedDialogs d;
        const QString out = base + "/unido.pdf";
        d.answer_files({out});
        open("unir");
        auto* merge = qobject_cast<MergePage*>(window->page());
        merge->_soltar({pdf("uno.pdf", 2), pdf("dos.pdf", 3)});
        press(QKeySequence(Qt::CTRL | Qt::Key_S));
        QCOMPARE(d.asked.at(0).caption, QString("Guardar PDF unido"));
        QCOMPARE(d.asked.at(1).text, "Guardado en:\n" + out);
        QCOMPARE(test::page_count(out.toStdString()), 5);
    }

    void ctrl_p_prints()
    {
        ScriptedDialogs d;
        d.print_output = base + "/impreso.pdf";
        d.answer_print();
        open("imprimir");
        auto* print = qobject_cast<PrintPage*>(window->page());
        print->_incorporar({pdf("imprimir.pdf", 3)});
        press(QKeySequence(Qt::CTRL | Qt::Key_P));
        QVERIFY(print->_job);
        QTRY_VERIFY_WITH_TIMEOUT(!print->_job, 60000);
        QCOMPARE(d.asked.at(0).kind, Peticion::Imprimir);
        QCOMPARE(test::page_count(d.print_output.toStdString()), 3);
    }

    void ctrl_comma_opens_the_settings()
    {
        open("");
        QVERIFY(on_home());
        press(QKeySequence(Qt::CTRL | Qt::Key_Comma));
        QVERIFY(qobject_cast<SettingsPage*>(window->page()));
        QCOMPARE(window->windowTitle(), QString("Brisvane — Configuración"));
    }

    // With unsaved removals the keys ask the back button's question: No keeps the page as it is, Yes goes
    // home without writing anything.
    void back_key_asks_before_dropping_removals_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("No") << false;
        QTest::newRow("Sí") << true;
    }
    void back_key_asks_before_dropping_removals()
    {
        QFETCH(bool, yes);
        ScriptedDialogs d;
        const QString file = pdf("quitar.pdf", 3);
        open("eliminar");
        auto* page = qobject_cast<DeletePage*>(window->page());
        page->_usar(file);
        page->_toggle(1);
        page->_remove();
        QVERIFY(page->dirty);
        d.asked.clear();
        d.answer_question(yes);
        press(QKeySequence(Qt::Key_Escape));
        QCOMPARE(d.asked.size(), size_t(1));
        QCOMPARE(d.asked[0].kind, Peticion::Pregunta);
        QCOMPARE(d.asked[0].text,
                 QString("Hay páginas eliminadas que todavía no se guardan. ¿Salir sin guardar?"));
        QCOMPARE(on_home(), yes);
        QCOMPARE(test::page_count(file.toStdString()), 3);
    }

    // The split page's one way of splitting is picked from the keyboard as by a press, so that Ctrl+S can
    // then write the files.
    void space_picks_the_way_of_splitting()
    {
        ScriptedDialogs d;
        open("dividir");
        auto* page = qobject_cast<SplitPage*>(window->page());
        page->_usar(pdf("partir.pdf", 2));
        QTest::keyClick(window.get(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), page->choice);
        QTest::keyClick(page->choice, Qt::Key_Space);
        QCOMPARE(page->_mode, QString("hoja"));
        d.asked.clear();
        // Ctrl+S now asks the naming question on the overlay, which Esc answers with none: nothing is
        // written and the page stays.
        QString asked;
        QTimer::singleShot(0, this, [&] {
            asked = page->overlay()->mode();
            press(QKeySequence(Qt::Key_Escape));
        });
        press(QKeySequence(Qt::CTRL | Qt::Key_S));
        QCOMPARE(asked, QString("choice"));
        QVERIFY(d.asked.empty());
        QCOMPARE(window->page(), page);
    }

    // While an overlay layer is up the page's keys do nothing and Esc keeps its meaning on the layer (here
    // the question's "none"); once the layer is gone the keys act again.
    void keys_belong_to_the_overlay_while_it_is_up()
    {
        open("dividir");
        auto* page = qobject_cast<SplitPage*>(window->page());
        QVERIFY(page);
        LoadingOverlay* ov = page->overlay();
        bool stayed = false;
        QTimer::singleShot(0, this, [&] {
            press(QKeySequence(Qt::CTRL | Qt::Key_W));
            press(QKeySequence(Qt::ALT | Qt::Key_Left));
            stayed = window->page() == page && ov->mode() == "choice";
            press(QKeySequence(Qt::Key_Escape));
        });
        const std::optional<QString> answer =
            ov->choose("Nombre de los archivos", "¿Cómo?", "Mismo nombre", "Uno por uno");
        QVERIFY(stayed);
        QCOMPARE(answer, std::nullopt);
        QCOMPARE(window->page(), page);
        QVERIFY(ov->isHidden());
        // The focus is not left on a control of the hidden layer, where Tab would cycle out of sight.
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus != ov && !ov->isAncestorOf(focus));
        press(QKeySequence(Qt::Key_Escape));
        QVERIFY(on_home());
    }

    // The table over the pages: what each key asks for on each page, without a document (a dialog that is
    // then cancelled, or the page's guidance), and that every back key leaves every page.
    void keys_on_every_page_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<std::optional<Pedido>>("open");
        QTest::addColumn<std::optional<Pedido>>("save");
        QTest::addColumn<std::optional<Pedido>>("print");
        using P = std::optional<Pedido>;
        const P none = std::nullopt;
        QTest::newRow("visor") << "visor" << P{{Peticion::AbrirVarios, "Añadir PDFs"}}
                               << P{{Peticion::Informacion, "Selecciona un PDF para guardar."}}
                               << P{{Peticion::Informacion, "Selecciona un PDF para imprimir."}};
        QTest::newRow("eliminar") << "eliminar" << P{{Peticion::AbrirUno, "Abrir PDF"}}
                                  << P{{Peticion::Informacion, "Abre primero un PDF."}} << none;
        QTest::newRow("unir") << "unir" << P{{Peticion::AbrirVarios, "Añadir PDFs"}}
                              << P{{Peticion::Aviso, "Añade al menos un PDF."}} << none;
        QTest::newRow("dividir") << "dividir" << P{{Peticion::AbrirUno, "Abrir PDF"}}
                                 << P{{Peticion::Informacion, "Abre primero un PDF."}} << none;
        QTest::newRow("imprimir") << "imprimir" << P{{Peticion::AbrirVarios, "Añadir PDFs"}} << none
                                  << P{{Peticion::Informacion, "Añade al menos un PDF para imprimir."}};
        QTest::newRow("config") << "config" << none << none << none;
    }
    void keys_on_every_page()
    {
        QFETCH(QString, key);
        QFETCH(std::optional<Pedido>, open);
        QFETCH(std::optional<Pedido>, save);
        QFETCH(std::optional<Pedido>, print);
        ScriptedDialogs d;
        this->open(key);
        const QWidget* tool = window->page();
        QVERIFY(!on_home());
        const std::pair<QKeySequence, std::optional<Pedido>> actions[] = {
            {QKeySequence(Qt::CTRL | Qt::Key_O), open},
            {QKeySequence(Qt::CTRL | Qt::Key_S), save},
            {QKeySequence(Qt::CTRL | Qt::Key_P), print},
        };
        for (const auto& [keys, expected] : actions) {
            d.asked.clear();
            press(keys);
            const std::optional<Pedido> got = first_request(d);
            const QString which = keys.toString();
            QVERIFY2(got.has_value() == expected.has_value(), qPrintable(which));
            if (expected) {
                QVERIFY2(got->kind == expected->kind, qPrintable(which));
                QCOMPARE(got->text, expected->text);
            }
            QCOMPARE(window->page(), tool);
        }
        for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::ALT | Qt::Key_Left),
                                         QKeySequence(Qt::CTRL | Qt::Key_W)}) {
            window->_open(key);
            QVERIFY(!on_home());
            // The new page is shown once control is back in the event loop.
            QTRY_VERIFY(window->page()->isVisible());
            press(keys);
            QVERIFY2(on_home(), qPrintable(keys.toString()));
        }
    }

    // What Tab reaches on each page, named as a screen reader names it: the controls with a focus ring (and
    // the pages that keep the focus for their own keys), never an icon button.
    void tab_chain_of_every_page_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("reached");
        QTest::newRow("inicio") << ""
                                << QStringList{"Abrir Dividir PDF", "Abrir Eliminar páginas",
                                               "Abrir Imprimir masivo", "Abrir Unir PDF",
                                               "Abrir Visor masivo"};
        QTest::newRow("visor") << "visor" << QStringList{"Página", "Visor masivo", "Zoom"};
        QTest::newRow("eliminar") << "eliminar" << QStringList{"Eliminar páginas", "Guardar", "Suprimir"};
        QTest::newRow("unir") << "unir" << QStringList{"Archivos para unir"};
        QTest::newRow("dividir") << "dividir" << QStringList{"Descargar", "Por hoja"};
        QTest::newRow("imprimir") << "imprimir" << QStringList{"Archivos para imprimir"};
        QTest::newRow("config") << "config" << QStringList{};
    }
    void tab_chain_of_every_page()
    {
        QFETCH(QString, key);
        QFETCH(QStringList, reached);
        open(key);
        QSet<QString> seen;
        for (int i = 0; i < 12; ++i) {
            QWidget* target = QApplication::focusWidget();
            QTest::keyClick(target && target->window() == window.get() ? target : window.get(), Qt::Key_Tab);
            // The page the window gave the focus to keeps it when Tab finds nothing (the settings page).
            QWidget* focus = QApplication::focusWidget();
            if (focus && (focus->focusPolicy() & Qt::TabFocus)) {
                QVERIFY2(!qobject_cast<IconButton*>(focus), qPrintable(focus->toolTip()));
                seen << QAccessible::queryAccessibleInterface(focus)->text(QAccessible::Name);
            }
        }
        QStringList names = seen.values();
        names.sort();
        QCOMPARE(names, reached);
    }

    // The contrast ratio as WCAG 2 defines it, on colours whose ratios are known.
    void contrast_ratio_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<double>("ratio");
        QTest::newRow("black on white") << "#000000"
                                        << "#ffffff" << 21.0;
        QTest::newRow("the same grey") << "#777777"
                                       << "#777777" << 1.0;
        QTest::newRow("grey on white") << "#777777"
                                       << "#ffffff" << 4.48;
        QTest::newRow("either order") << "#ffffff"
                                      << "#777777" << 4.48;
    }
    void contrast_ratio()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(double, ratio);
        QVERIFY2(qAbs(brisvane::contrast_ratio(QColor(a), QColor(b)) - ratio) < 0.01,
                 qPrintable(QString::number(brisvane::contrast_ratio(QColor(a), QColor(b)))));
    }

    // Every control that takes the focus, in both palettes: focused, its outer 2 pixels take the ring's
    // colour (which they do not have unfocused); the ring stands out by 3 : 1 or more from the control's
    // fill inside it and from the page around it. Read from the rendered window, and compared with the
    // palette's colours.
    void focus_ring_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("ring");
        QTest::addColumn<QString>("fill");
        QTest::addColumn<QString>("around");
        const struct {
            const char* control;
            const char* ring;
            const char* fill;
            const char* around;
        } rows[] = {
            {"inicio: Abrir", "texto", "acento", "panel"},
            {"capa: botón principal", "texto", "acento", "panel"},
            {"capa: botón de contorno", "acento", "panel", "panel"},
            {"capa: campo del nombre", "acento", "campo", "panel"},
            {"unir: lista", "acento", "panel", "lienzo"},
            {"imprimir: lista", "acento", "panel", "lienzo"},
            {"eliminar: Suprimir", "acento", "lienzo", "lienzo"},
            {"eliminar: Guardar sin cambios", "texto", "borde", "lienzo"},
            {"eliminar: Guardar con cambios", "texto", "acento", "lienzo"},
            {"dividir: Descargar sin elegir", "texto", "borde", "panel"},
            {"dividir: Descargar listo", "texto", "acento", "panel"},
            {"dividir: Por hoja", "acento", "panel", "panel"},
            {"dividir: Por hoja elegida", "texto", "seleccion", "panel"},
            {"visor: página", "acento", "campo", "barra"},
            {"visor: zoom", "acento", "campo", "barra"},
        };
        for (bool dark : {false, true})
            for (const auto& r : rows)
                QTest::addRow("%s, %s", r.control, dark ? "oscuro" : "claro")
                    << r.control << dark << r.ring << r.fill << r.around;
    }
    void focus_ring()
    {
        QFETCH(QString, control);
        QFETCH(bool, dark);
        QFETCH(QString, ring);
        QFETCH(QString, fill);
        QFETCH(QString, around);
        use_theme(dark);
        // The pixels across the top and the left edge of `w`, from one outside it to two inside the ring.
        const auto across = [](QWidget* w) {
            QWidget* top = w->window();
            const QImage img =
                top->grab(QRect(w->mapTo(top, QPoint(0, 0)) - QPoint(3, 3), w->size() + QSize(6, 6)))
                    .toImage();
            // The middle of each logical pixel, at any density.
            const auto at = [r = img.devicePixelRatio()](double v) { return int((v + 0.5) * r); };
            QList<QColor> top_edge, left_edge;
            for (int i = 2; i <= 5; ++i) {
                top_edge << img.pixelColor(at(3 + w->width() / 2), at(i));
                left_edge << img.pixelColor(at(i), at(3 + w->height() / 2));
            }
            return std::pair{top_edge, left_edge};
        };
        const auto check = [&](QWidget* w) {
            QVERIFY(w && w->isVisible());
            QWidget* other = w->window();
            other->setFocus();
            QApplication::processEvents();
            const auto [top_plain, left_plain] = across(w);
            w->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            QVERIFY(w->hasFocus());
            const auto [top_edge, left_edge] = across(w);
            for (const auto& edge : {top_edge, left_edge}) {
                QCOMPARE(edge[0].name(), QColor(color(around.toStdString())).name());
                QCOMPARE(edge[1].name(), QColor(color(ring.toStdString())).name());
                QCOMPARE(edge[2].name(), QColor(color(ring.toStdString())).name());
                QCOMPARE(edge[3].name(), QColor(color(fill.toStdString())).name());
                const double inside = brisvane::contrast_ratio(edge[1], edge[3]);
                const double outside = brisvane::contrast_ratio(edge[1], edge[0]);
                QVERIFY2(inside >= 3.0 && outside >= 3.0,
                         qPrintable(QString("%1 : 1 inside, %2 : 1 outside").arg(inside).arg(outside)));
            }
            QVERIFY(top_plain[1] != top_edge[1]);
            qInfo("%s (%s): ring %s, %.2f : 1 with the fill %s, %.2f : 1 with the page %s",
                  qPrintable(control), dark ? "dark" : "light", qPrintable(top_edge[1].name()),
                  brisvane::contrast_ratio(top_edge[1], top_edge[3]), qPrintable(top_edge[3].name()),
                  brisvane::contrast_ratio(top_edge[1], top_edge[0]), qPrintable(top_edge[0].name()));
        };
        const auto shown = [](QWidget* page) {
            page->resize(1280, 720);
            page->show();
            QApplication::setActiveWindow(page);
            QVERIFY(QTest::qWaitForWindowActive(page));
        };

        if (control == "inicio: Abrir") {
            HomePage page([](const QString&) {});
            shown(&page);
            QTest::qWait(400); // the cards' fade-in
            QPushButton* abrir = nullptr;
            for (QPushButton* b : page.findChildren<QPushButton*>())
                if (b->text() == "Abrir" && !abrir)
                    abrir = b;
            check(abrir);
        } else if (control.startsWith("capa: ")) {
            MergePage page([] {});
            shown(&page);
            LoadingOverlay* ov = page.overlay();
            const bool campo = control.endsWith("campo del nombre");
            QTimer::singleShot(0, this, [&] {
                if (campo)
                    check(ov->findChild<QLineEdit*>("field"));
                else
                    check(ov->findChild<QPushButton*>(control.endsWith("principal") ? "ok" : "alt"));
                QTest::keyClick(ov, Qt::Key_Escape);
            });
            if (campo)
                ov->ask_text("Hoja 1 de 2", "Escribe el nombre de este archivo.", "informe_001");
            else
                ov->choose("Nombre de los archivos", "¿Cómo?", "Mismo nombre", "Uno por uno");
        } else if (control.startsWith("unir") || control.startsWith("imprimir")) {
            std::unique_ptr<QWidget> page;
            QListWidget* list = nullptr;
            if (control.startsWith("unir")) {
                auto* merge = new MergePage([] {});
                list = merge->files;
                page.reset(merge);
            } else {
                auto* print = new PrintPage([] {});
                list = print->files;
                page.reset(print);
            }
            shown(page.get());
            check(list);
        } else if (control.startsWith("eliminar")) {
            DeletePage page([] {});
            page._usar(pdf("anillo.pdf", 3));
            if (control.endsWith("con cambios")) {
                page._toggle(2);
                page._remove();
            }
            shown(&page);
            check(control.contains("Suprimir") ? page.remove_button : page.save_button);
        } else if (control.startsWith("dividir")) {
            SplitPage page([] {});
            if (control.endsWith("listo") || control.endsWith("elegida")) {
                page._usar(pdf("dividir.pdf", 2));
                page._pick("hoja");
            }
            shown(&page);
            check(control.contains("Descargar") ? static_cast<QWidget*>(page.download) : page.choice);
        } else if (control.startsWith("visor")) {
            ViewerPage page([] {});
            shown(&page);
            page._load({pdf("visor.pdf", 2)});
            check(control.endsWith("página") ? page.page_field : page.zoom_field);
        } else {
            QFAIL(qPrintable("no such control: " + control));
        }
    }
};

QTEST_MAIN(TestKeyboard)
#include "test_keyboard.moc"
