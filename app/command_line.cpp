/*
 * Turns the program's arguments into an Outcome. The Outcome is either an ending (help, version or
 * error) carrying the text to print and an exit code, or a run naming an optional file, a profile
 * and the MQTT switch. Qt's window-system options are declared, hidden from help, so that they do
 * not count as unknown. Checks run in a fixed order: parse errors first, then help, version, the
 * count of files and finally the profile name, so help wins over a bad profile name.
 */
#include "app/command_line.h"

#include "link/link_settings.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

namespace command_line
{

namespace
{

// Options of Qt's application object (platform, style, X11 display and
// window placement), accepted and left for it to act on.
const char *const qtValueOptions[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",     "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "style",         "stylesheet", "session",
    "display",     "geometry",           "title",         "name",       "visual"};
// These take no value, so a word after one of them stays a positional argument.
const char *const qtFlagOptions[] = {"reverse", "widgetcount", "sync", "nograb", "dograb"};

// The program ends without a window.
Outcome ending(Outcome::Action action, const QString &text, int exitCode)
{
    // Fields not set here keep Outcome's defaults.
    Outcome outcome;
    outcome.action = action;
    outcome.text = text;
    outcome.exitCode = exitCode;
    return outcome;
}

} // namespace

Outcome parse(const QStringList &arguments)
{
    // Messages name the program by the file name of the first argument, with a fixed name when the
    // list is empty.
    const QString program =
        arguments.isEmpty() ? QStringLiteral("Vandrel") : QFileInfo(arguments.first()).fileName();
    QCommandLineParser parser;
    // Qt's own options are single-dash words: "-platform offscreen".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Terminal for Kivro thermostats: connects over a serial port or TCP,\n"
                       "sends PB, LAI and PP commands and logs the answers.\n"
                       "The link is chosen in the window (Configuration, Interface) and kept\n"
                       "in a profile; a window opens the last used one, or the one given."));
    // Help and version are plain options checked after parse(), not handled by process(). Their
    // text therefore comes back in the Outcome instead of being printed with an exit.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show these options and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption profile(
        QStringLiteral("profile"),
        QStringLiteral("Open the link profile <name> (made when the link first opens)."),
        QStringLiteral("name"));
    const QCommandLineOption mqtt(
        QStringLiteral("mqtt"),
        QStringLiteral("Publish the log to the profile's MQTT broker (Configuration,\n"
                       "Interface, MQTT) for this run, even where it is off."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(profile);
    parser.addOption(mqtt);
    parser.addPositionalArgument(QStringLiteral("file"),
                                 QStringLiteral("A log to open, as File, Load Log does."),
                                 QStringLiteral("[file]"));
    for (const char *name : qtValueOptions) {
        // Declared with a value, so that -platform offscreen takes offscreen as its value instead
        // of leaving it as a file name.
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char *name : qtFlagOptions) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    const QString tryHelp = QStringLiteral("Try '%1 --help' for the options.\n").arg(program);
    // An unknown option or a missing value ends with exit code 2, the parser's message and the
    // hint.
    if (!parser.parse(arguments))
        return ending(Outcome::Action::Error,
                      QStringLiteral("%1: %2\n").arg(program, parser.errorText()) + tryHelp, 2);
    if (parser.isSet(help)) {
        // The usage line names the program as it was called.
        QString text = parser.helpText();
        const qsizetype end = text.indexOf(QLatin1Char('\n'));
        // Only the first line of the help text is replaced. Called as /usr/bin/tool, it becomes
        // "Usage: tool [options] [file]".
        text.replace(0, end, QStringLiteral("Usage: %1 [options] [file]").arg(program));
        return ending(Outcome::Action::Help, text, 0);
    }
    // Name and version are read from QCoreApplication, so they are whatever the application object
    // was given.
    if (parser.isSet(version))
        return ending(Outcome::Action::Version,
                      QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                                    QCoreApplication::applicationVersion()),
                      0);
    // One file, opened as Load Log opens it (a file manager passes it so).
    if (parser.positionalArguments().size() > 1)
        return ending(Outcome::Action::Error,
                      QStringLiteral("%1: unexpected argument '%2': the program opens one file.\n")
                              .arg(program, parser.positionalArguments().at(1)) +
                          tryHelp,
                      2);
    // A run keeps Outcome's default action; only the file, the MQTT switch and the profile are
    // filled in.
    Outcome run;
    if (!parser.positionalArguments().isEmpty())
        run.file = parser.positionalArguments().constFirst();
    run.mqtt = parser.isSet(mqtt);
    if (parser.isSet(profile)) {
        run.profile = parser.value(profile);
        // A name LinkStore rejects ends with exit code 2, like the other argument errors.
        if (!LinkStore::valid_profile_name(run.profile))
            return ending(
                Outcome::Action::Error,
                QStringLiteral("%1: invalid profile name '%2': it may not be empty, hold / or "
                               "\\, or begin or end with a blank.\n")
                        .arg(program, run.profile) +
                    tryHelp,
                2);
    }
    return run;
}

} // namespace command_line
