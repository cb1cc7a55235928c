#pragma once

#include <QByteArray>
#include <QString>

#include <QStringView>

#include <functional>
#include <optional>

// Pure functions behind the communication log: the line format of the
// buffers and the renderings of the log view. No widget is involved, so
// everything here is called directly by tests and benchmarks.

// The time field: fixed-point with three decimals, left-aligned and padded
// to ten characters; a longer number is written whole.
QString format_time_field(double seconds);

// LAI frames end in a lone CR; when the text holds the end of a frame that
// ends so (for LAI "[" and later two upper-case hex digits directly before a
// CR; the command sets' records say which) one LF is appended so that the
// entry ends its line in the buffers and in saved files.
QString lai_line_ending(const QString &text);

// "<time>  sent:     <frame>" and "<time>  received: <answer>", with the
// LAI line ending applied to the frame or answer. A received line always
// ends in LF: one is added where the answer has none.
QString sent_line(double seconds, const QString &frame);
QString received_line(double seconds, const QString &answer);

// --- the time of day ---------------------------------------------------------
//
// The journal, and a log saved with the time of day, put before the first
// line of each entry its clock field: the local time of the entry in ISO 8601
// with milliseconds and the offset from UTC, and two blanks:
// "2025-03-14T09:26:53.589+01:00  1.500       sent:     {M00****". The
// saved-log format is the same text without the clock fields.

// A moment of the wall clock: milliseconds since the epoch, and the offset of
// local time from UTC then.
struct WallTime {
    qint64 msecs = 0;
    int offsetSeconds = 0;

    bool operator==(const WallTime &other) const
    {
        return msecs == other.msecs && offsetSeconds == other.offsetSeconds;
    }
};

constexpr qsizetype clockFieldLength = 31;
// The clock field of a moment, with its two blanks.
QByteArray clock_field(const WallTime &wall);
// The clock field without its blanks, as a CSV or a status text shows it.
QString clock_text(const WallTime &wall);
// Whether a line starts with a clock field (all 31 characters of it).
bool starts_with_clock_field(const char *bytes, qint64 available);
bool starts_with_clock_field(QStringView line);
// The moment a line's clock field names, when it starts with one.
std::optional<WallTime> parse_clock_field(QStringView line);

// A line (or a raw buffer line) as it is shown with the time of day: its
// clock field becomes "HH:MM:SS.mmm", after the date ("2025-03-14 ") when
// `withDate`, and a sent or received line loses its seconds. A line without a
// clock field (one of a log saved without them) stays as it is.
QString time_of_day_line(QStringView line, bool withDate);

// The form Python's repr() gives for a bytes object: b'...' or b"...".
QString byte_literal(const QByteArray &bytes);

struct RenderOptions {
    bool timestamps = true;  // "Timestamps"
    bool raw = false;        // "Raw Data"
    bool plainValue = false; // "plain value"
    bool timeOfDay = false;  // "time of day", while "Timestamps" is ticked

    bool operator==(const RenderOptions &other) const
    {
        return timestamps == other.timestamps && raw == other.raw &&
               plainValue == other.plainValue && timeOfDay == other.timeOfDay;
    }
    bool operator!=(const RenderOptions &other) const { return !(*this == other); }
};

// Rewrites the view text when "plain value" is ticked; empty until a
// decoder is attached.
using PlainValueHook = std::function<QString(const QString &)>;

// The raw rendering of one buffer line (with its LF): its byte literal,
// showing the lone CR that an LAI entry really ended in.
QString raw_line(const QString &bufferLine);

// One line of the log view. `text` is the line's characters from the log
// (in the raw view the whole buffer line with its LF); `broken` says that a
// line break follows it in the view. The line becomes its byte literal when
// raw, loses its time fields when "Timestamps" is unticked, and gets its PB
// value when "plain value" is ticked and a frame ends it.
QString render_view_line(const QString &text, bool broken, bool raw, const RenderOptions &options,
                         const PlainValueHook &plainValue = {});
