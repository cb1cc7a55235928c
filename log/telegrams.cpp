#include "log/telegrams.h"

#include <QRegularExpression>

QStringList take_telegrams(QByteArray &buffer, qsizetype maxKeep)
{
    static const QRegularExpression pattern(QString::fromLatin1(requestPatternText),
                                            QRegularExpression::UseUnicodePropertiesOption);
    QStringList telegrams;
    // Latin-1 keeps one character per byte, so offsets map straight back;
    // telegrams are ASCII, so nothing that matters is decoded wrongly.
    const QString text = QString::fromLatin1(buffer);
    qsizetype consumed = 0;
    QRegularExpressionMatchIterator it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        telegrams.append(match.captured(1));
        consumed = match.capturedEnd(0);
    }
    buffer.remove(0, consumed);
    if (buffer.size() > maxKeep)
        buffer = buffer.right(maxKeep);
    return telegrams;
}
