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
