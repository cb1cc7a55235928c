// The two cyclic boxes of the main window: cyclic send repeats a confirmed
// command every five seconds; cyclic request listens for what the
// thermostat sends unasked, on the link's own thread.

#include "app/cyclic_send.h"
#include "app/mainwindow.h"

#include <QStatusBar>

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

void MainWindow::cyclic_send()
{
    if (!chkCyclicSend->isChecked()) {
        cyclicSend->stop();
        return;
    }
    if (!cyclic_start(chkCyclicSend, chkCyclicRequest))
        return;
    // The command in the box when the box is ticked is the confirmed one.
    const QString command = cmbCommand->currentText();
    if (processRunning || !command_check(command)) {
        QMainWindow::statusBar()->showMessage(
            QStringLiteral("No command given or wrong command set selected!"));
        chkCyclicSend->setChecked(false);
        chkCyclicRequest->setEnabled(true);
        return;
    }
    if (cmbCommand->findText(command, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
        cmbCommand->addItem(command);
    cyclicSend->start(command, complete_frame(command));
}

void MainWindow::cyclic_request()
{
    if (!chkCyclicRequest->isChecked())
        return;
    if (cyclic_start(chkCyclicRequest, chkCyclicSend))
        linkController.set_listening(true);
}

bool MainWindow::cyclic_start(QCheckBox *box, QCheckBox *other)
{
    // Without a link the operator chooses one first; the dialog unticks
    // both boxes on its way.
    if (!portIsOpen)
        configure_interface();
    if (portIsOpen) {
        box->setChecked(true);
        other->setEnabled(false);
        return true;
    }
    box->setChecked(false);
    other->setEnabled(true);
    return false;
}

void MainWindow::show_cyclic_command()
{
    const QString &command = cyclicSend->command();
    cyclicCommandLabel->setText(QStringLiteral("repeats: %1").arg(command));
    cyclicCommandLabel->setVisible(!command.isEmpty());
    cmbCommand->setToolTip(
        command.isEmpty() ? QString() : QStringLiteral("Cyclic send repeats: %1").arg(command));
}
