#include "log/file_sync.h"

#include <QFile>
#include <QFileDevice>

#include <io.h>
#include <windows.h>

bool sync_to_disk(QFile &file)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    if (FlushFileBuffers(handle))
        return true;
    // A pipe or a console has nothing to put on a disk.
    return GetFileType(handle) != FILE_TYPE_DISK;
}

void start_writeback(QFileDevice &file, qint64 offset, qint64 length)
{
    // Windows writes a file's cached bytes out on its own, a little behind
    // the writer; the flush at the end waits for the rest.
    Q_UNUSED(file);
    Q_UNUSED(offset);
    Q_UNUSED(length);
}
