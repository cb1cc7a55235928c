#include "protocol/telegram.h"

#include <QString>

bool is_telegram_text(QStringView text)
{
    // "TI", a blank, a sign and five digits.
    if (text.size() != 9 || !text.startsWith(u"TI "))
        return false;
    if (text[3] != u'+' && text[3] != u'-')
        return false;
    for (qsizetype i = 4; i < 9; ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return false;
    }
    return true;
}

bool is_telegram(QByteArrayView line)
{
    return line.size() == 11 && line.endsWith("\r\n") &&
           is_telegram_text(QString::fromLatin1(line.first(9)));
}

bool is_unsolicited(QByteArrayView line, QStringView frame)
{
    return is_telegram(line) && !frame.startsWith(u"TI");
}
