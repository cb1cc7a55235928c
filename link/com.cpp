/*
 * Runs the thermostat link over a Transport: bytes read by pull() land in an inbox, with the
 * arrival time of each chunk, and are split into lines that end at LF, CRLF or a lone CR.
 * receive() reads lines until the command's answer, putting other traffic aside. ComSocket,
 * ComReadBuffer and ComSerialPort give socket- and serial-style calls over the same inbox, so they
 * and receive() share its head, scan position and end-of-connection flag. close() and each open()
 * clear that state. The waker lets other threads interrupt any wait.
 */
#include "link/com.h"

#include "link/deadline.h"
#include "link/link_settings.h"
#include "link/os_link.h"
#include "link/transport.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

namespace
{

constexpr qint64 nsPerMs = 1000 * 1000;

} // namespace

qint64 Com::now_ns()
{
    // On the same clock as Deadline, so read_line can turn an arrival stamp back into a Deadline.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               Deadline::Clock::now().time_since_epoch())
        .count();
}

// --- the inbox ---------------------------------------------------------------

void Com::require_open() const
{
    // When closed, the transport is told first, then PortNotOpenError is thrown.
    if (isOpen())
        return;
    if (transport)
        transport->fail_not_open();
    throw PortNotOpenError();
}

qsizetype Com::pull(qsizetype maxBytes)
{
    require_open();
    qsizetype total = 0;
    while (!closedByPeer && total < maxBytes) {
        const qsizetype want = std::min(chunkBytes, maxBytes - total);
        const qsizetype old = inbox.size();
        // The inbox grows before the read so the transport writes straight into it, then shrinks
        // to the count actually read.
        inbox.resize(old + want);
        long n;
        try {
            n = transport->read_some(inbox.data() + old, static_cast<std::size_t>(want));
        } catch (const ComError &) {
            // On an error the unread space is removed again, so no garbage bytes stay waiting.
            inbox.resize(old);
            throw;
        }
        inbox.resize(old + std::max<long>(n, 0));
        // A count of 0 means the peer closed; a negative count only ends this pull, without
        // marking the link as closed.
        if (n == 0)
            closedByPeer = true;
        if (n <= 0)
            break;
        // Each entry holds the end offset of the chunk and its arrival time; 5 bytes read onto 10
        // waiting give (15, now).
        arrivals.emplace_back(inbox.size(), now_ns());
        total += n;
    }
    return total;
}

bool Com::wait_line(bool forWrite, Deadline deadline)
{
    for (;;) {
        // msLeft() is taken on each turn, so a wake that is not acted on does not extend the
        // deadline.
        const oslink::Event event = transport->wait(forWrite, waker, deadline.msLeft());
        if (event == oslink::Event::Ready)
            return true;
        if (event == oslink::Event::TimedOut)
            return false;
        // Woken: for this use of the link, or for work that can wait until
        // it is done (the thread looks for that work when it is free).
        if (interrupted && interrupted())
            throw LinkInterrupted();
        // A wake with no interrupt to act on is cleared, and the wait resumes for the time left.
        waker->clear();
    }
}

bool Com::wait_readable(Deadline deadline)
{
    require_open();
    // After the peer closed, readiness is reported at once so callers find the end instead of
    // waiting for the deadline.
    if (closedByPeer)
        return true;
    return wait_line(false, deadline);
}

Com::Wake Com::wait_input(bool line, const std::optional<Deadline> &until)
{
    const bool watch = line && isOpen() && !closedByPeer;
    const int timeoutMs = until ? until->msLeft() : -1;
    // When the line is not watched, only the waker and the timeout can end the wait; without a
    // deadline -1 is passed as the timeout.
    const oslink::Event event = watch ? transport->wait(false, waker, timeoutMs)
                                      : oslink::wait(nullptr, false, waker, timeoutMs);
    switch (event) {
    case oslink::Event::Ready:
        return Wake::Input;
    case oslink::Event::Woken:
        return Wake::Woken;
    case oslink::Event::TimedOut:
        break;
    }
    return Wake::Deadline;
}

qint64 Com::arrival_of(qsizetype index) const
{
    // The first chunk whose end lies past the index holds the byte: with (4, t1) and (9, t2),
    // index 3 gives t1 and index 4 gives t2.
    for (const auto &chunk : arrivals) {
        if (index < chunk.first)
            return chunk.second;
    }
    return arrivals.empty() ? now_ns() : arrivals.back().second;
}

qint64 Com::last_arrival_ns() const
{
    return arrivals.empty() ? 0 : arrivals.back().second;
}

qsizetype Com::line_end(bool quiet)
{
    const char *data = inbox.constData();
    const qsizetype size = inbox.size();
    // Scanning resumes where the last call stopped, so bytes already searched are not searched
    // again.
    for (qsizetype i = std::max(scanned, head); i < size; ++i) {
        const char c = data[i];
        if (c == '\n')
            return i + 1;
        if (c != '\r')
            continue;
        // CR followed by LF ends after the LF; CR followed by anything else ends after the CR
        // alone.
        if (i + 1 < size)
            return data[i + 1] == '\n' ? i + 2 : i + 1;
        // A CR at the very end: LF may still follow.
        if (quiet)
            return i + 1;
        // The CR is remembered as not yet scanned, so it is looked at again once more bytes
        // arrive.
        scanned = i;
        return -1;
    }
    scanned = size;
    return -1;
}

QByteArray Com::take(qsizetype n, qint64 *arrivedNs, qint64 *beganNs)
{
    // Never more than is waiting; with nothing taken both stamps are the current time.
    n = std::min(n, waiting_bytes());
    if (beganNs)
        *beganNs = n > 0 ? arrival_of(head) : now_ns();
    if (arrivedNs)
        *arrivedNs = n > 0 ? arrival_of(head + n - 1) : now_ns();
    QByteArray bytes = inbox.mid(head, n);
    head += n;
    // Arrival entries whose chunk has been taken completely are dropped.
    while (!arrivals.empty() && arrivals.front().first <= head)
        arrivals.pop_front();
    // Once everything is taken the buffer starts over empty.
    if (head == inbox.size()) {
        inbox.clear();
        arrivals.clear();
        head = 0;
        scanned = 0;
    } else if (head >= chunkBytes && head * 2 >= inbox.size()) {
        // Taken bytes are dropped once they are the larger part.
        inbox.remove(0, head);
        for (auto &chunk : arrivals)
            chunk.first -= head;
        scanned = std::max<qsizetype>(0, scanned - head);
        head = 0;
    }
    return bytes;
}

void Com::skip_late_lf()
{
    // With nothing waiting the flag stays set, so an LF arriving later is still recognised.
    if (!crEnded || waiting_bytes() == 0)
        return;
    // However late it came: nothing else came between.
    if (inbox.at(head) == '\n')
        take(1);
    crEnded = false;
}

bool Com::take_line(Line *line, qsizetype maxBytes)
{
    skip_late_lf();
    const qsizetype size = inbox.size();
    // A final CR counts as a line end once the link is closed or quietGapMs have passed since the
    // last arrival without more bytes.
    const bool quiet = closedByPeer || (size > head && inbox.at(size - 1) == '\r' &&
                                        now_ns() - last_arrival_ns() >= quietGapMs * nsPerMs);
    const qsizetype end = line_end(quiet);
    // Only a line that fits within maxBytes is taken whole.
    if (end >= 0 && end - head <= maxBytes) {
        line->bytes = take(end - head, &line->arrivedNs, &line->beganNs);
        line->end = Line::End::Complete;
        // A lone CR ended it: an LF that follows is still its own.
        crEnded = line->bytes.endsWith('\r');
        return true;
    }
    // A line longer than allowed comes in pieces.
    if (waiting_bytes() >= maxBytes) {
        *line = take_rest(maxBytes);
        return true;
    }
    return false;
}

std::optional<qint64> Com::stale_at_ns() const
{
    if (waiting_bytes() == 0)
        return std::nullopt;
    // Waiting bytes without a line end may be handed out staleLineMs after the last arrival.
    return last_arrival_ns() + qint64(staleLineMs) * nsPerMs;
}

bool Com::take_stale(Line *line)
{
    const std::optional<qint64> at = stale_at_ns();
    if (!at || now_ns() < *at)
        return false;
    *line = take_rest();
    return true;
}

Com::Line Com::take_rest(qsizetype maxBytes)
{
    // A partial piece is no line end, so an LF that follows is not skipped.
    crEnded = false;
    Line line;
    line.end = Line::End::Partial;
    line.bytes = take(std::min(maxBytes, waiting_bytes()), &line.arrivedNs, &line.beganNs);
    return line;
}

std::optional<Com::Line> Com::read_line(Deadline deadline)
{
    for (;;) {
        Line line;
        if (take_line(&line, maxLineBytes))
            return line;
        if (closedByPeer) {
            // The line ends with the connection: what came of it is it.
            if (waiting_bytes() == 0)
                return std::nullopt;
            return take_rest();
        }
        if (deadline.passed())
            return std::nullopt;
        // A final CR ends the line once the quiet gap after it has passed.
        Deadline until = deadline;
        // With a final CR waiting, the wait ends no later than the quiet gap after its arrival, so
        // the next pass can end the line there.
        if (waiting_bytes() > 0 && inbox.endsWith('\r'))
            until = deadline.earliest(Deadline(Deadline::Clock::time_point(
                std::chrono::nanoseconds(last_arrival_ns() + quietGapMs * nsPerMs))));
        if (wait_readable(until))
            pull(std::min(chunkBytes, maxLineBytes - waiting_bytes()));
    }
}

// --- the socket and the serial read buffer as callers use them -----------

bool ComSerialPort::isOpen() const
{
    return com && com->isOpen();
}

bool ComSocket::readable() const
{
    if (!com->isOpen())
        return false;
    // A deadline of 0 makes the wait a poll.
    return com->waiting_bytes() > 0 || com->wait_readable(Deadline::after(0));
}

QByteArray ComSocket::recv(int maxBytes)
{
    if (!com->isOpen())
        throw SocketError("socket not connected");
    if (maxBytes <= 0)
        return {};
    // The line is waited on only while nothing is waiting; a closed peer with nothing left gives
    // an empty array.
    if (com->waiting_bytes() == 0) {
        const Deadline deadline = Deadline::after(com->timeoutMs());
        while (com->waiting_bytes() == 0 && !com->closedByPeer) {
            if (!com->wait_readable(deadline))
                throw SocketTimeout();
            com->pull(maxBytes);
        }
    }
    return com->take(maxBytes);
}

QString ComReadBuffer::readline()
{
    com->require_open();
    const Deadline deadline = Deadline::after(com->timeoutMs());
    for (;;) {
        // Only LF ends a line here; a lone CR does not.
        const qsizetype lf = com->inbox.indexOf('\n', com->head);
        if (lf >= 0)
            return QString::fromUtf8(com->take(lf + 1 - com->head));
        // On a close or a timeout whatever waits is returned, possibly empty text, instead of
        // throwing.
        if (com->closedByPeer || !com->wait_readable(deadline))
            return QString::fromUtf8(com->take(com->waiting_bytes()));
        com->pull();
    }
}

QString ComReadBuffer::read(int n)
{
    com->require_open();
    if (n <= 0)
        return {};
    const Deadline deadline = Deadline::after(com->timeoutMs());
    // Fewer than n characters come back when the deadline passes or the peer closes first.
    while (com->waiting_bytes() < n && !com->closedByPeer && com->wait_readable(deadline))
        com->pull();
    return QString::fromUtf8(com->take(n));
}

QByteArray ComReadBuffer::read_waiting(int maxBytes)
{
    com->require_open();
    if (maxBytes <= 0)
        return {};
    if (com->waiting_bytes() == 0 && !com->wait_readable(Deadline::after(com->timeoutMs())))
        return {};
    com->pull(maxBytes);
    // A close with nothing left to hand over is an error here, not an empty read.
    if (com->waiting_bytes() == 0 && com->closedByPeer)
        throw SerialPortError("serial line closed");
    return com->take(maxBytes);
}

// --- the link ----------------------------------------------------------------

// open() on this link raises SerialPortError: like a serial port object
// made without a device, it has nothing it could open.
Com::Com()
    : serial(new ComSerialPort(this)), socket(new ComSocket(this)),
      readBuffer(new ComReadBuffer(this))
{
}

Com::Com(const QString &interface, double timeout, int /*mode: reserved*/) : Com()
{
    timeoutSeconds = timeout;
    interfaceName = interface;
    // A transport of the kind now, so that the link tells its kind before
    // it opens; open(port, param) makes the one it opens.
    transport = LinkSettings::from_legacy(interface, timeout, QString(), 0).make_transport();
}

Com::Com(std::unique_ptr<Transport> over, double timeout) : Com()
{
    timeoutSeconds = timeout;
    transport = std::move(over);
}

Com::~Com()
{
    close();
}

int Com::timeoutMs() const
{
    // Examples: 1.5 s gives 1500 ms; 0.0004 s rounds to 0; 0, negatives and NaN give 0; values at
    // or above INT_MAX / 1000 s give INT_MAX.
    if (!(timeoutSeconds > 0)) // also NaN
        return 0;
    if (timeoutSeconds >= INT_MAX / 1000.0)
        return INT_MAX;
    return static_cast<int>(std::lround(timeoutSeconds * 1000.0));
}

void Com::open(const QString &port, int param)
{
    close();
    // The transport is rebuilt only when one exists; without one, open() throws.
    if (transport)
        transport =
            LinkSettings::from_legacy(interfaceName, timeoutSeconds, port, param).make_transport();
    open();
}

void Com::open()
{
    // Closing first also drops any bytes still waiting from the previous connection.
    close();
    if (!transport)
        throw SerialPortError("the link has no interface and cannot be opened");
    const Deadline deadline = Deadline::after(timeoutMs());
    // One deadline covers the whole open; the transport waits for writability through wait_line,
    // so the waker can interrupt a connect.
    transport->open(deadline, [this](Deadline until) { return wait_line(true, until); });
}

bool Com::get_is_serial() const
{
    return transport && transport->is_serial_port();
}

bool Com::get_is_ethernet() const
{
    return transport && transport->is_socket();
}

std::string Com::lost_reason() const
{
    return transport ? transport->lost_reason() : std::string();
}

bool Com::reopens_after_peer_close() const
{
    return transport && transport->reopens_after_peer_close();
}

void Com::fail_line(const std::string &what) const
{
    if (transport)
        transport->fail(what);
    throw PortNotOpenError(what);
}

void Com::set_waker(oslink::Waker *wakeBy, std::function<bool()> interruptedBy)
{
    waker = wakeBy;
    interrupted = std::move(interruptedBy);
}

void Com::close()
{
    if (transport)
        transport->close();
    inbox.clear();
    arrivals.clear();
    head = 0;
    scanned = 0;
    closedByPeer = false;
    crEnded = false;
}

bool Com::isOpen() const
{
    return transport && transport->isOpen();
}

void Com::send(const QString &frame)
{
    sentCount = 0;
    for (const QChar ch : frame) {
        // Checked before any byte is sent; QChar walks UTF-16 units, so 'é' is reported as U+00E9
        // and a character outside the Basic Multilingual Plane by its first surrogate.
        if (ch.unicode() > 0x7F)
            throw EncodingError("frame holds a character outside ASCII (U+" +
                                QString::number(ch.unicode(), 16)
                                    .rightJustified(4, QLatin1Char('0'))
                                    .toUpper()
                                    .toStdString() +
                                "); nothing was sent");
    }
    // The frame is all ASCII by now, so toLatin1 keeps every byte.
    send_bytes(frame.toLatin1());
}

void Com::send_bytes(const QByteArray &bytes)
{
    // Reset per frame, so after a throw it tells how many bytes of this frame went out.
    sentCount = 0;
    require_open();
    const Deadline deadline = Deadline::after(timeoutMs());
    // Lines that began before this stamp are earlier traffic to receive().
    sendStartNs = now_ns();
    while (sentCount < bytes.size()) {
        const long n = transport->write_some(bytes.constData() + sentCount,
                                             static_cast<std::size_t>(bytes.size() - sentCount));
        if (n > 0) {
            sentCount += n;
            continue;
        }
        // On an error or a hang-up the next write reports it.
        if (!wait_line(true, deadline))
            transport->fail("write timed out");
    }
    // Set after the last byte, the start of the response time receive() measures.
    sendDoneNs = now_ns();
}

namespace
{

// A line end alone.
bool is_empty_line(const QByteArray &bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\r' || c == '\n'; });
}

} // namespace

Com::Reply Com::receive(const Classify &classify, const Aside &aside)
{
    require_open();
    const Deadline deadline = Deadline::after(timeoutMs());
    // A line of no known form, held until the command's own answer comes
    // or nothing else can, and what came after it meanwhile.
    std::optional<Line> candidate;
    std::vector<Line> held;
    const auto set_aside = [&](const Line &line) {
        if (candidate)
            held.push_back(line);
        else if (aside)
            aside(line);
    };
    const auto answer_with = [&](Line line, std::vector<Line> after) {
        // Seconds from the last byte sent to the last byte of the answer: done at 1.000 s and
        // answered at 1.250 s give 0.25; 0 when nothing was sent.
        runtime = sendDoneNs != 0 ? double(line.arrivedNs - sendDoneNs) / 1e9 : 0.0;
        return Reply{std::move(line), std::move(after)};
    };
    for (;;) {
        std::optional<Line> line = read_line(deadline);
        if (!line) {
            // At the deadline or the close, a held unknown line becomes the answer, with what came
            // after it.
            if (candidate)
                return answer_with(std::move(*candidate), std::move(held));
            // A close without an answer returns an empty reply, with runtime up to now.
            if (closedByPeer) {
                if (sendDoneNs != 0)
                    runtime = double(now_ns() - sendDoneNs) / 1e9;
                return {};
            }
            throw CommunicationTimeout();
        }
        // Empty lines and lines that began before sending are never the answer.
        if (is_empty_line(line->bytes) || line->beganNs < sendStartNs) {
            set_aside(*line);
            continue;
        }
        // Without a classifier every line is the command's own, so the first non-empty line after
        // sending answers, as in recv().
        switch (classify ? classify(*line) : Role::Own) {
        case Role::Own:
            // The held candidate and the lines after it go aside, in arrival order, before the
            // real answer returns.
            if (candidate && aside) {
                aside(*candidate);
                for (const Line &other : held)
                    aside(other);
            }
            return answer_with(std::move(*line), {});
        case Role::Another:
            set_aside(*line);
            break;
        case Role::Unknown:
            // Only the first unknown line is the candidate; later ones are held behind it.
            if (candidate)
                held.push_back(std::move(*line));
            else
                candidate = std::move(*line);
            break;
        }
    }
}

QString Com::recv()
{
    return QString::fromUtf8(receive({}, {}).answer.bytes);
}

std::optional<oslink::ModemLines> Com::modem_lines() const
{
    oslink::ModemLines lines;
    if (!isOpen() || !transport->modem_lines(&lines))
        return std::nullopt;
    return lines;
}

void Com::set_modem_line(oslink::ModemLine line, bool on)
{
    require_open();
    transport->set_modem_line(line, on);
}

void Com::send_break()
{
    require_open();
    transport->send_break();
}

ComSerialPort *Com::get_serial()
{
    // The serial view is given while the transport is serial, open or not; the socket view only
    // while it is a socket and open.
    return get_is_serial() ? serial.get() : nullptr;
}

ComSocket *Com::get_socket()
{
    return get_is_ethernet() && isOpen() ? socket.get() : nullptr;
}

ComReadBuffer *Com::get_read_buffer()
{
    return get_is_serial() ? readBuffer.get() : nullptr;
}
