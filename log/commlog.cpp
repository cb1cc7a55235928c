#include "log/commlog.h"

#include "log/logrender.h"

#include <QMutexLocker>

#include <chrono>

double CommLog::steadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

CommLog::CommLog(Clock clockFunction) : clock(std::move(clockFunction))
{
    startTime = clock();
}

void CommLog::write_log(const std::optional<QString> &command, const std::optional<QString> &answer,
                        double runtime)
{
    QMutexLocker locker(&lock);
    double t = clock() - startTime;
    if (command) {
        sendTime = t;
        const QString line = sent_line(t, *command);
        log_writer += line;
        rellog_writer += line;
    }
    if (answer) {
        if (runtime == 0)
            runtime = t;
        else
            t = sendTime + runtime;
        log_writer += received_line(t, *answer);
        rellog_writer += received_line(runtime, *answer);
    }
}

void CommLog::append_text(const QString &text)
{
    QMutexLocker locker(&lock);
    log_writer += text;
    rellog_writer += text;
}

QString CommLog::snapshot(bool relative) const
{
    QMutexLocker locker(&lock);
    return relative ? rellog_writer : log_writer;
}

CommLog::Slice CommLog::slice(bool relative, qsizetype from) const
{
    QMutexLocker locker(&lock);
    const QString &buffer = relative ? rellog_writer : log_writer;
    return {from <= 0 ? buffer : buffer.mid(from), buffer.size(), generation};
}

void CommLog::replace(const QString &text)
{
    QMutexLocker locker(&lock);
    ++generation;
    log_writer = text;
    rellog_writer = text;
    startTime = clock();
}

void CommLog::clear()
{
    QMutexLocker locker(&lock);
    ++generation;
    log_writer.clear();
    rellog_writer.clear();
}

void CommLog::reset_time()
{
    QMutexLocker locker(&lock);
    startTime = clock();
}

double CommLog::log_time() const
{
    QMutexLocker locker(&lock);
    return clock() - startTime;
}

double CommLog::start_time() const
{
    QMutexLocker locker(&lock);
    return startTime;
}

double CommLog::send_time() const
{
    QMutexLocker locker(&lock);
    return sendTime;
}
