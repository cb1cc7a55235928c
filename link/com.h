#pragma once

// The link to one thermostat over a serial line or TCP.
//
// Blocking and not thread-safe on its own: the GUI thread and a background
// loop share one object, and callers serialise every use under their link
// lock. Every wait is bounded by poll() with the link timeout.
//
// Answer rule of recv():
//   - It waits up to the link timeout for the first byte; nothing at all
//     raises CommunicationTimeout.
//   - Then it keeps reading until the text ends in CR LF (PB and PP
//     answers), or ends in a lone CR followed by a quiet gap of
//     Com::quietGapMs (LAI answers end in CR alone), or the timeout,
//     counted from the start of recv(), runs out. What came before the
//     timeout is returned, never dropped.
//   - A peer that closes returns what came so far, which is empty text when
//     nothing came: "no answer".
//   - Bytes are decoded as UTF-8; bytes that are not UTF-8 become U+FFFD so
//     that nothing read is silently dropped.
// get_runtime() is the time on a monotonic clock from the end of the last
// send() to the end of its answer in recv().

#include <QByteArray>
#include <QString>

#include <memory>
#include <stdexcept>
#include <string>

namespace oslink
{
struct Handle;
}

// Base of every failure the link reports.
class ComError : public std::runtime_error
{
public:
    explicit ComError(const std::string &what) : std::runtime_error(what) {}
};

// No answer arrived within the link timeout.
class CommunicationTimeout : public ComError
{
public:
    explicit CommunicationTimeout(const std::string &what = "communication timeout")
        : ComError(what)
    {
    }
};

// Any failure of a TCP socket: refused, reset, unreachable, bad address.
class SocketError : public ComError
{
public:
    explicit SocketError(const std::string &what) : ComError(what) {}
};

// A read on the raw socket waited the link timeout and got nothing.
class SocketTimeout : public SocketError
{
public:
    explicit SocketTimeout(const std::string &what = "socket timeout") : SocketError(what) {}
};

// Any failure of a serial port.
class SerialPortError : public ComError
{
public:
    explicit SerialPortError(const std::string &what) : ComError(what) {}
};

// A serial link was used while its port is not open.
class PortNotOpenError : public SerialPortError
{
public:
    explicit PortNotOpenError(const std::string &what = "port not open") : SerialPortError(what) {}
};

// A frame holds a character outside ASCII; nothing was sent.
class EncodingError : public ComError
{
public:
    explicit EncodingError(const std::string &what) : ComError(what) {}
};

// The serial port of a link: tells whether the device really opened.
class ComSerialPort
{
public:
    bool isOpen() const;

private:
    friend class Com;
    explicit ComSerialPort(const oslink::Handle *handle) : handle(handle) {}
    const oslink::Handle *handle;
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
    ComSocket(oslink::Handle *handle, int timeoutMs) : handle(handle), timeoutMs(timeoutMs) {}
    oslink::Handle *handle;
    int timeoutMs;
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
    ComReadBuffer(oslink::Handle *handle, int timeoutMs) : handle(handle), timeoutMs(timeoutMs) {}
    oslink::Handle *handle;
    int timeoutMs;
};

class Com
{
public:
    // Quiet time after a lone CR that ends an LAI answer.
    static constexpr int quietGapMs = 30;

    // A link object that is not open and cannot be opened.
    Com();
    // interface: "serial" or "ethernet"; timeout in seconds; mode is
    // reserved and 0 at every call.
    Com(const QString &interface, double timeout, int mode = 0);
    ~Com();
    Com(const Com &) = delete;
    Com &operator=(const Com &) = delete;

    // Serial: port is the device path, param the baud rate; raises
    // SerialPortError. TCP: port is an IPv4 address, param the TCP port;
    // raises SocketError (a connect that takes longer than the timeout too).
    void open(const QString &port, int param);
    // Harmless on a link never opened or closed already.
    void close();

    // Sends the frame unchanged. EncodingError for a character outside
    // ASCII (nothing goes out); SocketError, SerialPortError or
    // PortNotOpenError when the link fails or is not open.
    void send(const QString &frame);
    // One answer; see the rule at the top of this file.
    QString recv();
    // Seconds from the end of the last send to the end of its answer.
    double get_runtime() const { return runtime; }

    bool get_is_serial() const { return kind == Kind::Serial; }
    bool get_is_ethernet() const { return kind == Kind::Ethernet; }
    bool isOpen() const;
    double get_timeout() const { return timeoutSeconds; }

    // For a serial link its port object, else nullptr.
    ComSerialPort *get_serial();
    // For a TCP link holding a socket, the socket, else nullptr.
    ComSocket *get_socket();
    // For a serial link its text reader, else nullptr.
    ComReadBuffer *get_read_buffer();

private:
    enum class Kind { None, Serial, Ethernet };
    int timeoutMs() const;

    Kind kind = Kind::None;
    double timeoutSeconds = 1.0;
    double runtime = 0.0;
    qint64 sendDoneNs = 0;
    std::unique_ptr<oslink::Handle> handle;
    std::unique_ptr<ComSerialPort> serial;
    std::unique_ptr<ComSocket> socket;
    std::unique_ptr<ComReadBuffer> readBuffer;
};
