#pragma once

#include "app/logview.h"
#include "app/returncombobox.h"
#include "link/link_controller.h"
#include "link/link_settings.h"
#include "log/commlog.h"
#include "log/logrender.h"
#include "log/messages.h"
#include "ui_mainwindow_01_gui.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <memory>
#include <optional>

class ChartWindow;
class CyclicSend;
class LogHighlighter;
class LogJournal;
class LogSave;
class QPushButton;
class QTimer;
namespace help
{
class DocumentOpener;
}
class QDialog;
class QMessageBox;
class QProcess;
class QProcessEnvironment;
class QShortcut;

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

// The file that Save Log writes for the name chosen in its dialog: with
// ".txt" added when the text-file filter is chosen and the name has no
// extension.
QString log_file_name(const QString &chosen, const QString &nameFilter);

// The terminal's one window. It owns the log and the link's controller; the
// widgets of the generated layout are members under their own names. The
// link, its lock, its state and its settings belong to the controller and
// are reached here under their usual names.
class MainWindow : public QMainWindow, public Ui_MainWindow
{
    Q_OBJECT

    // First, so that the names below can refer to them.
    CommLog commLog;
    LinkController linkController{commLog};

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Communication log.
    void write_log(const std::optional<QString> &command, const std::optional<QString> &answer,
                   double runtime = 0);
    void write_message(const Message &message, const QString &interface = QString(),
                       const QString &timeout = QString(), const QString &port = QString(),
                       const QString &param = QString());
    void append_text(const QString &text);
    // Saving and loading without the file dialogs; the empty name of a
    // cancelled dialog fails like any unwritable or unreadable file.
    bool save_log_to(const QString &fileName);
    bool load_log_from(const QString &fileName);
    // Whether a load or a save still runs in the background.
    bool log_busy() const;
    // Stops a load or a save that runs in the background.
    void cancel_log_job();
    // In the status bar while a load or a save runs.
    QPushButton *btnCancelLogJob = nullptr;

    // Link settings and exchange.
    void get_settings();
    void set_settings(const QString &interface, double timeout, const QString &port, int param,
                      const QString &dhcp);
    bool command_check(const QString &command) const;

    CommLog &log() { return commLog; }
    LinkController &link() { return linkController; }
    // Redraws of the log view so far, for tests and benchmarks.
    int redraws() const { return redrawCount; }

    ReturnBox *cmbCommand = nullptr;
    QProcess *scriptProcess = nullptr;
    QProcess *editProcess = nullptr;
    // Set from the start of a script until it ends or is killed.
    bool processRunning = false;
    // The part of select_file after its dialog: an existing path goes into
    // editFile.
    void take_selected_file(const QString &path);
    // The settings store; the controller reads and writes the link settings.
    const LinkStore settings;
    QString home_path;
    QDialog *licenseBox = nullptr;
    QMessageBox *aboutBox = nullptr;
    // Starts the desktop's viewer on the manual and the handbook.
    help::DocumentOpener *documentOpener = nullptr;
    std::atomic<bool> &portIsOpen = linkController.portIsOpen;

    // Rewrites the view text when "plain value" is ticked.
    PlainValueHook plainValue;

    // The one highlighter on the log view's document.
    LogHighlighter *highlighter = nullptr;

    // The chart of the log's values, made when first asked for.
    ChartWindow *chart();

public slots:
    void show_data();
    void save_log();
    void load_log();
    void delete_log();
    void check_sum_calculator();
    void command_builder();
    void reset_time();
    void fast_connect();
    void configure_interface();
    void communication();
    void cyclic_send();
    void cyclic_request();
    void activate_highlighter();
    void filter_log();
    void build_filter();

    // Help menu and device information.
    void show_about();
    void show_license();
    void show_manual();
    void show_handbook();
    void show_device_info();

    // The chart window and the response times.
    void show_chart();
    void show_response_times();

    // Stops waiting for the pending answer (Esc, "Cancel").
    void cancel_exchange();

    // Script runner.
    void select_file();
    void edit_script();
    void execute_script();
    void process_started();
    void read_process();
    void read_process_error();
    void process_finished();
    void kill_process();

signals:
    void requestSignal();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Ticks a cyclic box: opens a link first where none is open, then
    // starts its loop; false when it could not.
    bool cyclic_start(QCheckBox *box, QCheckBox *other);
    // The command box's command completed to its frame for the selected
    // command set.
    QString complete_frame(const QString &command) const;
    // Hands a frame to the link and shows that its answer is awaited.
    void send_frame(const QString &frame);
    // The status bar says what is awaited and how to stop waiting.
    void show_waiting(const QString &what);
    // The send button and the device-information action follow the link's
    // pending exchange and a running script; Cancel shows while waiting.
    void update_link_controls();
    void exchange_ended();
    // Shows which command cyclic send repeats, next to the command box.
    void show_cyclic_command();
    QString waitingText;
    QTimer waitingShown;
    QPushButton *btnCancel = nullptr;
    QLabel *cyclicCommandLabel = nullptr;
    QShortcut *cancelShortcut = nullptr;
    CyclicSend *cyclicSend = nullptr;

    void set_icons();
    // The connect action's face follows portIsOpen.
    void show_link_state();
    // Why the last opening failed, in the status bar.
    void show_open_problem();
    QString shownOpenProblem;
    void uncheck_cyclic_boxes();
    // Replaces the log view's highlighter, which then colours every line.
    void attach_highlighter(LogHighlighter *next);
    // Saves at once, or in the background with its progress shown.
    bool save_to(const QString &fileName, bool background, const CommLog::Extent *asked = nullptr);
    // Follows a load or a save in the background, and the loaded file.
    void watch_log_jobs();
    std::unique_ptr<LogSave> saving;
    QTimer *logJobTimer = nullptr;
    QString shownSourceProblem;
    bool loadReported = true;

    // Script runner: the six controls that use the link, one output
    // channel, and ending a script when the window goes.
    void set_link_controls_enabled(bool enabled);
    void read_script_channel(bool standardError);
    // Kills the running script and every process in its process group.
    void kill_script_group();
    void end_script();
    // One per channel, so a character split between reads arrives whole.
    script_runner::OutputDecoder scriptOutDecoder;
    script_runner::OutputDecoder scriptErrDecoder;

    int redrawCount = 0;

    ChartWindow *chartWindow = nullptr;

    // The journal of this run, and whether its failure has been shown.
    std::shared_ptr<LogJournal> journal;
    bool journalReported = false;
    void start_journal();
    void report_journal();
};
