/*
 * Reads typed hex bytes pair by pair, skipping blanks between pairs, and stops at the first fault
 * with a reason that names its 1-based character position.
 */
#include "protocol/hex_input.h"

namespace
{

int hex_value(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

bool is_blank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

} // namespace

std::optional<QByteArray> parse_hex_input(QStringView text, QString *why)
{
    // Sets the reason only when the caller asked for one, and always yields nullopt.
    const auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    QByteArray bytes;
    qsizetype i = 0;
    while (i < text.size()) {
        // Blanks are skipped only before a pair; a blank inside a pair is refused below.
        if (is_blank(text[i])) {
            ++i;
            continue;
        }
        const int high = hex_value(text[i]);
        if (high < 0)
            return refuse(
                QStringLiteral("\"%1\" (character %2) is no hex digit").arg(text[i]).arg(i + 1));
        // Catches a lone last digit or a digit followed by a blank: "54 4" fails, reporting
        // character 4.
        if (i + 1 >= text.size() || is_blank(text[i + 1]))
            return refuse(
                QStringLiteral("the digit %1 (character %2) has no pair").arg(text[i]).arg(i + 1));
        const int low = hex_value(text[i + 1]);
        if (low < 0)
            return refuse(QStringLiteral("\"%1\" (character %2) is no hex digit")
                              .arg(text[i + 1])
                              .arg(i + 2));
        // The first digit is the high nibble: "4F" gives 0x4F.
        bytes.append(char(high << 4 | low));
        i += 2;
    }
    // Text made only of blanks also ends here.
    if (bytes.isEmpty())
        return refuse(QStringLiteral("no bytes given"));
    return bytes;
}
