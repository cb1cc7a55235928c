#include "log/journal.h"

#include "link/settings_store.h"
#include "log/file_sync.h"
#include "log/log_bytes.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

JournalSegment::JournalSegment(const QString &filePath)
    : path(filePath), lock(LogJournal::lock_name(filePath)), writer(filePath)
{
    // Only a dead holder's lock is taken over, however old a live one is.
    lock.setStaleLockTime(0);
}

JournalSegment::~JournalSegment() = default;

LogJournal::LogJournal(const QString &path) : LogJournal(path, Limits()) {}

LogJournal::LogJournal(const QString &path, Limits journalLimits)
    : limits(journalLimits), firstPath(path), journalFolder(QFileInfo(path).absolutePath())
{
}

LogJournal::~LogJournal()
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (syncer.joinable())
        syncer.join();
    if (current)
        sync_to_disk(current->writer);
}

std::shared_ptr<JournalSegment> LogJournal::open_segment(const QString &path)
{
    // Caller holds the mutex, or is the constructor.
    auto segment = std::make_shared<JournalSegment>(path);
    segment->lock.tryLock(0);
    if (!segment->writer.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        failure = segment->writer.errorString();
        return nullptr;
    }
    segment->size = segment->writer.size();
    segment->reader = std::make_shared<FileBytes>(path);
    ++segments;
    return segment;
}

QString LogJournal::next_path() const
{
    QString base = firstPath;
    if (base.endsWith(QLatin1String(".txt")))
        base.chop(4);
    return QStringLiteral("%1-%2.txt").arg(base).arg(segments + 1);
}

bool LogJournal::isOpen() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return current != nullptr;
}

QString LogJournal::path() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return current ? current->path : firstPath;
}

QString LogJournal::error() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return failure;
}

LogJournal::Spot LogJournal::write(const QByteArray &bytes)
{
    std::unique_lock<std::mutex> guard(mutex);
    if (bytes.isEmpty())
        return {};
    if (!started) {
        started = true;
        if (!QDir().mkpath(journalFolder))
            failure = QStringLiteral("the folder %1 could not be made").arg(journalFolder);
        else
            current = open_segment(firstPath);
        if (current)
            syncer = std::thread([this] { run(); });
    }
    if (!current)
        return {};
    if (current->size >= limits.segment) {
        // Each entry goes whole into one file; a full one is closed and the
        // budget looked at again.
        if (auto next = open_segment(next_path())) {
            retired.push_back(std::move(current));
            current = std::move(next);
            pruneDue = true;
            wake.notify_all();
        }
    }
    Spot spot{current, current->size};
    const qint64 written = current->writer.write(bytes);
    if (written > 0)
        current->size += written;
    if (written != bytes.size()) {
        if (failure.isEmpty())
            failure = current->writer.errorString();
        return {};
    }
    const bool wakeSyncer = !dirty && asleep;
    dirty = true;
    // Woken after the mutex is let go, the syncer does not wake only to
    // wait for it.
    guard.unlock();
    if (wakeSyncer)
        wake.notify_all();
    return spot;
}

void LogJournal::flush()
{
    std::vector<std::shared_ptr<JournalSegment>> toSync;
    {
        // Once this returns, the syncer holds no file either.
        std::unique_lock<std::mutex> guard(mutex);
        idle.wait(guard, [this] { return !syncing; });
        toSync.swap(retired);
        if (current)
            toSync.push_back(current);
    }
    bool good = true;
    for (const auto &segment : toSync)
        good = sync_to_disk(segment->writer) && good;
    if (!good) {
        std::lock_guard<std::mutex> guard(mutex);
        if (failure.isEmpty())
            failure = QString::fromLocal8Bit(std::strerror(errno));
    }
}

void LogJournal::run()
{
    std::unique_lock<std::mutex> guard(mutex);
    while (!stopping) {
        // With nothing to sync the syncer sleeps until a write wakes it: a
        // window that only listens to a telegram now and then wakes it
        // once for each, not every interval.
        if (!dirty && retired.empty() && !pruneDue) {
            asleep = true;
            wake.wait(guard, [this] { return stopping || dirty || !retired.empty() || pruneDue; });
            asleep = false;
        }
        // What is written is on the disk within the interval; a file left
        // by a rotation is synced at once. A write after a quiet interval
        // is synced at once too (a telegram now and then costs one wait for
        // the disk, not a second sleep); writes that stream in are
        // gathered into one sync an interval.
        wake.wait_until(guard, lastSync + std::chrono::milliseconds(flushIntervalMs),
                        [this] { return stopping || !retired.empty(); });
        std::vector<std::shared_ptr<JournalSegment>> toSync;
        toSync.swap(retired);
        if (dirty && current)
            toSync.push_back(current);
        dirty = false;
        const bool prune = pruneDue;
        pruneDue = false;
        syncing = true;
        // The disk is waited for without the mutex, so writers never wait.
        guard.unlock();
        bool good = true;
        for (const auto &segment : toSync)
            good = sync_to_disk(segment->writer) && good;
        if (prune)
            LogJournal::prune(journalFolder, limits.budget);
        toSync.clear();
        guard.lock();
        lastSync = std::chrono::steady_clock::now();
        syncing = false;
        idle.notify_all();
        if (!good && failure.isEmpty())
            failure = QString::fromLocal8Bit(std::strerror(errno));
    }
}

QString LogJournal::folder()
{
    return settings_store::data_folder() + QStringLiteral("/journal");
}

QString LogJournal::new_file_name()
{
    // A second journal of one process within the same second (windows in
    // a test) must not write into the first one's file.
    static std::atomic<int> made{0};
    const int n = ++made;
    return QStringLiteral("journal-%1-%2%3.txt")
        .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")))
        .arg(QCoreApplication::applicationPid())
        .arg(n > 1 ? QStringLiteral(".%1").arg(n) : QString());
}

QString LogJournal::lock_name(const QString &journal)
{
    return journal + QStringLiteral(".lock");
}

bool LogJournal::held(const QString &journal)
{
    QLockFile probe(lock_name(journal));
    // A lock of a process that is gone is taken over; a live one never
    // counts as stale, however old.
    probe.setStaleLockTime(0);
    if (!probe.tryLock(0))
        return true;
    probe.unlock();
    return false;
}

void LogJournal::prune(const QString &folder, qint64 budget, const QString &keep)
{
    QDir dir(folder);
    const QFileInfoList files = dir.entryInfoList({QStringLiteral("journal-*.txt")}, QDir::Files,
                                                  QDir::Time | QDir::Reversed);
    qint64 total = 0;
    for (const QFileInfo &file : files)
        total += file.size();
    const QString kept = keep.isEmpty() ? QString() : QFileInfo(keep).absoluteFilePath();
    // Oldest first; a journal that a running window holds is never taken.
    for (const QFileInfo &file : files) {
        if (total <= budget && file.size() > 0)
            continue;
        const QString path = file.absoluteFilePath();
        if (path == kept)
            continue;
        QLockFile probe(lock_name(path));
        probe.setStaleLockTime(0);
        if (!probe.tryLock(0))
            continue;
        if (QFile::remove(path))
            total -= file.size();
        probe.unlock();
    }
}
