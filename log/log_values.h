#pragma once

#include "log/logrender.h"

#include <QString>
#include <QStringView>

#include <cstddef>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <vector>

class CommLog;

// What the log's lines say about the thermostat: the values its answers
// carry, as series over the log's time, and how fast it answered each kind
// of command. Read from the lines of the absolute log (answers at their
// arrival times) with the response times of the relative log beside them,
// so a live log, a loaded one and a journal read alike.

// A line with a time field, "<time>  sent:     <frame>" or
// "<time>  received: <answer>", without its line break.
struct StampedLine {
    enum Kind { Sent, Received };
    Kind kind = Sent;
    double seconds = 0; // as the time field says
    QStringView text;   // the frame or the answer
    // From the clock field before the time field, when the line has one.
    std::optional<WallTime> wall;
};
std::optional<StampedLine> parse_stamped_line(QStringView line);

// The value an answer carries, with what it is.
struct AnswerValue {
    QString variable; // the catalogue's name ("vTI") or the PP command string ("TI")
    QString title;    // the catalogue's display name, or what the PP command is
    QString unit;
    double value = 0;
    // The value as a whole number of steps of its variable: steps * step.
    qint64 steps = 0;
    double step = 0;
    // A value the operator sets (a setpoint, a limit, a watchdog time), which
    // holds until it is set again; else a measured one.
    bool commanded = false;
};
// The value of a PB answer of a catalogue variable with a unit (by the
// plain-value rules), of a PP answer with a unit, or of a TI telegram. None
// for anything else: the "7FFF" answer, sets of bits, values without a unit,
// LAI frames, requests and sent frames.
std::optional<AnswerValue> answer_value(QStringView answer);

// The kind of a sent command for the response-time figures: "PB read",
// "PB write", "LAI " and its identifier letter, "PP " and its command
// string with the sign character (so that the commands that never get an
// echo stand apart), or "other".
QString command_kind(QStringView frame);

// The points of one series in a compact column: per point the time as
// milliseconds after its block's first point, and the value as a whole
// number of its variable's steps (9 bytes in all); per block of points its
// first time and its smallest and largest value, so that a range of points
// is summed up by its blocks without a look at each point.
class PointColumn
{
public:
    static constexpr std::size_t blockPoints = 256;

    // Times never decrease; they are kept to the millisecond.
    void push(double time, qint64 steps, double step);
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    double time(std::size_t i) const;
    double value(std::size_t i) const;
    // The first point at or after t, and after t.
    std::size_t lower_bound(double t) const;
    std::size_t upper_bound(double t) const;
    // The smallest and largest value of points [from, to), from < to.
    std::pair<double, double> min_max(std::size_t from, std::size_t to) const;
    // All values, for tests.
    std::vector<double> values() const;
    std::size_t memory() const;

private:
    static constexpr quint32 oddTime = 0xFFFFFFFFu;
    static constexpr quint8 oddValue = 0xFF;

    // Deques: they grow in small pieces, never to twice what they hold.
    std::deque<qint64> blockFirstMs;
    std::deque<double> blockMin;
    std::deque<double> blockMax;
    std::deque<quint32> offsets;
    std::deque<qint32> steps;
    std::deque<quint8> stepIndex;
    std::vector<double> stepTable;
    // What does not fit: a time too far after its block's first, a value
    // whose steps need more than 32 bits or of a 256th kind of step.
    std::map<std::size_t, qint64> oddTimes;
    std::map<std::size_t, double> oddValues;
    std::size_t count = 0;
};

// The wall-clock time of each point of a series, where its line carried
// one. Within a run of the log's clock the wall clock keeps step with the
// chart's time, so per block of points the difference between the two (and
// the offset from UTC) is kept once, and per point one byte of change.
class ClockColumn
{
public:
    static constexpr std::size_t blockPoints = 256;

    // `time` as the point column keeps it (whole milliseconds).
    void push(double time, const std::optional<WallTime> &wall);
    std::optional<WallTime> at(std::size_t i, double time) const;
    std::size_t memory() const;

private:
    static constexpr qint8 none = -128;
    static constexpr qint8 odd = -127;
    static constexpr qint64 unset = std::numeric_limits<qint64>::min();

    std::deque<qint64> blockBase;
    std::deque<qint32> blockOffset;
    std::deque<qint8> changes;
    std::map<std::size_t, WallTime> oddClocks;
    std::size_t count = 0;
};

// One quantity over the chart's time.
struct Series {
    QString variable;
    QString title;
    QString unit;
    PointColumn points; // chart time in seconds, never decreasing
    ClockColumn clocks; // the wall clock of each point, where known
    // Drawn as steps (the value holds until the next point), else as
    // straight lines between the points.
    bool commanded = false;
};

// The value a chart draws for a series at chart time t: for a commanded
// series the last point at or before t; for a measured one the straight
// line to the next point, unless a restart of the log's clock (restarts,
// ascending) lies between them, where no line is drawn. After its last
// point, or before a restart, a series reads its last value; before its
// first point it has none.
std::optional<double> drawn_value(const Series &series, double t,
                                  const std::vector<double> &restarts);

// The response times of one kind of command, in seconds.
struct ResponseSummary {
    QString kind;
    qint64 count = 0;    // commands sent
    qint64 answered = 0; // commands with their answer logged
    qint64 timeouts = 0; // commands followed by "timeout occurred"
    // Over the answered ones; min, 95 % and max are logged times (nearest
    // rank), the median the middle one or, for an even count, the mean of
    // the two middle ones. Zero without answers.
    double min = 0;
    double median = 0;
    double p95 = 0;
    double max = 0;
};
// A figure in milliseconds as the tables show it: whole, or with the half
// a median of two may have ("43.5").
QString response_ms_text(double seconds);
// The figures as a plain text table, times in milliseconds.
QString response_table_text(const std::vector<ResponseSummary> &rows);

// Reads the log incrementally: each update looks only at the lines that
// were completed since the last one, and starts over when the log was
// cleared or replaced.
//
// Chart time is the log's time made continuous: where the log's clock
// restarts from zero (a new link, Reset Time, a loaded log followed by new
// entries) the next part continues after the last time seen, so that the
// chart never folds back on itself.
class LogValues
{
public:
    // Reads at most maxLines new lines (0: all of them). True when anything
    // changed: lines were read, or the log was found replaced.
    bool update(const CommLog &log, qsizetype maxLines = 0);
    // Complete lines of the log that have not been read yet.
    qsizetype lines_behind(const CommLog &log) const;
    // Forgets everything read.
    void clear();

    // One line of the view without its line break: the absolute log's text
    // (with its clock field, if it has one) and, where known, the relative
    // log's text of the same line.
    void add_line(QStringView line, QStringView relativeLine = {});

    // In order of first appearance.
    const std::vector<Series> &series() const { return allSeries; }
    qsizetype lines_read() const { return linesRead; }
    std::vector<ResponseSummary> response_times() const;

    // Chart times at which the log's clock restarted.
    std::vector<double> restarts() const;
    // The log's own time at a chart time.
    double log_time(double chartTime) const;

    // A restart is a time field this much earlier than the one before;
    // smaller steps back (a telegram logged while an answer was awaited)
    // are held at the time before.
    static constexpr double restartStep = 0.25;

private:
    // add_line with the relative line asked for only where an answer needs
    // its response time.
    template <typename Relative> void take_line(QStringView line, Relative &&relative);
    double chart_time(double seconds);
    Series &series_for(const AnswerValue &value);
    std::size_t kind_index(const QString &kind);

    std::vector<Series> allSeries;
    qsizetype linesRead = 0;
    // Where the next update reads, in the log generation it read last.
    qsizetype nextLine = 0;
    quint64 readGeneration = 0;
    bool readAny = false;

    struct Segment {
        double chartStart;
        double offset; // chart time minus log time
    };
    std::vector<Segment> segments;
    double lastLogTime = 0;
    double lastChartTime = 0;

    struct Kind {
        QString name;
        qint64 count = 0;
        qint64 timeouts = 0;
        // Response times in whole milliseconds, as the log writes them.
        std::vector<qint32> times;
    };
    std::vector<Kind> kinds;
    // The sent command that still waits for its answer.
    bool pending = false;
    std::size_t pendingKind = 0;
    double pendingTime = 0;
    // The frame of the command whose answer is awaited.
    QString pendingFrame;
};

// One column of a chart's time axis holding points of a series: the
// index of the column, the values of its first and last point and the
// smallest and largest value in it. Drawing these per pixel column keeps
// every peak of a series however many points fall on one pixel.
struct DecimatedColumn {
    int column;
    double first;
    double last;
    double min;
    double max;
};
// The points with times in [from, to] (times never decreasing), over
// `columns` equal columns; only columns that hold points are listed, in
// order.
std::vector<DecimatedColumn> decimate(const std::vector<double> &times,
                                      const std::vector<double> &values, double from, double to,
                                      int columns);
// The same for a column; a pixel column's smallest and largest value come
// from the blocks it covers, so a redraw costs the columns, not the points.
std::vector<DecimatedColumn> decimate(const PointColumn &points, double from, double to,
                                      int columns);
