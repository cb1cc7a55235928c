// The two cyclic boxes of the main window: cyclic send repeats the command
// box's command, cyclic request listens for temperature telegrams. The loops
// themselves run in the link's controller.

#include "app/mainwindow.h"

void MainWindow::cyclic_send()
{
    cyclic_start(chkCyclicSend, chkCyclicRequest, &LinkController::start_send_loop);
}

void MainWindow::cyclic_request()
{
    cyclic_start(chkCyclicRequest, chkCyclicSend, &LinkController::start_request_loop);
}

void MainWindow::cyclic_start(QCheckBox *box, QCheckBox *other, void (LinkController::*start)())
{
    // An untick ends the running loop at its next check.
    if (!box->isChecked())
        return;
    // Without a link the operator chooses one first; the dialog unticks
    // both boxes on its way.
    if (!portIsOpen)
        configure_interface();
    if (portIsOpen) {
        box->setChecked(true);
        other->setEnabled(false);
        (linkController.*start)();
    } else {
        box->setChecked(false);
        other->setEnabled(true);
    }
}
