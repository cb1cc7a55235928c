#include "log/logrender.h"

#include "log/byte_text.h"
#include "protocol/command_set.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{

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
    // Written for every line: a time of the first hundred days that lies
    // clearly off a tie at the third decimal rounds the same in integers,
    // since the product's error there is below a millionth of a
    // thousandth.
    if (!std::signbit(seconds) && seconds < 8e6) {
        const double scaled = seconds * 1000;
        const double whole = std::floor(scaled);
        const double fraction = scaled - whole;
        if (std::abs(fraction - 0.5) > 1e-3) {
            const auto thousandths = quint64(whole) + (fraction > 0.5 ? 1 : 0);
            char digits[24];
            int n = 0;
            for (quint64 rest = thousandths / 1000; n == 0 || rest > 0; rest /= 10)
                digits[n++] = char('0' + rest % 10);
            char field[24];
            int at = 0;
            while (n > 0)
                field[at++] = digits[--n];
            field[at++] = '.';
            field[at++] = char('0' + thousandths / 100 % 10);
            field[at++] = char('0' + thousandths / 10 % 10);
            field[at++] = char('0' + thousandths % 10);
            while (at < 10)
                field[at++] = ' ';
            return QString::fromLatin1(field, at);
        }
    }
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
    return bytetext::to_string(sent_entry(seconds, bytetext::to_bytes(frame)));
}

QString received_line(double seconds, const QString &answer)
{
    return bytetext::to_string(received_entry(seconds, bytetext::to_bytes(answer)));
}

namespace
{

// The bytes as the log's text, with the LF of an LAI frame's end, or the
// mark and an LF where the line must end and the bytes end none.
QByteArray entry_text(QByteArrayView bytes, bool endLine)
{
    QByteArray text = bytetext::encode(bytes);
    if (may_have_lone_cr_frame_end(text) && has_lone_cr_frame_end(bytetext::to_string(text)))
        return text + '\n';
    if (endLine && !text.endsWith('\n')) {
        // Bytes that end in a lone CR keep it next to the LF the log adds,
        // so that CR LF ends one line in every view, not a CR and then an
        // empty line of the mark.
        if (text.endsWith('\r')) {
            text.chop(1);
            return text + bytetext::no_line_end_mark().toByteArray() + "\r\n";
        }
        return text + bytetext::no_line_end_mark().toByteArray() + '\n';
    }
    return text;
}

} // namespace

QByteArray sent_entry(double seconds, QByteArrayView frame, bool endLine)
{
    return format_time_field(seconds).toLatin1() + "  sent:     " + entry_text(frame, endLine);
}

QByteArray received_entry(double seconds, QByteArrayView bytes)
{
    // Every received entry ends its line, so an answer cut short never has
    // the next entry joined to it; the answer itself stays as it came.
    return format_time_field(seconds).toLatin1() + "  received: " + entry_text(bytes, true);
}

// --- the time of day ---------------------------------------------------------

namespace
{

constexpr qint64 msPerDay = 86400000;

qint64 floor_div(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// The proleptic Gregorian date of a day counted from 1970-01-01, and back.
void civil_from_days(qint64 z, qint64 *year, int *month, int *day)
{
    z += 719468;
    const qint64 era = floor_div(z, 146097);
    const auto doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *day = int(doy - (153 * mp + 2) / 5 + 1);
    *month = int(mp < 10 ? mp + 3 : mp - 9);
    *year = qint64(yoe) + era * 400 + (*month <= 2 ? 1 : 0);
}

qint64 days_from_civil(qint64 year, int month, int day)
{
    year -= month <= 2 ? 1 : 0;
    const qint64 era = floor_div(year, 400);
    const auto yoe = unsigned(year - era * 400);
    const unsigned doy =
        unsigned(153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + unsigned(day) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + qint64(doe) - 719468;
}

void put_digits(char *out, qint64 value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
}

// The pattern of a clock field: 'd' a digit, 's' the sign, others as they
// stand.
constexpr char clockPattern[] = "dddd-dd-ddTdd:dd:dd.dddsdd:dd  ";
static_assert(sizeof clockPattern - 1 == clockFieldLength, "a clock field is 31 characters");

// A field out of range is text, wherever it is looked at: shown as it
// stands and kept in a saved log.
template <typename Char> bool clock_field_in_range(const Char *text)
{
    const auto two = [text](int at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
    const int month = two(5);
    const int day = two(8);
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && two(11) <= 23 && two(14) <= 59 &&
           two(17) <= 59 && two(24) <= 23 && two(27) <= 59;
}

template <typename Char> bool clock_field_at(const Char *text, qint64 available)
{
    if (available < clockFieldLength)
        return false;
#if defined(__SSE2__)
    if constexpr (sizeof(Char) == 1) {
        // Every line of a saved log is looked at: its 31 bytes in two
        // overlapping loads of 16, each byte either a digit or as the
        // pattern has it, the sign either way.
        struct Lanes {
            __m128i digit; // the places of digits
            __m128i same;  // the other bytes as they must be
        };
        const auto mask = [](int from) {
            alignas(16) char digit[16];
            alignas(16) char same[16];
            for (int i = 0; i < 16; ++i) {
                const char c = clockPattern[from + i];
                digit[i] = c == 'd' ? char(0xFF) : 0;
                same[i] = c == 'd' ? 0 : c == 's' ? '+' : c;
            }
            return Lanes{_mm_load_si128(reinterpret_cast<const __m128i *>(digit)),
                         _mm_load_si128(reinterpret_cast<const __m128i *>(same))};
        };
        static const auto low = mask(0);
        static const auto high = mask(15);
        static const __m128i sign = [] {
            alignas(16) char at[16] = {};
            at[23 - 15] = char(0xFF);
            return _mm_load_si128(reinterpret_cast<const __m128i *>(at));
        }();
        const auto fits = [](const __m128i v, const Lanes &m, const __m128i minusAllowed) {
            const __m128i fromZero = _mm_sub_epi8(v, _mm_set1_epi8('0'));
            const __m128i digit =
                _mm_cmpeq_epi8(_mm_max_epu8(fromZero, _mm_set1_epi8(9)), _mm_set1_epi8(9));
            const __m128i same =
                _mm_or_si128(_mm_cmpeq_epi8(v, m.same),
                             _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')), minusAllowed));
            const __m128i ok =
                _mm_or_si128(_mm_and_si128(digit, m.digit), _mm_andnot_si128(m.digit, same));
            return _mm_movemask_epi8(ok) == 0xFFFF;
        };
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + 15));
        return fits(a, low, _mm_setzero_si128()) && fits(b, high, sign) &&
               clock_field_in_range(text);
    }
#endif
    // Every line of a log is looked at: the separators first, as most text
    // fails there, then the digits without a branch each.
    static constexpr int separators[] = {4, 7, 10, 13, 16, 19, 26, 29, 30};
    for (const int i : separators) {
        if (char16_t(text[i]) != char16_t(clockPattern[i]))
            return false;
    }
    const auto sign = char16_t(text[23]);
    if (sign != u'+' && sign != u'-')
        return false;
    static constexpr int digits[] = {0,  1,  2,  3,  5,  6,  8,  9,  11, 12, 14,
                                     15, 17, 18, 20, 21, 22, 24, 25, 27, 28};
    static_assert(std::size(separators) + 1 + std::size(digits) == clockFieldLength,
                  "every character of a clock field is looked at");
    bool notDigit = false;
    for (const int i : digits)
        notDigit |= char16_t(char16_t(text[i]) - u'0') > 9;
    return !notDigit && clock_field_in_range(text);
}

int number_at(QStringView text, qsizetype at, int digits)
{
    int n = 0;
    for (int i = 0; i < digits; ++i)
        n = n * 10 + (text[at + i].unicode() - u'0');
    return n;
}

// The length of a sent or received line's seconds and the blanks after
// them, at the start of `rest`; 0 when it is no such line.
qsizetype seconds_field_length(QStringView rest)
{
    qsizetype i = 0;
    if (i < rest.size() && rest[i] == QLatin1Char('-'))
        ++i;
    const qsizetype digits = i;
    while (i < rest.size() && rest[i].isDigit())
        ++i;
    if (i == digits || i + 4 > rest.size() || rest[i] != QLatin1Char('.'))
        return 0;
    for (qsizetype k = i + 1; k < i + 4; ++k)
        if (!rest[k].isDigit())
            return 0;
    i += 4;
    const qsizetype blanks = i;
    while (i < rest.size() && rest[i] == QLatin1Char(' '))
        ++i;
    if (i == blanks)
        return 0;
    const QStringView after = rest.mid(i);
    return after.startsWith(u"sent:") || after.startsWith(u"received:") ? i : 0;
}

} // namespace

QByteArray clock_field(const WallTime &wall)
{
    const qint64 local = wall.msecs + qint64(wall.offsetSeconds) * 1000;
    const qint64 days = floor_div(local, msPerDay);
    const qint64 ms = local - days * msPerDay;
    qint64 year = 0;
    int month = 0;
    int day = 0;
    civil_from_days(days, &year, &month, &day);
    QByteArray out(clockFieldLength, ' ');
    char *p = out.data();
    put_digits(p, std::clamp<qint64>(year, 0, 9999), 4);
    p[4] = '-';
    put_digits(p + 5, month, 2);
    p[7] = '-';
    put_digits(p + 8, day, 2);
    p[10] = 'T';
    put_digits(p + 11, ms / 3600000, 2);
    p[13] = ':';
    put_digits(p + 14, ms / 60000 % 60, 2);
    p[16] = ':';
    put_digits(p + 17, ms / 1000 % 60, 2);
    p[19] = '.';
    put_digits(p + 20, ms % 1000, 3);
    const int offset = std::abs(wall.offsetSeconds) / 60;
    p[23] = wall.offsetSeconds < 0 ? '-' : '+';
    put_digits(p + 24, std::min(offset / 60, 99), 2);
    p[26] = ':';
    put_digits(p + 27, offset % 60, 2);
    return out;
}

QString clock_text(const WallTime &wall)
{
    return QString::fromLatin1(clock_field(wall).left(clockFieldLength - 2));
}

bool starts_with_clock_field(const char *bytes, qint64 available)
{
    return clock_field_at(bytes, available);
}

bool starts_with_clock_field(QStringView line)
{
    return clock_field_at(line.utf16(), line.size());
}

std::optional<WallTime> parse_clock_field(QStringView line)
{
    if (!starts_with_clock_field(line))
        return std::nullopt;
    const int month = number_at(line, 5, 2);
    const int day = number_at(line, 8, 2);
    const int hour = number_at(line, 11, 2);
    const int minute = number_at(line, 14, 2);
    const int second = number_at(line, 17, 2);
    const int offsetHours = number_at(line, 24, 2);
    const int offsetMinutes = number_at(line, 27, 2);
    const int offset =
        (line[23] == QLatin1Char('-') ? -1 : 1) * (offsetHours * 3600 + offsetMinutes * 60);
    const qint64 local = days_from_civil(number_at(line, 0, 4), month, day) * msPerDay +
                         qint64(hour) * 3600000 + minute * 60000 + second * 1000 +
                         number_at(line, 20, 3);
    return WallTime{local - qint64(offset) * 1000, offset};
}

QString time_of_day_line(QStringView line, bool withDate)
{
    if (!starts_with_clock_field(line))
        return line.toString();
    QString out;
    out.reserve(line.size());
    if (withDate) {
        out += line.left(10);
        out += QLatin1Char(' ');
    }
    out += line.mid(11, 12);
    out += QLatin1String("  ");
    const QStringView rest = line.mid(clockFieldLength);
    out += rest.mid(seconds_field_length(rest));
    return out;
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

namespace
{

bool digits_at(QStringView text, qsizetype at, int count)
{
    if (at + count > text.size())
        return false;
    for (qsizetype i = at; i < at + count; ++i) {
        if (!text[i].isDigit())
            return false;
    }
    return true;
}

// "yyyy-MM-dd " and "HH:MM:SS.mmm  " of the time of day at `at`.
qsizetype date_length(QStringView line, qsizetype at)
{
    const bool date = digits_at(line, at, 4) && line.mid(at + 4).startsWith(u'-') &&
                      digits_at(line, at + 5, 2) && line.mid(at + 7).startsWith(u'-') &&
                      digits_at(line, at + 8, 2) && line.mid(at + 10).startsWith(u' ');
    return date ? 11 : 0;
}

qsizetype clock_length(QStringView line, qsizetype at)
{
    const bool clock = digits_at(line, at, 2) && line.mid(at + 2).startsWith(u':') &&
                       digits_at(line, at + 3, 2) && line.mid(at + 5).startsWith(u':') &&
                       digits_at(line, at + 6, 2) && line.mid(at + 8).startsWith(u'.') &&
                       digits_at(line, at + 9, 3) && line.mid(at + 12).startsWith(u"  ");
    return clock ? 14 : 0;
}

} // namespace

std::optional<EntryLine> read_entry_line(QStringView line)
{
    qsizetype at = 0;
    if (starts_with_clock_field(line)) {
        at = clockFieldLength;
    } else {
        at += date_length(line, at);
        at += clock_length(line, at);
    }
    at += seconds_field_length(line.mid(at));
    const QStringView rest = line.mid(at);
    if (rest.startsWith(u"sent:     "))
        return EntryLine{EntryLine::Sent, at + 10};
    if (rest.startsWith(u"received: "))
        return EntryLine{EntryLine::Received, at + 10};
    return std::nullopt;
}

QByteArray line_bytes(const QString &bufferLine)
{
    // Where the log ended a line that the bytes did not, the LF is the
    // log's.
    const qsizetype n = bufferLine.size();
    const auto markAt = [&bufferLine](qsizetype i) {
        return i >= 0 && bufferLine[i].unicode() == bytetext::noLineEnd &&
               bytetext::is_escape_at(bufferLine, i);
    };
    if (bufferLine.endsWith(QLatin1Char('\n')) && markAt(n - 2))
        return bytetext::to_bytes(QStringView(bufferLine).chopped(2));
    if (bufferLine.endsWith(QLatin1String("\r\n")) && markAt(n - 3))
        return bytetext::to_bytes(QStringView(bufferLine).chopped(3)) + '\r';
    // An entry that holds an LAI frame ending in a lone CR got an LF from
    // the log, wherever in it the frame lies: the same question asked of its
    // bytes when it was written tells which LF is the log's.
    if (bufferLine.endsWith(QLatin1Char('\n'))) {
        if (const auto entry = read_entry_line(bufferLine)) {
            const QStringView bytes = QStringView(bufferLine).mid(entry->bytesAt).chopped(1);
            if (has_lone_cr_frame_end(bytes))
                return bytetext::to_bytes(QStringView(bufferLine).chopped(1));
        }
    }
    return bytetext::to_bytes(bufferLine);
}

QString hex_bytes(const QByteArray &bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (!out.isEmpty())
            out += QLatin1Char(' ');
        out += QLatin1Char(hex[byte >> 4]);
        out += QLatin1Char(hex[byte & 0x0f]);
    }
    return out;
}

QString raw_line(const QString &bufferLine)
{
    return byte_literal(line_bytes(bufferLine));
}

QString hex_line(const QString &bufferLine)
{
    // The entry's time and direction are text (ASCII: as many bytes as
    // characters); its bytes follow in hex.
    if (const std::optional<EntryLine> entry = read_entry_line(bufferLine))
        return bufferLine.left(entry->bytesAt) +
               hex_bytes(line_bytes(bufferLine).mid(entry->bytesAt));
    QString text = bytetext::shown(bufferLine);
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return text;
}

QString render_view_line(const QString &text, bool broken, bool raw, const RenderOptions &options,
                         const PlainValueHook &plainValue)
{
    QString line;
    if (options.hex) {
        // The empty line after the last buffer line.
        if (!broken)
            return QString();
        line = hex_line(text);
    } else if (raw) {
        if (!broken)
            return QString();
        line = raw_line(text);
    } else {
        line = bytetext::shown(text);
    }
    // A time field is taken out within its line; it never swallows a line
    // break.
    if (!options.timestamps)
        line.remove(timestampPattern());
    // A frame is decoded when it ends its line, that is a break follows.
    if (options.plainValue && !options.hex && plainValue && broken) {
        line = plainValue(line + QLatin1Char('\n'));
        line.chop(1);
    }
    return line;
}
