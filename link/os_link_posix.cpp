#include "link/os_link.h"

#include "link/deadline.h"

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
#include <system_error>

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

// The poll() events seen before the deadline, or 0 when it ran out.
short pollUntil(int fd, short events, Deadline deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, deadline.msLeft());
        if (r > 0) {
            if (p.revents & POLLNVAL)
                throw Error("invalid descriptor");
            return p.revents;
        }
        if (r == 0) {
            if (deadline.passed())
                return 0;
            continue;
        }
        if (errno != EINTR)
            throw Error("poll failed: " + errnoText(errno));
    }
}

bool speedFor(int baud, speed_t &speed)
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

[[noreturn]] void failSerial(int fd, const std::string &what)
{
    ::close(fd);
    throw Error(what);
}

} // namespace

void open_serial(Handle &handle, const std::string &path, int baud)
{
    speed_t speed;
    if (!speedFor(baud, speed))
        throw Error("unsupported baud rate " + std::to_string(baud));
    if (path.empty())
        throw Error("no serial port given");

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
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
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
    // tcsetattr() succeeds when any part applied, so check that the rate took.
    termios check{};
    if (::tcgetattr(fd, &check) != 0 || ::cfgetospeed(&check) != speed)
        failSerial(fd, path + " does not accept baud rate " + std::to_string(baud));
    // Bytes left over from before the open would pass for an answer.
    ::tcflush(fd, TCIOFLUSH);

    handle.fd = fd;
    handle.kind = Kind::Serial;
}

void open_tcp(Handle &handle, const std::string &ipv4, int port, int timeoutMs)
{
    if (port < 1 || port > 65535)
        throw Error("invalid TCP port " + std::to_string(port));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, ipv4.c_str(), &address.sin_addr) != 1)
        throw Error("invalid IPv4 address '" + ipv4 + "'");
    const std::string peer = ipv4 + ":" + std::to_string(port);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw Error("cannot create socket: " + errnoText(errno));
    // Frames are tiny and each waits for its answer; Nagle would only delay them.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    const auto deadline = Deadline::after(timeoutMs);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // An interrupted connect goes on in the background like EINPROGRESS.
        if (errno != EINPROGRESS && errno != EINTR) {
            const int err = errno;
            ::close(fd);
            throw Error("cannot connect to " + peer + ": " + errnoText(err));
        }
        short events;
        try {
            events = pollUntil(fd, POLLOUT, deadline);
        } catch (...) {
            ::close(fd);
            throw;
        }
        if (events == 0) {
            ::close(fd);
            throw Error("connect to " + peer + " timed out");
        }
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            err = errno;
        if (err != 0) {
            ::close(fd);
            throw Error("cannot connect to " + peer + ": " + errnoText(err));
        }
    }

    handle.fd = fd;
    handle.kind = Kind::Tcp;
}

bool wait_readable(const Handle &handle, int timeoutMs)
{
    if (!handle.isOpen())
        throw Error("not open");
    return pollUntil(fdOf(handle), POLLIN, Deadline::after(timeoutMs)) != 0;
}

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
        // A tty whose other side has gone (pty peer closed) reports EIO.
        if (handle.kind == Kind::Serial && errno == EIO)
            return 0;
        throw Error("read failed: " + errnoText(errno));
    }
}

void write_all(Handle &handle, const char *data, std::size_t size, int timeoutMs)
{
    if (!handle.isOpen())
        throw Error("not open");
    const int fd = fdOf(handle);
    const auto deadline = Deadline::after(timeoutMs);
    std::size_t done = 0;
    while (done < size) {
        // MSG_NOSIGNAL: a closed peer gives EPIPE instead of killing the process.
        const ssize_t n = handle.kind == Kind::Tcp
                              ? ::send(fd, data + done, size - done, MSG_NOSIGNAL)
                              : ::write(fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            // On POLLERR/POLLHUP the next write reports the real error.
            if (pollUntil(fd, POLLOUT, deadline) == 0)
                throw Error("write timed out");
            continue;
        }
        throw Error("write failed: " + errnoText(errno));
    }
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
}

} // namespace oslink
