#include "log/file_sync.h"

#include <QFile>
#include <QFileDevice>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool sync_to_disk(QFile &file)
{
    return ::fdatasync(file.handle()) == 0 || errno == EINVAL;
}

void start_writeback(QFileDevice &file, qint64 offset, qint64 length)
{
#ifdef __linux__
    // Only a hint: where it fails, the sync at the end does it all.
    ::sync_file_range(file.handle(), offset, length, SYNC_FILE_RANGE_WRITE);
#else
    Q_UNUSED(file);
    Q_UNUSED(offset);
    Q_UNUSED(length);
#endif
}
