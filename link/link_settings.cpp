#include "link/link_settings.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSettings>

QString timeout_text(double seconds)
{
    QString text = QString::number(seconds, 'g', QLocale::FloatingPointShortest);
    static const QRegularExpression wholeNumber(QStringLiteral("^-?[0-9]+$"));
    if (wholeNumber.match(text).hasMatch())
        text += QLatin1String(".0");
    return text;
}

bool timeout_in_range(double seconds)
{
    // NaN fails both comparisons.
    return seconds >= minTimeoutSeconds && seconds <= maxTimeoutSeconds;
}

bool parse_timeout_setting(const QString &text, double *seconds)
{
    bool ok = false;
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !timeout_in_range(value))
        return false;
    *seconds = value;
    return true;
}

bool parse_param_setting(const QString &text, int *value)
{
    static const QRegularExpression whole(QStringLiteral("^\\s*[+-]?[0-9]+\\s*$"));
    if (!whole.match(text).hasMatch())
        return false;
    bool ok = false;
    const int number = text.trimmed().toInt(&ok, 10);
    if (!ok)
        return false;
    *value = number;
    return true;
}

QString message_port_text(const QString &interface, const QString &port, const QString &dhcp)
{
    if (interface == QLatin1String("ethernet") && !dhcp.isEmpty())
        return dhcp;
    return port;
}

QString message_param_text(const QString &interface, const QString &param)
{
    if (interface == QLatin1String("serial"))
        return QLatin1String("\nbaudrate: ") + param;
    return QLatin1String(":") + param;
}

const QString LinkSettings::noAddress = QStringLiteral("0.0.0.0");

QStringList LinkSettings::message_arguments() const
{
    return {interface, timeout_text(timeout), message_port_text(interface, port, dhcp),
            message_param_text(interface, QString::number(param))};
}

namespace
{
const QString interfaceKey = QStringLiteral("interface");
const QString timeoutKey = QStringLiteral("timeout");
const QString portKey = QStringLiteral("port");
const QString paramKey = QStringLiteral("param");
const QString dhcpKey = QStringLiteral("dhcp");
} // namespace

LinkStore::LinkStore() : QSettings(QStringLiteral("Kivro_Software"), QStringLiteral("Vandrel")) {}

StoredLinkTexts LinkStore::texts() const
{
    return {value(interfaceKey).toString(), value(timeoutKey).toString(), value(portKey).toString(),
            value(paramKey).toString(), value(dhcpKey).toString()};
}

void LinkStore::load(LinkSettings &settings) const
{
    const StoredLinkTexts stored = texts();
    settings.interface = stored.interface;
    if (settings.interface != QLatin1String("serial") &&
        settings.interface != QLatin1String("ethernet"))
        settings.interface.clear();
    settings.dhcp = stored.dhcp;
    settings.port = stored.port;
    // Each on its own: the timeout means the same for either kind of link,
    // so an unreadable one must not take the stored baud rate or TCP port
    // with it, which would leave a TCP link aiming at the default 9600.
    double storedTimeout = 0;
    if (parse_timeout_setting(stored.timeout, &storedTimeout))
        settings.timeout = storedTimeout;
    int storedParam = 0;
    if (parse_param_setting(stored.param, &storedParam))
        settings.param = storedParam;
}

void LinkStore::store(const LinkSettings &settings)
{
    setValue(interfaceKey, settings.interface);
    setValue(timeoutKey, timeout_text(settings.timeout));
    setValue(portKey, settings.port);
    setValue(paramKey, QString::number(settings.param));
    setValue(dhcpKey, settings.dhcp);
    sync();
}
