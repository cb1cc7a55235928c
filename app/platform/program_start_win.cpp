#include "app/platform/program_start.h"

#include <string>

#include <windows.h>

#include <shellapi.h>

namespace program_start
{

QStringList arguments(int, char *[])
{
    // argv holds the command line in the ANSI code page, where a name in
    // Greek or Chinese becomes question marks; the system keeps it in
    // UTF-16, and Qt splits it the same way.
    QStringList list;
    int count = 0;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return list;
    for (int i = 0; i < count; ++i)
        list.append(QString::fromWCharArray(wide[i]));
    LocalFree(wide);
    return list;
}

namespace
{

bool usable(HANDLE handle)
{
    return handle && handle != INVALID_HANDLE_VALUE;
}

// The standard handle, or the parent's console when there is none: a
// program of the windows subsystem gets no console of its own, and cmd or
// PowerShell hand it no handles unless its output is redirected.
HANDLE output_handle(DWORD which)
{
    const HANDLE given = GetStdHandle(which);
    if (usable(given))
        return given;
    static HANDLE console = INVALID_HANDLE_VALUE;
    if (!usable(console)) {
        // Attached already (by the other channel) is fine too.
        if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED)
            return INVALID_HANDLE_VALUE;
        console =
            CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    return console;
}

} // namespace

void print(const QString &text, bool error)
{
    const HANDLE handle = output_handle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (!usable(handle))
        return;
    QString lines = text;
    lines.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    DWORD written = 0;
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        // A console shows UTF-16 whatever its code page.
        const std::wstring wide = lines.toStdWString();
        WriteConsoleW(handle, wide.data(), DWORD(wide.size()), &written, nullptr);
        return;
    }
    // A pipe or a file gets UTF-8, as every text the program writes.
    const QByteArray bytes = lines.toUtf8();
    WriteFile(handle, bytes.constData(), DWORD(bytes.size()), &written, nullptr);
}

} // namespace program_start
