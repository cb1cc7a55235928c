/*
 * Turns a failed serial open's system error number into an operator-facing message on POSIX: a
 * missing device, missing permission (with the command to join "dialout"), or a busy port; any
 * other number falls back to the link's own description.
 */
#include "link/open_problem.h"

#include <QFileInfo>

#include <cerrno>

QString serial_open_problem(const QString &port, int systemError, const QString &what)
{
    switch (systemError) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return QStringLiteral("Serial port %1 does not exist: check the port under "
                              "Configuration, Interface, and that the device is plugged in.")
            .arg(port);
    case EACCES:
    case EPERM: {
        QString user = qEnvironmentVariable("USER");
        // With USER unset, the literal "$USER" stands in, so the suggested command still reads as
        // one to fill in.
        if (user.isEmpty())
            user = QStringLiteral("$USER");
        // The device's own group where it is another one than the usual.
        const QString group = QFileInfo(port).group();
        // For example, a port whose group is "uucp" adds ' (this one belongs to the group
        // "uucp")'.
        const QString owner =
            group.isEmpty() || group == QLatin1String("root") || group == QLatin1String("dialout")
                ? QString()
                : QStringLiteral(" (this one belongs to the group \"%1\")").arg(group);
        return QStringLiteral("No permission to open serial port %1. Serial ports belong to the "
                              "group \"dialout\"%2: add your user to it (sudo adduser %3 "
                              "dialout), then log out and in again.")
            .arg(port, owner, user);
    }
    case EBUSY:
        return QStringLiteral("Serial port %1 is busy: another program is using it. Close that "
                              "program and connect again.")
            .arg(port);
    // A systemError of 0 lands here, so the message then rests on what alone.
    default:
        return QStringLiteral("Serial port %1 could not be opened: %2.").arg(port, what);
    }
}
