#include "protocol/telegram.h"

namespace
{
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}
} // namespace

bool is_telegram(QByteArrayView line)
{
    // "TI +ddddd\r\n": eleven characters.
    if (line.size() != 11 || !line.startsWith("TI ") || !line.endsWith("\r\n"))
        return false;
    if (line[3] != '+' && line[3] != '-')
        return false;
    for (qsizetype i = 4; i < 9; ++i) {
        if (!is_digit(line[i]))
            return false;
    }
    return true;
}

bool is_unsolicited(QByteArrayView line, QStringView frame)
{
    return is_telegram(line) && !frame.startsWith(u"TI");
}
