#include "link/link_thread.h"

#include "link/os_link.h"
#include "link/resolve.h"
#include "log/commlog.h"
#include "log/messages.h"
#include "protocol/answer.h"
#include "protocol/device_info.h"

#include <QTime>

namespace
{
// One read of the line takes at most this much, so that a flooding peer
// never keeps a queued command waiting.
constexpr qsizetype stepBytes = 64 * 1024;
// While nobody listens, what comes is held (with its arrival times) up to
// this much, and the line is then left to the system until the next
// command drains it.
constexpr qsizetype holdBytes = 256 * 1024;
// The drain before a send reads what the system holds, up to this much (a
// peer that floods faster than it is read cannot keep a command waiting);
// the rest keeps its place on the line, behind the command.
constexpr qsizetype drainBytes = qsizetype(64) << 20;
// A connection that the peer closes this soon after it opened does not
// hold; the next try then waits, from the first pause doubling to the
// last.
constexpr qint64 holdNs = 1000LL * 1000 * 1000;
constexpr int firstRetryMs = 100;
constexpr int lastRetryMs = 5000;

constexpr qint64 nsPerMs = 1000 * 1000;
// How often the serial control lines are read while watched: the system
// tells no change of them to a waiting thread.
constexpr int linesPollMs = 200;

Deadline deadline_at_ns(qint64 ns)
{
    return Deadline(Deadline::Clock::time_point(std::chrono::nanoseconds(ns)));
}

// The wall-clock time as the log stamps its entries: the zone's offset is
// asked only now and then, never on every call, since asking it resets the
// C library's zone state, which other threads read meanwhile.
QDateTime wall_now()
{
    const WallTime now = CommLog::systemWallTime();
    return QDateTime::fromMSecsSinceEpoch(now.msecs, Qt::OffsetFromUTC, now.offsetSeconds);
}

// Seconds since a time on the link's clock.
double age_of(qint64 arrivedNs)
{
    return double(Com::now_ns() - arrivedNs) / 1e9;
}
} // namespace

LinkThread::LinkThread(CommLog &log, Owner &owner)
    : log(log), owner(owner), waker(std::make_shared<oslink::Waker>()), com(std::make_unique<Com>())
{
    com->set_waker(waker.get(), [this] { return interrupted(); });
    worker = std::thread([this] { run(); });
}

LinkThread::~LinkThread()
{
    stop();
}

void LinkThread::post(Request request)
{
    const bool interrupting =
        request.kind == Request::Kind::Close || request.kind == Request::Kind::Stop;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (interrupting)
            ++interrupts;
        requests.push_back(std::move(request));
    }
    waker->wake();
}

void LinkThread::cancel(unsigned id)
{
    cancelled = id;
    waker->wake();
}

void LinkThread::stop()
{
    if (!worker.joinable())
        return;
    Request request;
    request.kind = Request::Kind::Stop;
    post(std::move(request));
    worker.join();
}

bool LinkThread::interrupted() const
{
    return interrupts > 0 || (running != 0 && cancelled == running);
}

bool LinkThread::take_request(Request *request)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (requests.empty())
        return false;
    *request = std::move(requests.front());
    requests.pop_front();
    return true;
}

void LinkThread::run()
{
    for (;;) {
        Request request;
        if (take_request(&request)) {
            if (request.kind == Request::Kind::Stop) {
                close_com();
                update_state();
                --interrupts;
                return;
            }
            handle(request);
            update_state();
            continue;
        }
        idle();
        update_state();
    }
}

void LinkThread::handle(Request &request)
{
    switch (request.kind) {
    case Request::Kind::Open:
        open(request);
        break;
    case Request::Kind::Close:
        close(request);
        --interrupts;
        break;
    case Request::Kind::Exchange:
        exchange(request);
        break;
    case Request::Kind::DeviceInfo:
        device_info(request);
        break;
    case Request::Kind::Listen:
        listen(request.on);
        break;
    case Request::Kind::ModemLine:
        modem_line(request);
        break;
    case Request::Kind::Break:
        send_break();
        break;
    case Request::Kind::WatchLines:
        watchingLines = request.on;
        toldLines.reset();
        linesDue.reset();
        if (!watchingLines)
            owner.lines_changed(std::nullopt);
        break;
    case Request::Kind::Stop:
        break;
    }
    update_state();
    if (request.done)
        request.done->set_value(QString());
}

void LinkThread::update_state()
{
    lineOpen = com->isOpen();
    heldBytes = com->waiting_bytes();
    if (watchingLines && (!linesDue || linesDue->passed()))
        check_lines();
}

void LinkThread::check_lines()
{
    const std::optional<oslink::ModemLines> now = com->modem_lines();
    linesDue = Deadline::after(linesPollMs);
    if (toldLines == now)
        return;
    toldLines = now;
    owner.lines_changed(now);
}

void LinkThread::modem_line(const Request &request)
{
    const QString name =
        request.line == oslink::ModemLine::Dtr ? QStringLiteral("DTR") : QStringLiteral("RTS");
    try {
        com->set_modem_line(request.line, request.on);
        write_message(messages::LINE_SET,
                      {name, request.on ? QStringLiteral("on") : QStringLiteral("off")});
    } catch (const ComError &error) {
        write_message(messages::LINE_FAILED,
                      {name + (request.on ? QStringLiteral(" on") : QStringLiteral(" off")),
                       QString::fromStdString(error.what())});
    }
    // What the port reads back now.
    if (watchingLines)
        check_lines();
}

void LinkThread::send_break()
{
    try {
        com->send_break();
        write_message(messages::BREAK_SENT);
    } catch (const ComError &error) {
        write_message(messages::LINE_FAILED,
                      {QStringLiteral("break"), QString::fromStdString(error.what())});
    }
}

// --- the log -------------------------------------------------------------------

void LinkThread::logged(bool paced)
{
    ++loggedCount;
    // Telegrams may come a thousand a second: they are handed over a frame
    // at a time, and the window wakes once for all of them. The first one
    // after a quiet frame, and everything else (an operator's command and
    // its answer, messages), is told at once.
    if (paced && Com::now_ns() - toldNs < noticeIntervalNs) {
        noticeOwed = true;
        return;
    }
    tell_logged();
}

void LinkThread::tell_logged()
{
    // One notice at a time: the window redraws when it gets to it, and
    // finds then everything logged meanwhile.
    noticeOwed = false;
    if (!logNotified.exchange(true)) {
        toldNs = Com::now_ns();
        owner.logged();
    }
}

void LinkThread::write_message(const Message &message, const QStringList &arguments)
{
    log.append_text(message.fill(arguments));
    logged();
}

void LinkThread::log_line(const Com::Line &line, bool paced)
{
    log.write_received(line.bytes, age_of(line.arrivedNs));
    logged(paced);
}

bool LinkThread::log_lines(bool paced)
{
    Com::Line line;
    bool any = false;
    while (com->take_line(&line) || com->take_stale(&line)) {
        log_line(line, paced);
        any = true;
    }
    return any;
}

void LinkThread::log_rest()
{
    if (com->waiting_bytes() > 0)
        log_line(com->take_rest());
}

void LinkThread::drain()
{
    // What came before the command is logged as its own lines, at the
    // times they came. A line that has begun is not cut: its rest belongs
    // to it whenever it comes, and it is no answer.
    com->pull(drainBytes);
    log_lines();
}

Com::Classify LinkThread::answer_of(const QString &frame)
{
    return [frame](const Com::Line &line) {
        switch (answer_role(line.bytes, frame)) {
        case AnswerRole::Own:
            return Com::Role::Own;
        case AnswerRole::Another:
            return Com::Role::Another;
        case AnswerRole::Unknown:
            break;
        }
        return Com::Role::Unknown;
    };
}

Com::Aside LinkThread::aside()
{
    // What is not the answer (a late answer, a telegram, a line that began
    // before the command) is logged on its own, at the time it came, and
    // the wait for this command's answer goes on.
    return [this](const Com::Line &line) { log_line(line); };
}

void LinkThread::log_reply(const Com::Reply &reply)
{
    log.write_answer(reply.answer.bytes, com->get_runtime());
    logged();
    for (const Com::Line &line : reply.after)
        log_line(line);
}

void LinkThread::ended()
{
    running = 0;
    update_state();
    owner.ended();
}

// --- the link object -------------------------------------------------------------

void LinkThread::set_open(bool open)
{
    owner.open_flag() = open;
    owner.changed();
    // The control lines come or go with the link: read them at once.
    linesDue.reset();
}

void LinkThread::open_link(const LinkSettings &with)
{
    // A link object is never reopened: every opening makes a new one.
    close_com();
    com = std::make_unique<Com>(owner.transport_for(with), with.timeout);
    com->set_waker(waker.get(), [this] { return interrupted(); });
    com->open();
    // A line that says it opened and is not open counts as a failure.
    if (!com->isOpen())
        com->fail_line("the line did not open");
    openedNs = Com::now_ns();
    reopened = false;
}

bool LinkThread::try_open_link(const LinkSettings &with, QString *problem, bool *stopped)
{
    try {
        open_link(with);
        return true;
    } catch (const LinkInterrupted &) {
        com->close();
        if (stopped)
            *stopped = true;
        return false;
    } catch (const ComError &error) {
        com->close();
        if (problem)
            *problem = open_problem_text(with, error);
        return false;
    }
}

void LinkThread::close_com()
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
    retryAt.reset();
    retryMs = 0;
}

void LinkThread::report(LinkUse use, const ComError &error)
{
    const FailureReport report = failure_report(use, failure_kind(error));
    if (report.linkLost) {
        close_com();
        owner.open_flag() = false;
        linesDue.reset();
    }
    if (report.message)
        write_message(*report.message);
    if (report.linkLost)
        lose(QString::fromLocal8Bit(error.what()), false);
}

void LinkThread::lose(const QString &cause, bool reopens)
{
    lostReopens = reopens;
    owner.lost(cause, reopens, wall_now());
    owner.changed();
}

void LinkThread::line_lost(const ComError *error)
{
    // What came before the line went is logged first.
    log_lines();
    log_rest();
    const bool reopens = com->reopens_after_peer_close();
    QString reason = error     ? QString::fromLocal8Bit(error->what())
                     : reopens ? QStringLiteral("closed by the thermostat")
                               : QString::fromLocal8Bit(com->lost_reason().c_str());
    if (reason.isEmpty())
        reason = QStringLiteral("hang-up");
    close_com();
    owner.open_flag() = false;
    const QDateTime at = wall_now();
    write_message(reopens ? messages::CONNECTION_LOST : messages::LINE_LOST,
                  {at.toString(QStringLiteral("HH:mm:ss")), openedWith.line_name(), reason});
    lostReopens = reopens;
    owner.lost(reason, reopens, at);
    owner.changed();
}

bool LinkThread::reopen_for_use()
{
    if (try_open_link(openedWith)) {
        lostReopens = false;
        const bool wasLost = !owner.open_flag();
        write_message(messages::LINK_REOPENED, {openedWith.line_name()});
        if (wasLost) {
            owner.reopened();
            set_open(true);
        }
        return true;
    }
    // Lost for good: the operator connects again.
    owner.open_flag() = false;
    lose(QStringLiteral("the connection could not be opened again"), false);
    return false;
}

// --- requests ----------------------------------------------------------------------

LinkThread::Lookup LinkThread::look_up(const QString &name, QString *address)
{
    struct Answer {
        std::mutex mutex;
        bool done = false;
        QString address;
    };
    const auto answer = std::make_shared<Answer>();
    // The name service may take its time; the lookup runs beside, and a
    // stopped opening leaves it to finish on its own.
    std::thread([answer, wake = waker, name] {
        const QString found = resolve_ipv4(name);
        {
            std::lock_guard<std::mutex> lock(answer->mutex);
            answer->address = found;
            answer->done = true;
        }
        wake->wake();
    }).detach();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(answer->mutex);
            if (answer->done) {
                *address = answer->address;
                return address->isEmpty() ? Lookup::Failed : Lookup::Found;
            }
        }
        if (interrupted())
            return Lookup::Interrupted;
        oslink::wait(nullptr, false, waker.get(), -1);
        waker->clear();
    }
}

void LinkThread::open(const Request &request)
{
    LinkSettings with = request.with;
    // The owner hears of the end once the state it may look at is current.
    const auto tell = [this, &request, &with](bool ok, const QString &problem) {
        update_state();
        owner.opened(request.id, ok, problem, with);
    };
    // An opening stopped before it began leaves no trace.
    if (interrupted()) {
        tell(false, QString());
        return;
    }
    // A link object is never reopened: the old line goes first.
    close_com();
    lostReopens = false;
    if (auto *tcp = std::get_if<TcpSettings>(&with.transport); tcp && !tcp->hostName.isEmpty()) {
        QString address;
        switch (look_up(tcp->hostName, &address)) {
        case Lookup::Interrupted:
            tell(false, QString());
            return;
        case Lookup::Found:
            tcp->address = address;
            break;
        case Lookup::Failed:
            if (request.lookupFailed)
                write_message(*request.lookupFailed);
            break;
        }
    }
    if (!with.usable()) {
        if (request.missing)
            write_message(*request.missing, request.arguments);
        set_open(false);
        tell(false, QString());
        return;
    }
    QString problem;
    bool stopped = false;
    if (!try_open_link(with, &problem, &stopped)) {
        if (!stopped)
            write_message(messages::NOT_OPEN_PORT, request.arguments);
        set_open(false);
        if (!stopped && problem.isEmpty())
            problem = QStringLiteral("The link could not be opened.");
        tell(false, problem);
        return;
    }
    openedWith = with;
    keepsClosing = false;
    set_open(true);
    write_message(messages::OPEN_PORT, request.arguments);
    log.reset_time();
    tell(true, QString());
}

void LinkThread::close(const Request &request)
{
    const bool wasOpen = com->isOpen() && owner.open_flag();
    close_com();
    lostReopens = false;
    if (request.markClosed)
        set_open(false);
    const Message *message = request.message;
    if (request.stopsOpening)
        message = wasOpen ? &messages::PORT_CLOSED : &messages::OPENING_CANCELLED;
    else if (request.messageOnlyIfOpen && !wasOpen)
        message = nullptr;
    if (message)
        write_message(*message, request.arguments);
}

void LinkThread::listen(bool on)
{
    if (listening == on)
        return;
    listening = on;
    if (on) {
        // What came while nobody listened is logged now, at its own times;
        // a line that has begun waits for its end.
        keepsClosing = false;
        retryMs = 0;
        log_lines();
        // A peer that closed while nobody listened is reached again now.
        if (owner.open_flag() && (com->peer_closed() || !com->isOpen()))
            peer_closed_while_listening();
    } else {
        // What is whole is logged; a line that has begun stays whole for
        // the next reader.
        log_lines();
    }
}

void LinkThread::exchange(const Request &request)
{
    running = request.id;
    // What waits on the line is logged as received text of its own before
    // the command goes out, so that the answer that follows is its own. A
    // TCP peer that has closed (or broken) the connection makes it stale.
    // A line that can be opened again (TCP) is stale; any other has gone.
    bool stale = false;
    bool lineGone = false;
    try {
        if (interrupted())
            throw LinkInterrupted();
        drain();
        lineGone = com->peer_closed();
    } catch (const LinkInterrupted &) {
        // Stopped before the frame went out: nothing was sent, and the log
        // says nothing of it.
        ended();
        return;
    } catch (const ComError &) {
        lineGone = true;
    }
    if (lineGone && com->reopens_after_peer_close()) {
        stale = true;
        lineGone = false;
    }
    if (!request.reopens) {
        // A repeat's beat never opens a line again: a line found closed is
        // lost now, and one lost already was told.
        if (stale && owner.open_flag())
            line_lost(nullptr);
        if (stale || !owner.open_flag()) {
            ended();
            return;
        }
    }
    // A TCP connection lost while idle opens again with this command, as
    // the log said when it was lost.
    if (!owner.open_flag() && lostReopens)
        stale = true;
    if (stale)
        reopen_for_use();

    if (!owner.open_flag()) {
        write_message(messages::PORT_CLOSED);
        ended();
        return;
    }

    // Bytes typed in hex go out as they are; a frame goes out as text,
    // which refuses a character outside ASCII.
    bool sending = false;
    const auto send = [this, &request, &sending] {
        sending = true;
        if (request.bytes.isNull())
            com->send(request.frame);
        else
            com->send_bytes(request.bytes);
        sending = false;
    };
    const QString awaited =
        request.bytes.isNull() ? request.frame : QString::fromLatin1(request.bytes);
    const QByteArray frameBytes = request.bytes.isNull() ? request.frame.toUtf8() : request.bytes;
    try {
        if (lineGone)
            com->fail_line("the line has gone");
        send();
        // The sent line only for what went out; bytes typed in hex may end
        // no line, and the log ends it for them.
        log.write_sent(frameBytes, !request.bytes.isNull());
        logged();
        Com::Reply reply = com->receive(answer_of(awaited), aside());
        if (reply.answer.bytes.isEmpty()) {
            // The peer dropped the link under us: reconnect once and resend,
            // and say so between the sent line and the received one.
            open_link(openedWith);
            send();
            write_message(messages::RESENT);
            reply = com->receive(answer_of(awaited), aside());
        }
        log_reply(reply);
    } catch (const LinkInterrupted &) {
        log_cut_send(sending, frameBytes);
        // The operator stopped waiting; a close or a stop writes its own
        // message.
        if (cancelled == running)
            write_message(messages::WAITING_CANCELLED);
    } catch (const ComError &error) {
        log_cut_send(sending, frameBytes);
        report(LinkUse::Exchange, error);
    }
    ended();
}

void LinkThread::log_cut_send(bool sending, const QByteArray &frame)
{
    // A send that failed or was stopped half way has put its first bytes on
    // the line: the log shows them, and ends their line.
    const qsizetype sent = sending ? com->sent_count() : 0;
    if (sent <= 0)
        return;
    log.write_sent(frame.left(sent), true);
    logged();
}

void LinkThread::device_info(const Request &request)
{
    running = request.id;
    if (!owner.open_flag() && !lostReopens) {
        write_message(messages::NO_PORT);
        ended();
        return;
    }
    bool stale = !owner.open_flag();
    try {
        if (interrupted())
            throw LinkInterrupted();
        bool gone = false;
        try {
            drain();
            gone = com->peer_closed();
        } catch (const LinkInterrupted &) {
            throw;
        } catch (const ComError &) {
            gone = true;
        }
        stale = stale || (gone && com->reopens_after_peer_close());
        if (gone && !stale)
            com->fail_line("the line has gone");
    } catch (const LinkInterrupted &) {
        ended();
        return;
    } catch (const ComError &error) {
        report(LinkUse::DeviceInfo, error);
        ended();
        return;
    }
    if (stale && !reopen_for_use()) {
        write_message(messages::PORT_CLOSED);
        ended();
        return;
    }
    const QString &frame = request.frame;
    QString answer;
    try {
        com->send(frame);
        const Com::Reply reply = com->receive(answer_of(frame), aside());
        answer = QString::fromUtf8(reply.answer.bytes);
        for (const Com::Line &line : reply.after)
            log_line(line);
    } catch (const LinkInterrupted &) {
        if (cancelled == running)
            write_message(messages::WAITING_CANCELLED);
        ended();
        return;
    } catch (const ComError &error) {
        report(LinkUse::DeviceInfo, error);
        ended();
        return;
    }
    if (const std::optional<QStringList> info = parse_device_info(answer))
        write_message(messages::MACHINE_INFO, *info);
    ended();
}

// --- waiting with nothing to do -------------------------------------------------

std::optional<Deadline> LinkThread::idle_deadline() const
{
    std::optional<Deadline> until;
    const auto sooner = [&until](Deadline d) { until = until ? until->earliest(d) : d; };
    if (retryAt)
        sooner(*retryAt);
    // Lines logged within the last frame are told when it has passed: by
    // the next line read after that, or, when none comes within a quarter
    // of a frame more, by a wake-up of their own. A steady stream then wakes
    // the thread once a line, and a stream that stops is told soon after.
    if (noticeOwed) {
        const qint64 frame = noticeIntervalNs;
        sooner(deadline_at_ns(toldNs + frame + frame / 4));
    }
    // Read again in time only while the open link has them.
    if (watchingLines && linesDue && toldLines)
        sooner(*linesDue);
    if (listening && com->isOpen()) {
        // A line that ends in CR at the end of what came is complete once
        // the line stays quiet for a gap (LAI answers end in CR alone); one
        // that no byte adds to any more is logged as it is.
        if (com->ends_in_cr())
            sooner(deadline_at_ns(com->last_arrival_ns() + qint64(Com::quietGapMs) * nsPerMs));
        if (const std::optional<qint64> stale = com->stale_at_ns())
            sooner(deadline_at_ns(*stale));
        // A connection that holds after the peer kept closing is said so.
        if (keepsClosing && !retryAt)
            sooner(deadline_at_ns(openedNs + holdNs));
    }
    return until;
}

void LinkThread::idle()
{
    // A peer that closed (or a line that hung up) together with the last
    // answer is told now, not at the next use.
    if (owner.open_flag() && com->isOpen() && com->peer_closed()) {
        if (listening)
            peer_closed_while_listening();
        else
            line_lost(nullptr);
        return;
    }
    // The line is watched while the link is open, unless what is held
    // while nobody listens has reached its bound.
    const bool watch =
        com->isOpen() && !com->peer_closed() && (listening || com->waiting_bytes() < holdBytes);
    Com::Wake wake;
    try {
        wake = com->wait_input(watch, idle_deadline());
    } catch (const ComError &error) {
        idle_failure(error);
        return;
    }
    switch (wake) {
    case Com::Wake::Woken:
        waker->clear();
        return;
    case Com::Wake::Input:
        read_input();
        return;
    case Com::Wake::Deadline:
        on_deadline();
        return;
    }
}

void LinkThread::read_input()
{
    try {
        com->pull(listening ? stepBytes : std::min(stepBytes, holdBytes - com->waiting_bytes()));
    } catch (const ComError &error) {
        idle_failure(error);
        return;
    }
    if (!listening) {
        // A line that hangs up, or a peer that closes, while nobody uses
        // it is told now, not at the next command.
        if (com->peer_closed())
            line_lost(nullptr);
        return;
    }
    log_lines(true);
    if (com->peer_closed())
        peer_closed_while_listening();
}

void LinkThread::on_deadline()
{
    if (noticeOwed && Com::now_ns() - toldNs >= noticeIntervalNs)
        tell_logged();
    if (retryAt && retryAt->passed()) {
        retryAt.reset();
        reopen_for_listening();
        return;
    }
    if (!listening || !com->isOpen())
        return;
    log_lines(true);
    if (keepsClosing && Com::now_ns() - openedNs >= holdNs) {
        keepsClosing = false;
        retryMs = 0;
        write_message(messages::PEER_HOLDS_AGAIN);
    }
}

void LinkThread::idle_failure(const ComError &error)
{
    if (listening && com->reopens_after_peer_close()) {
        // What came before the failure is logged first.
        log_lines();
        log_rest();
        report(LinkUse::Listening, error);
        return;
    }
    // A serial line that fails, or any line while nobody uses it, is lost
    // now, with the system's reason.
    line_lost(&error);
}

void LinkThread::peer_closed_while_listening()
{
    log_rest();
    if (!com->reopens_after_peer_close()) {
        line_lost(nullptr);
        return;
    }
    const bool heldOpen = Com::now_ns() - openedNs >= holdNs;
    if (!reopened || heldOpen) {
        // The first reopening after a peer closed is silent and at once.
        retryMs = 0;
        reopen_for_listening();
        return;
    }
    // A peer that closes every fresh connection is not hammered: the next
    // try waits, longer each time, and the log says so once.
    retryMs = retryMs == 0 ? firstRetryMs : std::min(2 * retryMs, lastRetryMs);
    com->close();
    retryAt = Deadline::after(retryMs);
    if (!keepsClosing) {
        keepsClosing = true;
        write_message(messages::PEER_KEEPS_CLOSING);
    }
}

void LinkThread::reopen_for_listening()
{
    const int pause = retryMs;
    if (!try_open_link(openedWith)) {
        link_lost_while_listening();
        return;
    }
    // The opening forgot the pause; it counts on until a connection holds.
    retryMs = pause;
    reopened = true;
}

void LinkThread::link_lost_while_listening()
{
    report(LinkUse::Listening, SocketError("the link could not be opened again"));
}
