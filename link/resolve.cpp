#include "link/resolve.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QHostInfo>

namespace
{

// Names under the reserved top-level domain "invalid" never resolve (RFC 6761),
// so they are answered at once without asking a name server.
bool is_reserved_invalid(const QString &hostName)
{
    QString name = hostName.toLower();
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    return name == QLatin1String("invalid") || name.endsWith(QLatin1String(".invalid"));
}

} // namespace

QString literal_ipv4(const QString &text)
{
    QHostAddress literal;
    if (!literal.setAddress(text))
        return {};
    bool isIPv4 = false;
    const quint32 ipv4 = literal.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4).toString() : QString();
}

QString resolve_ipv4(const QString &hostName)
{
    if (hostName.isEmpty())
        return {};
    // A numeric address needs no name service; a lookup would only ask for
    // its reverse name. Short forms such as "127.1" come back dotted.
    QHostAddress literal;
    if (literal.setAddress(hostName))
        return literal_ipv4(hostName);
    if (is_reserved_invalid(hostName))
        return {};
    const QHostInfo info = QHostInfo::fromName(hostName);
    if (info.error() != QHostInfo::NoError)
        return {};
    const QList<QHostAddress> addresses = info.addresses();
    for (const QHostAddress &address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address.toString();
    }
    return {};
}
