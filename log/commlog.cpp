#include "log/commlog.h"

#include "log/byte_text.h"
#include "log/file_read.h"
#include "log/journal.h"
#include "log/line_index.h"
#include "log/log_bytes.h"
#include "log/logrender.h"
#include "log/text_search.h"

#include <QDateTime>
#include <QFile>
#include <QMutexLocker>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <utility>

namespace
{

// What one step of a save reads.
constexpr qint64 streamBytes = qint64(1) << 20;
// What one step of a search reads.
constexpr qint64 findBytes = qint64(4) << 20;
// What a save hands on at once.
constexpr qint64 gatherBytes = qint64(4) << 20;

} // namespace

double CommLog::steadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

WallTime CommLog::systemWallTime()
{
    const qint64 msecs = QDateTime::currentMSecsSinceEpoch();
    // Asking the time zone for the offset costs more than the rest of an
    // entry; it changes at most on a quarter hour.
    thread_local qint64 cachedQuarter = std::numeric_limits<qint64>::min();
    thread_local int cachedOffset = 0;
    const qint64 quarter = msecs / 900000;
    if (quarter != cachedQuarter) {
        cachedQuarter = quarter;
        cachedOffset = QDateTime::fromMSecsSinceEpoch(msecs).offsetFromUtc();
    }
    return {msecs, cachedOffset};
}

// --- the text and its index --------------------------------------------------

// A run of the log's bytes in one source.
struct Piece {
    std::shared_ptr<ByteSource> source;
    // Keeps the source's file held while the log reads it.
    std::shared_ptr<void> hold;
    qint64 sourceOffset = 0;
    qint64 start = 0; // in the log's text
    qint64 length = 0;
};

struct CommLog::Content {
    std::vector<Piece> pieces;
    qint64 size = 0;
    LineIndex index;
    StampList stamps;
    // A loader scans the file at the start; the bytes after it wait.
    bool indexing = false;
    // Where bytes go that no journal took.
    std::shared_ptr<MemoryBytes> memory;
    // The text ends a line (or is empty): an entry's clock field may start
    // here.
    bool lineStart = true;
    void add_piece(std::shared_ptr<ByteSource> source, std::shared_ptr<void> hold,
                   qint64 sourceOffset, qint64 length)
    {
        if (length <= 0)
            return;
        if (!pieces.empty()) {
            Piece &last = pieces.back();
            if (last.source == source && last.sourceOffset + last.length == sourceOffset) {
                last.length += length;
                size += length;
                return;
            }
        }
        pieces.push_back({std::move(source), std::move(hold), sourceOffset, size, length});
        size += length;
    }

    void add(const QByteArray &bytes, const LogJournal::Spot &spot)
    {
        if (spot.segment) {
            add_piece(spot.segment->reader, spot.segment, spot.offset, bytes.size());
        } else {
            if (!memory)
                memory = std::make_shared<MemoryBytes>();
            const qint64 at = memory->size();
            memory->append(bytes.constData(), bytes.size());
            add_piece(memory, nullptr, at, bytes.size());
        }
        if (!bytes.isEmpty())
            lineStart = bytes.back() == '\n';
        if (!indexing)
            index.scan(bytes.constData(), bytes.size());
    }

    // The pieces that hold [from, to).
    std::vector<Piece> pieces_for(qint64 from, qint64 to) const
    {
        std::vector<Piece> out;
        auto it = std::upper_bound(pieces.begin(), pieces.end(), from,
                                   [](qint64 at, const Piece &p) { return at < p.start; });
        if (it != pieces.begin())
            --it;
        for (; it != pieces.end() && it->start < to; ++it) {
            if (it->start + it->length > from)
                out.push_back(*it);
        }
        return out;
    }
};

namespace
{

// Reads [from, to) of the log's text out of its pieces; false when a source
// no longer holds its bytes (what could not be read stays zero, and its
// ranges go to `unread`).
bool read_pieces(const std::vector<Piece> &pieces, qint64 from, qint64 to, QByteArray *out,
                 std::vector<std::pair<qint64, qint64>> *unread = nullptr)
{
    out->resize(to - from);
    if (to <= from)
        return true;
    // Only what no piece gave is zeroed: the rest is read over at once.
    char *const data = out->data();
    const auto zero = [data, from](qint64 a, qint64 b) {
        if (a < b)
            std::memset(data + (a - from), 0, std::size_t(b - a));
    };
    bool good = true;
    qint64 filled = from;
    for (const Piece &p : pieces) {
        const qint64 a = std::max(from, p.start);
        const qint64 b = std::min(to, p.start + p.length);
        if (a >= b)
            continue;
        zero(filled, a);
        const qint64 got = std::max<qint64>(
            0, p.source->read(p.sourceOffset + (a - p.start), b - a, data + (a - from)));
        if (got < b - a) {
            good = false;
            zero(a + got, b);
            if (unread)
                unread->emplace_back(a + got, b);
        }
        filled = std::max(filled, b);
    }
    zero(filled, to);
    return good;
}

// The length of the absolute log's time field at the start of `bytes`: the
// number and the blanks that pad it to ten characters.
qsizetype field_length(const char *bytes, qsizetype available)
{
    qsizetype n = 0;
    while (n < available && bytes[n] != ' ')
        ++n;
    return std::min(available, std::max<qsizetype>(n, 10));
}

// The log's text as a string, its escaped bytes kept (byte_text.h); a
// byte-order mark stays in the text as a character.
QString from_utf8(const char *bytes, qint64 size)
{
    return bytetext::to_string(QByteArrayView(bytes, size));
}

// A line's bytes as text, with the relative log's time fields in place.
QString line_text(const char *bytes, qint64 start, qint64 end,
                  const std::vector<StampList::Stamp> &stamps, std::size_t *nextStamp)
{
    // `bytes` holds the text from offset 0 of the read.
    std::size_t &k = *nextStamp;
    while (k < stamps.size() && stamps[k].offset < start)
        ++k;
    if (k >= stamps.size() || stamps[k].offset >= end)
        return from_utf8(bytes + start, end - start);
    QString out;
    qint64 from = start;
    for (; k < stamps.size() && stamps[k].offset < end; ++k) {
        const qint64 at = stamps[k].offset;
        out += from_utf8(bytes + from, at - from);
        out += stamps[k].field;
        from = at + field_length(bytes + at, end - at);
    }
    if (from < end)
        out += from_utf8(bytes + from, end - from);
    return out;
}

// The clock field nearest before `lineStart` and less than the look-back
// before it, in `bytes` read from log offset `base`: its log offset, or -1.
qint64 clock_before(const char *bytes, qint64 base, qint64 lineStart, qint64 end)
{
    const qint64 low = std::max(base, lineStart - CommLog::dateLookBack);
    for (qint64 p = lineStart - 1; p >= low; --p) {
        if (bytes[p - base] != '\n')
            continue;
        if (p + 1 < lineStart && starts_with_clock_field(bytes + (p + 1 - base), end - (p + 1)))
            return p + 1;
    }
    // The very start of the log ends no line but may hold a field.
    if (base == 0 && lineStart > 0 && lineStart < CommLog::dateLookBack &&
        starts_with_clock_field(bytes, end))
        return 0;
    return -1;
}

} // namespace

// --- the log -----------------------------------------------------------------

CommLog::CommLog(Clock clockFunction, WallClock wallFunction)
    : clock(std::move(clockFunction)), wallClock(std::move(wallFunction)),
      content(std::make_shared<Content>())
{
    startTime = clock();
}

CommLog::~CommLog()
{
    cancel_load();
}

void CommLog::append(const QByteArray &bytes)
{
    // Caller holds the lock. The journal has the bytes on file before the
    // entry can be shown.
    const LogJournal::Spot spot = journal ? journal->write(bytes) : LogJournal::Spot();
    content->add(bytes, spot);
    if (previous)
        previous->add(bytes, spot);
}

QByteArray CommLog::entry_bytes(QByteArray bytes, const WallTime &wall, bool *first) const
{
    // Caller holds the lock.
    qsizetype at = -1;
    if (content->lineStart && !bytes.isEmpty() && bytes.front() != '\n') {
        at = 0;
    } else {
        // A message that starts with empty lines gets its field on its
        // first line of text; text that goes on a line gets it on the next.
        for (qsizetype i = bytes.indexOf('\n'); i >= 0 && i + 1 < bytes.size();
             i = bytes.indexOf('\n', i + 1)) {
            if (bytes.at(i + 1) != '\n') {
                at = i + 1;
                break;
            }
        }
    }
    if (first)
        *first = at == 0;
    if (at >= 0)
        bytes.insert(at, clock_field(wall));
    return bytes;
}

void CommLog::write_log(const std::optional<QString> &command, const std::optional<QString> &answer,
                        double runtime)
{
    if (command)
        write_sent(command->toUtf8());
    if (answer)
        write_answer(answer->toUtf8(), runtime);
}

void CommLog::write_sent(const QByteArray &frame, bool endLine)
{
    QMutexLocker locker(&lock);
    const double t = clock() - startTime;
    const WallTime now = wallClock();
    sendTime = t;
    sendWall = now;
    sentFrame = frame;
    append(entry_bytes(sent_entry(t, frame, endLine), now));
    if (entrySink)
        entrySink(LogEntry{LogEntry::Sent, frame, t, now, 0, {}});
}

void CommLog::write_answer(const QByteArray &bytes, double runtime)
{
    QMutexLocker locker(&lock);
    double t = clock() - startTime;
    WallTime arrived = wallClock();
    if (runtime == 0) {
        runtime = t;
    } else {
        t = sendTime + runtime;
        // The answer's wall-clock time follows its response time too.
        arrived = {sendWall.msecs + std::llround(runtime * 1000), sendWall.offsetSeconds};
    }
    const QString field = format_time_field(t);
    const QString relativeField = format_time_field(runtime);
    bool first = false;
    const QByteArray text = entry_bytes(received_entry(t, bytes), arrived, &first);
    // The time field follows the clock field.
    const qint64 fieldAt = first ? clockFieldLength : 0;
    if (relativeField != field) {
        content->stamps.add(content->size + fieldAt, relativeField);
        if (previous)
            previous->stamps.add(previous->size + fieldAt, relativeField);
    }
    append(text);
    if (entrySink)
        entrySink(LogEntry{LogEntry::Answer, bytes, t, arrived, runtime, sentFrame});
}

void CommLog::write_received(const QByteArray &bytes, double age)
{
    QMutexLocker locker(&lock);
    const double sinceStart = clock() - startTime;
    const double t = std::max(0.0, sinceStart - std::max(0.0, age));
    WallTime arrived = wallClock();
    arrived.msecs -= std::llround((sinceStart - t) * 1000);
    append(entry_bytes(received_entry(t, bytes), arrived));
    if (entrySink)
        entrySink(LogEntry{LogEntry::Received, bytes, t, arrived, 0, {}});
}

void CommLog::write_arrived(const QString &text, double age)
{
    write_received(text.toUtf8(), age);
}

void CommLog::append_text(const QString &text)
{
    if (text.isEmpty())
        return;
    QMutexLocker locker(&lock);
    const WallTime now = wallClock();
    const QByteArray bytes = text.toUtf8();
    append(entry_bytes(bytes, now));
    if (entrySink)
        entrySink(LogEntry{LogEntry::Message, bytes, clock() - startTime, now, 0, {}});
}

void CommLog::set_entry_sink(EntrySink sink)
{
    QMutexLocker locker(&lock);
    entrySink = std::move(sink);
}

qint64 CommLog::byte_size() const
{
    QMutexLocker locker(&lock);
    return content->size;
}

CommLog::Extent CommLog::extent() const
{
    QMutexLocker locker(&lock);
    return {content, content->size};
}

namespace
{

// Gathers what a save hands on into large pieces, so that a file takes few,
// large writes however short the runs between the edits are.
class Gathered
{
public:
    explicit Gathered(const std::function<bool(const char *, qint64)> &to) : sink(to) {}

    bool put(const char *data, qint64 size)
    {
        if (size <= 0)
            return true;
        // A whole step without edits goes as it is, uncopied.
        if (used == 0 && size >= streamBytes)
            return sink(data, size);
        if (used + size > qint64(buffer.size())) {
            if (!flush())
                return false;
            if (size >= qint64(buffer.size()))
                return sink(data, size);
        }
        std::memcpy(buffer.data() + used, data, std::size_t(size));
        used += size;
        return true;
    }
    // A relative time field: ASCII.
    bool put(const QString &field)
    {
        if (used + field.size() > qint64(buffer.size()) && !flush())
            return false;
        for (const QChar ch : field)
            buffer[std::size_t(used++)] = char(ch.unicode());
        return true;
    }
    bool flush()
    {
        const qint64 size = std::exchange(used, 0);
        return size == 0 || sink(buffer.data(), size);
    }

private:
    const std::function<bool(const char *, qint64)> &sink;
    std::vector<char> buffer = std::vector<char>(std::size_t(gatherBytes));
    qint64 used = 0;
};

} // namespace

bool CommLog::write_to(bool relative, const std::function<bool(const char *, qint64)> &sink,
                       const std::atomic<bool> *cancel, std::atomic<qint64> *done, const Extent *at,
                       LogTimes times) const
{
    const Extent now = at ? *at : extent();
    // Only a content of this log is ever handed out as an extent.
    const auto c = std::static_pointer_cast<const Content>(now.content);
    const qint64 end = now.size;
    const bool dropClocks = times == LogTimes::Seconds;
    Gathered out(sink);
    QByteArray bytes;
    qint64 pos = 0;
    // What replaces [at, at + length): the relative time field `stamp`, or
    // nothing (a clock field, a mark).
    struct Edit {
        qint64 at;
        qint64 length;
        const StampList::Stamp *stamp;
    };
    const auto before = [](const Edit &a, const Edit &b) { return a.at < b.at; };
    std::vector<Edit> edits;
    std::vector<StampList::Stamp> stamps;
    while (pos < end) {
        if (cancel && cancel->load())
            return false;
        const qint64 stepEnd = std::min(end, pos + streamBytes);
        // From the byte before, to see whether a line starts; a little
        // more at the end, so a field that starts in this step is whole.
        const qint64 readFrom = std::max<qint64>(0, pos - 1);
        const qint64 readEnd = std::min(end, stepEnd + clockFieldLength + 32);
        std::vector<Piece> pieces;
        stamps.clear();
        {
            QMutexLocker locker(&lock);
            pieces = c->pieces_for(readFrom, readEnd);
            if (relative)
                stamps = c->stamps.within(pos, stepEnd);
        }
        if (!read_pieces(pieces, readFrom, readEnd, &bytes))
            return false;
        const char *data = bytes.constData() - readFrom; // indexed by log offset
        // Each kind of edit is found in the order of the text; merging them
        // keeps that order.
        edits.clear();
        qint64 emitted = pos;
        if (dropClocks) {
            // The saved-log format has no mark of a line end the log added:
            // the LF it added ends the line there as it always did.
            const QByteArrayView mark = bytetext::no_line_end_mark();
            for (qint64 at = pos; at < stepEnd;) {
                const void *lead = std::memchr(data + at, mark.front(), std::size_t(stepEnd - at));
                if (!lead)
                    break;
                at = static_cast<const char *>(lead) - data;
                if (readEnd - at >= mark.size() &&
                    std::memcmp(data + at, mark.data(), std::size_t(mark.size())) == 0) {
                    edits.push_back({at, mark.size(), nullptr});
                    at += mark.size();
                } else {
                    ++at;
                }
            }
            const std::size_t marks = edits.size();
            // Most steps hold clock fields alone: taken out as they are met.
            const bool direct = marks == 0 && stamps.empty();
            qint64 lineAt = pos;
            if (pos > 0 && data[pos - 1] != '\n') {
                const void *lf = std::memchr(data + pos, '\n', std::size_t(stepEnd - pos));
                lineAt = lf ? static_cast<const char *>(lf) - data + 1 : stepEnd;
            }
            while (lineAt < stepEnd) {
                if (starts_with_clock_field(data + lineAt, readEnd - lineAt)) {
                    if (!direct) {
                        edits.push_back({lineAt, clockFieldLength, nullptr});
                    } else {
                        if (!out.put(data + emitted, lineAt - emitted))
                            return false;
                        emitted = lineAt + clockFieldLength;
                    }
                }
                const void *lf = std::memchr(data + lineAt, '\n', std::size_t(stepEnd - lineAt));
                lineAt = lf ? static_cast<const char *>(lf) - data + 1 : stepEnd;
            }
            if (marks > 0)
                std::inplace_merge(edits.begin(), edits.begin() + qsizetype(marks), edits.end(),
                                   before);
        }
        const std::size_t found = edits.size();
        for (const StampList::Stamp &s : stamps)
            edits.push_back({s.offset, field_length(data + s.offset, readEnd - s.offset), &s});
        if (found > 0 && found < edits.size())
            std::inplace_merge(edits.begin(), edits.begin() + qsizetype(found), edits.end(),
                               before);
        for (const Edit &e : edits) {
            if (e.at < emitted)
                continue;
            if (!out.put(data + emitted, e.at - emitted) || (e.stamp && !out.put(e.stamp->field)))
                return false;
            emitted = e.at + e.length;
        }
        if (emitted < stepEnd && !out.put(data + emitted, stepEnd - emitted))
            return false;
        pos = std::max(stepEnd, emitted);
        if (done)
            done->store(pos);
    }
    return out.flush();
}

QString CommLog::snapshot(bool relative, LogTimes times) const
{
    QByteArray out;
    write_to(
        relative,
        [&out](const char *data, qint64 size) {
            out.append(data, size);
            return true;
        },
        nullptr, nullptr, nullptr, times);
    return from_utf8(out.constData(), out.size());
}

void CommLog::replace(const QString &text)
{
    cancel_load();
    auto next = std::make_shared<Content>();
    next->add(text.toUtf8(), LogJournal::Spot());
    QMutexLocker locker(&lock);
    ++gen;
    content = std::move(next);
    startTime = clock();
}

void CommLog::clear()
{
    cancel_load();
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
    if (c.indexing)
        return std::max<qsizetype>(1, raw ? c.index.lf_breaks() : c.index.breaks());
    if (!raw)
        return c.index.breaks() + (c.index.cr_pending() ? 1 : 0) + 1;
    return c.index.lf_breaks() + (c.size > c.index.last_lf_end() ? 1 : 0) + 1;
}

qsizetype CommLog::longest_line() const
{
    QMutexLocker locker(&lock);
    return content->index.longest();
}

std::size_t CommLog::index_memory() const
{
    QMutexLocker locker(&lock);
    return content->index.memory() + content->stamps.memory() +
           content->pieces.capacity() * sizeof(Piece);
}

std::vector<CommLog::Line> CommLog::lines(bool raw, bool relative, qsizetype first, qsizetype count,
                                          LogTimes times, qint64 headBytes) const
{
    std::vector<Line> out;
    if (first < 0 || count <= 0)
        return out;

    // Where each line lies, found under the lock; the bytes are read after.
    struct Where {
        qint64 start;
        qint64 end; // without its break (raw: with it)
        bool lfEnd; // ends in LF, perhaps after a CR: the CR is cut once read
        bool broken;
        qint64 cut = 0;
        qint64 bytes = 0;
    };
    std::vector<Where> where;
    where.reserve(std::size_t(std::min<qsizetype>(count, 4096)));
    std::vector<Piece> pieces;
    std::vector<StampList::Stamp> stamps;
    qint64 from = 0;
    qint64 to = 0;
    {
        QMutexLocker locker(&lock);
        const Content &c = *content;
        const LineIndex &index = c.index;
        if (raw) {
            const qint64 ends = index.lf_breaks();
            const qint64 lastStart = index.last_lf_end();
            const qint64 bufferLines = c.indexing ? ends : ends + (c.size > lastStart ? 1 : 0);
            // The lines in a row walk the index once.
            LineIndex::LfCursor cursor;
            qint64 start = 0;
            for (qint64 i = first; i < first + count && i <= bufferLines; ++i) {
                if (i == bufferLines) {
                    if (!c.indexing || bufferLines == 0)
                        where.push_back({0, 0, false, false});
                    break;
                }
                if (i == first && i > 0) {
                    cursor = index.lf_cursor(i - 1);
                    start = cursor.next();
                } else if (i == first && ends > 0) {
                    cursor = index.lf_cursor(0);
                }
                const qint64 end = i < ends ? cursor.next() : c.size;
                where.push_back({start, end, false, true});
                start = end;
            }
        } else {
            const qint64 breaks = index.breaks();
            const qint64 total = c.indexing ? std::max<qint64>(1, breaks)
                                            : breaks + (index.cr_pending() ? 1 : 0) + 1;
            LineIndex::Cursor cursor;
            if (first < breaks)
                cursor = index.cursor(first);
            for (qint64 i = first; i < first + count && i < total; ++i) {
                if (i < breaks) {
                    const LineIndex::Span span = cursor.next();
                    where.push_back({span.start, span.next - 1, !span.loneCr, true});
                } else if (c.indexing) {
                    where.push_back({0, 0, false, false});
                } else if (i == breaks && index.cr_pending()) {
                    where.push_back({index.last_end(), c.size - 1, false, true});
                } else {
                    // After a CR at the very end the last line is empty.
                    const qint64 start = index.cr_pending() ? c.size : index.last_end();
                    where.push_back({start, c.size, false, false});
                }
            }
        }
        if (where.empty())
            return out;
        for (Where &w : where) {
            // A line of the view ends before its break's last byte.
            w.bytes = w.end - w.start + (!raw && w.broken ? 1 : 0);
            if (headBytes >= 0 && w.end - w.start > headBytes) {
                w.cut = w.end - w.start - headBytes;
                w.end = w.start + headBytes;
                w.lfEnd = false;
            }
        }
        from = where.front().start;
        to = where.front().end;
        for (const Where &w : where) {
            from = std::min(from, w.start);
            to = std::max(to, w.end);
        }
        // With the time of day, the entries before the first line tell
        // whether its date changed.
        if (times == LogTimes::TimeOfDay)
            from = std::max<qint64>(0, from - dateLookBack);
        pieces = c.pieces_for(from, to);
        if (relative)
            stamps = c.stamps.within(from, to);
    }
    QByteArray bytes;
    std::vector<std::pair<qint64, qint64>> unread;
    read_pieces(pieces, from, to, &bytes, &unread);
    // Offsets of the stamps relative to the bytes read.
    for (StampList::Stamp &s : stamps)
        s.offset -= from;
    std::size_t nextStamp = 0;
    // The last clock field seen, for the date of the next.
    qint64 lastClock = -1;
    if (times == LogTimes::TimeOfDay) {
        lastClock = clock_before(bytes.constData(), from, where.front().start, to);
        if (lastClock >= 0)
            lastClock -= from;
    }
    out.reserve(where.size());
    for (const Where &w : where) {
        // A line no longer in its file (cut short under the log) is empty.
        const bool lost = std::any_of(unread.begin(), unread.end(), [&w](const auto &range) {
            return range.first < std::max(w.end, w.start + 1) && range.second > w.start;
        });
        if (lost) {
            out.push_back({QString(), w.broken, w.cut, w.bytes});
            continue;
        }
        qint64 start = w.start - from;
        qint64 end = w.end - from;
        if (w.lfEnd && end > start && bytes.at(end - 1) == '\r')
            --end;
        const char *data = bytes.constData();
        qint64 cut = w.cut;
        if (cut > 0) {
            // A character that the head cuts in two is left out whole.
            qint64 lead = end;
            while (lead > start && end - lead < 4 && (uchar(data[lead - 1]) & 0xC0) == 0x80)
                --lead;
            if (lead > start) {
                const auto c = uchar(data[lead - 1]);
                const qint64 need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
                if (end - (lead - 1) < need)
                    lead = lead - 1;
                else
                    lead = end;
            }
            cut += end - lead;
            end = lead;
        }
        if (times == LogTimes::Seconds) {
            qint64 bytes = w.bytes;
            if (starts_with_clock_field(data + start, end - start)) {
                start += clockFieldLength;
                bytes -= clockFieldLength;
            }
            out.push_back({line_text(data, start, end, stamps, &nextStamp), w.broken, cut, bytes});
            continue;
        }
        QString text = line_text(data, start, end, stamps, &nextStamp);
        if (times == LogTimes::TimeOfDay) {
            if (starts_with_clock_field(data + start, end - start)) {
                // The date: its first ten characters.
                const bool sameDate = lastClock >= 0 && start - lastClock < dateLookBack &&
                                      std::memcmp(data + lastClock, data + start, 10) == 0;
                text = time_of_day_line(text, !sameDate);
                lastClock = start;
            }
        }
        out.push_back({text, w.broken, cut, w.bytes});
    }
    return out;
}

namespace
{

// A plain search for one byte string: memchr over the text for its rarest
// byte, then a compare.
class PlainSearch
{
public:
    explicit PlainSearch(const QByteArray &needle) : bytes(needle)
    {
        for (qsizetype i = 1; i < bytes.size(); ++i) {
            if (commonness(static_cast<unsigned char>(bytes[i])) <
                commonness(static_cast<unsigned char>(bytes[key])))
                key = i;
        }
    }
    // The first match in [data, data + size), or -1.
    qsizetype in(const char *data, qsizetype size) const
    {
        const qsizetype n = bytes.size();
        if (size < n)
            return -1;
        const char want = bytes[key];
        const char *at = data + key;
        const char *const last = data + (size - n) + key; // the last place the key can be
        while (at <= last) {
            at = static_cast<const char *>(std::memchr(at, want, std::size_t(last - at + 1)));
            if (!at)
                return -1;
            const char *start = at - key;
            if (std::memcmp(start, bytes.constData(), std::size_t(n)) == 0)
                return start - data;
            ++at;
        }
        return -1;
    }

private:
    QByteArray bytes;
    qsizetype key = 0;
};

} // namespace

qsizetype CommLog::find(const QString &needle, qsizetype fromLine) const
{
    const QByteArray bytes = needle.toUtf8();
    if (bytes.isEmpty() || bytes.contains('\n') || bytes.contains('\r'))
        return -1;
    const PlainSearch search(bytes);
    std::shared_ptr<Content> c;
    qint64 pos = 0;
    qint64 end = 0;
    {
        QMutexLocker locker(&lock);
        c = content;
        const qint64 breaks = c->index.breaks();
        if (fromLine >= breaks + 1)
            return -1;
        pos = fromLine <= 0
                  ? 0
                  : (fromLine < breaks ? c->index.line(fromLine).start : c->index.last_end());
        end = c->indexing ? c->index.last_end() : c->size;
    }
    QByteArray chunk;
    while (pos < end) {
        // Steps overlap by the needle's length, so no match is cut in two.
        const qint64 stepEnd = std::min(end, pos + findBytes);
        std::vector<Piece> pieces;
        {
            QMutexLocker locker(&lock);
            pieces = c->pieces_for(pos, stepEnd);
        }
        if (!read_pieces(pieces, pos, stepEnd, &chunk))
            return -1;
        const qsizetype at = search.in(chunk.constData(), chunk.size());
        if (at >= 0) {
            QMutexLocker locker(&lock);
            return c->index.line_at(pos + at);
        }
        if (stepEnd >= end)
            break;
        pos = stepEnd - (bytes.size() - 1);
    }
    return -1;
}

void CommLog::set_journal(std::shared_ptr<LogJournal> next)
{
    QMutexLocker locker(&lock);
    journal = std::move(next);
}

// --- loading -----------------------------------------------------------------

namespace
{

// What the loader carries from one piece of the file to the next. Each
// piece is read, checked and scanned on its own, several at once on their
// own threads, and joined to the index in the order of the file.
struct LoadReader {
    QFile file;
    // Joined so far.
    qint64 position = 0;
    qint64 total = 0;
    // Bytes of the next piece that the last piece joined took for its last
    // character.
    int carried = 0;

    struct Slot {
        PieceScan scan;
        QByteArray buffer;
        bool whole = false;
        bool ready = false;
    };

    explicit LoadReader(const QString &path) : file(path) {}

    // The piece that starts at `at`: a piece too short to hold a
    // character's end joins the one before it.
    qint64 piece_at(qint64 at, qint64 pieceBytes) const
    {
        const qint64 size =
            std::min(std::max<qint64>(pieceBytes, PieceScan::overlap + 1), total - at);
        return total - at - size <= PieceScan::overlap ? total - at : size;
    }

    void read(qint64 start, qint64 size, Slot *slot) const
    {
        const qint64 following = std::min<qint64>(PieceScan::overlap, total - start - size);
        slot->buffer.resize(size + following);
        const qint64 got = read_at(file.handle(), start, size + following, slot->buffer.data());
        slot->whole = got == size + following;
        if (slot->whole)
            slot->scan.scan(slot->buffer.constData(), size, following, start);
    }

    // Whether the piece read next joins the ones before; otherwise why not
    // (nothing when the file is not UTF-8).
    bool join(const Slot &slot, QString *why)
    {
        if (!slot.whole) {
            *why = QStringLiteral("the file was cut short while it was read");
            return false;
        }
        if (!slot.scan.utf8 || slot.scan.lead != carried) {
            *why = QString();
            return false;
        }
        carried = slot.scan.carried;
        position = slot.scan.end;
        return true;
    }
};

int load_threads(int asked)
{
    if (asked > 0)
        return asked;
    return int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
}

// Reads the pieces after what was joined, up to `threads` at once, and hands
// each on to `commit` in order. A slow thread holds back only the joining of
// its own piece: the others read ahead into a ring of twice as many pieces.
// Ends at the file's end (true), at a piece that does not join (false, with
// the reason) or when `cancelled` says so (false, *stopped set).
bool read_rest(LoadReader &reader, const CommLog::LoadPieces &pieces, int threads,
               const std::atomic<bool> &cancelled, bool *stopped,
               const std::function<bool(const PieceScan &)> &commit, QString *why)
{
    const std::size_t ringSize = std::size_t(2 * threads);
    std::vector<LoadReader::Slot> ring(ringSize);
    std::mutex m;
    std::condition_variable changed;
    qint64 claimAt = reader.position;
    std::size_t claimed = 0;
    std::size_t joined = 0;
    bool stop = false;

    const auto can_claim = [&] { return claimAt < reader.total && claimed < joined + ringSize; };
    // Reads the next piece; called with `l` locked, returns with it locked.
    const auto read_one = [&](std::unique_lock<std::mutex> &l) {
        LoadReader::Slot &slot = ring[claimed % ringSize];
        ++claimed;
        const qint64 start = claimAt;
        const qint64 size = reader.piece_at(start, pieces.piece);
        claimAt += size;
        l.unlock();
        if (pieces.beforePiece)
            pieces.beforePiece(cancelled);
        reader.read(start, size, &slot);
        l.lock();
        slot.ready = true;
        changed.notify_all();
    };
    std::vector<std::thread> helpers;
    for (int k = 1; k < threads; ++k) {
        helpers.emplace_back([&] {
            std::unique_lock<std::mutex> l(m);
            for (;;) {
                changed.wait(l, [&] { return stop || claimAt >= reader.total || can_claim(); });
                if (stop || claimAt >= reader.total)
                    return;
                read_one(l);
            }
        });
    }
    bool good = true;
    *stopped = false;
    {
        std::unique_lock<std::mutex> l(m);
        while (joined < claimed || claimAt < reader.total) {
            if (cancelled) {
                *stopped = true;
                good = false;
                break;
            }
            LoadReader::Slot &next = ring[joined % ringSize];
            if (joined < claimed && next.ready) {
                next.ready = false;
                l.unlock();
                good = reader.join(next, why);
                if (good && !commit(next.scan)) {
                    *stopped = true;
                    good = false;
                }
                l.lock();
                if (!good)
                    break;
                ++joined;
                changed.notify_all();
            } else if (can_claim()) {
                read_one(l);
            } else {
                changed.wait(l);
            }
        }
        stop = true;
        changed.notify_all();
    }
    for (std::thread &t : helpers)
        t.join();
    return good;
}

void finish_indexing(CommLog::Content &c)
{
    // The bytes that came after the file (two LFs and entries written
    // while it was read) are indexed in their order.
    std::vector<Piece> rest = c.pieces_for(c.index.size(), c.size);
    QByteArray bytes;
    read_pieces(rest, c.index.size(), c.size, &bytes);
    c.indexing = false;
    c.index.scan(bytes.constData(), bytes.size());
}

} // namespace

bool CommLog::load(const QString &path, QString *why)
{
    cancel_load();
    why->clear();
    auto file = std::make_shared<FileBytes>(path);
    auto reader = std::make_shared<LoadReader>(path);
    if (!file->isOpen() || !reader->file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    reader->total = file->opened_size();

    // The first part at once: a file that is no log is refused before the
    // log changes.
    LoadReader::Slot first;
    if (reader->total > 0) {
        reader->read(0, reader->piece_at(0, loadPieces.first), &first);
        if (!reader->join(first, why))
            return false;
    }

    auto next = std::make_shared<Content>();
    next->indexing = true;
    next->add_piece(file, nullptr, 0, reader->total);
    if (reader->total > 0)
        next->index.commit_piece(first.scan);
    static const QByteArray twoLineFeeds("\n\n");
    next->add(twoLineFeeds, LogJournal::Spot());

    QMutexLocker locker(&lock);
    ++gen;
    startTime = clock();
    loadState = LoadState{LoadState::Running, path, reader->position, reader->total, QString()};
    if (reader->position >= reader->total) {
        finish_indexing(*next);
        content = std::move(next);
        loadState.end = LoadState::Done;
        return true;
    }
    previous = content;
    content = next;
    cancelLoad = false;
    const LoadPieces pieces = loadPieces;
    loader = std::thread([this, next, reader, pieces] { run_load(next, reader, pieces); });
    return true;
}

void CommLog::run_load(std::shared_ptr<Content> target, std::shared_ptr<void> state,
                       LoadPieces pieces)
{
    auto &reader = *static_cast<LoadReader *>(state.get());
    bool stopped = false;
    QString why;
    const bool done = read_rest(
        reader, pieces, load_threads(pieces.threads), cancelLoad, &stopped,
        [&](const PieceScan &piece) {
            QMutexLocker locker(&lock);
            if (content != target)
                return false; // cleared or replaced meanwhile
            target->index.commit_piece(piece);
            loadState.done = reader.position;
            return true;
        },
        &why);
    if (!done) {
        if (!stopped)
            end_load(target, LoadState::Failed, why);
        else if (cancelLoad)
            end_load(target, LoadState::Cancelled, QString());
        return;
    }
    end_load(target, LoadState::Done, QString());
}

void CommLog::end_load(const std::shared_ptr<Content> &target, LoadState::End end,
                       const QString &why)
{
    QMutexLocker locker(&lock);
    if (content != target)
        return;
    loadState.end = end;
    loadState.why = why;
    if (end == LoadState::Done) {
        finish_indexing(*target);
    } else {
        // Back to the log as it was, with what was written meanwhile.
        content = previous;
        ++gen;
    }
    previous.reset();
}

CommLog::LoadState CommLog::load_state() const
{
    QMutexLocker locker(&lock);
    return loadState;
}

void CommLog::cancel_load()
{
    if (!loader.joinable())
        return;
    cancelLoad = true;
    loader.join();
    cancelLoad = false;
    QMutexLocker locker(&lock);
    previous.reset();
}

QString CommLog::source_problem() const
{
    // The files the log is read from, each with the bytes of it in use.
    std::vector<std::pair<std::shared_ptr<FileBytes>, qint64>> files;
    {
        QMutexLocker locker(&lock);
        for (const Piece &p : content->pieces) {
            auto file = std::dynamic_pointer_cast<FileBytes>(p.source);
            if (!file)
                continue;
            const qint64 used = p.sourceOffset + p.length;
            const auto known = std::find_if(files.begin(), files.end(),
                                            [&file](const auto &f) { return f.first == file; });
            if (known == files.end())
                files.emplace_back(std::move(file), used);
            else
                known->second = std::max(known->second, used);
        }
    }
    for (const auto &[file, used] : files) {
        switch (file->change(used)) {
        case FileBytes::Change::Shorter:
            return QStringLiteral("%1 was cut short on disk; the lines no longer in it show empty")
                .arg(file->path());
        case FileBytes::Change::Replaced:
            return QStringLiteral("%1 was replaced on disk; the log shows it as it was loaded")
                .arg(file->path());
        case FileBytes::Change::Rewritten:
            return QStringLiteral("%1 was rewritten on disk; lines read from it may show other "
                                  "text than was logged")
                .arg(file->path());
        case FileBytes::Change::None:
            break;
        }
    }
    return QString();
}
