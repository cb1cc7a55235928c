#pragma once

// The script runner: the operator's Python script runs as a child process
// whose output joins the communication log.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class CommLog;
class QLineEdit;
class QProcess;
class QProcessEnvironment;
class QWidget;
struct Message;

// Script runner logic that needs no widget.
namespace script_runner
{
enum class Platform { Linux, Windows, Other };
Platform current_platform();

enum class PathKind { Python, OtherExtension, Empty, Missing };
// Exists and ends in exactly ".py" (case-sensitive), exists otherwise, empty
// text, or anything else.
PathKind classify_path(const QString &path);

// "python" when the search path has it, else "python3", else empty.
QString find_interpreter();
// The program started for a script: the interpreter found, or "python" so
// that the start fails visibly.
QString interpreter_program();
// The script's path as the one argument, whatever characters it holds.
QStringList interpreter_arguments(const QString &path);
// The terminal's environment with unbuffered Python output, so lines reach
// the log as they are printed.
QProcessEnvironment script_environment();

// A program with its arguments, started without a shell.
struct Launch {
    QString program;
    QStringList arguments;
};
// What edit_script starts for a path of this kind; none for a wrong
// extension or a missing file.
std::optional<Launch> editor_launch(PathKind kind, const QString &path,
                                    Platform platform = current_platform());

// Decodes one output channel as UTF-8, piece by piece: a character split
// between pieces is held back until it is whole, and bytes that are not
// UTF-8 become U+FFFD, so the result equals decoding all bytes at once.
// The boundary is kept here rather than in a stateful QStringDecoder, which
// in Qt 6.4 drops the byte that follows a cut-off invalid sequence.
class OutputDecoder
{
public:
    QString decode(const QByteArray &bytes);
    // Bytes still held at the end (a cut-off character) become U+FFFD;
    // the decoder is then ready for the next run.
    QString finish();

private:
    QByteArray held;
};
// The platform's clean-up of script output, applied to one piece.
QString clean_output(const QString &text, Platform platform = current_platform());
} // namespace script_runner

// Runs the script named in the window's script field: one at a time, in a
// process group of its own, its output (and its start and end) written to
// the log. The window owns it and wires its controls to it; it tells the
// window through its signals.
class ScriptRunner : public QObject
{
    Q_OBJECT

public:
    // fileField: the script field; dialogParent: over whom its file dialog
    // opens.
    ScriptRunner(QLineEdit *fileField, CommLog &log, QWidget *dialogParent);
    // A script still running is ended with everything it started.
    ~ScriptRunner() override;

    // Set from the start of a script until it ends or is killed.
    bool running() const { return processRunning; }
    // The script's process, for a look at its state.
    const QProcess *process() const { return scriptProcess; }

    // The file dialog, starting in `folder`; a chosen existing file goes
    // into the field.
    void select_file(const QString &folder);
    // The part of select_file after its dialog.
    void take_selected_file(const QString &path);
    void edit_script();
    void execute_script();
    void kill_process();
    // Kills a running script and waits for it to be reaped.
    void end_script();

signals:
    // For the status bar.
    void status(const QString &text);
    // Something was written to the log.
    void logWritten();
    // A script started or ended: the controls that use the link follow.
    void runningChanged(bool running);

private:
    void process_started();
    void read_process();
    void read_process_error();
    void process_finished();
    void read_script_channel(bool standardError);
    // Kills the running script and every process in its process group.
    void kill_script_group();
    void write_message(const Message &message, const QStringList &arguments = {});

    QLineEdit *fileField;
    CommLog &log;
    QWidget *dialogParent;
    QProcess *scriptProcess;
    QProcess *editProcess;
    bool processRunning = false;
    // One per channel, so a character split between reads arrives whole.
    script_runner::OutputDecoder scriptOutDecoder;
    script_runner::OutputDecoder scriptErrDecoder;
};
