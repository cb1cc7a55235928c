/*
 * Reads bytes at an offset through the system handle behind a C file number, with ReadFile and an
 * OVERLAPPED position, and names a file by its volume serial number and 64-bit file index from
 * GetFileInformationByHandle.
 */
#include "log/file_read.h"

#include <QDir>
#include <QString>

#include <algorithm>

#include <io.h>
#include <windows.h>

namespace
{
HANDLE handle_of(int fd)
{
    if (fd < 0)
        return INVALID_HANDLE_VALUE;
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

FileIdentity identity_of(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return {};
    return {quint64(info.dwVolumeSerialNumber),
            (quint64(info.nFileIndexHigh) << 32) | quint64(info.nFileIndexLow), true};
}
} // namespace

qint64 read_at(int fd, qint64 offset, qint64 length, char *to)
{
    const HANDLE handle = handle_of(fd);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    qint64 done = 0;
    while (done < length) {
        // A read with its own offset leaves no position that another
        // thread's read depends on.
        OVERLAPPED at{};
        const auto where = quint64(offset + done);
        // The 64-bit offset goes in two 32-bit halves: 5 GiB, 0x140000000, gives OffsetHigh 1 and
        // Offset 0x40000000.
        at.Offset = DWORD(where & 0xFFFFFFFFu);
        at.OffsetHigh = DWORD(where >> 32);
        // ReadFile takes a 32-bit count, so each read asks for at most 1 GiB; a 3 GiB request
        // takes three reads.
        const auto want = DWORD(std::min<qint64>(length - done, qint64(1) << 30));
        DWORD got = 0;
        if (!ReadFile(handle, to + done, want, &got, &at)) {
            // A read at the end may fail with ERROR_HANDLE_EOF instead of giving zero bytes; both
            // end the loop with what was read.
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            return done > 0 ? done : -1;
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

FileIdentity file_identity(int fd)
{
    const HANDLE handle = handle_of(fd);
    if (handle == INVALID_HANDLE_VALUE)
        return {};
    return identity_of(handle);
}

FileIdentity file_identity(const QString &path)
{
    // Opened for no access at all, sharing everything: it asks the file
    // system which file the name stands for and disturbs no other handle.
    const QString native = QDir::toNativeSeparators(path);
    const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t *>(native.utf16()), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return {};
    const FileIdentity identity = identity_of(handle);
    // The handle served only this query and is closed before the identity is returned.
    CloseHandle(handle);
    return identity;
}
