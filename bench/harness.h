#pragma once

// What the timed harnesses share.

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

// A home of the harness's own for its run: settings, journals and the rest
// of what the program keeps go there, never to the user's, and windows are
// headless unless a platform is asked for. Made before the application.
class HarnessHome
{
public:
    HarnessHome()
    {
        const QByteArray path = QFile::encodeName(dir.path());
        qputenv("HOME", path);
        qputenv("XDG_CONFIG_HOME", path);
        qputenv("XDG_DATA_HOME", path);
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QString filePath(const QString &name) const { return dir.filePath(name); }

private:
    QTemporaryDir dir;
};

// A figure of this process's memory in KiB ("VmHWM:", "VmRSS:"); -1 where
// the system does not tell.
inline long statusKiB(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// The peak resident memory of this process so far, and what is resident
// now, in KiB.
inline long peakResidentKiB()
{
    return statusKiB("VmHWM:");
}
inline long residentKiB()
{
    return statusKiB("VmRSS:");
}
