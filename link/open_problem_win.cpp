#include "link/open_problem.h"

#include <windows.h>

QString serial_open_problem(const QString &port, int systemError, const QString &what)
{
    switch (systemError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
        return QStringLiteral("Serial port %1 does not exist: check the port under "
                              "Configuration, Interface, and that the device is plugged in.")
            .arg(port);
    // Windows answers a second opener of a COM port with "access denied":
    // on a serial port that means another program holds it.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return QStringLiteral("Serial port %1 is busy: another program is using it. Close that "
                              "program and connect again.")
            .arg(port);
    default:
        return QStringLiteral("Serial port %1 could not be opened: %2.").arg(port, what);
    }
}
