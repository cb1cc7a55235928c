// The MQTT publisher under load, against a broker started here (mosquitto
// on 127.0.0.1, a free port, a configuration of its own in a temporary
// folder). Entries are written to a log as the link thread writes a
// telegram; a subscriber in this process (libmosquitto, QoS 1) takes them.
//
//   bench_mqtt [SECONDS]
//
// 1. 1000 telegrams/s at QoS 1 for SECONDS (default 10): the process's CPU
//    time per second with the publisher and without it (the same writing,
//    no publisher, no subscriber), and the delay from the entry's writing
//    to its delivery at the subscriber (median, max).
// 2. 100 telegrams/s for 30 s, the broker away from the 10th to the 20th
//    second: every telegram delivered once and in order, and the same
//    delays (the max is the outage).
//
// Run on a Release build, by hand.

#include "log/commlog.h"
#include "publish/publisher.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <mosquitto.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// User plus system CPU time of the whole process, all threads included, in seconds. Differences
// taken across a stream give the CPU cost per second of that stream.
double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A mosquitto process on a loopback port, with its configuration and persistence in a temporary
// folder of its own. start can be called again after stop, and it reuses the same port,
// configuration and persisted state.
struct Broker {
    QTemporaryDir dir;
    QString config;
    int port = 0;
    QProcess process;

    Broker()
    {
        // Listening on port 0 lets the system choose a free port. The port is read back and the
        // probe closed so that mosquitto can bind it.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
        probe.close();
        config = dir.filePath(QStringLiteral("mosquitto.conf"));
        QFile f(config);
        f.open(QIODevice::WriteOnly);
        // Persistence in the temporary folder keeps the durable subscriber session across a stop
        // and start. max_queued_messages 0 lifts the per-client queue limit, so the outage does
        // not drop queued messages, and log_dest none keeps the broker silent.
        f.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\npersistence true\n"
                               "persistence_location %2/\nautosave_on_changes true\n"
                               "autosave_interval 100\nlog_dest none\n"
                               "max_queued_messages 0\n")
                    .arg(port)
                    .arg(dir.path())
                    .toUtf8());
        // Run as root, mosquitto would otherwise switch to its own user, which could lack access
        // to the temporary folder.
        if (::geteuid() == 0)
            f.write("user root\n");
    }
    bool start()
    {
        process.start(QStandardPaths::findExecutable(QStringLiteral("mosquitto")),
                      {QStringLiteral("-c"), config});
        // A started process is not yet a listening broker, so the port is probed: up to 100 tries
        // of a 100 ms connect and a 50 ms sleep, about 15 s at most.
        if (!process.waitForStarted())
            return false;
        for (int i = 0; i < 100; ++i) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, quint16(port));
            if (s.waitForConnected(100))
                return true;
            QThread::msleep(50);
        }
        return false;
    }
    void stop()
    {
        // terminate asks the broker to exit, so it can write its persistence before going. It is
        // given up to 5 s.
        process.terminate();
        process.waitForFinished(5000);
    }
    ~Broker()
    {
        // Kills a broker that is still running when the object goes away, so no process outlives
        // the bench.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
};

// Takes the entries' seq numbers as they are delivered, with the time.
struct Subscriber {
    mosquitto *client = nullptr;
    std::mutex mutex;
    std::vector<std::pair<qint64, Clock::time_point>> got;
    std::atomic<bool> subscribed{false};
    QByteArray topic;

    Subscriber(int port, const QByteArray &topic) : topic(topic)
    {
        // Clean session off: the broker keeps the subscription and the undelivered QoS 1 messages
        // for "bench-sub" while it is disconnected.
        client = mosquitto_new("bench-sub", false, this);
        // Subscribes on every successful connect, reconnects included.
        mosquitto_connect_callback_set(client, [](mosquitto *m, void *self, int rc) {
            if (rc == 0) {
                auto *s = static_cast<Subscriber *>(self);
                mosquitto_subscribe(m, nullptr, s->topic.constData(), 1);
            }
        });
        mosquitto_subscribe_callback_set(client,
                                         [](mosquitto *, void *self, int, int, const int *) {
                                             // Set from the library's network thread while main
                                             // polls it, hence the atomic.
                                             static_cast<Subscriber *>(self)->subscribed = true;
                                         });
        mosquitto_message_callback_set(client, [](mosquitto *, void *self,
                                                  const mosquitto_message *m) {
            // The time is taken before the JSON is parsed, so parsing is not counted in the delay.
            const auto now = Clock::now();
            const QJsonObject o =
                QJsonDocument::fromJson(
                    QByteArray(static_cast<const char *>(m->payload), m->payloadlen))
                    .object();
            // Only entries with direction "received" are counted; stream writes nothing else.
            if (o.value(QStringLiteral("direction")).toString() != QLatin1String("received"))
                return;
            auto *s = static_cast<Subscriber *>(self);
            std::lock_guard<std::mutex> lk(s->mutex);
            // mid(4) drops the "TI +" prefix, so "TI +00042" gives seq 42.
            s->got.push_back({o.value(QStringLiteral("text")).toString().mid(4).toLongLong(), now});
        });
        // A fixed 1 s reconnect delay, with no backoff, means the subscriber is back about a
        // second after the broker returns.
        mosquitto_reconnect_delay_set(client, 1, 1, false);
        mosquitto_connect(client, "127.0.0.1", port, 30);
        // The network loop runs on its own thread, and the callbacks run there; got is therefore
        // guarded by mutex.
        mosquitto_loop_start(client);
    }
    ~Subscriber()
    {
        // Disconnecting first lets the loop thread end by itself, since loop_stop is called
        // without force.
        mosquitto_disconnect(client);
        mosquitto_loop_stop(client, false);
        mosquitto_destroy(client);
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lk(mutex);
        return got.size();
    }
};

struct Figures {
    double cpuPerSecondMs = 0;
    double medianMs = 0;
    double maxMs = 0;
    size_t delivered = 0;
    // Counts distinct in-range seq numbers, whereas delivered also counts duplicates.
    size_t unique = 0;
    bool inOrder = true;
};

// Writes `rate` telegrams a second for `seconds`, numbered from 1; `during`
// is called each second with the second's number.
std::vector<Clock::time_point> stream(CommLog &log, int rate, int seconds,
                                      const std::function<void(int)> &during = {})
{
    std::vector<Clock::time_point> written;
    written.reserve(size_t(rate * seconds));
    const auto start = Clock::now();
    // Deadlines are absolute, start + step * i, so a late wake does not push later telegrams back.
    // At rate 1000 the step is 1000000 ns, and i = 2500 is due at 2.5 s.
    const auto step = std::chrono::nanoseconds(1000000000LL / rate);
    for (int i = 0; i < rate * seconds; ++i) {
        std::this_thread::sleep_until(start + step * i);
        // during runs once per second, at i = 0, rate, 2 * rate and so on, and receives the
        // second's number.
        if (during && i % rate == 0)
            during(i / rate);
        // written[i] is the write time of telegram i + 1.
        written.push_back(Clock::now());
        // Pads to five digits: i = 41 gives "TI +00042".
        log.write_received(
            QStringLiteral("TI +%1\r\n").arg(i + 1, 5, 10, QLatin1Char('0')).toUtf8(), 0);
    }
    return written;
}

Figures delays(Subscriber &sub, const std::vector<Clock::time_point> &written)
{
    Figures f;
    std::lock_guard<std::mutex> lk(sub.mutex);
    std::vector<double> ms;
    qint64 last = 0;
    // Sized one over so that seq numbers 1 to n can index it directly.
    std::vector<bool> seen(written.size() + 1);
    for (const auto &[seq, at] : sub.got) {
        // Any seq not above the previous one, a duplicate included, marks the run as out of order.
        if (seq <= last)
            f.inOrder = false;
        last = seq;
        // Out-of-range seq numbers still count in delivered but get no delay.
        if (seq < 1 || size_t(seq) > written.size())
            continue;
        if (!seen[size_t(seq)]) {
            seen[size_t(seq)] = true;
            ++f.unique;
        }
        ms.push_back(
            std::chrono::duration<double, std::milli>(at - written[size_t(seq) - 1]).count());
    }
    f.delivered = sub.got.size();
    if (!ms.empty()) {
        std::sort(ms.begin(), ms.end());
        // For an even count this is the upper middle: with 4 values, index 2.
        f.medianMs = ms[ms.size() / 2];
        f.maxMs = ms.back();
    }
    return f;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A non-numeric or zero argument gives atoi 0, which is raised to 1.
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    if (QStandardPaths::findExecutable(QStringLiteral("mosquitto")).isEmpty()) {
        std::fprintf(stderr, "bench_mqtt: mosquitto is not installed\n");
        return 1;
    }
    // The library must be initialised before any client is created.
    mosquitto_lib_init();
    QTemporaryDir work;

    // The baseline: the same writing, nobody publishing.
    {
        CommLog log;
        const double cpu0 = cpu_seconds();
        stream(log, 1000, seconds);
        std::printf("1000/s, no publisher:       CPU %.1f ms/s\n",
                    (cpu_seconds() - cpu0) * 1000 / seconds);
    }
    {
        Broker broker;
        if (!broker.start())
            return 1;
        Subscriber sub(broker.port, "vandrel/bench/entry");
        // Waits for the subscription to be acknowledged, so the first entries are not published
        // before anyone takes them.
        while (!sub.subscribed)
            QThread::msleep(10);
        CommLog log;
        MqttSettings s;
        s.port = broker.port;
        Publisher pub(s, QStringLiteral("bench"), QString(), work.filePath("a.outbox"));
        pub.start(log);
        // Streaming starts only once the publisher reports itself connected, so connection set-up
        // is not in the delays.
        while (pub.status().broker != Publisher::Broker::Connected)
            QThread::msleep(10);
        // The CPU time covers the stream only, and includes the subscriber thread in the same
        // process.
        const double cpu0 = cpu_seconds();
        const auto written = stream(log, 1000, seconds);
        const double cpu = (cpu_seconds() - cpu0) * 1000 / seconds;
        // Waits until either everything has arrived or the outbox has emptied. The following 500
        // ms lets deliveries still in flight land.
        while (sub.count() < written.size() && pub.status().outboxCount > 0)
            QThread::msleep(20);
        QThread::msleep(500);
        const Figures f = delays(sub, written);
        std::printf("1000/s, QoS 1, %d s:         CPU %.1f ms/s (process, with subscriber); "
                    "delivered %zu of %zu (%zu unique, %s); delay median %.2f ms, max %.2f ms\n",
                    seconds, cpu, f.delivered, written.size(), f.unique,
                    f.inOrder ? "in order" : "OUT OF ORDER", f.medianMs, f.maxMs);
        pub.stop();
    }
    {
        Broker broker;
        if (!broker.start())
            return 1;
        Subscriber sub(broker.port, "vandrel/outage/entry");
        while (!sub.subscribed)
            QThread::msleep(10);
        CommLog log;
        MqttSettings s;
        s.port = broker.port;
        Publisher pub(s, QStringLiteral("outage"), QString(), work.filePath("b.outbox"));
        pub.start(log);
        while (pub.status().broker != Publisher::Broker::Connected)
            QThread::msleep(10);
        qint64 peak = 0;
        const double cpu0 = cpu_seconds();
        // The broker is stopped at second 10 and restarted at second 20. The outbox size is read
        // just before the restart, when it is largest.
        const auto written = stream(log, 100, 30, [&](int second) {
            if (second == 10)
                broker.stop();
            if (second == 20) {
                peak = pub.status().outboxBytes;
                broker.start();
            }
        });
        // Divided by the stream's 30 s.
        const double cpu = (cpu_seconds() - cpu0) * 1000 / 30;
        // Waits up to 600 × 50 ms = 30 s for every telegram to arrive and the outbox to drain.
        for (int i = 0; i < 600 && (sub.count() < written.size() || pub.status().outboxCount > 0);
             ++i)
            QThread::msleep(50);
        QThread::msleep(500);
        const Figures f = delays(sub, written);
        std::printf("100/s, 30 s, broker away 10 s: CPU %.1f ms/s; outbox at the return %lld "
                    "bytes; delivered %zu of %zu (%zu unique, %s, %s); delay median %.2f ms, "
                    "max %.0f ms\n",
                    cpu, (long long)peak, f.delivered, written.size(), f.unique,
                    f.inOrder ? "in order" : "OUT OF ORDER",
                    f.unique == written.size() && f.delivered == written.size() ? "nothing lost"
                                                                                : "LOST OR TWICE",
                    f.medianMs, f.maxMs);
        pub.stop();
    }
    return 0;
}
