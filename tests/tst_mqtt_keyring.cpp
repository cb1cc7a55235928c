// The MQTT password in a real keyring: a D-Bus session bus of the test's
// own (dbus-daemon) and a Secret Service on it (gnome-keyring-daemon, its
// login keyring unlocked with a password of the test's), with home, data,
// config and runtime folders in a temporary folder, so that nothing of the
// user's own keyring or session is seen or touched. Where either daemon is
// not installed, or the build has no keyring, the test skips and says why.

#include "app/mqtt_password.h"
#include "publish/mqtt_settings.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

class TestMqttKeyring : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void storedAndReadBack();

private:
    // Whether any file below `folder` holds `text` as it is.
    static bool found_below(const QString &folder, const QByteArray &text);

    QTemporaryDir root;
    QProcess bus;
    QProcess keyring;
};

void TestMqttKeyring::initTestCase()
{
    if (!mqtt_password::keyring_built())
        QSKIP("this build has no keyring (qtkeychain-qt6-dev was not installed)");
    const QString busProgram = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    const QString keyringProgram =
        QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (busProgram.isEmpty() || keyringProgram.isEmpty())
        QSKIP("dbus-daemon and gnome-keyring-daemon are not installed (Debian: dbus-daemon, "
              "gnome-keyring): the keyring test needs a session bus and a Secret Service");
    QVERIFY(root.isValid());
    for (const char *name : {"home", "data", "config", "run"})
        QVERIFY(QDir(root.path()).mkpath(QString::fromLatin1(name)));
    QFile::setPermissions(root.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Set before anything speaks D-Bus: the bus is found by these.
    qputenv("HOME", root.filePath(QStringLiteral("home")).toUtf8());
    qputenv("XDG_DATA_HOME", root.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", root.filePath(QStringLiteral("run")).toUtf8());

    bus.start(busProgram, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--print-address=1")});
    QVERIFY(bus.waitForStarted());
    QTRY_VERIFY(bus.canReadLine());
    const QByteArray address = bus.readLine().trimmed();
    QVERIFY(!address.isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    keyring.start(keyringProgram, {QStringLiteral("--unlock"), QStringLiteral("--foreground"),
                                   QStringLiteral("--components=secrets")});
    QVERIFY(keyring.waitForStarted());
    keyring.write("keyring-of-the-test");
    keyring.closeWriteChannel();
}

void TestMqttKeyring::cleanupTestCase()
{
    for (QProcess *p : {&keyring, &bus}) {
        if (p->state() == QProcess::NotRunning)
            continue;
        p->terminate();
        if (!p->waitForFinished(3000)) {
            p->kill();
            p->waitForFinished();
        }
    }
}

bool TestMqttKeyring::found_below(const QString &folder, const QByteArray &text)
{
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text))
            return true;
    }
    return false;
}

void TestMqttKeyring::storedAndReadBack()
{
    const QString password = QStringLiteral("kr-s3cret-%1").arg(QCoreApplication::applicationPid());
    // The keyring takes a moment to come up on the bus.
    QElapsedTimer waited;
    waited.start();
    bool stored = false;
    while (!(stored = mqtt_password::write(QStringLiteral("lab1"), password)) &&
           waited.elapsed() < 10000)
        QThread::msleep(200);
    QVERIFY2(stored, "the keyring did not take the password");
    QCOMPARE(mqtt_password::read(QStringLiteral("lab1")).value_or(QString()), password);
    // Per profile: another has none.
    QVERIFY(!mqtt_password::read(QStringLiteral("lab2")));
    // Changed, the new one is read.
    QVERIFY(mqtt_password::write(QStringLiteral("lab1"), password + QStringLiteral("-2")));
    QCOMPARE(mqtt_password::read(QStringLiteral("lab1")).value_or(QString()),
             password + QStringLiteral("-2"));

    // With the profile's settings stored beside it, the password is in the
    // keyring's own files and in no file in the clear.
    {
        QSettings store(QStringLiteral("Kivro_Software"), QStringLiteral("Vandrel"));
        MqttSettings settings;
        settings.user = QStringLiteral("lab");
        settings.store(store, QStringLiteral("lab1"));
    }
    QVERIFY(QFileInfo::exists(root.filePath(QStringLiteral("data/keyrings/login.keyring"))));
    QVERIFY(!found_below(root.path(), password.toUtf8()));
    QVERIFY(found_below(root.filePath(QStringLiteral("config")), "lab1"));
}

QTEST_MAIN(TestMqttKeyring)
#include "tst_mqtt_keyring.moc"
