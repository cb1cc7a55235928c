#include "log/commlog.h"

#include "log/journal.h"
#include "log/logrender.h"

#include <QMutexLocker>

#include <algorithm>
#include <chrono>

double CommLog::steadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// --- the text and its index --------------------------------------------------

void CommLog::Content::append(const QString &more)
{
    const qsizetype base = text.size();
    text += more;
    const QChar *data = text.constData();
    const qsizetype size = text.size();
    qsizetype lineStart = viewEnds.empty() ? 0 : viewEnds.back();
    const auto ended = [&](qsizetype breakAt, qsizetype next) {
        viewEnds.push_back(next);
        longest = std::max(longest, breakAt - lineStart);
        lineStart = next;
    };
    for (qsizetype i = base; i < size; ++i) {
        const char16_t c = data[i].unicode();
        if (crPending) {
            crPending = false;
            if (c == u'\n') {
                lfEnds.push_back(i + 1);
                ended(i - 1, i + 1);
                continue;
            }
            // A lone CR ends its line.
            ended(i - 1, i);
        }
        if (c == u'\n') {
            lfEnds.push_back(i + 1);
            ended(i, i + 1);
        } else if (c == u'\r') {
            crPending = true;
        }
    }
    longest = std::max(longest, size - lineStart - (crPending ? 1 : 0));
}

qsizetype CommLog::Content::view_line_count() const
{
    return qsizetype(viewEnds.size()) + (crPending ? 1 : 0) + 1;
}

std::shared_ptr<CommLog::Content> CommLog::index_text(QString text)
{
    auto content = std::make_shared<Content>();
    content->append(text);
    return content;
}

// --- the log -----------------------------------------------------------------

CommLog::CommLog(Clock clockFunction)
    : clock(std::move(clockFunction)), content(std::make_shared<Content>())
{
    startTime = clock();
}

CommLog::~CommLog() = default;

void CommLog::append(const QString &text)
{
    // Caller holds the lock.
    content->append(text);
    if (journal)
        journal->append(text);
}

void CommLog::write_log(const std::optional<QString> &command, const std::optional<QString> &answer,
                        double runtime)
{
    QMutexLocker locker(&lock);
    double t = clock() - startTime;
    if (command) {
        sendTime = t;
        append(sent_line(t, *command));
    }
    if (answer) {
        if (runtime == 0)
            runtime = t;
        else
            t = sendTime + runtime;
        const QString field = format_time_field(t);
        if (format_time_field(runtime) != field)
            content->stamps.push_back({content->text.size(), field.size(), runtime});
        append(received_line(t, *answer));
    }
}

void CommLog::write_arrived(const QString &text, double age)
{
    QMutexLocker locker(&lock);
    const double t = std::max(0.0, clock() - startTime - std::max(0.0, age));
    append(received_line(t, text));
}

void CommLog::append_text(const QString &text)
{
    QMutexLocker locker(&lock);
    append(text);
}

QString CommLog::line_text(qsizetype start, qsizetype end, bool relative) const
{
    // Caller holds the lock.
    const Content &c = *content;
    if (!relative || c.stamps.empty())
        return c.text.mid(start, end - start);
    auto it = std::lower_bound(c.stamps.begin(), c.stamps.end(), start,
                               [](const Content::Stamp &s, qsizetype at) { return s.offset < at; });
    if (it == c.stamps.end() || it->offset >= end)
        return c.text.mid(start, end - start);
    QString out;
    out.reserve(end - start + 16);
    qsizetype from = start;
    for (; it != c.stamps.end() && it->offset < end; ++it) {
        out += QStringView(c.text).mid(from, it->offset - from);
        out += format_time_field(it->relative);
        from = it->offset + it->length;
    }
    out += QStringView(c.text).mid(from, end - from);
    return out;
}

QString CommLog::snapshot(bool relative) const
{
    QMutexLocker locker(&lock);
    return line_text(0, content->text.size(), relative);
}

void CommLog::replace(const QString &text)
{
    replace(index_text(text));
}

void CommLog::replace(std::shared_ptr<Content> next)
{
    QMutexLocker locker(&lock);
    ++gen;
    content = std::move(next);
    startTime = clock();
}

void CommLog::clear()
{
    QMutexLocker locker(&lock);
    ++gen;
    content = std::make_shared<Content>();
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

quint64 CommLog::generation() const
{
    QMutexLocker locker(&lock);
    return gen;
}

qsizetype CommLog::line_count(bool raw) const
{
    QMutexLocker locker(&lock);
    const Content &c = *content;
    if (!raw)
        return c.view_line_count();
    const qsizetype lastStart = c.lfEnds.empty() ? 0 : c.lfEnds.back();
    return qsizetype(c.lfEnds.size()) + (c.text.size() > lastStart ? 1 : 0) + 1;
}

qsizetype CommLog::longest_line() const
{
    QMutexLocker locker(&lock);
    return content->longest;
}

std::vector<CommLog::Line> CommLog::lines(bool raw, bool relative, qsizetype first,
                                          qsizetype count) const
{
    QMutexLocker locker(&lock);
    const Content &c = *content;
    const qsizetype size = c.text.size();
    std::vector<Line> out;
    if (first < 0 || count <= 0)
        return out;

    if (raw) {
        const auto ends = qsizetype(c.lfEnds.size());
        const qsizetype lastStart = ends == 0 ? 0 : c.lfEnds.back();
        const qsizetype bufferLines = ends + (size > lastStart ? 1 : 0);
        for (qsizetype i = first; i < first + count && i <= bufferLines; ++i) {
            if (i == bufferLines) {
                out.push_back({QString(), false});
                break;
            }
            const qsizetype start = i == 0 ? 0 : c.lfEnds[size_t(i - 1)];
            const qsizetype end = i < ends ? c.lfEnds[size_t(i)] : size;
            out.push_back({line_text(start, end, relative), true});
        }
        return out;
    }

    const auto breaks = qsizetype(c.viewEnds.size());
    const qsizetype total = c.view_line_count();
    for (qsizetype i = first; i < first + count && i < total; ++i) {
        const qsizetype start = i == 0 ? 0 : (i - 1 < breaks ? c.viewEnds[size_t(i - 1)] : size);
        if (i < breaks) {
            const qsizetype next = c.viewEnds[size_t(i)];
            qsizetype end = next - 1;
            if (c.text.at(end) == u'\n' && end > start && c.text.at(end - 1) == u'\r')
                --end;
            out.push_back({line_text(start, end, relative), true});
        } else if (i == breaks && c.crPending) {
            out.push_back({line_text(start, size - 1, relative), true});
        } else {
            out.push_back({line_text(start, size, relative), false});
        }
    }
    return out;
}

void CommLog::set_journal(std::shared_ptr<LogJournal> next)
{
    QMutexLocker locker(&lock);
    journal = std::move(next);
}
