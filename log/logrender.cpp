#include "log/logrender.h"

#include "protocol/command_set.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{

// A sent or received line whose frame ended in a lone CR, with the LF that
// the log added.
const QRegularExpression &rawLoneCrLinePattern()
{
    static const QRegularExpression re(QStringLiteral("\\d+\\.\\d{3}\\s+(sent|received):\\s+") +
                                           lone_cr_frames_pattern() + QStringLiteral("\\r\\n"),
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
    if (has_lone_cr_frame_end(text))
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

QString raw_line(const QString &bufferLine)
{
    // An LAI entry got an LF only to end its buffer line; the raw view shows
    // the lone CR that really went over the link.
    if (bufferLine.endsWith(QLatin1Char('\n')) &&
        rawLoneCrLinePattern().match(bufferLine).hasMatch())
        return byte_literal(bufferLine.chopped(1).toUtf8());
    return byte_literal(bufferLine.toUtf8());
}

QString render_view_line(const QString &text, bool broken, bool raw, const RenderOptions &options,
                         const PlainValueHook &plainValue)
{
    QString line;
    if (raw) {
        // The empty line after the last buffer line.
        if (!broken)
            return QString();
        line = raw_line(text);
    } else {
        line = text;
    }
    // A time field is taken out within its line; it never swallows a line
    // break.
    if (!options.timestamps)
        line.remove(timestampPattern());
    // A frame is decoded when it ends its line, that is a break follows.
    if (options.plainValue && plainValue && broken) {
        line = plainValue(line + QLatin1Char('\n'));
        line.chop(1);
    }
    return line;
}
