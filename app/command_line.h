#pragma once

// The program's command line: --help, --version, --profile NAME (the link
// profile the window opens), --mqtt (its log goes to its MQTT broker), a log
// file to open, and Qt's own options, which pass on to the application
// object. Decided before any window system is touched, so both work on a
// console without a display.

#include <QString>
#include <QStringList>

namespace command_line
{

struct Outcome {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    // What to print: to standard output for Help and Version, to standard
    // error for Error.
    QString text;
    // The exit code when the program does not run.
    int exitCode = 0;
    // The link profile given with --profile; empty: the last used.
    QString profile;
    // A log file to open as Load Log does; empty: none.
    QString file;
    // --mqtt: the log goes to the profile's broker in this run.
    bool mqtt = false;
};

// `arguments` as the system gives them, the program's name first.
Outcome parse(const QStringList &arguments);

} // namespace command_line
