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

// LAI frames end in a lone CR; when the text holds an LAI frame end ("[" and
// later two upper-case hex digits directly before a CR) one LF is appended
// so that the entry ends its line in the buffers and in saved files.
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

// The text the log view shows for one buffer, as plain text whose lines are
// joined by LF: in the view a CR LF pair, a lone CR and a lone LF each end a
// line.
QString render_log(const QString &buffer, const RenderOptions &options,
                   const PlainValueHook &plainValue = {});

// The raw rendering alone: one byte literal per buffer line.
QString render_raw(const QString &buffer);

// Redrawing only the end of the view. Rendering is local to buffer lines:
// the text rendered from a buffer equals the rendering of its part before a
// "safe cut" followed by the rendering of the rest. A safe cut is the start
// of the buffer, or a place right after an LF whose next character is
// neither white space nor "r" or "s", so that no time field can be removed
// across it.

// The last safe cut at or before `limit` in text, or -1 when there is none.
// `textIsStart` says that text begins the buffer, which makes 0 a cut.
qsizetype safe_cut(const QString &text, qsizetype limit, bool textIsStart);

// How to bring a view up to date after the buffer grew: keep the first
// `keep` characters of the view and append `tail`.
struct ViewUpdate {
    qsizetype keep = 0;
    QString tail;
};

// `chunk` is the end of the grown buffer and `oldEnd` where in it the
// buffer ended at the last redraw, whose view had `oldViewLength`
// characters. Empty when no safe cut lies in the chunk; then the whole view
// must be rendered again.
std::optional<ViewUpdate> update_view(const QString &chunk, qsizetype oldEnd, bool chunkIsStart,
                                      qsizetype oldViewLength, const RenderOptions &options,
                                      const PlainValueHook &plainValue = {});

// CR LF and lone CR become LF, as the view reads them.
QString to_view_text(const QString &text);

// Removes the time fields as the view does when "Timestamps" is unticked.
QString strip_timestamps(const QString &viewText);
