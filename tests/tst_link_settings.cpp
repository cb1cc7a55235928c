// The link settings and their store: a type of settings for each
// transport, their texts in the connection messages, profiles, and the
// one-time migration of the five top-level keys of earlier versions.

#include "link/link_settings.h"
#include "peers.h"

#include <QtTest>

using namespace fixtures;
using Keys = QMap<QString, QString>;

namespace
{

// Reads the five earlier-version keys straight from QSettings, past LinkStore, so a test sees what
// an earlier version would read; a key that is absent comes back as an empty string.
Keys top_level_keys()
{
    QSettings settings(QStringLiteral("Kivro_Software"), QStringLiteral("Vandrel"));
    Keys keys;
    for (const char *key : {"interface", "timeout", "port", "param", "dhcp"})
        keys.insert(QLatin1String(key), settings.value(QLatin1String(key)).toString());
    return keys;
}

// Reads one key by its full path, such as "profiles/lab/hostName", to check what LinkStore left
// inside a profile's group.
QString raw(const QString &key)
{
    return QSettings(QStringLiteral("Kivro_Software"), QStringLiteral("Vandrel"))
        .value(key)
        .toString();
}

} // namespace

// Each slot is one test; a slot ending in _data fills the rows that QtTest then runs, one at a
// time, through the slot of the same name without the suffix.
class TestLinkSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void transports_data();
    void transports();
    void migration_data();
    void migration();
    void migratedOnce();
    void storeWritesTopLevelKeys();
    void savedProfileIsNotUsed();
    void profilesApart();
    void unreadableValuesKeepMemory();
    void framingRoundTrip();
    void framingInTheLog_data();
    void framingInTheLog();
    void profileNames_data();
    void profileNames();
};

// QtTest calls init before every test function, so each test starts from the cleared store;
// storeWritesTopLevelKeys depends on this when it expects no profiles at all.
void TestLinkSettings::init()
{
    clearSettings();
}

// The first four columns are the values given to from_legacy. The arguments column is the expected
// message text: interface, timeout, destination, parameter. A serial parameter shows as
// "\nbaudrate: N" and a TCP one as ":N".
void TestLinkSettings::transports_data()
{
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("param");
    QTest::addColumn<QString>("dhcp");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("usable");

    QTest::newRow("serial") << "serial"
                            << "/dev/ttyUSB0" << 19200 << ""
                            << QStringList{"serial", "2.5", "/dev/ttyUSB0", "\nbaudrate: 19200"}
                            << true;
    QTest::newRow("tcp by address")
        << "ethernet"
        << "10.0.0.5" << 8101 << "" << QStringList{"ethernet", "2.5", "10.0.0.5", ":8101"} << true;
    QTest::newRow("tcp by name") << "ethernet"
                                 << "10.0.0.5" << 502 << "bath"
                                 << QStringList{"ethernet", "2.5", "bath", ":502"} << true;
    // The all-zero address makes the settings unusable even when a host name is given and shown.
    QTest::newRow("tcp without address")
        << "ethernet"
        << "0.0.0.0" << 8101 << "nowhere.invalid"
        << QStringList{"ethernet", "2.5", "nowhere.invalid", ":8101"} << false;
    // TcpSettings::noPort shows as nothing after the colon, and the settings are not usable.
    QTest::newRow("tcp without port") << "ethernet"
                                      << "10.0.0.5" << TcpSettings::noPort << ""
                                      << QStringList{"ethernet", "2.5", "10.0.0.5", ":"} << false;
    // An interface that is not known leaves every argument empty except the timeout, and no
    // transport is made.
    QTest::newRow("unknown interface") << "bluetooth"
                                       << "x" << 1 << "" << QStringList{"", "2.5", "", ""} << false;
}

void TestLinkSettings::transports()
{
    QFETCH(QString, interface);
    QFETCH(QString, port);
    QFETCH(int, param);
    QFETCH(QString, dhcp);
    QFETCH(QStringList, arguments);
    QFETCH(bool, usable);
    // The timeout 2.5 comes back as the text "2.5" in the second argument of every row.
    const LinkSettings settings = LinkSettings::from_legacy(interface, 2.5, port, param, dhcp);
    QCOMPARE(settings.interface(), arguments.first());
    QCOMPARE(settings.message_arguments(), arguments);
    QCOMPARE(settings.usable(), usable);
    // make_transport returns null only where the interface text is empty, which is the "unknown
    // interface" row.
    QCOMPARE(settings.make_transport() != nullptr, !arguments.first().isEmpty());
    // flat_texts is checked only for known transports, where port and dhcp come back exactly as
    // given.
    if (!arguments.first().isEmpty()) {
        const StoredLinkTexts texts = settings.flat_texts();
        QCOMPARE(texts.port, port);
        QCOMPARE(texts.dhcp, dhcp);
    }
}

// stored is written as top-level keys; message is the third and fourth arguments joined by '|'
// after loading the default profile.
void TestLinkSettings::migration_data()
{
    QTest::addColumn<Keys>("stored");
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("message");

    QTest::newRow("serial") << Keys{{"interface", "serial"},
                                    {"timeout", "2.5"},
                                    {"port", "/dev/ttyUSB0"},
                                    {"param", "19200"},
                                    {"dhcp", ""}}
                            << "serial"
                            << "/dev/ttyUSB0|\nbaudrate: 19200";
    QTest::newRow("tcp by name") << Keys{{"interface", "ethernet"},
                                         {"timeout", "0.5"},
                                         {"port", "127.0.0.1"},
                                         {"param", "502"},
                                         {"dhcp", "localhost"}}
                                 << "ethernet"
                                 << "localhost|:502";
    // Taken as the texts were: what did not read before still does not.
    QTest::newRow("unreadable values") << Keys{{"interface", "ethernet"},
                                               {"timeout", "fast"},
                                               {"port", "10.0.0.1"},
                                               {"param", "80 80"},
                                               {"dhcp", ""}}
                                       << "ethernet"
                                       << "10.0.0.1|:8101";
    // This row has no dhcp key at all; its message "|" means both texts are empty, and its port,
    // param and dhcp texts are not compared.
    QTest::newRow("unknown interface")
        << Keys{{"interface", "usb"}, {"timeout", "7"}, {"port", "x"}, {"param", "1"}} << ""
        << "|";
}

void TestLinkSettings::migration()
{
    // A store that holds only the five keys of an earlier version.
    QFETCH(Keys, stored);
    QFETCH(QString, interface);
    QFETCH(QString, message);
    {
        QSettings settings(QStringLiteral("Kivro_Software"), QStringLiteral("Vandrel"));
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            settings.setValue(it.key(), it.value());
    }
    // Constructing the store over earlier-version keys makes the default profile, the only one,
    // and also the last one used.
    LinkStore store;
    QCOMPARE(store.profiles(), QStringList{LinkStore::defaultProfile});
    QCOMPARE(store.last_profile(), LinkStore::defaultProfile);
    const StoredLinkTexts texts = store.texts(LinkStore::defaultProfile);
    QCOMPARE(texts.interface, stored.value("interface"));
    QCOMPARE(texts.timeout, stored.value("timeout"));
    // Only a known interface keeps the transport texts as stored; for "usb", only the interface
    // and timeout texts are checked.
    if (!interface.isEmpty()) {
        QCOMPARE(texts.port, stored.value("port"));
        QCOMPARE(texts.param, stored.value("param"));
        QCOMPARE(texts.dhcp, stored.value("dhcp"));
    }
    LinkSettings loaded;
    store.load(LinkStore::defaultProfile, loaded);
    QCOMPARE(loaded.interface(), interface);
    const QStringList arguments = loaded.message_arguments();
    QCOMPARE(arguments.at(2) + QLatin1Char('|') + arguments.at(3), message);
    // The keys an earlier version reads stay as they were.
    QCOMPARE(top_level_keys().value("interface"), stored.value("interface"));
    // Migration leaves even an unreadable value such as "80 80" in place at the top level.
    QCOMPARE(top_level_keys().value("param"), stored.value("param"));
}

void TestLinkSettings::migratedOnce()
{
    storeSettings(QStringLiteral("serial"), QStringLiteral("1.0"), QStringLiteral("/dev/ttyS1"),
                  QStringLiteral("9600"));
    // A temporary store is enough here: asking it for its texts is what carries out the migration.
    LinkStore().texts();
    // An earlier version writes its keys again: the profile stays.
    {
        QSettings settings(QStringLiteral("Kivro_Software"), QStringLiteral("Vandrel"));
        settings.setValue(QStringLiteral("port"), QStringLiteral("/dev/ttyS9"));
    }
    // A new store reads "/dev/ttyS1", not "/dev/ttyS9", so the earlier-version keys are not taken
    // again once a profile exists.
    QCOMPARE(LinkStore().texts(LinkStore::defaultProfile).port, QStringLiteral("/dev/ttyS1"));
}

void TestLinkSettings::storeWritesTopLevelKeys()
{
    LinkStore store;
    // With neither profiles nor earlier-version keys, migration makes no default profile.
    QVERIFY(store.profiles().isEmpty());
    // Storing with the default last argument makes "lab" the last profile and copies it into the
    // five top-level keys, where 2.5 becomes "2.5".
    store.store(QStringLiteral("lab"), LinkSettings::from_legacy(QStringLiteral("ethernet"), 2.5,
                                                                 QStringLiteral("192.168.0.5"), 502,
                                                                 QStringLiteral("bath")));
    QCOMPARE(store.profiles(), QStringList{QStringLiteral("lab")});
    QCOMPARE(store.last_profile(), QStringLiteral("lab"));
    QCOMPARE(top_level_keys(), (Keys{{"interface", "ethernet"},
                                     {"timeout", "2.5"},
                                     {"port", "192.168.0.5"},
                                     {"param", "502"},
                                     {"dhcp", "bath"}}));
    // A profile is written whole: another transport leaves no keys of the
    // one before.
    store.store(QStringLiteral("lab"),
                LinkSettings::from_legacy(QStringLiteral("serial"), 1.0,
                                          QStringLiteral("/dev/ttyUSB0"), 9600));
    // The ethernet profile's host-name key is gone after storing a serial one in its place.
    QVERIFY(raw(QStringLiteral("profiles/lab/hostName")).isEmpty());
    // The serial settings have no host name, so dhcp is written as empty rather than left as
    // "bath".
    QCOMPARE(top_level_keys(), (Keys{{"interface", "serial"},
                                     {"timeout", "1.0"},
                                     {"port", "/dev/ttyUSB0"},
                                     {"param", "9600"},
                                     {"dhcp", ""}}));
}

void TestLinkSettings::savedProfileIsNotUsed()
{
    LinkStore store;
    store.store(QStringLiteral("in use"),
                LinkSettings::from_legacy(QStringLiteral("serial"), 1.0,
                                          QStringLiteral("/dev/ttyUSB0"), 9600));
    // With false as the third argument, the profile is saved but neither made the last profile nor
    // copied to the top-level keys.
    store.store(QStringLiteral("kept"),
                LinkSettings::from_legacy(QStringLiteral("ethernet"), 1.0,
                                          QStringLiteral("10.0.0.1"), 8101),
                false);
    QCOMPARE(store.profiles(), (QStringList{"in use", "kept"}));
    QCOMPARE(store.last_profile(), QStringLiteral("in use"));
    QCOMPARE(top_level_keys().value("interface"), QStringLiteral("serial"));
}

void TestLinkSettings::profilesApart()
{
    LinkStore store;
    store.store(QStringLiteral("a"), LinkSettings::from_legacy(QStringLiteral("serial"), 1.0,
                                                               QStringLiteral("/dev/ttyA"), 4800));
    store.store(QStringLiteral("b"), LinkSettings::from_legacy(QStringLiteral("serial"), 3.0,
                                                               QStringLiteral("/dev/ttyB"), 57600));
    LinkSettings a;
    LinkSettings b;
    store.load(QStringLiteral("a"), a);
    store.load(QStringLiteral("b"), b);
    // std::get throws if the loaded transport is not serial, so this line also checks the
    // transport type.
    QCOMPARE(std::get<SerialSettings>(a.transport).device, QStringLiteral("/dev/ttyA"));
    QCOMPARE(std::get<SerialSettings>(a.transport).baudRate, 4800);
    QCOMPARE(a.timeout, 1.0);
    QCOMPARE(std::get<SerialSettings>(b.transport).device, QStringLiteral("/dev/ttyB"));
    QCOMPARE(b.timeout, 3.0);
    // A profile never stored has no transport.
    LinkSettings none;
    // Loading a profile that was never stored leaves the default-constructed settings with no
    // interface.
    store.load(QStringLiteral("c"), none);
    QVERIFY(none.interface().isEmpty());
    QVERIFY(!none.usable());
}

void TestLinkSettings::unreadableValuesKeepMemory()
{
    storeSettings(QStringLiteral("ethernet"), QStringLiteral("fast"), QStringLiteral("10.0.0.1"),
                  QStringLiteral("eighty"));
    LinkSettings settings =
        LinkSettings::from_legacy(QStringLiteral("ethernet"), 0.7, QString(), 502);
    // An unreadable value keeps what settings already held (0.7 and 502); the readable address
    // replaces the empty one.
    LinkStore().load(LinkStore::defaultProfile, settings);
    QCOMPARE(settings.timeout, 0.7);
    QCOMPARE(std::get<TcpSettings>(settings.transport).port, 502);
    QCOMPARE(std::get<TcpSettings>(settings.transport).address, QStringLiteral("10.0.0.1"));
    // Another transport starts from its own defaults, not from values that
    // meant something else.
    settings = LinkSettings::from_legacy(QStringLiteral("serial"), 0.7, QString(), 4800);
    LinkStore().load(LinkStore::defaultProfile, settings);
    // The 4800 of the serial transport is not carried over; the TCP port is TcpSettings' default.
    QCOMPARE(std::get<TcpSettings>(settings.transport).port, TcpSettings().port);
}

void TestLinkSettings::framingInTheLog_data()
{
    using Parity = oslink::SerialFraming::Parity;
    using Flow = oslink::SerialFraming::FlowControl;
    // Parity and flow control travel as int columns and are cast back to their enums in
    // framingInTheLog.
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("flow");
    QTest::addColumn<QString>("param");
    // 8N1 without flow control says what it always said.
    QTest::newRow("8N1") << 8 << int(Parity::None) << 1 << int(Flow::None) << "\nbaudrate: 19200";
    // Any framing other than 8N1 without flow control adds a line of data bits, parity letter and
    // stop bits, such as "7E1".
    QTest::newRow("7E1") << 7 << int(Parity::Even) << 1 << int(Flow::None)
                         << "\nbaudrate: 19200\nframing: 7E1";
    QTest::newRow("8O2") << 8 << int(Parity::Odd) << 2 << int(Flow::None)
                         << "\nbaudrate: 19200\nframing: 8O2";
    // A flow control other than None adds ", RTS/CTS" or ", XON/XOFF" after the framing, even for
    // 8N1.
    QTest::newRow("8N1 RTS/CTS") << 8 << int(Parity::None) << 1 << int(Flow::Hardware)
                                 << "\nbaudrate: 19200\nframing: 8N1, RTS/CTS";
    QTest::newRow("7O2 XON/XOFF") << 7 << int(Parity::Odd) << 2 << int(Flow::Software)
                                  << "\nbaudrate: 19200\nframing: 7O2, XON/XOFF";
}

void TestLinkSettings::framingInTheLog()
{
    QFETCH(int, dataBits);
    QFETCH(int, parity);
    QFETCH(int, stopBits);
    QFETCH(int, flow);
    QFETCH(QString, param);
    SerialSettings serial;
    serial.device = QStringLiteral("/dev/ttyUSB0");
    serial.baudRate = 19200;
    serial.framing.dataBits = dataBits;
    serial.framing.parity = oslink::SerialFraming::Parity(parity);
    serial.framing.stopBits = stopBits;
    serial.framing.flowControl = oslink::SerialFraming::FlowControl(flow);
    LinkSettings settings;
    settings.transport = serial;
    // A default-constructed LinkSettings shows its timeout as "1.0".
    QCOMPARE(settings.message_arguments(), (QStringList{"serial", "1.0", "/dev/ttyUSB0", param}));
}

void TestLinkSettings::framingRoundTrip()
{
    LinkSettings settings = LinkSettings::from_legacy(QStringLiteral("serial"), 1.0,
                                                      QStringLiteral("/dev/ttyUSB0"), 9600);
    auto &serial = std::get<SerialSettings>(settings.transport);
    // from_legacy leaves the framing at SerialFraming's defaults.
    QCOMPARE(serial.framing, oslink::SerialFraming{});
    serial.framing.dataBits = 7;
    serial.framing.parity = oslink::SerialFraming::Parity::Even;
    serial.framing.stopBits = 2;
    serial.framing.flowControl = oslink::SerialFraming::FlowControl::Hardware;
    // Separate temporary stores are used, so the framing can come back only through QSettings.
    LinkStore().store(QStringLiteral("7E2"), settings);
    LinkSettings loaded;
    LinkStore().load(QStringLiteral("7E2"), loaded);
    QVERIFY(std::get<SerialSettings>(loaded.transport) == serial);
    // The framing is not among the keys an earlier version reads.
    QCOMPARE(top_level_keys().value("param"), QStringLiteral("9600"));
}

void TestLinkSettings::profileNames_data()
{
    // A name is valid only if it is non-empty, has no slash or backslash, and has no blank at
    // either end; a blank inside is allowed.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << "default" << true;
    QTest::newRow("inner blank") << "bath 2" << true;
    QTest::newRow("empty") << "" << false;
    // QSettings takes both slash and backslash as group separators, so such a name would split
    // into nested groups.
    QTest::newRow("slash") << "lab/bath" << false;
    QTest::newRow("backslash") << "lab\\bath" << false;
    QTest::newRow("leading blank") << " bath" << false;
    QTest::newRow("trailing blank") << "bath " << false;
}

void TestLinkSettings::profileNames()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(LinkStore::valid_profile_name(name), valid);
}

// QTEST_GUILESS_MAIN gives a main with a QCoreApplication only; the moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestLinkSettings)
#include "tst_link_settings.moc"
