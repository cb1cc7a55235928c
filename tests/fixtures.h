#pragma once

// Helpers shared by the tests that drive the main window against real links
// on this machine.

#include "app/cyclic.h"
#include "app/mainwindow.h"
#include "dialogs/interface.h"
#include "link/com.h"
#include "modal.h"
#include "peers.h"
#include "ui_interface_gui.h"
#include "window_parts.h"

#include <QApplication>
#include <QStatusBar>
#include <QTimer>

#include <atomic>
#include <chrono>

namespace fixtures
{

inline QString statusText(MainWindow &w)
{
    return w.statusBar()->currentMessage();
}

// Runs the interface dialog that `action` opens and fills it in.
inline void answerDialog(const std::function<void(InterfaceSetup *)> &fill)
{
    whenModal<InterfaceSetup>(fill);
}

// Waits, with the window live, until no link is opening: opening runs on
// the link's thread and ends with the link open or not.
inline bool waitOpening(MainWindow &w, int timeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (w.session().state() == Session::State::Opening) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// The connect action, and the opening it begins waited for.
inline void connectAction(MainWindow &w)
{
    parts::actConnect(w)->trigger();
    waitOpening(w);
}

// Connects the window with stored TCP settings to a peer on loopback.
inline void connectTcp(MainWindow &w, int port, const QString &timeout = QStringLiteral("1.0"))
{
    storeSettings(QStringLiteral("ethernet"), timeout, QStringLiteral("127.0.0.1"),
                  QString::number(port));
    connectAction(w);
}

// Connects the window with stored serial settings to a device at 9600 baud.
inline void connectSerial(MainWindow &w, const QString &device)
{
    storeSettings(QStringLiteral("serial"), QStringLiteral("1.0"), device, QStringLiteral("9600"));
    connectAction(w);
}

// Waits, with the window live, until no exchange is pending and no link is
// opening: the send button is enabled again once the exchange has ended and
// its lines are in the log.
inline bool waitExchange(MainWindow &w, int timeoutMs = 70000)
{
    QElapsedTimer timer;
    timer.start();
    while (w.link().busy() || w.session().state() == Session::State::Opening) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Sends a command as Return in the command box does, and waits for its end.
inline void send(MainWindow &w, const QString &command)
{
    parts::cmbCommand(w)->setEditText(command);
    w.communication();
    QVERIFY(waitExchange(w));
}

// Cyclic send beats every 10 ticks; a tick of 10 ms instead of 0.5 s makes
// a test wait tenths of a second where the operator waits seconds.
constexpr std::chrono::milliseconds fastTick{10};
inline void useFastTicks(MainWindow &w)
{
    w.findChild<CyclicSend *>()->set_tick(fastTick);
}

} // namespace fixtures
