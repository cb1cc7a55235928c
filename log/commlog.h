#pragma once

#include <QMutex>
#include <QString>

#include <functional>
#include <optional>

// The two log buffers with their clock, under one lock.
//
// log_writer holds every entry with answers stamped at their arrival time;
// rellog_writer holds the same entries with answers stamped with the link's
// response time. Both only grow until cleared or replaced. Safe to use from
// the GUI thread and a background loop at once.
class CommLog
{
public:
    // Seconds on a monotonic clock; replaceable so tests can drive time.
    using Clock = std::function<double()>;
    static double steadySeconds();

    explicit CommLog(Clock clock = &CommLog::steadySeconds);

    // Appends a sent line when a command is given, then a received line when
    // an answer is given. A runtime of 0 means none was measured.
    void write_log(const std::optional<QString> &command, const std::optional<QString> &answer,
                   double runtime = 0);
    // Appends text to both buffers unchanged.
    void append_text(const QString &text);

    // A copy of one buffer, taken under the lock.
    QString snapshot(bool relative) const;

    // The end of one buffer from `from` on, with the buffer's size and
    // generation, taken together under the lock. Within one generation the
    // buffers only grow; clearing or replacing them starts a new one.
    struct Slice {
        QString text;
        qsizetype size = 0;
        quint64 generation = 0;
    };
    Slice slice(bool relative, qsizetype from) const;
    // Both buffers become text; log times restart at zero.
    void replace(const QString &text);
    // Both buffers become empty; the clock is left alone.
    void clear();
    // Log times restart at zero.
    void reset_time();

    // Current log time in seconds.
    double log_time() const;
    double start_time() const;
    double send_time() const;

private:
    Clock clock;
    mutable QMutex lock;
    QString log_writer;
    QString rellog_writer;
    double startTime = 0;
    double sendTime = 0;
    quint64 generation = 0;
};
