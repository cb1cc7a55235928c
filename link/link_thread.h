#pragma once

#include "link/com.h"
#include "link/deadline.h"
#include "link/link_failures.h"
#include "link/link_settings.h"
#include "link/os_link.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class CommLog;
class Transport;
struct Message;
namespace oslink
{
class Waker;
}

// The thread of the link: it alone owns the link object and opens, reads,
// writes, reopens and closes it. The controller hands it requests; it does
// them one after the other and otherwise waits on the line (when the link
// is open) and on its waker, without polling in short sleeps.
class LinkThread
{
public:
    // What the controller asks for.
    struct Request {
        enum class Kind {
            Open,
            Close,
            Exchange,
            DeviceInfo,
            Listen,
            Stop,
            ModemLine,
            Break,
            WatchLines
        } kind;
        // Open: the settings and the four texts of its messages. A typed
        // host name is looked up first, here on the link thread. `missing`:
        // the message when the settings then say too little to open;
        // `lookupFailed`: the one when the host name did not resolve (the
        // stored address is tried then).
        LinkSettings with;
        QStringList arguments;
        const Message *missing = nullptr;
        const Message *lookupFailed = nullptr;
        // Close: whether the link is then marked closed, and the message
        // written after closing (none for a quiet close), only when a link
        // was open if so asked. An opening that is stopped says so, or
        // "port closed" when it had opened already.
        bool markClosed = false;
        const Message *message = nullptr;
        bool messageOnlyIfOpen = false;
        bool stopsOpening = false;
        // Exchange: the frame, or bytes to send as they are (typed in hex;
        // null otherwise); Exchange, DeviceInfo and Open: the number of this
        // request.
        QString frame;
        QByteArray bytes;
        unsigned id = 0;
        // Exchange: a TCP link found closed, or lost while idle, is opened
        // again for it (the operator's command); a repeat's beat finds the
        // link lost instead.
        bool reopens = true;
        // Listen, ModemLine, WatchLines: on or off; ModemLine: which.
        bool on = false;
        oslink::ModemLine line = oslink::ModemLine::Dtr;
        // Close: told when done.
        std::shared_ptr<std::promise<QString>> done;
    };

    // Whom the thread tells what it did; called on the link thread.
    class Owner
    {
    public:
        virtual ~Owner() = default;
        // The link is open: written here, read by anyone.
        virtual std::atomic<bool> &open_flag() = 0;
        // The flag changed.
        virtual void changed() = 0;
        // Something was logged; no new call until notice_delivered().
        virtual void logged() = 0;
        // The running exchange has ended, its lines in the log.
        virtual void ended() = 0;
        // Opening `id` has ended: opened with `with` (a host name's address
        // looked up), or not (`problem`: why, when it is more than the log
        // says; empty too when it was stopped).
        virtual void opened(unsigned id, bool ok, const QString &problem,
                            const LinkSettings &with) = 0;
        // The open line went away at `at` without being asked to, for
        // `cause`; its message is in the log. `reopens`: the next command
        // opens it again (TCP), else the operator has to connect.
        virtual void lost(const QString &cause, bool reopens, const QDateTime &at) = 0;
        // A lost TCP connection was opened again by the next command.
        virtual void reopened() = 0;
        // The line for a link that opens with these settings.
        virtual std::unique_ptr<Transport> transport_for(const LinkSettings &with) = 0;
        // While watched: the serial control lines changed, or came or went
        // with the link (none: the link offers none).
        virtual void lines_changed(const std::optional<oslink::ModemLines> &lines) = 0;
    };

    LinkThread(CommLog &log, Owner &owner);
    // Stops the thread and closes the link.
    ~LinkThread();
    LinkThread(const LinkThread &) = delete;
    LinkThread &operator=(const LinkThread &) = delete;

    // Queues a request and wakes the thread. A close or a stop ends the
    // current use of the link at once.
    void post(Request request);
    // Ends the waits of exchange `id` if it is running or still queued; it
    // is then logged as a timeout.
    void cancel(unsigned id);
    void stop();

    // The controller has taken in every notice of lines logged; the next
    // lines logged bring a new one.
    void notice_delivered() { logNotified = false; }
    // Lines that come while listening are told at most once in this time
    // (a frame of the screen); the first after a quiet spell at once.
    void set_notice_interval(std::chrono::nanoseconds interval)
    {
        noticeIntervalNs = qint64(interval.count());
    }
    // Writes to the log so far.
    quint64 lines_logged() const { return loggedCount; }

    bool line_open() const { return lineOpen; }
    qsizetype held_bytes() const { return heldBytes; }

private:
    void run();
    bool take_request(Request *request);
    void handle(Request &request);
    bool interrupted() const;

    void open(const Request &request);
    // Looks a host name up on a thread of its own, so that a close or a
    // stop ends the wait at once.
    enum class Lookup { Found, Failed, Interrupted };
    Lookup look_up(const QString &name, QString *address);
    void close(const Request &request);
    void exchange(const Request &request);
    void device_info(const Request &request);
    void listen(bool on);
    void modem_line(const Request &request);
    void send_break();
    // Tells the owner when the watched control lines changed.
    void check_lines();

    // Waiting with nothing to do, and what came meanwhile.
    void idle();
    std::optional<Deadline> idle_deadline() const;
    void read_input();
    void on_deadline();
    void idle_failure(const ComError &error);

    // The link object.
    void open_link(const LinkSettings &with);
    // False when it did not open; `stopped`: a close or a stop ended it.
    bool try_open_link(const LinkSettings &with, QString *problem = nullptr,
                       bool *stopped = nullptr);
    void close_com();
    // Opens again, with the settings of the last opening, a TCP link that
    // was found closed or was lost while idle, and says so; false when it
    // does not open (the link is lost then).
    bool reopen_for_use();
    // The open line went away while nobody used it, or while listening
    // (serial): its message with the time, the port and the system's
    // reason, and the owner told.
    void line_lost(const ComError *error);
    // The link is lost with an error's report already in the log.
    void lose(const QString &cause, bool reopens);
    // Logs what is left on the line, then tries the link again after the
    // peer closed it while listening: at once the first time, after a
    // growing pause while it keeps closing fresh connections.
    void peer_closed_while_listening();
    void reopen_for_listening();
    void report(LinkUse use, const ComError &error);
    void link_lost_while_listening();
    void set_open(bool open);

    // The log.
    void write_message(const Message &message, const QStringList &arguments = {});
    // Something was logged: the owner is told at once, or, for lines that
    // come while listening (`paced`), once a frame has passed since it was
    // last told.
    void logged(bool paced = false);
    void tell_logged();
    void log_line(const Com::Line &line, bool paced = false);
    // The part of a frame that went out before its send failed or was
    // stopped (`sending`), if any.
    void log_cut_send(bool sending, const QByteArray &frame);
    bool log_lines(bool paced = false);
    void log_rest();
    void drain();
    // Which lines answer the frame, and what becomes of the others.
    static Com::Classify answer_of(const QString &frame);
    Com::Aside aside();
    void log_reply(const Com::Reply &reply);
    void ended();
    void update_state();

    CommLog &log;
    Owner &owner;
    // Shared with a host-name lookup that may outlive a stopped opening.
    std::shared_ptr<oslink::Waker> waker;
    std::mutex mutex;
    std::deque<Request> requests;
    // Closes and stops queued: the current use of the link ends.
    std::atomic<int> interrupts{0};
    std::atomic<unsigned> cancelled{0};
    std::atomic<bool> lineOpen{false};
    std::atomic<qsizetype> heldBytes{0};
    std::atomic<bool> logNotified{false};
    std::atomic<quint64> loggedCount{0};
    std::atomic<qint64> noticeIntervalNs{16'666'667};

    // The link thread's own.
    std::unique_ptr<Com> com;
    LinkSettings openedWith;
    bool listening = false;
    // When the owner was last told of lines, and whether lines logged since
    // still wait for the frame to pass.
    qint64 toldNs = 0;
    bool noticeOwed = false;
    // The serial control lines are read every linesPollMs while watched.
    bool watchingLines = false;
    std::optional<oslink::ModemLines> toldLines;
    std::optional<Deadline> linesDue;
    unsigned running = 0;
    // A TCP connection was lost while idle: the next command opens it
    // again.
    bool lostReopens = false;
    // Reopening while listening: when the current connection opened and
    // whether the listener reopened it after the peer closed, how
    // long to pause before the next try (0: none pending), when that try
    // is due, and whether the log says that the peer keeps closing.
    qint64 openedNs = 0;
    bool reopened = false;
    int retryMs = 0;
    std::optional<Deadline> retryAt;
    bool keepsClosing = false;

    std::thread worker;
};
