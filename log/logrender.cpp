#include "log/logrender.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{

const QRegularExpression &laiEndPattern()
{
    static const QRegularExpression re(QStringLiteral("\\[.*?[0-9A-F]{2}\\r"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QRegularExpression &rawLaiLinePattern()
{
    static const QRegularExpression re(
        QStringLiteral("\\d+\\.\\d{3}\\s+(sent|received):\\s+\\[.*[0-9A-F]{2}\\r\\n"),
        QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QRegularExpression &timestampPattern()
{
    static const QRegularExpression re(QStringLiteral("\\d+\\.\\d{3}\\s+(?=(r|s))"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

} // namespace

QString format_time_field(double seconds)
{
    if (!std::isfinite(seconds))
        return QStringLiteral("%1").arg(seconds, -10);
    // printf rounds the exact binary value, as the log format asks. The
    // largest double takes 309 digits before the point, so any time fits.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%-10.3f", seconds);
    return QString::fromLatin1(buffer);
}

QString lai_line_ending(const QString &text)
{
    if (laiEndPattern().match(text).hasMatch())
        return text + QLatin1Char('\n');
    return text;
}

QString sent_line(double seconds, const QString &frame)
{
    return format_time_field(seconds) + QLatin1String("  sent:     ") + lai_line_ending(frame);
}

QString received_line(double seconds, const QString &answer)
{
    // Every received entry ends its line, so an answer cut short never has
    // the next entry joined to it; the answer itself stays as it came.
    QString text = lai_line_ending(answer);
    if (!text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    return format_time_field(seconds) + QLatin1String("  received: ") + text;
}

QString byte_literal(const QByteArray &bytes)
{
    const char quote = bytes.contains('\'') && !bytes.contains('"') ? '"' : '\'';
    static const char hex[] = "0123456789abcdef";
    QString out;
    out.reserve(bytes.size() + 3);
    out += QLatin1Char('b');
    out += QLatin1Char(quote);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\' || byte == static_cast<unsigned char>(quote)) {
            out += QLatin1Char('\\');
            out += QLatin1Char(c);
        } else if (byte == '\t') {
            out += QLatin1String("\\t");
        } else if (byte == '\n') {
            out += QLatin1String("\\n");
        } else if (byte == '\r') {
            out += QLatin1String("\\r");
        } else if (byte < 0x20 || byte >= 0x7f) {
            out += QLatin1String("\\x");
            out += QLatin1Char(hex[byte >> 4]);
            out += QLatin1Char(hex[byte & 0x0f]);
        } else {
            out += QLatin1Char(c);
        }
    }
    out += QLatin1Char(quote);
    return out;
}

QString render_raw(const QString &buffer)
{
    QString out;
    qsizetype start = 0;
    while (start < buffer.size()) {
        const qsizetype lf = buffer.indexOf(QLatin1Char('\n'), start);
        const qsizetype end = lf < 0 ? buffer.size() : lf + 1;
        QString line = buffer.mid(start, end - start);
        // An LAI entry got an LF only to end its buffer line; the raw view
        // shows the lone CR that really went over the link.
        if (line.endsWith(QLatin1Char('\n')) && rawLaiLinePattern().match(line).hasMatch())
            line.chop(1);
        out += byte_literal(line.toUtf8());
        out += QLatin1Char('\n');
        start = end;
    }
    return out;
}

QString to_view_text(const QString &text)
{
    if (!text.contains(QLatin1Char('\r')))
        return text;
    QString out = text;
    out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

QString strip_timestamps(const QString &viewText)
{
    QString out = viewText;
    out.remove(timestampPattern());
    return out;
}

QString render_log(const QString &buffer, const RenderOptions &options,
                   const PlainValueHook &plainValue)
{
    QString text = to_view_text(options.raw ? render_raw(buffer) : buffer);
    if (!options.timestamps)
        text = strip_timestamps(text);
    if (options.plainValue && plainValue)
        text = plainValue(text);
    return text;
}

qsizetype safe_cut(const QString &text, qsizetype limit, bool textIsStart)
{
    static const QRegularExpression space(QStringLiteral("\\s"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    for (qsizetype i = std::min(limit, text.size() - 1); i > 0; --i) {
        if (text.at(i - 1) != QLatin1Char('\n'))
            continue;
        const QChar next = text.at(i);
        if (next == QLatin1Char('r') || next == QLatin1Char('s') ||
            space
                .match(text, i, QRegularExpression::NormalMatch,
                       QRegularExpression::AnchorAtOffsetMatchOption)
                .hasMatch())
            continue;
        return i;
    }
    return textIsStart ? 0 : -1;
}

std::optional<ViewUpdate> update_view(const QString &chunk, qsizetype oldEnd, bool chunkIsStart,
                                      qsizetype oldViewLength, const RenderOptions &options,
                                      const PlainValueHook &plainValue)
{
    const qsizetype cut = safe_cut(chunk, oldEnd, chunkIsStart);
    if (cut < 0)
        return std::nullopt;
    // What the view shows of the old buffer from the cut on is replaced by
    // the rendering of everything from the cut on.
    const qsizetype oldTail = render_log(chunk.mid(cut, oldEnd - cut), options, plainValue).size();
    if (oldTail > oldViewLength)
        return std::nullopt;
    return ViewUpdate{oldViewLength - oldTail, render_log(chunk.mid(cut), options, plainValue)};
}
