#include "log/logfile.h"

#include "log/commlog.h"

#include <QSaveFile>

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
            const bool written = log.write_to(
                relative,
                [&file](const char *data, qint64 size) { return file.write(data, size) == size; },
                &cancelled, &bytesDone, &extent, times);
            if (written)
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
