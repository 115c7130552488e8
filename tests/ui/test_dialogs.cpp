// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/dialogs.h"

#include "platform/disk.h"
#include "support/pdfgen.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <filesystem>
#include <functional>

using namespace brisvane;

namespace {

// Runs `act` on the first modal dialog once it is shown (the call that shows it blocks meanwhile).
void on_modal(std::function<void(QWidget*)> act)
{
    auto* timer = new QTimer(qApp);
    // A repeating timer is needed because no dialog exists yet when on_modal returns. Its ticks
    // are delivered by the event loop the dialog itself runs, and those that find no modal widget
    // do nothing.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // Stopping before act runs keeps it to a single call even if act processes events.
            // deleteLater is needed because this lambda belongs to the timer's connection and
            // would be destroyed while running by a direct delete.
            timer->stop();
            timer->deleteLater();
            act(modal);
        }
    });
    timer->start(10);
}

} // namespace

class TestDialogs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void scripted_answers_in_order_and_records()
    {
        QWidget page;
        ScriptedDialogs d;
        // File answers and yes/no answers sit in separate queues, so only the order within each
        // matters. A cancel takes a place in the file queue like any other answer.
        d.answer_files({"/t/a.pdf", "/t/b.pdf"});
        d.answer_cancel();
        d.answer_files({"/t/unido.pdf"});
        d.answer_files({"/t/carpeta"});
        d.answer_question(true);

        QCOMPARE(open_files(&page, "Añadir PDFs", "PDF (*.pdf)"), (QStringList{"/t/a.pdf", "/t/b.pdf"}));
        // The queued cancel reaches the caller as an empty string, and as an empty list where
        // several files can be chosen.
        QCOMPARE(open_file(&page, "Abrir PDF", "PDF (*.pdf)"), QString());
        QCOMPARE(save_file(&page, "Guardar PDF unido", "unido.pdf", "PDF (*.pdf)"), QString("/t/unido.pdf"));
        QCOMPARE(choose_folder(&page, "Carpeta con PDFs"), QString("/t/carpeta"));
        // A message uses up no answer: the true queued above is still there for the question that
        // follows.
        warning(&page, "Añade al menos un PDF.");
        QVERIFY(question(&page, "¿Salir sin guardar?"));
        // Queues used up: dialogs are cancelled, questions answered No.
        QCOMPARE(open_files(&page, "Añadir PDFs", "PDF (*.pdf)"), QStringList());
        QVERIFY(!question(&page, "¿Otra vez?"));
        information(nullptr, "Guardado en:\n/t/unido.pdf");
        critical(&page, "No existe el archivo: /t/x.pdf");

        // Six calls with scripted input and four after the queues ran out make ten records.
        // Indexes follow call order from 0, so save_file, the third call, is asked[2]. The size_t
        // is there because QCOMPARE wants the same type on both sides.
        QCOMPARE(d.asked.size(), size_t(10));
        const auto& save = d.asked[2];
        QCOMPARE(save.kind, Peticion::Guardar);
        QCOMPARE(save.parent, &page);
        QCOMPARE(save.caption, QString("Guardar PDF unido"));
        QCOMPARE(save.title, QString("Guardar PDF unido"));
        QCOMPARE(save.proposed, QString("unido.pdf"));
        QCOMPARE(save.filter, QString("PDF (*.pdf)"));
        QCOMPARE(d.asked[3].kind, Peticion::Carpeta);
        QCOMPARE(d.asked[4].kind, Peticion::Aviso);
        // The caller gives a message no title, so it is shown under the application's name,
        // whereas a file dialog uses its caption as title.
        QCOMPARE(d.asked[4].title, QString("Brisvane"));
        QCOMPARE(d.asked[4].text, QString("Añade al menos un PDF."));
        QCOMPARE(d.asked[5].kind, Peticion::Pregunta);
        QCOMPARE(d.asked[5].text, QString("¿Salir sin guardar?"));
        QCOMPARE(d.asked[8].kind, Peticion::Informacion);
        QCOMPARE(d.asked[8].parent, nullptr);
        QCOMPARE(d.asked[9].kind, Peticion::Error);
        QVERIFY(d.files.empty() && d.answers.empty());
    }

    void scripted_back_ends_nest_and_restore()
    {
        // A null cast means the current back end is not a scripted one, which is the state each
        // scripted object has to leave behind.
        QVERIFY(dynamic_cast<ScriptedDialogs*>(&dialogs()) == nullptr);
        {
            ScriptedDialogs outer;
            {
                // Construction alone makes this the current back end, and leaving the scope hands
                // the role back to outer. Scripted objects must therefore be destroyed in reverse
                // order of creation, as scopes do.
                ScriptedDialogs inner;
                information(nullptr, "x");
                QCOMPARE(inner.asked.size(), size_t(1));
            }
            information(nullptr, "y");
            // Only "y" is counted here. A size of 2 would mean that "x" had also leaked through to
            // the outer object.
            QCOMPARE(outer.asked.size(), size_t(1));
            QCOMPARE(&dialogs(), &outer);
        }
        QVERIFY(dynamic_cast<ScriptedDialogs*>(&dialogs()) == nullptr);
    }

    void real_boxes_are_titled_and_parented_data()
    {
        // The enums travel as int, which a QTest column accepts without a metatype declaration.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("icon");
        QTest::newRow("information") << int(Peticion::Informacion) << int(QMessageBox::Information);
        QTest::newRow("warning") << int(Peticion::Aviso) << int(QMessageBox::Warning);
        QTest::newRow("critical") << int(Peticion::Error) << int(QMessageBox::Critical);
        QTest::newRow("question") << int(Peticion::Pregunta) << int(QMessageBox::Question);
    }
    void real_boxes_are_titled_and_parented()
    {
        QFETCH(int, kind);
        QFETCH(int, icon);
        QWidget page;
        page.show();
        QString title, text;
        QWidget* parent = nullptr;
        // These starting values are all wrong answers, so a callback that never reaches a message
        // box makes the checks below fail.
        int shown_icon = -1;
        bool plain = false;
        bool no_is_default = false;
        bool no_is_escape = false;
        // Capturing locals by reference works because the call that opens the box does not return
        // until the box is closed, which this callback does.
        on_modal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box) {
                // An unexpected dialog is closed rather than ignored, otherwise the blocking call
                // below would never return and the test would hang.
                w->close();
                return;
            }
            title = box->windowTitle();
            text = box->text();
            parent = box->parentWidget();
            shown_icon = box->icon();
            plain = box->textFormat() == Qt::PlainText;
            // Only the question has a No button, so its presence tells the two kinds of box apart.
            if (auto* no = box->button(QMessageBox::No)) {
                no_is_default = box->defaultButton() == no;
                no_is_escape = box->escapeButton() == no;
                // The default button answers Return.
                QTest::keyClick(box, Qt::Key_Return);
            } else {
                box->button(QMessageBox::Ok)->click();
            }
        });
        const auto peticion = Peticion(kind);
        if (peticion == Peticion::Pregunta) {
            // The callback presses Return without choosing a button, so a false result shows that
            // the default is No.
            QVERIFY(!question(&page, "¿Salir?"));
            QVERIFY(no_is_default);
            QVERIFY(no_is_escape);
        } else {
            dialogs().message(&page, peticion, "Texto\nsegunda línea");
        }
        QCOMPARE(title, QString("Brisvane"));
        QCOMPARE(parent, &page);
        QCOMPARE(shown_icon, icon);
        QVERIFY(plain); // a path like "/tmp/<b>x.pdf" is shown as it is
        QCOMPARE(text, peticion == Peticion::Pregunta ? QString("¿Salir?") : QString("Texto\nsegunda línea"));
    }

    void real_question_yes_is_true()
    {
        QWidget page;
        // This is the other half of the test above, which only sees a question answered No.
        on_modal([](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w))
                box->button(QMessageBox::Yes)->click();
            else
                w->close();
        });
        QVERIFY(question(&page, "¿Descartar?"));
    }

    void real_save_dialog_proposes_and_completes_the_name_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        // An empty typed value means that the name field is left alone, so the proposed name has
        // to come back.
        QTest::newRow("proposed name kept") << ""
                                            << "unido.pdf";
        QTest::newRow("name without extension gets .pdf") << "informe"
                                                          << "informe.pdf";
        QTest::newRow("name with extension kept") << "otro.pdf"
                                                  << "otro.pdf";
    }
    void real_save_dialog_proposes_and_completes_the_name()
    {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        const QString dir = QString::fromStdString(test::temp_dir());
        QWidget page;
        QString caption, filter, selected;
        on_modal([&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (!dialog) {
                w->close();
                return;
            }
            caption = dialog->windowTitle();
            filter = dialog->nameFilters().join(";;");
            // value(0) yields an empty string when nothing is selected, where indexing an empty
            // list would abort.
            selected = dialog->selectedFiles().value(0);
            if (!typed.isEmpty()) // as if typed into the name field
                dialog->findChild<QLineEdit*>("fileNameEdit")->setText(typed);
            // accept is protected in QFileDialog but public in QDialog. The call is virtual, so
            // going through the base still runs the file dialog's version.
            static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept, which completes the name
        });
        const QString got = save_file(&page, "Guardar PDF unido", dir + "/unido.pdf", "PDF (*.pdf)");
        QCOMPARE(caption, QString("Guardar PDF unido"));
        QCOMPARE(filter, QString("PDF (*.pdf)"));
        QCOMPARE(selected, dir + "/unido.pdf");
        // For "informe" typed in place of the proposal, the result is the same folder plus
        // "informe.pdf"; a name that already ends in .pdf gains no second ending.
        QCOMPARE(got, dir + "/" + expected);
    }

    // Windows drops the dots and blanks a file name ends in: the path given back is the one the file will
    // have, and replacing a file of that name is asked first. Elsewhere such names are names of their own.
    void save_name_as_the_system_stores_it_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("replace");
        QTest::newRow("trailing dot, replaced") << "x.pdf." << true;
        QTest::newRow("trailing blank, kept") << "x.pdf " << false;
        QTest::newRow("dots and blanks") << "x.pdf . ." << true;
    }
    void save_name_as_the_system_stores_it()
    {
        QFETCH(QString, typed);
        QFETCH(bool, replace);
        const QString dir = QString::fromStdString(test::temp_dir());
        QFile existing(dir + "/x.pdf");
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.close();
        QWidget page;
        ScriptedDialogs d;
        d.answer_files({dir + "/" + typed});
        d.answer_question(replace);
        const QString got = save_file(&page, "Guardar", "x.pdf", "PDF (*.pdf)");
#if defined(_WIN32)
        QCOMPARE(d.asked.size(), size_t(2));
        QCOMPARE(d.asked[1].kind, Peticion::Pregunta);
        QCOMPARE(d.asked[1].text, QString("«x.pdf» ya existe.\n¿Quieres reemplazarlo?"));
        QCOMPARE(got, replace ? dir + "/x.pdf" : QString());
#else
        QCOMPARE(d.asked.size(), size_t(1));
        QCOMPARE(got, dir + "/" + typed);
#endif
    }

    void windows_stored_names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stored");
        QTest::newRow("plain") << "informe.pdf"
                               << "informe.pdf";
        QTest::newRow("trailing dot") << "informe.pdf."
                                      << "informe.pdf";
        QTest::newRow("trailing blanks and dots") << "informe.pdf. . "
                                                  << "informe.pdf";
        QTest::newRow("inner dots and blanks kept") << "mi .informe. final.pdf"
                                                    << "mi .informe. final.pdf";
        QTest::newRow("nothing else") << ". ."
                                      << ". .";
    }
    void windows_stored_names()
    {
        QFETCH(QString, name);
        QFETCH(QString, stored);
        const auto got = platform::windows_stored_name(std::filesystem::path(name.toStdU16String()));
        QCOMPARE(QString::fromStdU16String(got.u16string()), stored);
    }

    // Windows' print dialog does not open without a printer: the user is told instead of left waiting.
    void real_print_without_a_printer()
    {
        if (!QPrinterInfo::availablePrinters().isEmpty())
            QSKIP("this machine has a printer");
#if !defined(_WIN32)
        QSKIP("elsewhere Qt's own print dialog opens without a printer and prints to a file");
#else
        QWidget page;
        QString text;
        on_modal([&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w))
                text = box->text();
            w->close();
        });
        QPrinter printer;
        QVERIFY(!print_setup(&page, printer, "Imprimiendo · 1 PDF · 2 hojas", 1, 2));
        QCOMPARE(text, NO_PRINTER);
#endif
    }

    void real_dialogs_cancelled_give_nothing()
    {
        QWidget page;
        on_modal([](QWidget* w) { w->close(); });
        QCOMPARE(save_file(&page, "Guardar", "unido.pdf", "PDF (*.pdf)"), QString());
        // on_modal serves one dialog only, so it is armed again for the second call.
        on_modal([](QWidget* w) { w->close(); });
        QCOMPARE(open_files(&page, "Añadir PDFs", "PDF (*.pdf)"), QStringList());
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The toolkit's own dialogs, so the test can reach into them on any platform.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    TestDialogs t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_dialogs.moc"
