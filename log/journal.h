#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

// The log journal: every entry of the log is also appended, as it is
// written, to a file of its own for this run of the program, in the format
// of a saved log (UTF-8, the absolute log's characters unchanged). A
// writer thread puts what came to disk at least every flushIntervalMs and
// syncs it, so that a closed window, a crash or a power cut loses at most
// the last second. The journal files can be loaded like any saved log.
class LogJournal
{
public:
    static constexpr int flushIntervalMs = 500;
    // Journals beyond this many bytes in all are removed, oldest first.
    static constexpr qint64 budgetBytes = qint64(1) << 30;

    // Starts a journal file at path; see isOpen() and error().
    explicit LogJournal(const QString &path);
    // Writes what is still pending and closes the file.
    ~LogJournal();
    LogJournal(const LogJournal &) = delete;
    LogJournal &operator=(const LogJournal &) = delete;

    bool isOpen() const { return fd >= 0; }
    QString path() const { return filePath; }
    // Why the file could not be written; empty while all is well.
    QString error() const;

    // Queues text for the file; cheap, from any thread.
    void append(const QString &text);
    // Writes and syncs everything queued so far before it returns.
    void flush();

    // The folder of the journals: the user's data folder of the program
    // (QStandardPaths::AppDataLocation for Kivro_Software/Vandrel).
    static QString folder();
    // A new file name for this run: journal-<date>-<time>-<process>.txt
    static QString new_file_name();
    // Removes the oldest journal files of `folder` until the rest take no
    // more than `budget` bytes; `keep` (the current journal) stays.
    static void prune(const QString &folder, qint64 budget, const QString &keep);

private:
    void run();
    void write_pending(std::unique_lock<std::mutex> &lock);

    QString filePath;
    int fd = -1;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable written;
    QByteArray pending;
    quint64 queued = 0; // appends so far
    quint64 synced = 0; // appends on disk
    bool stopping = false;
    QString failure;
    std::thread writer;
};
