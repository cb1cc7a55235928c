#pragma once

// The failures of the link, the same for every kind of line; the log maps
// each to its message (failure_report in link_failures.h).

#include <stdexcept>
#include <string>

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

// Any failure of a serial port. systemError: the system's error number when
// the port could not be opened (errno: no such device, no permission,
// busy), else 0.
class SerialPortError : public ComError
{
public:
    explicit SerialPortError(const std::string &what, int systemError = 0)
        : ComError(what), systemError(systemError)
    {
    }
    int systemError;
};

// A serial link was used while its port is not open.
class PortNotOpenError : public SerialPortError
{
public:
    explicit PortNotOpenError(const std::string &what = "port not open") : SerialPortError(what) {}
};

// The link's thread was woken for work that ends the current use of the
// link (a stop, a close): nothing more of it happens.
class LinkInterrupted : public ComError
{
public:
    explicit LinkInterrupted(const std::string &what = "interrupted") : ComError(what) {}
};

// A frame holds a character outside ASCII; nothing was sent.
class EncodingError : public ComError
{
public:
    explicit EncodingError(const std::string &what) : ComError(what) {}
};
