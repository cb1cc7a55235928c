#pragma once

#include "log/commlog.h"

#include <QString>

#include <atomic>
#include <thread>

// Saving the log to a file: streamed from where the log lies, never held in
// memory whole, and atomic: the file appears complete or not at all (an
// older file of the name stays until the new one is whole). Runs at once or
// on a thread of its own, with its progress readable from any thread.
class LogSave
{
public:
    // The log as it stands now, or as it stood at `extent`; in the
    // saved-log format, or with the clock fields of its entries (Stored).
    LogSave(const CommLog &log, bool relative, const QString &path,
            LogTimes times = LogTimes::Seconds);
    LogSave(const CommLog &log, bool relative, const QString &path, const CommLog::Extent &extent,
            LogTimes times = LogTimes::Seconds);
    // Cancels a save still running and waits for it.
    ~LogSave();
    LogSave(const LogSave &) = delete;
    LogSave &operator=(const LogSave &) = delete;

    // Saves in the calling thread; true when the file is complete.
    bool run();
    // Saves on a thread of its own.
    void start();
    void cancel() { cancelled = true; }

    QString path() const { return filePath; }
    bool finished() const { return over; }
    bool succeeded() const { return good; }
    qint64 done() const { return bytesDone; }
    qint64 total() const { return bytesTotal; }

private:
    const CommLog &log;
    const bool relative;
    const LogTimes times;
    const QString filePath;
    const CommLog::Extent extent;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> over{false};
    std::atomic<bool> good{false};
    std::atomic<qint64> bytesDone{0};
    std::atomic<qint64> bytesTotal{0};
    std::thread worker;
};
