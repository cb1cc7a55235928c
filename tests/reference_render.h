#pragma once

// The log view's rendering as it was done before the view drew only its
// visible lines: the whole buffer rendered at once, then split into lines.
// Kept as the oracle of the view's line-by-line rendering. One deliberate
// difference to that old path: time fields are taken out within their line,
// so a number at the end of one line never swallows the line break before a
// line that starts with "r" or "s".

#include "log/byte_text.h"
#include "log/commlog.h"
#include "log/logrender.h"

#include <QRegularExpression>

namespace reference
{

inline QString render_raw(const QString &buffer)
{
    // A sent or received entry with an LAI frame ending in a CR anywhere in
    // it, after its time fields.
    static const QRegularExpression laiLine(
        QStringLiteral("^(?:[-0-9T:.+]+\\s+)*(sent|received):\\s+.*\\[.*[0-9A-F]{2}\\r.*\\n$"),
        QRegularExpression::UseUnicodePropertiesOption);
    // The log's mark of a line end it added, before that LF.
    const QString addedEnd = QString(QChar(bytetext::noLineEnd)) + QLatin1Char('\n');
    QString out;
    qsizetype start = 0;
    while (start < buffer.size()) {
        const qsizetype lf = buffer.indexOf(QLatin1Char('\n'), start);
        const qsizetype end = lf < 0 ? buffer.size() : lf + 1;
        QString line = buffer.mid(start, end - start);
        if (line.endsWith(addedEnd))
            line.chop(2);
        else if (line.endsWith(QLatin1Char('\n')) && laiLine.match(line).hasMatch())
            line.chop(1);
        out += byte_literal(bytetext::to_bytes(line));
        out += QLatin1Char('\n');
        start = end;
    }
    return out;
}

inline QString to_view_text(const QString &text)
{
    // A byte that is not text shows as U+FFFD, the mark not at all.
    QString out = bytetext::shown(text);
    out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

inline QString strip_timestamps(const QString &viewText)
{
    static const QRegularExpression stamp(QStringLiteral("\\d+\\.\\d{3}\\s+(?=(r|s))"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    QStringList lines = viewText.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line.remove(stamp);
    return lines.join(QLatin1Char('\n'));
}

inline QString render_log(const QString &buffer, const RenderOptions &options,
                          const PlainValueHook &plainValue = {})
{
    QString text = to_view_text(options.raw ? render_raw(buffer) : buffer);
    if (!options.timestamps)
        text = strip_timestamps(text);
    if (options.plainValue && plainValue)
        text = plainValue(text);
    return text;
}

// The view's rendering of a buffer as the log view draws it, line by line
// through the log's line index: its lines joined by LF. In the view a CR LF
// pair, a lone CR and a lone LF each end a line.
inline QString render_view(const QString &buffer, const RenderOptions &options,
                           const PlainValueHook &plainValue = {})
{
    CommLog log([] { return 0.0; });
    log.replace(buffer);
    const qsizetype count = log.line_count(options.raw);
    QString out;
    const std::vector<CommLog::Line> lines = log.lines(options.raw, false, 0, count);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += QLatin1Char('\n');
        out += render_view_line(lines[i].text, lines[i].broken, options.raw, options, plainValue);
    }
    return out;
}

} // namespace reference
