#include "dialogs/interface_pages.h"

#include "link/resolve.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>
#include <QRegularExpression>

#include <cmath>

namespace
{

// \d matches the digits of every script, so patterns are compiled with
// Unicode properties and numbers are read digit by digit below.
QRegularExpression unicode_pattern(const char *pattern)
{
    return QRegularExpression(QString::fromLatin1(pattern),
                              QRegularExpression::UseUnicodePropertiesOption);
}

// The matched number with every digit as ASCII and point or comma as '.';
// false for a character without a decimal value, which QLocale cannot read.
bool ascii_number(const QString &text, QByteArray *out)
{
    out->clear();
    const QList<uint> codes = text.toUcs4();
    for (const uint code : codes) {
        if (code == '.' || code == ',') {
            out->append('.');
            continue;
        }
        const int digit = QChar::digitValue(char32_t(code));
        if (digit < 0 || digit > 9)
            return false;
        out->append(char('0' + digit));
    }
    return true;
}

} // namespace

bool parse_timeout_text(const QString &text, double *value)
{
    static const QRegularExpression pattern = unicode_pattern("^\\d+([.,]\\d*)?$");
    const QRegularExpressionMatch match = pattern.match(text);
    QByteArray number;
    if (!match.hasMatch() || !ascii_number(match.captured(0), &number))
        return false;
    if (number.endsWith('.'))
        number.append('0');
    bool converted = false;
    const double result = QLocale::c().toDouble(QLatin1String(number), &converted);
    // Thousands of digits overflow; that is no usable timeout either.
    if (!converted || !std::isfinite(result))
        return false;
    *value = result;
    return true;
}

QString parse_port_text(const QString &text)
{
    static const QRegularExpression pattern = unicode_pattern("^\\d{1,5}$");
    const QRegularExpressionMatch match = pattern.match(text);
    QByteArray number;
    if (!match.hasMatch() || !ascii_number(match.captured(0), &number))
        return {};
    bool converted = false;
    const int value = number.toInt(&converted);
    return converted ? QString::number(value) : QString();
}

bool parse_dotted_host(const QString &text, QString *address)
{
    static const QRegularExpression pattern =
        unicode_pattern("^\\d{1,3}[.,]\\d{1,3}[.,]\\d{1,3}[.,]\\d{1,3}$");
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    *address = match.captured(0).replace(QLatin1Char(','), QLatin1Char('.'));
    return true;
}

void SerialPage::prefill(const StoredLinkTexts &stored)
{
    int index = ports->findText(stored.port, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        ports->addItem(stored.port);
        index = ports->count() - 1;
    }
    ports->setCurrentIndex(index);

    bool isNumber = false;
    const int baud = stored.param.trimmed().toInt(&isNumber);
    if (!isNumber)
        return;
    const QList<QRadioButton *> buttons = bauds->findChildren<QRadioButton *>();
    for (QRadioButton *button : buttons) {
        if (button->text().toInt() == baud) {
            button->setChecked(true);
            return;
        }
    }
}

QString SerialPage::checked_baud() const
{
    const QList<QRadioButton *> buttons = bauds->findChildren<QRadioButton *>();
    for (QRadioButton *button : buttons) {
        if (button->isChecked())
            return button->text();
    }
    return {};
}

TransportSettings SerialPage::chosen() const
{
    SerialSettings settings;
    settings.device = ports->currentText();
    settings.baudRate = checked_baud().toInt();
    return settings;
}

void TcpPage::prefill(const StoredLinkTexts &stored)
{
    host->setText(stored.dhcp.isEmpty() ? stored.port : stored.dhcp);
    port->setText(stored.param);
}

TransportSettings TcpPage::chosen() const
{
    TcpSettings settings;
    const QString typed = host->text();
    QString address;
    if (parse_dotted_host(typed, &address)) {
        settings.address = address;
    } else {
        const QString resolved = resolve_ipv4(typed);
        settings.address = resolved.isEmpty() ? TcpSettings::noAddress : resolved;
        settings.hostName = typed;
    }
    const QString portText = parse_port_text(port->text());
    settings.port = portText.isEmpty() ? TcpSettings::noPort : portText.toInt();
    return settings;
}
