#pragma once

#include "log/file_read.h"

#include <QFile>
#include <QMutex>
#include <QString>

#include <memory>
#include <vector>

// Where the bytes of a log are kept: a file on disk, read at offsets so that
// only the parts in use are read, or memory itself for a log that has no
// file. Both are read from any thread.
class ByteSource
{
public:
    virtual ~ByteSource();
    // Copies `length` bytes from `offset` to `to`; the bytes copied, fewer
    // when the source no longer holds them all (a file cut short under the
    // log).
    virtual qint64 read(qint64 offset, qint64 length, char *to) = 0;
};

// Bytes in memory, in pieces that never move as more are added.
class MemoryBytes : public ByteSource
{
public:
    void append(const char *data, qsizetype size);
    qint64 size() const;
    qint64 read(qint64 offset, qint64 length, char *to) override;

private:
    static constexpr qint64 chunkBytes = qint64(1) << 20;
    mutable QMutex lock;
    std::vector<std::unique_ptr<char[]>> chunks;
    qint64 total = 0;
};

// A file opened read-only and read at offsets, never mapped: a file that
// another program cuts short while it is read gives fewer bytes, never a
// fault. The file may grow (a journal being written). What became of it
// under the log is told: cut short, replaced by another file under its
// name, or rewritten where the log reads it.
class FileBytes : public ByteSource
{
public:
    explicit FileBytes(const QString &path);
    FileBytes(const FileBytes &) = delete;
    FileBytes &operator=(const FileBytes &) = delete;

    bool isOpen() const { return opened; }
    QString path() const { return filePath; }
    // The size when it was opened.
    qint64 opened_size() const { return openedSize; }
    qint64 read(qint64 offset, qint64 length, char *to) override;

    // What became of the file since it was opened, as far as its first
    // `used` bytes are in use. A file once found rewritten stays so: its
    // lines can no longer be trusted.
    enum class Change { None, Shorter, Replaced, Rewritten };
    Change change(qint64 used);

private:
    // A fingerprint of a few bytes of the file.
    struct Sample {
        qint64 offset;
        qint64 length;
        quint64 hash;
    };
    // Takes fingerprints of [0, used): its start, its end and points
    // between. Caller holds checkLock.
    void take_samples(qint64 used);
    bool samples_hold() const;

    QString filePath;
    QFile file;
    // The system's number of the open file, taken once: reads use it from
    // any thread without the QFile.
    int handle = -1;
    bool opened = false;
    qint64 openedSize = 0;
    FileIdentity identity;

    // Guards what change() looks at and keeps.
    QMutex checkLock;
    std::vector<Sample> samples;
    qint64 sampledTo = 0;
    bool rewritten = false;
};
