#pragma once

#include "app/logview.h"
#include "app/returncombobox.h"
#include "link/link_controller.h"
#include "link/link_settings.h"
#include "link/session.h"
#include "log/commlog.h"
#include "log/logrender.h"
#include "log/messages.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <map>
#include <memory>
#include <optional>

class ChartWindow;
class CommandHistory;
class CyclicBoxes;
class ExchangeControls;
class FavouritesPanel;
struct Favourite;
class HelpMenu;
enum class Framing;
class LogHighlighter;
class ScriptRunner;
class Ui_MainWindow;
class LogJournal;
class LogSave;
class QCheckBox;
class QDialog;
struct MqttSettings;
class QComboBox;
class QGroupBox;
class QFrame;
class QLabel;
class QPushButton;
class QTimer;

// The file that Save Log writes for the name chosen in its dialog: with
// ".txt" added when a text-file filter is chosen and the name has no
// extension.
QString log_file_name(const QString &chosen, const QString &nameFilter);
// Save Log's filters: the saved-log format, and the same with the time of
// day of each entry.
extern const QString logFileFilter;
extern const QString timeOfDayFileFilter;

// The terminal's one window. It owns the session (the link, its log, the
// repeats and who holds the line), its generated form and the parts that do
// the work (the script runner, the Help menu, the cyclic boxes, the
// exchange's controls) and wires them; it shows the session's state and
// asks the session, which decides. Tests reach its widgets by their object
// names, and the session, the log and the link through the accessors below.
class Publisher;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // The least time between two redraws of the log while lines stream in.
    static constexpr int streamingRedrawMs = 50;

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
    bool save_log_to(const QString &fileName, LogTimes times = LogTimes::Seconds);
    bool load_log_from(const QString &fileName);
    // Whether a load or a save still runs in the background.
    bool log_busy() const;
    // Stops a load or a save that runs in the background.
    void cancel_log_job();

    // Link settings and exchange.
    void get_settings();
    void set_settings(const QString &interface, double timeout, const QString &port, int param,
                      const QString &dhcp);
    bool command_check(const QString &command) const;

    Session &session() { return lineSession; }
    CommLog &log() { return commLog; }
    LinkController &link() { return linkController; }
    // Redraws of the log view so far, for tests and benchmarks.
    int redraws() const { return redrawCount; }
    // The chart of the log's values, made when first asked for.
    ChartWindow *chart();
    // Publishes the log to the profile's MQTT broker when its settings say
    // so, or when `forced` (--mqtt); stops a publisher of another profile.
    void start_publishing(bool forced = false);
    // The publisher at work; nullptr when none is.
    Publisher *publisher() const { return mqttPublisher.get(); }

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
    void kill_process();

signals:
    void requestSignal();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The command box's command completed to its frame for the selected
    // command set.
    QString complete_frame(const QString &command) const;
    // The frame of a command, or none (with the status bar saying why)
    // when the selected command set refuses it.
    std::optional<QString> frame_for(const QString &command);
    // The command box's text as bytes typed in hex sent as they are.
    void send_hex(const QString &text);
    // The command-set choice: "PB / PP" or "LAI".
    Framing framing() const;
    void set_framing(Framing framing);
    void set_icons();
    void make_line_signals();
    // The connect action's face, the title and the status bar's state
    // follow the session.
    void show_link_state();
    // Sends a command under a command set (the window's, or a favourite's
    // own), as Return does.
    void send_command(const QString &command, Framing framing, bool checkSum);
    void send_favourite(const Favourite &favourite);
    // Why the last opening failed, in the status bar.
    void show_open_problem();
    // A script started or ended: the controls that use the link follow.
    void script_running(bool running);
    // Replaces the log view's highlighter, which then colours every line.
    void attach_highlighter(LogHighlighter *next);
    // Saves at once, or in the background with its progress shown.
    bool save_to(const QString &fileName, bool background, LogTimes times,
                 const CommLog::Extent *asked = nullptr);
    // Follows a load or a save in the background, and the loaded file.
    void watch_log_jobs();
    void start_journal();
    void report_journal();

    // First, so that the parts below can refer to them.
    Session lineSession;
    CommLog &commLog = lineSession.log();
    LinkController &linkController = lineSession.link();
    // After the session: it ends before the session does.
    std::unique_ptr<Publisher> mqttPublisher;
    // The broker and the outbox, a permanent part of the status bar while a
    // publisher works.
    QLabel *mqttStateLabel = nullptr;
    QFrame *mqttSeparator = nullptr;
    QTimer *mqttStateTimer = nullptr;
    // --mqtt was given: every profile's log goes to its broker in this run.
    bool mqttForced = false;
    // Passwords typed in this run, by profile; never stored.
    std::map<QString, QString> mqttPasswords;
    void show_mqtt_state();
    // Asks for the profile's broker password on the window, and publishes
    // once it is answered.
    void ask_mqtt_password(const QString &profile, const MqttSettings &settings);
    void start_publisher(const MqttSettings &settings, const QString &profile,
                         const QString &password);
    QPointer<QDialog> mqttPasswordDialog;
    std::unique_ptr<Ui_MainWindow> ui;
    ReturnBox *cmbCommand = nullptr;
    QPushButton *btnCancel = nullptr;
    QLabel *cyclicCommandLabel = nullptr;
    // The state of the link, a permanent part of the status bar.
    QLabel *linkStateLabel = nullptr;
    QCheckBox *chkTimeOfDay = nullptr;
    // "hex" under Advanced: each entry's bytes in hexadecimal.
    QCheckBox *chkHex = nullptr;
    // "text" or "hex": how the command box's text goes out.
    QComboBox *cmbInputMode = nullptr;
    // The serial control lines (DTR, RTS, break; CTS, DSR, DCD).
    QGroupBox *gbLineSignals = nullptr;
    // In the status bar while a load or a save runs.
    QPushButton *btnCancelLogJob = nullptr;

    ScriptRunner *scriptRunner = nullptr;
    HelpMenu *helpMenu = nullptr;
    CyclicBoxes *cyclicBoxes = nullptr;
    ExchangeControls *exchangeControls = nullptr;
    CommandHistory *history = nullptr;
    FavouritesPanel *favouritesPanel = nullptr;

    QString homePath;
    // Rewrites the view text when "plain value" is ticked.
    PlainValueHook plainValue;
    // The one highlighter of the log view.
    LogHighlighter *highlighter = nullptr;
    QString shownOpenProblem;

    std::unique_ptr<LogSave> saving;
    QTimer *logJobTimer = nullptr;
    QString shownSourceProblem;
    bool loadReported = true;

    int redrawCount = 0;
    // A redraw was asked for while nobody could see the log (the window
    // minimised or hidden); it is done when the window is seen again.
    bool redrawOwed = false;
    bool unseen() const;
    ChartWindow *chartWindow = nullptr;

    // The journal of this run, and whether its failure has been shown.
    std::shared_ptr<LogJournal> journal;
    bool journalReported = false;
};
