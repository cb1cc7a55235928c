#pragma once

#include <QString>

// IPv4 address (dotted text) for a host name, or empty text when it does not
// resolve. Blocking: it may wait for the system's name service.
QString resolve_ipv4(const QString &hostName);

// A numeric IPv4 address in any of its short forms ("127.1"), dotted; empty
// for anything else. Asks no name service, so any thread may call it.
QString literal_ipv4(const QString &text);
