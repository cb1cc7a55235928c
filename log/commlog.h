#pragma once

#include "log/logrender.h"

#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class LogJournal;

// One entry of the log as it was written, for those who pass it on (the
// MQTT publisher): what it is, its exact bytes and its times.
struct LogEntry {
    enum Kind { Sent, Answer, Received, Message };
    Kind kind = Message;
    QByteArray bytes;
    double time = 0; // the log's time in seconds (monotonic)
    WallTime wall;
    double response = 0; // an answer's response time in seconds
    QByteArray answers;  // an answer: the frame it answers
};

// How the lines of the log carry their times: the seconds of the saved-log
// format (clock fields taken out); the time of day in place of the seconds,
// as the view shows it; or as stored, each entry's clock field before its
// seconds (the journal's form, and a log saved with the time of day).
enum class LogTimes { Seconds, TimeOfDay, Stored };

// The communication log, under one lock.
//
// Its text is the absolute log (answers stamped at their arrival time) with
// the wall-clock time of each entry in a clock field before it, as UTF-8
// bytes kept on disk: the live log in the journal's files, a loaded
// log in the loaded file itself, read through mapped windows; only a log
// without a journal keeps its bytes in memory. Memory holds a compact index
// of its line breaks and the response times of answers, from which the
// relative log (answers stamped with the link's response time) is rendered.
// Nothing else grows with the log. Safe to use from the GUI thread and a
// background loop at once.
class CommLog
{
public:
    // Seconds on a monotonic clock; replaceable so tests can drive time.
    using Clock = std::function<double()>;
    static double steadySeconds();
    // The wall clock of the clock fields; replaceable too.
    using WallClock = std::function<WallTime()>;
    static WallTime systemWallTime();

    explicit CommLog(Clock clock = &CommLog::steadySeconds,
                     WallClock wallClock = &CommLog::systemWallTime);
    ~CommLog();
    CommLog(const CommLog &) = delete;
    CommLog &operator=(const CommLog &) = delete;

    // Appends a sent line when a command is given, then a received line when
    // an answer is given. A runtime of 0 means none was measured.
    void write_log(const std::optional<QString> &command, const std::optional<QString> &answer,
                   double runtime = 0);
    // The entries of the link, with the exact bytes that crossed the line
    // (byte_text.h says how bytes that are not text are kept): a sent
    // frame (`endLine`: the log ends its line when the bytes do not, as for
    // bytes typed in hex); the answer of the last one sent, `runtime`
    // seconds after it (0: none measured); bytes that came `age` seconds
    // ago and answer nothing, stamped with their arrival time (never before
    // the log's clock last started). A received entry always ends its line.
    void write_sent(const QByteArray &frame, bool endLine = false);
    void write_answer(const QByteArray &bytes, double runtime);
    void write_received(const QByteArray &bytes, double age);
    // write_received() of text.
    void write_arrived(const QString &text, double age);
    // Appends text unchanged.
    void append_text(const QString &text);

    // The whole absolute or relative log (read from disk: slow for a huge
    // log), in the saved-log format or with its clock fields (Stored).
    QString snapshot(bool relative, LogTimes times = LogTimes::Seconds) const;
    // The log as it stands at a moment: what comes later, or a clearing,
    // does not change it.
    struct Extent {
        std::shared_ptr<const void> content;
        qint64 size = 0;
    };
    Extent extent() const;
    // The absolute or relative log as it stands now (or as it stood at
    // `extent`), in UTF-8, handed to `sink` piece by piece; false when the
    // sink refuses a piece, the log's file can no longer be read or
    // `cancel` is set. `done` follows the bytes of the log read so far. The
    // clock fields are taken out unless `times` keeps them (Stored).
    bool write_to(bool relative, const std::function<bool(const char *, qint64)> &sink,
                  const std::atomic<bool> *cancel = nullptr, std::atomic<qint64> *done = nullptr,
                  const Extent *extent = nullptr, LogTimes times = LogTimes::Seconds) const;
    // The size of the log's text in bytes.
    qint64 byte_size() const;

    // The log becomes text (kept in memory); log times restart at zero.
    void replace(const QString &text);
    // The log becomes empty; the clock is left alone.
    void clear();
    // Log times restart at zero.
    void reset_time();

    // --- loading a file.
    //
    // The log becomes the file's text followed by two LFs, read where it
    // lies. Its first part is checked and indexed before this returns: a
    // file that cannot be opened or is not UTF-8 there changes nothing
    // (false, with the reason when there is one). The rest is indexed in
    // the background while the log is in use; new entries follow the file's
    // text. A fault found later (not UTF-8, cut short), or a cancel, gives
    // the log back as it was before, with the entries written meanwhile.
    bool load(const QString &path, QString *why);
    struct LoadState {
        enum End { Running, Done, Failed, Cancelled, None };
        End end = None;
        QString path;
        qint64 done = 0;
        qint64 total = 0;
        QString why;
    };
    LoadState load_state() const;
    // Stops a load that runs and waits for it.
    void cancel_load();
    // How a load reads: the first part (checked before load() returns), and
    // the pieces after it, each checked and scanned on its own, as many at
    // once as there are threads (at least 4 bytes each; the defaults suit
    // big files, tests make them small to put piece ends where they want).
    struct LoadPieces {
        qint64 first = qint64(256) << 10;
        qint64 piece = qint64(1) << 20;
        int threads = 0; // 0: as many as the machine has cores, up to 4
        // Called on a reading thread before each piece after the first
        // part; it must return once `cancelled` is set. Tests hold a load
        // here to see it running.
        std::function<void(const std::atomic<bool> &cancelled)> beforePiece;
    };
    void set_load_pieces(const LoadPieces &pieces) { loadPieces = pieces; }
    // What became of a file the log is read from (the loaded file, a file of
    // the journal) under the log: cut short, replaced or rewritten by another
    // program; empty while all is well.
    QString source_problem() const;

    // Current log time in seconds.
    double log_time() const;
    double start_time() const;
    double send_time() const;

    // --- reading lines for the view.
    //
    // The view's lines: normally the text split at each LF, CR LF and lone
    // CR; in the raw view one line per buffer line (split at LF only) and
    // an empty line after the last. There is always at least one line.
    // While a file is being indexed only the lines indexed so far count.

    // Changes whenever the log is cleared or replaced (not when it grows).
    quint64 generation() const;
    qsizetype line_count(bool raw) const;
    // The longest line so far, in bytes of its text.
    qsizetype longest_line() const;

    // One line as the renderer takes it: the buffer's characters of the
    // line (raw: with its LF), with response times in place of arrival
    // times for the relative log, its times as `times` asks, and whether a
    // line break follows it. With the time of day a line shows its date
    // where it differs from that of the entry before it (or none of those is
    // found within dateLookBack bytes before it).
    //
    // A line longer than `headBytes` (when given) comes as its first bytes
    // only, ending where a character starts; `cut` says how many bytes of it
    // were left out. `bytes` is the line's length in the log, with its line
    // break (and without the clock field that the seconds leave out).
    struct Line {
        QString text;
        bool broken = false;
        qint64 cut = 0;
        qint64 bytes = 0;
    };
    static constexpr qint64 dateLookBack = 4096;
    // Lines [first, first + count) of the current generation; fewer at the
    // end.
    std::vector<Line> lines(bool raw, bool relative, qsizetype first, qsizetype count,
                            LogTimes times = LogTimes::Seconds, qint64 headBytes = -1) const;
    // The first line of the view at or after `fromLine` whose text holds
    // `needle` (the absolute log's characters), or -1.
    qsizetype find(const QString &needle, qsizetype fromLine) const;

    // Memory held by the indexes, for the benchmarks.
    std::size_t index_memory() const;

    // Every entry is also handed to `sink` as it is written, in the log's
    // order, under the log's lock: the sink must only take it and return,
    // and never write to the log itself. An empty sink stops it.
    using EntrySink = std::function<void(const LogEntry &)>;
    void set_entry_sink(EntrySink sink);

    // --- the journal: every entry also goes to it, as it is written, and
    // the live log is read back from its files.
    void set_journal(std::shared_ptr<LogJournal> journal);

    struct Content;

private:
    void append(const QByteArray &bytes);
    // The entry's bytes with its clock field before its first line that
    // holds text, if one starts in it; `*first` says that this is its start.
    QByteArray entry_bytes(QByteArray bytes, const WallTime &wall, bool *first = nullptr) const;
    void run_load(std::shared_ptr<Content> target, std::shared_ptr<void> reader, LoadPieces pieces);
    void end_load(const std::shared_ptr<Content> &target, LoadState::End end, const QString &why);

    Clock clock;
    WallClock wallClock;
    mutable QMutex lock;
    std::shared_ptr<Content> content;
    // While a file is indexed: the log as it was, kept up to date, to go
    // back to.
    std::shared_ptr<Content> previous;
    double startTime = 0;
    double sendTime = 0;
    WallTime sendWall;
    QByteArray sentFrame;
    EntrySink entrySink;
    quint64 gen = 0;
    std::shared_ptr<LogJournal> journal;

    LoadState loadState;
    LoadPieces loadPieces;
    std::thread loader;
    std::atomic<bool> cancelLoad{false};
};
