#include "protocol/device_info.h"

#include <QRegularExpression>

std::optional<QStringList> parse_device_info(const QString &answer)
{
    // "[^\n]" is the log dialect's "." spelt out: any character but a line
    // feed, whatever newline convention the regex library was built with.
    static const QRegularExpression pattern(
        QStringLiteral("\"([^\\n]*?)\"\"([^\\n]*?)\"\"([^\\n]*?)\""));
    const QRegularExpressionMatch match = pattern.match(answer);
    if (!match.hasMatch())
        return std::nullopt;
    return QStringList{match.captured(1), match.captured(2), match.captured(3)};
}
