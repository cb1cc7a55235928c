#include "link/os_link.h"

#include "link/deadline.h"
#include "link/os_link_posix.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <system_error>

#if defined(__linux__) && defined(TCGETS2)
// The kernel's own termios with the rate as a number, for rates that have
// no B constant; glibc's <termios.h> does not declare it, and the kernel's
// header clashes with glibc's, so its layout is given here.
struct termios2 {
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed;
    speed_t c_ospeed;
};
#define VANDREL_ANY_BAUD 1
#endif

namespace oslink
{

namespace
{

int fdOf(const Handle &handle)
{
    return static_cast<int>(handle.fd);
}

// strerror() is not thread-safe; the generic category is.
std::string errnoText(int err)
{
    return std::generic_category().message(err);
}

} // namespace

bool named_speed(int baud, speed_t &speed)
{
    static const struct {
        int baud;
        speed_t speed;
    } table[] = {
        {50, B50},           {75, B75},         {110, B110},   {134, B134},     {150, B150},
        {200, B200},         {300, B300},       {600, B600},   {1200, B1200},   {1800, B1800},
        {2400, B2400},       {4800, B4800},     {9600, B9600}, {19200, B19200}, {38400, B38400},
        {57600, B57600},     {115200, B115200},
#ifdef B230400
        {230400, B230400},
#endif
#ifdef B460800
        {460800, B460800},
#endif
#ifdef B500000
        {500000, B500000},
#endif
#ifdef B576000
        {576000, B576000},
#endif
#ifdef B921600
        {921600, B921600},
#endif
#ifdef B1000000
        {1000000, B1000000},
#endif
#ifdef B1152000
        {1152000, B1152000},
#endif
#ifdef B1500000
        {1500000, B1500000},
#endif
#ifdef B2000000
        {2000000, B2000000},
#endif
#ifdef B2500000
        {2500000, B2500000},
#endif
#ifdef B3000000
        {3000000, B3000000},
#endif
#ifdef B3500000
        {3500000, B3500000},
#endif
#ifdef B4000000
        {4000000, B4000000},
#endif
    };
    for (const auto &entry : table) {
        if (entry.baud == baud) {
            speed = entry.speed;
            return true;
        }
    }
    return false;
}

int line_baud(int fd)
{
#ifdef VANDREL_ANY_BAUD
    termios2 any{};
    if (::ioctl(fd, TCGETS2, &any) == 0)
        return int(any.c_ospeed);
#endif
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return 0;
    const speed_t speed = ::cfgetospeed(&tio);
    for (const int baud : {50,   75,   110,  134,   150,   200,   300,    600,    1200,   1800,
                           2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600}) {
        speed_t named = 0;
        if (named_speed(baud, named) && named == speed)
            return baud;
    }
    return 0;
}

void apply_framing(termios &tio, const SerialFraming &framing)
{
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    switch (framing.dataBits) {
    case 5:
        tio.c_cflag |= CS5;
        break;
    case 6:
        tio.c_cflag |= CS6;
        break;
    case 7:
        tio.c_cflag |= CS7;
        break;
    default:
        tio.c_cflag |= CS8;
        break;
    }
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (framing.parity != SerialFraming::Parity::None)
        tio.c_cflag |= PARENB;
    if (framing.parity == SerialFraming::Parity::Odd)
        tio.c_cflag |= PARODD;
    if (framing.stopBits == 2)
        tio.c_cflag |= CSTOPB;
    if (framing.flowControl == SerialFraming::FlowControl::Hardware)
        tio.c_cflag |= CRTSCTS;
    if (framing.flowControl == SerialFraming::FlowControl::Software)
        tio.c_iflag |= IXON | IXOFF;
}

namespace
{

[[noreturn]] void failSerial(int fd, const std::string &what)
{
    ::close(fd);
    throw Error(what);
}

// A rate without a B constant, set as a number. The driver may round it
// to what its clock can make; more than 2 % off is no such rate.
void set_any_speed(int fd, const std::string &path, int baud)
{
#ifdef VANDREL_ANY_BAUD
    constexpr tcflag_t other = 0x1000; // BOTHER: the rate is c_ospeed
    constexpr int inputShift = 16;     // IBSHIFT: the input rate's bits
    termios2 tio{};
    if (::ioctl(fd, TCGETS2, &tio) != 0)
        failSerial(fd, "cannot read settings of " + path + ": " + errnoText(errno));
    tio.c_cflag &= ~(tcflag_t(CBAUD) | (tcflag_t(CBAUD) << inputShift));
    tio.c_cflag |= other | (other << inputShift);
    tio.c_ispeed = tio.c_ospeed = speed_t(baud);
    if (::ioctl(fd, TCSETS2, &tio) != 0 || ::ioctl(fd, TCGETS2, &tio) != 0 ||
        std::fabs(double(tio.c_ospeed) - baud) > baud * 0.02)
        failSerial(fd, path + " does not accept baud rate " + std::to_string(baud));
#else
    failSerial(fd, "unsupported baud rate " + std::to_string(baud) + " for " + path);
#endif
}

} // namespace

void open_serial(Handle &handle, const std::string &path, int baud, const SerialFraming &framing)
{
    speed_t speed = B9600;
    const bool named = named_speed(baud, speed);
#ifdef VANDREL_ANY_BAUD
    if (!named && baud <= 0)
#else
    if (!named)
#endif
        throw Error("unsupported baud rate " + std::to_string(baud));
    check_serial_request(path, framing);

    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        throw Error("cannot open serial port " + path + ": " + errnoText(err), err);
    }
    if (!::isatty(fd))
        failSerial(fd, path + " is not a serial port");
    // Exclusive use: a later open() by anyone but root fails with EBUSY.
    ::ioctl(fd, TIOCEXCL);

    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        failSerial(fd, "cannot read settings of " + path + ": " + errnoText(errno));
    apply_framing(tio, framing);
    // With O_NONBLOCK this makes an empty read fail with EAGAIN, so that a
    // read of 0 bytes only ever means hang-up.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0)
        failSerial(fd, "unsupported baud rate " + std::to_string(baud));
    int r;
    do {
        r = ::tcsetattr(fd, TCSANOW, &tio);
    } while (r != 0 && errno == EINTR);
    if (r != 0)
        failSerial(fd, "cannot configure " + path + ": " + errnoText(errno));
    if (named) {
        // tcsetattr() succeeds when any part applied, so check that the
        // rate took.
        termios check{};
        if (::tcgetattr(fd, &check) != 0 || ::cfgetospeed(&check) != speed)
            failSerial(fd, path + " does not accept baud rate " + std::to_string(baud));
    } else {
        set_any_speed(fd, path, baud);
    }
    // Bytes left over from before the open would pass for an answer.
    ::tcflush(fd, TCIOFLUSH);

    handle.fd = fd;
    handle.kind = Kind::Serial;
    handle.lostCode = 0;
}

void start_tcp(Handle &handle, const std::string &ipv4, int port)
{
    if (port < 1 || port > 65535)
        throw Error("invalid TCP port " + std::to_string(port));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, ipv4.c_str(), &address.sin_addr) != 1)
        throw Error("invalid IPv4 address '" + ipv4 + "'");

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw Error("cannot create socket: " + errnoText(errno));
    // Frames are tiny and each waits for its answer; Nagle would only delay them.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A thermostat that goes away without a word (power, cable) is found by
    // keep-alive: probes after 10 s of silence, every 5 s, three unanswered
    // end the connection, so a silent loss shows within 25 s.
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    const int idleSeconds = keepAliveIdleSeconds;
    const int intervalSeconds = keepAliveIntervalSeconds;
    const int probes = keepAliveProbes;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);

    handle.fd = fd;
    handle.kind = Kind::Tcp;
    handle.connecting = false;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
        return;
    // An interrupted connect goes on in the background like EINPROGRESS.
    if (errno == EINPROGRESS || errno == EINTR) {
        handle.connecting = true;
        return;
    }
    const int err = errno;
    close(handle);
    throw Error(errnoText(err), err);
}

void finish_connect(Handle &handle)
{
    if (!handle.connecting)
        return;
    handle.connecting = false;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fdOf(handle), SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = errno;
    if (err == 0)
        return;
    close(handle);
    throw Error(errnoText(err), err);
}

// --- waiting -------------------------------------------------------------------

Waker::Waker()
{
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        throw Error("cannot make a wake-up pipe: " + errnoText(errno));
    readFd = fds[0];
    writeFd = fds[1];
}

Waker::~Waker()
{
    ::close(static_cast<int>(readFd));
    ::close(static_cast<int>(writeFd));
}

void Waker::wake()
{
    const char one = 1;
    // A full pipe is woken already.
    while (::write(static_cast<int>(writeFd), &one, 1) < 0 && errno == EINTR) {
    }
}

void Waker::clear()
{
    char buffer[64];
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(readFd), buffer, sizeof buffer);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        return;
    }
}

Event wait(const Handle *handle, bool forWrite, const Waker *waker, int timeoutMs)
{
    pollfd fds[2];
    nfds_t count = 0;
    int lineAt = -1;
    int wakerAt = -1;
    if (waker) {
        wakerAt = int(count);
        fds[count++] = {static_cast<int>(waker->fd()), POLLIN, 0};
    }
    if (handle && handle->isOpen()) {
        lineAt = int(count);
        fds[count++] = {fdOf(*handle), short(forWrite ? POLLOUT : POLLIN), 0};
    }
    const Deadline deadline = Deadline::after(timeoutMs);
    for (;;) {
        const int r = ::poll(fds, count, timeoutMs < 0 ? -1 : deadline.msLeft());
        if (r > 0) {
            if (wakerAt >= 0 && fds[wakerAt].revents)
                return Event::Woken;
            if (lineAt >= 0 && (fds[lineAt].revents & POLLNVAL))
                throw Error("invalid descriptor");
            // On POLLERR or POLLHUP the read or write that follows reports
            // what happened.
            return Event::Ready;
        }
        if (r == 0) {
            if (timeoutMs >= 0 && deadline.passed())
                return Event::TimedOut;
            continue;
        }
        if (errno != EINTR)
            throw Error("poll failed: " + errnoText(errno));
    }
}

// --- reading and writing -------------------------------------------------------

long read_some(Handle &handle, char *buffer, std::size_t maxBytes)
{
    if (!handle.isOpen())
        throw Error("not open");
    const int fd = fdOf(handle);
    for (;;) {
        const ssize_t n = handle.kind == Kind::Tcp ? ::recv(fd, buffer, maxBytes, 0)
                                                   : ::read(fd, buffer, maxBytes);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return wouldBlock;
        // A tty whose other side has gone (pty peer closed, adapter pulled)
        // reports EIO: a hang-up, whose reason is kept.
        if (handle.kind == Kind::Serial && (errno == EIO || errno == ENXIO || errno == ENODEV)) {
            handle.lostCode = errno;
            return 0;
        }
        throw Error("read failed: " + errnoText(errno));
    }
}

long write_some(Handle &handle, const char *data, std::size_t size)
{
    if (!handle.isOpen())
        throw Error("not open");
    const int fd = fdOf(handle);
    for (;;) {
        // MSG_NOSIGNAL: a closed peer gives EPIPE instead of killing the process.
        const ssize_t n = handle.kind == Kind::Tcp ? ::send(fd, data, size, MSG_NOSIGNAL)
                                                   : ::write(fd, data, size);
        if (n > 0)
            return static_cast<long>(n);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK)
            return wouldBlock;
        throw Error("write failed: " + errnoText(errno));
    }
}

bool modem_lines(const Handle &handle, ModemLines *lines)
{
    int bits = 0;
    if (handle.kind != Kind::Serial || !handle.isOpen() ||
        ::ioctl(fdOf(handle), TIOCMGET, &bits) != 0)
        return false;
    lines->dtr = bits & TIOCM_DTR;
    lines->rts = bits & TIOCM_RTS;
    lines->cts = bits & TIOCM_CTS;
    lines->dsr = bits & TIOCM_DSR;
    lines->dcd = bits & TIOCM_CAR;
    return true;
}

void set_modem_line(Handle &handle, ModemLine line, bool on)
{
    int bit = line == ModemLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
    if (::ioctl(fdOf(handle), on ? TIOCMBIS : TIOCMBIC, &bit) != 0)
        throw Error(std::string("cannot set ") + (line == ModemLine::Dtr ? "DTR" : "RTS") + ": " +
                        errnoText(errno),
                    errno);
}

void send_break(Handle &handle)
{
    if (::tcsendbreak(fdOf(handle), 0) != 0)
        throw Error("cannot send a break: " + errnoText(errno), errno);
}

void close(Handle &handle)
{
    if (!handle.isOpen())
        return;
    // The exclusive flag can outlive our descriptor (a pseudo-terminal
    // whose other side stays open), so it is given back first.
    if (handle.kind == Kind::Serial)
        ::ioctl(fdOf(handle), TIOCNXCL);
    // No retry on EINTR: on Linux the descriptor is gone either way.
    ::close(fdOf(handle));
    handle.fd = -1;
    handle.connecting = false;
}

std::string lost_reason(const Handle &handle)
{
    return handle.lostCode ? errnoText(handle.lostCode) : std::string("hang-up");
}

} // namespace oslink
