#pragma once

// The Help menu: the parts that need no window, so that tests can call them
// directly.

#include <QString>
#include <QStringList>

#include <optional>

namespace help
{

// The maker's homepage, linked from the about box.
inline constexpr char homepage[] = "https://www.kivro.example/";

// Main text of the about box: the version file's content goes in unchanged,
// so markup in it takes effect.
QString about_text(const QString &version);
// The about box's informative text (rich text).
QString about_informative_text();

// Names and texts of the documents beside the executable.
inline constexpr char versionFileName[] = "version.txt";
inline constexpr char handbookFileName[] = "Farnholm_PB_en.pdf";
inline constexpr char noVersionMessage[] = "version.txt does not exist";
inline constexpr char noManualMessage[] = "Vandrel.pdf does not exist";
inline constexpr char noHandbookMessage[] = "Farnholm_PB_en.pdf does not exist";

#ifdef Q_OS_WIN
inline constexpr bool windowsHost = true;
#else
inline constexpr bool windowsHost = false;
#endif

// The content of version.txt in `dir`, decoded as UTF-8; nothing when the
// file cannot be opened.
std::optional<QString> read_version(const QString &dir);

// The manual of an executable: ".pdf" in place of ".exe" on Windows,
// appended elsewhere, where executables have no extension.
QString manual_path(const QString &executable, bool windows = windowsHost);
QString handbook_path(const QString &dir);

// Hands a document to the desktop's opener (xdg-open, or the shell's open
// action on Windows) and returns at once; false when it could not start.
bool open_document(const QString &path);

// Open the manual of `executable` or the handbook in `dir`. The result is
// the status-bar text, empty when the document went to the opener.
QString open_manual(const QString &executable);
QString open_handbook(const QString &dir);

} // namespace help
