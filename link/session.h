#pragma once

// One truth about the link: the session owns the link, its log, the repeats
// and who holds the line, and knows one state. Every change of that state
// is told by stateChanged() with its time and cause, when it happens.
//
// States and what moves between them:
//
//   Closed      no link.            -> Opening (connect action, interface
//                                      dialog), Script holds the line.
//   Opening     a link opens on the link thread; nothing is sent.
//                                   -> Open (it opened), Closed (it failed,
//                                      was cancelled, or another link was
//                                      chosen), Script holds the line.
//   Open        the link is open and nobody waits on it.
//                                   -> Waiting (a command went out),
//                                      Listening (cyclic request), Closed
//                                      (connect action, window closing),
//                                      Opening (another link chosen), Lost,
//                                      Script holds the line.
//   Waiting     an answer is awaited; nobody else sends.
//                                   -> Open or Listening (the exchange
//                                      ended), Lost, Closed, Opening,
//                                      Script holds the line.
//   Listening   what the thermostat sends unasked is logged as it comes.
//                                   -> Waiting, Open (listening off), Lost,
//                                      Closed, Opening, Script holds the line.
//   Script holds the line
//               a script runs; the window's link is closed and nothing of
//               the window sends.  -> Closed (the script ended).
//   Lost        the line went away without being asked to (a hang-up, a
//               peer that closed or reset, a failed exchange).
//                                   -> Opening (connect action, dialog);
//                                      Waiting when the operator's next
//                                      command opens a TCP link again;
//                                      Script holds the line; Closed (the
//                                      window closing).
//
// Who may send (send_command(), Repeat::send_beat()):
//   1. While a script holds the line, nobody of the window sends.
//   2. While a link opens, nothing is sent.
//   3. One command at a time: while an answer is awaited nobody sends, and
//      nothing is kept to go out later.
//   4. Without a link the operator's command is refused with "no port
//      open", except after a TCP connection was lost while idle: then the
//      operator's next command opens it again, as the log said.
//   5. A repeat sends only on the link it was started on, and only while
//      that link is open. Every change of the line (closed, lost, another
//      link, a script, the window closing) stops every repeat, whatever
//      kind it is.
//   6. What a repeat sends is fixed when it starts; it never sends the
//      command box's text.
//
// A new kind of repeat is one class derived from Repeat (repeats.h); a new
// kind of owner of the line asks the session as the script runner does.

#include "link/link_settings.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class CommLog;
class LinkController;
class Repeat;

class Session : public QObject
{
    Q_OBJECT

public:
    enum class State { Closed, Opening, Open, Waiting, Listening, ScriptHolds, Lost };
    Q_ENUM(State)
    // Who holds the line: nobody, the operator (a command awaits its
    // answer), a repeat, or a script.
    enum class Holder { Nobody, Operator, Repeat, Script };
    Q_ENUM(Holder)

    // A change of the state, when it happened and why.
    struct Change {
        State state = State::Closed;
        QDateTime at;
        QString cause;
    };

    // Why a send was refused.
    enum class Refusal { None, NoLink, Opening, Busy, ScriptHolds, OtherLink };

    // The wall clock of the changes; replaceable so tests can fix it.
    using Clock = std::function<QDateTime()>;

    explicit Session(QObject *parent = nullptr);
    ~Session() override;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    CommLog &log() { return *commLog; }
    LinkController &link() { return *controller; }
    const LinkController &link() const { return *controller; }

    State state() const { return current.state; }
    const Change &last_change() const { return current; }
    Holder holder() const;
    // Open, Waiting or Listening: a link to a thermostat is open.
    bool connected() const;
    // The state in words for the status bar: "connected", "waiting for the
    // answer", "listening", "script holds the line", "line lost at
    // 10:42:07", ...
    QString state_text() const;
    static QString state_name(State state);
    // What the open link goes to, for the title: the serial port, or the
    // host (as typed) and the TCP port; empty while not connected.
    QString line_name() const;
    QString profile() const;
    // The window's title: "Vandrel — <profile> — <line>" while connected,
    // "Vandrel — <profile>" while not.
    QString title() const;
    // Counts the links: it changes whenever the line closes, is lost, goes
    // elsewhere or is taken by a script. A repeat belongs to one.
    quint64 epoch() const { return linkEpoch; }

    // --- opening and closing; each change is told with its cause --------

    // The connect action: stops an opening, closes an open link, or opens
    // one with the profile's stored settings.
    void connect_action();
    // The interface dialog's choice: the link in use closes, and the new
    // one opens; stored under `profile` once it opened.
    void open_chosen(const LinkSettings &chosen, const QString &profile);
    // Closes the link, with "port closed" in the log when one was open.
    void close(const QString &cause);
    // Esc or Cancel: stops an opening, or the wait for an answer.
    void cancel();
    // The window is closing: every repeat stops and the link closes.
    void shut_down();

    // --- the line --------------------------------------------------------

    // The operator's command, completed to its frame.
    Refusal send_command(const QString &frame);
    // Bytes the operator typed in hex: they go out as they are.
    Refusal send_bytes(const QByteArray &bytes);
    // The device-information request, by the operator.
    Refusal device_info();
    // May `who` send now? The rules above, in one place.
    Refusal may_send(Holder who, const Repeat *repeat = nullptr) const;

    // A script takes the line: the link closes ("port closed" when one was
    // open) and every repeat stops. Until script_ended() the state is
    // Script holds the line.
    void script_starting(const QString &cause = QStringLiteral("a script started"));
    void script_ended();
    bool script_holds() const { return scriptHolds; }

    void set_clock(Clock clock);

signals:
    void stateChanged(const Session::Change &change);
    // Something was written to the log.
    void logWritten();
    // The pending exchange has ended and its lines are in the log.
    void exchangeEnded();
    // Why an opening failed, for the status bar; empty when it opened.
    void openProblem(const QString &problem);
    // The title changed (the state or the profile).
    void titleChanged(const QString &title);

private:
    friend class Repeat;
    Refusal send_operator(const std::function<bool()> &start);
    void attach(Repeat *repeat);
    void detach(Repeat *repeat);
    // A repeat's beat: sent when the rules let it.
    Refusal send_for(Repeat &repeat, const QString &frame);
    // Listening, by the cyclic request.
    bool listen(Repeat &repeat, bool on);

    // Works out the state from what the link tells and tells a change.
    void update(const QString &cause, const QDateTime &at = QDateTime());
    State derived() const;
    // The line changed: the links' count moves on and every repeat stops.
    void line_changed();
    void on_open_ended(bool opened);
    void on_line_lost(const QString &cause, bool reopens, const QDateTime &at);
    void on_line_reopened();
    void on_exchange_ended();
    void tell_title();

    std::unique_ptr<CommLog> commLog;
    std::unique_ptr<LinkController> controller;
    Clock clock;
    Change current;
    QString shownTitle;
    quint64 linkEpoch = 1;
    // What the session knows of the link, in the order the link thread told
    // it: an opening runs, the link is open, it was lost.
    bool opening = false;
    bool linkOpen = false;
    bool lost = false;
    bool lostReopens = false;
    QString lostCause;
    QDateTime lostAt;
    // While the repeats of a line that changed stop, their own requests
    // tell no state of their own.
    bool changingLine = false;
    bool scriptHolds = false;
    Holder exchangeHolder = Holder::Nobody;
    std::vector<Repeat *> repeats;
    bool stopping = false;
};

Q_DECLARE_METATYPE(Session::Change)
