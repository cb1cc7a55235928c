/*
 * Drives the interface setup dialog through its widgets and checks what it shows and what it
 * returns. Each test seeds the settings with store(), builds the dialog, and finds widgets by
 * object name with child(). It then reads back the prefilled fields, or edits fields and confirms
 * through on_ok, the OK button or a key. init empties the store before each test function, so
 * every test starts from nothing. OpenLink supplies a controller already connected to a loopback
 * peer, for the tests that check the dialog leaves a live link alone. The last groups call the
 * free parsing, port-listing and resolving helpers directly from data tables.
 */
#include "dialogs/interface.h"
#include "link/com.h"
#include "link/link_controller.h"
#include "link/resolve.h"
#include "log/commlog.h"
#include "peers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTextEdit>
#include <QtTest>

using PortList = QList<QPair<QString, QString>>;
using Settings = QMap<QString, QString>;

namespace
{

// Writes every key/value pair as text into the same organization and application pair that init()
// clears, so a dialog built afterwards starts from exactly these values. A timeout of "2.5" is
// stored as the string, not as a double.
void store(const Settings &values)
{
    // Must name the same pair as init(); with another pair, values would leak from one test into
    // the next.
    QSettings settings(QStringLiteral("Kivro_Software"), QStringLiteral("Vandrel"));
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
    // Flushes before returning, so a dialog built on the next line reads the new values from
    // storage.
    settings.sync();
}

// Looks a widget up by object name among all descendants, with the type given by T.
template <typename T> T *child(const QObject &dialog, const char *name)
{
    T *widget = dialog.findChild<T *>(QString::fromLatin1(name));
    // qFatal aborts the whole run instead of failing one test, so a renamed widget stops every
    // test at the first lookup.
    if (!widget)
        qFatal("widget %s missing", name);
    return widget;
}

// Reads the edit text of the editable baud box, so a typed rate such as "250000" is returned even
// though it is not a listed item.
QString shown_baud(const QObject &dialog)
{
    return child<QComboBox>(dialog, "cmbBaudRate")->currentText();
}

// Collects the listed entries in order and ignores any typed edit text; layout() compares these
// lists whole.
QStringList items(const QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// The framing the serial page shows, as the log names it ("8N1").
QString shown_framing(const QObject &dialog)
{
    // Takes only the first letter of the parity, upper-cased, between data bits and stop bits:
    // "8", "none", "1" gives "8N1", and "7", "odd", "2" gives "7O2".
    const QString parity = child<QComboBox>(dialog, "cmbParity")->currentText();
    QString text = child<QComboBox>(dialog, "cmbDataBits")->currentText() +
                   parity.left(1).toUpper() +
                   child<QComboBox>(dialog, "cmbStopBits")->currentText();
    const QString flow = child<QComboBox>(dialog, "cmbFlowControl")->currentText();
    // Flow control is appended after ", " unless it is "none", so "8O2" with RTS/CTS reads "8O2,
    // RTS/CTS", matching what framing_text() is compared with.
    if (flow != QLatin1String("none"))
        text += QStringLiteral(", ") + flow;
    return text;
}

QString current_tab(const QObject &dialog)
{
    // Returns the object name of the shown page, so tests compare against "serialTab",
    // "ethernetTab" or "mqttTab" rather than the visible captions.
    return child<QTabWidget>(dialog, "tabInterface")->currentWidget()->objectName();
}

} // namespace

namespace
{
// A controller with an open link to a peer that stays connected.
struct OpenLink {
    // Member order matters: peer is built first so its port is known when the constructor stores
    // it, and log is built before link, which takes a reference to it. Destruction runs in
    // reverse, so link goes before log and peer.
    fixtures::LoopbackListener peer;
    CommLog log;
    LinkController link{log};
    // Stays false unless the toggle started an open and the open ended with success within the
    // wait.
    bool opened = false;
    OpenLink()
    {
        store({{"interface", "ethernet"},
               {"port", "127.0.0.1"},
               {"param", QString::number(peer.port)},
               {"timeout", "1.0"}});
        // The spy is created before toggle_link, so an openEnded emitted during the call is still
        // recorded. If toggle_link does not return Opening, the && short-circuits and no wait
        // happens.
        QSignalSpy ended(&link, &LinkController::openEnded);
        opened = link.toggle_link() == LinkController::Toggle::Opening && ended.wait(10000) &&
                 ended.at(0).at(0).toBool();
    }
};
} // namespace

// Qt Test runs the private slots in declaration order. Each slot with a _data twin runs once per
// row, and QFETCH takes that row's columns.
class TestInterface : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before any test. It must precede the first QSettings use, which happens in init().
    void initTestCase();
    // Runs before each test function and clears the store, so no test depends on the values
    // another one wrote.
    void init();

    void layout();
    void defaultsWithEmptyStore();
    void prefillSerial_data();
    void prefillSerial();
    void prefillEthernet_data();
    void prefillEthernet();

    void confirmSerial();
    void confirmFraming_data();
    void confirmFraming();
    void refusedBaud_data();
    void refusedBaud();
    void storedFraming();
    void lastAttemptOffered();
    void confirmEthernet_data();
    void confirmEthernet();
    void confirmMqtt_data();
    void confirmMqtt();
    void confirmTimeout_data();
    void confirmTimeout();
    void refusedTimeoutKeepsLink();
    void confirmLeavesTheLink();
    void returnConfirms();
    void cancelLeavesStoredValues_data();
    void cancelLeavesStoredValues();

    void profileOfTheLink();
    void pickProfile();
    void saveProfile();
    void refusedProfileName();

    void parseTimeout_data();
    void parseTimeout();
    void parsePort_data();
    void parsePort();
    void selectPortNames_data();
    void selectPortNames();
    void resolve_data();
    void resolve();
};

void TestInterface::initTestCase()
{
    // Keeps the store away from the real user's even when run outside ctest.
    QStandardPaths::setTestModeEnabled(true);
}

// Clears and syncs the store. defaultsWithEmptyStore relies on this to see the dialog with nothing
// stored.
void TestInterface::init()
{
    QSettings settings(QStringLiteral("Kivro_Software"), QStringLiteral("Vandrel"));
    settings.clear();
    settings.sync();
}

// Checks the fixed structure: object names, captions, the fixed 400×365 size, tab order, combo
// contents, help texts, labels and buttons. The last part checks the laid-out widths once the
// dialog is shown.
void TestInterface::layout()
{
    InterfaceSetup dialog(nullptr);
    QCOMPARE(dialog.objectName(), QStringLiteral("Interface"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Interface"));
    QCOMPARE(dialog.size(), QSize(400, 365));

    auto *tabs = child<QTabWidget>(dialog, "tabInterface");
    QCOMPARE(tabs->count(), 3);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Serial"));
    QCOMPARE(tabs->widget(0)->objectName(), QStringLiteral("serialTab"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Ethernet"));
    QCOMPARE(tabs->widget(1)->objectName(), QStringLiteral("ethernetTab"));
    QCOMPARE(tabs->tabText(2), QStringLiteral("MQTT"));
    QCOMPARE(tabs->widget(2)->objectName(), QStringLiteral("mqttTab"));

    // Editable, so a device missing from the scan can still be typed; confirmSerial types one.
    QVERIFY(child<QComboBox>(dialog, "cmbSerialPort")->isEditable());
    QCOMPARE(child<QGroupBox>(dialog, "baudGroup")->title(), QStringLiteral("Baudrate"));
    // The usual rates are offered; any other can be typed.
    auto *bauds = child<QComboBox>(dialog, "cmbBaudRate");
    QVERIFY(bauds->isEditable());
    QCOMPARE(items(bauds), (QStringList{"1200", "2400", "4800", "9600", "19200", "38400", "57600",
                                        "115200", "230400", "460800", "921600"}));
    QCOMPARE(child<QGroupBox>(dialog, "framingGroup")->title(), QStringLiteral("Framing"));
    QCOMPARE(items(child<QComboBox>(dialog, "cmbDataBits")), (QStringList{"7", "8"}));
    QCOMPARE(items(child<QComboBox>(dialog, "cmbParity")), (QStringList{"none", "even", "odd"}));
    QCOMPARE(items(child<QComboBox>(dialog, "cmbStopBits")), (QStringList{"1", "2"}));
    QCOMPARE(items(child<QComboBox>(dialog, "cmbFlowControl")),
             (QStringList{"none", "RTS/CTS", "XON/XOFF"}));
    // With nothing stored, the default data bits entry is "8", the second item, while the other
    // three boxes show their first item; the result reads "8N1".
    QCOMPARE(shown_framing(dialog), QStringLiteral("8N1"));

    const QString serialHelp = child<QTextEdit>(dialog, "textEdit")->toPlainText();
    QVERIFY(child<QTextEdit>(dialog, "textEdit")->isReadOnly());
    // Paragraphs are separated by blank lines: three in the serial help, four in the Ethernet
    // help.
    QCOMPARE(serialHelp.split(QStringLiteral("\n\n")).size(), 3);
    QVERIFY(serialHelp.startsWith(QStringLiteral("If you want to open a serial port correctly")));
    QVERIFY(serialHelp.endsWith(QStringLiteral("You can change it in the settings.")));
    const QString ethernetHelp = child<QTextEdit>(dialog, "textEdit_2")->toPlainText();
    QVERIFY(child<QTextEdit>(dialog, "textEdit_2")->isReadOnly());
    QCOMPARE(ethernetHelp.split(QStringLiteral("\n\n")).size(), 4);
    QVERIFY(ethernetHelp.contains(QStringLiteral("The first parameter is called 'Host'.")));
    QVERIFY(ethernetHelp.endsWith(QStringLiteral("connected to the device!")));

    // Each label name is paired by index with its expected text, so "label_3" must read "Ethernet
    // port".
    const QStringList labels = {"Port", "Host", "Ethernet port", "Timeout:", "seconds"};
    const char *const labelNames[] = {"label", "label_2", "label_3", "label_4", "label_5"};
    for (int i = 0; i < 5; ++i)
        QCOMPARE(child<QLabel>(dialog, labelNames[i])->text(), labels.at(i));

    QCOMPARE(child<QLineEdit>(dialog, "editTimeOut")->maximumWidth(), 50);
    // The spaces pad the buttons wider; the & marks the mnemonic letter, as Qt button texts do.
    QCOMPARE(child<QPushButton>(dialog, "btnCancel")->text(), QStringLiteral("   &Cancel   "));
    auto *okButton = child<QPushButton>(dialog, "btnOk");
    QCOMPARE(okButton->text(), QStringLiteral("      &Ok      "));
    // Being the default button is what lets Return in a line edit confirm the dialog, which
    // returnConfirms and refusedTimeoutKeepsLink rely on.
    QVERIFY(okButton->isDefault());
    // Compares only nullness, so this passes when the resource exists and the icon is set, and
    // also when the resource is absent and the icon is null.
    QCOMPARE(dialog.windowIcon().isNull(),
             QIcon(QStringLiteral(":/res/network-icon.png")).isNull());

    // Shown, the framing's choices are not cut ("none", not "no").
    dialog.show();
    // Widths are only final once the window is exposed and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    for (const char *name : {"cmbDataBits", "cmbParity", "cmbStopBits", "cmbFlowControl"}) {
        auto *box = child<QComboBox>(dialog, name);
        // Measures the first, second and last items. That covers every entry of the three-item
        // boxes; for the two-item boxes the second and last are the same item.
        const int longest =
            std::max({box->fontMetrics().horizontalAdvance(box->itemText(0)),
                      box->fontMetrics().horizontalAdvance(box->itemText(1)),
                      box->fontMetrics().horizontalAdvance(box->itemText(box->count() - 1))});
        // Each box must be at least 20 pixels wider than its longest text; the box name is the
        // failure message.
        QVERIFY2(box->width() >= longest + 20, name);
    }
}

// Nothing stored: the serial tab, the scanned ports, 9600 baud, TCP port 8101 and a 1.0 s timeout
// are shown. The getters stay empty, apart from the 1.0 timeout, until something is confirmed.
void TestInterface::defaultsWithEmptyStore()
{
    InterfaceSetup dialog(nullptr);
    QCOMPARE(current_tab(dialog), QStringLiteral("serialTab"));
    // Compares against a scan run on the test machine. With no ports, value(0) gives an empty
    // string, which matches the empty current text.
    const QStringList scanned = select_port_names(list_serial_ports());
    auto *ports = child<QComboBox>(dialog, "cmbSerialPort");
    QCOMPARE(ports->count(), scanned.size());
    QCOMPARE(ports->currentText(), scanned.value(0));
    QCOMPARE(shown_baud(dialog), QStringLiteral("9600"));
    QCOMPARE(child<QLineEdit>(dialog, "editEthernetHost")->text(), QString());
    QCOMPARE(child<QLineEdit>(dialog, "editEthernetPort")->text(), QStringLiteral("8101"));
    QCOMPARE(child<QLineEdit>(dialog, "editTimeOut")->text(), QStringLiteral("1.0"));
    QVERIFY(!dialog.ok);
    QCOMPARE(dialog.get_interface(), QString());
    QCOMPARE(dialog.get_timeout(), 1.0);
    QCOMPARE(dialog.get_port(), QString());
    QCOMPARE(dialog.get_param(), QString());
    QCOMPARE(dialog.get_dhcp(), QString());
}

// Columns: the stored baud text, and the entry the baud box is expected to show for it.
void TestInterface::prefillSerial_data()
{
    QTest::addColumn<QString>("param");
    QTest::addColumn<QString>("checked");
    const auto row = [](const char *tag, const QString &param, const QString &checked) {
        QTest::newRow(tag) << param << checked;
    };
    row("19200", "19200", "19200");
    row("first button", "1200", "1200");
    // The box shows "115200" for "0115200", while get_param still reports the stored text
    // unchanged.
    row("leading zero", "0115200", "115200");
    // Any rate the system may take is shown as typed.
    row("rate of its own", "12345", "12345");
    // Text that is no number falls back to the 9600 default in the box.
    row("not a number", "fast", "9600");
}

void TestInterface::prefillSerial()
{
    QFETCH(QString, param);
    QFETCH(QString, checked);
    // A device the scan cannot return, so the dialog must append it.
    const QString port = QStringLiteral("/dev/vandrel-not-scanned");
    store({{"interface", "serial"},
           {"port", port},
           {"param", param},
           {"timeout", "2.5"},
           {"dhcp", ""}});

    InterfaceSetup dialog(nullptr);
    QCOMPARE(current_tab(dialog), QStringLiteral("serialTab"));
    auto *ports = child<QComboBox>(dialog, "cmbSerialPort");
    const int scanned = select_port_names(list_serial_ports()).size();
    // The stored device is added after the scanned ones as the last entry and becomes the current
    // one.
    QCOMPARE(ports->count(), scanned + 1);
    QCOMPARE(ports->itemText(ports->count() - 1), port);
    QCOMPARE(ports->currentIndex(), ports->count() - 1);
    QCOMPARE(shown_baud(dialog), checked);
    // A store of earlier versions holds no framing: 8N1 without flow control.
    QCOMPARE(shown_framing(dialog), QStringLiteral("8N1"));
    QCOMPARE(child<QLineEdit>(dialog, "editTimeOut")->text(), QStringLiteral("2.5"));
    QCOMPARE(dialog.get_interface(), QStringLiteral("serial"));
    QCOMPARE(dialog.get_port(), port);
    // The getters report the stored text as it is, "fast" or "0115200" included; only the widgets
    // are normalized.
    QCOMPARE(dialog.get_param(), param);
    QCOMPARE(dialog.get_timeout(), 2.5);
    QVERIFY(!dialog.ok);
}

// Columns: the stored record, the page shown, host field, port field, timeout field text, and
// get_timeout's value.
void TestInterface::prefillEthernet_data()
{
    QTest::addColumn<Settings>("stored");
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("tcpPort");
    QTest::addColumn<QString>("timeoutText");
    QTest::addColumn<double>("timeout");
    const auto row = [](const char *tag, const Settings &stored, const QString &tab,
                        const QString &host, const QString &tcpPort, const QString &timeoutText,
                        double timeout) {
        QTest::newRow(tag) << stored << tab << host << tcpPort << timeoutText << timeout;
    };

    // With a dhcp name stored, the host field shows that name ("localhost"), not the stored
    // address.
    row("with dhcp",
        {{"interface", "ethernet"},
         {"port", "127.0.0.1"},
         {"param", "502"},
         {"dhcp", "localhost"},
         {"timeout", "0.5"}},
        "ethernetTab", "localhost", "502", "0.5", 0.5);
    row("without dhcp",
        {{"interface", "ethernet"},
         {"port", "192.168.0.5"},
         {"param", "8101"},
         {"dhcp", ""},
         {"timeout", "3.0"}},
        "ethernetTab", "192.168.0.5", "8101", "3.0", 3.0);
    // Only the timeout is taken over from an unknown interface.
    row("unknown interface",
        {{"interface", "usb"}, {"port", "x"}, {"param", "1"}, {"timeout", "7"}}, "serialTab", "",
        "8101", "7", 7.0);
    // The C locale reads a point only; a missing param empties the port field.
    row("stored comma timeout",
        {{"interface", "ethernet"}, {"port", "10.0.0.1"}, {"timeout", "1,5"}}, "ethernetTab",
        "10.0.0.1", "", "1,5", 1.0);
    // The timeout's range, 0.05 s to 60 s: a stored value outside it reads as
    // absent, and the other stored values stay.
    const Settings tcp = {{"interface", "ethernet"}, {"port", "10.0.0.1"}, {"param", "502"}};
    const auto withTimeout = [tcp](const char *timeout) {
        Settings settings = tcp;
        settings.insert(QStringLiteral("timeout"), QString::fromLatin1(timeout));
        return settings;
    };
    // Both ends, 0.05 and 60, are kept; 0.049 and 60.001 just outside them fall back to "1.0".
    row("stored lowest timeout", withTimeout("0.05"), "ethernetTab", "10.0.0.1", "502", "0.05",
        0.05);
    row("stored highest timeout", withTimeout("60"), "ethernetTab", "10.0.0.1", "502", "60", 60.0);
    row("stored timeout below range", withTimeout("0.049"), "ethernetTab", "10.0.0.1", "502", "1.0",
        1.0);
    row("stored zero timeout", withTimeout("0"), "ethernetTab", "10.0.0.1", "502", "1.0", 1.0);
    row("stored timeout above range", withTimeout("60.001"), "ethernetTab", "10.0.0.1", "502",
        "1.0", 1.0);
    row("stored billion seconds", withTimeout("1000000000"), "ethernetTab", "10.0.0.1", "502",
        "1.0", 1.0);
    // A comma value outside the range is replaced by "1.0" in the field, while the in-range "1,5"
    // row keeps its text there and only get_timeout reads 1.0.
    row("stored comma beyond range", withTimeout("100,5"), "ethernetTab", "10.0.0.1", "502", "1.0",
        1.0);
}

// Applies each stored record and compares page, host, port and timeout field, and get_timeout.
void TestInterface::prefillEthernet()
{
    QFETCH(Settings, stored);
    QFETCH(QString, tab);
    QFETCH(QString, host);
    QFETCH(QString, tcpPort);
    QFETCH(QString, timeoutText);
    QFETCH(double, timeout);
    store(stored);

    InterfaceSetup dialog(nullptr);
    QCOMPARE(current_tab(dialog), tab);
    QCOMPARE(child<QLineEdit>(dialog, "editEthernetHost")->text(), host);
    QCOMPARE(child<QLineEdit>(dialog, "editEthernetPort")->text(), tcpPort);
    QCOMPARE(child<QLineEdit>(dialog, "editTimeOut")->text(), timeoutText);
    // No row stores a serial rate, so the baud box always shows its 9600 default here.
    QCOMPARE(shown_baud(dialog), QStringLiteral("9600"));
    QCOMPARE(dialog.get_timeout(), timeout);
}

void TestInterface::confirmSerial()
{
    // Stores an Ethernet record with a dhcp name; after choosing serial, get_dhcp must come back
    // empty, so the name is not carried over.
    store({{"interface", "ethernet"}, {"port", "127.0.0.1"}, {"dhcp", "localhost"}});
    InterfaceSetup dialog(nullptr);
    child<QTabWidget>(dialog, "tabInterface")->setCurrentIndex(0);
    // The typed device is not in the list; the typed text is what get_port returns.
    child<QComboBox>(dialog, "cmbSerialPort")->setEditText(QStringLiteral("/dev/ttyTyped"));
    auto *bauds = child<QComboBox>(dialog, "cmbBaudRate");
    // 38400 is a listed item, so findText returns a valid index here.
    bauds->setCurrentIndex(bauds->findText(QStringLiteral("38400")));
    child<QLineEdit>(dialog, "editTimeOut")->setText(QStringLiteral("0.25"));
    // on_ok is called directly; the dialog is never shown, so only the confirmed values are
    // checked.
    dialog.on_ok();
    QVERIFY(dialog.ok);
    QCOMPARE(dialog.get_interface(), QStringLiteral("serial"));
    QCOMPARE(dialog.get_port(), QStringLiteral("/dev/ttyTyped"));
    QCOMPARE(dialog.get_param(), QStringLiteral("38400"));
    QCOMPARE(dialog.get_dhcp(), QString());
    QCOMPARE(dialog.get_timeout(), 0.25);
}

// Columns: baud text, the four framing choices, the expected numeric rate, and the framing text
// that both the page and framing_text() must produce.
void TestInterface::confirmFraming_data()
{
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("dataBits");
    QTest::addColumn<QString>("parity");
    QTest::addColumn<QString>("stopBits");
    QTest::addColumn<QString>("flow");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("framing");
    QTest::newRow("8N1 listed") << "9600"
                                << "8"
                                << "none"
                                << "1"
                                << "none" << 9600 << "8N1";
    QTest::newRow("7E1") << "19200"
                         << "7"
                         << "even"
                         << "1"
                         << "none" << 19200 << "7E1";
    QTest::newRow("8O2 RTS/CTS") << "115200"
                                 << "8"
                                 << "odd"
                                 << "2"
                                 << "RTS/CTS" << 115200 << "8O2, RTS/CTS";
    // 250000 is not listed; it is typed, as "rate of its own" was in prefillSerial.
    QTest::newRow("7N2 XON/XOFF typed rate") << "250000"
                                             << "7"
                                             << "none"
                                             << "2"
                                             << "XON/XOFF" << 250000 << "7N2, XON/XOFF";
    // "04800" confirms as the number 4800, and get_param then reports "4800".
    QTest::newRow("leading zero") << "04800"
                                  << "8"
                                  << "even"
                                  << "1"
                                  << "none" << 4800 << "8E1";
}

void TestInterface::confirmFraming()
{
    QFETCH(QString, baud);
    QFETCH(QString, dataBits);
    QFETCH(QString, parity);
    QFETCH(QString, stopBits);
    QFETCH(QString, flow);
    QFETCH(int, rate);
    QFETCH(QString, framing);
    InterfaceSetup dialog(nullptr);
    child<QTabWidget>(dialog, "tabInterface")->setCurrentIndex(0);
    child<QComboBox>(dialog, "cmbSerialPort")->setEditText(QStringLiteral("/dev/ttyTyped"));
    // setEditText types the rate rather than picking an entry, so unlisted rates take the same
    // path as listed ones.
    child<QComboBox>(dialog, "cmbBaudRate")->setEditText(baud);
    // Selects the entry whose text matches; every row uses texts that the combo boxes list.
    const auto pick = [&dialog](const char *name, const QString &text) {
        auto *box = child<QComboBox>(dialog, name);
        box->setCurrentIndex(box->findText(text));
    };
    pick("cmbDataBits", dataBits);
    pick("cmbParity", parity);
    pick("cmbStopBits", stopBits);
    pick("cmbFlowControl", flow);
    QCOMPARE(shown_framing(dialog), framing);
    dialog.on_ok();
    QVERIFY(dialog.ok);
    // get_if returns null when the chosen transport is not serial; the QVERIFY stops the test
    // before it dereferences.
    const auto *serial = std::get_if<SerialSettings>(&dialog.chosen().transport);
    QVERIFY(serial);
    QCOMPARE(serial->baudRate, rate);
    QCOMPARE(framing_text(serial->framing), framing);
    // get_param is the decimal form of the parsed rate, so leading zeros are gone.
    QCOMPARE(dialog.get_param(), QString::number(rate));
}

// Each row is a baud text that OK must refuse; confirmFraming shows that 250000 is accepted.
void TestInterface::refusedBaud_data()
{
    QTest::addColumn<QString>("baud");
    QTest::newRow("empty") << "";
    QTest::newRow("zero") << "0";
    QTest::newRow("eight digits") << "12345678";
}

void TestInterface::refusedBaud()
{
    QFETCH(QString, baud);
    InterfaceSetup dialog(nullptr);
    // Shown, so that visibility and focus after the refusal mean something.
    dialog.show();
    child<QTabWidget>(dialog, "tabInterface")->setCurrentIndex(0);
    auto *bauds = child<QComboBox>(dialog, "cmbBaudRate");
    // The field takes digits only; what it holds is checked again on OK.
    bauds->lineEdit()->setValidator(nullptr);
    bauds->setEditText(baud);
    // Clicking runs the button's connected handler, as a user would, rather than calling on_ok.
    child<QPushButton>(dialog, "btnOk")->click();
    QVERIFY(!dialog.ok);
    QVERIFY(dialog.isVisible());
    // The same label carries the baud, timeout, MQTT and profile-name messages; here the text only
    // has to mention the baud rate.
    auto *message = child<QLabel>(dialog, "timeoutMessageLabel");
    QVERIFY(message->isVisible());
    QVERIFY2(message->text().contains(QStringLiteral("baud rate")), qPrintable(message->text()));
    // Focus moves to the baud box, so the user can mend the value at once.
    QCOMPARE(dialog.focusWidget(), static_cast<QWidget *>(bauds));

    // The same dialog accepts after the value is mended; a refusal leaves nothing that blocks the
    // second try.
    bauds->setEditText(QStringLiteral("9600"));
    child<QPushButton>(dialog, "btnOk")->click();
    QVERIFY(dialog.ok);
}

// Stores one profile with full framing and one from legacy values, then switches between them.
// This checks that framing is loaded per profile and reset when the profile has none.
void TestInterface::storedFraming()
{
    SerialSettings serial;
    serial.device = QStringLiteral("/dev/vandrel-framed");
    serial.baudRate = 250000;
    serial.framing.dataBits = 7;
    serial.framing.parity = oslink::SerialFraming::Parity::Odd;
    serial.framing.stopBits = 2;
    serial.framing.flowControl = oslink::SerialFraming::FlowControl::Hardware;
    LinkSettings settings;
    settings.transport = serial;
    LinkStore().store(QStringLiteral("framed"), settings);
    // Stored last, so the dialog opens on it; pickProfile shows the same with "a" and "b".
    LinkStore().store(QStringLiteral("plain"),
                      LinkSettings::from_legacy(QStringLiteral("serial"), 1.0,
                                                QStringLiteral("/dev/vandrel-plain"), 4800));

    InterfaceSetup dialog(nullptr);
    QCOMPARE(child<QComboBox>(dialog, "cmbProfile")->currentText(), QStringLiteral("plain"));
    // Legacy values carry no framing, so the page shows 8N1.
    QCOMPARE(shown_framing(dialog), QStringLiteral("8N1"));
    QCOMPARE(shown_baud(dialog), QStringLiteral("4800"));
    // Switching profile refills the serial page with the chosen profile's rate and framing.
    dialog.pick_profile(QStringLiteral("framed"));
    QCOMPARE(shown_baud(dialog), QStringLiteral("250000"));
    QCOMPARE(shown_framing(dialog), QStringLiteral("7O2, RTS/CTS"));
    // Switching back resets the framing to 8N1 instead of keeping "7O2, RTS/CTS" from the previous
    // profile.
    dialog.pick_profile(QStringLiteral("plain"));
    QCOMPARE(shown_framing(dialog), QStringLiteral("8N1"));
}

// Checks that a failed open attempt is not written to the store, but is offered by the next dialog
// built with that controller.
void TestInterface::lastAttemptOffered()
{
    store(
        {{"interface", "ethernet"}, {"port", "127.0.0.1"}, {"param", "8101"}, {"timeout", "1.0"}});
    CommLog log;
    LinkController link(log);
    // A first dialog without an attempt shows the store.
    {
        InterfaceSetup dialog(&link);
        QCOMPARE(current_tab(dialog), QStringLiteral("ethernetTab"));
    }

    // An attempt on a device that is not there fails ...
    SerialSettings serial;
    serial.device = QStringLiteral("/dev/vandrel-no-such-device");
    serial.baudRate = 19200;
    serial.framing.dataBits = 7;
    serial.framing.parity = oslink::SerialFraming::Parity::Even;
    LinkSettings tried;
    tried.transport = serial;
    tried.timeout = 2.5;
    // The device cannot open, so line_open stays false; the profile name is passed with the
    // attempt.
    link.open_chosen(tried, QStringLiteral("bath 3"));
    QVERIFY(!link.line_open());
    // The failed attempt left no record under its profile name.
    QCOMPARE(LinkStore().texts(QStringLiteral("bath 3")).interface, QString());

    // ... and the next dialog offers it to mend, under its profile name.
    InterfaceSetup dialog(&link);
    QCOMPARE(child<QComboBox>(dialog, "cmbProfile")->currentText(), QStringLiteral("bath 3"));
    QCOMPARE(current_tab(dialog), QStringLiteral("serialTab"));
    QCOMPARE(child<QComboBox>(dialog, "cmbSerialPort")->currentText(),
             QStringLiteral("/dev/vandrel-no-such-device"));
    QCOMPARE(shown_baud(dialog), QStringLiteral("19200"));
    QCOMPARE(shown_framing(dialog), QStringLiteral("7E1"));
    QCOMPARE(child<QLineEdit>(dialog, "editTimeOut")->text(), QStringLiteral("2.5"));
    dialog.on_ok();
    QVERIFY(dialog.ok);
    // Compares the whole serial settings, so device, rate and framing all come back unchanged
    // after a confirm without edits.
    QVERIFY(std::get<SerialSettings>(dialog.chosen().transport) == serial);
    QCOMPARE(dialog.chosen().timeout, 2.5);
    QCOMPARE(dialog.profile(), QStringLiteral("bath 3"));
}

// Columns: host field, port field, and the expected get_port, get_dhcp and get_param.
void TestInterface::confirmEthernet_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("tcpPort");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("dhcp");
    QTest::addColumn<QString>("param");
    const auto row = [](const char *tag, const QString &host, const QString &tcpPort,
                        const QString &port, const QString &dhcp, const QString &param) {
        QTest::newRow(tag) << host << tcpPort << port << dhcp << param;
    };

    // tag, host field, port field, port, dhcp, param
    row("commas", "192,168,0,5", "8101", "192.168.0.5", "", "8101");
    row("groups unchecked", "300.1.1.1", "8101", "300.1.1.1", "", "8101");
    row("mixed separators", "10.0,0.1", "8101", "10.0.0.1", "", "8101");
    // Digits of other scripts in the host are kept as typed; only the commas become points.
    row("other digits kept", "\u0661\u0669\u0662,\u0661.\u0660.\u0665", "8101",
        "\u0661\u0669\u0662.\u0661.\u0660.\u0665", "", "8101");
    // A name is looked up when the link opens, on the link's thread.
    row("localhost", "localhost", "8101", "0.0.0.0", "localhost", "8101");
    // A short numeric host yields both the expanded address as port and the text as typed in dhcp.
    row("short numeric form is a name", "127.1", "8101", "127.0.0.1", "127.1", "8101");
    row("unresolvable", "no-such-thermostat.invalid", "8101", "0.0.0.0",
        "no-such-thermostat.invalid", "8101");
    row("empty host", "", "8101", "0.0.0.0", "", "8101");
    // The TCP port drops leading zeros; five digits are kept even above 65535. Six digits, letters
    // or an empty field give an empty param.
    row("leading zero", "127.0.0.1", "08101", "127.0.0.1", "", "8101");
    row("five digits above range", "127.0.0.1", "99999", "127.0.0.1", "", "99999");
    row("six digits", "127.0.0.1", "123456", "127.0.0.1", "", "");
    row("letters", "127.0.0.1", "ab", "127.0.0.1", "", "");
    row("empty port", "127.0.0.1", "", "127.0.0.1", "", "");
    // A port typed in another script's digits comes back as ASCII digits.
    row("port in other digits", "127.0.0.1", "\u0668\u0661\u0660\u0661", "127.0.0.1", "", "8101");
}

void TestInterface::confirmEthernet()
{
    QFETCH(QString, host);
    QFETCH(QString, tcpPort);
    QFETCH(QString, port);
    QFETCH(QString, dhcp);
    QFETCH(QString, param);
    // A stale stored dhcp must not survive a dotted address.
    store({{"interface", "ethernet"}, {"port", "10.9.9.9"}, {"dhcp", "old-name"}});

    // No tab is chosen: the stored Ethernet record already makes the Ethernet page current, as
    // prefillEthernet shows.
    InterfaceSetup dialog(nullptr);
    child<QLineEdit>(dialog, "editEthernetHost")->setText(host);
    child<QLineEdit>(dialog, "editEthernetPort")->setText(tcpPort);
    // on_ok must return within 2 s even for the unresolvable row, so the dialog performs no name
    // lookup.
    QElapsedTimer clock;
    clock.start();
    dialog.on_ok();
    QVERIFY2(clock.elapsed() < 2000, "the dialog asks no name service");
    QVERIFY(dialog.ok);
    QCOMPARE(dialog.get_interface(), QStringLiteral("ethernet"));
    QCOMPARE(dialog.get_port(), port);
    QCOMPARE(dialog.get_dhcp(), dhcp);
    QCOMPARE(dialog.get_param(), param);
}

// An empty message means the row must be accepted; otherwise it is the exact refusal text.
void TestInterface::confirmMqtt_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("message");
    QTest::newRow("taken") << "broker.lab"
                           << "lab/bath1"
                           << "";
    QTest::newRow("no host") << ""
                             << ""
                             << "MQTT needs the broker's host.";
    QTest::newRow("wildcard") << "broker.lab"
                              << "lab/#"
                              << "A topic prefix may not hold + or #.";
}

// Sets up a valid Ethernet link, fills the MQTT page and confirms. A refused row must show its
// message; an accepted row must be stored with every field but the password.
void TestInterface::confirmMqtt()
{
    QFETCH(QString, host);
    QFETCH(QString, prefix);
    QFETCH(QString, message);
    InterfaceSetup dialog(nullptr);
    auto *tabs = child<QTabWidget>(dialog, "tabInterface");
    // The Ethernet page is filled first, so that a valid link exists when OK is pressed on the
    // MQTT page.
    tabs->setCurrentWidget(child<QWidget>(dialog, "ethernetTab"));
    child<QLineEdit>(dialog, "editEthernetHost")->setText(QStringLiteral("127.0.0.1"));
    child<QLineEdit>(dialog, "editEthernetPort")->setText(QStringLiteral("8101"));
    // The MQTT page is shown when OK is pressed: the link stays the one of
    // the Ethernet page.
    tabs->setCurrentWidget(child<QWidget>(dialog, "mqttTab"));
    child<QCheckBox>(dialog, "chkMqtt")->setChecked(true);
    child<QLineEdit>(dialog, "editMqttHost")->setText(host);
    child<QSpinBox>(dialog, "spinMqttPort")->setValue(8883);
    child<QLineEdit>(dialog, "editMqttPrefix")->setText(prefix);
    child<QComboBox>(dialog, "cmbMqttQos")->setCurrentIndex(0);
    child<QCheckBox>(dialog, "chkMqttTls")->setChecked(true);
    child<QLineEdit>(dialog, "editMqttUser")->setText(QStringLiteral("lab"));
    child<QLineEdit>(dialog, "editMqttPassword")->setText(QStringLiteral("pw-not-stored"));
    dialog.on_ok();
    // ok must be true exactly when no message is expected.
    QCOMPARE(dialog.ok, message.isEmpty());
    auto *label = child<QLabel>(dialog, "timeoutMessageLabel");
    // Refused rows end here, after the message is checked and the label is shown.
    if (!message.isEmpty()) {
        QCOMPARE(label->text(), message);
        QVERIFY(!label->isHidden());
        return;
    }
    QCOMPARE(dialog.get_interface(), QStringLiteral("ethernet"));
    QCOMPARE(dialog.mqtt_password(), QStringLiteral("pw-not-stored"));
    // This local store hides the file's store() function for the rest of this test.
    LinkStore store;
    // The MQTT settings are read back under the profile the dialog confirmed.
    const MqttSettings stored = MqttSettings::load(store, dialog.profile());
    QVERIFY(stored.enabled);
    QCOMPARE(stored.host, host);
    QCOMPARE(stored.port, 8883);
    QCOMPARE(stored.prefix, prefix);
    QCOMPARE(stored.qos, 0);
    QVERIFY(stored.tls);
    QCOMPARE(stored.user, QStringLiteral("lab"));
    // The password is nowhere in the store.
    for (const QString &key : store.allKeys())
        QVERIFY2(!store.value(key).toString().contains(QLatin1String("pw-not-stored")),
                 qPrintable(key));
    // Shown again for the profile, without the password.
    InterfaceSetup again(nullptr);
    QCOMPARE(child<QLineEdit>(again, "editMqttHost")->text(), host);
    QVERIFY(child<QLineEdit>(again, "editMqttPassword")->text().isEmpty());
}

// Columns: typed text, whether OK accepts it, the expected get_timeout, and the expected message.
// Refused rows expect 4.0, the value confirmTimeout stores.
void TestInterface::confirmTimeout_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<double>("timeout");
    QTest::addColumn<QString>("message");
    // The expected messages come from the same helpers the dialog uses, so the rows do not fix
    // their wording.
    const QString range = timeout_range_message();
    const QString number = timeout_number_message();
    QTest::newRow("comma") << "2,5" << true << 2.5 << "";
    // "1." is accepted while ".5" is refused: digits are required before the separator, but not
    // after it.
    QTest::newRow("trailing point") << "1." << true << 1.0 << "";
    // Text that is no number is refused as a number out of range is.
    QTest::newRow("no leading digit") << ".5" << false << 4.0 << number;
    QTest::newRow("letters") << "abc" << false << 4.0 << number;
    QTest::newRow("empty") << "" << false << 4.0 << number;
    QTest::newRow("unit") << "2 s" << false << 4.0 << number;
    QTest::newRow("sign") << "-1" << false << 4.0 << number;
    // The range, 0.05 s to 60 s, both included; outside it OK refuses.
    QTest::newRow("lowest") << "0.05" << true << 0.05 << "";
    QTest::newRow("lowest with comma") << "0,050" << true << 0.05 << "";
    QTest::newRow("below lowest") << "0.049" << false << 4.0 << range;
    QTest::newRow("zero") << "0" << false << 4.0 << range;
    QTest::newRow("highest") << "60" << true << 60.0 << "";
    QTest::newRow("highest with decimals") << "60,000" << true << 60.0 << "";
    QTest::newRow("above highest") << "60.001" << false << 4.0 << range;
    QTest::newRow("a billion seconds") << "1000000000" << false << 4.0 << range;
}

// Confirms each timeout text by clicking OK on a shown dialog. Acceptance must close it, and
// refusal must keep it open with the message and the stored values.
void TestInterface::confirmTimeout()
{
    QFETCH(QString, text);
    QFETCH(bool, confirmed);
    QFETCH(double, timeout);
    QFETCH(QString, message);
    // A stored timeout of "4" is what the refused rows expect get_timeout to still report.
    store({{"interface", "serial"}, {"port", "/dev/ttyS0"}, {"param", "9600"}, {"timeout", "4"}});
    InterfaceSetup dialog(nullptr);
    dialog.show();
    QCOMPARE(dialog.get_timeout(), 4.0);
    // The message label starts hidden; it must be visible after a refusal and hidden after
    // acceptance.
    QVERIFY(child<QLabel>(dialog, "timeoutMessageLabel")->isHidden());
    child<QLineEdit>(dialog, "editTimeOut")->setText(text);
    child<QPushButton>(dialog, "btnOk")->click();
    QCOMPARE(dialog.ok, confirmed);
    // The dialog closes only when the value is accepted.
    QCOMPARE(dialog.isVisible(), !confirmed);
    QCOMPARE(dialog.get_timeout(), timeout);
    auto *shown = child<QLabel>(dialog, "timeoutMessageLabel");
    QCOMPARE(shown->isVisible(), !confirmed);
    if (!confirmed) {
        QCOMPARE(shown->text(), message);
        // The values before confirming are still the stored ones.
        QCOMPARE(dialog.get_interface(), QStringLiteral("serial"));
        QCOMPARE(dialog.get_param(), QStringLiteral("9600"));
    }
}

// Refuses a zero timeout through Return while a link is open, then mends it. Checks that the link
// stays open, the field keeps focus with its text selected, and the second Return confirms.
void TestInterface::refusedTimeoutKeepsLink()
{
    OpenLink open;
    LinkController &link = open.link;
    QVERIFY(open.opened);

    InterfaceSetup dialog(&link);
    dialog.show();
    // The window must be active so the key events reach the timeout field.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto *timeoutEdit = child<QLineEdit>(dialog, "editTimeOut");
    timeoutEdit->setText(QStringLiteral("0"));
    // Return in the line edit triggers the default OK button.
    QTest::keyClick(timeoutEdit, Qt::Key_Return);
    // Refused: the link stays open, the field is ready to be mended.
    QVERIFY(!dialog.ok);
    QVERIFY(dialog.isVisible());
    QVERIFY(link.line_open());
    QVERIFY(timeoutEdit->hasFocus());
    // Selecting the refused "0" lets the typed "0.5" replace it; without the selection the field
    // would read "00.5".
    QCOMPARE(timeoutEdit->selectedText(), QStringLiteral("0"));

    // Mended, the same Return confirms, and the message goes.
    QTest::keyClicks(timeoutEdit, QStringLiteral("0.5"));
    QTest::keyClick(timeoutEdit, Qt::Key_Return);
    QVERIFY(dialog.ok);
    QVERIFY(!dialog.isVisible());
    QVERIFY(child<QLabel>(dialog, "timeoutMessageLabel")->isHidden());
    QCOMPARE(dialog.get_timeout(), 0.5);
    // The dialog only chooses: the caller closes the link and opens another.
    QVERIFY(link.line_open());
}

// Confirms with the dialog's default values on a live link, then checks the link is still open and
// the log holds no "port closed" entry.
void TestInterface::confirmLeavesTheLink()
{
    OpenLink open;
    LinkController &link = open.link;
    QVERIFY(open.opened);
    QVERIFY(link.line_open());

    // Confirming returns the choice and touches no link: the session closes
    // the old one and opens the new one.
    InterfaceSetup dialog(&link);
    dialog.on_ok();
    QVERIFY(dialog.ok);
    QVERIFY(link.line_open());
    QVERIFY(link.portIsOpen);
    QCOMPARE(open.log.snapshot(false).count(QStringLiteral("port closed")), 0);
}

// Typing "3" and pressing Return accepts, closes the dialog, and yields 3.0.
void TestInterface::returnConfirms()
{
    InterfaceSetup dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *timeoutEdit = child<QLineEdit>(dialog, "editTimeOut");
    timeoutEdit->setText(QStringLiteral("3"));
    QTest::keyClick(timeoutEdit, Qt::Key_Return);
    QVERIFY(dialog.ok);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.get_timeout(), 3.0);
}

// One row for each way of leaving: the Cancel button, Escape, and closing the window.
void TestInterface::cancelLeavesStoredValues_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("cancel button") << "cancel";
    QTest::newRow("escape") << "escape";
    QTest::newRow("close window") << "close";
}

// Edits the timeout and host and then leaves without confirming; every getter must still report
// the stored values, "2.0" read as 2.0 included.
void TestInterface::cancelLeavesStoredValues()
{
    QFETCH(QString, way);
    store({{"interface", "ethernet"},
           {"port", "127.0.0.1"},
           {"param", "8101"},
           {"dhcp", "localhost"},
           {"timeout", "2.0"}});
    InterfaceSetup dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *timeoutEdit = child<QLineEdit>(dialog, "editTimeOut");
    timeoutEdit->setText(QStringLiteral("9"));
    child<QLineEdit>(dialog, "editEthernetHost")->setText(QStringLiteral("192.168.1.1"));
    if (way == QLatin1String("cancel"))
        QTest::mouseClick(child<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
    else if (way == QLatin1String("escape"))
        QTest::keyClick(timeoutEdit, Qt::Key_Escape);
    else
        dialog.close();
    QVERIFY(!dialog.isVisible());
    QVERIFY(!dialog.ok);
    QCOMPARE(dialog.get_interface(), QStringLiteral("ethernet"));
    QCOMPARE(dialog.get_port(), QStringLiteral("127.0.0.1"));
    QCOMPARE(dialog.get_param(), QStringLiteral("8101"));
    QCOMPARE(dialog.get_dhcp(), QStringLiteral("localhost"));
    QCOMPARE(dialog.get_timeout(), 2.0);
}

void TestInterface::profileOfTheLink()
{
    // Earlier versions' keys are the default profile; the dialog shows the
    // profile of the link it was given.
    store({{"interface", "ethernet"}, {"port", "10.0.0.1"}, {"param", "502"}, {"timeout", "1.0"}});
    LinkStore().store(QStringLiteral("bath 2"),
                      LinkSettings::from_legacy(QStringLiteral("serial"), 2.0,
                                                QStringLiteral("/dev/vandrel-bath-2"), 19200),
                      false);
    CommLog log;
    LinkController link(log);
    // Selecting an existing profile on the controller succeeds; the dialog then shows that profile
    // rather than the last used one.
    QVERIFY(link.set_profile(QStringLiteral("bath 2")));
    InterfaceSetup dialog(&link);
    auto *profiles = child<QComboBox>(dialog, "cmbProfile");
    QVERIFY(profiles->isEditable());
    QCOMPARE(profiles->currentText(), QStringLiteral("bath 2"));
    // Both profiles are listed, "bath 2" first and then "default".
    QCOMPARE(profiles->count(), 2);
    QCOMPARE(profiles->itemText(0), QStringLiteral("bath 2"));
    QCOMPARE(profiles->itemText(1), QStringLiteral("default"));
    QCOMPARE(child<QPushButton>(dialog, "btnSaveProfile")->text(), QStringLiteral("Save profile"));
    QCOMPARE(current_tab(dialog), QStringLiteral("serialTab"));
    QCOMPARE(child<QComboBox>(dialog, "cmbSerialPort")->currentText(),
             QStringLiteral("/dev/vandrel-bath-2"));
    QCOMPARE(shown_baud(dialog), QStringLiteral("19200"));
    QCOMPARE(dialog.get_port(), QStringLiteral("/dev/vandrel-bath-2"));

    // Without a link: the last used profile.
    InterfaceSetup plain(nullptr);
    QCOMPARE(child<QComboBox>(plain, "cmbProfile")->currentText(), QStringLiteral("default"));
    QCOMPARE(current_tab(plain), QStringLiteral("ethernetTab"));
}

// Stores two profiles, switches from "b" to "a" through the profile box, and confirms. Checks the
// fields follow the pick, the choice reports "a", and the pick stores nothing.
void TestInterface::pickProfile()
{
    LinkStore().store(QStringLiteral("a"),
                      LinkSettings::from_legacy(QStringLiteral("ethernet"), 0.5,
                                                QStringLiteral("127.0.0.1"), 502,
                                                QStringLiteral("localhost")));
    LinkStore().store(QStringLiteral("b"),
                      LinkSettings::from_legacy(QStringLiteral("serial"), 3.0,
                                                QStringLiteral("/dev/vandrel-b"), 4800));
    InterfaceSetup dialog(nullptr);
    auto *profiles = child<QComboBox>(dialog, "cmbProfile");
    QCOMPARE(profiles->currentText(), QStringLiteral("b"));
    QCOMPARE(current_tab(dialog), QStringLiteral("serialTab"));

    // setCurrentIndex does not emit activated, which Qt emits only on user interaction, so the
    // test emits it to run the dialog's handler.
    profiles->setCurrentIndex(profiles->findText(QStringLiteral("a")));
    emit profiles->activated(profiles->currentIndex());
    QCOMPARE(current_tab(dialog), QStringLiteral("ethernetTab"));
    QCOMPARE(child<QLineEdit>(dialog, "editEthernetHost")->text(), QStringLiteral("localhost"));
    QCOMPARE(child<QLineEdit>(dialog, "editEthernetPort")->text(), QStringLiteral("502"));
    QCOMPARE(child<QLineEdit>(dialog, "editTimeOut")->text(), QStringLiteral("0.5"));
    QCOMPARE(dialog.get_dhcp(), QStringLiteral("localhost"));

    dialog.on_ok();
    QVERIFY(dialog.ok);
    QCOMPARE(dialog.profile(), QStringLiteral("a"));
    QCOMPARE(dialog.chosen().interface(), QStringLiteral("ethernet"));
    // The arguments are the interface, the timeout text, the dhcp name rather than the address,
    // and the port prefixed with a colon.
    QCOMPARE(dialog.chosen().message_arguments(),
             (QStringList{"ethernet", "0.5", "localhost", ":502"}));
    // Picking stores nothing.
    QCOMPARE(LinkStore().last_profile(), QStringLiteral("b"));
}

// Saves the edited Ethernet values under a typed name while a link is open, and checks what was
// kept, what was shown and what was left unchanged.
void TestInterface::saveProfile()
{
    OpenLink open;
    QVERIFY(open.opened);
    InterfaceSetup dialog(&open.link);
    dialog.show();
    auto *profiles = child<QComboBox>(dialog, "cmbProfile");
    profiles->setEditText(QStringLiteral("lab"));
    // Index 1 is the Ethernet page, as layout() fixes.
    child<QTabWidget>(dialog, "tabInterface")->setCurrentIndex(1);
    child<QLineEdit>(dialog, "editEthernetHost")->setText(QStringLiteral("10,0,0,9"));
    child<QLineEdit>(dialog, "editEthernetPort")->setText(QStringLiteral("502"));
    child<QLineEdit>(dialog, "editTimeOut")->setText(QStringLiteral("2,5"));
    child<QPushButton>(dialog, "btnSaveProfile")->click();

    // Kept, not used: the dialog stays open, the link stays as it was.
    QVERIFY(dialog.isVisible());
    QVERIFY(!dialog.ok);
    QVERIFY(open.link.line_open());
    const StoredLinkTexts saved = LinkStore().texts(QStringLiteral("lab"));
    QCOMPARE(saved.interface, QStringLiteral("ethernet"));
    QCOMPARE(saved.port, QStringLiteral("10.0.0.9"));
    QCOMPARE(saved.param, QStringLiteral("502"));
    QCOMPARE(saved.timeout, QStringLiteral("2.5"));
    // Saving does not make "lab" the last used profile; the default one, written by OpenLink's
    // constructor, stays last.
    QCOMPARE(LinkStore().last_profile(), LinkStore::defaultProfile);
    // The saved name is added to the profile box and stays current.
    QVERIFY(profiles->findText(QStringLiteral("lab")) >= 0);
    QCOMPARE(profiles->currentText(), QStringLiteral("lab"));
    dialog.close();
}

// Checks that a profile name with "/" is refused on OK with its message, and that Save under the
// same name stores nothing either.
void TestInterface::refusedProfileName()
{
    OpenLink open;
    QVERIFY(open.opened);
    InterfaceSetup dialog(&open.link);
    dialog.show();
    child<QComboBox>(dialog, "cmbProfile")->setEditText(QStringLiteral("lab/bath"));
    child<QPushButton>(dialog, "btnOk")->click();
    QVERIFY(!dialog.ok);
    QVERIFY(dialog.isVisible());
    QVERIFY(open.link.line_open());
    auto *message = child<QLabel>(dialog, "timeoutMessageLabel");
    QVERIFY(message->isVisible());
    QCOMPARE(message->text(), profile_name_message());
    child<QPushButton>(dialog, "btnSaveProfile")->click();
    // Only the default profile, written by OpenLink's constructor, exists afterwards.
    QCOMPARE(LinkStore().profiles(), QStringList{LinkStore::defaultProfile});
    dialog.close();
}

// Columns: the text, whether it parses, and the value it gives. Either separator is read, and
// digits of other scripts count.
void TestInterface::parseTimeout_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<double>("value");

    QTest::newRow("point") << "1.0" << true << 1.0;
    QTest::newRow("comma") << "2,5" << true << 2.5;
    QTest::newRow("trailing comma") << "3," << true << 3.0;
    QTest::newRow("leading zeros") << "007.50" << true << 7.5;
    QTest::newRow("arabic-indic") << QString::fromUtf8("\u0662,\u0665") << true << 2.5;
    QTest::newRow("devanagari") << QString::fromUtf8("\u0967.\u096B") << true << 1.5;
    QTest::newRow("fullwidth") << QString::fromUtf8("\uFF11\uFF12") << true << 12.0;
    // Digits outside the Basic Multilingual Plane, each made of two UTF-16 code units, are
    // accepted as well.
    QTest::newRow("beyond BMP") << QString::fromUtf8("\U0001D7CF.\U0001D7D3") << true << 1.5;
    QTest::newRow("no integer part") << ".5" << false << 0.0;
    QTest::newRow("two separators") << "1.2.3" << false << 0.0;
    QTest::newRow("sign") << "-1" << false << 0.0;
    QTest::newRow("exponent") << "1e3" << false << 0.0;
    QTest::newRow("space") << " 1" << false << 0.0;
    QTest::newRow("superscript") << QString::fromUtf8("\u00B2") << false << 0.0;
    // Four hundred nines exceed what a double can hold, so the text is refused rather than parsed
    // to infinity.
    QTest::newRow("overflow") << QString(400, QLatin1Char('9')) << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
}

void TestInterface::parseTimeout()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(double, value);
    // Preset to -1.0, so a refused parse must leave the out-parameter untouched; an accepted one
    // must write the parsed value.
    double result = -1.0;
    QCOMPARE(parse_timeout_text(text, &result), accepted);
    if (accepted)
        QCOMPARE(result, value);
    else
        QCOMPARE(result, -1.0);
}

// Columns: the port text and the param it yields, with an empty string meaning refused.
void TestInterface::parsePort_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("param");
    const auto row = [](const char *tag, const QString &text, const QString &param) {
        QTest::newRow(tag) << text << param;
    };
    row("plain", "8101", "8101");
    row("one digit", "7", "7");
    // "00000" gives "0": leading zeros are dropped even when nothing else is left.
    row("all zeros", "00000", "0");
    row("sign", "+8101", "");
    row("space", "8101 ", "");
    row("point", "81.0", "");
}

void TestInterface::parsePort()
{
    QFETCH(QString, text);
    QFETCH(QString, param);
    QCOMPARE(parse_port_text(text), param);
}

// Columns: scanned (name, hardware id) pairs, and the names kept, in the expected order.
void TestInterface::selectPortNames_data()
{
    QTest::addColumn<PortList>("ports");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("none") << PortList{} << QStringList{};
    // Names sort by character, not by number: "/dev/ttyUSB10" comes before "/dev/ttyUSB2" because
    // '1' < '2'.
    QTest::newRow("character order")
        << PortList{{"/dev/ttyUSB2", "VID:PID=0403:6001"},
                    {"/dev/ttyUSB10", "VID:PID=0403:6001"},
                    {"/dev/ttyACM0", "VID:PID=2341:0043"}}
        << QStringList{"/dev/ttyACM0", "/dev/ttyUSB10", "/dev/ttyUSB2"};
    // Upper case sorts before lower case, so "COM10" and "COM4" precede "com3".
    QTest::newRow("upper before lower") << PortList{{"com3", "x"}, {"COM4", "x"}, {"COM10", "x"}}
                                        << QStringList{"COM10", "COM4", "com3"};
    // Entries whose hardware id is "n/a" are dropped.
    QTest::newRow("without hardware id left out") << PortList{{"/dev/ttyS1", "n/a"},
                                                              {"/dev/ttyUSB0", "VID:PID=0403:6001"},
                                                              {"/dev/ttyS0", "n/a"}}
                                                  << QStringList{"/dev/ttyUSB0"};
    // U+10000 begins with a UTF-16 unit below U+FF10, yet it must sort last, so the order follows
    // code points rather than UTF-16 units.
    QTest::newRow("code points beyond BMP last")
        << PortList{{QString::fromUtf8("\U00010000"), "x"}, {QString::fromUtf8("\uFF10"), "x"}}
        << QStringList{QString::fromUtf8("\uFF10"), QString::fromUtf8("\U00010000")};
}

void TestInterface::selectPortNames()
{
    QFETCH(PortList, ports);
    QFETCH(QStringList, names);
    QCOMPARE(select_port_names(ports), names);
}

// Columns: the host text, and the IPv4 address expected, or empty when there is none.
void TestInterface::resolve_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("address");
    const auto row = [](const char *tag, const QString &host, const QString &address) {
        QTest::newRow(tag) << host << address;
    };
    row("empty", "", "");
    row("dotted", "127.0.0.2", "127.0.0.2");
    row("short form", "127.1", "127.0.0.1");
    // An IPv4-mapped IPv6 address gives its embedded IPv4 address, while a purely IPv6 address
    // gives nothing.
    row("IPv4-mapped", "::ffff:127.0.0.3", "127.0.0.3");
    row("IPv6 only", "::1", "");
    row("localhost", "localhost", "127.0.0.1");
    // The reserved .invalid domain never resolves, whatever its case and with or without a
    // trailing dot.
    row("reserved invalid", "thermostat.invalid", "");
    row("reserved invalid upper case", "THERMOSTAT.INVALID.", "");
}

void TestInterface::resolve()
{
    QFETCH(QString, host);
    QFETCH(QString, address);
    // Each lookup must finish within 2 s, the same bound confirmEthernet sets for on_ok.
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(resolve_ipv4(host), address);
    QVERIFY(clock.elapsed() < 2000);
}

// Creates the application object and runs every private slot of TestInterface. The .moc include is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestInterface)
#include "tst_interface.moc"
