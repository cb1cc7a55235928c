#pragma once

#include <QString>
#include <QtGlobal>

// What the window takes from the system it runs on, as functions of the
// system, so that one table checks the Windows and the other cases on
// either.
namespace host
{

#ifdef Q_OS_WIN
inline constexpr bool onWindows = true;
#else
inline constexpr bool onWindows = false;
#endif

// The variable that names the operator's home folder, where the file
// dialogs start: USERPROFILE on Windows, HOME elsewhere.
const char *home_variable(bool windows = onWindows);
QString home_folder(bool windows = onWindows);

// A chosen file's path as a text field shows it: the file dialogs give
// forward slashes, a Windows user reads and types backslashes.
QString shown_path(const QString &path, bool windows = onWindows);

} // namespace host
