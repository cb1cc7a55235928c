#include "app/cyclic.h"

#include "link/link_controller.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>

CyclicSend::CyclicSend(QObject *parent) : QObject(parent)
{
    setObjectName(QStringLiteral("cyclicSend"));
    timer.setInterval(ticksPerBeat * 500);
    connect(&timer, &QTimer::timeout, this, [this] { emit due(repeatedFrame); });
}

void CyclicSend::start(const QString &command, const QString &frame)
{
    repeated = command;
    repeatedFrame = frame;
    timer.start();
    emit commandChanged();
    emit due(repeatedFrame);
}

void CyclicSend::stop()
{
    if (!timer.isActive() && repeated.isEmpty())
        return;
    timer.stop();
    repeated.clear();
    repeatedFrame.clear();
    emit commandChanged();
}

void CyclicSend::confirm(const QString &command, const QString &frame)
{
    if (!running())
        return;
    repeated = command;
    repeatedFrame = frame;
    emit commandChanged();
}

void CyclicSend::set_tick(std::chrono::milliseconds tick)
{
    timer.setInterval(int(ticksPerBeat * tick.count()));
}

// --- the boxes -------------------------------------------------------------------

CyclicBoxes::CyclicBoxes(const Window &window, LinkController &link, QObject *parent)
    : QObject(parent), window(window), link(link), beat(new CyclicSend(this))
{
    setObjectName(QStringLiteral("cyclicBoxes"));
    connect(beat, &CyclicSend::due, this, [this](const QString &frame) {
        if (this->link.portIsOpen)
            this->window.send_frame(frame);
    });
    connect(beat, &CyclicSend::commandChanged, this, &CyclicBoxes::show_command);
    // The loops follow their boxes, whoever ticks or unticks them.
    connect(window.send, &QCheckBox::toggled, this, [this](bool on) {
        if (!on)
            beat->stop();
    });
    connect(window.request, &QCheckBox::toggled, this, [this](bool on) {
        if (!on)
            this->link.set_listening(false);
    });
}

void CyclicBoxes::send_clicked()
{
    if (!window.send->isChecked()) {
        beat->stop();
        return;
    }
    if (!start(window.send, window.request))
        return;
    // The command in the box when the box is ticked is the confirmed one.
    const QString command = window.command->currentText();
    const std::optional<QString> frame = window.frameFor(command);
    if (!frame) {
        window.send->setChecked(false);
        window.request->setEnabled(true);
        return;
    }
    if (window.command->findText(command, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
        window.command->addItem(command);
    beat->start(command, *frame);
}

void CyclicBoxes::request_clicked()
{
    if (!window.request->isChecked())
        return;
    if (start(window.request, window.send))
        link.set_listening(true);
}

bool CyclicBoxes::start(QCheckBox *box, QCheckBox *other)
{
    // Without a link the operator chooses one first; the dialog unticks
    // both boxes on its way.
    if (!link.portIsOpen)
        window.chooseLink();
    if (link.portIsOpen) {
        box->setChecked(true);
        other->setEnabled(false);
        return true;
    }
    box->setChecked(false);
    other->setEnabled(true);
    return false;
}

void CyclicBoxes::uncheck()
{
    window.request->setChecked(false);
    window.request->setEnabled(true);
    window.send->setChecked(false);
    window.send->setEnabled(true);
}

void CyclicBoxes::link_closed(bool scriptRunning)
{
    // Without a link no loop runs, so neither box stays ticked; while a
    // script runs the boxes stay disabled.
    if (!window.send->isChecked() && !window.request->isChecked())
        return;
    window.request->setChecked(false);
    window.send->setChecked(false);
    if (!scriptRunning) {
        window.request->setEnabled(true);
        window.send->setEnabled(true);
    }
}

void CyclicBoxes::confirm(const QString &command, const QString &frame)
{
    beat->confirm(command, frame);
}

void CyclicBoxes::set_enabled(bool enabled)
{
    window.request->setEnabled(enabled);
    window.send->setEnabled(enabled);
}

void CyclicBoxes::stop()
{
    beat->stop();
}

void CyclicBoxes::show_command()
{
    const QString &command = beat->command();
    window.repeats->setText(QStringLiteral("repeats: %1").arg(command));
    window.repeats->setVisible(!command.isEmpty());
    window.command->setToolTip(
        command.isEmpty() ? QString() : QStringLiteral("Cyclic send repeats: %1").arg(command));
}
