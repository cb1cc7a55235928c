#include "protocol/check_sum.h"

#include <QList>

QString calculate_check_sum(const QString &text)
{
    // Characters outside the BMP count with their full code point, not as
    // two surrogate halves.
    unsigned sum = 0;
    for (const uint code : text.toUcs4())
        sum += static_cast<unsigned>(code);
    return text + QStringLiteral("%1").arg(sum % 256, 2, 16, QLatin1Char('0')).toUpper();
}
