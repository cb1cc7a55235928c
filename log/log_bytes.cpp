#include "log/log_bytes.h"

#include <QMutexLocker>

#include <algorithm>
#include <cstring>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

ByteSource::~ByteSource() = default;

// --- memory --------------------------------------------------------------------

void MemoryBytes::append(const char *data, qsizetype size)
{
    QMutexLocker locker(&lock);
    while (size > 0) {
        const qint64 at = total % chunkBytes;
        if (at == 0 && qint64(chunks.size()) * chunkBytes == total)
            chunks.push_back(std::make_unique<char[]>(std::size_t(chunkBytes)));
        const qint64 n = std::min<qint64>(size, chunkBytes - at);
        std::memcpy(chunks.back().get() + at, data, std::size_t(n));
        data += n;
        size -= n;
        total += n;
    }
}

qint64 MemoryBytes::size() const
{
    QMutexLocker locker(&lock);
    return total;
}

qint64 MemoryBytes::read(qint64 offset, qint64 length, char *to)
{
    QMutexLocker locker(&lock);
    if (offset < 0 || offset >= total)
        return 0;
    length = std::min(length, total - offset);
    const qint64 copied = length;
    while (length > 0) {
        const qint64 at = offset % chunkBytes;
        const qint64 n = std::min(length, chunkBytes - at);
        std::memcpy(to, chunks[std::size_t(offset / chunkBytes)].get() + at, std::size_t(n));
        to += n;
        offset += n;
        length -= n;
    }
    return copied;
}

// --- a file ----------------------------------------------------------------------

namespace
{
QMutex &filesLock()
{
    static QMutex lock;
    return lock;
}
// The open files and the windows mapped over all of them, under filesLock.
std::vector<MappedFile *> &openFiles()
{
    static std::vector<MappedFile *> files;
    return files;
}
int mappedWindows = 0;
quint64 windowUses = 0;
} // namespace

MappedFile::MappedFile(const QString &path) : filePath(path), file(path)
{
    opened = file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    if (opened)
        openedSize = file.size();
    QMutexLocker locker(&filesLock());
    openFiles().push_back(this);
}

MappedFile::~MappedFile()
{
    QMutexLocker locker(&filesLock());
    for (const Window &w : windows)
        file.unmap(w.data);
    mappedWindows -= int(windows.size());
    auto &files = openFiles();
    files.erase(std::remove(files.begin(), files.end(), this), files.end());
}

void MappedFile::drop_oldest_window()
{
    // Caller holds filesLock.
    MappedFile *owner = nullptr;
    std::size_t index = 0;
    quint64 oldest = ~quint64(0);
    for (MappedFile *f : openFiles()) {
        for (std::size_t i = 0; i < f->windows.size(); ++i) {
            if (f->windows[i].used < oldest) {
                oldest = f->windows[i].used;
                owner = f;
                index = i;
            }
        }
    }
    if (!owner)
        return;
    owner->file.unmap(owner->windows[index].data);
    owner->windows.erase(owner->windows.begin() + qsizetype(index));
    --mappedWindows;
}

uchar *MappedFile::window_for(qint64 offset, qint64 end, qint64 fileSize)
{
    // Caller holds filesLock.
    const qint64 start = offset / windowBytes * windowBytes;
    auto it = std::find_if(windows.begin(), windows.end(),
                           [start](const Window &w) { return w.start == start; });
    if (it != windows.end() && it->start + it->length < end) {
        // The file grew since this window was mapped.
        file.unmap(it->data);
        windows.erase(it);
        --mappedWindows;
        it = windows.end();
    }
    if (it == windows.end()) {
        while (mappedWindows >= maxWindows)
            drop_oldest_window();
        Window w;
        w.start = start;
        w.length = std::min(windowBytes, fileSize - start);
        w.data = file.map(start, w.length);
        if (!w.data && !windows.empty()) {
            // Windows maps every view of a file through one section, made
            // at the size the file had when the first view was mapped; a
            // view past that size needs a new section, which Qt makes once
            // no view of the file is left.
            for (const Window &old : windows)
                file.unmap(old.data);
            mappedWindows -= int(windows.size());
            windows.clear();
            w.data = file.map(start, w.length);
        }
        if (!w.data)
            return nullptr;
        windows.push_back(w);
        ++mappedWindows;
        it = windows.end() - 1;
    }
    it->used = ++windowUses;
    return it->data + (offset - start);
}

qint64 MappedFile::read(qint64 offset, qint64 length, char *to)
{
    QMutexLocker locker(&filesLock());
    if (!opened || offset < 0 || length <= 0)
        return 0;
    // Never touch a mapped page past the file's end: a file cut short
    // under the log is told, not read.
    const qint64 fileSize = file.size();
    length = std::min(length, fileSize - offset);
    qint64 copied = 0;
    while (length > 0) {
        const qint64 windowEnd = (offset / windowBytes + 1) * windowBytes;
        const qint64 n = std::min(length, windowEnd - offset);
        if (windowEnd > fileSize) {
            // The last window is not whole yet and may grow (a journal being
            // written): read, so no mapping is made anew for each new line.
            if (!file.seek(offset) || file.read(to, n) != n)
                break;
            to += n;
            offset += n;
            length -= n;
            copied += n;
            continue;
        }
        const uchar *from = window_for(offset, offset + n, fileSize);
        if (!from)
            break;
        std::memcpy(to, from, std::size_t(n));
        to += n;
        offset += n;
        length -= n;
        copied += n;
    }
    return copied;
}

MappedFile::Change MappedFile::change(qint64 expected) const
{
    QMutexLocker locker(&filesLock());
    if (!opened)
        return Change::None;
    if (file.size() < expected)
        return Change::Shorter;
#ifdef Q_OS_UNIX
    struct stat open {
    };
    struct stat named {
    };
    if (::fstat(file.handle(), &open) == 0 &&
        (::stat(QFile::encodeName(filePath).constData(), &named) != 0 ||
         open.st_ino != named.st_ino || open.st_dev != named.st_dev))
        return Change::Replaced;
#endif
    return Change::None;
}
