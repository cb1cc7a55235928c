#pragma once

#include "link/link_failures.h"
#include "link/link_settings.h"
#include "link/os_link.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class CommLog;
class Transport;
struct Message;

// The one owner of the link to the thermostat.
//
// The link object lives on a thread of its own, the link thread, which
// alone opens, reads, writes and closes it; the thread that made the
// controller (the GUI thread) hands it requests and never waits on the
// line. An exchange is started here and ends on the link thread, which
// logs its lines and then tells with exchangeEnded(). An opening, with the
// lookup of a typed host name, runs there too and tells with openEnded();
// only closing waits, for the link thread to let go of the line (every
// wait of the link thread ends at once for it). A line that goes away by
// itself is told with lineLost() as soon as the link thread finds it.
//
// The link thread reads the line whenever the link is open, so that every
// line keeps the time it arrived. While listening it logs each line as it
// completes; otherwise it holds what came (up to a bound) and logs it just
// before the next command goes out. A reopening after the peer closed uses
// the settings the link was opened with, never the store as it is now.
//
// Its settings are those of one profile of the store: the one it was made
// with (the last used) or given by set_profile(), or the one the interface
// dialog chose when its link opened.
class LinkController : public QObject
{
    Q_OBJECT

public:
    explicit LinkController(CommLog &log, QObject *parent = nullptr);
    ~LinkController() override;

    // The link is open; written by the link thread, which then emits
    // linkChanged().
    std::atomic<bool> portIsOpen{false};
    // The link settings as last loaded from the store; this thread only.
    LinkSettings settings;

    // The profile of the store that the settings are read from and stored
    // to; an invalid name is refused (false).
    const QString &profile() const { return profileName; }
    bool set_profile(const QString &name);

    // Settings: the profile into `settings`, and chosen values into it.
    void get_settings();
    void set_settings(const LinkSettings &chosen);

    // What makes the line for a link that opens: by default the transport
    // of the settings; a test (or a replay) hands in its own.
    using TransportFactory = std::function<std::unique_ptr<Transport>(const LinkSettings &)>;
    void set_transport_factory(TransportFactory factory);

    // The connect action: closes an open link, or begins to open one with
    // the stored settings. Writes its messages; an opening ends with
    // openEnded().
    enum class Toggle { Closed, Opening, Failed, NoData };
    Toggle toggle_link();
    // Begins to open a link with the profile's stored settings; false, with
    // "No data for interface!" in the log, when they say too little.
    bool connect_stored();
    // Begins to open the link that the interface dialog chose and, when it
    // opened, stores it into `profile` (empty: this controller's), which is
    // this controller's profile from then on. Settings that are not usable
    // (no address, no port, a host name that does not resolve) are reported
    // as missing; false when that is known at once.
    bool open_chosen(const LinkSettings &chosen, const QString &profile = QString());
    // An opening runs; stops it ("opening cancelled", or "port closed"
    // when it had opened already).
    bool opening() const { return openingId != 0; }
    void cancel_open();
    // Where the opening goes, and the open link goes, as the title names
    // them (the serial port, or host:port); empty when none.
    QString opening_name() const { return openingName; }
    QString line_name() const { return portIsOpen ? openedName : QString(); }
    // The settings the interface dialog chose last and the profile they
    // were for, whether the link opened with them or not; none before.
    struct Attempt {
        LinkSettings settings;
        QString profile;
    };
    const std::optional<Attempt> &last_attempt() const { return lastAttempt; }
    // Why the last opening by toggle_link() or open_chosen() failed; empty
    // when it did not fail or the reason is the missing data the log names.
    const QString &open_problem() const { return openProblem; }
    // Closes the link and marks it closed, with "port closed" in the log
    // when one was open.
    void disconnect_link();
    // Ends the link thread and closes the link; the owner is going.
    void shut_down();

    // Starts one command exchange on the link thread: what waits on the
    // line is logged, the frame goes out, its answer comes back, both are
    // logged; failures become messages. False, and nothing happens, while
    // an exchange is pending.
    // A repeat's exchange (reopens false) never opens a lost or closed TCP
    // link again; the operator's does.
    bool exchange(const QString &frame, bool reopens = true);
    // The same for bytes that go out exactly as given (typed in hex).
    bool exchange_bytes(const QByteArray &bytes, bool reopens = true);
    // Starts the device-information request; its fields go to the log.
    // The link thread says "no port open" when no link is open.
    bool device_info();
    // An exchange or a device-information request is pending: started and
    // not yet ended by exchangeEnded().
    bool busy() const { return pending; }
    // The frame whose answer the pending exchange waits for, and how long
    // it waits at most, for the status bar.
    QString awaited() const { return pendingFrame; }
    double awaited_timeout() const { return openedTimeout; }
    // Stops waiting for the pending answer: "waiting cancelled".
    void cancel();

    // Listening for what the thermostat sends unasked: while on, each line
    // is logged as soon as it is complete.
    void set_listening(bool on);
    bool listening() const { return listenWanted; }

    // The serial control lines: DTR and RTS set, a break sent, each told in
    // the log; and, while watched, CTS, DSR and DCD read when they change
    // (every 200 ms), told by modemLinesChanged(). None while the link
    // offers no control lines (TCP, a pseudo-terminal) or is not open.
    void set_modem_line(oslink::ModemLine line, bool on);
    void send_break();
    void watch_modem_lines(bool on);
    const std::optional<oslink::ModemLines> &modem_lines() const { return lines; }

    // The link object holds an open line, and how many bytes the link
    // thread holds that are not yet logged; a look for tests.
    bool line_open() const;
    qsizetype held_bytes() const;

    // Lines that come while listening are told at most once in this time
    // (a frame of the screen), however fast they come; the first after a
    // quiet frame, and an exchange's lines, are told at once.
    void set_notice_interval(std::chrono::milliseconds interval);

signals:
    // Something was written to the log. From the link thread no new notice
    // comes until this one was delivered, however fast lines arrive.
    void logWritten();
    // portIsOpen changed.
    void linkChanged();
    // The pending exchange has ended and all its lines are in the log.
    void exchangeEnded();
    // modem_lines() changed.
    void modemLinesChanged();
    // The opening has ended; open_problem() says why it failed.
    void openEnded(bool opened);
    // The open line went away at `at` without being asked to; the log says
    // so. `reopens`: the next command opens it again.
    void lineLost(const QString &cause, bool reopens, const QDateTime &at);
    // A lost TCP connection was opened again by the next command.
    void lineReopened();
    // The profile changed.
    void profileChanged();

    // From the link thread, queued to this thread.
    void linkLogged(QPrivateSignal);
    void linkEnded(QPrivateSignal);
    void linkOpened(unsigned id, bool ok, const QString &problem, const LinkSettings &with,
                    QPrivateSignal);

private:
    void write_message(const Message &message, const QStringList &arguments = {});
    void on_link_logged();
    void on_link_ended();
    void on_link_opened(unsigned id, bool ok, const QString &problem, const LinkSettings &with);
    // Hands an opening with `with` to the link thread; messages are written
    // there.
    void open_on_link(const LinkSettings &with, const Message *missing,
                      const Message *lookupFailed);
    // Hands an exchange or the device-information request to the link
    // thread, unless one is pending.
    bool start(bool deviceInfo, const QString &frame, const QByteArray &bytes = QByteArray(),
               bool reopens = true);
    // On the link thread: the line for a link that opens.
    std::unique_ptr<Transport> make_transport(const LinkSettings &with) const;
    // How the link thread reaches this controller.
    class ThreadOwner;

    CommLog &log;
    // Set before any opening; read by the link thread when it opens.
    TransportFactory transportFactory;
    // This thread only.
    QString profileName;
    QString openProblem;
    std::optional<Attempt> lastAttempt;
    // The opening that runs (0: none), its name, and the profile the
    // dialog's choice is stored into once it opened (none for the connect
    // action).
    unsigned openingId = 0;
    unsigned lastOpeningId = 0;
    QString openingName;
    std::optional<QString> storeInto;
    QString openedName;
    bool pending = false;
    unsigned pendingId = 0;
    QString pendingFrame;
    double openedTimeout = 1.0;
    bool listenWanted = false;
    bool watchingLines = false;
    std::optional<oslink::ModemLines> lines;

    std::unique_ptr<ThreadOwner> owner;
    std::unique_ptr<class LinkThread> thread;
};

Q_DECLARE_METATYPE(LinkSettings)
