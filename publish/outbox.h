#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <deque>
#include <optional>

// Messages that wait for the broker, in order, in a file on disk, so that
// neither memory nor the program's end loses them: each is taken as it
// comes, written with the others that came with it, and taken off the
// front once the broker has acknowledged it.
//
// Every message carries a number, one more than the one before. The file
// beside the outbox (".head") keeps the number of the front, so a message
// acknowledged is never sent again after a restart. Neither file is ever
// changed in a way that an end of the program at any moment could leave
// half done:
// - messages are only appended; a record cut short at the end is cut off
//   when the outbox is opened again;
// - the head is written in one of two slots in turn, each with a check, so
//   a slot written in part is told apart and the other one holds;
// - the file is compacted into a new file (".new") that is synced to the
//   disk and then put in the old one's place, and because the head is a
//   number and not a place in the file, it stays true for either file.
// Messages delivered before they were written are not written at all, so
// the numbers in the file grow without being consecutive. An empty outbox
// whose file has grown starts it over; that is a cut, which is whole.
//
// When the disk cannot take what comes (full, or failing), the messages
// stay in memory, within the same bound, and go from there; write() says
// so, error() says why, and the next write() tries again.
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
    // Writes what waits in memory, if the disk takes it.
    ~Outbox();
    Outbox(const Outbox &) = delete;
    Outbox &operator=(const Outbox &) = delete;
    // Reads what a former run left. False, with the reason, when the file
    // cannot be opened or is not an outbox.
    bool open(QString *why = nullptr);

    // Takes a message; the number of oldest messages dropped to make room.
    // It goes to the disk with the next write().
    qint64 push(const Message &message);
    // Writes the messages taken since the last write and the front's
    // number, each in one go. False when either could not be written:
    // error() says why, and what was not written waits in memory.
    bool write();
    // Why writing failed; empty once it works again: records written to
    // the disk, or the head when only the head failed.
    QString error() const { return recordsFailure.isEmpty() ? headFailure : recordsFailure; }

    bool empty() const { return sizes.empty(); }
    // The message at the front.
    std::optional<Message> front();
    // The next message after those handed out since they were taken (the
    // front, when none was): so that several can be on their way at once.
    std::optional<Message> next();
    // The last one handed out was not sent after all.
    void take_back();
    qint64 handed_out() const { return handed; }
    // The front was delivered: it goes. Its number is written with the
    // next write().
    void pop();

    qint64 bytes() const { return pending; }
    qint64 count() const { return qint64(sizes.size()); }
    qint64 limit() const { return max; }
    QString path() const { return file.fileName(); }
    // Bytes that only memory holds.
    qint64 unwritten_bytes() const { return memory.size(); }

    // The size of a message on disk.
    static qint64 record_size(const Message &message);

    // For the tests of what a later run finds: the next compaction stops
    // at this step, as if the program had ended there, and the outbox is
    // unusable after.
    enum class StopAt { Never, NewFileHalfWritten, NewFileWritten, Replaced };
    void stop_for_test(StopAt step) { stopAt = step; }
    // The program ends now: nothing more is written.
    void end_for_test() { ended = true; }
    // A slot of the head file as it is written for the front `number`.
    static QByteArray head_slot(quint64 number);
    // Compacts now, whatever the size.
    bool compact_for_test() { return compact(); }

private:
    // Rewrites an outbox of the earlier form in this one, keeping what
    // waited in it; the reason when it could not.
    QString carry_over();
    bool compact();
    bool write_records();
    bool write_head();
    bool reset();
    // Cuts the file back to its mark once all in it is delivered and it has
    // grown past startOverBytes (not each time the broker keeps up, which
    // would cost a cut for every few messages).
    bool start_over_if_grown();
    std::optional<Message> read_at(qint64 at, quint32 size);

    QFile file;
    QFile headFile;
    qint64 max;
    // Places in the stream made of the file's bytes followed by `memory`.
    qint64 head = 0;    // the front
    qint64 pending = 0; // bytes from the front to the end
    qint64 fileEnd = 0; // where the file ends and memory begins
    QByteArray memory;  // records not written yet
    std::deque<quint32> sizes;
    quint64 frontNumber = 1; // the number of the front
    quint64 savedNumber = 0; // the number the head file holds
    int slot = 0;            // the head slot written next
    qint64 handed = 0;
    qint64 handedEnd = 0; // where the next one to hand out starts
    // What was read last, so that messages are read from the disk in pieces.
    QByteArray readBuffer;
    qint64 readAt = -1;
    QString recordsFailure;
    QString headFailure;
    // A compaction that failed is tried again once records could be
    // written: not on every write to a full disk.
    bool compactionFailed = false;
    StopAt stopAt = StopAt::Never;
    bool ended = false;
};
