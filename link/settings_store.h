#pragma once

// Where the program keeps what outlives a run: its settings (the link
// profiles, favourites, command history, window frames, the folder used
// last) and its data (the log journals). One place decides, for every part
// that stores something, whether that is the user's own store or a folder
// beside the program.
//
// Installed, the settings go to the system's native store in the user's
// scope (the registry on Windows, ~/.config on Linux) under organisation
// "Kivro_Software", application "Vandrel", and the data below the user's
// data folder (%LOCALAPPDATA% on Windows, ~/.local/share on Linux).
//
// Portable: when a file "portable.ini" stands beside the program, both go
// into the folder "data" beside it instead (data/Kivro_Software/Vandrel.ini
// and data/Kivro_Software/Vandrel/), so that a program carried on a stick
// or unpacked from the zip leaves nothing in the registry or the user's
// folders.

#include <QSettings>
#include <QString>

namespace settings_store
{

// The organisation and application the store is named by.
QString organisation();
QString application();

// The name of the file that makes the program portable, and of the folder
// beside it that then holds its settings and data.
inline constexpr char portableMarker[] = "portable.ini";
inline constexpr char portableFolder[] = "data";

// The folder that holds everything of a portable program in
// `programDir`; empty when no marker stands there.
QString portable_root(const QString &programDir);

// Whether this program runs portable. Decided once, from the folder of the
// running program; false before the application object exists.
bool portable();

// The format of the store: the native one, or an INI file when portable.
QSettings::Format format();

// The program's settings store. A store object belongs to the thread that
// made it; each thread makes its own.
QSettings open();

// The program's own data folder (journals below it): the user's data
// folder + Kivro_Software/Vandrel, or the same below the portable root.
QString data_folder();

} // namespace settings_store
