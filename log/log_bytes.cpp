/*
 * Keeps a log's bytes either in memory, appended under a lock into fixed 1 MiB pieces and copied
 * out across piece bounds, or in a file read at offsets through a handle taken once at open. For a
 * file, hashes of its start, its end and points spread between are taken at open and again
 * whenever change() is asked about a longer used range. change() compares size, identity and these
 * hashes to tell a file cut short, replaced or rewritten. checkLock guards the samples, so
 * take_samples runs only while it is held.
 */
#include "log/log_bytes.h"

#include <QMutexLocker>

#include <algorithm>
#include <cstring>

ByteSource::~ByteSource() = default;

// --- memory --------------------------------------------------------------------

void MemoryBytes::append(const char *data, qsizetype size)
{
    QMutexLocker locker(&lock);
    while (size > 0) {
        // A new piece is made only when total sits exactly at the end of the last one: with total
        // 1048576 and one piece, at is 0 and the piece is full, so a second piece comes before the
        // copy.
        const qint64 at = total % chunkBytes;
        if (at == 0 && qint64(chunks.size()) * chunkBytes == total)
            chunks.push_back(std::make_unique<char[]>(std::size_t(chunkBytes)));
        // Each pass copies at most to the end of the current piece: 1.5 MiB appended at total 0
        // goes in as 1 MiB, then 0.5 MiB.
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
    // A negative offset, or one at or past the end, copies nothing.
    if (offset < 0 || offset >= total)
        return 0;
    // Clipped to what is held, so the count returned can be less than asked.
    length = std::min(length, total - offset);
    const qint64 copied = length;
    while (length > 0) {
        const qint64 at = offset % chunkBytes;
        const qint64 n = std::min(length, chunkBytes - at);
        // Example: offset 1048580 reads piece 1 from its byte 4.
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

// The bytes at the start and at the end of what is in use, and this many
// pieces of sampleInner bytes spread between: a program that rewrites the
// file changes some of them, one that only appends to it none.
constexpr qint64 sampleEdge = 4096;
constexpr qint64 sampleInner = 256;
constexpr int innerSamples = 14;

quint64 fingerprint(const char *data, qint64 size)
{
    // FNV-1a.
    quint64 hash = 14695981039346656037ULL;
    for (qint64 i = 0; i < size; ++i) {
        hash ^= quint64(static_cast<unsigned char>(data[i]));
        hash *= 1099511628211ULL;
    }
    return hash;
}

} // namespace

FileBytes::FileBytes(const QString &path) : filePath(path), file(path)
{
    // A file that fails to open leaves opened false, so read() returns 0 and change() reports
    // None.
    opened = file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    if (!opened)
        return;
    handle = file.handle();
    openedSize = file.size();
    identity = file_identity(handle);
    // take_samples needs checkLock held.
    QMutexLocker locker(&checkLock);
    take_samples(openedSize);
}

qint64 FileBytes::read(qint64 offset, qint64 length, char *to)
{
    if (!opened || offset < 0 || length <= 0)
        return 0;
    // A negative result from read_at is reported as no bytes copied.
    return std::max<qint64>(0, read_at(handle, offset, length, to));
}

void FileBytes::take_samples(qint64 used)
{
    samples.clear();
    sampledTo = used;
    if (used <= 0)
        return;
    // Example: used 100000 gives [0, 4096), [95904, 100000) and 14 pieces of 256 bytes at
    // multiples of 100000 / 15 = 6666, the last at 93324.
    std::vector<std::pair<qint64, qint64>> where;
    where.emplace_back(0, std::min(used, sampleEdge));
    // The end sample never starts before sampleEdge: used 6000 gives an end sample of [4096,
    // 6000), 1904 bytes.
    if (used > sampleEdge)
        where.emplace_back(std::max(sampleEdge, used - sampleEdge),
                           used - std::max(sampleEdge, used - sampleEdge));
    // Inner samples only once used exceeds 16384 bytes.
    if (used > 4 * sampleEdge) {
        for (int k = 1; k <= innerSamples; ++k)
            where.emplace_back(used / (innerSamples + 1) * k, sampleInner);
    }
    QByteArray bytes;
    for (const auto &[offset, length] : where) {
        bytes.resize(length);
        // A range that can no longer be read in full is left out of the samples.
        if (read_at(handle, offset, length, bytes.data()) != length)
            continue; // not there any more: change() tells it
        samples.push_back({offset, length, fingerprint(bytes.constData(), length)});
    }
}

bool FileBytes::samples_hold() const
{
    QByteArray bytes;
    // Any sample that reads short or hashes differently fails the whole check.
    for (const Sample &s : samples) {
        bytes.resize(s.length);
        if (read_at(handle, s.offset, s.length, bytes.data()) != s.length ||
            fingerprint(bytes.constData(), s.length) != s.hash)
            return false;
    }
    return true;
}

FileBytes::Change FileBytes::change(qint64 used)
{
    QMutexLocker locker(&checkLock);
    // The checks run in order: shorter, then replaced when the identity is valid, then rewritten;
    // the first that holds is returned.
    if (!opened)
        return Change::None;
    if (file.size() < used)
        return Change::Shorter;
    if (identity.valid && file_identity(filePath) != identity)
        return Change::Replaced;
    // Once set, rewritten makes every later call return Rewritten without reading the samples
    // again.
    if (rewritten || !samples_hold()) {
        rewritten = true;
        return Change::Rewritten;
    }
    // A file still growing (a journal) is fingerprinted as far as it is
    // used now.
    if (used > sampledTo)
        take_samples(used);
    // Resampling drops the old samples and fingerprints the whole larger range, so later checks
    // cover the bytes appended since.
    return Change::None;
}
