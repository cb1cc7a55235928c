/*
 * Ties the two cyclic check boxes to the session's repeats. A click leaves a box ticked only when
 * its repeat actually started, and the other box is disabled meanwhile. When a repeat stops, its
 * box is unticked and the other box is enabled again. The session states Closed, Lost and
 * ScriptHolds stop and untick both boxes, and unticking a box stops its repeat. The `enabled`
 * flag, set while a script runs, is what every re-enabled box returns to, so nothing turns a box
 * back on behind set_enabled.
 */
#include "app/cyclic.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>

CyclicBoxes::CyclicBoxes(const Window &window, Session &session, QObject *parent)
    : QObject(parent), window(window), session(session), sending(new CyclicSend(session, this)),
      requesting(new CyclicRequest(session, this))
{
    setObjectName(QStringLiteral("cyclicBoxes"));
    connect(sending, &CyclicSend::commandChanged, this, &CyclicBoxes::show_command);
    // The lambdas name this->window because the constructor parameter of the same name is not
    // captured; only the member is reachable through `this`.
    connect(sending, &Repeat::runningChanged, this,
            [this](bool running) { follow(this->window.send, this->window.request, running); });
    connect(requesting, &Repeat::runningChanged, this,
            [this](bool running) { follow(this->window.request, this->window.send, running); });
    // Without a link no box stays ticked, whatever ticked it.
    connect(&session, &Session::stateChanged, this, [this](const Session::Change &change) {
        // ScriptHolds counts like a lost link here: the boxes are cleared whenever a script holds
        // the line.
        if (change.state == Session::State::Closed || change.state == Session::State::Lost ||
            change.state == Session::State::ScriptHolds)
            uncheck();
    });
    // The repeats follow their boxes, whoever unticks them.
    connect(window.send, &QCheckBox::toggled, this, [this](bool on) {
        // This fires for unticks done in code too, such as those in follow and uncheck, as well as
        // for the operator's clicks.
        if (!on)
            sending->stop();
    });
    connect(window.request, &QCheckBox::toggled, this, [this](bool on) {
        if (!on)
            requesting->stop();
    });
}

void CyclicBoxes::choose_link_if_none()
{
    const Session::State state = session.state();
    // Opening is left alone, so a link that is already opening is not offered the dialog a second
    // time.
    if (state == Session::State::Closed || state == Session::State::Lost)
        window.chooseLink();
}

void CyclicBoxes::send_clicked()
{
    if (!window.send->isChecked()) {
        sending->stop();
        return;
    }
    // The start below is attempted whatever the dialog did; the bool that start returns alone
    // decides whether the box stays ticked.
    choose_link_if_none();
    // The command in the box when the box is ticked is the confirmed one.
    const QString command = window.command->currentText();
    const std::optional<QString> frame = window.frameFor(command);
    // Both failures (a command the selected set refuses, or a refused start) untick the box, and
    // the other box gets `enabled` back rather than true, so it stays off while a script runs.
    if (!frame || !sending->start(command, *frame)) {
        window.send->setChecked(false);
        window.request->setEnabled(enabled);
        return;
    }
    // Ticked again in case a state change during the dialog or the start ran uncheck and cleared
    // it.
    window.send->setChecked(true);
    window.request->setEnabled(false);
    // The confirmed command joins the box's history once; the exact, case-sensitive match keeps
    // "ab" and "AB" apart.
    if (window.command->findText(command, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
        window.command->addItem(command);
}

void CyclicBoxes::request_clicked()
{
    if (!window.request->isChecked()) {
        requesting->stop();
        return;
    }
    choose_link_if_none();
    if (!requesting->start()) {
        window.request->setChecked(false);
        window.send->setEnabled(enabled);
        return;
    }
    window.request->setChecked(true);
    window.send->setEnabled(false);
}

void CyclicBoxes::follow(QCheckBox *box, QCheckBox *other, bool running)
{
    // A repeat that starts needs nothing here, because the click handlers have already set both
    // boxes.
    if (running)
        return;
    box->setChecked(false);
    other->setEnabled(enabled);
}

void CyclicBoxes::uncheck()
{
    sending->stop();
    requesting->stop();
    window.request->setChecked(false);
    window.request->setEnabled(enabled);
    window.send->setChecked(false);
    window.send->setEnabled(enabled);
}

void CyclicBoxes::confirm(const QString &command, const QString &frame)
{
    sending->confirm(command, frame);
}

void CyclicBoxes::set_enabled(bool on)
{
    // Remembered so that follow, uncheck and failed starts re-enable to this value instead of to
    // true.
    enabled = on;
    // A box stays off while the other one runs.
    window.request->setEnabled(on && !window.send->isChecked());
    window.send->setEnabled(on && !window.request->isChecked());
}

void CyclicBoxes::show_command()
{
    // An empty command (repetition stopped) hides the label and clears the tooltip.
    const QString &command = sending->command();
    window.repeats->setText(QStringLiteral("repeats: %1").arg(command));
    window.repeats->setVisible(!command.isEmpty());
    window.command->setToolTip(
        command.isEmpty() ? QString() : QStringLiteral("Cyclic send repeats: %1").arg(command));
}
