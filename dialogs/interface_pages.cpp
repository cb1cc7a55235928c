/*
 * Reads the dialog's typed fields and moves values between the transport pages and link settings.
 * The parse functions accept the digits of any script through unicode_pattern and ascii_number.
 * SerialPage and TcpPage use them in prefill, to show a profile's stored texts, and in refusal and
 * chosen, to turn the fields back into TransportSettings. The serial page's parity and
 * flow-control boxes are set and read by index, so their item order and the orders in
 * show_framing() and framing() must agree.
 */
#include "dialogs/interface_pages.h"

#include "link/resolve.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include <algorithm>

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
    // Taken as UCS-4 so a digit outside the Basic Multilingual Plane comes as one code, not as two
    // surrogate halves that digitValue could not read.
    const QList<uint> codes = text.toUcs4();
    for (const uint code : codes) {
        if (code == '.' || code == ',') {
            out->append('.');
            continue;
        }
        // Only values 0 to 9 pass, so a full-width or Arabic-Indic digit becomes the ASCII digit
        // of the same value, and a letter or sign fails the whole text.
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
    // For example "12", "1.5", "1,5" and "5." match; ".5", "1.2.3" and " 1" do not.
    static const QRegularExpression pattern = unicode_pattern("^\\d+([.,]\\d*)?$");
    const QRegularExpressionMatch match = pattern.match(text);
    QByteArray number;
    if (!match.hasMatch() || !ascii_number(match.captured(0), &number))
        return false;
    // "5." would end in a bare point, so it is read as "5.0"; "1,5" has already become "1.5" in
    // ascii_number.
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
    // At most five digits, so toInt cannot overflow; leading zeros vanish in the number, so
    // "00080" gives "80".
    const int value = number.toInt(&converted);
    return converted ? QString::number(value) : QString();
}

bool parse_baud_text(const QString &text, int *baud)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{1,7}$"));
    // The pattern is ASCII-only and keeps the value at or below 9999999, inside int; "0" and
    // "0000" match but fail the sign check.
    if (!pattern.match(text).hasMatch() || text.toInt() <= 0)
        return false;
    *baud = text.toInt();
    return true;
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

SerialPage::SerialPage(QWidget *tab, const Fields &fields) : tab(tab), fields(fields)
{
    // The framing's choices are short words: shown whole, the help text
    // beside them gives way.
    for (QComboBox *box : {fields.dataBits, fields.parity, fields.stopBits, fields.flowControl}) {
        // The longest item in characters, e.g. 4 for a box holding "None", "Even" and "Odd", which
        // then asks for room for 5.
        qsizetype longest = 0;
        for (int i = 0; i < box->count(); ++i)
            longest = std::max(longest, box->itemText(i).size());
        // A character to spare: the lengths count average characters.
        box->setMinimumContentsLength(int(longest) + 1);
        // Minimum: the box never shrinks below what that contents length asks for, but may grow.
        box->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    }
    // Digits only; which rate the system takes shows when the port opens.
    fields.baudRate->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{1,7}")), fields.baudRate));
}

void SerialPage::prefill(const StoredLinkTexts &stored, const TransportSettings &settings)
{
    QComboBox *ports = fields.ports;
    // A stored port that the scan did not list is appended, so the profile's device still shows
    // and chosen() takes it back.
    int index = ports->findText(stored.port, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        ports->addItem(stored.port);
        index = ports->count() - 1;
    }
    ports->setCurrentIndex(index);

    // Framing is no stored text; only read serial settings carry it, otherwise the framing boxes
    // keep what they show.
    if (const auto *serial = std::get_if<SerialSettings>(&settings))
        show_framing(serial->framing);
    int baud = 0;
    // An unreadable stored rate returns early and leaves the baud field as it was.
    if (!parse_baud_text(stored.param.trimmed(), &baud))
        return;
    // A listed rate is selected; any other is put into the edit text, such as 250000 when it is
    // not in the list.
    const int listed = fields.baudRate->findText(QString::number(baud), Qt::MatchExactly);
    if (listed >= 0)
        fields.baudRate->setCurrentIndex(listed);
    else
        fields.baudRate->setEditText(QString::number(baud));
}

void SerialPage::show_framing(const oslink::SerialFraming &framing)
{
    using Parity = oslink::SerialFraming::Parity;
    using Flow = oslink::SerialFraming::FlowControl;
    // A value the box does not list leaves the box unchanged.
    const auto pick = [](QComboBox *box, const QString &text) {
        const int index = box->findText(text, Qt::MatchExactly);
        if (index >= 0)
            box->setCurrentIndex(index);
    };
    pick(fields.dataBits, QString::number(framing.dataBits));
    pick(fields.stopBits, QString::number(framing.stopBits));
    // Index 0 is None, 1 Even, 2 Odd, the order framing() reads back.
    fields.parity->setCurrentIndex(framing.parity == Parity::Even  ? 1
                                   : framing.parity == Parity::Odd ? 2
                                                                   : 0);
    fields.flowControl->setCurrentIndex(framing.flowControl == Flow::Hardware   ? 1
                                        : framing.flowControl == Flow::Software ? 2
                                                                                : 0);
}

oslink::SerialFraming SerialPage::framing() const
{
    using Parity = oslink::SerialFraming::Parity;
    using Flow = oslink::SerialFraming::FlowControl;
    oslink::SerialFraming framing;
    // Text that is no number gives 0.
    framing.dataBits = fields.dataBits->currentText().toInt();
    framing.stopBits = fields.stopBits->currentText().toInt();
    const Parity parities[] = {Parity::None, Parity::Even, Parity::Odd};
    // The clamp maps index -1, with no item selected, to None instead of reading before the array.
    framing.parity = parities[std::clamp(fields.parity->currentIndex(), 0, 2)];
    const Flow flows[] = {Flow::None, Flow::Hardware, Flow::Software};
    framing.flowControl = flows[std::clamp(fields.flowControl->currentIndex(), 0, 2)];
    return framing;
}

// *field is set only when refusing; an acceptable rate leaves it as the caller passed it.
QString SerialPage::refusal(QWidget **field) const
{
    int baud = 0;
    if (parse_baud_text(fields.baudRate->currentText(), &baud))
        return QString();
    *field = fields.baudRate;
    return QStringLiteral("The baud rate must be a whole number of bits per second, such as "
                          "9600.");
}

TransportSettings SerialPage::chosen() const
{
    SerialSettings settings;
    // The text shown, whether picked from the list or typed.
    settings.device = fields.ports->currentText();
    parse_baud_text(fields.baudRate->currentText(), &settings.baudRate);
    settings.framing = framing();
    return settings;
}

void TcpPage::prefill(const StoredLinkTexts &stored, const TransportSettings &)
{
    // Stored dhcp text, when present, is the host in preference to the stored port text; the port
    // field always gets the param text.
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
        // A host name is looked up when the link opens, on the link's own
        // thread, so the window never waits for the name service; a short
        // numeric form needs no lookup.
        const QString literal = literal_ipv4(typed);
        // noAddress marks that only the name is known, so the address is still owed by the lookup
        // at open.
        settings.address = literal.isEmpty() ? TcpSettings::noAddress : literal;
        settings.hostName = typed;
    }
    const QString portText = parse_port_text(port->text());
    // noPort when the field does not hold one to five digits.
    settings.port = portText.isEmpty() ? TcpSettings::noPort : portText.toInt();
    return settings;
}
