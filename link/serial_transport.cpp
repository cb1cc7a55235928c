/*
 * Holds one profile's serial settings and the serial port that is built from them. load() and
 * store() read and write the profile's keys in a QSettings group, while take_legacy() and
 * give_legacy() map the same settings to and from the store's flat top-level texts.
 * make_transport() copies the settings into a SerialTransport. Its open() and line operations call
 * oslink and rethrow any oslink::Error through fail(), which always throws SerialPortError, so a
 * failing call never returns normally.
 */
#include "link/serial_transport.h"

#include "link/link_errors.h"
#include "link/setting_texts.h"

#include <QSettings>

namespace
{
const QString deviceKey = QStringLiteral("device");
const QString baudRateKey = QStringLiteral("baudRate");
const QString dataBitsKey = QStringLiteral("dataBits");
const QString parityKey = QStringLiteral("parity");
const QString stopBitsKey = QStringLiteral("stopBits");
const QString flowControlKey = QStringLiteral("flowControl");

using Parity = oslink::SerialFraming::Parity;
using FlowControl = oslink::SerialFraming::FlowControl;

// The order matches the enum values: read_name turns a matching index into the enum, and store()
// indexes these arrays by int(enum).
const char *const parityNames[] = {"none", "even", "odd"};
const char *const flowControlNames[] = {"none", "hardware", "software"};

// Matching is exact and case-sensitive. Missing or unknown text leaves *out unchanged and returns
// false.
template <typename E, std::size_t N>
bool read_name(const QSettings &group, const QString &key, const char *const (&names)[N], E *out)
{
    const QString text = group.value(key).toString();
    for (std::size_t i = 0; i < N; ++i) {
        if (text == QLatin1String(names[i])) {
            *out = E(i);
            return true;
        }
    }
    return false;
}

// Unparsable or out-of-range text leaves *out unchanged; for example, dataBits "9" against the
// range 5..8 keeps the previous value.
bool read_number(const QSettings &group, const QString &key, int low, int high, int *out)
{
    int value = 0;
    if (!parse_param_setting(group.value(key).toString(), &value) || value < low || value > high)
        return false;
    *out = value;
    return true;
}
} // namespace

const LegacyKeys SerialSettings::legacyKeys = {"device", "baudRate", nullptr};

bool SerialSettings::usable() const
{
    // The flat store's mark for no address is no device either.
    return device != QLatin1String("0.0.0.0");
}

QString framing_text(const oslink::SerialFraming &framing)
{
    // For example, 7 data bits, Even parity, 2 stop bits and Software flow control give "7E2,
    // XON/XOFF".
    const char parity = framing.parity == Parity::Even  ? 'E'
                        : framing.parity == Parity::Odd ? 'O'
                                                        : 'N';
    QString text =
        QString::number(framing.dataBits) + QLatin1Char(parity) + QString::number(framing.stopBits);
    if (framing.flowControl == FlowControl::Hardware)
        text += QLatin1String(", RTS/CTS");
    else if (framing.flowControl == FlowControl::Software)
        text += QLatin1String(", XON/XOFF");
    return text;
}

QString SerialSettings::message_param_text() const
{
    // 8N1 without flow control goes unsaid, as it always did.
    const QString text = QLatin1String("\nbaudrate: ") + QString::number(baudRate);
    // A default-constructed SerialFraming is the 8N1 no-flow-control case.
    if (framing == oslink::SerialFraming())
        return text;
    return text + QLatin1String("\nframing: ") + framing_text(framing);
}

void SerialSettings::load(const QSettings &group)
{
    device = group.value(deviceKey).toString();
    int number = 0;
    // Unlike data and stop bits, the baud rate takes any number that parses, with no range check.
    if (parse_param_setting(group.value(baudRateKey).toString(), &number))
        baudRate = number;
    read_number(group, dataBitsKey, 5, 8, &framing.dataBits);
    read_number(group, stopBitsKey, 1, 2, &framing.stopBits);
    read_name(group, parityKey, parityNames, &framing.parity);
    read_name(group, flowControlKey, flowControlNames, &framing.flowControl);
}

void SerialSettings::store(QSettings &group) const
{
    group.setValue(deviceKey, device);
    group.setValue(baudRateKey, QString::number(baudRate));
    group.setValue(dataBitsKey, QString::number(framing.dataBits));
    group.setValue(parityKey, QLatin1String(parityNames[int(framing.parity)]));
    group.setValue(stopBitsKey, QString::number(framing.stopBits));
    group.setValue(flowControlKey, QLatin1String(flowControlNames[int(framing.flowControl)]));
}

void SerialSettings::take_legacy(const QString &port, int param, const QString &)
{
    device = port;
    baudRate = param;
}

void SerialSettings::give_legacy(QString &port, QString &param, QString &dhcp) const
{
    port = device;
    param = QString::number(baudRate);
    // A serial link has no DHCP text, so the caller's copy is emptied rather than left stale.
    dhcp.clear();
}

std::unique_ptr<Transport> SerialSettings::make_transport() const
{
    return std::make_unique<SerialTransport>(*this);
}

// --- the transport -----------------------------------------------------------------

void SerialTransport::open(Deadline, const WaitWritable &)
{
    // Closing first means a repeated open() starts from a closed handle. The deadline and write
    // wait go unused.
    close();
    try {
        oslink::open_serial(handle, settings.device.trimmed().toStdString(), settings.baudRate,
                            settings.framing);
    } catch (const oslink::Error &e) {
        // fail() throws, so an open failure leaves this method through the exception.
        fail(e.what(), e.code);
    }
}

bool SerialTransport::modem_lines(oslink::ModemLines *lines) const
{
    return oslink::modem_lines(handle, lines);
}

void SerialTransport::set_modem_line(oslink::ModemLine line, bool on)
{
    // fail_not_open() throws, so the oslink call below runs only on an open handle.
    if (!handle.isOpen())
        fail_not_open();
    try {
        oslink::set_modem_line(handle, line, on);
    } catch (const oslink::Error &e) {
        fail(e.what(), e.code);
    }
}

void SerialTransport::send_break()
{
    if (!handle.isOpen())
        fail_not_open();
    try {
        oslink::send_break(handle);
    } catch (const oslink::Error &e) {
        fail(e.what(), e.code);
    }
}

void SerialTransport::fail(const std::string &what, int systemError) const
{
    throw SerialPortError(what, systemError);
}

void SerialTransport::fail_not_open() const
{
    throw PortNotOpenError();
}
