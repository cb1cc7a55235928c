#pragma once

// Sends a session's log to an MQTT broker, for the dashboards and alarms a
// lab already runs. Under the profile's prefix (default "vandrel/<profile>"):
//
//   <prefix>/entry         each entry of the log, as JSON, in the log's order
//   <prefix>/value/<name>  each value an answer carries, retained, as JSON
//   <prefix>/state         the session's state, retained; "offline" as the
//                          last will and when the publisher stops
//
// The publisher runs on threads of its own (libmosquitto's network loop and
// one that feeds it); the session's threads only hand it entries, and
// nothing ever waits on the broker. At QoS 1 every message goes through the
// outbox on disk, what came together written in one go, and at most
// `maxInFlight` are on their way unacknowledged at a time, in order (the
// broker passes on and acknowledges one client's messages in the order
// they came, and the client library sends again, in order, those a lost
// connection left unacknowledged, before anything new). So they arrive in
// order however often the broker goes away, and each once, except where the
// broker ends between taking a message and acknowledging it: that one, and
// those on their way with it, come again (the entry's "seq" tells them).
// Under load the pump lets what comes gather for a moment (`lingerMs`), so
// that many messages cost one write and one wake-up. The front's number is
// written with each pass over the acknowledgements, so an end of the
// program at any moment sends again at most the `maxInFlight` messages
// acknowledged just before. At QoS 0 a message is sent when the broker is
// there and dropped when not.
//
// The log tells each change of the broker's connection.

#include "log/commlog.h"
#include "publish/mqtt_settings.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class Outbox;
class QLockFile;
class Session;
struct mosquitto;

class Publisher : public QObject
{
    Q_OBJECT

public:
    enum class Broker { Stopped, Connecting, Connected, Unreachable, Refused };
    struct Status {
        Broker broker = Broker::Stopped;
        QString reason;
        qint64 outboxBytes = 0;
        qint64 outboxCount = 0;
        qint64 published = 0; // acknowledged (QoS 1) or sent (QoS 0)
        qint64 dropped = 0;   // lost to a full outbox, or at QoS 0 while away
        // Why the outbox could not be written; empty while it can.
        QString outboxProblem;
    };
    static constexpr int maxInFlight = 100;

    Publisher(MqttSettings settings, QString profile, QString password = QString(),
              QString outboxPath = QString(), QObject *parent = nullptr);
    ~Publisher() override;
    Publisher(const Publisher &) = delete;
    Publisher &operator=(const Publisher &) = delete;

    // Where a profile's outbox lies: below the program's data folder.
    static QString default_outbox_path(const QString &profile);

    // Starts publishing the session's entries and state. False, with the
    // reason, when the outbox cannot be opened (another window publishes
    // the profile's log) or the settings are unusable.
    bool start(Session &session, QString *why = nullptr);
    // The same for a log alone; the state is then told by publish_state().
    bool start(CommLog &log, QString *why = nullptr);
    // "offline" is published (when the broker is there), the connection
    // closes and the threads end. What waits stays in the outbox.
    void stop();

    void publish_state(const QString &state);
    Status status() const;
    // For the status bar: "MQTT connected, outbox 0 KiB", ...
    static QString status_text(const Status &status);
    QString topic_prefix() const { return prefix; }

    // The JSON of an entry, and of a value an answer carries (none when it
    // carries none), as published.
    static QByteArray entry_json(const LogEntry &entry, qint64 seq);
    static QByteArray value_topic_json(const LogEntry &entry, QByteArray *topicLevel);

signals:
    // The broker's state changed (queued from the publisher's threads).
    void statusChanged();
    // The publisher wrote to the log.
    void logWritten();

private:
    struct Pending {
        QByteArray topic;
        QByteArray payload;
        bool retain = false;
    };
    void take(const LogEntry &entry);
    void enqueue(Pending message);
    void run_pump();
    void run_network();
    // Waits up to `ms` unless the publisher stops; false when it stops.
    bool pause(int ms);
    void on_connect(int rc);
    void on_disconnect(int rc);
    void on_publish(int mid);
    void tell(const QString &text);
    void set_broker(Broker broker, const QString &reason);

    MqttSettings settings;
    QString profile;
    QString password;
    QString outboxPath;
    QString prefix;
    CommLog *log = nullptr;
    mosquitto *client = nullptr;
    std::unique_ptr<Outbox> outbox;
    // One publisher per profile at a time: its outbox, and its client id at
    // the broker, which would turn the other away.
    std::unique_ptr<QLockFile> outboxLock;
    std::thread pump;
    std::thread network;

    mutable std::mutex mutex;
    // The pump waits on `wake`; the network thread's pauses and the pump's
    // gathering on `stopWake`,
    // so that no notice meant for the one wakes the other instead.
    std::condition_variable wake;
    std::condition_variable stopWake;
    std::deque<Pending> incoming;
    bool stopping = false;
    bool connected = false;
    // Sent and not yet acknowledged, in order: the message's id, whether
    // its acknowledgement came, and the connection it was sent on. The
    // pump's own.
    struct InFlight {
        int mid;
        bool acked;
        qint64 connection;
    };
    std::deque<InFlight> inFlight;
    // Connections made so far.
    qint64 connections = 0;
    std::deque<int> acked;
    // Whether the pump waits for work; else it comes by itself, and nobody
    // needs to wake it.
    bool pumpWaits = false;
    qint64 seq = 0;
    Status current;
    // Whether the broker's absence was told since it was last there.
    bool awayTold = false;
    // The state published last, told again on each connection after the
    // first: while the connection was away the broker published the last
    // will ("offline") or, restarted, forgot what was retained.
    QByteArray lastState;

    friend struct PublisherCallbacks;
};
