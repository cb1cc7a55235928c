#include "app/command_line.h"
#include "app/mainwindow.h"
#include "app/platform/quit_signals.h"
#include "app/window_style.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("Vandrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VANDREL_VERSION));

    // The options are read before the application object is made: --help and
    // --version need no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const command_line::Outcome outcome = command_line::parse(arguments);
    if (outcome.action != command_line::Outcome::Action::Run) {
        std::FILE *out = outcome.action == command_line::Outcome::Action::Error ? stderr : stdout;
        std::fputs(outcome.text.toLocal8Bit().constData(), out);
        return outcome.exitCode;
    }

    QApplication app(argc, argv);
    // The platform's style, or the one chosen with -style, with our
    // corrections on top.
    QApplication::setStyle(new WindowStyle(QApplication::style()->name()));
    QGuiApplication::setDesktopFileName(QStringLiteral("example.kivro.Vandrel"));
    MainWindow window;
    if (!outcome.profile.isEmpty())
        window.link().set_profile(outcome.profile);
    window.show();
    // As Load Log: a file that cannot be read is said in the status bar.
    if (!outcome.file.isEmpty())
        window.load_log_from(outcome.file);
    // Only now: a signal that comes earlier ends the program the system's way.
    quit_on_signals(&app);
    return app.exec();
}
