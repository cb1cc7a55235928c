#include "link/link_controller.h"

#include "link/com.h"
#include "link/resolve.h"
#include "log/commlog.h"
#include "log/messages.h"
#include "protocol/device_info.h"
#include "protocol/frames.h"
#include "protocol/telegram.h"

#include <QFileInfo>
#include <QMutexLocker>

#include <cerrno>

#include <optional>

namespace
{
// The listening loop holds the link lock for at most one wait of
// listenSliceMs and one read of listenStepBytes, then lets go. While data
// flows its steps are listenPauseMs apart, so it takes up to about 800 KB/s
// (seventy times a 115,200-baud line) and a flooding peer can neither
// outrun the log nor starve a typed command; when idle it pauses briefly so
// that a command waiting for the lock gets it.
constexpr int listenSliceMs = 50;
constexpr qsizetype listenStepBytes = 16 * 1024;
constexpr std::chrono::milliseconds listenPause{20};
constexpr std::chrono::milliseconds listenIdlePause{2};
// The drain before a send: bytes, and time for a begun line to complete.
constexpr qsizetype drainBytes = 256 * 1024;
constexpr int drainMs = 200;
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
    // A broken socket or serial line is a lost link wherever it shows: the
    // window then says so once, instead of failing on every later use.
    switch (failure) {
    case LinkFailure::Timeout:
    case LinkFailure::SocketTimeout:
        // Silence is no failure of a listener.
        if (use == LinkUse::Listening)
            return {};
        return {&messages::TIMEOUT, false};
    case LinkFailure::Encoding:
        return {use == LinkUse::Exchange ? &messages::SPEC_CHAR : nullptr, false};
    case LinkFailure::Socket:
        if (use == LinkUse::Listening)
            return {&messages::PORT_CLOSED, true};
        return {&messages::CONNECTION_RESETED, true};
    case LinkFailure::Serial:
    case LinkFailure::Other:
        if (use == LinkUse::Listening)
            return {&messages::PORT_CLOSED, true};
        return {&messages::PORT_NOT_OPEN, true};
    }
    return {};
}

QString open_problem_text(const LinkSettings &with, const ComError &error)
{
    const auto *serial = dynamic_cast<const SerialPortError *>(&error);
    if (!serial || with.interface != QLatin1String("serial"))
        return QStringLiteral("The link could not be opened: %1.")
            .arg(QString::fromLocal8Bit(error.what()));
    const QString port = with.port.trimmed();
    switch (serial->systemError) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return QStringLiteral("Serial port %1 does not exist: check the port under "
                              "Configuration, Interface, and that the device is plugged in.")
            .arg(port);
    case EACCES:
    case EPERM: {
        QString user = qEnvironmentVariable("USER");
        if (user.isEmpty())
            user = QStringLiteral("$USER");
        // The device's own group where it is another one than the usual.
        const QString group = QFileInfo(port).group();
        const QString owner =
            group.isEmpty() || group == QLatin1String("root") || group == QLatin1String("dialout")
                ? QString()
                : QStringLiteral(" (this one belongs to the group \"%1\")").arg(group);
        return QStringLiteral("No permission to open serial port %1. Serial ports belong to the "
                              "group \"dialout\"%2: add your user to it (sudo adduser %3 "
                              "dialout), then log out and in again.")
            .arg(port, owner, user);
    }
    case EBUSY:
        return QStringLiteral("Serial port %1 is busy: another program is using it. Close that "
                              "program and connect again.")
            .arg(port);
    default:
        return QStringLiteral("Serial port %1 could not be opened: %2.")
            .arg(port, QString::fromLocal8Bit(error.what()));
    }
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
    close_com();
    com = std::make_shared<Com>(with.interface, with.timeout, 0);
    com->open(with.port, with.param);
    if (com->get_is_serial() && !(com->get_serial() && com->get_serial()->isOpen()))
        throw SerialPortError("the serial port did not open");
}

bool LinkController::try_open_link(const LinkSettings &with, QString *problem)
{
    try {
        open_link(with);
        return true;
    } catch (const ComError &error) {
        com->close();
        if (problem)
            *problem = open_problem_text(with, error);
        return false;
    }
}

void LinkController::report(LinkUse use, const ComError &error)
{
    // Caller holds linkLock.
    const FailureReport report = failure_report(use, failure_kind(error));
    if (report.linkLost) {
        close_com();
        portIsOpen = false;
    }
    if (report.message)
        write_message(*report.message);
    if (report.linkLost)
        emit linkChanged();
}

// --- operations of the window ------------------------------------------------

LinkController::Toggle LinkController::toggle_link()
{
    openProblem.clear();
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
        close_com();
        write_message(messages::PORT_CLOSED);
        set_open(false);
        return Toggle::Closed;
    }
    if (!settings.usable()) {
        write_message(messages::NO_DATA);
        set_open(false);
        return Toggle::NoData;
    }
    if (!try_open_link(settings, &openProblem)) {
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
    openProblem.clear();
    QMutexLocker locker(&linkLock);
    if (port == LinkSettings::noAddress || paramText.isEmpty()) {
        write_message(messages::NOT_OPEN_MISSING_INF, arguments);
        // The dialog closed it; the listening loop may have opened it since.
        close_com();
        set_open(false);
        return;
    }
    bool paramOk = false;
    const int param = paramText.toInt(&paramOk);
    const LinkSettings chosen{interface, timeout, port, param, dhcp};
    if (!paramOk || !try_open_link(chosen, &openProblem)) {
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
    close_com();
}

void LinkController::disconnect_link()
{
    {
        // The listening loop reads portIsOpen under this lock, so it never
        // reads from the closed link.
        QMutexLocker locker(&linkLock);
        close_com();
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
        close_com();
    }
    // Only after the link lock is free: a loop may be waiting for it.
    stop_loops();
}

// --- reading the line ----------------------------------------------------

bool LinkController::log_lines()
{
    Com::Line line;
    bool any = false;
    while (com->take_line(&line)) {
        log.write_log(std::nullopt, QString::fromUtf8(line.bytes));
        any = true;
    }
    if (any)
        emit logWritten();
    return any;
}

void LinkController::log_rest()
{
    if (com->waiting_bytes() == 0)
        return;
    log.write_log(std::nullopt, QString::fromUtf8(com->take_rest().bytes));
    emit logWritten();
}

void LinkController::drain()
{
    const Deadline until = Deadline::after(drainMs);
    qsizetype budget = drainBytes;
    for (;;) {
        budget -= com->pull(budget);
        log_lines();
        if (com->waiting_bytes() == 0 || com->peer_closed() || budget <= 0)
            break;
        // A line has begun: wait while it goes on, until it is quiet for a
        // gap or the drain's time is up.
        const Deadline quiet(Deadline::Clock::time_point(std::chrono::nanoseconds(
            com->last_arrival_ns() + qint64(Com::quietGapMs) * 1000 * 1000)));
        if (!com->wait_readable(quiet.earliest(until)))
            break;
    }
    log_lines();
    log_rest();
}

void LinkController::close_com()
{
    if (com->isOpen()) {
        try {
            com->pull(drainBytes);
        } catch (const ComError &) {
            // The line is gone; what it gave before is logged below.
        }
        log_lines();
        log_rest();
    }
    com->close();
}

// --- exchanges -----------------------------------------------------------

Com::Aside LinkController::telegrams_aside(const QString &frame)
{
    // Telegrams that arrive while the answer is awaited are logged on their
    // own and the wait goes on.
    return [this, frame](const QByteArray &line) {
        if (!is_unsolicited(line, frame))
            return false;
        log.write_log(std::nullopt, QString::fromLatin1(line));
        emit logWritten();
        return true;
    };
}

void LinkController::exchange(const QString &frame)
{
    QMutexLocker locker(&linkLock);
    // What waits on the line is logged as received text of its own before
    // the command goes out, so that the answer that follows is its own. A
    // TCP peer that has closed (or broken) the connection makes it stale.
    bool stale = false;
    bool serialGone = false;
    try {
        drain();
        stale = com->get_is_ethernet() && com->peer_closed();
        serialGone = com->get_is_serial() && com->peer_closed();
    } catch (const SocketError &) {
        stale = true;
    } catch (const ComError &) {
        serialGone = true;
    }

    get_settings();
    if (!settings.usable()) {
        write_message(messages::NO_DATA);
        close_com();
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

    const Com::Aside aside = telegrams_aside(frame);
    try {
        if (serialGone)
            throw SerialPortError("the serial line has gone");
        com->send(frame);
        QString answer = com->recv(aside);
        if (answer.isEmpty()) {
            // The peer dropped the link under us: reconnect once and resend.
            open_link(settings);
            com->send(frame);
            answer = com->recv(aside);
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
        bool stale = false;
        try {
            drain();
            stale = com->get_is_ethernet() && com->peer_closed();
        } catch (const SocketError &) {
            stale = true;
        } catch (const ComError &error) {
            report(LinkUse::DeviceInfo, error);
            return;
        }
        if (stale) {
            get_settings();
            if (!try_open_link(settings)) {
                set_open(false);
                write_message(messages::PORT_CLOSED);
                return;
            }
        }
        const QString frame = frames::laiDeviceInfo + frames::laiTerminator;
        try {
            com->send(frame);
            answer = com->recv(telegrams_aside(frame));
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
    return loop_pause(tick());
}

bool LinkController::loop_pause(std::chrono::milliseconds pause)
{
    std::unique_lock<std::mutex> lock(loopMutex);
    return !loopWake.wait_for(lock, pause, [this] { return loopsStopping; });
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
    while (requestRun && requestGeneration == generation && portIsOpen) {
        bool flowing = false;
        {
            QMutexLocker locker(&linkLock);
            if (!portIsOpen)
                break;
            flowing = listen_step(copy);
        }
        if (!loop_pause(flowing ? listenPause : listenIdlePause))
            break;
    }
}

bool LinkController::listen_step(const LinkSettings &copy)
{
    // Caller holds linkLock.
    if (com->get_is_ethernet() && !com->isOpen()) {
        // The link holds no socket: connect again, without a message.
        if (!try_open_link(copy))
            link_lost();
        return false;
    }
    qsizetype got = 0;
    try {
        if (com->wait_readable(Deadline::after(listenSliceMs)))
            got = com->pull(listenStepBytes);
    } catch (const ComError &error) {
        // What came before the failure is logged first.
        log_lines();
        log_rest();
        report(LinkUse::Listening, error);
        return false;
    }
    log_lines();
    if (com->peer_closed()) {
        log_rest();
        if (com->get_is_serial()) {
            report(LinkUse::Listening, SerialPortError("the serial line has gone"));
        } else if (!try_open_link(copy)) {
            // The peer closed: connect again, without a message.
            link_lost();
        }
        return false;
    }
    // A line that began and never ended is logged once it has waited a
    // link timeout.
    if (com->waiting_bytes() > 0 &&
        Com::now_ns() - com->last_arrival_ns() > qint64(copy.timeout * 1e9))
        log_rest();
    return got > 0;
}

void LinkController::link_lost()
{
    // Caller holds linkLock.
    report(LinkUse::Listening, SocketError("the link could not be opened again"));
}
