#pragma once

#include <QString>
#include <QStringList>

// What the program's start takes from the system it runs on: its command
// line as the user typed it, and a console to answer --help and --version
// on. Each platform has its own file, program_start_<platform>.cpp.
namespace program_start
{

// The command line, the program's name first. On Windows it is read as the
// system holds it, in UTF-16, so that a file name outside the ANSI code
// page arrives whole (from a console, from "Open with", from a file dropped
// on the program); elsewhere `argv` is decoded as the system's file names
// are.
QStringList arguments(int argc, char *argv[]);

// Writes `text` to standard output, or standard error for an error. A
// Windows program with windows started from a console has no standard
// handles unless they were redirected: it then writes to the console of
// the program that started it, if there is one.
void print(const QString &text, bool error);

} // namespace program_start
