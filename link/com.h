#pragma once

// The link to one thermostat, over a transport (transport.h): a serial
// line, TCP, or any other kind of line. The link knows lines, answers and
// timeouts; the transport knows how bytes get in and out.
//
// Used by one thread at a time: the link's own thread. Its waits are
// bounded by a deadline and also end when the thread is woken (set_waker):
// a wake for work that must interrupt what the link is doing raises
// LinkInterrupted, any other wake is taken up after the wait.
//
// Input is read in chunks into the link's inbox; every reader takes from the
// inbox first, so whatever follows a line stays there for the next reader
// and nothing read is lost. Each chunk keeps the time it arrived.
//
// Line rule: a line ends after LF (CR LF for PB and PP), or after a lone CR
// (LAI answers end in CR alone): a CR followed by anything but LF, or a CR
// after which the line stays quiet for Com::quietGapMs. A line ends when its
// last byte arrived, whatever quiet gap was waited for after it. An LF that
// comes within Com::lateLfMs after a line that its CR ended belongs to that
// line (a converter or a peer that sends CR and LF apart): it is taken with
// nothing made of it.
//
// Answer rule of recv():
//   - It waits up to the link timeout for the first byte; nothing at all
//     raises CommunicationTimeout.
//   - The answer is the first line by the line rule, or what came when the
//     timeout, counted from the start of recv(), runs out, or at most
//     Com::maxLineBytes. What came is returned, never dropped.
//   - A peer that closes returns what came so far, which is empty text when
//     nothing came: "no answer".
//   - A caller may set lines aside that are not the answer (an unsolicited
//     telegram); recv() then waits on for the answer within the same time.
//   - Bytes are decoded as UTF-8; bytes that are not UTF-8 become U+FFFD so
//     that nothing read is silently dropped.
// get_runtime() is the time on a monotonic clock from the end of the last
// send() to the arrival of the last byte of its answer.

#include "link/deadline.h"
#include "link/link_errors.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

class Transport;
namespace oslink
{
class Waker;
} // namespace oslink

class Com;

// The serial port of a link: tells whether the device really opened.
class ComSerialPort
{
public:
    bool isOpen() const;

private:
    friend class Com;
    explicit ComSerialPort(const Com *com) : com(com) {}
    const Com *com;
};

// The raw socket of a TCP link.
class ComSocket
{
public:
    // Zero-timeout readiness test: true when a read would not block, that is
    // data is waiting or the peer has closed.
    bool readable() const;
    // Reads up to maxBytes. Waits at most the link timeout and then raises
    // SocketTimeout; returns an empty array once the peer has closed; a
    // broken connection raises SocketError.
    QByteArray recv(int maxBytes = 1024);

private:
    friend class Com;
    explicit ComSocket(Com *com) : com(com) {}
    Com *com;
};

// A text reader on a serial link.
class ComReadBuffer
{
public:
    // The text up to and including the next LF, or what came before the
    // timeout, or empty text when nothing came.
    QString readline();
    // Up to n more characters (bytes), waiting at most the timeout.
    QString read(int n);
    // Waits at most the timeout for the first byte, then takes every byte
    // already waiting, up to maxBytes; empty when nothing came. A line that
    // has gone away (device removed, other end closed) raises
    // SerialPortError.
    QByteArray read_waiting(int maxBytes);

private:
    friend class Com;
    explicit ComReadBuffer(Com *com) : com(com) {}
    Com *com;
};

class Com
{
public:
    // Quiet time after a lone CR that ends an LAI answer.
    static constexpr int quietGapMs = 30;
    // An LF this soon after a line ended by its CR belongs to that line.
    static constexpr int lateLfMs = 200;
    // The longest line taken as one; a longer one comes in pieces of this.
    static constexpr qsizetype maxLineBytes = 16 * 1024 * 1024;
    // What one read from the system takes at most.
    static constexpr qsizetype chunkBytes = 64 * 1024;

    // A link object that is not open and cannot be opened.
    Com();
    // interface: "serial" or "ethernet" (the interface text of a
    // transport); timeout in seconds; mode is reserved and 0 at every call.
    // open(port, param) then makes the transport.
    Com(const QString &interface, double timeout, int mode = 0);
    // Over a transport made with its settings; open() opens it.
    Com(std::unique_ptr<Transport> transport, double timeout);
    ~Com();
    Com(const Com &) = delete;
    Com &operator=(const Com &) = delete;

    // Every wait of this link also ends when `waker` is woken; when
    // `interrupted` then says so, the use of the link ends with
    // LinkInterrupted. Both outlive the link.
    void set_waker(oslink::Waker *waker, std::function<bool()> interrupted);

    // Serial: port is the device path, param the baud rate; raises
    // SerialPortError. TCP: port is an IPv4 address, param the TCP port;
    // raises SocketError (a connect that takes longer than the timeout too).
    void open(const QString &port, int param);
    // Opens the transport the link was made with, as above.
    void open();
    // Harmless on a link never opened or closed already.
    void close();

    // Sends the frame unchanged. EncodingError for a character outside
    // ASCII (nothing goes out); SocketError, SerialPortError or
    // PortNotOpenError when the link fails or is not open.
    void send(const QString &frame);

    // Seconds from the end of the last send to the last byte of its answer.
    double get_runtime() const { return runtime; }

    bool get_is_serial() const;
    bool get_is_ethernet() const;
    // After the peer closed, the link can be opened again with the same
    // settings (TCP); otherwise its line has gone (serial).
    bool reopens_after_peer_close() const;
    // Raises the error of this link's kind of line (a line that has gone).
    [[noreturn]] void fail_line(const std::string &what) const;
    bool isOpen() const;
    double get_timeout() const { return timeoutSeconds; }
    int timeoutMs() const;

    // For a serial link its port object, else nullptr.
    ComSerialPort *get_serial();
    // For a TCP link holding a socket, the socket, else nullptr.
    ComSocket *get_socket();
    // For a serial link its text reader, else nullptr.
    ComReadBuffer *get_read_buffer();

    // --- input without blocking, for the listener and the drain before a
    // send. Each raises the link's failure like a read.

    // One line of input and how it ended.
    struct Line {
        enum class End { Complete, Partial };
        QByteArray bytes;
        End end = End::Complete;
        // Arrival of its last byte, in ns on the monotonic clock.
        qint64 arrivedNs = 0;
    };
    // Reads what the system holds now into the inbox, at most maxBytes;
    // the number of bytes read. Notes a peer that has closed.
    qsizetype pull(qsizetype maxBytes = chunkBytes);
    // The next complete line of the inbox, if there is one: a CR at the end
    // of the inbox completes a line once the quiet gap has passed after it.
    // A line longer than maxBytes comes in pieces of maxBytes, each Partial.
    bool take_line(Line *line, qsizetype maxBytes = maxLineBytes);
    // Waits until the system holds input for the inbox, or the peer has
    // closed, or the deadline passes; true unless the deadline passed.
    bool wait_readable(Deadline deadline);
    // The wait of the link's thread when it has nothing else to do: until
    // input comes (when `line`; never once the peer has closed), the waker
    // is woken, or the deadline passes (none: no limit). Leaves the waker
    // as it is. Input is Ready, a wake Woken.
    enum class Wake { Input, Woken, Deadline };
    Wake wait_input(bool line, const std::optional<Deadline> &until);
    // Whatever the inbox holds, a line not yet complete; empty when none.
    Line take_rest(qsizetype maxBytes = maxLineBytes);
    // Bytes in the inbox, and when the newest of them arrived.
    qsizetype waiting_bytes() const { return inbox.size() - head; }
    qint64 last_arrival_ns() const;
    // The inbox ends in a CR that may yet be followed by LF.
    bool ends_in_cr() const { return waiting_bytes() > 0 && inbox.endsWith('\r'); }
    // The peer closed the connection (TCP), or the serial line hung up.
    bool peer_closed() const { return closedByPeer; }
    // Why the line hung up, in the system's words; empty when unknown.
    std::string lost_reason() const;

    static qint64 now_ns();

    // A complete line that is not the answer is handed over and set aside
    // when this returns true.
    using Aside = std::function<bool(const Line &line)>;
    // One answer; see the rule at the top of this file.
    QString recv(const Aside &aside = {});

private:
    friend class ComSerialPort;
    friend class ComSocket;
    friend class ComReadBuffer;
    void require_open() const;
    // Waits for the line by oslink::wait() with the waker; a wake that
    // interrupts raises LinkInterrupted, any other is cleared and waited
    // past. True when ready, false when the deadline passed.
    bool wait_line(bool forWrite, Deadline deadline);
    // Takes an LF that belongs to the line before it.
    void skip_late_lf();
    // Reads the next line by the line rule, waiting until the deadline.
    Line read_line(Deadline deadline, qsizetype maxBytes);
    // Where the first line of the inbox ends (one past its last byte), or
    // -1 when it does not end yet; a final CR counts once quiet.
    qsizetype line_end(bool quiet);
    QByteArray take(qsizetype n, qint64 *arrivedNs = nullptr);
    qint64 arrival_of(qsizetype index) const;

    // The interface text of a link made by it, for open(port, param).
    QString interfaceName;
    double timeoutSeconds = 1.0;
    double runtime = 0.0;
    qint64 sendDoneNs = 0;
    std::unique_ptr<Transport> transport;
    std::unique_ptr<ComSerialPort> serial;
    std::unique_ptr<ComSocket> socket;
    std::unique_ptr<ComReadBuffer> readBuffer;

    // Bytes read and not yet taken: inbox[head..]. Offsets below count from
    // the start of inbox.
    QByteArray inbox;
    qsizetype head = 0;
    // Arrival of the inbox's bytes: (end offset, ns) per chunk, in order.
    std::deque<std::pair<qsizetype, qint64>> arrivals;
    // Up to here the inbox is known to hold no line end.
    qsizetype scanned = 0;
    bool closedByPeer = false;
    // When the last line taken ended in a lone CR, that CR's arrival.
    qint64 crEndedNs = -1;

    oslink::Waker *waker = nullptr;
    std::function<bool()> interrupted;
};
