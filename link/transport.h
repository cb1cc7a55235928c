#pragma once

// The line under a link: bytes in and out, nothing of lines, answers or
// timeouts, which are the link's (Com). Each kind of line (a serial port, a
// TCP connection) is a class of its own; a link object owns one transport
// for its life and never opens it twice.
//
// Nothing here blocks except wait(), which also ends when the link thread's
// waker is woken, so the thread that owns the link can always be reached.
// Every failure is raised as the link error that fits the kind of line
// (SocketError, SerialPortError, ...), through fail().

#include "link/deadline.h"
#include "link/os_link.h"

#include <cstddef>
#include <functional>
#include <string>

class Transport
{
public:
    virtual ~Transport() = default;
    Transport() = default;
    Transport(const Transport &) = delete;
    Transport &operator=(const Transport &) = delete;

    // Waits until the line takes bytes (a connect that has begun has
    // finished) or the deadline passes (false); raises LinkInterrupted
    // when the link thread is wanted elsewhere.
    using WaitWritable = std::function<bool(Deadline)>;
    // Opens the line, within the deadline where opening takes time.
    virtual void open(Deadline deadline, const WaitWritable &waitWritable) = 0;
    virtual bool isOpen() const = 0;
    // Harmless on a line never opened or closed already.
    virtual void close() = 0;

    // Writes what the line takes now: the byte count, or oslink::wouldBlock.
    virtual long write_some(const char *data, std::size_t size) = 0;
    // Reads what is waiting: the byte count, 0 once the peer has closed (a
    // TCP peer, a serial line that hung up), or oslink::wouldBlock.
    virtual long read_some(char *buffer, std::size_t maxBytes) = 0;
    // Waits until the line is ready (forWrite: takes bytes; else input or
    // the peer's close waits), the waker is woken, or timeoutMs passes
    // (negative: no limit). A line not open waits for the waker alone.
    virtual oslink::Event wait(bool forWrite, const oslink::Waker *waker, int timeoutMs) = 0;

    // Raises the link's error for this kind of line.
    [[noreturn]] virtual void fail(const std::string &what, int systemError = 0) const = 0;
    // Raises the error of a use while the line is not open.
    [[noreturn]] virtual void fail_not_open() const = 0;

    // After the peer closed, the line can be opened again with the same
    // settings (a TCP connection); otherwise the line has gone (a serial
    // port whose device went away) and the link is lost.
    virtual bool reopens_after_peer_close() const = 0;

    // The control lines of a serial port (DTR, RTS, CTS, DSR, DCD), where the
    // line has them: none means it offers none (TCP, a pseudo-terminal).
    // Setting a line or sending a break raises the line's error on failure.
    virtual bool modem_lines(oslink::ModemLines *lines) const
    {
        (void)lines;
        return false;
    }
    virtual void set_modem_line(oslink::ModemLine line, bool on)
    {
        (void)line;
        (void)on;
        fail("the line has no control lines");
    }
    virtual void send_break() { fail("the line cannot send a break"); }
    // Why the line hung up, in the system's words, once a read found it
    // gone (read_some() gave 0); empty when this kind of line cannot say.
    virtual std::string lost_reason() const { return {}; }

    // What the link's readers of its documented interface hand out: the
    // serial port object or the raw socket. Another kind of line is neither.
    virtual bool is_serial_port() const { return false; }
    virtual bool is_socket() const { return false; }
};

// A transport over one handle of the platform's seam (os_link.h): the
// reading, writing, waiting and closing that serial ports and sockets share.
class HandleTransport : public Transport
{
public:
    explicit HandleTransport(oslink::Kind kind) { handle.kind = kind; }
    ~HandleTransport() override { HandleTransport::close(); }

    bool isOpen() const override { return handle.isOpen(); }
    void close() override;
    long write_some(const char *data, std::size_t size) override;
    long read_some(char *buffer, std::size_t maxBytes) override;
    oslink::Event wait(bool forWrite, const oslink::Waker *waker, int timeoutMs) override;
    std::string lost_reason() const override { return oslink::lost_reason(handle); }

protected:
    oslink::Handle handle;
};
