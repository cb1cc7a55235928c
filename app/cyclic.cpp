// The two background loops of the main window: cyclic send repeats the
// command box's command, cyclic request listens for temperature telegrams.

#include "app/linktext.h"
#include "app/mainwindow.h"
#include "app/telegrams.h"
#include "link/com.h"

#include <QMetaObject>
#include <QMutexLocker>

#include <chrono>

// The link settings as the listening loop read them when it started.
struct LinkCopy {
    QString interface;
    double timeout = 1.0;
    QString port;
    int param = 9600;
    QString dhcp;
};

namespace
{
// Bytes taken from a serial line in one read step, and kept of an
// unfinished telegram.
constexpr int serialReadLimit = 4096;
constexpr qsizetype requestBuffLimit = 1024;
} // namespace

void MainWindow::cyclic_send()
{
    cyclic_start(chkCyclicSend, chkCyclicRequest, &MainWindow::send_loop, sendGeneration);
}

void MainWindow::cyclic_request()
{
    cyclic_start(chkCyclicRequest, chkCyclicSend, &MainWindow::request_loop, requestGeneration);
}

void MainWindow::cyclic_start(QCheckBox *box, QCheckBox *other, void (MainWindow::*body)(unsigned),
                              std::atomic<unsigned> &generation)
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
        start_loop(body, generation);
    } else {
        box->setChecked(false);
        other->setEnabled(true);
    }
}

void MainWindow::start_loop(void (MainWindow::*body)(unsigned), std::atomic<unsigned> &generation)
{
    // Threads of loops that have ended are joined here, so a window that
    // runs for days does not collect them.
    for (auto it = loops.begin(); it != loops.end();) {
        if (*it->done) {
            it->thread.join();
            it = loops.erase(it);
        } else {
            ++it;
        }
    }
    // A new start supersedes a loop of the same kind that has not yet seen
    // its box unticked.
    const unsigned mine = ++generation;
    auto done = std::make_shared<std::atomic<bool>>(false);
    loops.push_back({std::thread([this, body, mine, done] {
                         (this->*body)(mine);
                         *done = true;
                     }),
                     done});
}

bool MainWindow::loop_tick()
{
    std::unique_lock<std::mutex> lock(loopMutex);
    return !loopWake.wait_for(lock, std::chrono::milliseconds(500),
                              [this] { return loopsStopping; });
}

void MainWindow::stop_loops()
{
    sendRun = false;
    requestRun = false;
    {
        std::lock_guard<std::mutex> lock(loopMutex);
        loopsStopping = true;
    }
    loopWake.notify_all();
    for (Loop &loop : loops)
        loop.thread.join();
    loops.clear();
    std::lock_guard<std::mutex> lock(loopMutex);
    loopsStopping = false;
}

void MainWindow::send_loop(unsigned generation)
{
    int iDownSample = 0;
    while (sendRun && sendGeneration == generation && portIsOpen) {
        if (iDownSample == 0) {
            iDownSample = 10;
            // The exchange itself runs on the GUI thread; a click that arrives
            // after the box was unticked sends nothing.
            QMetaObject::invokeMethod(
                btnSend,
                [this] {
                    if (sendRun)
                        btnSend->click();
                },
                Qt::QueuedConnection);
        }
        if (!loop_tick())
            break;
        --iDownSample;
    }
}

void MainWindow::request_loop(unsigned generation)
{
    LinkCopy copy;
    {
        // A store object of the loop's own: QSettings objects are not shared
        // between threads.
        const QSettings store(QStringLiteral("Kivro_Software"), QStringLiteral("Vandrel"));
        load_link_settings(store, copy.interface, copy.timeout, copy.port, copy.param, copy.dhcp);
    }
    QByteArray requestBuff;
    int iDownSample = 0;
    while (requestRun && requestGeneration == generation && portIsOpen) {
        if (iDownSample == 0) {
            iDownSample = 10;
            QMutexLocker locker(&linkLock);
            if (!portIsOpen)
                break;
            if (com->get_is_ethernet())
                read_step_tcp(copy);
            else if (com->get_is_serial())
                read_step_serial(requestBuff);
        }
        if (!loop_tick())
            break;
        --iDownSample;
    }
}

void MainWindow::read_step_tcp(const LinkCopy &copy)
{
    // Caller holds linkLock.
    ComSocket *socket = com->get_socket();
    if (!socket) {
        rebuild_link(copy);
        return;
    }
    QByteArray data;
    try {
        data = socket->recv(1024);
    } catch (const SocketTimeout &) {
        return; // nothing came: quiet
    } catch (const ComError &) {
        link_lost();
        return;
    }
    if (data.isEmpty()) {
        // The peer closed: connect again, without a message.
        rebuild_link(copy);
        return;
    }
    bool failed = false;
    try {
        while (socket->readable()) {
            const QByteArray more = socket->recv(1024);
            if (more.isEmpty())
                break;
            data += more;
        }
    } catch (const ComError &) {
        failed = true;
    }
    // What came is logged even when the link broke right after it.
    write_log(std::nullopt, QString::fromUtf8(data));
    emit requestSignal();
    if (failed)
        link_lost();
}

void MainWindow::read_step_serial(QByteArray &requestBuff)
{
    // Caller holds linkLock. Everything waiting is taken in one step and
    // every complete telegram is logged, so a fast sender never makes the
    // log fall behind.
    ComReadBuffer *reader = com->get_read_buffer();
    if (!reader)
        return;
    try {
        const QByteArray chunk = reader->read_waiting(serialReadLimit);
        if (chunk.isEmpty())
            return;
        requestBuff += chunk;
    } catch (const ComError &) {
        link_lost();
        return;
    }
    const QStringList telegrams = take_telegrams(requestBuff, requestBuffLimit);
    for (const QString &telegram : telegrams)
        write_log(std::nullopt, telegram);
    if (!telegrams.isEmpty())
        emit requestSignal();
}

void MainWindow::rebuild_link(const LinkCopy &copy)
{
    // Caller holds linkLock.
    if (!open_link(copy.interface, copy.timeout, copy.port, copy.param))
        link_lost();
}

void MainWindow::link_lost()
{
    // Caller holds linkLock; the window's face is changed on the GUI thread.
    com->close();
    portIsOpen = false;
    append_text(QString::fromLatin1(messages::PORT_CLOSED.text));
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!portIsOpen)
                set_connected(false);
        },
        Qt::QueuedConnection);
    emit requestSignal();
}
