#pragma once

#include <QFile>
#include <QMutex>
#include <QString>

#include <memory>
#include <vector>

// Where the bytes of a log are kept: a file on disk, read through mapped
// windows so that only the parts in use take memory, or memory itself for a
// log that has no file. Both are read from any thread.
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

// A file opened read-only and read through a few mapped windows; the file
// may grow (a journal being written: its last window, not yet whole, is
// read rather than mapped), and one cut short or replaced under the log is
// told, never read past its end.
class MappedFile : public ByteSource
{
public:
    static constexpr qint64 windowBytes = qint64(4) << 20;
    // Windows mapped at once over all files (a live log spans many journal
    // files): what a long scan leaves mapped stays bounded.
    static constexpr int maxWindows = 6;

    explicit MappedFile(const QString &path);
    ~MappedFile() override;
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    bool isOpen() const { return opened; }
    QString path() const { return filePath; }
    // The size when it was opened.
    qint64 opened_size() const { return openedSize; }
    qint64 read(qint64 offset, qint64 length, char *to) override;

    // What became of the file since it was opened, as far as `expected`
    // bytes of it are in use.
    enum class Change { None, Shorter, Replaced };
    Change change(qint64 expected) const;

private:
    struct Window {
        qint64 start = 0;
        qint64 length = 0;
        uchar *data = nullptr;
        quint64 used = 0;
    };
    uchar *window_for(qint64 offset, qint64 end, qint64 fileSize);
    static void drop_oldest_window();

    QString filePath;
    // Every file is read under one lock, which also guards the windows of
    // all of them.
    mutable QFile file;
    bool opened = false;
    qint64 openedSize = 0;
    std::vector<Window> windows;
};
