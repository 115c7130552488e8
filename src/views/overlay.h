// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The loading overlay: a translucent layer over the whole main window with a small card in its middle,
// for long work (busy face: spinner, progress bar, optional cancel), errors (a "!" badge and one button)
// and blocking questions (a two-way choice and a name, with a "?" badge). While it is up only the card
// can be used: the layer covers the host, takes the keyboard focus and swallows every key.
//
// Each tool page owns at most one, created by ToolPage::overlay() with the top-level window as host. The
// overlay is a child of its host and follows its resizes. Main thread only; nothing here throws.

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QEventLoop;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedLayout;

namespace brisvane {

// A turning arc on a grey ring, 56 by 56 pixels; the ring and the arc read the palette at every paint.
class Spinner : public QWidget {
    Q_OBJECT

public:
    explicit Spinner(QWidget* parent = nullptr);

    // Turns 6 degrees every 16 ms while started; the angle carries over between runs.
    void start();
    void stop();
    bool running() const { return _timer.isActive(); }
    int angle() const { return _angle; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _tick();

    int _angle = 0;
    QTimer _timer;
};

class LoadingOverlay : public QWidget {
    Q_OBJECT

public:
    // Builds the layer as a hidden child of `host` and watches the host's resizes.
    explicit LoadingOverlay(QWidget* host);
    ~LoadingOverlay() override;

    // The busy face. With `on_cancel` a "Cancelar" button is offered; the first press disables it, shows
    // "Cancelando…" and calls `on_cancel` (Esc calls it again each time, so it must tolerate repeats); the
    // caller still ends the face with finish(). Returns once the layer has been painted.
    void start(const QString& title, const QString& message, std::function<void()> on_cancel = {});
    // Replaces the message and shows `done` of max(1, total) on the bar; the face stays as it is.
    void progress(const QString& message, int done, int total);
    // Lets pending events other than user input run, so the layer repaints during synchronous work.
    void pump();
    // Stops the spinner, forgets the cancel callback and hides the layer. A question still waiting
    // returns its answer, or none.
    void finish();

    // The error face; returns at once, the layer stays up until the user presses "Aceptar" or Esc.
    void show_error(const QString& title, const QString& message);
    // A two-way question; blocks on a local event loop until answered. "ok", "alt", or none for Esc.
    std::optional<QString> choose(const QString& title, const QString& message, const QString& ok,
                                  const QString& alt);
    // A name question with `suggested` selected in the field; blocks until answered. The typed text
    // without surrounding blanks (a blank text is refused and the question stays), or none on cancel.
    std::optional<QString> ask_text(const QString& title, const QString& message, const QString& suggested);

    // "" (idle), "busy", "error", "choice" or "name".
    const QString& mode() const { return _mode; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void _restyle();
    void _present();
    std::optional<QString> _wait();
    void _pick(std::optional<QString> value);
    void _cancel();
    // Sets up the parts every face shares and ends a question that is still waiting.
    void _enter(const QString& mode, const QString& title, const QString& message);
    void _end_wait();

    QWidget* _host;
    QString _mode;
    std::function<void()> _on_cancel;
    QEventLoop* _loop = nullptr;
    // The widget that had the keyboard focus before the layer took it.
    QPointer<QWidget> _focus_before;
    quint64 _turn = 0;
    std::optional<QString> _answer;

    QFrame* _card;
    QWidget* _mark;
    QStackedLayout* _marks;
    Spinner* _spinner;
    QLabel* _badge;
    QLabel* _title;
    QLabel* _message;
    QProgressBar* _bar;
    QLineEdit* _field;
    QPushButton* _ok;
    QPushButton* _alt;
    QPushButton* _cancel_button;
};

} // namespace brisvane
