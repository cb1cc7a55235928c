#pragma once

// The few operating-system calls the link needs. Only this seam knows about
// file descriptors, termios and sockets; another platform adds its own .cpp.
//
// Every call that can fail throws oslink::Error with a readable message; the
// caller turns it into the error class that fits the kind of link.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace oslink
{

enum class Kind { Serial, Tcp };

struct Handle {
    // Wide enough for a POSIX fd as well as a Windows HANDLE or SOCKET.
    std::intptr_t fd = -1;
    Kind kind = Kind::Serial;

    bool isOpen() const { return fd >= 0; }
};

class Error : public std::runtime_error
{
public:
    // code: the system's error number where one caused it (errno), else 0.
    explicit Error(const std::string &what, int code = 0) : std::runtime_error(what), code(code) {}
    int code;
};

// read_some() found nothing waiting.
constexpr long wouldBlock = -1;

// Raw 8N1 without flow control at the given rate; a rate the system does not
// know is an Error. The port is held exclusively while open, so a second
// program that opens it is told it is busy instead of stealing its bytes.
void open_serial(Handle &handle, const std::string &path, int baud);
// Connects to a dotted IPv4 address; a connect that takes longer than
// timeoutMs is an Error.
void open_tcp(Handle &handle, const std::string &ipv4, int port, int timeoutMs);
// True when a read would not block (data waits, or the peer closed or failed).
bool wait_readable(const Handle &handle, int timeoutMs);
// Reads what is waiting without blocking: the byte count, 0 when the peer
// has closed, or wouldBlock.
long read_some(Handle &handle, char *buffer, std::size_t maxBytes);
// Writes everything or throws; waits at most timeoutMs in total.
void write_all(Handle &handle, const char *data, std::size_t size, int timeoutMs);
// Harmless on a closed handle.
void close(Handle &handle);

} // namespace oslink
