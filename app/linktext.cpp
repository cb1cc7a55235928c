#include "app/linktext.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSettings>

#include <cmath>

QString timeout_text(double seconds)
{
    // Whole numbers come out without a point ("1"), so ".0" is added; "2.5" is kept as it is, and
    // an exponent form such as "1e+20" is left alone.
    QString text = QString::number(seconds, 'g', QLocale::FloatingPointShortest);
    static const QRegularExpression wholeNumber(QStringLiteral("^-?[0-9]+$"));
    if (wholeNumber.match(text).hasMatch())
        text += QLatin1String(".0");
    return text;
}

bool parse_timeout_setting(const QString &text, double *seconds)
{
    bool ok = false;
    // The C locale reads the point as a decimal point whatever the user's locale.
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    // A negative or infinite wait would block the exchange forever.
    if (!ok || !std::isfinite(value) || value < 0)
        return false;
    *seconds = value;
    return true;
}

bool parse_param_setting(const QString &text, int *value)
{
    // Only an optional sign and digits, with blanks around them, pass; toInt's ok flag then turns
    // away values beyond int, such as "99999999999".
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
    // The typed host name counts only for ethernet, and only when it is not empty.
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

void load_link_settings(const QSettings &settings, QString &interface, double &timeout,
                        QString &port, int &param, QString &dhcp)
{
    interface = settings.value(QStringLiteral("interface")).toString();
    // Any other stored text, including a missing key, leaves the interface empty.
    if (interface != QLatin1String("serial") && interface != QLatin1String("ethernet"))
        interface.clear();
    dhcp = settings.value(QStringLiteral("dhcp")).toString();
    port = settings.value(QStringLiteral("port")).toString();
    double storedTimeout = 0;
    int storedParam = 0;
    // Both or neither: a half-read pair would mix two configurations.
    if (parse_timeout_setting(settings.value(QStringLiteral("timeout")).toString(),
                              &storedTimeout) &&
        parse_param_setting(settings.value(QStringLiteral("param")).toString(), &storedParam)) {
        // Both outputs are written only after both parses succeed.
        timeout = storedTimeout;
        param = storedParam;
    }
}
