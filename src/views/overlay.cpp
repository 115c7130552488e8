// SPDX-License-Identifier: AGPL-3.0-or-later
#include "views/overlay.h"

#include "views/accessibility.h"
#include "views/diseno.h"
#include "views/theme.h"

#include <QApplication>
#include <QEventLoop>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace brisvane {

Spinner::Spinner(QWidget* parent) : QWidget(parent)
{
    setFixedSize(56, 56);
    // The timer fires just while events are processed, so the ring stands still during work that
    // does not call pump.
    _timer.setInterval(16);
    connect(&_timer, &QTimer::timeout, this, &Spinner::_tick);
}

void Spinner::start()
{
    _timer.start();
}

void Spinner::stop()
{
    _timer.stop();
}

void Spinner::_tick()
{
    // A turn is 60 steps of 6 degrees, at 16 ms each about 0.96 seconds. After 354 the angle is 0
    // again.
    _angle = (_angle + 6) % 360;
    update();
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is 5 px wide and spreads 2.5 px to each side of the outline; the inset keeps the
    // ring from being cut at the widget's edge.
    const QRect caja = rect().adjusted(5, 5, -5, -5);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(LINE), 5));
    p.drawEllipse(caja);
    // The moving arc is 100 degrees long. drawArc takes sixteenths of a degree, so with _angle at
    // 90 it starts at -1440.
    QPen arco(QColor(AQUA), 5);
    arco.setCapStyle(Qt::RoundCap);
    p.setPen(arco);
    // Qt counts angles anticlockwise, so starting at minus the angle turns the arc clockwise.
    p.drawArc(caja, -_angle * 16, 100 * 16);
}

namespace {

QPushButton* boton(const QString& nombre, const QString& texto, QWidget* padre)
{
    auto* b = new QPushButton(texto, padre);
    b->setObjectName(nombre);
    b->setCursor(Qt::PointingHandCursor);
    b->setFixedHeight(34);
    b->setMinimumWidth(120);
    // Hidden from the start; each face shows the buttons it uses.
    b->hide();
    return b;
}

} // namespace

LoadingOverlay::LoadingOverlay(QWidget* host) : QWidget(host), _host(host)
{
    setObjectName("overlay");
    setAttribute(Qt::WA_StyledBackground);
    setFocusPolicy(Qt::StrongFocus);
    // A screen reader hears the layer as a dialog named by its title, the message as its description and
    // the bar's value as the progress.
    set_accessible_role(this, QAccessible::Dialog);
    auto* exterior = new QVBoxLayout(this);
    exterior->setAlignment(Qt::AlignCenter);

    _card = new QFrame(this);
    _card->setObjectName("alert");
    _card->setFixedWidth(380);
    _card->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
    auto* sombra = new QGraphicsDropShadowEffect(_card);
    sombra->setBlurRadius(32);
    sombra->setOffset(0, 6);
    sombra->setColor(QColor(0, 0, 0, 120));
    _card->setGraphicsEffect(sombra);
    exterior->addWidget(_card, 0, Qt::AlignCenter);

    auto* capas = new QVBoxLayout(_card);
    capas->setContentsMargins(32, 30, 32, 26);
    capas->setSpacing(10);

    _mark = new QWidget(_card);
    _mark->setObjectName("mark");
    _mark->setFixedSize(56, 56);
    _marks = new QStackedLayout(_mark);
    _marks->setContentsMargins(0, 0, 0, 0);
    _spinner = new Spinner(_mark);
    _spinner->setObjectName("spinner");
    _badge = new QLabel(_mark);
    _badge->setObjectName("badge");
    _badge->setFixedSize(56, 56);
    _badge->setAlignment(Qt::AlignCenter);
    _marks->addWidget(_spinner);
    _marks->addWidget(_badge);
    _badge->hide();

    _title = new QLabel(_card);
    _title->setObjectName("title");
    _title->setAlignment(Qt::AlignCenter);
    _title->setFixedWidth(316);

    _message = new QLabel(_card);
    _message->setObjectName("message");
    _message->setAlignment(Qt::AlignCenter);
    _message->setWordWrap(true);
    _message->setFixedWidth(316);
    _message->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    _bar = new QProgressBar(_card);
    _bar->setObjectName("bar");
    _bar->setAccessibleName("Progreso");
    _bar->setTextVisible(false);
    _bar->setFixedHeight(6);

    _field = new QLineEdit(_card);
    _field->setObjectName("field");
    _field->setFixedHeight(34);
    _field->hide();

    _ok = boton("ok", "Aceptar", _card);
    _alt = boton("alt", "Cancelar", _card);
    _cancel_button = boton("cancel", "Cancelar", _card);
    auto* fila = new QHBoxLayout;
    fila->setSpacing(8);
    fila->addWidget(_ok);
    fila->addWidget(_alt);
    fila->addWidget(_cancel_button);

    capas->addWidget(_mark, 0, Qt::AlignHCenter);
    capas->addSpacing(4);
    capas->addWidget(_title);
    capas->addWidget(_message);
    capas->addWidget(_bar);
    capas->addWidget(_field);
    capas->addSpacing(4);
    capas->addLayout(fila);

    connect(_ok, &QPushButton::clicked, this, [this] { _pick(QStringLiteral("ok")); });
    connect(_alt, &QPushButton::clicked, this, [this] { _pick(QStringLiteral("alt")); });
    connect(_field, &QLineEdit::returnPressed, this, [this] { _pick(QStringLiteral("ok")); });
    connect(_cancel_button, &QPushButton::clicked, this, [this] { _cancel(); });

    if (_host)
        _host->installEventFilter(this);
    _restyle();
    hide();
}

LoadingOverlay::~LoadingOverlay()
{
    // A question still waiting returns none; _wait notices that the overlay is gone.
    _end_wait();
}

// Runs at each change of face, so a new palette takes effect the next time the layer is used.
void LoadingOverlay::_restyle()
{
    setStyleSheet("#overlay { background: rgba(0, 0, 0, 170); }");
    _card->setStyleSheet(
        QString("#alert { background: %1; border: 1px solid %2; border-radius: 4px; }").arg(CARD, LINE));
    _title->setStyleSheet(QString("color: %1; font-size: 19px; font-weight: 700;").arg(INK));
    _message->setStyleSheet(QString("color: %1; font-size: 13px;").arg(MUTED));
    _bar->setStyleSheet(QString("QProgressBar { background: %1; border: none; border-radius: 3px; } "
                                "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                            .arg(LINE, AQUA));
    _cancel_button->setStyleSheet(estilo_contorno());
    _alt->setStyleSheet(estilo_contorno());
    _ok->setStyleSheet(estilo_primario());
    _field->setStyleSheet(estilo_campo());
    // The radius of 28 is half the badge's 56 px, which makes the border a circle.
    _badge->setStyleSheet(QString("color: %1; background: transparent; border: 3px solid %1; "
                                  "border-radius: 28px; font-size: 28px; font-weight: 700;")
                              .arg(AQUA));
}

void LoadingOverlay::_present()
{
    if (_host)
        setGeometry(_host->rect());
    // The focus comes back where it was when the layer goes (see finish).
    QWidget* antes = QApplication::focusWidget();
    if (antes != this && !isAncestorOf(antes))
        _focus_before = antes;
    show();
    raise();
    setFocus(Qt::OtherFocusReason);
}

void LoadingOverlay::_end_wait()
{
    // quit only asks the loop to end; _wait goes on later, when control returns to it. The pointer
    // is cleared at once because it refers to a local of _wait, so a second call does nothing.
    if (_loop) {
        _loop->quit();
        _loop = nullptr;
    }
}

void LoadingOverlay::_enter(const QString& mode, const QString& title, const QString& message)
{
    // A question superseded by another face returns none (see _wait).
    _end_wait();
    _restyle();
    _mode = mode;
    _on_cancel = nullptr;
    _title->setText(title);
    _message->setText(message);
    setAccessibleName(title);
    setAccessibleDescription(message);
    _field->hide();
    _ok->hide();
    _alt->hide();
    _cancel_button->hide();
    _cancel_button->setEnabled(true);
    const bool ocupado = mode == QLatin1String("busy");
    _bar->setVisible(ocupado);
    _marks->setCurrentWidget(ocupado ? static_cast<QWidget*>(_spinner) : _badge);
    if (ocupado)
        _spinner->start();
    else
        _spinner->stop();
}

void LoadingOverlay::start(const QString& title, const QString& message, std::function<void()> on_cancel)
{
    _enter("busy", title, message);
    // An empty range makes the bar show movement without a value, until progress sets a real
    // total.
    _bar->setRange(0, 0);
    _on_cancel = std::move(on_cancel);
    // Without a callback there is no cancel button, and Escape has no effect either.
    if (_on_cancel) {
        _cancel_button->setText("Cancelar");
        _cancel_button->show();
    }
    _present();
    // Paints the card now, since the caller may begin blocking work right after this returns.
    pump();
}

void LoadingOverlay::progress(const QString& message, int done, int total)
{
    const int tope = std::max(1, total);
    _message->setText(message);
    setAccessibleDescription(message);
    _bar->setRange(0, tope);
    _bar->setValue(std::clamp(done, 0, tope));
    // QProgressBar repaints itself synchronously, and only once a change passes its own threshold; inside
    // the card, which is drawn through its drop shadow, such a repaint never reaches the window and the
    // bar stayed as first painted. An ordinary update is painted by the next pump or event loop turn.
    _bar->update();
}

void LoadingOverlay::pump()
{
    // Clicks and keys stay queued, so the user cannot start another action in the middle of a job.
    // A press of the cancel button is likewise handled once ordinary event processing runs again.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void LoadingOverlay::finish()
{
    _spinner->stop();
    _on_cancel = nullptr;
    _mode.clear();
    // Left on a control of the hidden layer, the keyboard focus would stay out of sight (and Tab would
    // cycle among the hidden controls): it goes back to the widget that had it, or nowhere.
    QWidget* foco = QApplication::focusWidget();
    if (foco && (foco == this || isAncestorOf(foco))) {
        if (_focus_before && _focus_before->isVisible() && _focus_before->window() == window())
            _focus_before->setFocus(Qt::OtherFocusReason);
        else
            foco->clearFocus();
    }
    _focus_before = nullptr;
    hide();
    _end_wait();
}

// Returns at once, unlike the questions. Its "Aceptar" is the cancel button under another text,
// and _cancel closes the layer in this mode.
void LoadingOverlay::show_error(const QString& title, const QString& message)
{
    _enter("error", title, message);
    _badge->setText("!");
    _cancel_button->setText("Aceptar");
    _cancel_button->show();
    _present();
}

// Blocks until answered and returns "ok" or "alt", not the texts of the buttons; none when
// cancelled or replaced.
std::optional<QString> LoadingOverlay::choose(const QString& title, const QString& message, const QString& ok,
                                              const QString& alt)
{
    _enter("choice", title, message);
    // Clears the answer of an earlier question, which would otherwise be returned if the layer is
    // closed without a choice.
    _answer.reset();
    _badge->setText("?");
    _ok->setText(ok);
    _ok->show();
    _alt->setText(alt);
    _alt->show();
    _present();
    return _wait();
}

// Blocks like choose, but an accepted answer is the typed text without outer spaces and is not
// empty.
std::optional<QString> LoadingOverlay::ask_text(const QString& title, const QString& message,
                                                const QString& suggested)
{
    _enter("name", title, message);
    _answer.reset();
    _badge->setText("?");
    _field->setText(suggested);
    _field->show();
    _ok->setText("Siguiente");
    _ok->show();
    _cancel_button->setText("Cancelar");
    _cancel_button->show();
    _present();
    // Comes after _present, which gives the focus to the layer. With the suggestion selected,
    // typing replaces it.
    _field->selectAll();
    _field->setFocus(Qt::OtherFocusReason);
    return _wait();
}

std::optional<QString> LoadingOverlay::_wait()
{
    // Becomes null if the overlay is destroyed while the loop runs; no member may be touched after
    // that.
    QPointer<LoadingOverlay> vivo(this);
    QEventLoop bucle;
    _loop = &bucle;
    // Tells nested questions apart. If question 1 is replaced by question 2 from inside its loop,
    // it resumes after question 2 is done, finds _turn at 2 and returns none instead of the
    // other's answer. An error face does not raise _turn, but _answer is then still empty.
    const quint64 turno = ++_turn;
    bucle.exec();
    if (!vivo)
        return std::nullopt;
    // Clears the pointer just when it is still this loop's, so that a newer question's loop is not
    // lost.
    if (_loop == &bucle)
        _loop = nullptr;
    // Only the newest question gets the recorded answer; one that another face replaced gets none.
    return turno == _turn ? _answer : std::nullopt;
}

void LoadingOverlay::_pick(std::optional<QString> value)
{
    if (_mode == QLatin1String("name") && value == QLatin1String("ok")) {
        const QString texto = _field->text().trimmed();
        // A blank name leaves the question open and the loop running.
        if (texto.isEmpty())
            return;
        value = texto;
    }
    _answer = std::move(value);
    finish();
}

void LoadingOverlay::_cancel()
{
    if (_mode == QLatin1String("choice") || _mode == QLatin1String("name")) {
        _pick(std::nullopt);
    } else if (_mode == QLatin1String("error")) {
        finish();
    } else if (_mode == QLatin1String("busy") && _on_cancel) {
        _cancel_button->setEnabled(false);
        _message->setText("Cancelando…");
        setAccessibleDescription(_message->text());
        // A copy: the callback may call finish(), which forgets the stored one.
        const std::function<void()> avisar = _on_cancel;
        avisar();
    }
}

bool LoadingOverlay::event(QEvent* event)
{
    // While the layer is up every key is its own: a key bound on the page below (Esc, Ctrl+W, …) is not
    // run as a shortcut but reaches the layer as a key press, which Esc cancels with and the rest end in.
    // The request comes here from a focused child too (the name field leaves these keys alone).
    if (event->type() == QEvent::ShortcutOverride && isVisible()) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void LoadingOverlay::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        _cancel();
    // Accepting the keys that arrive here keeps them from travelling on to the host below.
    event->accept();
}

bool LoadingOverlay::focusNextPrevChild(bool next)
{
    // Tab moves among the card's controls only; the page under the layer never gets the focus.
    if (!isVisible())
        return QWidget::focusNextPrevChild(next);
    QWidget* actual = QApplication::focusWidget();
    if (!actual || (actual != this && !isAncestorOf(actual)))
        actual = this;
    QWidget* w = actual;
    do {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (w != this && isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    } while (w != actual);
    return true;
}

bool LoadingOverlay::eventFilter(QObject* watched, QEvent* event)
{
    // A hidden layer need not follow, as _present sets the geometry when it is shown. The event is
    // not consumed, so the host still handles its own resize.
    if (watched == _host && event->type() == QEvent::Resize && isVisible())
        setGeometry(_host->rect());
    return QWidget::eventFilter(watched, event);
}

} // namespace brisvane
