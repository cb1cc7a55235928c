#include "link/com.h"

#include "link/deadline.h"
#include "link/os_link.h"

#include <chrono>
#include <climits>
#include <cmath>

namespace
{

using Clock = std::chrono::steady_clock;

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

[[noreturn]] void raiseFor(const oslink::Handle &handle, const std::string &what)
{
    if (handle.kind == oslink::Kind::Tcp)
        throw SocketError(what);
    throw SerialPortError(what);
}

bool waitReadable(const oslink::Handle &handle, Deadline deadline)
{
    try {
        return oslink::wait_readable(handle, deadline.msLeft());
    } catch (const oslink::Error &e) {
        raiseFor(handle, e.what());
    }
}

enum class Got { Byte, Nothing, Closed };

// One byte at a time, so that whatever follows an answer stays in the
// system buffer for the next read.
Got readByte(oslink::Handle &handle, char &byte)
{
    long n;
    try {
        n = oslink::read_some(handle, &byte, 1);
    } catch (const oslink::Error &e) {
        raiseFor(handle, e.what());
    }
    if (n > 0)
        return Got::Byte;
    return n == 0 ? Got::Closed : Got::Nothing;
}

// Reads until `stop` says the text is complete, the peer closes, or the
// deadline passes; returns what came.
template <typename Stop> QByteArray readUntil(oslink::Handle &handle, Deadline deadline, Stop stop)
{
    QByteArray got;
    for (;;) {
        char byte;
        const Got g = readByte(handle, byte);
        if (g == Got::Closed)
            return got;
        if (g == Got::Byte) {
            got.append(byte);
            if (stop(got))
                return got;
            continue;
        }
        if (deadline.passed() || !waitReadable(handle, deadline))
            return got;
    }
}

} // namespace

bool ComSerialPort::isOpen() const
{
    return handle && handle->isOpen();
}

bool ComSocket::readable() const
{
    if (!handle->isOpen())
        return false;
    try {
        return oslink::wait_readable(*handle, 0);
    } catch (const oslink::Error &e) {
        throw SocketError(e.what());
    }
}

QByteArray ComSocket::recv(int maxBytes)
{
    if (!handle->isOpen())
        throw SocketError("socket not connected");
    if (maxBytes <= 0)
        return {};
    QByteArray buffer(maxBytes, Qt::Uninitialized);
    const auto deadline = Deadline::after(timeoutMs);
    for (;;) {
        if (!waitReadable(*handle, deadline))
            throw SocketTimeout();
        long n;
        try {
            n = oslink::read_some(*handle, buffer.data(), static_cast<std::size_t>(maxBytes));
        } catch (const oslink::Error &e) {
            throw SocketError(e.what());
        }
        if (n >= 0) {
            buffer.truncate(static_cast<int>(n));
            return buffer;
        }
        // Readiness without data (spurious wake-up): wait again.
        if (deadline.passed())
            throw SocketTimeout();
    }
}

QString ComReadBuffer::readline()
{
    if (!handle->isOpen())
        throw PortNotOpenError();
    return QString::fromUtf8(readUntil(*handle, Deadline::after(timeoutMs),
                                       [](const QByteArray &got) { return got.endsWith('\n'); }));
}

QString ComReadBuffer::read(int n)
{
    if (!handle->isOpen())
        throw PortNotOpenError();
    if (n <= 0)
        return {};
    return QString::fromUtf8(readUntil(*handle, Deadline::after(timeoutMs),
                                       [n](const QByteArray &got) { return got.size() >= n; }));
}

QByteArray ComReadBuffer::read_waiting(int maxBytes)
{
    if (!handle->isOpen())
        throw PortNotOpenError();
    QByteArray got;
    if (maxBytes <= 0 || !waitReadable(*handle, Deadline::after(timeoutMs)))
        return got;
    got.resize(maxBytes);
    qsizetype size = 0;
    while (size < maxBytes) {
        long n;
        try {
            n = oslink::read_some(*handle, got.data() + size,
                                  static_cast<std::size_t>(maxBytes - size));
        } catch (const oslink::Error &e) {
            throw SerialPortError(e.what());
        }
        if (n == 0 && size == 0)
            throw SerialPortError("serial line closed");
        if (n <= 0)
            break;
        size += n;
    }
    got.truncate(size);
    return got;
}

// open() on this link raises SerialPortError: like a serial port object
// made without a device, it has nothing it could open.
Com::Com() : handle(std::make_unique<oslink::Handle>()) {}

Com::Com(const QString &interface, double timeout, int /*mode: reserved*/)
    : timeoutSeconds(timeout), handle(std::make_unique<oslink::Handle>())
{
    const QString name = interface.trimmed().toLower();
    if (name == QLatin1String("serial")) {
        kind = Kind::Serial;
        handle->kind = oslink::Kind::Serial;
        serial.reset(new ComSerialPort(handle.get()));
        readBuffer.reset(new ComReadBuffer(handle.get(), timeoutMs()));
    } else if (name == QLatin1String("ethernet")) {
        kind = Kind::Ethernet;
        handle->kind = oslink::Kind::Tcp;
        // Kept for the life of the link so that a pointer a caller holds stays
        // valid; get_socket() hands it out only while connected.
        socket.reset(new ComSocket(handle.get(), timeoutMs()));
    }
}

Com::~Com()
{
    close();
}

int Com::timeoutMs() const
{
    if (!(timeoutSeconds > 0)) // also NaN
        return 0;
    if (timeoutSeconds >= INT_MAX / 1000.0)
        return INT_MAX;
    return static_cast<int>(std::lround(timeoutSeconds * 1000.0));
}

void Com::open(const QString &port, int param)
{
    close();
    switch (kind) {
    case Kind::None:
        throw SerialPortError("the link has no interface and cannot be opened");
    case Kind::Serial:
        try {
            oslink::open_serial(*handle, port.trimmed().toStdString(), param);
        } catch (const oslink::Error &e) {
            throw SerialPortError(e.what());
        }
        break;
    case Kind::Ethernet:
        try {
            oslink::open_tcp(*handle, port.trimmed().toStdString(), param, timeoutMs());
        } catch (const oslink::Error &e) {
            throw SocketError(e.what());
        }
        break;
    }
}

void Com::close()
{
    oslink::close(*handle);
}

bool Com::isOpen() const
{
    return handle->isOpen();
}

void Com::send(const QString &frame)
{
    for (const QChar ch : frame) {
        if (ch.unicode() > 0x7F)
            throw EncodingError("frame holds a character outside ASCII (U+" +
                                QString::number(ch.unicode(), 16)
                                    .rightJustified(4, QLatin1Char('0'))
                                    .toUpper()
                                    .toStdString() +
                                "); nothing was sent");
    }
    if (!isOpen()) {
        if (kind == Kind::Ethernet)
            throw SocketError("socket not connected");
        throw PortNotOpenError();
    }
    const QByteArray bytes = frame.toLatin1();
    try {
        oslink::write_all(*handle, bytes.constData(), static_cast<std::size_t>(bytes.size()),
                          timeoutMs());
    } catch (const oslink::Error &e) {
        raiseFor(*handle, e.what());
    }
    sendDoneNs = nowNs();
}

QString Com::recv()
{
    if (!isOpen()) {
        if (kind == Kind::Ethernet)
            throw SocketError("socket not connected");
        throw PortNotOpenError();
    }
    const auto deadline = Deadline::after(timeoutMs());
    const auto noteRuntime = [this] {
        if (sendDoneNs != 0)
            runtime = double(nowNs() - sendDoneNs) / 1e9;
    };

    QByteArray got;
    for (;;) {
        char byte;
        const Got g = readByte(*handle, byte);
        if (g == Got::Closed)
            break;
        if (g == Got::Byte) {
            got.append(byte);
            if (got.endsWith("\r\n"))
                break;
            // A device that never stops talking must not hold recv() forever.
            if (deadline.passed())
                break;
            continue;
        }
        if (got.endsWith('\r')) {
            // A lone CR ends an LAI answer once the line stays quiet.
            const Deadline gapEnd = Deadline::after(quietGapMs).earliest(deadline);
            if (!waitReadable(*handle, gapEnd))
                break;
            continue;
        }
        if (deadline.passed() || !waitReadable(*handle, deadline)) {
            if (got.isEmpty()) {
                noteRuntime();
                throw CommunicationTimeout();
            }
            break;
        }
    }
    noteRuntime();
    return QString::fromUtf8(got);
}

ComSerialPort *Com::get_serial()
{
    return kind == Kind::Serial ? serial.get() : nullptr;
}

ComSocket *Com::get_socket()
{
    return kind == Kind::Ethernet && isOpen() ? socket.get() : nullptr;
}

ComReadBuffer *Com::get_read_buffer()
{
    return kind == Kind::Serial ? readBuffer.get() : nullptr;
}
