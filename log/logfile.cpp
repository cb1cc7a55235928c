#include "log/logfile.h"

#include "log/commlog.h"
#include "log/file_sync.h"

#include <QSaveFile>

namespace
{

// How much of a save is written before the system is told to start putting
// it on the disk. Left alone, it waits until a tenth of the memory or so is
// waiting to be written, that is until the sync at the end for all but the
// largest logs: the disk then idles while the log is read and written, and
// the sync writes all of it after. In ranges of some megabytes the disk
// takes them as fast as it can while the rest is read.
constexpr qint64 writebackBytes = qint64(8) << 20;

} // namespace

LogSave::LogSave(const CommLog &source, bool relativeLog, const QString &path, LogTimes logTimes)
    : LogSave(source, relativeLog, path, source.extent(), logTimes)
{
}

LogSave::LogSave(const CommLog &source, bool relativeLog, const QString &path,
                 const CommLog::Extent &at, LogTimes logTimes)
    : log(source), relative(relativeLog), times(logTimes), filePath(path), extent(at)
{
    bytesTotal = extent.size;
}

LogSave::~LogSave()
{
    cancel();
    if (worker.joinable())
        worker.join();
}

bool LogSave::run()
{
    bool saved = false;
    if (!filePath.isEmpty()) {
        // Written to a temporary file and renamed at the end, so a failed
        // save never destroys a file that was there.
        QSaveFile file(filePath);
        if (file.open(QIODevice::WriteOnly)) {
            qint64 written = 0;
            qint64 started = 0;
            const bool whole = log.write_to(
                relative,
                [&](const char *data, qint64 size) {
                    if (file.write(data, size) != size)
                        return false;
                    written += size;
                    if (written - started >= writebackBytes && file.flush()) {
                        start_writeback(file, started, written - started);
                        started = written;
                    }
                    return true;
                },
                &cancelled, &bytesDone, &extent, times);
            if (whole)
                saved = file.commit();
            else
                file.cancelWriting();
        }
    }
    good = saved;
    over = true;
    return saved;
}

void LogSave::start()
{
    worker = std::thread([this] { run(); });
}
