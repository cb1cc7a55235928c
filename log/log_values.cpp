/*
 * Turns the lines of a communication log into plotted values and response-time statistics.
 * update() reads the view's completed lines in batches and hands each to take_line, which pairs
 * each sent frame with the next received line that does not name another command, counts answers
 * and timeouts per command kind, and pushes values decoded from answers into per-variable series.
 * Times are mapped onto a chart axis that keeps growing when the log's clock falls back. Series
 * keep their points in compact columns with per-block summaries, which decimate() and
 * drawn_value() read to draw many points; the remaining helpers parse stamped lines, decode PB and
 * PP answers and format the response table.
 */
#include "log/log_values.h"

#include "log/commlog.h"
#include "protocol/PBDefinitions.h"
#include "protocol/answer.h"
#include "protocol/plain_value.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{

// The PP command strings, what each one is, and the unit and LSB of its
// parameter. Switches carry no unit and are not plotted, like PB values
// without one.
struct PpQuantity {
    const char *command;
    const char *title;
    const char *unit;
    double lsb;
    bool commanded; // set by the operator, not measured
};
// pp_prefix takes the longest command that fits, so row order does not choose between SP and SP2
// or PK and PKRS; rows with an empty unit give kinds but no values.
const PpQuantity ppQuantities[] = {
    {"SP", "setpoint", "°C", 0.01, true},
    {"SP2", "second setpoint", "°C", 0.01, true},
    {"LL", "minimum setpoint", "°C", 0.01, true},
    {"LH", "maximum setpoint", "°C", 0.01, true},
    {"AA", "upper alarm temperature", "°C", 0.01, true},
    {"AI", "lower alarm temperature", "°C", 0.01, true},
    {"TI", "internal temperature", "°C", 0.01, false},
    {"TE", "process temperature", "°C", 0.01, false},
    {"TM", "temperature control mode", "", 1, true},
    {"CA", "", "", 1, true},
    {"KL", "console lock", "", 1, true},
    {"WD1", "watchdog (fault)", "s", 1, true},
    {"WD2", "watchdog (second setpoint)", "s", 1, true},
    {"PKRS", "potential-free contact release", "", 1, true},
    {"PK", "potential-free contact", "", 1, true},
};

bool is_digit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool is_upper_hex(QChar c)
{
    return is_digit(c) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

bool is_hex(QChar c)
{
    return is_upper_hex(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
}

int hex_value(QChar c)
{
    const char16_t u = c.unicode();
    // Expects a character that is_hex accepts: '7' gives 7, 'c' and 'C' both give 12.
    if (u <= u'9')
        return u - u'0';
    return (u >= u'a' ? u - u'a' : u - u'A') + 10;
}

// The PP command string that the text begins with, directly followed by
// one of `next`; the longest one where several fit ("SP2" over "SP").
const PpQuantity *pp_prefix(QStringView text, QStringView next)
{
    const PpQuantity *found = nullptr;
    qsizetype foundLength = 0;
    for (const PpQuantity &q : ppQuantities) {
        const auto length = qsizetype(std::strlen(q.command));
        // Skips commands no longer than one already found, and text that ends right at the
        // command, since a character from `next` must follow. Example: "PKRS?" with next "?@&! "
        // fails PK (followed by 'R') and fits PKRS.
        if (length <= foundLength || text.size() <= length ||
            !text.startsWith(QLatin1String(q.command)) || !next.contains(text.at(length)))
            continue;
        found = &q;
        foundLength = length;
    }
    return found;
}

// A Z1 parameter: "+" or "-" and exactly five digits.
std::optional<int> z1_value(QStringView text)
{
    // Example: "+02500" gives 2500, "-00150" gives -150; "+2500" and "2500" are rejected.
    if (text.size() != 6 || (text[0] != QLatin1Char('+') && text[0] != QLatin1Char('-')))
        return std::nullopt;
    int n = 0;
    for (qsizetype i = 1; i < 6; ++i) {
        if (!is_digit(text[i]))
            return std::nullopt;
        n = n * 10 + (text[i].unicode() - u'0');
    }
    return text[0] == QLatin1Char('-') ? -n : n;
}

// The time field at the start of a line: an optional minus, digits, a point
// and three digits. Returns the seconds and where the field ends.
std::optional<double> time_field(QStringView line, qsizetype *end)
{
    qsizetype i = 0;
    const qsizetype size = line.size();
    const bool negative = i < size && line[i] == QLatin1Char('-');
    if (negative)
        ++i;
    const qsizetype digitsFrom = i;
    qint64 whole = 0;
    // At most 15 digits keep whole * 1000 + thousandths inside qint64; a 16th digit stops the loop
    // and then fails the point test.
    while (i < size && is_digit(line[i]) && i - digitsFrom < 15)
        whole = whole * 10 + (line[i++].unicode() - u'0');
    // Example: "12.345 sent:" gives whole 12, thousandths 345 and end 6.
    if (i == digitsFrom || i + 4 > size || line[i] != QLatin1Char('.'))
        return std::nullopt;
    int thousandths = 0;
    for (qsizetype k = i + 1; k < i + 4; ++k) {
        if (!is_digit(line[k]))
            return std::nullopt;
        thousandths = thousandths * 10 + (line[k].unicode() - u'0');
    }
    *end = i + 4;
    // Whole thousandths divided once: the double nearest the written number.
    const double seconds = double(whole * 1000 + thousandths) / 1000.0;
    return negative ? -seconds : seconds;
}

qsizetype nearest_rank(std::size_t count, int percent)
{
    // The smallest rank that has at least `percent` of the times at or
    // below it.
    const std::size_t rank = (count * std::size_t(percent) + 99) / 100;
    // Example: 20 times at 95 % give rank (1900 + 99) / 100 = 19, index 18; a single time gives
    // index 0.
    return qsizetype(std::max<std::size_t>(rank, 1) - 1);
}

// PB, then LAI, then PP, then the rest; by name within each.
int kind_group(const QString &kind)
{
    // The group number orders the response table; names starting alike fall into one group.
    if (kind == QLatin1String("PB read"))
        return 0;
    if (kind == QLatin1String("PB write"))
        return 1;
    if (kind.startsWith(QLatin1String("LAI")))
        return 2;
    if (kind.startsWith(QLatin1String("PP")))
        return 3;
    return 4;
}

const QString timeoutText = QStringLiteral("timeout occurred");

} // namespace

std::optional<StampedLine> parse_stamped_line(QStringView line)
{
    // The clock field is optional and stripped first, so the relative time field must then start
    // the line.
    const std::optional<WallTime> wall = parse_clock_field(line);
    if (wall)
        line = line.mid(clockFieldLength);
    qsizetype i = 0;
    const std::optional<double> seconds = time_field(line, &i);
    if (!seconds)
        return std::nullopt;
    // At least one blank must separate the time field from the kind; without it the line is not
    // stamped.
    const qsizetype spaces = i;
    while (i < line.size() && line[i] == QLatin1Char(' '))
        ++i;
    if (i == spaces)
        return std::nullopt;
    StampedLine stamped;
    stamped.seconds = *seconds;
    stamped.wall = wall;
    const QStringView rest = line.mid(i);
    // i counts within line, and rest starts at i, so adding the keyword's length steps past it.
    if (rest.startsWith(u"sent:")) {
        // "sent:" and five blanks; a frame never starts with a blank.
        i += 5;
        while (i < line.size() && line[i] == QLatin1Char(' '))
            ++i;
        stamped.kind = StampedLine::Sent;
    } else if (rest.startsWith(u"received:")) {
        // "received:" and one blank; the answer follows as it came.
        i += 9;
        // Only one blank is skipped, so blanks that belong to the answer stay in its text.
        if (i < line.size() && line[i] == QLatin1Char(' '))
            ++i;
        stamped.kind = StampedLine::Received;
    } else {
        return std::nullopt;
    }
    stamped.text = line.mid(i);
    return stamped;
}

std::optional<AnswerValue> answer_value(QStringView answer)
{
    // Sizes 8 and 12 are "{S", two address digits and four or eight value digits; the address must
    // be upper-case hex, the value may be either case.
    if (answer.startsWith(u"{S")) {
        // "{S", the address in upper-case hex, four or eight hex digits.
        if (answer.size() != 8 && answer.size() != 12)
            return std::nullopt;
        if (!is_upper_hex(answer[2]) || !is_upper_hex(answer[3]))
            return std::nullopt;
        const QStringView value = answer.mid(4);
        if (!std::all_of(value.begin(), value.end(), is_hex))
            return std::nullopt;
        // The address is the two hex digits read as one byte.
        const PBCommand *row = find_pb_command(hex_value(answer[2]) * 16 + hex_value(answer[3]));
        // Rows without a unit are not plotted, like PB values that carry none.
        if (!row || row->unit[0] == '\0')
            return std::nullopt;
        const std::optional<PlainValueParts> parts = plain_value_parts(*row, value);
        if (!parts)
            return std::nullopt;
        return AnswerValue{QString::fromUtf8(row->name), QString::fromUtf8(row->displayname),
                           QString::fromUtf8(row->unit), double(parts->steps) * parts->step,
                           parts->steps, parts->step,
                           // What can be written is what the operator sets.
                           !row->readonly};
    }
    // "SP +02500", and the telegram "TI +02350".
    const PpQuantity *pp = pp_prefix(answer, u" ");
    // The command must be followed by a blank; switches, whose unit is empty, give no value.
    if (!pp || pp->unit[0] == '\0')
        return std::nullopt;
    // Example: "SP +02500" leaves "+02500", so 2500 steps of 0.01 give 25 °C.
    const std::optional<int> z1 = z1_value(answer.mid(qsizetype(std::strlen(pp->command)) + 1));
    if (!z1)
        return std::nullopt;
    return AnswerValue{QString::fromLatin1(pp->command),
                       QString::fromUtf8(pp->title),
                       QString::fromUtf8(pp->unit),
                       *z1 * pp->lsb,
                       *z1,
                       pp->lsb,
                       pp->commanded};
}

QString command_kind(QStringView frame)
{
    if (frame.startsWith(u"{")) {
        // After "{" and three more characters comes the value: all '*' is a read request, anything
        // else, empty included, a write.
        const QStringView value = frame.mid(4);
        const bool request =
            !value.isEmpty() &&
            std::all_of(value.begin(), value.end(), [](QChar c) { return c == QLatin1Char('*'); });
        return request ? QStringLiteral("PB read") : QStringLiteral("PB write");
    }
    if (frame.startsWith(u"[")) {
        // An LAI frame is named by the letter at index 4, when there is one.
        if (frame.size() > 4 && frame[4].isLetter())
            return QStringLiteral("LAI ") + frame[4];
        return QStringLiteral("LAI");
    }
    // The character after the command is kept in the name unless it is a blank: "SP?" gives "PP
    // SP?", "SP +02500" gives "PP SP".
    if (const PpQuantity *pp = pp_prefix(frame, u"?@&! ")) {
        const QChar sign = frame.at(qsizetype(std::strlen(pp->command)));
        return QStringLiteral("PP ") + QLatin1String(pp->command) +
               (sign == QLatin1Char(' ') ? QString() : QString(sign));
    }
    return QStringLiteral("other");
}

QString response_ms_text(double seconds)
{
    // Logged times are whole milliseconds; only a median of two may end in
    // a half.
    const qint64 tenths = std::llround(seconds * 10000);
    // Example: 0.0125 s is 125 tenths and shows "12.5"; 0.012 s is 120 and shows "12".
    if (tenths % 10 == 0)
        return QString::number(tenths / 10);
    return QString::number(double(tenths) / 10, 'f', 1);
}

QString response_table_text(const std::vector<ResponseSummary> &rows)
{
    const QStringList header = {QStringLiteral("command"),  QStringLiteral("count"),
                                QStringLiteral("answered"), QStringLiteral("timeouts"),
                                QStringLiteral("min ms"),   QStringLiteral("median ms"),
                                QStringLiteral("95 % ms"),  QStringLiteral("max ms")};
    std::vector<QStringList> table{header};
    // A kind with no answers shows "-" in every time column.
    const auto ms = [](const ResponseSummary &row, double seconds) {
        return row.answered > 0 ? response_ms_text(seconds) : QStringLiteral("-");
    };
    for (const ResponseSummary &row : rows)
        table.push_back({row.kind, QString::number(row.count), QString::number(row.answered),
                         QString::number(row.timeouts), ms(row, row.min), ms(row, row.median),
                         ms(row, row.p95), ms(row, row.max)});
    // Each column is as wide as its widest cell, header included.
    std::vector<qsizetype> widths(header.size(), 0);
    for (const QStringList &cells : table)
        for (qsizetype c = 0; c < cells.size(); ++c)
            widths[std::size_t(c)] = std::max(widths[std::size_t(c)], cells[c].size());
    QString text;
    for (const QStringList &cells : table) {
        QString line;
        // Right-justifying to width + 2 puts two blanks before each figure column.
        for (qsizetype c = 0; c < cells.size(); ++c) {
            const qsizetype width = widths[std::size_t(c)];
            // The command left, the figures right.
            line += c == 0 ? cells[c].leftJustified(width) : cells[c].rightJustified(width + 2);
        }
        text += line + QLatin1Char('\n');
    }
    return text;
}

// --- reading the log ---------------------------------------------------------

bool LogValues::update(const CommLog &log, qsizetype maxLines)
{
    bool changed = false;
    const quint64 generation = log.generation();
    if (!readAny || generation != readGeneration) {
        if (readAny)
            changed = true;
        clear();
        readAny = true;
        readGeneration = generation;
    }
    // The last line of the view is still open: its entry may go on.
    const qsizetype complete = log.line_count(false) - 1;
    // A maxLines of zero or less reads every complete line.
    qsizetype budget = maxLines > 0 ? maxLines : complete;
    constexpr qsizetype chunk = 4096;
    while (nextLine < complete && budget > 0) {
        // Each batch is at most 4096 lines, fewer near the end or when the budget runs low.
        const qsizetype count = std::min({chunk, complete - nextLine, budget});
        const std::vector<CommLog::Line> lines =
            log.lines(false, false, nextLine, count, LogTimes::Stored);
        // Only answers need the relative log: the batch's relative lines are
        // read once, when the first answer asks.
        std::vector<CommLog::Line> relatives;
        bool relativesRead = false;
        std::size_t i = 0;
        // Taking stops at the first line whose broken flag is false; that line and those after it
        // are read again on a later update.
        for (; i < lines.size() && lines[i].broken; ++i) {
            // i is captured by value, so each line asks for the relative line at its own index of
            // the same batch.
            take_line(lines[i].text, [&, i] {
                if (!relativesRead) {
                    relatives = log.lines(false, true, nextLine, count);
                    relativesRead = true;
                }
                // A relative batch shorter than the stored one gives an empty line, which
                // take_line treats as having no relative time.
                return i < relatives.size() ? relatives[i].text : QString();
            });
        }
        nextLine += qsizetype(i);
        budget -= qsizetype(i);
        changed = changed || i > 0;
        // A batch stopped early ends the update, so no later batch skips the line it stopped at.
        if (i < std::size_t(count))
            break;
    }
    return changed;
}

qsizetype LogValues::lines_behind(const CommLog &log) const
{
    // After a generation change every complete line counts as behind.
    if (!readAny || log.generation() != readGeneration)
        return log.line_count(false) - 1;
    return log.line_count(false) - 1 - nextLine;
}

void LogValues::clear()
{
    *this = LogValues();
}

void LogValues::add_line(QStringView line, QStringView relativeLine)
{
    take_line(line, [relativeLine] { return relativeLine.toString(); });
}

template <typename Relative> void LogValues::take_line(QStringView line, Relative &&relative)
{
    ++linesRead;
    const std::optional<StampedLine> stamped = parse_stamped_line(line);
    // A line with no time field ends any wait; only the timeout message also counts one for the
    // pending kind, and blank lines change nothing.
    if (!stamped) {
        // A message ends the wait for an answer; only the timeout counts.
        if (starts_with_clock_field(line))
            line = line.mid(clockFieldLength);
        const QStringView text = line.trimmed();
        if (text.isEmpty())
            return;
        if (pending && text == timeoutText)
            ++kinds[pendingKind].timeouts;
        pending = false;
        return;
    }

    // A sent frame starts a new wait, replacing one still pending without counting it as answered
    // or timed out.
    if (stamped->kind == StampedLine::Sent) {
        chart_time(stamped->seconds);
        const std::size_t kind = kind_index(command_kind(stamped->text));
        ++kinds[kind].count;
        pending = true;
        pendingKind = kind;
        pendingTime = stamped->seconds;
        pendingFrame = stamped->text.toString();
        return;
    }

    // A received line is timed only when a frame waits and answer_role does not say it names
    // another command; it is plotted either way.
    double arrival = stamped->seconds;
    // What names another command (a telegram, a late answer) while this one
    // waits is no answer.
    if (pending && answer_role(stamped->text.toLatin1(), pendingFrame) != AnswerRole::Another) {
        qsizetype end = 0;
        const QString relativeLine = relative();
        const std::optional<double> relativeTime =
            relativeLine.isEmpty() ? std::nullopt : time_field(relativeLine, &end);
        double response;
        // Example: sent at 10.000, received at 10.045; a relative field of 0.045 is taken as is,
        // while one equal to 10.045 falls through to the difference, also 0.045.
        if (relativeTime && *relativeTime != stamped->seconds) {
            // The relative log holds the link's own response time.
            response = *relativeTime;
        } else if (stamped->seconds + restartStep >= pendingTime) {
            // A small fall of the clock within restartStep gives a response of 0, not a negative
            // one.
            response = std::max(0.0, stamped->seconds - pendingTime);
        } else {
            // A saved relative log: the answer carries its response time.
            response = stamped->seconds;
            // A received time far below the sent one is itself the response: sent 10.000, received
            // 0.045 gives arrival 10.045.
            arrival = pendingTime + response;
        }
        // Kept as whole milliseconds, capped at the largest qint32: 0.0456 s is kept as 46.
        kinds[pendingKind].times.push_back(qint32(
            std::min<qint64>(std::llround(response * 1000), std::numeric_limits<qint32>::max())));
        pending = false;
    }
    // Each received line advances the chart clock, even one that is not timed.
    const double at = chart_time(arrival);
    // Only answers that answer_value decodes, PB with a unit or PP with a unit, add a point.
    if (const std::optional<AnswerValue> value = answer_value(stamped->text)) {
        Series &series = series_for(*value);
        series.points.push(at, value->steps, value->step);
        // The clock column stays one entry per point and uses the point's time after its rounding
        // to milliseconds.
        series.clocks.push(series.points.time(series.points.size() - 1), stamped->wall);
    }
}

double LogValues::chart_time(double seconds)
{
    // The first time opens segment 0 with offset 0, so chart time equals log time until a restart.
    if (segments.empty()) {
        segments.push_back({seconds, 0});
        lastLogTime = lastChartTime = seconds;
        return seconds;
    }
    // A fall of more than restartStep is a restart: the new segment starts at the last chart time
    // plus the new log time. Example: 100, 101, then 5 gives a segment starting at 106 with offset
    // 101.
    if (seconds < lastLogTime - restartStep)
        segments.push_back({lastChartTime + seconds, lastChartTime});
    // A smaller fall is held at the last chart time, so chart times never decrease.
    const double at = std::max(lastChartTime, seconds + segments.back().offset);
    lastLogTime = seconds;
    lastChartTime = at;
    return at;
}

Series &LogValues::series_for(const AnswerValue &value)
{
    // Few series, so a look along them beats any index.
    for (Series &series : allSeries) {
        // Series are matched by variable name; a new one starts with empty columns.
        if (series.variable == value.variable)
            return series;
    }
    allSeries.push_back(Series{value.variable, value.title, value.unit, {}, {}, value.commanded});
    return allSeries.back();
}

std::size_t LogValues::kind_index(const QString &kind)
{
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i].name == kind)
            return i;
    }
    // Kinds are only appended, so the index kept in pendingKind stays valid.
    kinds.push_back(Kind{kind, 0, 0, {}});
    return kinds.size() - 1;
}

std::vector<ResponseSummary> LogValues::response_times() const
{
    std::vector<ResponseSummary> rows;
    for (const Kind &kind : kinds) {
        ResponseSummary row;
        row.kind = kind.name;
        row.count = kind.count;
        row.answered = qint64(kind.times.size());
        row.timeouts = kind.timeouts;
        // Example: 10, 20, 30 and 40 ms give median 25 ms and a 95 % time at index 3, 40 ms.
        if (!kind.times.empty()) {
            std::vector<qint32> sorted = kind.times;
            std::sort(sorted.begin(), sorted.end());
            const auto seconds = [](qint32 ms) { return ms / 1000.0; };
            row.min = seconds(sorted.front());
            // The usual median: with an even count, the mean of the two
            // middle times.
            const std::size_t middle = sorted.size() / 2;
            // The times were stored as whole milliseconds, so each is divided by 1000 again.
            row.median = sorted.size() % 2 == 1
                             ? seconds(sorted[middle])
                             : (seconds(sorted[middle - 1]) + seconds(sorted[middle])) / 2;
            row.p95 = seconds(sorted[std::size_t(nearest_rank(sorted.size(), 95))]);
            row.max = seconds(sorted.back());
        }
        rows.push_back(row);
    }
    // Rows sort by group first, then by name within a group.
    std::sort(rows.begin(), rows.end(), [](const ResponseSummary &a, const ResponseSummary &b) {
        const int ga = kind_group(a.kind);
        const int gb = kind_group(b.kind);
        return ga != gb ? ga < gb : a.kind < b.kind;
    });
    return rows;
}

std::vector<double> LogValues::restarts() const
{
    std::vector<double> out;
    // Segment 0 is the log's start, not a restart.
    for (std::size_t i = 1; i < segments.size(); ++i)
        out.push_back(segments[i].chartStart);
    return out;
}

double LogValues::log_time(double chartTime) const
{
    if (segments.empty())
        return chartTime;
    // Inverts chart_time: the last segment starting at or before chartTime gives the offset, and a
    // time before every segment uses the first. Example: segment {106, 101} maps chart 107 to log
    // 6.
    auto it = std::upper_bound(segments.begin(), segments.end(), chartTime,
                               [](double t, const Segment &s) { return t < s.chartStart; });
    if (it != segments.begin())
        --it;
    return chartTime - it->offset;
}

std::optional<double> drawn_value(const Series &series, double t,
                                  const std::vector<double> &restarts)
{
    const PointColumn &points = series.points;
    // No value before the first point.
    const std::size_t after = points.upper_bound(t);
    if (after == 0)
        return std::nullopt;
    const std::size_t k = after - 1;
    const double held = points.value(k);
    // Commanded values hold until the next point, and the last point holds on.
    if (series.commanded || after == points.size())
        return held;
    const double t0 = points.time(k);
    const double t1 = points.time(after);
    // A restart after the point and at or before the next: no line joins them.
    const auto restart = std::upper_bound(restarts.begin(), restarts.end(), t0);
    // A restart in (t0, t1] breaks the line, so the value holds.
    if (restart != restarts.end() && *restart <= t1)
        return held;
    // Two points at one time would divide by zero.
    if (!(t1 > t0))
        return held;
    // Example: points (10, 20) and (20, 30) give 25 at t 15.
    return held + (points.value(after) - held) * (t - t0) / (t1 - t0);
}

// --- drawing many points -----------------------------------------------------

namespace
{

// Points [at, end) over `columns` equal columns of [from, to]: `time(i)` and
// `value(i)` read a point, `minMax(a, b)` the extremes of points [a, b).
template <typename Time, typename Value, typename MinMax>
std::vector<DecimatedColumn> decimate_points(std::size_t at, std::size_t end, double from,
                                             double to, int columns, Time time, Value value,
                                             MinMax minMax)
{
    std::vector<DecimatedColumn> out;
    const auto column_of = [from, to, columns](double t) {
        // Example: from 0 to 10 in 5 columns, t 3.9 lands in column 1, and t 10 in 5, clamped to
        // 4.
        return std::min(columns - 1, int((t - from) * columns / (to - from)));
    };
    // Times must rise, so each column's points are one run.
    while (at < end) {
        // The column's points end where the column changes: found by
        // galloping and halving, so a column costs the logarithm of its
        // points and the points themselves are only compared.
        const int column = column_of(time(at));
        // Galloping doubles the step while the point at low + step - 1 is still in the column;
        // afterwards every point before low is in it.
        std::size_t low = at + 1;
        std::size_t step = 1;
        while (low + step <= end && column_of(time(low + step - 1)) == column) {
            low += step;
            step *= 2;
        }
        // The column's end lies in [low, high]; halving finds the first point of a later column.
        std::size_t high = std::min(low + step - 1, end);
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (column_of(time(middle)) == column)
                low = middle + 1;
            else
                high = middle;
        }
        const std::pair<double, double> extremes = minMax(at, low);
        // Each column keeps its first and last values and its extremes, so a drawing can join
        // columns and span their range.
        out.push_back({column, value(at), value(low - 1), extremes.first, extremes.second});
        at = low;
    }
    return out;
}

} // namespace

std::vector<DecimatedColumn> decimate(const std::vector<double> &times,
                                      const std::vector<double> &values, double from, double to,
                                      int columns)
{
    if (columns <= 0 || !(to > from) || times.empty())
        return {};
    const double *const t = times.data();
    const double *const v = values.data();
    // Only points with times in [from, to] are used; times must be sorted in rising order.
    const auto at = std::size_t(std::lower_bound(times.begin(), times.end(), from) - times.begin());
    const auto end = std::size_t(std::upper_bound(times.begin() + qsizetype(at), times.end(), to) -
                                 times.begin());
    // The extremes of a column are found by reading every value in it.
    return decimate_points(
        at, end, from, to, columns, [t](std::size_t i) { return t[i]; },
        [v](std::size_t i) { return v[i]; },
        [v](std::size_t a, std::size_t b) {
            double lowest = v[a];
            double highest = v[a];
            for (std::size_t k = a + 1; k < b; ++k) {
                lowest = v[k] < lowest ? v[k] : lowest;
                highest = v[k] > highest ? v[k] : highest;
            }
            return std::make_pair(lowest, highest);
        });
}

// --- the compact column ------------------------------------------------------

void ClockColumn::push(double time, const std::optional<WallTime> &wall)
{
    // Each block of points keeps one difference between wall clock and chart milliseconds and one
    // UTC offset, from its first point that has a wall time.
    if (count % blockPoints == 0) {
        blockBase.push_back(unset);
        blockOffset.push_back(0);
    }
    ++count;
    if (!wall) {
        changes.push_back(none);
        return;
    }
    // Example: a wall clock 5000 ms ahead of the chart time gives a difference of 5000; a later
    // point 5040 ahead stores a change of 40.
    const qint64 difference = wall->msecs - std::llround(time * 1000);
    if (blockBase.back() == unset) {
        blockBase.back() = difference;
        blockOffset.back() = wall->offsetSeconds;
    }
    const qint64 change = difference - blockBase.back();
    // A change out of range or a different UTC offset marks the point odd and keeps its whole wall
    // time, keyed by its index.
    if (wall->offsetSeconds == blockOffset.back() && change > odd && change <= 127) {
        changes.push_back(qint8(change));
    } else {
        changes.push_back(odd);
        oddClocks.emplace(count - 1, *wall);
    }
}

std::optional<WallTime> ClockColumn::at(std::size_t i, double time) const
{
    const qint8 change = changes[i];
    if (change == none)
        return std::nullopt;
    if (change == odd)
        return oddClocks.at(i);
    // The wall time is rebuilt from the point's chart time, its block's base and its change.
    const std::size_t block = i / blockPoints;
    return WallTime{std::llround(time * 1000) + blockBase[block] + change, blockOffset[block]};
}

std::size_t ClockColumn::memory() const
{
    // Each odd clock is counted at its size plus 32 bytes.
    return changes.size() + blockBase.size() * (sizeof(qint64) + sizeof(qint32)) +
           oddClocks.size() * (sizeof(WallTime) + 32);
}

void PointColumn::push(double time, qint64 pointSteps, double step)
{
    // Times are kept as milliseconds from the block's first point, in a quint32 below oddTime.
    const auto ms = qint64(std::llround(time * 1000));
    const double value = double(pointSteps) * step;
    if (count % blockPoints == 0) {
        blockFirstMs.push_back(ms);
        blockMin.push_back(value);
        blockMax.push_back(value);
    }
    const qint64 offset = ms - blockFirstMs.back();
    // Example: block first at 12000 ms, a point at 12.345 s stores 345; a point before the block's
    // first stores oddTime and its whole milliseconds, keyed by its index.
    if (offset >= 0 && offset < qint64(oddTime)) {
        offsets.push_back(quint32(offset));
    } else {
        offsets.push_back(oddTime);
        oddTimes.emplace(count, ms);
    }
    // The block's min and max let min_max skip whole blocks.
    blockMin.back() = std::min(blockMin.back(), value);
    blockMax.back() = std::max(blockMax.back(), value);
    // Each distinct step gets one table entry and points keep its index in one byte; a new step is
    // appended while the table has fewer than oddValue entries.
    auto kind =
        std::size_t(std::find(stepTable.begin(), stepTable.end(), step) - stepTable.begin());
    if (kind == stepTable.size() && kind < oddValue)
        stepTable.push_back(step);
    // A step the table cannot hold, or steps outside qint32, keep the whole value, keyed by the
    // point's index, with steps 0.
    if (kind < oddValue && pointSteps >= std::numeric_limits<qint32>::min() &&
        pointSteps <= std::numeric_limits<qint32>::max()) {
        steps.push_back(qint32(pointSteps));
        stepIndex.push_back(quint8(kind));
    } else {
        steps.push_back(0);
        stepIndex.push_back(oddValue);
        oddValues.emplace(count, value);
    }
    // The count rises last, so the odd maps above use this point's index.
    ++count;
}

double PointColumn::time(std::size_t i) const
{
    const quint32 offset = offsets[i];
    // An odd time is read from the map, any other from the block's first plus its offset.
    const qint64 ms =
        offset == oddTime ? oddTimes.at(i) : blockFirstMs[i / blockPoints] + qint64(offset);
    return double(ms) / 1000.0;
}

double PointColumn::value(std::size_t i) const
{
    const quint8 kind = stepIndex[i];
    return kind == oddValue ? oddValues.at(i) : double(steps[i]) * stepTable[kind];
}

std::size_t PointColumn::lower_bound(double t) const
{
    // Times rise, so halving finds the first point at or after t.
    std::size_t low = 0;
    std::size_t high = count;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (time(middle) < t)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

std::size_t PointColumn::upper_bound(double t) const
{
    std::size_t low = 0;
    std::size_t high = count;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        // The first point after t; equal times stay below it.
        if (time(middle) <= t)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

std::pair<double, double> PointColumn::min_max(std::size_t from, std::size_t to) const
{
    // from must name a point, before to.
    double low = value(from);
    double high = low;
    std::size_t i = from;
    while (i < to) {
        // Only a whole block inside [from, to) is taken from its summary; points at the edges are
        // read one by one.
        if (i % blockPoints == 0 && i + blockPoints <= to) {
            // A whole block: its summary.
            low = std::min(low, blockMin[i / blockPoints]);
            high = std::max(high, blockMax[i / blockPoints]);
            i += blockPoints;
            continue;
        }
        const double v = value(i++);
        low = v < low ? v : low;
        high = v > high ? v : high;
    }
    return {low, high};
}

std::vector<double> PointColumn::values() const
{
    std::vector<double> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(value(i));
    return out;
}

std::size_t PointColumn::memory() const
{
    // Per block the first milliseconds, the min and the max are counted as three eight-byte
    // values.
    return offsets.size() * sizeof(quint32) + steps.size() * sizeof(qint32) + stepIndex.size() +
           blockFirstMs.size() * 3 * sizeof(double);
}

std::vector<DecimatedColumn> decimate(const PointColumn &points, double from, double to,
                                      int columns)
{
    // lower_bound and upper_bound give the points in [from, to], and min_max lets a column
    // covering whole blocks read only their summaries.
    if (columns <= 0 || !(to > from) || points.empty())
        return {};
    // A pixel column's extremes come from the blocks it covers.
    return decimate_points(
        points.lower_bound(from), points.upper_bound(to), from, to, columns,
        [&points](std::size_t i) { return points.time(i); },
        [&points](std::size_t i) { return points.value(i); },
        [&points](std::size_t a, std::size_t b) { return points.min_max(a, b); });
}
