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
// The same of the exact bytes, as the log's text (byte_text.h): where the
// log adds an LF that no LAI frame asks for (a received line that ended
// without one; a frame sent with `endLine` that has none), the mark of a
// line end the log added stands before it.
QByteArray sent_entry(double seconds, QByteArrayView frame, bool endLine = false);
QByteArray received_entry(double seconds, QByteArrayView bytes);

// A line of the log as its writers wrote it (with its clock field, or in
// the time of day, or with its time field alone), read back: a sent or a
// received entry, and where its bytes start in the line. None for a
// message, script output or the further lines of an entry.
struct EntryLine {
    enum Kind { Sent, Received };
    Kind kind = Sent;
    qsizetype bytesAt = 0;
};
std::optional<EntryLine> read_entry_line(QStringView line);
// The bytes of a buffer line (with its LF) as they crossed the line:
// without an LF that only the log added (after an LAI frame's lone CR, or
// after bytes that ended no line), escaped bytes as they came.
QByteArray line_bytes(const QString &bufferLine);
// The bytes as two-digit upper-case hexadecimal numbers between single
// blanks: "54 49 0D 0A".
QString hex_bytes(const QByteArray &bytes);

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
    bool hex = false;        // "hex"

    // The raw and the hex view show a line of the log per LF (an entry's
    // lone CR is one of its bytes).
    bool byLf() const { return raw || hex; }

    bool operator==(const RenderOptions &other) const
    {
        return timestamps == other.timestamps && raw == other.raw &&
               plainValue == other.plainValue && timeOfDay == other.timeOfDay && hex == other.hex;
    }
    bool operator!=(const RenderOptions &other) const { return !(*this == other); }
};

// Rewrites the view text when "plain value" is ticked; empty until a
// decoder is attached.
using PlainValueHook = std::function<QString(const QString &)>;

// The raw rendering of one buffer line (with its LF): its byte literal,
// with an entry's bytes as they came (the lone CR that an LAI entry really
// ended in, no LF where the log only ended the line, a byte that is not
// text as \x and its value).
QString raw_line(const QString &bufferLine);
// The hex rendering of one buffer line (with its LF): an entry's time and
// direction as they stand, then its bytes in hex; any other line as text.
QString hex_line(const QString &bufferLine);

// One line of the log view. `text` is the line's characters from the log
// (in the raw and hex views the whole buffer line with its LF); `broken`
// says that a line break follows it in the view. The line becomes its byte
// literal when raw, or its bytes in hex when hex, loses its time fields
// when "Timestamps" is unticked, and gets its PB value when "plain value"
// is ticked and a frame ends it. A byte that is not text shows as U+FFFD
// in the text views.
QString render_view_line(const QString &text, bool broken, bool raw, const RenderOptions &options,
                         const PlainValueHook &plainValue = {});
