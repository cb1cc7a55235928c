/*
 * Holds a TCP link's address, port and typed host name, and opens the connection that a transport
 * made from them runs on. The settings are read from and written to a settings group, or exchanged
 * with the three mirrored top-level texts. make_transport() hands a copy to a TcpTransport, whose
 * open() starts a connect, waits for it through the caller's callback within the deadline, and
 * closes the handle before any failure leaves.
 */
#include "link/tcp_transport.h"

#include "link/link_errors.h"
#include "link/setting_texts.h"

#include <QSettings>

namespace
{
const QString addressKey = QStringLiteral("address");
const QString tcpPortKey = QStringLiteral("tcpPort");
const QString hostNameKey = QStringLiteral("hostName");
} // namespace

const LegacyKeys TcpSettings::legacyKeys = {"address", "tcpPort", "hostName"};
const QString TcpSettings::noAddress = QStringLiteral("0.0.0.0");

bool TcpSettings::usable() const
{
    // Unlike may_open(), a host name alone is not enough here: the address must already be filled.
    return address != noAddress && port != noPort;
}

bool TcpSettings::may_open() const
{
    return port != noPort && (address != noAddress || !hostName.isEmpty());
}

QString TcpSettings::line_name() const
{
    return message_port_text() + QLatin1Char(':') + QString::number(port);
}

QString TcpSettings::message_port_text() const
{
    return hostName.isEmpty() ? address : hostName;
}

QString TcpSettings::message_param_text() const
{
    // With no port, the text is ":" alone.
    return QLatin1String(":") + (port == noPort ? QString() : QString::number(port));
}

void TcpSettings::load(const QSettings &group)
{
    address = group.value(addressKey).toString();
    hostName = group.value(hostNameKey).toString();
    int number = 0;
    // A port text that is empty or not a whole number leaves the port as it was.
    if (parse_param_setting(group.value(tcpPortKey).toString(), &number))
        port = number;
}

void TcpSettings::store(QSettings &group) const
{
    group.setValue(addressKey, address);
    // noPort is stored as an empty text, which load() skips.
    group.setValue(tcpPortKey, port == noPort ? QString() : QString::number(port));
    group.setValue(hostNameKey, hostName);
}

void TcpSettings::take_legacy(const QString &legacyPort, int param, const QString &dhcp)
{
    address = legacyPort;
    port = param;
    hostName = dhcp;
}

void TcpSettings::give_legacy(QString &legacyPort, QString &param, QString &dhcp) const
{
    legacyPort = address;
    param = port == noPort ? QString() : QString::number(port);
    dhcp = hostName;
}

std::unique_ptr<Transport> TcpSettings::make_transport() const
{
    return std::make_unique<TcpTransport>(*this);
}

// --- the transport -----------------------------------------------------------------

void TcpTransport::open(Deadline deadline, const WaitWritable &waitWritable)
{
    close();
    const std::string address = settings.address.trimmed().toStdString();
    const std::string peer = address + ":" + std::to_string(settings.port);
    try {
        oslink::start_tcp(handle, address, settings.port);
        // A connect still under way must become writable before the deadline, or the open fails as
        // timed out.
        if (handle.connecting) {
            if (!waitWritable(deadline)) {
                close();
                throw SocketError("connect to " + peer + " timed out");
            }
            oslink::finish_connect(handle);
        }
    } catch (const oslink::Error &e) {
        close();
        // An error with code 0 carries its whole message, so no peer is put before it.
        if (e.code == 0)
            throw SocketError(e.what());
        throw SocketError("cannot connect to " + peer + ": " + e.what());
    } catch (const ComError &) {
        close();
        throw;
    }
}

void TcpTransport::fail(const std::string &what, int systemError) const
{
    (void)systemError;
    throw SocketError(what);
}

void TcpTransport::fail_not_open() const
{
    throw SocketError("socket not connected");
}
