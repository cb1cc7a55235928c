#pragma once

#include "link/link_settings.h"

#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class Com;
class ComError;
class CommLog;
struct Message;

// How a use of the link failed, as the log reports it.
enum class LinkFailure { Encoding, Timeout, SocketTimeout, Socket, Serial, Other };
LinkFailure failure_kind(const ComError &error);

// Where the link was in use when it failed.
enum class LinkUse { Exchange, DeviceInfo, Listening };

// What the log makes of a failure: the catalogue message (none for a quiet
// one) and whether the link is lost with it.
struct FailureReport {
    const Message *message = nullptr;
    bool linkLost = false;
};
FailureReport failure_report(LinkUse use, LinkFailure failure);

// Why an opening with these settings failed, in words the operator can act
// on, for the status bar: a serial port that does not exist, may not be
// opened by this user (the "dialout" hint) or is busy; otherwise the
// system's own words.
QString open_problem_text(const LinkSettings &with, const ComError &error);

// The one owner of the link to the thermostat: the link object and its lock,
// the five link settings, opening, reopening and closing, the mapping of
// every link failure to the log, and the two background loops.
//
// Its operations run on the thread that owns it (the GUI thread); the loops
// run on threads of their own. It reaches the window only through its
// signals, which are queued whenever they are emitted on a loop's thread.
class LinkController : public QObject
{
    Q_OBJECT

public:
    explicit LinkController(CommLog &log, QObject *parent = nullptr);
    ~LinkController() override;

    // Serialises every use, opening, closing and replacement of the link
    // object. Where both are held it is taken before the log's lock.
    QMutex linkLock;
    // The link object is open; read and written atomically. It changes only
    // together with a linkChanged() signal.
    std::atomic<bool> portIsOpen{false};
    // The link settings as last loaded; owner's thread only.
    LinkSettings settings;

    // The current link object, read under the link lock; for a look from the
    // owner's thread (tests, a dialog), never for a use that races a loop.
    std::shared_ptr<Com> current_com();

    // Settings: the store into `settings`, and chosen values into the store.
    void get_settings();
    void set_settings(const LinkSettings &chosen);

    // The connect action: closes an open link, or opens one with the stored
    // settings. Writes its messages.
    enum class Toggle { Closed, Opened, Failed, NoData };
    Toggle toggle_link();
    // Opens the link that the interface dialog chose and stores it when it
    // opened; paramText is the dialog's port or baud-rate text.
    void open_chosen(const QString &interface, double timeout, const QString &port,
                     const QString &paramText, const QString &dhcp);
    // Why the last opening by toggle_link() or open_chosen() failed; empty
    // when it did not fail or the reason is the missing data the log names.
    const QString &open_problem() const { return openProblem; }
    // Closes the link object without changing the state (the interface
    // dialog does this when confirmed).
    void close_link_object();
    // Closes the link and marks it closed, with "port closed" in the log
    // (before a script takes the line).
    void disconnect_link();
    // Ends the loops and closes the link; the owner is going.
    void shut_down();

    // One command exchange: the frame goes out, its answer comes back, both
    // are logged; failures become messages.
    void exchange(const QString &frame);
    // The device-information request; its fields go to the log.
    void device_info();

    // The loops. Each run flag follows its check box; a start runs one
    // thread, which ends when its flag clears, a newer start supersedes it,
    // or the link closes.
    void set_send_run(bool on) { sendRun = on; }
    void set_request_run(bool on) { requestRun = on; }
    bool send_running() const { return sendRun; }
    void start_send_loop();
    void start_request_loop();
    void stop_loops();
    // The loops' tick, 0.5 s unless a test asks for a faster one.
    void set_tick(std::chrono::milliseconds tick) { tickMs = tick.count(); }
    std::chrono::milliseconds tick() const { return std::chrono::milliseconds(tickMs.load()); }

    // The bodies of the loops, run on their own threads.
    void send_loop(unsigned generation);
    void request_loop(unsigned generation);

signals:
    // Something was written to the log.
    void logWritten();
    // portIsOpen changed.
    void linkChanged();
    // The send loop asks for one send of the command box's command.
    void sendDue();

private:
    void write_message(const Message &message, const QStringList &arguments = {});
    void set_open(bool open);
    // Caller holds linkLock. A new link object in place of the current one,
    // opened with the settings; raises the link's failure. A serial port
    // that did not really open counts as a serial-port failure.
    void open_link(const LinkSettings &with);
    // The same, false on any failure, the failed object then in place;
    // `problem`, where given, receives why.
    bool try_open_link(const LinkSettings &with, QString *problem = nullptr);
    // Caller holds linkLock: logs the failure and, when the link is lost
    // with it, closes it.
    void report(LinkUse use, const ComError &error);

    // Caller holds linkLock for all of these.
    // Logs each complete line of the link's inbox as a received entry of
    // its own; true when there was one.
    bool log_lines();
    // Logs what the inbox still holds, a line cut short, as it came.
    void log_rest();
    // Reads and logs whatever waits on the line, before a command goes
    // out; a line that has begun gets a moment to complete. Bounded in
    // time and bytes. Raises the link's failures.
    void drain();
    // Logs what is left on the line and closes the link object.
    void close_com();
    // What a wait for the answer to `frame` does with a telegram that comes
    // first: logs it as an entry of its own.
    std::function<bool(const QByteArray &)> telegrams_aside(const QString &frame);
    // One step of the listening loop, bounded in time and bytes; true when
    // it read anything.
    bool listen_step(const LinkSettings &copy);
    void link_lost();

    void start_loop(void (LinkController::*body)(unsigned), std::atomic<unsigned> &generation);
    // One tick; false once the loops are stopping.
    bool loop_tick();
    // Waits `pause`; false once the loops are stopping.
    bool loop_pause(std::chrono::milliseconds pause);

    CommLog &log;
    // Owner's thread only.
    QString openProblem;
    // Shared so that a holder of the old object stays safe when the link
    // object is replaced.
    std::shared_ptr<Com> com;

    std::atomic<bool> sendRun{false};
    std::atomic<bool> requestRun{false};
    std::atomic<unsigned> sendGeneration{0};
    std::atomic<unsigned> requestGeneration{0};
    std::atomic<std::chrono::milliseconds::rep> tickMs{500};
    std::mutex loopMutex;
    std::condition_variable loopWake;
    bool loopsStopping = false;
    struct Loop {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Loop> loops;
};
