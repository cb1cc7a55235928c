/*
 * Reads bytes at an offset with pread, retrying when a signal interrupts and stopping at the
 * file's end, and names a file by the device and inode that fstat or stat report.
 */
#include "log/file_read.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

qint64 read_at(int fd, qint64 offset, qint64 length, char *to)
{
    if (fd < 0)
        return -1;
    qint64 done = 0;
    while (done < length) {
        const ssize_t got =
            ::pread(fd, to + done, std::size_t(length - done), off_t(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // A failure after some bytes gives those bytes; only a failure before any byte gives
            // -1.
            return done > 0 ? done : -1;
        }
        if (got == 0)
            break; // the file's end
        done += got;
    }
    return done;
}

namespace
{
FileIdentity identity_of(const struct stat &status)
{
    return {quint64(status.st_dev), quint64(status.st_ino), true};
}
} // namespace

FileIdentity file_identity(int fd)
{
    struct stat status {
    };
    if (fd < 0 || ::fstat(fd, &status) != 0)
        return {};
    return identity_of(status);
}

FileIdentity file_identity(const QString &path)
{
    struct stat status {
    };
    // A path that stat cannot find gives the invalid identity.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return identity_of(status);
}
