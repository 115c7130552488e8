// SPDX-License-Identifier: AGPL-3.0-or-later
// What a screen reader is told, read through Qt's accessibility interface as a screen reader's bridge reads
// it: the tree of every page in the main window, each control's name, role and state, and the actions of
// the controls the program paints or builds from frames.

#include "controllers/shell.h"
#include "support/pdfgen.h"
#include "views/delete_pages.h"
#include "views/dialogs.h"
#include "views/home.h"
#include "views/merge.h"
#include "views/overlay.h"
#include "views/print_mass.h"
#include "views/settings_page.h"
#include "views/split.h"
#include "views/theme.h"
#include "views/viewer.h"
#include "views/widgets.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

using namespace brisvane;

namespace {

// Every interface under `root` that is not invisible, depth first.
void walk(QAccessibleInterface* root, const std::function<void(QAccessibleInterface*)>& visit)
{
    if (!root || root->state().invisible)
        return;
    visit(root);
    for (int i = 0; i < root->childCount(); ++i)
        walk(root->child(i), visit);
}

// The roles of what a person can use, or must hear of (the overlay and its progress).
bool is_control(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::EditableText:
    case QAccessible::List:
    case QAccessible::ListItem:
    case QAccessible::Dialog:
    case QAccessible::ProgressBar:
    case QAccessible::Grouping:
        return true;
    default:
        return false;
    }
}

QString describe(QAccessibleInterface* a)
{
    return QString("%1 (role %2)").arg(a->text(QAccessible::Name)).arg(int(a->role()), 0, 16);
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    QString base;

    QString pdf(const QString& name, int pages)
    {
        const QString path = base + "/" + name;
        test::make_pdf(path.toStdString(), pages);
        return path;
    }

    // The main window on the page of `key` (home for "inicio"), with the documents, marks and choices
    // that give its controls something to say.
    void open(const QString& key)
    {
        window = std::make_unique<MainWindow>();
        window->resize(1280, 720);
        window->show();
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        if (key != "inicio")
            window->_open(key);
        QWidget* page = window->page();
        if (auto* merge = qobject_cast<MergePage*>(page))
            merge->_soltar({pdf("uno.pdf", 1), pdf("dos.pdf", 2)});
        if (auto* print = qobject_cast<PrintPage*>(page))
            print->_incorporar({pdf("uno.pdf", 1)});
        if (auto* del = qobject_cast<DeletePage*>(page)) {
            del->_usar(pdf("tres.pdf", 3));
            del->_toggle(1);
        }
        if (auto* split = qobject_cast<SplitPage*>(page)) {
            split->_usar(pdf("dos.pdf", 2));
            split->_pick("hoja");
        }
        if (auto* viewer = qobject_cast<ViewerPage*>(page))
            viewer->_load({pdf("tres.pdf", 3), pdf("uno.pdf", 1)});
        QTRY_VERIFY(window->page()->isVisible());
        QApplication::processEvents();
    }

    // The interface named `name` in the window's tree, of `role` when one is given (a label may carry the
    // name of the control beside it), or null.
    QAccessibleInterface* find(const QString& name, std::optional<QAccessible::Role> role = std::nullopt)
    {
        QAccessibleInterface* found = nullptr;
        walk(QAccessible::queryAccessibleInterface(window.get()), [&](QAccessibleInterface* a) {
            if (!found && a->text(QAccessible::Name) == name && (!role || a->role() == *role))
                found = a;
        });
        return found;
    }

private Q_SLOTS:
    void initTestCase() { base = QString::fromStdString(test::temp_dir()); }
    void init() { use_theme(false); }
    void cleanup()
    {
        window.reset();
        use_theme(false);
    }

    // One table over the pages' controls: what a screen reader hears of each.
    void names_roles_and_states_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("role");
        // "" for a control without state, else "checked" or "unchecked".
        QTest::addColumn<QString>("state");
        const struct {
            const char* page;
            const char* name;
            QAccessible::Role role;
            const char* state;
        } rows[] = {
            {"inicio", "Visor masivo", QAccessible::Grouping, ""},
            {"inicio", "Abrir Visor masivo", QAccessible::Button, ""},
            {"inicio", "Abrir Imprimir masivo", QAccessible::Button, ""},
            {"inicio", "Configuración", QAccessible::Button, ""},
            {"unir", "Volver al inicio", QAccessible::Button, ""},
            {"unir", "Añadir PDFs", QAccessible::Button, ""},
            {"unir", "Unir y guardar", QAccessible::Button, ""},
            {"unir", "Subir", QAccessible::Button, ""},
            {"unir", "Bajar", QAccessible::Button, ""},
            {"unir", "Quitar", QAccessible::Button, ""},
            {"unir", "Vaciar", QAccessible::Button, ""},
            {"unir", "Archivos para unir", QAccessible::List, ""},
            {"unir", "uno.pdf", QAccessible::ListItem, ""},
            {"unir", "dos.pdf", QAccessible::ListItem, ""},
            {"imprimir", "Volver al inicio", QAccessible::Button, ""},
            {"imprimir", "Añadir PDFs", QAccessible::Button, ""},
            {"imprimir", "Añadir carpeta", QAccessible::Button, ""},
            {"imprimir", "Imprimir", QAccessible::Button, ""},
            {"imprimir", "Quitar", QAccessible::Button, ""},
            {"imprimir", "Archivos para imprimir", QAccessible::List, ""},
            {"imprimir", "uno.pdf", QAccessible::ListItem, ""},
            {"eliminar", "Volver al inicio", QAccessible::Button, ""},
            {"eliminar", "Abrir PDF", QAccessible::Button, ""},
            {"eliminar", "Pág. 1", QAccessible::CheckBox, "unchecked"},
            {"eliminar", "Pág. 2", QAccessible::CheckBox, "checked"},
            {"eliminar", "Pág. 3", QAccessible::CheckBox, "unchecked"},
            {"eliminar", "Suprimir (1)", QAccessible::Button, ""},
            {"eliminar", "Guardar", QAccessible::Button, ""},
            {"dividir", "Abrir PDF", QAccessible::Button, ""},
            {"dividir", "Por hoja", QAccessible::RadioButton, "checked"},
            {"dividir", "Descargar", QAccessible::Button, ""},
            {"visor", "Añadir PDFs", QAccessible::Button, ""},
            {"visor", "Abrir carpeta", QAccessible::Button, ""},
            {"visor", "Vaciar", QAccessible::Button, ""},
            {"visor", "PDF anterior (←)", QAccessible::Button, ""},
            {"visor", "PDF siguiente (→)", QAccessible::Button, ""},
            {"visor", "Página", QAccessible::EditableText, ""},
            {"visor", "Alejar", QAccessible::Button, ""},
            {"visor", "Zoom", QAccessible::EditableText, ""},
            {"visor", "Acercar", QAccessible::Button, ""},
            {"visor", "Ajustar a la página", QAccessible::Button, ""},
            {"visor", "Girar a la izquierda", QAccessible::Button, ""},
            {"visor", "Reconocer el texto de la hoja", QAccessible::Button, ""},
            {"visor", "Guardar una copia del PDF", QAccessible::Button, ""},
            {"visor", "Imprimir el PDF", QAccessible::Button, ""},
            {"visor", "tres.pdf, 3 hojas", QAccessible::RadioButton, "checked"},
            {"visor", "uno.pdf, 1 hoja", QAccessible::RadioButton, "unchecked"},
            {"visor", "Hoja 1 de 3", QAccessible::Client, ""},
            {"config", "Volver al inicio", QAccessible::Button, ""},
            {"config", "Modo oscuro", QAccessible::CheckBox, "unchecked"},
        };
        for (const auto& r : rows)
            QTest::addRow("%s: %s", r.page, r.name) << r.page << r.name << int(r.role) << r.state;
    }
    void names_roles_and_states()
    {
        QFETCH(QString, page);
        QFETCH(QString, name);
        QFETCH(int, role);
        QFETCH(QString, state);
        open(page);
        QAccessibleInterface* a = find(name, QAccessible::Role(role));
        QVERIFY2(a, qPrintable(QString("nothing named %1 of role %2").arg(name).arg(role, 0, 16)));
        if (!state.isEmpty()) {
            QVERIFY(a->state().checkable);
            QCOMPARE(a->state().checked, state == "checked");
        }
    }

    // Every control of every page, whatever the table lists, has a name.
    void no_control_is_nameless_data()
    {
        QTest::addColumn<QString>("page");
        for (const char* page : {"inicio", "visor", "eliminar", "unir", "dividir", "imprimir", "config"})
            QTest::newRow(page) << page;
    }
    void no_control_is_nameless()
    {
        QFETCH(QString, page);
        open(page);
        int controls = 0;
        QStringList nameless;
        walk(QAccessible::queryAccessibleInterface(window.get()), [&](QAccessibleInterface* a) {
            if (!is_control(a->role()))
                return;
            ++controls;
            if (a->text(QAccessible::Name).trimmed().isEmpty())
                nameless << describe(a) + " " + a->object()->metaObject()->className();
        });
        QVERIFY(controls > 0);
        QVERIFY2(nameless.isEmpty(), qPrintable(nameless.join(", ")));
    }

    // The painted switch is a check box that follows the palette and that a screen reader can flip: the
    // flip is the switch's own, so the palette changes and the choice is saved as with a press.
    void switch_flips_through_its_action()
    {
        open("config");
        QAccessibleInterface* a = find("Modo oscuro", QAccessible::CheckBox);
        QVERIFY(a);
        QCOMPARE(a->text(QAccessible::Description),
                 QString("Usa el contraste oscuro en todas las pantallas."));
        QVERIFY(!a->state().checked);
        QAccessibleActionInterface* actions = a->actionInterface();
        QVERIFY(actions);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        actions->doAction(QAccessibleActionInterface::toggleAction());
        QVERIFY(DARK);
        QVERIFY(a->state().checked);
        actions->doAction(QAccessibleActionInterface::pressAction());
        QVERIFY(!DARK);
        QVERIFY(!a->state().checked);
    }

    // The page cards are check boxes whose press marks the page, as a click does.
    void page_card_marks_through_its_action()
    {
        open("eliminar");
        auto* page = qobject_cast<DeletePage*>(window->page());
        QAccessibleInterface* a = find("Pág. 3");
        QVERIFY(a && !a->state().checked);
        a->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QVERIFY(page->marked.count(2));
        QVERIFY(a->state().checked);
        QVERIFY(find("Suprimir (2)"));
    }

    // The overlay is heard as a dialog named by its title, its message as the description, and its bar's
    // value as the progress; both follow the work.
    void overlay_tells_its_title_and_progress()
    {
        open("dividir");
        LoadingOverlay* ov = qobject_cast<ToolPage*>(window->page())->overlay();
        ov->start("Dividiendo", "Creando 3 archivos…");
        ov->progress("Guardando dos_002.pdf", 2, 3);
        QAccessibleInterface* a = find("Dividiendo");
        QVERIFY(a);
        QCOMPARE(a->role(), QAccessible::Dialog);
        QCOMPARE(a->text(QAccessible::Description), QString("Guardando dos_002.pdf"));
        QAccessibleInterface* bar = find("Progreso");
        QVERIFY(bar);
        QCOMPARE(bar->role(), QAccessible::ProgressBar);
        QAccessibleValueInterface* value = bar->valueInterface();
        QVERIFY(value);
        QCOMPARE(value->currentValue().toInt(), 2);
        QCOMPARE(value->maximumValue().toInt(), 3);
        ov->finish();
        QVERIFY(!find("Dividiendo"));
    }
};

QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
