/*
 * Publishes a communication log to an MQTT broker through libmosquitto. take() turns each log
 * entry into JSON messages under the prefix ("entry", "value/<variable>", "state") and queues them
 * in `incoming` under `mutex`. A pump thread moves them into the disk outbox at QoS 1, or sends
 * them at once at QoS 0; it writes the outbox, hands messages to the client up to maxInFlight, and
 * takes them off as on_publish reports acknowledgements. A network thread connects, runs the
 * client's loop and retries, while the connection callbacks update the shared status through
 * set_broker(). stop() joins the pump, says "offline", then joins the network thread before the
 * client is destroyed.
 */
#include "publish/publisher.h"

#include "link/session.h"
#include "link/settings_store.h"
#include "log/log_values.h"
#include "log/logrender.h"
#include "log/messages.h"
#include "publish/outbox.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>

#include <mosquitto.h>

#include <chrono>
#include <cmath>
#include <cstring>

namespace
{
// libmosquitto is set up once per process, and never torn down while a
// client might live.
void init_library()
{
    // The static local's initialisation runs once per process, and C++ makes it thread-safe, so
    // several publishers starting together initialise the library once.
    static const int once = mosquitto_lib_init();
    (void)once;
}

QString wall_text(const WallTime &wall)
{
    // The wall time is shown with the offset it was recorded in, not the local zone of the machine
    // that publishes it.
    return QDateTime::fromMSecsSinceEpoch(wall.msecs, Qt::OffsetFromUTC, wall.offsetSeconds)
        .toString(Qt::ISODateWithMs);
}

// The text of bytes without the line end they came with.
QString entry_text(const QByteArray &bytes)
{
    QByteArray b = bytes;
    // Strips any run of CR and LF at the end: "TI +02350\r\n" gives "TI +02350".
    while (b.endsWith('\n') || b.endsWith('\r'))
        b.chop(1);
    return QString::fromUtf8(b);
}

QString direction(LogEntry::Kind kind)
{
    switch (kind) {
    case LogEntry::Sent:
        return QStringLiteral("sent");
    case LogEntry::Answer:
        return QStringLiteral("answer");
    case LogEntry::Received:
        return QStringLiteral("received");
    case LogEntry::Message:
        break;
    }
    return QStringLiteral("message");
}

QByteArray topic_level(QString name)
{
    // Unlike the settings' version, this one also replaces white space and returns UTF-8: "Room
    // temp" becomes "Room_temp".
    for (QChar &c : name)
        if (c == u'/' || c == u'+' || c == u'#' || c.isSpace())
            c = u'_';
    return name.toUtf8();
}

// Whether mosquitto_publish() kept a QoS 1 message: it keeps it, and sends
// it once the broker is back, even when it says the connection is gone;
// it refuses only what it never took.
bool queued(int rc)
{
    switch (rc) {
    case MOSQ_ERR_INVAL:
    case MOSQ_ERR_NOMEM:
    case MOSQ_ERR_PAYLOAD_SIZE:
    case MOSQ_ERR_MALFORMED_UTF8:
    case MOSQ_ERR_OVERSIZE_PACKET:
    case MOSQ_ERR_QOS_NOT_SUPPORTED:
    case MOSQ_ERR_NOT_SUPPORTED:
        return false;
    default:
        return true;
    }
}

// Used both for the pump's retries while the disk refuses and for the network thread's pause
// before connecting again.
constexpr int retryMs = 1000;
// How long the pump lets messages and acknowledgements gather under load:
// at most this much is added to a message's way.
constexpr int lingerMs = 2;
// A refusal is retried less often than an unreachable broker.
constexpr int refusedRetryMs = 5000;
} // namespace

Publisher::Publisher(MqttSettings settings, QString profile, QString password, QString outboxPath,
                     QObject *parent)
    : QObject(parent), settings(std::move(settings)), profile(std::move(profile)),
      password(std::move(password)), outboxPath(std::move(outboxPath))
{
    // The prefix and the outbox path are fixed here, once, and every topic the publisher sends
    // starts with that prefix.
    if (this->outboxPath.isEmpty())
        this->outboxPath = default_outbox_path(this->profile);
    prefix = this->settings.effective_prefix(this->profile);
}

Publisher::~Publisher()
{
    stop();
}

QString Publisher::default_outbox_path(const QString &profile)
{
    // The profile becomes one file name: "a/b" gives ".../mqtt/a_b.outbox".
    return settings_store::data_folder() + QStringLiteral("/mqtt/") +
           QString::fromUtf8(topic_level(profile)) + QStringLiteral(".outbox");
}

QByteArray Publisher::entry_json(const LogEntry &entry, qint64 seq)
{
    QJsonObject o;
    o.insert(QStringLiteral("seq"), seq);
    o.insert(QStringLiteral("direction"), direction(entry.kind));
    o.insert(QStringLiteral("text"), entry_text(entry.bytes));
    o.insert(QStringLiteral("hex"), QString::fromLatin1(entry.bytes.toHex(' ')));
    // Times are rounded to microseconds: 1.23456789 becomes 1.234568.
    o.insert(QStringLiteral("time"), std::round(entry.time * 1e6) / 1e6);
    o.insert(QStringLiteral("wall"), wall_text(entry.wall));
    // Only answers carry the response time and the text they answered.
    if (entry.kind == LogEntry::Answer) {
        o.insert(QStringLiteral("response"), std::round(entry.response * 1e6) / 1e6);
        o.insert(QStringLiteral("answers"), entry_text(entry.answers));
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray Publisher::value_topic_json(const LogEntry &entry, QByteArray *topicLevel)
{
    // Only answers and unasked received lines can hold a value; an empty result means no value
    // message, and topicLevel is set only when a value is found.
    if (entry.kind != LogEntry::Answer && entry.kind != LogEntry::Received)
        return {};
    const std::optional<AnswerValue> value = answer_value(entry_text(entry.bytes));
    if (!value)
        return {};
    *topicLevel = topic_level(value->variable);
    QJsonObject o;
    o.insert(QStringLiteral("value"), value->value);
    o.insert(QStringLiteral("unit"), value->unit);
    o.insert(QStringLiteral("title"), value->title);
    o.insert(QStringLiteral("time"), std::round(entry.time * 1e6) / 1e6);
    o.insert(QStringLiteral("wall"), wall_text(entry.wall));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

bool Publisher::start(Session &session, QString *why)
{
    // The session's current state is published at once, so the broker holds it before the first
    // change arrives.
    if (!start(session.log(), why))
        return false;
    connect(&session, &Session::stateChanged, this, [this](const Session::Change &change) {
        publish_state(Session::state_name(change.state));
    });
    connect(this, &Publisher::logWritten, &session, &Session::logWritten);
    publish_state(Session::state_name(session.state()));
    return true;
}

bool Publisher::start(CommLog &commLog, QString *why)
{
    // A publisher that is already running is left as it is and counts as started.
    if (pump.joinable())
        return true;
    if (settings.host.isEmpty()) {
        if (why)
            *why = QStringLiteral("no broker host");
        return false;
    }
    QDir().mkpath(QFileInfo(outboxPath).absolutePath());
    outboxLock = std::make_unique<QLockFile>(outboxPath + QStringLiteral(".lock"));
    // tryLock(0) returns at once: only one publisher per outbox file, because two would append to
    // it and move its head independently.
    if (!outboxLock->tryLock(0)) {
        if (why)
            *why = QStringLiteral("another window publishes this profile's log");
        outboxLock.reset();
        return false;
    }
    outbox = std::make_unique<Outbox>(outboxPath, outboxLimitBytes);
    QString problem;
    if (!outbox->open(&problem)) {
        if (why)
            *why = QStringLiteral("the outbox %1 cannot be opened: %2").arg(outboxPath, problem);
        outbox.reset();
        outboxLock.reset();
        return false;
    }
    init_library();
    const QByteArray id = settings.effective_client_id(profile).toUtf8();
    // A clean session, with this object as the user data that each callback below casts back.
    client = mosquitto_new(id.constData(), true, this);
    if (!client) {
        if (why)
            *why = QStringLiteral("no MQTT client could be made");
        outbox.reset();
        outboxLock.reset();
        return false;
    }
    // The client is used from two threads: the network thread runs its loop while the pump
    // publishes.
    mosquitto_threaded_set(client, true);
    // The pump keeps its own bound of messages on their way.
    mosquitto_max_inflight_messages_set(client, 0);
    const QByteArray stateTopic = prefix.toUtf8() + "/state";
    // The broker publishes this retained "offline" (7 bytes, QoS 1) if the connection ends without
    // a disconnect.
    mosquitto_will_set(client, stateTopic.constData(), 7, "offline", 1, true);
    if (!settings.user.isEmpty())
        mosquitto_username_pw_set(client, settings.user.toUtf8().constData(),
                                  password.isEmpty() ? nullptr : password.toUtf8().constData());
    if (settings.tls) {
        const QByteArray ca = QDir::toNativeSeparators(settings.caFile).toLocal8Bit();
        // An empty CA path is passed as null.
        const int rc = mosquitto_tls_set(client, ca.isEmpty() ? nullptr : ca.constData(), nullptr,
                                         nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            if (why)
                *why = QStringLiteral("TLS: %1").arg(QString::fromUtf8(mosquitto_strerror(rc)));
            mosquitto_destroy(client);
            client = nullptr;
            outbox.reset();
            outboxLock.reset();
            return false;
        }
    }
    // Lambdas without captures convert to the plain function pointers the library takes; `self` is
    // the pointer given to mosquitto_new().
    mosquitto_connect_callback_set(client, [](mosquitto *, void *self, int rc) {
        static_cast<Publisher *>(self)->on_connect(rc);
    });
    mosquitto_disconnect_callback_set(client, [](mosquitto *, void *self, int rc) {
        static_cast<Publisher *>(self)->on_disconnect(rc);
    });
    mosquitto_publish_callback_set(client, [](mosquitto *, void *self, int mid) {
        static_cast<Publisher *>(self)->on_publish(mid);
    });
    {
        std::lock_guard<std::mutex> lk(mutex);
        stopping = false;
        current.broker = Broker::Connecting;
        current.outboxBytes = outbox->bytes();
        current.outboxCount = outbox->count();
    }
    log = &commLog;
    // The sink is set before the threads start; from here on, take() runs on the log's side.
    commLog.set_entry_sink([this](const LogEntry &entry) { take(entry); });
    pump = std::thread([this] { run_pump(); });
    network = std::thread([this] { run_network(); });
    emit statusChanged();
    return true;
}

void Publisher::stop()
{
    if (!pump.joinable())
        return;
    // The sink goes first so that no entry arrives while the threads are taken down.
    if (log)
        log->set_entry_sink({});
    bool wasConnected = false;
    {
        std::lock_guard<std::mutex> lk(mutex);
        // Set under the lock and then signalled on both condition variables, so the pump's wait
        // and any pause() return at once.
        stopping = true;
        wasConnected = connected;
    }
    wake.notify_all();
    stopWake.notify_all();
    // The pump is joined before the client is touched here, so it sends nothing after the
    // "offline" state.
    pump.join();
    if (wasConnected) {
        // Said plainly, as the last will would say it.
        const QByteArray stateTopic = prefix.toUtf8() + "/state";
        mosquitto_publish(client, nullptr, stateTopic.constData(), 7, "offline", 1, true);
        // After the disconnect, the network thread's loop fails, finds `stopping` set and returns.
        mosquitto_disconnect(client);
    }
    network.join();
    // Destroyed only after both threads have ended, because the callbacks use this object.
    mosquitto_destroy(client);
    client = nullptr;
    // The outbox goes before its lock, so its last write happens while no other publisher can open
    // the file.
    outbox.reset();
    outboxLock.reset();
    {
        std::lock_guard<std::mutex> lk(mutex);
        current.broker = Broker::Stopped;
        connected = false;
        inFlight.clear();
    }
    log = nullptr;
    emit statusChanged();
}

void Publisher::publish_state(const QString &state)
{
    {
        std::lock_guard<std::mutex> lk(mutex);
        // Kept so that set_broker() can send it again after a reconnection.
        lastState = state.toUtf8();
    }
    enqueue({prefix.toUtf8() + "/state", state.toUtf8(), true});
}

void Publisher::take(const LogEntry &entry)
{
    // Under the log's lock: only what the entry says is worked out here.
    std::lock_guard<std::mutex> lk(mutex);
    if (stopping)
        return;
    // `seq` rises by one for each entry, under the same lock as the queue, so the numbers follow
    // the order of the log.
    incoming.push_back({prefix.toUtf8() + "/entry", entry_json(entry, ++seq), false});
    QByteArray level;
    const QByteArray value = value_topic_json(entry, &level);
    // Value messages are retained, so a new subscriber sees the last value of each variable.
    if (!value.isEmpty())
        incoming.push_back({prefix.toUtf8() + "/value/" + level, value, true});
    // The pump is woken only while it waits; under load it takes the queue on its next pass
    // without a wake-up for each entry.
    if (pumpWaits)
        wake.notify_all();
}

void Publisher::enqueue(Pending message)
{
    {
        std::lock_guard<std::mutex> lk(mutex);
        // After stop() has begun, messages are dropped.
        if (stopping)
            return;
        incoming.push_back(std::move(message));
    }
    wake.notify_all();
}

Publisher::Status Publisher::status() const
{
    std::lock_guard<std::mutex> lk(mutex);
    return current;
}

QString Publisher::status_text(const Status &status)
{
    QString broker;
    switch (status.broker) {
    case Broker::Stopped:
        return QStringLiteral("MQTT off");
    case Broker::Connecting:
        broker = QStringLiteral("MQTT connecting");
        break;
    case Broker::Connected:
        broker = QStringLiteral("MQTT connected");
        break;
    case Broker::Unreachable:
        broker = QStringLiteral("MQTT broker unreachable");
        break;
    case Broker::Refused:
        broker = QStringLiteral("MQTT refused");
        break;
    }
    // Rounded up: 1 byte or 1024 bytes show as 1 KiB, 1025 bytes as 2.
    const qint64 kib = (status.outboxBytes + 1023) / 1024;
    const QString text =
        QStringLiteral("%1, outbox %2 (%3 KiB)").arg(broker).arg(status.outboxCount).arg(kib);
    if (!status.outboxProblem.isEmpty())
        return text + QStringLiteral(", not on disk: ") + status.outboxProblem;
    return text;
}

void Publisher::run_pump()
{
    // The lock is held except around outbox work, publishing and telling, so `incoming` and
    // `acked` keep filling meanwhile.
    std::unique_lock<std::mutex> lk(mutex);
    bool failing = false; // the outbox could not be written
    for (;;) {
        // The pump wakes for a stop, new messages, acknowledgements, or room to send more while
        // connected, as long as nothing from an earlier connection is still unacknowledged.
        const auto ready = [this] {
            return stopping || !incoming.empty() || !acked.empty() ||
                   (connected && inFlight.size() < size_t(maxInFlight) &&
                    (inFlight.empty() || inFlight.front().connection == connections) &&
                    outbox->handed_out() < outbox->count());
        };
        // While the disk refuses, writing is tried again now and then even
        // when nothing comes.
        pumpWaits = true;
        // A timed wait lets a failed outbox write be retried even when nothing arrives.
        if (failing)
            wake.wait_for(lk, std::chrono::milliseconds(retryMs), ready);
        else
            wake.wait(lk, ready);
        pumpWaits = false;
        if (stopping)
            return;
        qint64 delivered = 0;
        // Acknowledgements are matched by message id; an id no longer in flight, dropped from the
        // front, marks nothing.
        while (!acked.empty()) {
            const int mid = acked.front();
            acked.pop_front();
            for (InFlight &f : inFlight)
                if (f.mid == mid)
                    f.acked = true;
        }
        // Taken off in order: the broker acknowledges in order, and should
        // one come early, its message waits for those before it.
        while (!inFlight.empty() && inFlight.front().acked) {
            inFlight.pop_front();
            outbox->pop();
            ++delivered;
        }
        std::deque<Pending> batch;
        // Swapped out so the queue can refill while this pass works unlocked.
        batch.swap(incoming);
        const bool online = connected;
        lk.unlock();
        qint64 dropped = 0;
        qint64 sentNow = 0;
        for (const Pending &m : batch) {
            // At QoS 1 everything goes through the outbox, and push() may drop the oldest; at QoS
            // 0 a message is sent only while online and is otherwise counted as dropped.
            if (settings.qos >= 1) {
                dropped += outbox->push({m.topic, m.payload, m.retain});
            } else if (online && mosquitto_publish(client, nullptr, m.topic.constData(),
                                                   int(m.payload.size()), m.payload.constData(), 0,
                                                   m.retain) == MOSQ_ERR_SUCCESS) {
                ++sentNow;
            } else {
                ++dropped;
            }
        }
        // Messages dropped from the front that were on their way: their
        // acknowledgements no longer take anything off.
        for (qint64 i = 0; settings.qos >= 1 && i < dropped && !inFlight.empty(); ++i)
            inFlight.pop_front();
        // What came, and the front's new number, each in one write.
        QString problem;
        if (settings.qos >= 1) {
            // The outcome is taken from error(), which stays empty once records or the head are
            // written again.
            outbox->write();
            problem = outbox->error();
        }
        lk.lock();
        current.published += sentNow + delivered;
        current.dropped += dropped;
        // After a new connection the client library first sends again what
        // the lost one left unacknowledged; anything sent before those are
        // acknowledged could overtake them.
        while (connected && inFlight.size() < size_t(maxInFlight) &&
               (inFlight.empty() || inFlight.front().connection == connections)) {
            // Hands out the message after those already on their way; none when all are out or
            // none can be read.
            const std::optional<Outbox::Message> m = outbox->next();
            if (!m)
                break;
            int mid = -1;
            // Its acknowledgement may come before mosquitto_publish()
            // returns: it waits in `acked` for this thread.
            lk.unlock();
            const int rc =
                mosquitto_publish(client, &mid, m->topic.constData(), int(m->payload.size()),
                                  m->payload.constData(), 1, m->retain);
            lk.lock();
            // The client did not take it: it is handed back, so a later pass hands it out again.
            if (!queued(rc)) {
                outbox->take_back();
                break;
            }
            // Tagged with the connection it went out on, so that sending stops until the messages
            // of a lost connection are acknowledged.
            inFlight.push_back({mid, false, connections});
        }
        current.outboxBytes = outbox->bytes();
        current.outboxCount = outbox->count();
        QString told;
        // Told only on a change: the first failure, and the first success after failures.
        if (!problem.isEmpty() && !failing) {
            told = messages::OUTBOX_UNWRITABLE.fill(
                {problem, QString::number(outboxLimitBytes / (1024 * 1024))});
        } else if (problem.isEmpty() && failing) {
            told = messages::OUTBOX_WRITTEN_AGAIN.fill({});
        }
        const bool changed = failing != !problem.isEmpty();
        failing = !problem.isEmpty();
        current.outboxProblem = problem;
        // At QoS 0, drops come from being offline, not from a full outbox, so only QoS 1 reports
        // them.
        if (dropped > 0 && settings.qos >= 1) {
            // tell() and the signal run without the lock, since they reach the log and other
            // objects.
            lk.unlock();
            tell(messages::OUTBOX_FULL.fill(
                {QString::number(outboxLimitBytes / (1024 * 1024)), QString::number(dropped)}));
            lk.lock();
        }
        if (!told.isEmpty()) {
            lk.unlock();
            tell(told);
            lk.lock();
        }
        if (changed) {
            lk.unlock();
            emit statusChanged();
            lk.lock();
        }
        // Under load, what comes in the next moments is taken together:
        // one write and one pass of sends for many messages, and no wake-up
        // for each entry and each acknowledgement, which is what costs.
        if (!batch.empty() || delivered > 0) {
            // Only after work was done; an idle pump goes back to waiting at once.
            stopWake.wait_for(lk, std::chrono::milliseconds(lingerMs), [this] { return stopping; });
        }
    }
}

bool Publisher::pause(int ms)
{
    std::unique_lock<std::mutex> lk(mutex);
    // False when stop() has begun, true after waiting the full time.
    return !stopWake.wait_for(lk, std::chrono::milliseconds(ms), [this] { return stopping; });
}

void Publisher::run_network()
{
    const QByteArray host = settings.host.toUtf8();
    bool socketUp = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(mutex);
            // With a socket up, the thread keeps looping until the loop fails, so that the
            // "offline" message and the disconnect from stop() go out.
            if (stopping && !socketUp)
                return;
        }
        if (!socketUp) {
            // Without waiting for the connection: a broker that does not
            // answer never holds up stop().
            const int rc = mosquitto_connect_async(client, host.constData(), settings.port, 30);
            if (rc != MOSQ_ERR_SUCCESS) {
                // With MOSQ_ERR_ERRNO the reason is in errno, not in the library's code.
                const QString reason = rc == MOSQ_ERR_ERRNO
                                           ? QString::fromLocal8Bit(std::strerror(errno))
                                           : QString::fromUtf8(mosquitto_strerror(rc));
                set_broker(Broker::Unreachable, reason);
                if (!pause(retryMs))
                    return;
                continue;
            }
            socketUp = true;
        }
        // Waits up to 100 ms for network activity on each pass, so `stopping` is checked often.
        const int rc = mosquitto_loop(client, 100, 1);
        if (rc == MOSQ_ERR_SUCCESS)
            continue;
        socketUp = false;
        {
            std::lock_guard<std::mutex> lk(mutex);
            if (stopping)
                return;
        }
        Broker broker = Broker::Unreachable;
        {
            std::lock_guard<std::mutex> lk(mutex);
            broker = current.broker;
        }
        // While refused, the refusal stays shown and connecting is retried after the longer pause.
        if (broker == Broker::Refused) {
            if (!pause(refusedRetryMs))
                return;
            continue;
        }
        const QString reason = rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(std::strerror(errno))
                                                    : QString::fromUtf8(mosquitto_strerror(rc));
        set_broker(Broker::Unreachable, reason);
        if (!pause(retryMs))
            return;
    }
}

void Publisher::on_connect(int rc)
{
    // The prefix is cut and as_clause() then trims the rest: "Connection Refused: not authorised."
    // becomes "not authorised".
    if (rc != 0) {
        // "Connection Refused: not authorised." says once what the log's
        // message says already.
        QString why = QString::fromUtf8(mosquitto_connack_string(rc));
        const QLatin1String refused("Connection Refused:");
        if (why.startsWith(refused, Qt::CaseInsensitive))
            why.remove(0, refused.size());
        set_broker(Broker::Refused, why);
        return;
    }
    set_broker(Broker::Connected, QString());
}

void Publisher::on_disconnect(int rc)
{
    // Code 0 follows a disconnect that was asked for; only a lost connection clears `connected`,
    // and the network thread reports why.
    if (rc == 0)
        return;
    std::lock_guard<std::mutex> lk(mutex);
    connected = false;
}

void Publisher::on_publish(int mid)
{
    std::lock_guard<std::mutex> lk(mutex);
    // Queued for the pump, which matches it under the lock; the call may come during the pump's
    // own mosquitto_publish().
    acked.push_back(mid);
    if (pumpWaits)
        wake.notify_all();
}

namespace
{
// The library's sentences read as a clause of the log's message: "The
// connection was lost." becomes "the connection was lost".
QString as_clause(const QString &sentence)
{
    QString clause = sentence.trimmed();
    while (clause.endsWith(QLatin1Char('.')))
        clause.chop(1);
    // Only a capital followed by a lower-case letter is lowered, so "TLS error" keeps its "TLS".
    if (clause.size() > 1 && clause[0].isUpper() && clause[1].isLower())
        clause[0] = clause[0].toLower();
    return clause;
}
} // namespace

void Publisher::set_broker(Broker broker, const QString &sentence)
{
    const QString reason = as_clause(sentence);
    QString text;
    QByteArray stateAgain;
    {
        std::lock_guard<std::mutex> lk(mutex);
        const Broker before = current.broker;
        // A repeat of the same state and reason changes nothing and tells nothing.
        if (before == broker && current.reason == reason)
            return;
        if (broker == Broker::Unreachable && before == Broker::Refused)
            return; // the refusal says more: it stays until the broker lets us in
        current.broker = broker;
        current.reason = reason;
        // `connected` follows the status, and the pump reads it to decide whether it may send.
        connected = broker == Broker::Connected;
        if (broker == Broker::Connected) {
            // Counts connections so the pump can tell messages sent on an earlier one.
            ++connections;
            awayTold = false;
            text = messages::BROKER_CONNECTED.fill({});
            // A lost connection let the broker publish the will's "offline", so after a
            // reconnection the last state is sent again.
            if (connections > 1)
                stateAgain = lastState;
        } else if (!awayTold) {
            awayTold = true;
            text = broker == Broker::Refused
                       ? messages::BROKER_REFUSED.fill({reason})
                       : messages::BROKER_UNREACHABLE.fill(
                             {reason, QString::number(outboxLimitBytes / (1024 * 1024))});
        }
    }
    // The pump's readiness depends on `connected`, so it checks again.
    wake.notify_all();
    if (!text.isEmpty())
        tell(text);
    if (!stateAgain.isEmpty())
        enqueue({prefix.toUtf8() + "/state", stateAgain, true});
    emit statusChanged();
}

void Publisher::tell(const QString &text)
{
    // After stop(), `log` is null and only the signal goes out.
    if (log)
        log->append_text(text);
    emit logWritten();
}
