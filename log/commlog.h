#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class LogJournal;

// The communication log: one text buffer with its clock, under one lock.
//
// The buffer holds every entry with answers stamped at their arrival time
// (the absolute log). The relative log, where answers carry the link's
// response time instead, differs only in those time fields; it is rendered
// from the same buffer and the response times kept beside it. The buffer
// only grows until cleared or replaced. An index of line starts lets the
// view read any line without touching the rest. Safe to use from the GUI
// thread and a background loop at once.
class CommLog
{
public:
    // Seconds on a monotonic clock; replaceable so tests can drive time.
    using Clock = std::function<double()>;
    static double steadySeconds();

    explicit CommLog(Clock clock = &CommLog::steadySeconds);
    ~CommLog();
    CommLog(const CommLog &) = delete;
    CommLog &operator=(const CommLog &) = delete;

    // Appends a sent line when a command is given, then a received line when
    // an answer is given. A runtime of 0 means none was measured.
    void write_log(const std::optional<QString> &command, const std::optional<QString> &answer,
                   double runtime = 0);
    // Appends a received line without response time for text that arrived
    // `age` seconds ago, stamped with its arrival time (never before the
    // log's clock last started).
    void write_arrived(const QString &text, double age);
    // Appends text unchanged.
    void append_text(const QString &text);

    // The whole absolute or relative log, taken under the lock.
    QString snapshot(bool relative) const;

    // Text with its line index, made without the lock (for a file loaded
    // off the GUI thread) and then put in place at once.
    struct Content;
    static std::shared_ptr<Content> index_text(QString text);
    // The log becomes text; log times restart at zero.
    void replace(const QString &text);
    void replace(std::shared_ptr<Content> content);
    // The log becomes empty; the clock is left alone.
    void clear();
    // Log times restart at zero.
    void reset_time();

    // Current log time in seconds.
    double log_time() const;
    double start_time() const;
    double send_time() const;

    // --- reading lines for the view.
    //
    // The view's lines: normally the text split at each LF, CR LF and lone
    // CR; in the raw view one line per buffer line (split at LF only) and
    // an empty line after the last. There is always at least one line.

    // Changes whenever the log is cleared or replaced (not when it grows).
    quint64 generation() const;
    qsizetype line_count(bool raw) const;
    // The longest line so far, in characters of the buffer.
    qsizetype longest_line() const;

    // One line as the renderer takes it: the buffer's characters of the
    // line (raw: with its LF), with response times in place of arrival
    // times for the relative log, and whether a line break follows it.
    struct Line {
        QString text;
        bool broken = false;
    };
    // Lines [first, first + count) of the current generation; fewer at the
    // end.
    std::vector<Line> lines(bool raw, bool relative, qsizetype first, qsizetype count) const;

    // --- the journal: every entry also goes to it, as it is written.
    void set_journal(std::shared_ptr<LogJournal> journal);

private:
    void append(const QString &text);
    QString line_text(qsizetype start, qsizetype end, bool relative) const;

    Clock clock;
    mutable QMutex lock;
    std::shared_ptr<Content> content;
    double startTime = 0;
    double sendTime = 0;
    quint64 gen = 0;
    std::shared_ptr<LogJournal> journal;
};

struct CommLog::Content {
    QString text;
    // The time field of a received line whose relative time differs from
    // its arrival time: where it starts, how long it is, and the response
    // time that the relative log shows there. In order of offset.
    struct Stamp {
        qsizetype offset;
        qsizetype length;
        double relative;
    };
    std::vector<Stamp> stamps;
    // Offsets just after each LF (buffer lines), and just after each line
    // break of the view (LF, CR LF, lone CR).
    std::vector<qsizetype> lfEnds;
    std::vector<qsizetype> viewEnds;
    // The text ends in a CR that may yet be followed by LF; until then it
    // counts as a break of its own.
    bool crPending = false;
    qsizetype longest = 0;

    void append(const QString &more);
    qsizetype view_line_count() const;
};
