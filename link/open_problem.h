#pragma once

// Why a serial port could not be opened, in the platform's words: the
// system's error number of the opening read as no such device, no
// permission (with how to get it) or busy. Each platform has its own file,
// open_problem_<platform>.cpp.

#include <QString>

// port: the device as the operator chose it; systemError: the system's
// error number of the failed opening (0 when none); what: the link's own
// description of the failure.
QString serial_open_problem(const QString &port, int systemError, const QString &what);
