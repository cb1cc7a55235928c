#include "link/os_link.h"

#include "link/deadline.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before mstcpip.h (keep-alive) and windows.h before windows.h, which would pull in the
// old winsock.h.
#include <mstcpip.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

// A handle's fd points to one of the objects below (user-space pointers are
// positive on 64-bit Windows, so Handle::isOpen() holds as on POSIX).
//
// Waiting. The waker is a manual-reset event. A socket signals an event of
// its own (WSAEventSelect), and wait() sleeps in WaitForMultipleObjects on
// both, so a close, a cancel or a command wakes the link thread at once.
//
// A COM port cannot be waited on that way here: Wine, which the tests run
// under, never completes an overlapped read or WaitCommEvent on a
// pseudo-terminal; only a plain blocking ReadFile with COMMTIMEOUTS
// delivers. So wait() reads in slices of sliceMs on the link thread and
// looks at the waker between slices: a byte is taken the moment it comes
// (the read returns as soon as one waits), a wake is seen within one slice,
// and an idle open port costs 1000 / sliceMs short system calls a second.
// The bytes such a read brings are kept in the port object until
// read_some() takes them. Writes are made by the same thread, between
// slices, so they never wait behind a read.

namespace oslink
{

namespace
{

constexpr DWORD sliceMs = 20;
// A write that the line does not take within this (hardware flow control
// held off) returns what went out; the caller waits and writes the rest.
constexpr DWORD writeTimeoutMs = 100;

struct Socket {
    SOCKET socket = INVALID_SOCKET;
    WSAEVENT event = WSA_INVALID_EVENT;
};

struct ComPort {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::vector<char> pending;
    // The line has gone (a read failed): read_some() reports 0 from now on.
    bool gone = false;
    // The output lines as opened (DTR and RTS enabled) and last set.
    bool dtr = true;
    bool rts = true;
    // The system's reason why.
    DWORD goneCode = 0;
};

Socket *socketOf(const Handle &handle)
{
    return reinterpret_cast<Socket *>(handle.fd);
}

ComPort *portOf(const Handle &handle)
{
    return reinterpret_cast<ComPort *>(handle.fd);
}

std::string utf8(const wchar_t *text, int length)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(std::max(size, 0)), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

// The system's own words for an error number (GetLastError, WSAGetLastError).
std::string systemText(DWORD code)
{
    wchar_t *buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::string text = length ? utf8(buffer, int(length)) : std::string();
    LocalFree(buffer);
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    if (text.empty())
        text = "system error " + std::to_string(code);
    return text;
}

void startWinsock()
{
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
            throw Error("cannot start Winsock");
    });
}

std::wstring wide(const std::string &text)
{
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(std::size_t(std::max(size, 0)), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size);
    return out;
}

// "COM12" and "com3" name ports only through the device namespace once the
// number passes 9; the prefix is right for every port.
std::wstring devicePath(const std::string &path)
{
    if (path.rfind("\\\\", 0) == 0)
        return wide(path);
    return L"\\\\.\\" + wide(path);
}

bool setTimeouts(HANDLE file, DWORD readConstant, bool readNoWait)
{
    COMMTIMEOUTS timeouts{};
    // MAXDWORD, MAXDWORD, c: return at once with what waits, else with the
    // first byte that comes within c ms, else with nothing after c ms.
    // MAXDWORD, 0, 0: return at once, with or without bytes.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = readNoWait ? 0 : MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = readNoWait ? 0 : readConstant;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = writeTimeoutMs;
    return SetCommTimeouts(file, &timeouts) != 0;
}

[[noreturn]] void failSerial(HANDLE file, const std::string &what, DWORD code = 0)
{
    CloseHandle(file);
    throw Error(what, int(code));
}

bool wakerSet(const Waker *waker)
{
    return waker && WaitForSingleObject(reinterpret_cast<HANDLE>(waker->fd()), 0) == WAIT_OBJECT_0;
}

// One read, as long as the port's timeouts let it wait, into the pending
// bytes.
void readSlice(ComPort &port)
{
    char buffer[1024];
    DWORD got = 0;
    if (!ReadFile(port.file, buffer, sizeof buffer, &got, nullptr)) {
        port.goneCode = GetLastError();
        port.gone = true;
        return;
    }
    port.pending.insert(port.pending.end(), buffer, buffer + got);
}

Event waitSerial(ComPort &port, bool forWrite, const Waker *waker, int timeoutMs)
{
    const Deadline deadline = Deadline::after(timeoutMs);
    for (;;) {
        if (wakerSet(waker))
            return Event::Woken;
        // A write goes out within its own time limit, so the line always
        // counts as taking bytes.
        if (forWrite || !port.pending.empty() || port.gone)
            return Event::Ready;
        if (timeoutMs >= 0 && deadline.passed())
            return Event::TimedOut;
        const DWORD slice =
            timeoutMs < 0 ? sliceMs : std::min<DWORD>(sliceMs, DWORD(deadline.msLeft()));
        if (slice == 0)
            return Event::TimedOut;
        if (slice != sliceMs)
            setTimeouts(port.file, slice, false);
        readSlice(port);
        if (slice != sliceMs)
            setTimeouts(port.file, sliceMs, false);
    }
}

// Whether the socket is ready now, by a select() that does not wait.
bool socketReady(SOCKET socket, bool forWrite)
{
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(socket, &ready);
    FD_SET(socket, &failed);
    timeval now{0, 0};
    const int r = ::select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr,
                           forWrite ? &failed : nullptr, &now);
    if (r == SOCKET_ERROR)
        throw Error("select failed: " + systemText(DWORD(WSAGetLastError())));
    return r > 0;
}

Event waitSocket(Socket &s, bool forWrite, const Waker *waker, int timeoutMs)
{
    const Deadline deadline = Deadline::after(timeoutMs);
    HANDLE events[2];
    DWORD count = 0;
    if (waker)
        events[count++] = reinterpret_cast<HANDLE>(waker->fd());
    events[count++] = s.event;
    for (;;) {
        if (wakerSet(waker))
            return Event::Woken;
        // Clears the socket's event first, so that whatever comes after the
        // look below signals it again: no readiness is missed between them.
        WSANETWORKEVENTS seen;
        WSAEnumNetworkEvents(s.socket, s.event, &seen);
        if (socketReady(s.socket, forWrite))
            return Event::Ready;
        const DWORD ms = timeoutMs < 0 ? INFINITE : DWORD(deadline.msLeft());
        const DWORD r = WaitForMultipleObjects(count, events, FALSE, ms);
        if (r == WAIT_TIMEOUT) {
            if (timeoutMs >= 0 && deadline.passed())
                return Event::TimedOut;
            continue;
        }
        if (r == WAIT_FAILED)
            throw Error("wait failed: " + systemText(GetLastError()));
        // Either event: the loop looks at the waker first, then the socket.
    }
}

void closeSocket(Handle &handle)
{
    Socket *s = socketOf(handle);
    if (s->event != WSA_INVALID_EVENT)
        WSACloseEvent(s->event);
    if (s->socket != INVALID_SOCKET)
        ::closesocket(s->socket);
    delete s;
}

} // namespace

void open_serial(Handle &handle, const std::string &path, int baud, const SerialFraming &framing)
{
    if (baud <= 0)
        throw Error("unsupported baud rate " + std::to_string(baud));
    check_serial_request(path, framing);

    // Share mode 0: the port is ours alone while open; Windows tells a
    // second opener that access is denied.
    const HANDLE file = CreateFileW(devicePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        throw Error("cannot open serial port " + path + ": " + systemText(code), int(code));
    }
    if (GetFileType(file) != FILE_TYPE_CHAR)
        failSerial(file, path + " is not a serial port");

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(file, &dcb))
        failSerial(file, path + " is not a serial port");
    dcb.BaudRate = DWORD(baud);
    dcb.ByteSize = BYTE(framing.dataBits);
    dcb.fBinary = TRUE;
    dcb.fParity = framing.parity != SerialFraming::Parity::None;
    dcb.Parity = framing.parity == SerialFraming::Parity::Even  ? EVENPARITY
                 : framing.parity == SerialFraming::Parity::Odd ? ODDPARITY
                                                                : NOPARITY;
    dcb.StopBits = framing.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    const bool hardware = framing.flowControl == SerialFraming::FlowControl::Hardware;
    const bool software = framing.flowControl == SerialFraming::FlowControl::Software;
    dcb.fOutxCtsFlow = hardware;
    dcb.fRtsControl = hardware ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = software;
    dcb.fInX = software;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    // A framing or parity error must not stop all reading until cleared.
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(file, &dcb)) {
        const DWORD code = GetLastError();
        failSerial(file, path + " does not accept baud rate " + std::to_string(baud), code);
    }
    DCB check{};
    check.DCBlength = sizeof check;
    if (!GetCommState(file, &check) || check.BaudRate != DWORD(baud))
        failSerial(file, path + " does not accept baud rate " + std::to_string(baud));
    if (!setTimeouts(file, sliceMs, false))
        failSerial(file, "cannot configure " + path + ": " + systemText(GetLastError()));
    // Bytes left over from before the open would pass for an answer.
    PurgeComm(file, PURGE_RXCLEAR | PURGE_TXCLEAR);

    auto *port = new ComPort;
    port->file = file;
    handle.fd = reinterpret_cast<std::intptr_t>(port);
    handle.kind = Kind::Serial;
    handle.lostCode = 0;
}

void start_tcp(Handle &handle, const std::string &ipv4, int port)
{
    if (port < 1 || port > 65535)
        throw Error("invalid TCP port " + std::to_string(port));
    startWinsock();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    if (::inet_pton(AF_INET, ipv4.c_str(), &address.sin_addr) != 1)
        throw Error("invalid IPv4 address '" + ipv4 + "'");

    auto s = std::make_unique<Socket>();
    s->socket =
        WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s->socket == INVALID_SOCKET)
        throw Error("cannot create socket: " + systemText(DWORD(WSAGetLastError())));
    s->event = WSACreateEvent();
    // Also makes the socket non-blocking.
    if (s->event == WSA_INVALID_EVENT ||
        WSAEventSelect(s->socket, s->event, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE) != 0) {
        const DWORD code = DWORD(WSAGetLastError());
        if (s->event != WSA_INVALID_EVENT)
            WSACloseEvent(s->event);
        ::closesocket(s->socket);
        throw Error("cannot watch socket: " + systemText(code));
    }
    // Frames are tiny and each waits for its answer; Nagle would only delay them.
    const BOOL one = TRUE;
    ::setsockopt(s->socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one),
                 sizeof one);
    // A thermostat that goes away without a word is found by keep-alive:
    // Windows sends ten probes, so 2 s apart after 10 s of silence finds a
    // silent loss within 30 s.
    tcp_keepalive keepAlive{};
    keepAlive.onoff = 1;
    keepAlive.keepalivetime = ULONG(keepAliveIdleSeconds) * 1000;
    keepAlive.keepaliveinterval = 2000;
    DWORD returned = 0;
    WSAIoctl(s->socket, SIO_KEEPALIVE_VALS, &keepAlive, sizeof keepAlive, nullptr, 0, &returned,
             nullptr, nullptr);

    const SOCKET raw = s->socket;
    handle.fd = reinterpret_cast<std::intptr_t>(s.release());
    handle.kind = Kind::Tcp;
    handle.connecting = false;
    if (::connect(raw, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
        return;
    const int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK) {
        handle.connecting = true;
        return;
    }
    close(handle);
    throw Error(systemText(DWORD(err)), err);
}

void finish_connect(Handle &handle)
{
    if (!handle.connecting)
        return;
    handle.connecting = false;
    int err = 0;
    int len = sizeof err;
    if (::getsockopt(socketOf(handle)->socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err),
                     &len) != 0)
        err = WSAGetLastError();
    if (err == 0)
        return;
    close(handle);
    throw Error(systemText(DWORD(err)), err);
}

// --- waking ---------------------------------------------------------------------

Waker::Waker()
{
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event)
        throw Error("cannot make a wake-up event: " + systemText(GetLastError()));
    readFd = reinterpret_cast<std::intptr_t>(event);
}

Waker::~Waker()
{
    CloseHandle(reinterpret_cast<HANDLE>(readFd));
}

void Waker::wake()
{
    SetEvent(reinterpret_cast<HANDLE>(readFd));
}

void Waker::clear()
{
    ResetEvent(reinterpret_cast<HANDLE>(readFd));
}

Event wait(const Handle *handle, bool forWrite, const Waker *waker, int timeoutMs)
{
    if (handle && handle->isOpen()) {
        if (handle->kind == Kind::Tcp)
            return waitSocket(*socketOf(*handle), forWrite, waker, timeoutMs);
        return waitSerial(*portOf(*handle), forWrite, waker, timeoutMs);
    }
    if (!waker) {
        if (timeoutMs < 0)
            throw Error("a wait for nothing without an end");
        Sleep(DWORD(timeoutMs));
        return Event::TimedOut;
    }
    const DWORD r = WaitForSingleObject(reinterpret_cast<HANDLE>(waker->fd()),
                                        timeoutMs < 0 ? INFINITE : DWORD(timeoutMs));
    if (r == WAIT_OBJECT_0)
        return Event::Woken;
    if (r == WAIT_FAILED)
        throw Error("wait failed: " + systemText(GetLastError()));
    return Event::TimedOut;
}

// --- reading and writing -------------------------------------------------------

long read_some(Handle &handle, char *buffer, std::size_t maxBytes)
{
    if (!handle.isOpen())
        throw Error("not open");
    if (handle.kind == Kind::Tcp) {
        const int n = ::recv(socketOf(handle)->socket, buffer,
                             int(std::min<std::size_t>(maxBytes, INT_MAX)), 0);
        if (n >= 0)
            return n;
        const int err = WSAGetLastError();
        if (err == WSAEWOULDBLOCK)
            return wouldBlock;
        throw Error("read failed: " + systemText(DWORD(err)), err);
    }
    ComPort &port = *portOf(handle);
    if (port.pending.empty() && !port.gone) {
        // Whatever waits now, without waiting for more.
        setTimeouts(port.file, 0, true);
        readSlice(port);
        setTimeouts(port.file, sliceMs, false);
    }
    if (!port.pending.empty()) {
        const std::size_t n = std::min(maxBytes, port.pending.size());
        std::memcpy(buffer, port.pending.data(), n);
        port.pending.erase(port.pending.begin(), port.pending.begin() + std::ptrdiff_t(n));
        return long(n);
    }
    // A port whose device went away (or a pseudo-terminal whose other side
    // closed, under Wine) fails its reads: the line has hung up.
    if (port.gone) {
        handle.lostCode = int(port.goneCode);
        return 0;
    }
    return wouldBlock;
}

long write_some(Handle &handle, const char *data, std::size_t size)
{
    if (!handle.isOpen())
        throw Error("not open");
    if (handle.kind == Kind::Tcp) {
        const int n =
            ::send(socketOf(handle)->socket, data, int(std::min<std::size_t>(size, INT_MAX)), 0);
        if (n > 0)
            return n;
        const int err = WSAGetLastError();
        if (n == 0 || err == WSAEWOULDBLOCK)
            return wouldBlock;
        throw Error("write failed: " + systemText(DWORD(err)), err);
    }
    DWORD written = 0;
    if (!WriteFile(portOf(handle)->file, data, DWORD(std::min<std::size_t>(size, MAXDWORD)),
                   &written, nullptr))
        throw Error("write failed: " + systemText(GetLastError()), int(GetLastError()));
    return written > 0 ? long(written) : wouldBlock;
}

bool modem_lines(const Handle &handle, ModemLines *lines)
{
    if (handle.kind != Kind::Serial || !handle.isOpen())
        return false;
    ComPort *port = portOf(handle);
    DWORD status = 0;
    if (!GetCommModemStatus(port->file, &status))
        return false;
    // Windows reads back no output line: they stand as they were last set.
    lines->dtr = port->dtr;
    lines->rts = port->rts;
    lines->cts = status & MS_CTS_ON;
    lines->dsr = status & MS_DSR_ON;
    lines->dcd = status & MS_RLSD_ON;
    return true;
}

void set_modem_line(Handle &handle, ModemLine line, bool on)
{
    ComPort *port = portOf(handle);
    const DWORD function = line == ModemLine::Dtr ? (on ? SETDTR : CLRDTR) : (on ? SETRTS : CLRRTS);
    if (!EscapeCommFunction(port->file, function))
        throw Error(std::string("cannot set ") + (line == ModemLine::Dtr ? "DTR" : "RTS") + ": " +
                        systemText(GetLastError()),
                    int(GetLastError()));
    (line == ModemLine::Dtr ? port->dtr : port->rts) = on;
}

void send_break(Handle &handle)
{
    ComPort *port = portOf(handle);
    if (!SetCommBreak(port->file))
        throw Error("cannot send a break: " + systemText(GetLastError()), int(GetLastError()));
    Sleep(250);
    ClearCommBreak(port->file);
}

void close(Handle &handle)
{
    if (!handle.isOpen())
        return;
    if (handle.kind == Kind::Tcp) {
        closeSocket(handle);
    } else {
        ComPort *port = portOf(handle);
        CloseHandle(port->file);
        delete port;
    }
    handle.fd = -1;
    handle.connecting = false;
}

std::string lost_reason(const Handle &handle)
{
    return handle.lostCode ? systemText(DWORD(handle.lostCode)) : std::string("hang-up");
}

} // namespace oslink
