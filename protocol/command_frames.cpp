#include "protocol/command_frames.h"

#include "protocol/PBDefinitions.h"
#include "protocol/check_sum.h"
#include "protocol/frames.h"

#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <cmath>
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

// Upper-case hexadecimal of a decimal digit string, by long division.
QString decimal_to_hex(const QString &digits)
{
    QString hex;
    QString rest = digits;
    do {
        QString quotient;
        int remainder = 0;
        for (const QChar digit : rest) {
            const int current = remainder * 10 + digit.digitValue();
            quotient += QLatin1Char(static_cast<char>('0' + current / 16));
            remainder = current % 16;
        }
        hex.prepend(QString::number(remainder, 16).toUpper());
        rest = strip_zeros(quotient);
    } while (rest != QLatin1String("0"));
    return hex;
}

quint64 decimal_mod(const QString &digits, quint64 modulus)
{
    quint64 rest = 0;
    for (const QChar digit : digits)
        rest = (rest * 10 + static_cast<quint64>(digit.digitValue())) % modulus;
    return rest;
}

// Four (or eight) hexadecimal digits at least; a negative value as the two's
// complement over 16 (or 32) bits.
QString pb_hex(const Decimal &value, bool extended)
{
    const int width = extended ? 8 : 4;
    if (!value.negative)
        return decimal_to_hex(value.magnitude).rightJustified(width, QLatin1Char('0'));
    const quint64 modulus = quint64(1) << (width * 4);
    const quint64 complement = (modulus - decimal_mod(value.magnitude, modulus)) % modulus;
    return QString::number(complement, 16).toUpper().rightJustified(width, QLatin1Char('0'));
}

QString pb_value(const PBCommand *row, PbFormat format, bool extended, const QString &text)
{
    switch (format) {
    case PbFormat::Request:
        return pb_request_value(extended);
    case PbFormat::Dec: {
        static const QRegularExpression pattern(QStringLiteral("^([-+]?)([0-9]+)(?:\\.([0-9]*))?$"),
                                                unicode);
        QString decimal = text;
        decimal.replace(QLatin1Char(','), QLatin1Char('.'));
        const QRegularExpressionMatch match = pattern.match(decimal);
        if (!match.hasMatch())
            return QString();
        const double factor = row ? (extended ? row->factor_ext : row->factor_std) : 0;
        return pb_hex(divide_by_lsb(match, factor), extended);
    }
    case PbFormat::Hex: {
        static const QRegularExpression pattern(QStringLiteral("^[0-9A-Fa-f]+$"), unicode);
        if (!pattern.match(text).hasMatch())
            return QString();
        return strip_zeros(text.toUpper()).rightJustified(extended ? 8 : 4, QLatin1Char('0'));
    }
    }
    return QString();
}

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

// The parameter in Z1 format as typed: empty when there is none; false when
// the text cannot be made one and the dialog must stay open.
bool z1_parameter(const QString &text, QString *parameter)
{
    static const QRegularExpression digits(QStringLiteral("[-+]?\\d{1,5}"), unicode);
    parameter->clear();
    if (!digits.match(text).hasMatch())
        return true;
    // Lengths count characters, not UTF-16 units.
    std::u32string z1 = text.toStdU32String();
    if (!text.startsWith(QLatin1Char('+')) && !text.startsWith(QLatin1Char('-')))
        z1.insert(z1.begin(), U'+');
    if (z1.size() > 6) {
        z1.resize(6);
    } else if (z1.size() < 6) {
        int value = 0;
        if (!whole_number(QString::fromStdU32String(z1.substr(1)), false, &value))
            return false;
        *parameter = QString::fromStdU32String(z1.substr(0, 1)) +
                     QString::number(value).rightJustified(5, QLatin1Char('0'));
        return true;
    }
    *parameter = QString::fromStdU32String(z1);
    return true;
}

// The parameter typed as a decimal: "%+06i" of the number times the factor,
// truncated toward zero; empty for any other text.
QString dec_parameter(const QString &commandString, const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^([-+]?)([0-9]+)(?:[.,]([0-9]*))?$"),
                                            unicode);
    static const QStringList temperatures = {QStringLiteral("SP"), QStringLiteral("SP2"),
                                             QStringLiteral("LL"), QStringLiteral("LH"),
                                             QStringLiteral("AA"), QStringLiteral("AI")};
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return QString();
    // Temperatures have the LSB 0.01 K, everything else counts whole units.
    const Decimal value = divide_by_lsb(match, temperatures.contains(commandString) ? 0.01 : 1);
    const bool minus = value.negative && value.magnitude != QLatin1String("0");
    return QLatin1Char(minus ? '-' : '+') + value.magnitude.rightJustified(5, QLatin1Char('0'));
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
    const QString hex = pb_value(pb_entry_command(entry), format, extended, value);
    if (hex.isEmpty())
        return {};
    return {BuildResult::Built, QStringLiteral("{M") + entry.mid(2, 2) + hex};
}

BuildResult build_lai_command(const QString &address, const QString &group, const QString &data)
{
    int slave = 0;
    if (!whole_number(address, true, &slave))
        return {BuildResult::KeepOpen, QString()};
    if (slave < 1 || slave > 99)
        return {};
    const qsizetype length = data.toUcs4().size();
    if (group != QLatin1String("B") && length != lai_data_template(group).size())
        return {};
    const QString frame = QStringLiteral("[M") +
                          QString::number(slave).rightJustified(2, QLatin1Char('0')) + group +
                          frames::laiLengthField(int(length)) + data;
    return {BuildResult::Built, frame + calculate_check_sum(frame).right(2)};
}

BuildResult build_pp_command(const QString &commandString, const QString &sign, PpFormat format,
                             const QString &parameter)
{
    QString z1;
    if (sign != QLatin1String("?")) {
        if (format == PpFormat::Dec)
            z1 = dec_parameter(commandString, parameter);
        else if (!z1_parameter(parameter, &z1))
            return {BuildResult::KeepOpen, QString()};
    }
    if (!z1.isEmpty())
        return {BuildResult::Built, commandString + sign + QLatin1Char(' ') + z1};
    if (sign == QLatin1String("?"))
        return {BuildResult::Built, commandString + sign};
    return {};
}
