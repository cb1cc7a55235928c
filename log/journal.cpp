#include "log/journal.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

LogJournal::LogJournal(const QString &path) : filePath(path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray name = QFile::encodeName(path);
    fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        failure = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    writer = std::thread([this] { run(); });
}

LogJournal::~LogJournal()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (writer.joinable())
        writer.join();
    if (fd >= 0)
        ::close(fd);
}

QString LogJournal::error() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return failure;
}

void LogJournal::append(const QString &text)
{
    if (fd < 0 || text.isEmpty())
        return;
    const QByteArray bytes = text.toUtf8();
    std::lock_guard<std::mutex> lock(mutex);
    pending += bytes;
    ++queued;
}

void LogJournal::flush()
{
    if (fd < 0)
        return;
    std::unique_lock<std::mutex> lock(mutex);
    const quint64 target = queued;
    wake.notify_all();
    written.wait(lock, [&] { return synced >= target || stopping || !failure.isEmpty(); });
}

void LogJournal::write_pending(std::unique_lock<std::mutex> &lock)
{
    if (pending.isEmpty())
        return;
    const QByteArray bytes = std::move(pending);
    pending.clear();
    const quint64 upTo = queued;
    // The disk is written without the lock, so writers never wait for it.
    lock.unlock();
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    QString problem;
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            problem = QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
        data += n;
        left -= n;
    }
    if (problem.isEmpty() && ::fdatasync(fd) != 0 && errno != EINVAL)
        problem = QString::fromLocal8Bit(std::strerror(errno));
    lock.lock();
    if (!problem.isEmpty() && failure.isEmpty())
        failure = problem;
    synced = upTo;
    written.notify_all();
}

void LogJournal::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        wake.wait_for(lock, std::chrono::milliseconds(flushIntervalMs));
        write_pending(lock);
    }
    write_pending(lock);
}

QString LogJournal::folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Kivro_Software/Vandrel/journal");
}

QString LogJournal::new_file_name()
{
    return QStringLiteral("journal-%1-%2.txt")
        .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")))
        .arg(QCoreApplication::applicationPid());
}

void LogJournal::prune(const QString &folder, qint64 budget, const QString &keep)
{
    QDir dir(folder);
    QFileInfoList files = dir.entryInfoList({QStringLiteral("journal-*.txt")}, QDir::Files,
                                            QDir::Time | QDir::Reversed);
    qint64 total = 0;
    for (const QFileInfo &file : files)
        total += file.size();
    // Oldest first.
    for (const QFileInfo &file : files) {
        if (total <= budget)
            break;
        if (file.absoluteFilePath() == QFileInfo(keep).absoluteFilePath())
            continue;
        if (QFile::remove(file.absoluteFilePath()))
            total -= file.size();
    }
}
