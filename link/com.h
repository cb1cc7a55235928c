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
// follows a line that its CR ended belongs to that line however late it
// comes (a converter or a peer that sends CR and LF apart), as long as
// nothing else came between: it is taken with nothing made of it, the line
// having been logged with its line end already.
//
// A begun line is never cut: it is handed over when it ends, or whole at
// Com::maxLineBytes, or as it is once no byte came for Com::staleLineMs (a
// line that will not end: noise, a wrong baud rate), or when the line
// itself goes. A send does not cut it either: its rest belongs to it.
//
// Answer rule of receive():
//   - It waits up to the link timeout, counted from its start.
//   - A line that began before the command went out, and an empty line (a
//     line end alone), are never the answer.
//   - Of the other lines the caller says which answer the command, which
//     answer another one (a late answer, a telegram), and which are of no
//     known form. The first of its own is the answer. A line of no known
//     form is the answer only when nothing else could be: when the time
//     runs out or the peer closes before the command's own answer came.
//   - Every other line is handed to the caller, in the order it came,
//     never dropped.
//   - A line begun when the time runs out is no answer: it stays, whole
//     for whoever reads next. Nothing that could answer raises
//     CommunicationTimeout.
//   - A peer that closes ends the wait: what it sent of a line is that
//     line; nothing at all is "no answer" (an empty answer).
// get_runtime() is the time on a monotonic clock from the end of the last
// send() to the arrival of the last byte of its answer.

#include "link/deadline.h"
#include "link/link_errors.h"
#include "link/os_link.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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
    // A begun line that no byte has added to for this long will not end:
    // it is handed over as it is.
    static constexpr int staleLineMs = 1000;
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
    // Sends the bytes unchanged, as send() does a frame.
    void send_bytes(const QByteArray &bytes);
    // How many bytes of the last send went out: all of them, or those that
    // did before it failed or was stopped.
    qsizetype sent_count() const { return sentCount; }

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

    // The serial control lines of the line under the link, where it has
    // them (transport.h); none for a link that is not open or has none.
    std::optional<oslink::ModemLines> modem_lines() const;
    void set_modem_line(oslink::ModemLine line, bool on);
    void send_break();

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
        // Arrival of its first and of its last byte, in ns on the
        // monotonic clock.
        qint64 beganNs = 0;
        qint64 arrivedNs = 0;
    };
    // Reads what the system holds now into the inbox, at most maxBytes;
    // the number of bytes read. Notes a peer that has closed.
    qsizetype pull(qsizetype maxBytes = chunkBytes);
    // The next complete line of the inbox, if there is one: a CR at the end
    // of the inbox completes a line once the quiet gap has passed after it.
    // A line longer than maxBytes comes in pieces of maxBytes, each Partial.
    bool take_line(Line *line, qsizetype maxBytes = maxLineBytes);
    // The begun line at the end of the inbox, Partial, once no byte has come
    // for staleLineMs; false while it may yet go on.
    bool take_stale(Line *line);
    // When the begun line at the end of the inbox goes stale; none when the
    // inbox holds none.
    std::optional<qint64> stale_at_ns() const;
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

    // What a line is to the command awaited.
    enum class Role { Own, Another, Unknown };
    using Classify = std::function<Role(const Line &line)>;
    // A line that is not the answer, in the order the lines came.
    using Aside = std::function<void(const Line &line)>;
    struct Reply {
        // Empty bytes: the peer closed and sent nothing ("no answer").
        Line answer;
        // Lines that came after the answer while it was not yet known to
        // be one, in order; they are not the answer either.
        std::vector<Line> after;
    };
    // The answer of the command just sent; see the rule at the top of this
    // file.
    Reply receive(const Classify &classify, const Aside &aside);
    // The answer as text, any line of a known or unknown form taking it;
    // what is set aside is not kept.
    QString recv();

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
    // Reads the next line by the line rule, waiting until the deadline;
    // none when the deadline passed or the peer closed first (what the
    // peer sent of a line before it closed is that line).
    std::optional<Line> read_line(Deadline deadline);
    // Where the first line of the inbox ends (one past its last byte), or
    // -1 when it does not end yet; a final CR counts once quiet.
    qsizetype line_end(bool quiet);
    QByteArray take(qsizetype n, qint64 *arrivedNs = nullptr, qint64 *beganNs = nullptr);
    qint64 arrival_of(qsizetype index) const;

    // The interface text of a link made by it, for open(port, param).
    QString interfaceName;
    double timeoutSeconds = 1.0;
    double runtime = 0.0;
    qint64 sendStartNs = 0;
    qint64 sendDoneNs = 0;
    qsizetype sentCount = 0;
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
    // The last line taken ended in a lone CR: an LF next is its own.
    bool crEnded = false;

    oslink::Waker *waker = nullptr;
    std::function<bool()> interrupted;
};
