#include "link/link_controller.h"

#include "link/com.h"
#include "link/resolve.h"
#include "log/commlog.h"
#include "log/messages.h"
#include "log/telegrams.h"
#include "protocol/device_info.h"
#include "protocol/frames.h"

#include <QMutexLocker>

#include <optional>

namespace
{
// Bytes taken from a serial line in one read step, and kept of an
// unfinished telegram.
constexpr int serialReadLimit = 4096;
constexpr qsizetype requestBuffLimit = 1024;
} // namespace

LinkFailure failure_kind(const ComError &error)
{
    if (dynamic_cast<const EncodingError *>(&error))
        return LinkFailure::Encoding;
    if (dynamic_cast<const CommunicationTimeout *>(&error))
        return LinkFailure::Timeout;
    if (dynamic_cast<const SocketTimeout *>(&error))
        return LinkFailure::SocketTimeout;
    if (dynamic_cast<const SocketError *>(&error))
        return LinkFailure::Socket;
    if (dynamic_cast<const SerialPortError *>(&error))
        return LinkFailure::Serial;
    return LinkFailure::Other;
}

FailureReport failure_report(LinkUse use, LinkFailure failure)
{
    switch (use) {
    case LinkUse::Exchange:
        switch (failure) {
        case LinkFailure::Encoding:
            return {&messages::SPEC_CHAR, false};
        case LinkFailure::Timeout:
            return {&messages::TIMEOUT, false};
        case LinkFailure::SocketTimeout:
        case LinkFailure::Socket:
            return {&messages::CONNECTION_RESETED, true};
        case LinkFailure::Serial:
        case LinkFailure::Other:
            return {&messages::PORT_NOT_OPEN, false};
        }
        break;
    case LinkUse::DeviceInfo:
        // Anything but a timeout ends the request quietly; the next
        // exchange reports the link's state.
        if (failure == LinkFailure::Timeout)
            return {&messages::TIMEOUT, false};
        return {};
    case LinkUse::Listening:
        // Silence is not a failure of a listener.
        if (failure == LinkFailure::SocketTimeout || failure == LinkFailure::Timeout)
            return {};
        return {&messages::PORT_CLOSED, true};
    }
    return {};
}

LinkController::LinkController(CommLog &log, QObject *parent)
    : QObject(parent), log(log), com(std::make_shared<Com>())
{
}

LinkController::~LinkController()
{
    shut_down();
}

// --- settings and state ------------------------------------------------------

void LinkController::get_settings()
{
    LinkStore().load(settings);
}

void LinkController::set_settings(const LinkSettings &chosen)
{
    LinkStore().store(chosen);
}

std::shared_ptr<Com> LinkController::current_com()
{
    QMutexLocker locker(&linkLock);
    return com;
}

void LinkController::write_message(const Message &message, const QStringList &arguments)
{
    log.append_text(message.fill(arguments));
    emit logWritten();
}

void LinkController::set_open(bool open)
{
    portIsOpen = open;
    emit linkChanged();
}

void LinkController::open_link(const LinkSettings &with)
{
    // Caller holds linkLock. A link object is never reopened: every opening
    // makes a new one.
    if (com)
        com->close();
    com = std::make_shared<Com>(with.interface, with.timeout, 0);
    com->open(with.port, with.param);
    if (com->get_is_serial() && !(com->get_serial() && com->get_serial()->isOpen()))
        throw SerialPortError("the serial port did not open");
}

bool LinkController::try_open_link(const LinkSettings &with)
{
    try {
        open_link(with);
        return true;
    } catch (const ComError &) {
        com->close();
        return false;
    }
}

bool LinkController::stale_socket() const
{
    if (!com->get_is_ethernet())
        return false;
    ComSocket *socket = com->get_socket();
    return socket && socket->readable();
}

void LinkController::report(LinkUse use, const ComError &error)
{
    // Caller holds linkLock.
    const FailureReport report = failure_report(use, failure_kind(error));
    if (report.linkLost) {
        com->close();
        portIsOpen = false;
    }
    if (report.message) {
        if (use == LinkUse::Listening) {
            // Free text of the log, without a redraw of its own.
            log.append_text(QString::fromLatin1(report.message->text));
            emit logWritten();
        } else {
            write_message(*report.message);
        }
    }
    if (report.linkLost)
        emit linkChanged();
}

// --- operations of the window ------------------------------------------------

LinkController::Toggle LinkController::toggle_link()
{
    get_settings();
    const QStringList arguments = settings.message_arguments();
    if (settings.interface == QLatin1String("ethernet") && !settings.dhcp.isEmpty()) {
        const QString address = resolve_ipv4(settings.dhcp);
        if (address.isEmpty())
            write_message(messages::TEMPORARY_FAIL);
        else
            settings.port = address;
    }

    QMutexLocker locker(&linkLock);
    if (portIsOpen) {
        com->close();
        write_message(messages::PORT_CLOSED);
        set_open(false);
        return Toggle::Closed;
    }
    if (!settings.usable()) {
        write_message(messages::NO_DATA);
        set_open(false);
        return Toggle::NoData;
    }
    if (!try_open_link(settings)) {
        write_message(messages::NOT_OPEN_PORT, arguments);
        set_open(false);
        return Toggle::Failed;
    }
    set_open(true);
    write_message(messages::OPEN_PORT, arguments);
    log.reset_time();
    return Toggle::Opened;
}

void LinkController::open_chosen(const QString &interface, double timeout, const QString &port,
                                 const QString &paramText, const QString &dhcp)
{
    const QStringList arguments = {interface, timeout_text(timeout),
                                   message_port_text(interface, port, dhcp),
                                   message_param_text(interface, paramText)};
    QMutexLocker locker(&linkLock);
    if (port == LinkSettings::noAddress || paramText.isEmpty()) {
        write_message(messages::NOT_OPEN_MISSING_INF, arguments);
        // The dialog closed it; the listening loop may have opened it since.
        com->close();
        set_open(false);
        return;
    }
    bool paramOk = false;
    const int param = paramText.toInt(&paramOk);
    const LinkSettings chosen{interface, timeout, port, param, dhcp};
    if (!paramOk || !try_open_link(chosen)) {
        write_message(messages::NOT_OPEN_PORT, arguments);
        set_open(false);
        return;
    }
    set_open(true);
    write_message(messages::OPEN_PORT, arguments);
    log.reset_time();
    set_settings(chosen);
}

void LinkController::close_link_object()
{
    QMutexLocker locker(&linkLock);
    com->close();
}

void LinkController::disconnect_link()
{
    {
        // The listening loop reads portIsOpen under this lock, so it never
        // reads from the closed link.
        QMutexLocker locker(&linkLock);
        com->close();
        set_open(false);
    }
    write_message(messages::PORT_CLOSED);
}

void LinkController::shut_down()
{
    sendRun = false;
    requestRun = false;
    {
        QMutexLocker locker(&linkLock);
        com->close();
    }
    // Only after the link lock is free: a loop may be waiting for it.
    stop_loops();
}

void LinkController::exchange(const QString &frame)
{
    QMutexLocker locker(&linkLock);
    const bool stale = stale_socket();

    get_settings();
    if (!settings.usable()) {
        write_message(messages::NO_DATA);
        com->close();
        set_open(false);
        return;
    }
    if (stale && !try_open_link(settings))
        set_open(false);

    log.write_log(frame, std::nullopt);
    emit logWritten();

    if (!portIsOpen) {
        write_message(messages::PORT_CLOSED);
        return;
    }

    try {
        com->send(frame);
        QString answer = com->recv();
        if (answer.isEmpty()) {
            // The peer dropped the link under us: reconnect once and resend.
            open_link(settings);
            com->send(frame);
            answer = com->recv();
        }
        log.write_log(std::nullopt, answer, com->get_runtime());
        emit logWritten();
    } catch (const ComError &error) {
        report(LinkUse::Exchange, error);
    }
}

void LinkController::device_info()
{
    if (!portIsOpen) {
        write_message(messages::NO_PORT);
        return;
    }

    QString answer;
    {
        QMutexLocker locker(&linkLock);
        // Readable before anything was sent: the peer has closed, or unread
        // data would be taken for the answer.
        if (stale_socket()) {
            com->close();
            get_settings();
            if (!try_open_link(settings)) {
                set_open(false);
                write_message(messages::PORT_CLOSED);
                return;
            }
        }
        try {
            com->send(frames::laiDeviceInfo + frames::laiTerminator);
            answer = com->recv();
        } catch (const ComError &error) {
            report(LinkUse::DeviceInfo, error);
            return;
        }
    }

    if (const std::optional<QStringList> info = parse_device_info(answer))
        write_message(messages::MACHINE_INFO, *info);
}

// --- the loops ----------------------------------------------------------------

void LinkController::start_send_loop()
{
    start_loop(&LinkController::send_loop, sendGeneration);
}

void LinkController::start_request_loop()
{
    start_loop(&LinkController::request_loop, requestGeneration);
}

void LinkController::start_loop(void (LinkController::*body)(unsigned),
                                std::atomic<unsigned> &generation)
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

bool LinkController::loop_tick()
{
    std::unique_lock<std::mutex> lock(loopMutex);
    return !loopWake.wait_for(lock, tick(), [this] { return loopsStopping; });
}

void LinkController::stop_loops()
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

void LinkController::send_loop(unsigned generation)
{
    int iDownSample = 0;
    while (sendRun && sendGeneration == generation && portIsOpen) {
        if (iDownSample == 0) {
            iDownSample = 10;
            // The exchange itself runs on the owner's thread.
            emit sendDue();
        }
        if (!loop_tick())
            break;
        --iDownSample;
    }
}

void LinkController::request_loop(unsigned generation)
{
    // A store object of the loop's own: store objects are not shared
    // between threads.
    LinkSettings copy;
    LinkStore().load(copy);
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

void LinkController::read_step_tcp(const LinkSettings &copy)
{
    // Caller holds linkLock.
    ComSocket *socket = com->get_socket();
    if (!socket) {
        if (!try_open_link(copy))
            link_lost();
        return;
    }
    QByteArray data;
    try {
        data = socket->recv(1024);
    } catch (const ComError &error) {
        report(LinkUse::Listening, error);
        return;
    }
    if (data.isEmpty()) {
        // The peer closed: connect again, without a message.
        if (!try_open_link(copy))
            link_lost();
        return;
    }
    std::optional<SocketError> failed;
    try {
        while (socket->readable()) {
            const QByteArray more = socket->recv(1024);
            if (more.isEmpty())
                break;
            data += more;
        }
    } catch (const SocketError &error) {
        failed = error;
    } catch (const ComError &error) {
        failed = SocketError(error.what());
    }
    // What came is logged even when the link broke right after it.
    log.write_log(std::nullopt, QString::fromUtf8(data));
    emit logWritten();
    if (failed)
        report(LinkUse::Listening, *failed);
}

void LinkController::read_step_serial(QByteArray &requestBuff)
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
    } catch (const ComError &error) {
        report(LinkUse::Listening, error);
        return;
    }
    const QStringList telegrams = take_telegrams(requestBuff, requestBuffLimit);
    for (const QString &telegram : telegrams)
        log.write_log(std::nullopt, telegram);
    if (!telegrams.isEmpty())
        emit logWritten();
}

void LinkController::link_lost()
{
    // Caller holds linkLock.
    report(LinkUse::Listening, SocketError("the link could not be opened again"));
}
