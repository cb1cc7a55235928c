#include "app/command_line.h"
#include "app/mainwindow.h"
#include "app/platform/program_start.h"
#include "app/platform/quit_signals.h"
#include "app/startup_trace.h"
#include "app/window_style.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    startup_trace::mark("main");
    QCoreApplication::setApplicationName(QStringLiteral("Vandrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VANDREL_VERSION));

    // The options are read before the application object is made: --help and
    // --version need no display.
    const command_line::Outcome outcome = command_line::parse(program_start::arguments(argc, argv));
    if (outcome.action != command_line::Outcome::Action::Run) {
        program_start::print(outcome.text, outcome.action == command_line::Outcome::Action::Error);
        return outcome.exitCode;
    }

    QApplication app(argc, argv);
    startup_trace::mark("application");
    // The platform's style, or the one chosen with -style, with our
    // corrections on top.
    QApplication::setStyle(new WindowStyle(QApplication::style()->name()));
    QGuiApplication::setDesktopFileName(QStringLiteral("example.kivro.Vandrel"));
    MainWindow window;
    startup_trace::mark("window made");
    startup_trace::watch(&window);
    if (!outcome.profile.isEmpty())
        window.link().set_profile(outcome.profile);
    window.show();
    startup_trace::mark("window shown");
    // After the window is up: a password it asks for is asked on it.
    window.start_publishing(outcome.mqtt);
    // As Load Log: a file that cannot be read is said in the status bar.
    if (!outcome.file.isEmpty()) {
        window.load_log_from(outcome.file);
        startup_trace::mark("file loaded");
    }
    // Only now: a signal that comes earlier ends the program the system's way.
    quit_on_signals(&app);
    return app.exec();
}
