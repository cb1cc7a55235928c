#pragma once

#include <QByteArray>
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

// A path as the window shows it (a text field, the status bar, a dialog's
// message): the file dialogs and Qt give forward slashes, a Windows user
// reads and types backslashes.
QString shown_path(const QString &path, bool windows = onWindows);

// Where Save Log and Load Log start the first time: the user's Documents
// folder on Windows (where Windows users keep their files; `home` when
// there is none), `home` elsewhere.
QString first_file_folder(const QString &home, bool windows = onWindows);
// Where they start: the folder a log was last saved to or loaded from,
// while it still exists; else the first folder.
QString file_folder(const QString &home);
// Remembers the folder that holds `file` for the next Save or Load.
void remember_folder_of(const QString &file);

// The bytes of a CSV file: a byte-order mark before the UTF-8 text on
// Windows, without which spreadsheet programs there read the text in the
// ANSI code page ("Â°C"); none elsewhere, where UTF-8 is the rule.
QByteArray csv_bytes(const QString &text, bool windows = onWindows);

} // namespace host
