#include "protocol/command_frames.h"

#include "protocol/PBDefinitions.h"
#include "protocol/check_sum.h"
#include "protocol/frames.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

namespace
{

constexpr auto unicode = QRegularExpression::UseUnicodePropertiesOption;

const QString switchHint = QStringLiteral("TRUE (1) or FALSE (0)");
const QString watchdogHint = QStringLiteral("0...150");

// A whole number held as its sign and its ASCII digits without leading
// zeros, so that no input is too long to convert exactly.
struct Decimal {
    bool negative = false;
    QString magnitude;
};

QString strip_zeros(const QString &digits)
{
    qsizetype first = 0;
    while (first < digits.size() - 1 && digits.at(first) == QLatin1Char('0'))
        ++first;
    return digits.mid(first);
}

// The number of decimals of an LSB that is a power of ten (1 gives 0, 0.01
// gives 2); 0 for a set of bits, which is sent raw; -1 for anything else.
int lsb_decimals(double factor)
{
    if (factor == 0)
        return 0;
    double scale = 1;
    for (int decimals = 0; decimals <= 9; ++decimals, scale *= 10) {
        if (std::abs(factor * scale - 1) < 1e-9)
            return decimals;
    }
    return -1;
}

// The match of a typed decimal, groups sign, whole digits and fraction
// digits, divided by the LSB and truncated toward zero. Dividing by a power
// of ten only moves the decimal point, so the digits are shifted instead of
// multiplied in binary floating point, where 0.29 * 100 gives 28.999...
Decimal divide_by_lsb(const QRegularExpressionMatch &match, double factor)
{
    const bool negative = match.captured(1) == QLatin1String("-");
    const int decimals = lsb_decimals(factor);
    if (decimals >= 0) {
        const QString fraction = match.captured(3).leftJustified(decimals, QLatin1Char('0'), true);
        return {negative, strip_zeros(match.captured(2) + fraction)};
    }
    // No LSB of the catalogue; the nearest double serves.
    const QString text =
        match.captured(2) + QLatin1Char('.') + match.captured(3) + QLatin1Char('0');
    return {negative, QString::number(std::trunc(text.toDouble() / factor), 'f', 0)};
}

// Variables whose raw value is never negative: sets of bits, which are sent
// raw, and the two halves of the serial number. Every other variable is a
// signed number in two's complement, the way the thermostat reads it.
bool pb_unsigned(const PBCommand *row)
{
    if (!row)
        return true;
    return (row->factor_std == 0 && row->factor_ext == 0) || std::strcmp(row->name, "vSNRL") == 0 ||
           std::strcmp(row->name, "vSNRH") == 0;
}

double pb_factor(const PBCommand *row, bool extended)
{
    return row ? (extended ? row->factor_ext : row->factor_std) : 0;
}

struct RawRange {
    qint64 lowest;
    qint64 highest;
    bool contains(qint64 raw) const { return raw >= lowest && raw <= highest; }
};

// The raw values that 4 (or 8) hexadecimal digits carry for the variable.
RawRange field_range(const PBCommand *row, bool extended)
{
    const int bits = extended ? 32 : 16;
    if (pb_unsigned(row))
        return {0, (qint64(1) << bits) - 1};
    return {-(qint64(1) << (bits - 1)), (qint64(1) << (bits - 1)) - 1};
}

// A raw value in the variable's unit, exactly: -32768 with the LSB 0.01
// gives "-327.68".
QString physical_text(qint64 raw, double factor)
{
    const int decimals = lsb_decimals(factor);
    if (decimals < 0)
        return QString::number(double(raw) * factor);
    const QString digits =
        QString::number(raw < 0 ? -raw : raw).rightJustified(decimals + 1, QLatin1Char('0'));
    QString text = digits.left(digits.size() - decimals);
    if (decimals > 0)
        text += QLatin1Char('.') + digits.right(decimals);
    return raw < 0 ? QLatin1Char('-') + text : text;
}

QString with_unit(const QString &value, const PBCommand *row)
{
    const QString unit = row ? QString::fromUtf8(row->unit) : QString();
    return unit.isEmpty() ? value : value + QLatin1Char(' ') + unit;
}

QString variable_name(const PBCommand *row)
{
    return row ? QString::fromUtf8(row->name) : QStringLiteral("the variable");
}

// The raw value as the frame's hexadecimal digits: a negative one as its
// two's complement over 16 (or 32) bits.
QString raw_hex(qint64 raw, bool extended)
{
    const int width = extended ? 8 : 4;
    const quint64 mask = (quint64(1) << (width * 4)) - 1;
    return QString::number(quint64(raw) & mask, 16)
        .toUpper()
        .rightJustified(width, QLatin1Char('0'));
}

// The warning for a raw value the field carries but the catalogue's range
// for the variable does not include; empty when it does, or gives no range.
QString range_warning(const PBCommand *row, bool extended, qint64 raw)
{
    if (!row || row->maxV == 65535)
        return QString();
    const double factor = pb_factor(row, extended);
    const int decimals = factor == 0 ? 0 : lsb_decimals(factor);
    bool outside = false;
    if (decimals >= 0) {
        qint64 scale = 1;
        for (int i = 0; i < decimals; ++i)
            scale *= 10;
        outside = raw < qint64(row->minV) * scale || raw > qint64(row->maxV) * scale;
    } else {
        const double value = double(raw) * factor;
        outside = value < row->minV || value > row->maxV;
    }
    if (!outside)
        return QString();
    return QStringLiteral("Outside the range of %1 (%2...%3%4): built all the same, the "
                          "thermostat may refuse it.")
        .arg(variable_name(row))
        .arg(row->minV)
        .arg(row->maxV)
        .arg(row->unit[0] ? QLatin1Char(' ') + QString::fromUtf8(row->unit) : QString());
}

// What a typed value becomes: the frame's digits, or why it has none.
struct PbValue {
    QString hex; // empty when there is none
    bool refused = false;
    QString message; // the refusal, or a warning about a built value
};

PbValue refused(const QString &message)
{
    return {QString(), true, message};
}

PbValue dec_value(const PBCommand *row, bool extended, const QString &typed,
                  const QRegularExpressionMatch &match)
{
    const Decimal value = divide_by_lsb(match, pb_factor(row, extended));
    const RawRange range = field_range(row, extended);
    // The input is short, so the digits fit a qint64 whenever they could fit
    // any field at all.
    const bool fits = value.magnitude.size() <= 10;
    const qint64 magnitude = fits ? value.magnitude.toLongLong() : 0;
    const qint64 raw = value.negative ? -magnitude : magnitude;
    if (!fits || !range.contains(raw)) {
        const double factor = pb_factor(row, extended);
        QString message =
            QStringLiteral("%1 does not fit the %2-digit value of %3, which holds %4 to %5.")
                .arg(with_unit(typed, row))
                .arg(extended ? 8 : 4)
                .arg(variable_name(row), physical_text(range.lowest, factor),
                     with_unit(physical_text(range.highest, factor), row));
        if (!extended) {
            // Say whether the extended form would take it.
            const Decimal wide = divide_by_lsb(match, pb_factor(row, true));
            const qint64 wideRaw = wide.magnitude.size() <= 10 ? wide.magnitude.toLongLong() : -1;
            if (wideRaw >= 0 && field_range(row, true).contains(wide.negative ? -wideRaw : wideRaw))
                message += QStringLiteral(" Tick \"extended command\" to send it.");
        }
        return refused(message);
    }
    return {raw_hex(raw, extended), false, range_warning(row, extended, raw)};
}

PbValue hex_value(const PBCommand *row, bool extended, const QString &typed)
{
    const int width = extended ? 8 : 4;
    const QString digits = strip_zeros(typed.toUpper());
    if (digits.size() > width)
        return refused(QStringLiteral("%1 does not fit the %2 hexadecimal digits of the value.")
                           .arg(typed)
                           .arg(width));
    const qint64 unsignedRaw = digits.toLongLong(nullptr, 16);
    // The thermostat reads the digits by the variable's sign.
    const qint64 raw = !pb_unsigned(row) && unsignedRaw > field_range(row, extended).highest
                           ? unsignedRaw - (qint64(1) << (width * 4))
                           : unsignedRaw;
    return {digits.rightJustified(width, QLatin1Char('0')), false,
            range_warning(row, extended, raw)};
}

PbValue pb_value(const PBCommand *row, PbFormat format, bool extended, const QString &text)
{
    switch (format) {
    case PbFormat::Request:
        return {pb_request_value(extended), false, QString()};
    case PbFormat::Dec: {
        static const QRegularExpression pattern(QStringLiteral("^([-+]?)([0-9]+)(?:\\.([0-9]*))?$"),
                                                unicode);
        QString decimal = text;
        decimal.replace(QLatin1Char(','), QLatin1Char('.'));
        const QRegularExpressionMatch match = pattern.match(decimal);
        if (!match.hasMatch())
            return {};
        return dec_value(row, extended, text, match);
    }
    case PbFormat::Hex: {
        static const QRegularExpression pattern(QStringLiteral("^[0-9A-Fa-f]+$"), unicode);
        if (!pattern.match(text).hasMatch())
            return {};
        return hex_value(row, extended, text);
    }
    }
    return {};
}

// A PP parameter in Z1 form, or why the typed text gives none; both empty
// when nothing was typed.
struct PpParameter {
    QString z1;
    QString refusal;
};

// Reads a whole decimal number, any Unicode digits allowed; values beyond
// the int range saturate, which is all a range check needs.
bool whole_number(const QString &text, bool allowSign, int *value)
{
    static const QRegularExpression signedNumber(QStringLiteral("^[-+]?\\d+$"), unicode);
    static const QRegularExpression number(QStringLiteral("^\\d+$"), unicode);
    if (!(allowSign ? signedNumber : number).match(text).hasMatch())
        return false;
    qint64 magnitude = 0;
    for (const uint code : text.toUcs4()) {
        const int digit = QChar::digitValue(static_cast<char32_t>(code));
        if (digit >= 0)
            magnitude = std::min<qint64>(magnitude * 10 + digit, INT_MAX);
    }
    *value = static_cast<int>(text.startsWith(QLatin1Char('-')) ? -magnitude : magnitude);
    return true;
}

// The PP command strings whose parameter is a temperature, LSB 0.01 K;
// the others count whole units.
bool pp_temperature(const QString &commandString)
{
    static const QStringList temperatures = {QStringLiteral("SP"), QStringLiteral("SP2"),
                                             QStringLiteral("LL"), QStringLiteral("LH"),
                                             QStringLiteral("AA"), QStringLiteral("AI")};
    return temperatures.contains(commandString);
}

// The parameter in Z1 format as typed: a sign (or none, read as "+") and one
// to five digits, which are zero-padded to five. Anything else is refused
// with the reason, never cut or read in part: the digits that go out are
// the digits typed. Empty text gives no parameter.
PpParameter z1_parameter(const QString &text)
{
    static const QRegularExpression z1(QStringLiteral("^([-+]?)(\\d{1,5})$"), unicode);
    static const QRegularExpression longer(QStringLiteral("^[-+]?\\d{6,}$"), unicode);
    if (text.isEmpty())
        return {};
    const QRegularExpressionMatch match = z1.match(text);
    if (match.hasMatch()) {
        int value = 0;
        if (whole_number(match.captured(2), false, &value)) {
            const QString sign =
                match.captured(1).isEmpty() ? QStringLiteral("+") : match.captured(1);
            return {sign + QString::number(value).rightJustified(5, QLatin1Char('0')), QString()};
        }
    }
    if (longer.match(text).hasMatch())
        return {QString(), QStringLiteral("%1 has more than five digits: a Z1 value is a sign "
                                          "and five digits, such as +02500 for 25.00 °C.")
                               .arg(text)};
    return {QString(), QStringLiteral("\"%1\" is no Z1 value: type a sign (+ or -) and up to "
                                      "five digits, such as -00400 for -4.00 °C.")
                           .arg(text)};
}

// The parameter typed as a decimal: the number times the factor, truncated
// toward zero, as a sign and five digits. A number whose Z1 form needs more
// digits, and text that is no number, are refused with the reason.
PpParameter dec_parameter(const QString &commandString, const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^([-+]?)([0-9]+)(?:[.,]([0-9]*))?$"));
    if (text.isEmpty())
        return {};
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return {QString(), QStringLiteral("\"%1\" is no decimal number.").arg(text)};
    const bool temperature = pp_temperature(commandString);
    const Decimal value = divide_by_lsb(match, temperature ? 0.01 : 1);
    if (value.magnitude.size() > 5) {
        const QString limit = temperature ? QStringLiteral("999.99 °C") : QStringLiteral("99999");
        return {QString(), QStringLiteral("%1 does not fit the five digits of a Z1 value: %2 "
                                          "takes -%3 to %3.")
                               .arg(text, commandString, limit)};
    }
    const bool minus = value.negative && value.magnitude != QLatin1String("0");
    return {QLatin1Char(minus ? '-' : '+') + value.magnitude.rightJustified(5, QLatin1Char('0')),
            QString()};
}

} // namespace

QString pb_entry_text(const PBCommand &row)
{
    return QStringLiteral("0x%1 - %2")
        .arg(QString::number(row.pbID, 16).toUpper().rightJustified(2, QLatin1Char('0')),
             QString::fromUtf8(row.name));
}

const PBCommand *pb_entry_command(const QString &entry)
{
    bool ok = false;
    const int pbID = entry.mid(2, 2).toInt(&ok, 16);
    return ok ? find_pb_command(pbID) : nullptr;
}

PbInfo pb_info(const PBCommand &row, bool extended)
{
    PbInfo info;
    info.type = row.readonly ? QStringLiteral("R") : QStringLiteral("R / W");
    if (row.factor_std != 0 || row.factor_ext != 0) {
        // 'g' writes the factors as "1", "0.1", "0.01" and "0.001".
        info.lsb = QString::number(extended ? row.factor_ext : row.factor_std) + QLatin1Char(' ') +
                   QString::fromUtf8(row.unit);
    } else {
        info.lsb = QStringLiteral("---");
    }
    info.range = row.maxV == 65535 ? QStringLiteral("---")
                                   : QStringLiteral("%1...%2").arg(row.minV).arg(row.maxV);
    info.morvik = QString::fromUtf8(row.morvik);
    if (info.morvik.startsWith(QLatin1String("MORVIK_")))
        info.morvik.remove(0, 7);
    info.displayname = QString::fromUtf8(row.displayname);
    info.description = QString::fromUtf8(row.description);
    return info;
}

QString pb_request_value(bool extended)
{
    return QString(extended ? 8 : 4, QLatin1Char('*'));
}

QString lai_data_template(const QString &group)
{
    if (group == QLatin1String("G"))
        return QStringLiteral("satttt");
    if (group == QLatin1String("L") || group == QLatin1String("A"))
        return QStringLiteral("llllhhhh");
    if (group == QLatin1String("I"))
        return QStringLiteral("nn");
    if (group == QLatin1String("W"))
        return QStringLiteral("mnn");
    if (group == QLatin1String("B"))
        return QStringLiteral("bdddd...dddd");
    return QString();
}

bool pp_request_only(int index)
{
    return index == 6 || index == 7;
}

QString pp_parameter_hint(int index, const QString &sign)
{
    if (sign == QLatin1String("?"))
        return QString();
    switch (index) {
    case 8:
    case 9:
    case 10:
    case 13:
    case 14:
        return switchHint;
    case 11:
    case 12:
        return watchdogHint;
    default:
        return QString();
    }
}

BuildResult build_pb_command(const QString &entry, PbFormat format, bool extended,
                             const QString &value)
{
    if (value.isEmpty())
        return {};
    // Refused before any work on it: no field needs more characters.
    if (format != PbFormat::Request && value.size() > maxPbValueLength)
        return {BuildResult::KeepOpen, QString(),
                QStringLiteral("The value is too long: no PB value needs more than %1 characters.")
                    .arg(maxPbValueLength)};
    const PbValue result = pb_value(pb_entry_command(entry), format, extended, value);
    if (result.refused)
        return {BuildResult::KeepOpen, QString(), result.message};
    if (result.hex.isEmpty())
        return {};
    return {BuildResult::Built, QStringLiteral("{M") + entry.mid(2, 2) + result.hex,
            result.message};
}

BuildResult build_lai_command(const QString &address, const QString &group, const QString &data)
{
    int slave = 0;
    if (!whole_number(address, true, &slave))
        return {BuildResult::KeepOpen, QString(),
                QStringLiteral("The address must be a whole number from 1 to 99.")};
    if (slave < 1 || slave > 99)
        return {};
    const qsizetype length = data.toUcs4().size();
    if (group != QLatin1String("B") && length != lai_data_template(group).size())
        return {};
    const QString frame = QStringLiteral("[M") +
                          QString::number(slave).rightJustified(2, QLatin1Char('0')) + group +
                          frames::laiLengthField(int(length)) + data;
    return {BuildResult::Built, frame + calculate_check_sum(frame).right(2), QString()};
}

BuildResult build_pp_command(const QString &commandString, const QString &sign, PpFormat format,
                             const QString &parameter)
{
    if (sign == QLatin1String("?"))
        return {BuildResult::Built, commandString + sign, QString()};
    const PpParameter z1 =
        format == PpFormat::Dec ? dec_parameter(commandString, parameter) : z1_parameter(parameter);
    if (!z1.refusal.isEmpty())
        return {BuildResult::KeepOpen, QString(), z1.refusal};
    if (z1.z1.isEmpty())
        return {};
    return {BuildResult::Built, commandString + sign + QLatin1Char(' ') + z1.z1, QString()};
}
