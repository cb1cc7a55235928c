#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <deque>
#include <optional>

// Messages that wait for the broker, in order, in a file on disk, so that
// neither memory nor the program's end loses them: each is appended as it
// comes and taken off the front once the broker has acknowledged it. The
// front's place is kept in a file beside it, so a message acknowledged is
// never sent again after a restart.
//
// The outbox holds at most `limit` bytes. When a message does not fit, the
// oldest ones are dropped until it does (the newest readings matter most to
// those who watch a thermostat), and push() says how many went.
//
// Not safe across threads: one thread owns it.
class Outbox
{
public:
    struct Message {
        QByteArray topic;
        QByteArray payload;
        bool retain = false;
    };

    Outbox(QString path, qint64 limit);
    // Reads what a former run left. False, with the reason, when the file
    // cannot be opened.
    bool open(QString *why = nullptr);

    // Appends a message; the number of oldest messages dropped to make room.
    qint64 push(const Message &message);
    bool empty() const { return sizes.empty(); }
    // The message at the front.
    std::optional<Message> front();
    // The front was delivered: it goes.
    void pop();

    qint64 bytes() const { return pending; }
    qint64 count() const { return qint64(sizes.size()); }
    qint64 limit() const { return max; }
    QString path() const { return file.fileName(); }

    // The size of a message on disk.
    static qint64 record_size(const Message &message);

private:
    void save_head();
    void compact();

    QFile file;
    QFile headFile;
    qint64 max;
    qint64 head = 0;    // offset of the front in the file
    qint64 pending = 0; // bytes from the front to the end
    std::deque<quint32> sizes;
};
