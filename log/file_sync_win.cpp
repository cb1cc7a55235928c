#include "log/file_sync.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QString>

#include <io.h>
#include <string>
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

bool replace_file(const QString &from, const QString &to, QString *why)
{
    const std::wstring source = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring target = QDir::toNativeSeparators(to).toStdWString();
    if (MoveFileExW(source.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    if (why)
        *why = qt_error_string(int(GetLastError()));
    return false;
}
