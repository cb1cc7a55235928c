#include "publish/outbox.h"

#include <QDir>
#include <QFileInfo>
#include <QtEndian>

// A record: its size (4 bytes, little-endian, the whole record), a flags
// byte (1: retained), the topic's length (2 bytes), the topic, the payload.
namespace
{
constexpr qint64 headerBytes = 4 + 1 + 2;
} // namespace

Outbox::Outbox(QString path, qint64 limit)
    : file(path), headFile(path + QStringLiteral(".head")), max(limit)
{
}

qint64 Outbox::record_size(const Message &message)
{
    return headerBytes + message.topic.size() + message.payload.size();
}

bool Outbox::open(QString *why)
{
    QDir().mkpath(QFileInfo(file.fileName()).absolutePath());
    if (!file.open(QIODevice::ReadWrite) || !headFile.open(QIODevice::ReadWrite)) {
        if (why)
            *why = file.isOpen() ? headFile.errorString() : file.errorString();
        return false;
    }
    head = 0;
    const QByteArray h = headFile.readAll();
    if (h.size() == 8)
        head = qFromLittleEndian<qint64>(h.constData());
    const qint64 end = file.size();
    if (head < 0 || head > end)
        head = 0;
    // Walks the records from the front; a record cut short at the end (the
    // program ended while writing it) is cut off.
    sizes.clear();
    qint64 at = head;
    while (at + headerBytes <= end) {
        file.seek(at);
        char size[4];
        if (file.read(size, 4) != 4)
            break;
        const quint32 n = qFromLittleEndian<quint32>(size);
        if (n < headerBytes || at + n > end)
            break;
        sizes.push_back(n);
        at += n;
    }
    if (at != end)
        file.resize(at);
    pending = at - head;
    file.seek(at);
    return true;
}

qint64 Outbox::push(const Message &message)
{
    const qint64 n = record_size(message);
    qint64 dropped = 0;
    while (!sizes.empty() && pending + n > max) {
        pop();
        ++dropped;
    }
    QByteArray record;
    record.reserve(int(n));
    char word[4];
    qToLittleEndian<quint32>(quint32(n), word);
    record.append(word, 4);
    record.append(char(message.retain ? 1 : 0));
    char half[2];
    qToLittleEndian<quint16>(quint16(message.topic.size()), half);
    record.append(half, 2);
    record.append(message.topic);
    record.append(message.payload);
    file.seek(head + pending);
    file.write(record);
    file.flush();
    sizes.push_back(quint32(n));
    pending += n;
    return dropped;
}

std::optional<Outbox::Message> Outbox::front()
{
    if (sizes.empty())
        return std::nullopt;
    file.seek(head);
    const QByteArray record = file.read(sizes.front());
    if (record.size() != qsizetype(sizes.front()))
        return std::nullopt;
    Message m;
    m.retain = record.at(4) & 1;
    const quint16 topicBytes = qFromLittleEndian<quint16>(record.constData() + 5);
    m.topic = record.mid(headerBytes, topicBytes);
    m.payload = record.mid(headerBytes + topicBytes);
    return m;
}

void Outbox::pop()
{
    if (sizes.empty())
        return;
    head += sizes.front();
    pending -= sizes.front();
    sizes.pop_front();
    if (sizes.empty()) {
        // Empty: the file starts over.
        head = 0;
        pending = 0;
        file.resize(0);
    } else if (head > max / 2 && head > pending) {
        compact();
    }
    save_head();
}

void Outbox::compact()
{
    // What waits moves to the start of the file, so the file never grows
    // much beyond the bound.
    qint64 from = head;
    qint64 to = 0;
    while (from < head + pending) {
        file.seek(from);
        const QByteArray chunk = file.read(std::min<qint64>(1 << 20, head + pending - from));
        if (chunk.isEmpty())
            break;
        file.seek(to);
        file.write(chunk);
        from += chunk.size();
        to += chunk.size();
    }
    file.resize(pending);
    file.flush();
    head = 0;
}

void Outbox::save_head()
{
    char word[8];
    qToLittleEndian<qint64>(head, word);
    headFile.seek(0);
    headFile.write(word, 8);
    headFile.flush();
}
