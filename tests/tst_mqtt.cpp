// The MQTT publisher against a real broker: mosquitto, started here on
// 127.0.0.1 with a free port and a configuration of its own in a temporary
// folder, and ended at the end of each test. A subscriber (mosquitto_sub)
// reads what arrives. Without mosquitto on the machine the broker's tests
// skip, and say why.

#include "link/link_controller.h"
#include "link/session.h"
#include "log/commlog.h"
#include "log/messages.h"
#include "peers.h"
#include "publish/mqtt_settings.h"
#include "publish/outbox.h"
#include "publish/publisher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <QtEndian>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace
{

QString tool(const char *name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// Runs a tool to its end, its output kept out of the test's.
int run(const char *name, const QStringList &args)
{
    QProcess p;
    p.start(tool(name), args);
    if (!p.waitForFinished(60000))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

int freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// A broker of the test's own.
class Broker
{
public:
    explicit Broker(const QString &extra = QString()) : port(freePort())
    {
        config = dir.filePath(QStringLiteral("mosquitto.conf"));
        QFile f(config);
        f.open(QIODevice::WriteOnly);
        // Persistent, saved at each change, so that the subscriber's session
        // and what waits for it outlive a restart of the broker, even one
        // that was killed.
        f.write(QStringLiteral("listener %1 127.0.0.1\n"
                               "persistence true\n"
                               "persistence_location %2/\n"
                               "autosave_on_changes true\n"
                               "autosave_interval 1\n"
                               "log_dest none\n")
                    .arg(port)
                    .arg(dir.path())
                    .toUtf8());
        // Run as root, mosquitto would become the user "mosquitto", who
        // cannot read the test's folder.
        if (::geteuid() == 0)
            f.write("user root\n");
        f.write(extra.isEmpty() ? "allow_anonymous true\n" : extra.toUtf8());
    }
    ~Broker() { stop(); }

    bool start()
    {
        process.start(tool("mosquitto"), {QStringLiteral("-c"), config});
        if (!process.waitForStarted())
            return false;
        for (int i = 0; i < 100; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(port));
            if (probe.waitForConnected(100))
                return true;
            QThread::msleep(50);
        }
        return false;
    }
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished();
        }
    }
    QString path(const QString &name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    QString config;
    int port;
    QProcess process;
};

// mosquitto_sub at QoS 1 with a session of its own, printing "topic payload"
// lines.
class Subscriber
{
public:
    Subscriber(const Broker &broker, const QString &topic, const QString &id,
               const QStringList &extra = {})
    {
        QStringList args{
            QStringLiteral("-h"),         QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
            QString::number(broker.port), QStringLiteral("-q"),        QStringLiteral("1"),
            QStringLiteral("-c"),         QStringLiteral("-i"),        id,
            QStringLiteral("-v"),         QStringLiteral("-t"),        topic};
        process.start(tool("mosquitto_sub"), args + extra);
        process.waitForStarted();
    }
    ~Subscriber()
    {
        process.terminate();
        if (!process.waitForFinished(3000))
            process.kill();
        process.waitForFinished();
    }
    // The lines so far, as (topic, payload).
    const QList<QPair<QString, QByteArray>> &lines()
    {
        buffer += process.readAllStandardOutput();
        for (qsizetype nl = buffer.indexOf('\n'); nl >= 0; nl = buffer.indexOf('\n')) {
            const QByteArray line = buffer.left(nl);
            buffer.remove(0, nl + 1);
            const qsizetype space = line.indexOf(' ');
            got.append({QString::fromUtf8(line.left(space)), line.mid(space + 1)});
        }
        return got;
    }
    QList<QByteArray> payloads(const QString &topic)
    {
        QList<QByteArray> out;
        for (const auto &l : lines())
            if (l.first == topic)
                out.append(l.second);
        return out;
    }

    QProcess process;
    QByteArray buffer;
    QList<QPair<QString, QByteArray>> got;
};

MqttSettings settingsFor(const Broker &broker)
{
    MqttSettings s;
    s.enabled = true;
    s.host = QStringLiteral("127.0.0.1");
    s.port = broker.port;
    return s;
}

QJsonObject json(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object();
}

// A record of 100 bytes on disk, told by its number.
Outbox::Message numbered(int i)
{
    return {"t/" + QByteArray::number(i % 10), QByteArray(82, char('a' + i % 26)), i % 3 == 0};
}

// The numbers of what an outbox holds, front first, read by handing them
// all out.
QList<int> numbers_in(Outbox &box)
{
    QList<int> out;
    while (const auto m = box.next()) {
        int found = -1;
        for (int i = 0; i < 200 && found < 0; ++i)
            if (m->topic == numbered(i).topic && m->payload == numbered(i).payload &&
                m->retain == numbered(i).retain && (out.isEmpty() || i > out.last()))
                found = i;
        out.append(found);
    }
    return out;
}

// Files bigger than `bytes` cannot grow while it lives: writes past it fail
// with "File too large", as a full disk fails them, for the process alone
// and without privileges.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &before);
        rlimit tight = before;
        tight.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &tight);
    }
    ~FileSizeLimit() { lift(); }
    void lift() { setrlimit(RLIMIT_FSIZE, &before); }

private:
    rlimit before{};
};

} // namespace

class TestMqtt : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void outboxKeepsOrderAcrossRestart();
    void outboxOfTheEarlierFormCarriedOver();
    void outboxFullDropsOldest();
    void outboxSurvivesAnEnd_data();
    void outboxSurvivesAnEnd();
    void outboxUnwritableKeepsMessages();
    void outboxUnwritableIsTold();
    void entryJson();

    void entriesAndValuesInOrder();
    void retainedStateAndLastWill();
    void stateToldAgainWhenBrokerReturns();
    void sessionStateAndExchange();
    void brokerAwayNothingLost_data();
    void brokerAwayNothingLost();
    void unreachableSaysWhy();
    void password_data();
    void password();
    void tls_data();
    void tls();

private:
    void needBroker();
    QTemporaryDir work;
};

void TestMqtt::init()
{
    QVERIFY(work.isValid());
}

void TestMqtt::needBroker()
{
    if (tool("mosquitto").isEmpty() || tool("mosquitto_sub").isEmpty())
        QSKIP("mosquitto and mosquitto_sub are not installed (Debian: mosquitto, "
              "mosquitto-clients): the publisher's broker tests need a real broker");
}

void TestMqtt::outboxKeepsOrderAcrossRestart()
{
    const QString path = work.filePath(QStringLiteral("order.outbox"));
    {
        Outbox box(path, 1 << 20);
        QVERIFY(box.open());
        for (int i = 0; i < 5; ++i)
            box.push({"t/" + QByteArray::number(i), "p" + QByteArray::number(i), i % 2 == 1});
        QCOMPARE(box.front()->payload, QByteArray("p0"));
        box.pop();
        box.pop();
    }
    // A new run finds what waited, without what was delivered.
    Outbox box(path, 1 << 20);
    QVERIFY(box.open());
    QCOMPARE(box.count(), 3);
    for (int i = 2; i < 5; ++i) {
        const auto m = box.front();
        QVERIFY(m);
        QCOMPARE(m->topic, "t/" + QByteArray::number(i));
        QCOMPARE(m->payload, "p" + QByteArray::number(i));
        QCOMPARE(m->retain, i % 2 == 1);
        box.pop();
    }
    QVERIFY(box.empty());
    QVERIFY(box.write());
    Outbox again(path, 1 << 20);
    QVERIFY(again.open());
    QVERIFY(again.empty());
}

void TestMqtt::outboxOfTheEarlierFormCarriedOver()
{
    // As the earlier version left it: records without numbers from the
    // file's start, two of them delivered (the head file holds the offset
    // of the third), and the last cut short when that program ended.
    const QString path = work.filePath(QStringLiteral("earlier.outbox"));
    QByteArray records;
    qint64 third = 0;
    for (int i = 0; i < 6; ++i) {
        const QByteArray topic = "t/" + QByteArray::number(i);
        const QByteArray payload = "p" + QByteArray::number(i);
        QByteArray r(7, '\0');
        qToLittleEndian<quint32>(quint32(7 + topic.size() + payload.size()), r.data());
        r[4] = char(i % 2);
        qToLittleEndian<quint16>(quint16(topic.size()), r.data() + 5);
        r += topic + payload;
        if (i == 2)
            third = records.size();
        records += i == 5 ? r.left(9) : r;
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(records);
    file.close();
    QFile head(path + QStringLiteral(".head"));
    QVERIFY(head.open(QIODevice::WriteOnly));
    char offset[8];
    qToLittleEndian<qint64>(third, offset);
    head.write(offset, 8);
    head.close();

    const auto expect = [](Outbox &box, const QList<int> &waiting) {
        QCOMPARE(box.count(), qint64(waiting.size()));
        for (const int i : waiting) {
            const auto m = box.next();
            QVERIFY(m);
            QCOMPARE(m->topic, "t/" + QByteArray::number(i));
            QCOMPARE(m->payload, "p" + QByteArray::number(i));
            QCOMPARE(m->retain, i % 2 == 1);
        }
    };
    {
        Outbox box(path, 1 << 20);
        QString why;
        QVERIFY2(box.open(&why), qPrintable(why));
        expect(box, {2, 3, 4});
        if (QTest::currentTestFailed())
            return;
        box.push({"t/9", "p9", true});
        QVERIFY(box.write());
    }
    // Carried over once: a new run reads it in this version's form.
    QVERIFY(!QFile::exists(path + QStringLiteral(".new")));
    Outbox box(path, 1 << 20);
    QVERIFY(box.open());
    expect(box, {2, 3, 4, 9});
}

void TestMqtt::outboxFullDropsOldest()
{
    const Outbox::Message m{"t", QByteArray(84, 'x'), false}; // 100 bytes a record
    QCOMPARE(Outbox::record_size(m), 100);
    Outbox box(work.filePath(QStringLiteral("full.outbox")), 1000);
    QVERIFY(box.open());
    for (int i = 0; i < 10; ++i)
        QCOMPARE(box.push(m), 0);
    QCOMPARE(box.bytes(), 1000);
    // The 11th does not fit: the oldest goes.
    Outbox::Message newest{"t", QByteArray(84, 'y'), false};
    QCOMPARE(box.push(newest), 1);
    Outbox::Message big{"t", QByteArray(284, 'z'), false};
    QCOMPARE(box.push(big), 3);
    QCOMPARE(box.count(), 8);
    QVERIFY(box.bytes() <= box.limit());
    for (int i = 0; i < 6; ++i)
        box.pop();
    QCOMPARE(box.front()->payload, newest.payload);
}

void TestMqtt::outboxSurvivesAnEnd_data()
{
    // Where the program ends: in a compaction (its steps), after it, while
    // writing the head (a slot written in part), while appending a record.
    QTest::addColumn<int>("stopAt");
    QTest::addColumn<int>("tornHeadBytes");
    QTest::addColumn<int>("cutRecordBytes");
    QTest::addColumn<QList<int>>("expected");
    const QList<int> afterSix{6, 7, 8};
    QTest::newRow("new file half written")
        << int(Outbox::StopAt::NewFileHalfWritten) << 0 << 0 << afterSix;
    QTest::newRow("new file written") << int(Outbox::StopAt::NewFileWritten) << 0 << 0 << afterSix;
    QTest::newRow("new file in place") << int(Outbox::StopAt::Replaced) << 0 << 0 << afterSix;
    QTest::newRow("compaction done") << int(Outbox::StopAt::Never) << 0 << 0 << afterSix;
    // The next head (front 7) torn: the slot before it (front 6) holds.
    QTest::newRow("head torn in its number") << int(Outbox::StopAt::Never) << 5 << 0 << afterSix;
    QTest::newRow("head torn in its check") << int(Outbox::StopAt::Never) << 12 << 0 << afterSix;
    // A record written in part is cut off; it was never handed out.
    QTest::newRow("record cut short") << int(Outbox::StopAt::Never) << 0 << 30 << afterSix;
}

void TestMqtt::outboxSurvivesAnEnd()
{
    QFETCH(int, stopAt);
    QFETCH(int, tornHeadBytes);
    QFETCH(int, cutRecordBytes);
    QFETCH(QList<int>, expected);
    const QString path = work.filePath(QStringLiteral("end.outbox"));
    QFile::remove(path);
    QFile::remove(path + ".head");
    {
        // Nine records of 100 bytes in a box of 1000; six delivered leave
        // most of the file delivered, which a write compacts.
        Outbox box(path, 1000);
        QVERIFY(box.open());
        for (int i = 0; i < 9; ++i)
            box.push(numbered(i));
        QVERIFY(box.write());
        for (int i = 0; i < 6; ++i)
            box.pop();
        box.stop_for_test(Outbox::StopAt(stopAt));
        QCOMPARE(box.write(), stopAt == int(Outbox::StopAt::Never));
        if (stopAt == int(Outbox::StopAt::Never)) {
            QCOMPARE(QFileInfo(path).size(), 8 + 300);
        } else {
            QCOMPARE(QFileInfo::exists(path + ".new"), stopAt != int(Outbox::StopAt::Replaced));
        }
        if (cutRecordBytes > 0) {
            box.push(numbered(9));
            QVERIFY(box.write());
        }
        // The box ends here, as the program would: nothing more is written.
        box.end_for_test();
    }
    if (tornHeadBytes > 0) {
        // The head's slots hold fronts 1 and 7; the
        // next write goes to the other one. Its first bytes of front 8 land.
        QFile head(path + ".head");
        QVERIFY(head.open(QIODevice::ReadWrite));
        QByteArray both = head.readAll();
        both.resize(32, '\0');
        const int older = qFromLittleEndian<quint64>(both.constData()) <
                                  qFromLittleEndian<quint64>(both.constData() + 16)
                              ? 0
                              : 1;
        head.seek(16 * older);
        head.write(Outbox::head_slot(8).left(tornHeadBytes));
    }
    if (cutRecordBytes > 0) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.resize(f.size() - cutRecordBytes));
    }
    // The next run: what waited, without what was delivered, in order, and
    // no compaction's leftovers.
    {
        Outbox box(path, 1000);
        QVERIFY(box.open());
        QVERIFY(!QFileInfo::exists(path + ".new"));
        QCOMPARE(numbers_in(box), expected);
        // It goes on numbering after what it holds: another run sees the
        // new ones after the old ones, and one delivered is gone.
        box.push(numbered(20));
        box.pop();
        QVERIFY(box.write());
    }
    Outbox box(path, 1000);
    QVERIFY(box.open());
    QList<int> after = expected.mid(1);
    after.append(20);
    QCOMPARE(numbers_in(box), after);
}

void TestMqtt::outboxUnwritableKeepsMessages()
{
    const QString path = work.filePath(QStringLiteral("unwritable.outbox"));
    {
        Outbox box(path, 1 << 20);
        QVERIFY(box.open());
        for (int i = 0; i < 3; ++i)
            box.push(numbered(i));
        QVERIFY(box.write());
        QVERIFY(box.error().isEmpty());
        {
            FileSizeLimit full(rlim_t(QFileInfo(path).size()) + 50);
            for (int i = 3; i < 6; ++i)
                box.push(numbered(i));
            QVERIFY(!box.write());
            QCOMPARE(box.error(), QStringLiteral("File too large"));
            QCOMPARE(box.unwritten_bytes(), 300);
            // Nothing of them in the file, not even the part that fit.
            QCOMPARE(QFileInfo(path).size(), 8 + 300);
            // They go from memory, after those on disk.
            QCOMPARE(numbers_in(box), QList<int>({0, 1, 2, 3, 4, 5}));
            box.pop();
            box.pop();
            // Tried again, refused again; the front's number is written.
            QVERIFY(!box.write());
            QCOMPARE(box.error(), QStringLiteral("File too large"));
        }
        // The disk takes them again.
        box.push(numbered(6));
        QVERIFY(box.write());
        QVERIFY(box.error().isEmpty());
        QCOMPARE(box.unwritten_bytes(), 0);
        box.end_for_test();
    }
    Outbox box(path, 1 << 20);
    QVERIFY(box.open());
    QCOMPARE(numbers_in(box), QList<int>({2, 3, 4, 5, 6}));
}

void TestMqtt::outboxUnwritableIsTold()
{
    // Nobody listens: all waits in the outbox, whose disk is full a while.
    CommLog log;
    MqttSettings s;
    s.port = freePort();
    const QString path = work.filePath(QStringLiteral("told.outbox"));
    Publisher pub(s, QStringLiteral("full"), QString(), path);
    QVERIFY(pub.start(log));
    QTRY_COMPARE(pub.status().broker, Publisher::Broker::Unreachable);
    QTRY_VERIFY(QFileInfo(path).size() > 8);
    const QString told = QStringLiteral(
        "MQTT outbox could not be written: File too large; keeping up to 64 MiB in memory "
        "until it can, lost if Vandrel ends before\n");
    {
        FileSizeLimit full(rlim_t(QFileInfo(path).size()));
        for (int i = 0; i < 5; ++i)
            log.write_received(QStringLiteral("TI +0%1\r\n").arg(2000 + i).toUtf8(), 0);
        QTRY_VERIFY(!pub.status().outboxProblem.isEmpty());
        for (int i = 5; i < 10; ++i)
            log.write_received(QStringLiteral("TI +0%1\r\n").arg(2000 + i).toUtf8(), 0);
        QTRY_COMPARE(pub.status().outboxCount, 1 + 1 + 20);
        // Said once, however many could not be written.
        QCOMPARE(log.snapshot(false).count(told), 1);
        QCOMPARE(pub.status().outboxProblem, QStringLiteral("File too large"));
        QVERIFY(Publisher::status_text(pub.status())
                    .endsWith(QStringLiteral(", not on disk: File too large")));
    }
    log.write_received("TI +03000\r\n", 0);
    QTRY_VERIFY(pub.status().outboxProblem.isEmpty());
    QTRY_COMPARE(log.snapshot(false).count(QStringLiteral("MQTT outbox written again")), 1);
    QCOMPARE(log.snapshot(false).count(told), 1);
    const Publisher::Status status = pub.status();
    QVERIFY(!Publisher::status_text(status).contains(QStringLiteral("not on disk")));
    pub.stop();
    // All of it on disk: the next run finds every telegram, in order.
    Outbox box(path, 1 << 26);
    QVERIFY(box.open());
    QCOMPARE(box.count(), status.outboxCount);
    QStringList texts;
    while (const auto m = box.next())
        if (m->topic.endsWith("/entry"))
            texts.append(json(m->payload).value("text").toString());
    QStringList expected;
    for (int i = 0; i < 10; ++i)
        expected.append(QStringLiteral("TI +0%1").arg(2000 + i));
    expected.append(QStringLiteral("TI +03000"));
    QCOMPARE(texts.filter(QStringLiteral("TI ")), expected);
}

void TestMqtt::entryJson()
{
    LogEntry answer{LogEntry::Answer,      "TI +02350\r\n", 12.3456,
                    {1766000000123, 3600}, 0.042,           "TI\r\n"};
    const QJsonObject o = json(Publisher::entry_json(answer, 7));
    QCOMPARE(o.value("seq").toInt(), 7);
    QCOMPARE(o.value("direction").toString(), QStringLiteral("answer"));
    QCOMPARE(o.value("text").toString(), QStringLiteral("TI +02350"));
    QCOMPARE(o.value("hex").toString(), QStringLiteral("54 49 20 2b 30 32 33 35 30 0d 0a"));
    QCOMPARE(o.value("time").toDouble(), 12.3456);
    QCOMPARE(o.value("wall").toString(), QStringLiteral("2025-12-17T20:33:20.123+01:00"));
    QCOMPARE(o.value("response").toDouble(), 0.042);
    QCOMPARE(o.value("answers").toString(), QStringLiteral("TI"));
    QByteArray level;
    const QJsonObject v = json(Publisher::value_topic_json(answer, &level));
    QCOMPARE(level, QByteArray("TI"));
    QCOMPARE(v.value("value").toDouble(), 23.5);
    QCOMPARE(v.value("unit").toString(), QStringLiteral("°C"));
    // A sent frame carries no value.
    LogEntry sent{LogEntry::Sent, "TI\r\n", 1, {}, 0, {}};
    QVERIFY(Publisher::value_topic_json(sent, &level).isEmpty());
    QVERIFY(!json(Publisher::entry_json(sent, 1)).contains("answers"));
}

void TestMqtt::entriesAndValuesInOrder()
{
    needBroker();
    Broker broker;
    QVERIFY(broker.start());
    Subscriber sub(broker, QStringLiteral("vandrel/lab1/#"), QStringLiteral("sub-order"));
    QThread::msleep(300);

    CommLog log;
    Publisher pub(settingsFor(broker), QStringLiteral("lab1"), QString(),
                  work.filePath(QStringLiteral("lab1.outbox")));
    QVERIFY(pub.start(log));
    for (int i = 0; i < 50; ++i) {
        log.write_sent("TI\r\n");
        log.write_answer(QStringLiteral("TI +0%1\r\n").arg(2000 + i).toUtf8(), 0.01);
    }
    QTRY_COMPARE_WITH_TIMEOUT(sub.payloads("vandrel/lab1/entry").size(), 101, 10000);
    // The last value comes after the last entry.
    QTRY_COMPARE(sub.payloads("vandrel/lab1/value/TI").size(), 50);
    // Every entry once and in order, the broker's connection told among them.
    QList<QJsonObject> link;
    const QList<QByteArray> entries = sub.payloads("vandrel/lab1/entry");
    for (int i = 0; i < entries.size(); ++i) {
        const QJsonObject o = json(entries[i]);
        QCOMPARE(o.value("seq").toInt(), i + 1);
        if (o.value("direction").toString() == QLatin1String("message"))
            QCOMPARE(o.value("text").toString(), QStringLiteral("broker connected"));
        else
            link.append(o);
    }
    QCOMPARE(link.size(), 100);
    for (int i = 0; i < 100; ++i) {
        QCOMPARE(link[i].value("direction").toString(),
                 i % 2 ? QStringLiteral("answer") : QStringLiteral("sent"));
        if (i % 2) {
            QCOMPARE(link[i].value("text").toString(), QStringLiteral("TI +0%1").arg(2000 + i / 2));
            QCOMPARE(link[i].value("answers").toString(), QStringLiteral("TI"));
        }
    }
    const QList<QByteArray> values = sub.payloads("vandrel/lab1/value/TI");
    QCOMPARE(values.size(), 50);
    for (int i = 0; i < 50; ++i)
        QCOMPARE(json(values[i]).value("value").toDouble(), (2000 + i) / 100.0);
    QTRY_COMPARE(pub.status().outboxCount, 0);
    pub.stop();
}

void TestMqtt::retainedStateAndLastWill()
{
    needBroker();
    Broker broker;
    QVERIFY(broker.start());
    // A publisher in a process of its own, ended without a word.
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--publish-child"), QString::number(broker.port),
                 work.filePath(QStringLiteral("child.outbox"))});
    QVERIFY(child.waitForStarted());
    QVERIFY(child.waitForReadyRead(10000)); // it says when the broker has its state
    // A subscriber that comes later gets the retained state and value.
    {
        Subscriber late(broker, QStringLiteral("vandrel/rig/#"), QStringLiteral("sub-late"));
        QTRY_COMPARE_WITH_TIMEOUT(late.payloads("vandrel/rig/state"),
                                  QList<QByteArray>{"listening"}, 5000);
        QTRY_COMPARE(late.payloads("vandrel/rig/value/TI").size(), 1);
        QCOMPARE(json(late.payloads("vandrel/rig/value/TI")[0]).value("value").toDouble(), 21.5);
        QVERIFY(late.payloads("vandrel/rig/entry").isEmpty()); // entries are not retained
    }
    Subscriber watcher(broker, QStringLiteral("vandrel/rig/state"), QStringLiteral("sub-will"));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.payloads("vandrel/rig/state").size(), 1, 5000);
    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished();
    QTRY_COMPARE_WITH_TIMEOUT(watcher.payloads("vandrel/rig/state"),
                              (QList<QByteArray>{"listening", "offline"}), 10000);
    // Retained: who comes now reads "offline".
    Subscriber after(broker, QStringLiteral("vandrel/rig/state"), QStringLiteral("sub-after"));
    QTRY_COMPARE_WITH_TIMEOUT(after.payloads("vandrel/rig/state"), QList<QByteArray>{"offline"},
                              5000);
}

void TestMqtt::stateToldAgainWhenBrokerReturns()
{
    // A broker that ends forgets what was retained (and may have published
    // the last will meanwhile): once it is back, the state is the
    // session's again, for whoever subscribes.
    needBroker();
    Broker broker;
    QVERIFY(broker.start());
    Session session;
    session.link().set_profile(QStringLiteral("lab3"));
    Publisher pub(settingsFor(broker), QStringLiteral("lab3"), QString(),
                  work.filePath(QStringLiteral("lab3.outbox")));
    QVERIFY(pub.start(session));
    QTRY_COMPARE(pub.status().broker, Publisher::Broker::Connected);
    {
        Subscriber first(broker, QStringLiteral("vandrel/lab3/state"), QStringLiteral("sub-1"));
        QTRY_COMPARE_WITH_TIMEOUT(first.payloads("vandrel/lab3/state"),
                                  QList<QByteArray>{"not connected"}, 5000);
    }
    broker.stop();
    QTRY_COMPARE_WITH_TIMEOUT(pub.status().broker, Publisher::Broker::Unreachable, 10000);
    QVERIFY(broker.start());
    QTRY_COMPARE_WITH_TIMEOUT(pub.status().broker, Publisher::Broker::Connected, 15000);
    Subscriber later(broker, QStringLiteral("vandrel/lab3/state"), QStringLiteral("sub-2"));
    QTRY_COMPARE_WITH_TIMEOUT(later.payloads("vandrel/lab3/state"),
                              QList<QByteArray>{"not connected"}, 5000);
    pub.stop();
}

void TestMqtt::sessionStateAndExchange()
{
    needBroker();
    fixtures::Simulator sim;
    QVERIFY2(sim.start({}), "the simulator (VANDREL_SIM) did not start");
    Broker broker;
    QVERIFY(broker.start());
    Subscriber sub(broker, QStringLiteral("vandrel/lab2/#"), QStringLiteral("sub-session"));
    QThread::msleep(300);

    Session session;
    session.link().set_profile(QStringLiteral("lab2"));
    Publisher pub(settingsFor(broker), QStringLiteral("lab2"), QString(),
                  work.filePath(QStringLiteral("lab2.outbox")));
    QVERIFY(pub.start(session));
    QTRY_COMPARE(pub.status().broker, Publisher::Broker::Connected);
    LinkSettings link;
    TcpSettings tcp;
    tcp.address = QStringLiteral("127.0.0.1");
    tcp.port = sim.tcpPort;
    link.transport = tcp;
    session.open_chosen(link, QStringLiteral("lab2"));
    QTRY_COMPARE_WITH_TIMEOUT(session.state(), Session::State::Open, 10000);
    // The setpoint: the answer names the command it answers, and its value
    // goes to its own topic.
    QCOMPARE(session.send_command(QStringLiteral("{M00****\r\n")), Session::Refusal::None);
    QTRY_COMPARE_WITH_TIMEOUT(sub.payloads("vandrel/lab2/value/vSP").size(), 1, 10000);
    const QJsonObject value = json(sub.payloads("vandrel/lab2/value/vSP")[0]);
    QCOMPARE(value.value("value").toDouble(), 25.0);
    QCOMPARE(value.value("unit").toString(), QStringLiteral("°C"));
    session.close(QStringLiteral("test"));
    QTRY_COMPARE(session.state(), Session::State::Closed);
    QTRY_COMPARE(sub.payloads("vandrel/lab2/state"),
                 (QList<QByteArray>{"not connected", "opening", "connected",
                                    "waiting for the answer", "connected", "not connected"}));
    QJsonObject sent, answer;
    for (const QByteArray &p : sub.payloads("vandrel/lab2/entry")) {
        const QJsonObject o = json(p);
        if (o.value("direction").toString() == QLatin1String("sent"))
            sent = o;
        if (o.value("direction").toString() == QLatin1String("answer"))
            answer = o;
    }
    QCOMPARE(sent.value("text").toString(), QStringLiteral("{M00****"));
    QCOMPARE(answer.value("text").toString(), QStringLiteral("{S0009C4"));
    QCOMPARE(answer.value("answers").toString(), QStringLiteral("{M00****"));
    QCOMPARE(answer.value("seq").toInt(), sent.value("seq").toInt() + 1);
    QVERIFY(answer.value("response").toDouble() > 0);
    pub.stop();
}

void TestMqtt::brokerAwayNothingLost_data()
{
    QTest::addColumn<bool>("frozen");
    // Ended in order: it acknowledges what it has before it goes.
    QTest::newRow("stopped") << false;
    // Frozen, then killed: what was in flight is never acknowledged.
    QTest::newRow("frozen, then killed") << true;
}

void TestMqtt::brokerAwayNothingLost()
{
    needBroker();
    QFETCH(bool, frozen);
    Broker broker;
    QVERIFY(broker.start());
    auto sub = std::make_unique<Subscriber>(broker, QStringLiteral("vandrel/away/entry"),
                                            QStringLiteral("sub-away"));
    QThread::msleep(300);
    CommLog log;
    Publisher pub(settingsFor(broker), QStringLiteral("away"), QString(),
                  work.filePath(QStringLiteral("away.outbox")));
    QVERIFY(pub.start(log));
    QTRY_COMPARE(pub.status().broker, Publisher::Broker::Connected);

    // 100 telegrams a second, for 9 s; the broker is away for 5 s of them.
    int sent = 0;
    QTimer stream;
    QObject::connect(&stream, &QTimer::timeout, [&] {
        log.write_received(QStringLiteral("TI +0%1\r\n").arg(2000 + sent % 1000).toUtf8(), 0);
        ++sent;
    });
    stream.start(10);
    QTest::qWait(2000);
    if (frozen) {
        ::kill(pid_t(broker.process.processId()), SIGSTOP);
        QTest::qWait(1000);
        broker.process.kill();
        broker.process.waitForFinished();
        QTest::qWait(4000);
    } else {
        broker.stop();
        QTest::qWait(5000);
    }
    QTRY_COMPARE(pub.status().broker, Publisher::Broker::Unreachable);
    QVERIFY(pub.status().outboxCount > 100);
    QVERIFY(broker.start());
    QTest::qWait(2000);
    stream.stop();
    QTRY_COMPARE_WITH_TIMEOUT(pub.status().outboxCount, 0, 20000);

    // Every telegram once, in order, between the log's own messages, as a
    // reader sees them that drops what comes again: at QoS 1 a message the
    // broker took but did not acknowledge before it went is sent again, and
    // the broker resends what its subscriber had not acknowledged.
    const auto firstArrivals = [&sub](int *repeats) {
        QList<QByteArray> firsts;
        QSet<int> seen;
        int highest = 0;
        *repeats = 0;
        for (const QByteArray &p : sub->payloads("vandrel/away/entry")) {
            const int seq = json(p).value("seq").toInt();
            if (seen.contains(seq)) {
                ++*repeats;
                continue;
            }
            // A repeat only ever repeats: nothing new comes out of order.
            if (seq < highest)
                return QList<QByteArray>{"out of order at seq " + QByteArray::number(seq)};
            highest = seq;
            seen.insert(seq);
            firsts.append(p);
        }
        return firsts;
    };
    int repeats = 0;
    QTRY_VERIFY2_WITH_TIMEOUT(firstArrivals(&repeats).size() >= sent + 3,
                              qPrintable(QStringLiteral("%1 of %2 telegrams arrived")
                                             .arg(firstArrivals(&repeats).size() - 3)
                                             .arg(sent)),
                              20000);
    QTest::qWait(500);
    const QList<QByteArray> firsts = firstArrivals(&repeats);
    // What comes again is what was on its way when the broker went: no more
    // than the publisher and the broker keep in flight.
    QVERIFY2(repeats <= 2 * Publisher::maxInFlight, qPrintable(QString::number(repeats)));
    QList<int> seqs;
    QStringList messagesSeen;
    int telegrams = 0;
    for (const QByteArray &p : firsts) {
        const QJsonObject o = json(p);
        seqs.append(o.value("seq").toInt());
        if (o.value("direction").toString() == QLatin1String("message"))
            messagesSeen.append(o.value("text").toString());
        else
            QCOMPARE(o.value("text").toString(),
                     QStringLiteral("TI +0%1").arg(2000 + telegrams++ % 1000));
    }
    QCOMPARE(telegrams, sent);
    for (int i = 0; i < seqs.size(); ++i)
        QCOMPARE(seqs[i], i + 1);
    QCOMPARE(messagesSeen.size(), 3);
    QCOMPARE(messagesSeen[0], QStringLiteral("broker connected"));
    QVERIFY2(messagesSeen[1].startsWith(QLatin1String("broker unreachable: ")) &&
                 messagesSeen[1].endsWith(QLatin1String("; keeping up to 64 MiB until it returns")),
             qPrintable(messagesSeen[1]));
    QCOMPARE(messagesSeen[2], QStringLiteral("broker connected"));
    pub.stop();
}

void TestMqtt::unreachableSaysWhy()
{
    // Nobody listens on the port: the log says so once, and what comes
    // meanwhile waits in the outbox.
    CommLog log;
    MqttSettings s;
    s.port = freePort();
    Publisher pub(s, QStringLiteral("away"), QString(),
                  work.filePath(QStringLiteral("nobody.outbox")));
    QVERIFY(pub.start(log));
    QTRY_COMPARE(pub.status().broker, Publisher::Broker::Unreachable);
    log.write_received("TI +02000\r\n", 0);
    QTest::qWait(2500); // two more attempts
    QCOMPARE(log.snapshot(false).count(QLatin1String("broker unreachable")), 1);
    QVERIFY2(
        log.snapshot(false).contains(QLatin1String(
            "broker unreachable: connection refused; keeping up to 64 MiB until it returns\n")),
        qPrintable(log.snapshot(false)));
    // The message, the telegram and its value.
    QTRY_COMPARE(pub.status().outboxCount, 3);
    // A second publisher of the same profile is refused while this one works.
    CommLog other;
    Publisher second(s, QStringLiteral("away"), QString(),
                     work.filePath(QStringLiteral("nobody.outbox")));
    QString why;
    QVERIFY(!second.start(other, &why));
    QCOMPARE(why, QStringLiteral("another window publishes this profile's log"));
    QElapsedTimer stopping;
    stopping.start();
    pub.stop();
    QVERIFY(stopping.elapsed() < 1000);
    QVERIFY(second.start(other, &why));
    second.stop();
}

void TestMqtt::password_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("right") << "s3cret" << true;
    QTest::newRow("wrong") << "guess" << false;
}

void TestMqtt::password()
{
    needBroker();
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("passwords"));
    QCOMPARE(run("mosquitto_passwd", {QStringLiteral("-b"), QStringLiteral("-c"), file,
                                      QStringLiteral("lab"), QStringLiteral("s3cret")}),
             0);
    Broker broker(QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(file));
    QVERIFY(broker.start());
    CommLog log;
    MqttSettings s = settingsFor(broker);
    s.user = QStringLiteral("lab");
    Publisher pub(s, QStringLiteral("pw"), password, work.filePath(QStringLiteral("pw.outbox")));
    QVERIFY(pub.start(log));
    if (accepted) {
        QTRY_COMPARE(pub.status().broker, Publisher::Broker::Connected);
        QVERIFY(log.snapshot(false).contains(QLatin1String("broker connected\n")));
    } else {
        QTRY_COMPARE(pub.status().broker, Publisher::Broker::Refused);
        QTRY_VERIFY(log.snapshot(false).contains(
            QLatin1String("broker refused the connection: not authorised\n")));
    }
    // The password itself never reaches the log.
    QVERIFY(!log.snapshot(false).contains(password));
    pub.stop();
}

void TestMqtt::tls_data()
{
    QTest::addColumn<bool>("rightCa");
    QTest::newRow("its CA") << true;
    QTest::newRow("another CA") << false;
}

void TestMqtt::tls()
{
    needBroker();
    if (tool("openssl").isEmpty())
        QSKIP("openssl is not installed: the TLS test makes its certificates with it");
    QFETCH(bool, rightCa);
    QTemporaryDir dir;
    const auto cert = [&](const QString &name) {
        return run("openssl",
                   {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                    QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                    QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                    QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                    QStringLiteral("-keyout"), dir.filePath(name + QStringLiteral(".key")),
                    QStringLiteral("-out"), dir.filePath(name + QStringLiteral(".pem"))});
    };
    QCOMPARE(cert(QStringLiteral("broker")), 0);
    QCOMPARE(cert(QStringLiteral("other")), 0);
    Broker broker(QStringLiteral("allow_anonymous true\ncertfile %1\nkeyfile %2\n")
                      .arg(dir.filePath(QStringLiteral("broker.pem")),
                           dir.filePath(QStringLiteral("broker.key"))));
    QVERIFY(broker.start());
    CommLog log;
    MqttSettings s = settingsFor(broker);
    s.tls = true;
    s.caFile = dir.filePath(rightCa ? QStringLiteral("broker.pem") : QStringLiteral("other.pem"));
    Publisher pub(s, QStringLiteral("tls"), QString(), work.filePath(QStringLiteral("tls.outbox")));
    QVERIFY(pub.start(log));
    if (rightCa) {
        QTRY_COMPARE_WITH_TIMEOUT(pub.status().broker, Publisher::Broker::Connected, 10000);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(pub.status().broker, Publisher::Broker::Unreachable, 10000);
        QTest::qWait(1500);
        QCOMPARE(pub.status().broker, Publisher::Broker::Unreachable);
        QVERIFY(log.snapshot(false).contains(QLatin1String("broker unreachable: ")));
    }
    pub.stop();
}

// The child of retainedStateAndLastWill: publishes a state and a value,
// says so, and waits to be killed.
static int publishChild(int port, const QString &outbox)
{
    CommLog log;
    MqttSettings s;
    s.port = port;
    Publisher pub(s, QStringLiteral("rig"), QString(), outbox);
    if (!pub.start(log))
        return 1;
    pub.publish_state(QStringLiteral("listening"));
    log.write_received("TI +02150\r\n", 0);
    while (pub.status().outboxCount > 0 || pub.status().broker != Publisher::Broker::Connected)
        QThread::msleep(20);
    QThread::msleep(200);
    std::fputs("published\n", stdout);
    std::fflush(stdout);
    for (;;)
        QThread::sleep(1);
}

int main(int argc, char **argv)
{
    if (argc == 4 && QByteArray(argv[1]) == "--publish-child") {
        QCoreApplication app(argc, argv);
        return publishChild(QByteArray(argv[2]).toInt(), QString::fromLocal8Bit(argv[3]));
    }
    QCoreApplication app(argc, argv);
    TestMqtt test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mqtt.moc"
