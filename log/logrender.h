#pragma once

#include <QByteArray>
#include <QString>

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

// The form Python's repr() gives for a bytes object: b'...' or b"...".
QString byte_literal(const QByteArray &bytes);

struct RenderOptions {
    bool timestamps = true;  // "Timestamps"
    bool raw = false;        // "Raw Data"
    bool plainValue = false; // "plain value"

    bool operator==(const RenderOptions &other) const
    {
        return timestamps == other.timestamps && raw == other.raw && plainValue == other.plainValue;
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
