/*
 * Turns the filter builder's fields into a regular expression that finds one command or one value
 * in the log. build_filter_expression sends the command tab to command_filter and the value tab to
 * value_filter. value_filter first calls parse_value, which yields a Number of any size held as
 * base-2^32 limbs, and then writes that number in the digits that each command set's frames use.
 * The limb helpers keep magnitudes trimmed, so an empty vector means zero throughout.
 */
#include "protocol/filter_expression.h"

#include <QRegularExpression>

#include <vector>

namespace
{

// The operator may type a number of any length; whole numbers of any size
// keep the built expressions exact. Magnitude in base 2^32, least
// significant limb first, without leading zero limbs.
using Limbs = std::vector<quint32>;

struct Number {
    bool negative = false;
    Limbs magnitude;
};

// Drops leading zero limbs so that zero is the empty vector; to_hex, to_decimal, greater_than and
// low_bits rely on this.
void trim(Limbs &limbs)
{
    while (!limbs.empty() && limbs.back() == 0)
        limbs.pop_back();
}

// Computes limbs * factor + addend in place. A 32-bit product plus a 32-bit carry stays below
// 2^64. An empty vector with addend 5 becomes {5} through the final carry.
void multiply_add(Limbs &limbs, quint32 factor, quint32 addend)
{
    quint64 carry = addend;
    for (quint32 &limb : limbs) {
        const quint64 value = quint64(limb) * factor + carry;
        limb = quint32(value);
        carry = value >> 32;
    }
    if (carry)
        limbs.push_back(quint32(carry));
}

// Divides in place and returns the remainder.
quint32 divide(Limbs &limbs, quint32 divisor)
{
    quint64 remainder = 0;
    // Goes from the most significant limb down, as in long division; the remainder stays below the
    // divisor, so shifting it left by 32 fits 64 bits.
    for (auto limb = limbs.rbegin(); limb != limbs.rend(); ++limb) {
        const quint64 value = (remainder << 32) | *limb;
        *limb = quint32(value / divisor);
        remainder = value % divisor;
    }
    trim(limbs);
    return quint32(remainder);
}

// Digits of the given base; QChar::digitValue also reads the Unicode digits
// that "\d" admits.
Limbs from_digits(QStringView digits, quint32 base)
{
    Limbs limbs;
    // Each digit folds in as value * base + digit: "1F" in base 16 gives 1, then 1 * 16 + 15 = 31.
    // Callers pass only digits their expressions matched.
    for (const QChar c : digits) {
        int value = c.digitValue();
        if (value < 0)
            value = c.toLower().unicode() - u'a' + 10;
        multiply_add(limbs, base, quint32(value));
    }
    trim(limbs);
    return limbs;
}

// Upper-case hexadecimal without leading zeros; "0" for zero.
QString to_hex(const Limbs &limbs)
{
    if (limbs.empty())
        return QStringLiteral("0");
    QString text = QString::number(limbs.back(), 16);
    // Every limb below the top one is padded to eight digits so its leading zeros survive: {0x5,
    // 0x1} gives "1" + "00000005".
    for (auto limb = limbs.rbegin() + 1; limb != limbs.rend(); ++limb)
        text += QStringLiteral("%1").arg(*limb, 8, 16, QLatin1Char('0'));
    return text.toUpper();
}

QString to_decimal(Limbs limbs)
{
    if (limbs.empty())
        return QStringLiteral("0");
    QStringList groups;
    // Each division by 10^9 splits off nine decimal digits, least significant group first, and
    // prepending restores the order: 10^12 + 5 gives groups "1000" and "5", written
    // "1000000000005".
    while (!limbs.empty())
        groups.prepend(QString::number(divide(limbs, 1000000000u)));
    QString text = groups.takeFirst();
    for (const QString &group : groups)
        text += group.rightJustified(9, QLatin1Char('0'));
    return text;
}

// More than one limb means the magnitude is at least 2^32, which is above any 32-bit value.
bool greater_than(const Limbs &limbs, quint32 value)
{
    return limbs.size() > 1 || (limbs.size() == 1 && limbs.front() > value);
}

// The lowest 32 bits of the number in two's complement.
quint32 low_bits(const Number &number)
{
    // Only the lowest limb is used, so magnitudes of 2^32 or more are taken modulo 2^32; -1 gives
    // 0xFFFFFFFF.
    const quint32 low = number.magnitude.empty() ? 0 : number.magnitude.front();
    return number.negative ? quint32(0u - low) : low;
}

// A hexadecimal value above 32767 is a negative 16-bit number: v - 65536.
Number from_hex16(QStringView digits)
{
    Number number;
    number.magnitude = from_digits(digits, 16);
    if (!greater_than(number.magnitude, 32767))
        return number;
    // Above 65535 the result v - 65536 is still non-negative, so the sign stays positive and only
    // the magnitude shrinks: 0x10000 becomes zero.
    if (greater_than(number.magnitude, 65535)) {
        // Subtracting 65536 takes one from the bits above the lowest 16.
        quint64 borrow = 1u << 16;
        for (quint32 &limb : number.magnitude) {
            const quint64 value = limb;
            limb = quint32(value - borrow);
            // A limb smaller than the borrow wraps around and passes one on to the next limb.
            borrow = value < borrow ? 1 : 0;
            if (!borrow)
                break;
        }
        trim(number.magnitude);
    } else {
        // Between 32768 and 65535 the magnitude is 65536 - v: "FFFF" gives -1, and "8000" gives
        // -32768.
        number.negative = true;
        number.magnitude = {65536u - number.magnitude.front()};
    }
    return number;
}

const QRegularExpression &hex_digits()
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9a-fA-F]+)$"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

enum class Parsed { Number, NoNumber, NotANumber };

Parsed parse_value(const QString &text, bool hex, Number *number)
{
    // Empty text builds nothing, and the dialog closes.
    if (text.isEmpty())
        return Parsed::NoNumber;
    // In hex mode, only text made entirely of hex digits is read as hex; anything else, such as a
    // leading sign, falls through to the Z1 reading.
    if (hex) {
        const QRegularExpressionMatch match = hex_digits().match(text);
        if (match.hasMatch()) {
            *number = from_hex16(match.capturedView(1));
            return Parsed::Number;
        }
    }
    // The match is unanchored, so the text need only contain a sign and five ASCII digits
    // somewhere. Without that, nothing is built and stayOpen stays false.
    static const QRegularExpression z1(QStringLiteral("[-+][0-9]{5}"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    if (!z1.match(text).hasMatch())
        return Parsed::NoNumber;
    // The whole text must then be one signed decimal number, with blanks allowed around it.
    // "+00012x" contains a Z1 but fails here, which keeps the dialog open.
    static const QRegularExpression decimal(QStringLiteral(R"(^\s*([-+]?)(\d+)\s*$)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = decimal.match(text);
    if (!match.hasMatch())
        return Parsed::NotANumber;
    number->magnitude = from_digits(match.capturedView(2), 10);
    // Zero is never negative, so "-00000" builds the same expression as "+00000".
    number->negative = match.capturedView(1) == u"-" && !number->magnitude.empty();
    return Parsed::Number;
}

} // namespace

std::optional<QString> command_filter(const QString &identifier, CommandSet commandSet,
                                      bool extended)
{
    if (identifier.isEmpty())
        return std::nullopt;
    switch (commandSet) {
    case CommandSet::PB: {
        const QRegularExpressionMatch match = hex_digits().match(identifier);
        if (!match.hasMatch())
            return std::nullopt;
        // Leading zeros are dropped and the address is padded to two digits: "000a" and "0A" both
        // give "0A", and "0" gives "00".
        const QString address =
            to_hex(from_digits(match.capturedView(1), 16)).rightJustified(2, QLatin1Char('0'));
        return (extended ? QStringLiteral(R"(\{[MS]%1(\w{8}|\*{8}))")
                         : QStringLiteral(R"(\{[MS]%1(\w{4}|\*{4}))"))
            .arg(address);
    }
    // The identifier goes in as typed, after start, sender and two address characters; word
    // characters or asterisks and the two-digit checksum follow it.
    case CommandSet::LAI:
        return QStringLiteral(R"(\[[MS]\w{2})") + identifier +
               QStringLiteral(R"([\w\*]*[0-9A-F]{2})");
    case CommandSet::PP:
        // The command string is followed either by "?" or by an optional sign character, a blank
        // and a Z1 value.
        return identifier + QStringLiteral(R"((\?|[@&!]? [\+-]\d{5}))");
    }
    // Reached only for a value outside the enumeration.
    return std::nullopt;
}

BuiltFilter value_filter(const QString &text, bool hex, CommandSet commandSet, bool extended)
{
    BuiltFilter built;
    Number number;
    switch (parse_value(text, hex, &number)) {
    case Parsed::NotANumber:
        built.stayOpen = true;
        return built;
    case Parsed::NoNumber:
        return built;
    case Parsed::Number:
        break;
    }
    switch (commandSet) {
    case CommandSet::PB:
        // The value is matched as the hex digits after start, sender and address: -1 gives
        // "FFFFFFFF" in the extended form and "FFFF" in the four-digit form, which keeps only the
        // lowest 16 bits.
        if (extended)
            built.regex =
                QStringLiteral(R"(\{[MS]\w{2})") +
                QStringLiteral("%1").arg(low_bits(number), 8, 16, QLatin1Char('0')).toUpper();
        else
            built.regex = QStringLiteral(R"(\{[MS]\w{2})") +
                          QStringLiteral("%1")
                              .arg(low_bits(number) & 0xFFFFu, 4, 16, QLatin1Char('0'))
                              .toUpper();
        break;
    case CommandSet::LAI:
        // The five word characters skip address, identifier and length. The number is written in
        // hex, with a minus when negative, and may stand anywhere in the data field: 255 gives
        // "FF".
        built.regex = QStringLiteral(R"(\[[MS]\w{5}[\w\*]*?)") +
                      (number.negative ? QStringLiteral("-") : QString()) +
                      to_hex(number.magnitude) + QStringLiteral(R"([\w\*]*[0-9A-F]{2})");
        break;
    case CommandSet::PP: {
        // Sign always, zero-padded to six characters with the sign; the
        // plus sign is escaped.
        const QString digits = to_decimal(number.magnitude).rightJustified(5, QLatin1Char('0'));
        // Padding gives at least five digits, and longer numbers keep all of theirs: -42 gives
        // "-00042", and 123456 gives "\+123456".
        built.regex = QStringLiteral(R"([A-Z]*[@&!]?\s)") +
                      (number.negative ? QStringLiteral("-") : QStringLiteral(R"(\+)")) + digits;
        break;
    }
    }
    return built;
}

BuiltFilter build_filter_expression(const FilterRequest &request)
{
    // Only the value tab can set stayOpen; the command tab never keeps the dialog open.
    if (request.valueTab)
        return value_filter(request.value, request.hex, request.commandSet, request.extended);
    BuiltFilter built;
    built.regex = command_filter(request.command, request.commandSet, request.extended);
    return built;
}
