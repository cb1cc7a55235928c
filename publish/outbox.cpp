#include "publish/outbox.h"

#include "log/file_sync.h"

#include <QDir>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cstring>

// The file: a mark of 8 bytes, then the records. A record: its size (4
// bytes, little-endian, the whole record), a flags byte (1: retained), the
// topic's length (2 bytes), the message's number (8 bytes), the topic, the
// payload.
//
// The head file: two bytes of 16 bytes, each a number (8 bytes) and the
// same number XOR a constant. A slot written in part fails the check
// whichever byte the writing stopped at, so the other slot is read.
namespace
{
constexpr char mark[] = "VNDOBX1\n";
constexpr qint64 markBytes = 8;
constexpr qint64 headerBytes = 4 + 1 + 2 + 8;
quint64 check_of(quint64 number)
{
    // An odd factor after a shift's mixing: one to one, and each bit of the
    // number reaches the high bytes.
    number ^= number >> 29;
    return (number ^ 0x5a3cc3a5f00f0ff0ull) * 0x9e3779b97f4a7c15ull;
}
constexpr qint64 readPiece = 64 * 1024;
constexpr qint64 copyPiece = 1 << 20;
constexpr qint64 startOverBytes = 64 * 1024;
} // namespace

Outbox::Outbox(QString path, qint64 limit)
    : file(path), headFile(path + QStringLiteral(".head")), max(limit)
{
}

Outbox::~Outbox()
{
    if (file.isOpen() && !ended)
        write();
}

qint64 Outbox::record_size(const Message &message)
{
    return headerBytes + message.topic.size() + message.payload.size();
}

bool Outbox::open(QString *why)
{
    const auto fail = [&](const QString &reason) {
        if (why)
            *why = reason;
        file.close();
        headFile.close();
        return false;
    };
    QDir().mkpath(QFileInfo(file.fileName()).absolutePath());
    // A compaction that did not end: the file it was to replace is whole.
    QFile::remove(file.fileName() + QStringLiteral(".new"));
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return fail(file.errorString());
    if (!headFile.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return fail(headFile.errorString());
    if (file.size() < markBytes) {
        // New, or made and never written: it starts with its mark.
        file.resize(0);
        if (file.write(mark, markBytes) != markBytes)
            return fail(file.errorString());
    } else if (file.read(markBytes) != QByteArray(mark, markBytes)) {
        // Left by an earlier version: its messages are carried over.
        const QString problem = carry_over();
        if (!problem.isEmpty())
            return fail(problem);
    }

    savedNumber = 0;
    slot = 0;
    const QByteArray bytes = headFile.read(32);
    for (int s = 0; s < 2 && (s + 1) * 16 <= bytes.size(); ++s) {
        const quint64 number = qFromLittleEndian<quint64>(bytes.constData() + 16 * s);
        const quint64 sum = qFromLittleEndian<quint64>(bytes.constData() + 16 * s + 8);
        if (check_of(number) == sum && number >= savedNumber) {
            savedNumber = number;
            slot = 1 - s; // the older slot is written next
        }
    }

    // Walks the records; those before the saved front were delivered. A
    // record cut short at the end (the program ended while writing it) is
    // cut off.
    sizes.clear();
    const qint64 end = file.size();
    qint64 at = markBytes;
    head = -1;
    quint64 number = 0;
    quint64 last = 0;
    QByteArray piece;
    qint64 pieceAt = at;
    while (at + headerBytes <= end) {
        if (at + headerBytes > pieceAt + piece.size()) {
            file.seek(at);
            piece = file.read(std::min(copyPiece, end - at));
            pieceAt = at;
            if (piece.size() < headerBytes)
                break;
        }
        const char *h = piece.constData() + (at - pieceAt);
        const quint32 n = qFromLittleEndian<quint32>(h);
        number = qFromLittleEndian<quint64>(h + 7);
        if (n < headerBytes || at + n > end || number <= last)
            break;
        last = number;
        if (number >= savedNumber) {
            if (head < 0) {
                head = at;
                frontNumber = number;
            }
            sizes.push_back(n);
        }
        at += n;
    }
    if (at != end)
        file.resize(at);
    fileEnd = at;
    memory.clear();
    handed = 0;
    readAt = -1;
    recordsFailure.clear();
    headFailure.clear();
    compactionFailed = false;
    if (head < 0) {
        head = fileEnd;
        frontNumber = std::max<quint64>({savedNumber, last + 1, 1});
    }
    pending = fileEnd - head;
    if (sizes.empty())
        reset();
    return true;
}

QString Outbox::carry_over()
{
    // The earlier form: the records from the file's start, each without its
    // number; the head file held the offset of the first one waiting.
    constexpr qint64 earlierHeader = 4 + 1 + 2;
    file.seek(0);
    const QByteArray earlier = file.readAll();
    headFile.seek(0);
    const QByteArray h = headFile.readAll();
    qint64 at = h.size() == 8 ? qFromLittleEndian<qint64>(h.constData()) : 0;
    if (at < 0 || at > earlier.size())
        at = 0;
    QByteArray records(mark, markBytes);
    quint64 number = 1;
    while (at + earlierHeader <= earlier.size()) {
        const char *r = earlier.constData() + at;
        const quint32 n = qFromLittleEndian<quint32>(r);
        if (n < earlierHeader || at + n > earlier.size())
            break; // cut short when that program ended
        char header[headerBytes];
        qToLittleEndian<quint32>(quint32(n + headerBytes - earlierHeader), header);
        std::memcpy(header + 4, r + 4, 3); // flags, topic's length
        qToLittleEndian<quint64>(number++, header + 7);
        records.append(header, headerBytes);
        records.append(r + earlierHeader, n - earlierHeader);
        at += n;
    }
    // Written beside it and put in its place in one step, as a compaction
    // is: an end on the way leaves the earlier file, carried over next time.
    const QString target = file.fileName();
    const QString newPath = target + QStringLiteral(".new");
    QFile out(newPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(records) != records.size() || !out.flush() || !sync_to_disk(out)) {
        const QString problem = out.errorString();
        out.close();
        QFile::remove(newPath);
        return problem;
    }
    out.close();
    file.close();
    QString why;
    if (!replace_file(newPath, target, &why)) {
        QFile::remove(newPath);
        return why;
    }
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return file.errorString();
    // Numbered from 1: every message carried over waits.
    if (!headFile.resize(0))
        return headFile.errorString();
    headFile.seek(0);
    return QString();
}

qint64 Outbox::push(const Message &message)
{
    const qint64 n = record_size(message);
    qint64 dropped = 0;
    while (!sizes.empty() && pending + n > max) {
        pop();
        ++dropped;
    }
    const qsizetype at = memory.size();
    memory.resize(at + n);
    char *r = memory.data() + at;
    qToLittleEndian<quint32>(quint32(n), r);
    r[4] = char(message.retain ? 1 : 0);
    qToLittleEndian<quint16>(quint16(message.topic.size()), r + 5);
    qToLittleEndian<quint64>(frontNumber + sizes.size(), r + 7);
    std::memcpy(r + headerBytes, message.topic.constData(), size_t(message.topic.size()));
    std::memcpy(r + headerBytes + message.topic.size(), message.payload.constData(),
                size_t(message.payload.size()));
    sizes.push_back(quint32(n));
    pending += n;
    return dropped;
}

std::optional<Outbox::Message> Outbox::read_at(qint64 at, quint32 size)
{
    const char *r = nullptr;
    if (at >= fileEnd) {
        if (at - fileEnd + size > memory.size())
            return std::nullopt;
        r = memory.constData() + (at - fileEnd);
    } else {
        if (readAt < 0 || at < readAt || at + size > readAt + readBuffer.size()) {
            file.seek(at);
            readBuffer = file.read(std::min(fileEnd - at, std::max<qint64>(size, readPiece)));
            readAt = at;
            if (readBuffer.size() < qsizetype(size)) {
                readAt = -1;
                return std::nullopt;
            }
        }
        r = readBuffer.constData() + (at - readAt);
    }
    Message m;
    m.retain = r[4] & 1;
    const quint16 topicBytes = qFromLittleEndian<quint16>(r + 5);
    if (headerBytes + topicBytes > size)
        return std::nullopt;
    m.topic = QByteArray(r + headerBytes, topicBytes);
    m.payload = QByteArray(r + headerBytes + topicBytes, size - headerBytes - topicBytes);
    return m;
}

std::optional<Outbox::Message> Outbox::front()
{
    if (sizes.empty())
        return std::nullopt;
    return read_at(head, sizes.front());
}

std::optional<Outbox::Message> Outbox::next()
{
    if (handed >= count())
        return std::nullopt;
    qint64 at = head;
    for (qint64 i = 0; i < handed; ++i)
        at += sizes[size_t(i)];
    std::optional<Message> m = read_at(at, sizes[size_t(handed)]);
    if (m)
        ++handed;
    return m;
}

void Outbox::take_back()
{
    if (handed > 0)
        --handed;
}

void Outbox::pop()
{
    if (sizes.empty())
        return;
    head += sizes.front();
    pending -= sizes.front();
    sizes.pop_front();
    ++frontNumber;
    if (handed > 0)
        --handed;
}

bool Outbox::reset()
{
    // Empty: what is in memory goes, and the file starts over once it has
    // grown. A cut is whole, and what it cuts off was delivered.
    memory.clear();
    pending = 0;
    head = fileEnd;
    return start_over_if_grown();
}

bool Outbox::start_over_if_grown()
{
    if (fileEnd <= startOverBytes)
        return true;
    readAt = -1;
    if (!file.resize(markBytes)) {
        recordsFailure = file.errorString();
        return false;
    }
    fileEnd = markBytes;
    head = markBytes;
    return true;
}

bool Outbox::write_records()
{
    if (sizes.empty())
        return reset();
    if (head >= fileEnd) {
        // Only delivered records are in the file: those delivered from
        // memory are not written, and a file grown large starts over.
        memory.remove(0, head - fileEnd);
        head = fileEnd;
        if (!start_over_if_grown())
            return false;
    }
    if (memory.isEmpty())
        return true;
    file.seek(fileEnd);
    // Once more after a short write: the second one says why.
    qint64 written = 0;
    for (int tries = 0; tries < 2 && written < memory.size(); ++tries) {
        const qint64 w = file.write(memory.constData() + written, memory.size() - written);
        if (w <= 0)
            break;
        written += w;
    }
    if (written == memory.size()) {
        fileEnd += written;
        memory.clear();
        recordsFailure.clear();
        compactionFailed = false;
        return true;
    }
    recordsFailure = file.errorString();
    // Whatever part went is cut off again: the whole of it is written once
    // the disk takes it.
    file.resize(fileEnd);
    return false;
}

bool Outbox::write_head()
{
    if (ended)
        return false;
    if (savedNumber == frontNumber)
        return true;
    if (!headFile.seek(16 * slot) || headFile.write(head_slot(frontNumber)) != 16) {
        headFailure = headFile.errorString();
        return false;
    }
    headFailure.clear();
    savedNumber = frontNumber;
    slot = 1 - slot;
    return true;
}

QByteArray Outbox::head_slot(quint64 number)
{
    QByteArray bytes(16, Qt::Uninitialized);
    qToLittleEndian<quint64>(number, bytes.data());
    qToLittleEndian<quint64>(check_of(number), bytes.data() + 8);
    return bytes;
}

bool Outbox::write()
{
    if (!file.isOpen() || ended)
        return false;
    bool ok = write_records();
    // The front's number first: a compaction cut short then leaves both
    // files telling the truth.
    ok = write_head() && ok;
    // What waits moves to a new file when most of the file was delivered,
    // so the file never grows much beyond the bound.
    if (ok && !compactionFailed && head > max / 2 && head > pending && head < fileEnd) {
        ok = compact();
        compactionFailed = !ok;
    }
    return ok;
}

bool Outbox::compact()
{
    const QString target = file.fileName();
    const QString newPath = target + QStringLiteral(".new");
    QFile out(newPath);
    const auto fail = [&](const QString &reason) {
        recordsFailure = reason;
        out.close();
        QFile::remove(newPath);
        if (!file.isOpen())
            file.open(QIODevice::ReadWrite | QIODevice::Unbuffered);
        return false;
    };
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(out.errorString());
    if (out.write(mark, markBytes) != markBytes)
        return fail(out.errorString());
    const qint64 live = fileEnd - head;
    const qint64 copied = stopAt == StopAt::NewFileHalfWritten ? live / 2 : live;
    for (qint64 from = head; from < head + copied;) {
        file.seek(from);
        const QByteArray chunk = file.read(std::min(copyPiece, head + copied - from));
        if (chunk.isEmpty())
            return fail(file.errorString());
        if (out.write(chunk) != chunk.size())
            return fail(out.errorString());
        from += chunk.size();
    }
    if (stopAt == StopAt::NewFileHalfWritten) {
        out.flush();
        ended = true;
        return false;
    }
    if (!out.flush() || !sync_to_disk(out))
        return fail(out.errorString());
    out.close();
    if (stopAt == StopAt::NewFileWritten) {
        ended = true;
        return false;
    }
    // Closed first: a file that is open cannot be replaced everywhere.
    file.close();
    QString why;
    if (!replace_file(newPath, target, &why))
        return fail(why);
    if (stopAt == StopAt::Replaced) {
        ended = true;
        return false;
    }
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        recordsFailure = file.errorString();
        return false;
    }
    fileEnd = markBytes + live;
    head = markBytes;
    readAt = -1;
    return true;
}
