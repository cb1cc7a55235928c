#pragma once

// The few operating-system calls the link's transports need. Only this seam
// knows about file descriptors, termios and sockets. Its implementation is
// the platform's file, os_link_<platform>.cpp, which the build picks; a
// port adds its own file beside it.
//
// Every call that can fail throws oslink::Error with a readable message; the
// caller turns it into the error class that fits the kind of link. Nothing
// here blocks: waiting is wait(), which also wakes for a Waker, so that the
// thread that owns a link can always be reached.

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
    // A TCP connect that has begun and not yet finished.
    bool connecting = false;
    // Why the line hung up, when a read found it gone: the system's error
    // number, or 0 for a plain hang-up.
    int lostCode = 0;

    bool isOpen() const { return fd >= 0; }
};

class Error : public std::runtime_error
{
public:
    // code: the system's error number where one caused it (errno), else 0.
    explicit Error(const std::string &what, int code = 0) : std::runtime_error(what), code(code) {}
    int code;
};

// Lets any thread wake the thread that waits in wait(). Level-triggered: it
// stays woken until cleared.
class Waker
{
public:
    Waker();
    ~Waker();
    Waker(const Waker &) = delete;
    Waker &operator=(const Waker &) = delete;

    // From any thread.
    void wake();
    // By the waiting thread, before it looks at what it was woken for.
    void clear();
    std::intptr_t fd() const { return readFd; }

private:
    std::intptr_t readFd = -1;
    std::intptr_t writeFd = -1;
};

// What ended a wait.
enum class Event { Ready, Woken, TimedOut };

// Waits until the handle is ready (for reading: data waits, or the peer
// closed or failed; forWrite: it takes more bytes, or a connect finished),
// the waker was woken, or timeoutMs passed (negative: no limit). A null or
// closed handle waits for the waker alone; a null waker is never woken.
Event wait(const Handle *handle, bool forWrite, const Waker *waker, int timeoutMs);

// read_some() and write_some() found nothing to do now.
constexpr long wouldBlock = -1;

// How a serial line frames its characters; the default is 8N1 without flow
// control.
struct SerialFraming {
    enum class Parity { None, Even, Odd };
    enum class FlowControl { None, Hardware, Software };
    int dataBits = 8; // 5 to 8
    Parity parity = Parity::None;
    int stopBits = 1; // 1 or 2
    FlowControl flowControl = FlowControl::None;

    bool operator==(const SerialFraming &other) const
    {
        return dataBits == other.dataBits && parity == other.parity && stopBits == other.stopBits &&
               flowControl == other.flowControl;
    }
};

// The framing and the port's name as every system requires them (5 to 8 data
// bits, 1 or 2 stop bits, a name); an Error otherwise. Which rates a system
// knows is its own question.
inline void check_serial_request(const std::string &path, const SerialFraming &framing)
{
    if (framing.dataBits < 5 || framing.dataBits > 8)
        throw Error("unsupported number of data bits " + std::to_string(framing.dataBits));
    if (framing.stopBits != 1 && framing.stopBits != 2)
        throw Error("unsupported number of stop bits " + std::to_string(framing.stopBits));
    if (path.empty())
        throw Error("no serial port given");
}

// Raw at the given rate and framing; a rate or framing the system does not
// know is an Error. The port is held exclusively while open, so a second
// program that opens it is told it is busy instead of stealing its bytes.
void open_serial(Handle &handle, const std::string &path, int baud,
                 const SerialFraming &framing = {});
// TCP keep-alive as POSIX systems set it: the first probe after this much
// silence, the next ones this far apart, and the connection ends after this
// many go unanswered (Windows, which always sends ten, probes more often).
constexpr int keepAliveIdleSeconds = 10;
constexpr int keepAliveIntervalSeconds = 5;
constexpr int keepAliveProbes = 3;

// Begins a connect to a dotted IPv4 address (a refusal known at once is
// thrown with the system's reason), with TCP keep-alive on so that a
// connection that dies silently is found within about 30 s. The handle is
// open at once;
// while `connecting`, wait(forWrite) tells when finish_connect() can say
// how it went.
void start_tcp(Handle &handle, const std::string &ipv4, int port);
// Ends a connect that wait() reported ready: returns, or throws the
// system's reason why it failed (and the handle is closed).
void finish_connect(Handle &handle);
// Reads what is waiting without blocking: the byte count, 0 when the peer
// has closed, or wouldBlock.
long read_some(Handle &handle, char *buffer, std::size_t maxBytes);
// Writes what the system takes now without blocking: the byte count, or
// wouldBlock.
long write_some(Handle &handle, const char *data, std::size_t size);
// Harmless on a closed handle.
void close(Handle &handle);
// The system's words for why the line hung up (read_some() gave 0 for it),
// or "hang-up" when the system gave no reason.
std::string lost_reason(const Handle &handle);

// The control lines of a serial port: those it drives (DTR, RTS) and those it
// reads (CTS, DSR, DCD).
struct ModemLines {
    bool dtr = false;
    bool rts = false;
    bool cts = false;
    bool dsr = false;
    bool dcd = false;

    bool operator==(const ModemLines &o) const
    {
        return dtr == o.dtr && rts == o.rts && cts == o.cts && dsr == o.dsr && dcd == o.dcd;
    }
    bool operator!=(const ModemLines &o) const { return !(*this == o); }
};
enum class ModemLine { Dtr, Rts };
// The lines as they stand now; false where the port has none (a
// pseudo-terminal, a converter without them).
bool modem_lines(const Handle &handle, ModemLines *lines);
// Raises or lowers DTR or RTS; an Error where the port cannot.
void set_modem_line(Handle &handle, ModemLine line, bool on);
// Holds the port's line in the break condition for about a quarter of a
// second (the call waits that long).
void send_break(Handle &handle);

} // namespace oslink
