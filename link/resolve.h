#pragma once

#include <QString>

// IPv4 address (dotted text) for a host name, or empty text when it does not
// resolve. Blocking: it may wait for the system's name service.
QString resolve_ipv4(const QString &hostName);
