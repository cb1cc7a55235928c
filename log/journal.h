#pragma once

#include <QByteArray>
#include <QFile>
#include <QLockFile>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class FileBytes;

// One file of a journal. While anything holds it (the journal writing it,
// or a log that is read from it) its lock file says so, and no window
// removes it.
class JournalSegment
{
public:
    explicit JournalSegment(const QString &path);
    ~JournalSegment();
    JournalSegment(const JournalSegment &) = delete;
    JournalSegment &operator=(const JournalSegment &) = delete;

    const QString path;
    // Reads the file back for the log.
    std::shared_ptr<FileBytes> reader;

private:
    friend class LogJournal;
    QLockFile lock;
    QFile writer;
    qint64 size = 0;
};

// The log journal: every entry of the log is also written, at once, to a
// file of this run of the program, in the format of a saved log (UTF-8,
// the absolute log's characters unchanged), so a process that dies loses
// no entry already written; the files are synced to the disk at least every
// flushIntervalMs. The first file is made with the first entry: a window
// that logs nothing leaves none. When a file passes its size the journal
// goes on in a new one beside it, and the oldest journals that no running
// window holds are removed while all of them take more than the budget.
class LogJournal
{
public:
    static constexpr int flushIntervalMs = 500;
    static constexpr qint64 budgetBytes = qint64(1) << 30;
    static constexpr qint64 segmentBytes = qint64(64) << 20;

    struct Limits {
        qint64 budget = budgetBytes;
        qint64 segment = segmentBytes;
    };

    // A journal whose first file will be `path`, made (with its folder)
    // when the first bytes are written; see isOpen() and error().
    explicit LogJournal(const QString &path);
    LogJournal(const QString &path, Limits limits);
    // Syncs and closes the file; a log may still hold it for reading.
    ~LogJournal();
    LogJournal(const LogJournal &) = delete;
    LogJournal &operator=(const LogJournal &) = delete;

    // Whether a file is open: false before the first write, and after a
    // file could not be made.
    bool isOpen() const;
    // The file being written now.
    QString path() const;
    // Why a file could not be written; empty while all is well.
    QString error() const;

    // Where written bytes went: the file and their offset in it; no file
    // when they could not be written.
    struct Spot {
        std::shared_ptr<JournalSegment> segment;
        qint64 offset = 0;
    };
    // Writes the bytes to the file before it returns; from any thread.
    Spot write(const QByteArray &bytes);
    void append(const QString &text) { write(text.toUtf8()); }
    // Syncs what was written to the disk before it returns, and lets go of
    // the files that were left behind.
    void flush();

    // The folder of the journals: the program's data folder
    // (settings_store::data_folder(), which is the user's one unless the
    // program runs portable) + /journal.
    static QString folder();
    // A new file name for this run: journal-<date>-<time>-<process>.txt
    // (a process's second journal adds ".2" to the process, and so on).
    static QString new_file_name();
    // The lock file that says a journal is held.
    static QString lock_name(const QString &journal);
    // Whether a running program (this one or another) holds the journal.
    static bool held(const QString &journal);
    // Removes the empty journal files of `folder` (left by earlier
    // versions, which made them at start) and the oldest ones until all of
    // them take no more than `budget` bytes, none that a running program
    // holds; `keep` stays too.
    static void prune(const QString &folder, qint64 budget, const QString &keep = QString());

private:
    void run();
    std::shared_ptr<JournalSegment> open_segment(const QString &path);
    QString next_path() const;

    const Limits limits;
    const QString firstPath;
    const QString journalFolder;
    mutable std::mutex mutex;
    std::condition_variable wake;
    // When the syncer last came back from the disk.
    std::chrono::steady_clock::time_point lastSync;
    std::shared_ptr<JournalSegment> current;
    // Files left behind by a rotation, to be synced once more.
    std::vector<std::shared_ptr<JournalSegment>> retired;
    int segments = 0;
    // The first write makes the first file; after a failure no more tries.
    bool started = false;
    bool dirty = false;
    bool pruneDue = false;
    // The syncer sleeps until something is written, not every interval.
    bool asleep = false;
    // The syncer works on files without the mutex.
    bool syncing = false;
    std::condition_variable idle;
    bool stopping = false;
    QString failure;
    std::thread syncer;
};
