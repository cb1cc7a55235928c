#include "link/transport.h"

#include <exception>

namespace
{
// fail() always raises; the compiler cannot see that through a virtual call.
[[noreturn]] void raise(const Transport &transport, const std::string &what)
{
    transport.fail(what);
    std::terminate();
}
} // namespace

void HandleTransport::close()
{
    oslink::close(handle);
}

// The seam's failures become the link's error of this kind of line.

long HandleTransport::write_some(const char *data, std::size_t size)
{
    try {
        return oslink::write_some(handle, data, size);
    } catch (const oslink::Error &e) {
        raise(*this, e.what());
    }
}

long HandleTransport::read_some(char *buffer, std::size_t maxBytes)
{
    try {
        return oslink::read_some(handle, buffer, maxBytes);
    } catch (const oslink::Error &e) {
        raise(*this, e.what());
    }
}

oslink::Event HandleTransport::wait(bool forWrite, const oslink::Waker *waker, int timeoutMs)
{
    try {
        return oslink::wait(&handle, forWrite, waker, timeoutMs);
    } catch (const oslink::Error &e) {
        raise(*this, e.what());
    }
}
