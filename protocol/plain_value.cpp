#include "protocol/plain_value.h"

#include <QRegularExpression>

#include <charconv>
#include <cstring>

namespace
{
const QRegularExpression &framePattern()
{
    // Eight value characters win over four where eight follow.
    static const QRegularExpression pattern(QStringLiteral("\\{[MS]\\w{2}(?:\\w{8}|\\w{4})"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// ASCII only: a Unicode digit is a word character but no hex digit.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

bool isUpperHex(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F');
}

// Reads all hex digits of text, or -1 when one is not a hex digit.
qint64 readHex(QStringView text)
{
    qint64 n = 0;
    for (QChar c : text) {
        const int d = hexDigit(c);
        if (d < 0)
            return -1;
        n = n * 16 + d;
    }
    return n;
}

// Fixed-point as printf's "%.*f" writes it, independent of the C locale
// that the application object sets.
QString fixed(double value, int decimals)
{
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

bool named(const PBCommand &row, const char *name)
{
    return std::strcmp(row.name, name) == 0;
}

const QString annotationStart = QStringLiteral("\t-->  ");
} // namespace

namespace
{
// The raw value read with the sign rules of its variable and form.
qint64 signed_value(const PBCommand &row, qint64 raw, bool extended)
{
    if (named(row, "vSNRL") || named(row, "vSNRH"))
        return raw;
    if (extended)
        return raw > 500000 ? raw - 4294967296LL : raw;
    if (named(row, "vRampDuration"))
        return raw > 32767 ? raw - 65536 : raw;
    return raw > 32700 ? raw - 65536 : raw;
}

bool is_missing(QStringView value)
{
    return value.startsWith(u"7FFF");
}
} // namespace

QString plain_value_text(const PBCommand &row, QStringView value)
{
    if (is_missing(value))
        return QStringLiteral("variable does not exist or other Morvik necessary");

    const bool extended = value.size() == 8;
    const qint64 raw = readHex(value);
    if (row.factor_std == 0 || row.factor_ext == 0)
        return QStringLiteral("0b") +
               QString::number(raw, 2).rightJustified(extended ? 32 : 16, QLatin1Char('0'));

    const qint64 n = signed_value(row, raw, extended);
    const double factor = extended ? row.factor_ext : row.factor_std;
    const double product = static_cast<double>(n) * factor;
    const QString number = fixed(product, factor < 1 ? (extended ? 3 : 2) : 0);
    return number + QLatin1Char(' ') + QString::fromUtf8(row.unit);
}

std::optional<PlainValueParts> plain_value_parts(const PBCommand &row, QStringView value)
{
    if (is_missing(value) || row.factor_std == 0 || row.factor_ext == 0)
        return std::nullopt;
    const qint64 raw = readHex(value);
    if (raw < 0)
        return std::nullopt;
    const bool extended = value.size() == 8;
    const double factor = extended ? row.factor_ext : row.factor_std;
    return PlainValueParts{signed_value(row, raw, extended), factor};
}

std::optional<double> plain_value_number(const PBCommand &row, QStringView value)
{
    const std::optional<PlainValueParts> parts = plain_value_parts(row, value);
    if (!parts)
        return std::nullopt;
    return static_cast<double>(parts->steps) * parts->step;
}

QString plain_value(const QString &viewText)
{
    // A frame's replacement only ever hits frames identical to it that end
    // their line, and those are decoded the same way on their own, so
    // annotating each decodable frame where it stands gives the same text.
    QString out;
    qsizetype copied = 0;
    QRegularExpressionMatchIterator it = framePattern().globalMatch(viewText);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const qsizetype end = match.capturedEnd(0);
        if (end >= viewText.size() || viewText.at(end) != QLatin1Char('\n'))
            continue;
        const QStringView frame = match.capturedView(0);
        // Replacements look for the address in upper case only.
        if (!isUpperHex(frame[2]) || !isUpperHex(frame[3]))
            continue;
        const QStringView value = frame.mid(4);
        if (readHex(value) < 0)
            continue;
        const PBCommand *row = find_pb_command(static_cast<int>(readHex(frame.mid(2, 2))));
        if (!row)
            continue;
        if (out.isNull())
            out.reserve(viewText.size() + viewText.size() / 2);
        out += QStringView(viewText).mid(copied, end - copied);
        out += annotationStart;
        out += plain_value_text(*row, value);
        copied = end;
    }
    if (out.isNull())
        return viewText;
    out += QStringView(viewText).mid(copied);
    return out;
}
