/*
 * Qt Test suite that drives MainWindow through its public methods and through child widgets found
 * by object name or the parts helpers. It checks the start state, the command box history, message
 * formatting, how the log view renders under its options, when redraws happen, saving and loading
 * through files and file dialogs, remembered dialog folders, the MQTT status part and journal
 * creation. Each test builds its own window. Files go into one temporary folder shared by every
 * test. Dialog tests register a whenModal handler before triggering the action, so the handler is
 * ready when the dialog appears. Several tests write to the persistent settings store that the
 * window itself reads.
 */
#include "app/host_paths.h"
#include "app/mainwindow.h"
#include "app/script_runner.h"
#include "log/journal.h"
#include "log/messages.h"
#include "modal.h"
#include "protocol/plain_value.h"
#include "publish/publisher.h"
#include "reference_render.h"
#include "window_parts.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QIcon>
#include <QImageReader>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>

namespace
{
// Returns the status bar's current message, which is an empty string when no message is showing.
// Tests call it right after the action whose message they check.
QString statusText(MainWindow &w)
{
    return w.statusBar()->currentMessage();
}

// Stores for `profile` publishing to a broker on a local port that nothing
// listens on (found free, then let go).
void store_unreachable_broker(const QString &profile, const QString &user = QString())
{
    // If listen() fails, serverPort() returns 0, and 0 is the port that gets stored.
    int port = 0;
    {
        // Port 0 lets the system pick a free port. The server is destroyed at the end of this
        // block, so the port is released and nothing is listening on it.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    // The organisation and application names match the ones LinkStore reports in startState, so
    // the window reads what is written here.
    QSettings store(QStringLiteral("Kivro_Software"), QStringLiteral("Vandrel"));
    MqttSettings settings;
    settings.enabled = true;
    settings.port = port;
    settings.user = user;
    // Settings are stored under the profile name, so "default" and "asked" keep separate entries.
    settings.store(store, profile);
}

} // namespace

// Each private slot is one test. Qt Test runs a slot named X_data first and feeds its rows to X.
// The test object lives for the whole run, so `dir` and its files carry over from test to test;
// tests use distinct file names to avoid clashes.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void startState();
    void mqttStatePart();
    void mqttPasswordAskedOnShownWindow();
    void resources_data();
    void resources();
    void returnBoxRecordsOnce();
    void returnBoxEmptyText();
    void returnBoxCompletesNothing();
    void clearEmptiesCommandBox();
    void messageCatalogue();
    void messagesFillPlaceholders();
    void temporaryFailContinuesLine();
    void showDataFollowsOptions();
    void timeOfDayOption();
    void requestSignalRedrawsLater();
    void unseenWindowRedrawsWhenSeen_data();
    void unseenWindowRedrawsWhenSeen();
    void redrawsAfterAppendsMatchWhole();
    void saveLoadRoundTrip();
    void saveFailures();
    void logFileName_data();
    void logFileName();
    void saveLogThroughDialog_data();
    void saveLogThroughDialog();
    void saveLogAsksBeforeReplacing();
    void fileDialogsStartWhereLastUsed();
    void loadAppendsTwoLineFeedsAndRestartsClock();
    void loadFailuresChangeNothing_data();
    void loadFailuresChangeNothing();
    void deleteLogKeepsClock();
    void closeWithoutLink();
    void journalOnlyWhenSomethingIsLogged();

private:
    // Created once with the test object and removed with it. Tests that must start from an empty
    // folder make their own QTemporaryDir instead.
    QTemporaryDir dir;
};

// Qt Test calls this before every test. A failure here means the shared folder could not be
// created, and the test stops before any file step.
void TestMainWindow::init()
{
    QVERIFY(dir.isValid());
}

void TestMainWindow::startState()
{
    MainWindow w;
    // The window is shown so that the isVisible() checks below report the widgets' own state; a
    // hidden parent would make every child report not visible.
    w.show();
    // Not connected: the program and the profile, no line.
    QCOMPARE(w.windowTitle(), QStringLiteral("Vandrel \u2014 default"));
    QCOMPARE(w.findChild<QLabel *>(QStringLiteral("linkState"))->text(),
             QStringLiteral("not connected"));
    // The tool box starts on its first page.
    QCOMPARE(parts::toolBox(w)->currentIndex(), 0);
    QVERIFY(parts::rbtnPB(w)->isChecked());
    QVERIFY(!parts::chkCheckSum(w)->isEnabled());
    QVERIFY(parts::chkTime(w)->isChecked());
    QVERIFY(parts::chkRelTime(w)->isEnabled());
    // Both group boxes start hidden even though the window is shown.
    QVERIFY(!parts::gbAdvanced(w)->isVisible());
    QVERIFY(!parts::gbFunctions(w)->isVisible());
    QVERIFY(parts::actHighlight(w)->isChecked());
    QCOMPARE(parts::actConnect(w)->toolTip(), QStringLiteral("connect"));
    QCOMPARE(parts::actConnect(w)->text(), QStringLiteral("connect"));
    QVERIFY(!w.link().portIsOpen);
    QVERIFY(parts::logBrowser(w)->isReadOnly());
    QVERIFY(parts::logBrowser(w)->toPlainText().isEmpty());

    // The command box sits in its cell, with the input mode beside it, and
    // is empty; it sends text.
    QCOMPARE(w.findChild<ReturnBox *>(QStringLiteral("cmbCommand")), parts::cmbCommand(w));
    auto *commandLayout = parts::page(w)->findChild<QGridLayout *>(QStringLiteral("commandLayout"));
    QVERIFY(commandLayout);
    // Row 1, column 0 of the command grid must hold a nested layout, not the combo box directly.
    // The mode box is then found inside that same nested layout.
    QLayoutItem *cell = commandLayout->itemAtPosition(1, 0);
    QVERIFY(cell && cell->layout());
    QVERIFY(cell->layout()->indexOf(parts::cmbCommand(w)) >= 0);
    auto *mode = w.findChild<QComboBox *>(QStringLiteral("cmbInputMode"));
    QVERIFY(mode);
    // The mode box must be the item right after the command box in the nested layout; its index is
    // the command box's index plus one.
    QCOMPARE(cell->layout()->indexOf(mode), cell->layout()->indexOf(parts::cmbCommand(w)) + 1);
    QCOMPARE(mode->currentText(), QStringLiteral("text"));
    QCOMPARE(mode->count(), 2);
    QCOMPARE(mode->itemText(1), QStringLiteral("hex"));
    // The history is empty at start, and the box must be editable so commands can be typed.
    QCOMPARE(parts::cmbCommand(w)->count(), 0);
    QVERIFY(parts::cmbCommand(w)->isEditable());

    // Default link settings.
    const StoredLinkTexts defaults = w.link().settings.flat_texts();
    QCOMPARE(defaults.interface, QStringLiteral("serial"));
    QCOMPARE(defaults.port, QStringLiteral("/dev/ttyS0"));
    QCOMPARE(defaults.param, QStringLiteral("9600"));
    QCOMPARE(w.link().settings.timeout, 1.0);
    QVERIFY(defaults.dhcp.isEmpty());
    QVERIFY(!w.findChild<ScriptRunner *>()->running());
    // These names have to match the QSettings literals used in this file. Otherwise
    // store_unreachable_broker and the settings checks would look at a different store than the
    // window.
    QCOMPARE(LinkStore().organizationName(), QStringLiteral("Kivro_Software"));
    QCOMPARE(LinkStore().applicationName(), QStringLiteral("Vandrel"));

    // Icons in place: the connect action shows its not-connected face.
    QVERIFY(!w.windowIcon().isNull());
    QVERIFY(!parts::actConnect(w)->icon().isNull());
    // Both icons are rendered at 32 px and compared as images. This proves the connect action uses
    // that exact resource, not just some icon.
    QCOMPARE(parts::actConnect(w)->icon().pixmap(32).toImage(),
             QIcon(QStringLiteral(":/res/check_2.png")).pixmap(32).toImage());
    // Exit is the one action checked to have no icon.
    QVERIFY(parts::actExit(w)->icon().isNull());
    // Save and Load show the style's icons in the File menu.
    parts::menu_Edit(w)->popup(QPoint(0, 0));
    QVERIFY(!parts::actSave(w)->icon().isNull());
    QVERIFY(!parts::actLoad(w)->icon().isNull());
    parts::menu_Edit(w)->close();
}

void TestMainWindow::mqttStatePart()
{
    // A profile whose log goes to a broker that is not there: the status
    // bar's part says so, with the outbox (the state and the log's message
    // wait in it), which lies in the test's data folder.
    store_unreachable_broker(QStringLiteral("default"));
    // The broker settings are already stored before the window is built, so start_publishing can
    // read them for the profile set below.
    MainWindow w;
    auto *part = w.findChild<QLabel *>(QStringLiteral("mqttState"));
    QVERIFY(part);
    // The MQTT part stays hidden until publishing starts.
    QVERIFY(part->isHidden());
    w.link().set_profile(QStringLiteral("default"));
    w.start_publishing();
    // A publisher exists even though the broker cannot be reached. Its messages wait in the
    // outbox.
    QVERIFY(w.publisher());
    QVERIFY(!part->isHidden());
    // QTRY_COMPARE keeps the event loop running until the text matches or the timeout expires,
    // because the failed connection is only reported later.
    QTRY_COMPARE(part->text(), QStringLiteral("MQTT broker unreachable, outbox 2 (1 KiB)"));
    QVERIFY(w.log().snapshot(false).contains(QLatin1String("broker unreachable: ")));
    QVERIFY(Publisher::default_outbox_path(QStringLiteral("default"))
                .startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)));
    // The outbox file is created on disk, not just held in memory.
    QVERIFY(QFile::exists(Publisher::default_outbox_path(QStringLiteral("default"))));
}

void TestMainWindow::mqttPasswordAskedOnShownWindow()
{
    // A profile with a user name and no password known: the window is
    // made and shown without waiting, and asks on itself once it is up.
    store_unreachable_broker(QStringLiteral("asked"), QStringLiteral("lab"));
    MainWindow w;
    w.link().set_profile(QStringLiteral("asked"));
    w.start_publishing();
    // No publisher exists while the password is still missing.
    QVERIFY(!w.publisher());
    // The dialog already exists as a child of the hidden window; it is dereferenced without a null
    // check, so it must be there. It only becomes visible once the window is up.
    QVERIFY(!w.findChild<QInputDialog *>(QStringLiteral("mqttPasswordDialog"))->isVisible());
    w.show();
    // The window must actually be on screen before the question may appear.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QInputDialog *ask = nullptr;
    // The assignment runs on each poll, so `ask` points at whichever dialog is current when the
    // condition becomes true.
    QTRY_VERIFY((ask = w.findChild<QInputDialog *>(QStringLiteral("mqttPasswordDialog"))) &&
                ask->isVisible());
    // Window-modal on its own parent: only this window is blocked while the question is open.
    QCOMPARE(ask->windowModality(), Qt::WindowModal);
    QCOMPARE(ask->parentWidget(), &w);
    ask->setTextValue(QStringLiteral("pw-asked"));
    ask->accept();
    // The publisher is created after the answer is given, possibly some time later, so this check
    // polls.
    QTRY_VERIFY(w.publisher());
    // Once answered, the dialog may be deleted or just hidden; either state passes.
    QVERIFY(!w.findChild<QInputDialog *>(QStringLiteral("mqttPasswordDialog")) ||
            !w.findChild<QInputDialog *>(QStringLiteral("mqttPasswordDialog"))->isVisible());
    // Asked once a run: the next start takes it as it was given.
    w.start_publishing();
    QVERIFY(w.publisher());
    QSettings store(QStringLiteral("Kivro_Software"), QStringLiteral("Vandrel"));
    // The password given must not appear in any stored setting. The check scans the string value
    // of every key, under all profiles.
    for (const QString &key : store.allKeys())
        QVERIFY(!store.value(key).toString().contains(QStringLiteral("pw-asked")));
}

void TestMainWindow::resources_data()
{
    // Each row gives a resource path and the pixel size its first image must have.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::newRow("window icon") << ":/res/Pellor.ico" << QSize(48, 48);
    QTest::newRow("network") << ":/res/network-icon.png" << QSize(32, 32);
    QTest::newRow("calculator") << ":/res/calculator-icon.png" << QSize(32, 32);
    QTest::newRow("connect") << ":/res/check_2.png" << QSize(32, 32);
    QTest::newRow("disconnect") << ":/res/close_delete_2.png" << QSize(32, 32);
    QTest::newRow("eraser") << ":/res/eraser-icon.png" << QSize(32, 32);
    QTest::newRow("information") << ":/res/information.png" << QSize(32, 32);
    QTest::newRow("tag") << ":/res/tag_gray.png" << QSize(32, 32);
    QTest::newRow("chart") << ":/res/chart-icon.png" << QSize(32, 32);
    QTest::newRow("logo") << ":/res/Kivro_Logo.png" << QSize(69, 25);
}

void TestMainWindow::resources()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    // Reads the image directly instead of through QIcon, so a broken or missing resource shows up
    // as a read error.
    QImageReader reader(path);
    const QImage image = reader.read();
    // On failure the reader's own error text becomes the test message.
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), size);
    // Every listed resource must carry an alpha channel.
    QVERIFY(image.hasAlphaChannel());
}

void TestMainWindow::returnBoxRecordsOnce()
{
    MainWindow w;
    // Counts returnPressed emissions, including those for text that is already in the history.
    QSignalSpy spy(parts::cmbCommand(w), &ReturnBox::returnPressed);
    parts::cmbCommand(w)->setEditText(QStringLiteral("SP?"));
    QTest::keyClick(parts::cmbCommand(w)->lineEdit(), Qt::Key_Return);
    parts::cmbCommand(w)->setEditText(QStringLiteral("TI?"));
    // Keypad Enter counts the same as Return.
    QTest::keyClick(parts::cmbCommand(w)->lineEdit(), Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(spy.count(), 2);
    // New commands are added at the end in the order entered: "SP?" is item 0 and "TI?" is item 1.
    QCOMPARE(parts::cmbCommand(w)->count(), 2);
    QCOMPARE(parts::cmbCommand(w)->itemText(1), QStringLiteral("TI?"));

    // The same text again adds nothing and selects its item.
    parts::cmbCommand(w)->setEditText(QStringLiteral("SP?"));
    QTest::keyClick(parts::cmbCommand(w)->lineEdit(), Qt::Key_Return);
    // A repeated command still emits returnPressed once.
    QCOMPARE(spy.count(), 3);
    QCOMPARE(parts::cmbCommand(w)->count(), 2);
    QCOMPARE(parts::cmbCommand(w)->currentIndex(), 0);

    // Matching is case-sensitive.
    parts::cmbCommand(w)->setEditText(QStringLiteral("sp?"));
    QTest::keyClick(parts::cmbCommand(w)->lineEdit(), Qt::Key_Return);
    // "sp?" differs from "SP?" only in case, so it becomes a third item.
    QCOMPARE(parts::cmbCommand(w)->count(), 3);
}

void TestMainWindow::returnBoxEmptyText()
{
    MainWindow w;
    QSignalSpy spy(parts::cmbCommand(w), &ReturnBox::returnPressed);
    // Return on an empty box still emits the signal but adds no empty item.
    QTest::keyClick(parts::cmbCommand(w)->lineEdit(), Qt::Key_Return);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(parts::cmbCommand(w)->count(), 0);
    // Without a link the exchange writes its message.
    QCOMPARE(statusText(w), QStringLiteral("No command given or wrong command set selected!"));
}

void TestMainWindow::returnBoxCompletesNothing()
{
    // Shown and focused, as the operator has it: Qt completes only then.
    MainWindow w;
    w.show();
    // Waits until the window is active, so that the focus and key events below reach the line edit
    // the way real typing does.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    parts::cmbCommand(w)->setFocus();
    QSignalSpy spy(parts::cmbCommand(w), &ReturnBox::returnPressed);
    QLineEdit *line = parts::cmbCommand(w)->lineEdit();
    // The first command is recorded with Return. Ctrl+A and Backspace then clear the line, so the
    // next typing starts empty.
    QTest::keyClicks(line, QStringLiteral("{M00********"));
    QTest::keyClick(line, Qt::Key_Return);
    QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(line, Qt::Key_Backspace);

    // An earlier command that starts with the typed text is not filled in.
    QTest::keyClicks(line, QStringLiteral("{M00****"));
    // The shorter text is a prefix of an earlier item, and it must stay exactly as typed, with no
    // completion tail added after it.
    QCOMPARE(line->text(), QStringLiteral("{M00****"));
    // Inline completion would select the added tail. No selection means nothing was added.
    QCOMPARE(line->selectedText(), QString());
    QTest::keyClick(line, Qt::Key_Return);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(parts::cmbCommand(w)->currentText(), QStringLiteral("{M00****"));
    // The prefix is a different string, so it is recorded as a second item after the first.
    QCOMPARE(parts::cmbCommand(w)->count(), 2);
    QCOMPARE(parts::cmbCommand(w)->itemText(0), QStringLiteral("{M00********"));
    QCOMPARE(parts::cmbCommand(w)->itemText(1), QStringLiteral("{M00****"));

    // The history is still there to choose from.
    parts::cmbCommand(w)->setCurrentIndex(0);
    QCOMPARE(line->text(), QStringLiteral("{M00********"));
}

void TestMainWindow::clearEmptiesCommandBox()
{
    MainWindow w;
    // Items are added directly, without going through Return, so only the clear button is being
    // tested.
    parts::cmbCommand(w)->addItems({QStringLiteral("SP?"), QStringLiteral("TI?")});
    parts::btnClear(w)->click();
    QCOMPARE(parts::cmbCommand(w)->count(), 0);
}

void TestMainWindow::messageCatalogue()
{
    // The catalogue must hold exactly 15 messages.
    QCOMPARE(messages::all().size(), 15);
    QCOMPARE(QString::fromLatin1(messages::TEMPORARY_FAIL.text),
             QStringLiteral("Temporary failure in name resolution."));
    // Every message except TEMPORARY_FAIL must end with a line feed. On failure the message's name
    // is reported.
    for (const Message *m : messages::all()) {
        if (m != &messages::TEMPORARY_FAIL)
            QVERIFY2(QByteArray(m->text).endsWith('\n'), m->name);
    }
}

void TestMainWindow::messagesFillPlaceholders()
{
    MainWindow w;
    // The arguments fill the placeholders in order. The fourth one follows the host directly, so
    // here it brings its own line feed and the "baudrate" line.
    w.write_message(messages::OPEN_PORT, QStringLiteral("serial"), QStringLiteral("1.0"),
                    QStringLiteral("/dev/ttyS0"), QStringLiteral("\nbaudrate: 9600"));
    // An argument that contains "%s" is inserted literally and not filled in again, as the
    // expected "host: %s-host:8101" shows.
    w.write_message(messages::NOT_OPEN_PORT, QStringLiteral("ethernet"), QStringLiteral("0.5"),
                    QStringLiteral("%s-host"), QStringLiteral(":8101"));
    w.write_message(messages::SCRIPT_STARTED, QStringLiteral("/home/lab/run.py"));
    w.write_message(messages::MACHINE_INFO, QStringLiteral("DEV"), QStringLiteral("SNR"),
                    QStringLiteral("1.04"));
    // NO_PORT has no placeholder, so the argument it is given does not appear in the output.
    w.write_message(messages::NO_PORT, QStringLiteral("ignored"));
    // The filled messages each start and end with blank lines; "no port open" has just its own
    // line feed.
    const QString expected = QStringLiteral(
        "\ninterface opened:\nserial\ntimeout: 1.0\nhost: /dev/ttyS0\nbaudrate: 9600\n\n"
        "\nInterface could not be opened!\nethernet\ntimeout: 0.5\nhost: %s-host:8101\n\n"
        "\nScript started: /home/lab/run.py\n\n"
        "\ndevice name:    DEV\nkivro snr:      SNR\nversion zelta:  1.04\n\n"
        "no port open\n");
    QCOMPARE(w.log().snapshot(false), expected);
    // Messages carry no timestamps, so the absolute and relative snapshots are identical.
    QCOMPARE(w.log().snapshot(true), expected);
    // write_message redraws at once.
    QCOMPARE(parts::logBrowser(w)->toPlainText(), expected);
}

void TestMainWindow::temporaryFailContinuesLine()
{
    MainWindow w;
    // TEMPORARY_FAIL has no line feed, so the message after it continues on the same line. The
    // next TEMPORARY_FAIL starts on the new line that NO_DATA ends with.
    w.write_message(messages::TEMPORARY_FAIL);
    w.write_message(messages::NO_DATA);
    w.write_message(messages::TEMPORARY_FAIL);
    w.write_message(messages::OPEN_PORT, QStringLiteral("ethernet"), QStringLiteral("1.0"),
                    QStringLiteral("lab"), QStringLiteral(":8101"));
    QVERIFY(parts::logBrowser(w)->toPlainText().startsWith(
        QStringLiteral("Temporary failure in name resolution.No data for interface!\n"
                       "Temporary failure in name resolution.\ninterface opened:\n")));
}

void TestMainWindow::showDataFollowsOptions()
{
    MainWindow w;
    w.show();
    // append_text puts an already stamped line into the log as it is. write_log below adds a
    // received entry whose relative time is 0.042.
    w.log().append_text(QStringLiteral("1.500       sent:     {M00****\r\n"));
    w.write_log(std::nullopt, QStringLiteral("{S0009C4\r\n"), 0.042);
    w.show_data();
    const QString absolute = parts::logBrowser(w)->toPlainText();
    // CR LF is shown as a single line break, and no carriage return is left anywhere in the view.
    QVERIFY(absolute.startsWith(QStringLiteral("1.500       sent:     {M00****\n")));
    QVERIFY(!absolute.contains(QLatin1Char('\r')));

    // Relative stamps, then timestamps off: the relative buffer stays the
    // one shown, without its stamps.
    parts::gbAdvanced(w)->show();
    QTest::mouseClick(parts::chkRelTime(w), Qt::LeftButton);
    QVERIFY(parts::logBrowser(w)->toPlainText().contains(QStringLiteral("0.042       received:")));
    QTest::mouseClick(parts::chkTime(w), Qt::LeftButton);
    // Turning timestamps off disables the relative option, but the relative buffer stays the one
    // that is selected.
    QVERIFY(!parts::chkRelTime(w)->isEnabled());
    QCOMPARE(parts::logBrowser(w)->toPlainText(),
             QStringLiteral("sent:     {M00****\nreceived: {S0009C4\n"));
    const QString saved = dir.filePath(QStringLiteral("relative.txt"));
    // The saved file keeps the relative stamps and the CR LF that the view hides. What is saved
    // does not depend on the display options.
    QVERIFY(w.save_log_to(saved));
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("0.042       received: {S0009C4\r\n"));

    // In raw mode each line is shown as b'...' with \r and \n written out as escapes; the raw
    // string literals hold those backslashes literally.
    QTest::mouseClick(parts::chkRawData(w), Qt::LeftButton);
    QCOMPARE(parts::logBrowser(w)->toPlainText(), QStringLiteral(R"(b'sent:     {M00****\r\n')"
                                                                 "\n"
                                                                 R"(b'received: {S0009C4\r\n')"
                                                                 "\n"));
    // The plain-value option is disabled while raw data is shown.
    QVERIFY(!parts::chkPlain(w)->isEnabled());

    // The view follows the newest entry.
    QVERIFY(parts::logBrowser(w)->followsEnd());
}

void TestMainWindow::timeOfDayOption()
{
    MainWindow w;
    w.show();
    parts::gbAdvanced(w)->show();
    // Only the sent text is given, so the entry is stamped with the seconds since the clock
    // started.
    w.write_log(QStringLiteral("{M00****\r\n"), std::nullopt);
    w.write_log(std::nullopt, QStringLiteral("{S0009C4\r\n"), 0.042);
    w.append_text(QStringLiteral("port closed\n"));
    w.show_data();
    // The default stamp is seconds with three decimals, followed by spaces.
    QVERIFY(QRegularExpression(QStringLiteral(R"(^\d+\.\d{3} +sent:     \{M00)"))
                .match(parts::logBrowser(w)->lineText(0))
                .hasMatch());

    // The wall-clock time in place of the seconds; the date on the first
    // line only, as it does not change between these entries.
    QTest::mouseClick(parts::chkRelTime(w), Qt::LeftButton);
    QTest::mouseClick(parts::chkTimeOfDay(w), Qt::LeftButton);
    // Choosing the time of day unticks the relative stamps; the two options cannot both be on.
    QVERIFY(!parts::chkRelTime(w)->isChecked());
    const QRegularExpression dated(
        QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  sent:     \{M00\*\*\*\*$)"));
    const QRegularExpression timeOnly(QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d{3}  )"));
    QVERIFY2(dated.match(parts::logBrowser(w)->lineText(0)).hasMatch(),
             qPrintable(parts::logBrowser(w)->lineText(0)));
    // Later lines carry only the time, since the date has not changed.
    QVERIFY(timeOnly.match(parts::logBrowser(w)->lineText(1)).hasMatch());
    QVERIFY(parts::logBrowser(w)->lineText(1).endsWith(QStringLiteral("  received: {S0009C4")));
    QVERIFY(timeOnly.match(parts::logBrowser(w)->lineText(2)).hasMatch());
    QVERIFY(parts::logBrowser(w)->lineText(2).endsWith(QStringLiteral("  port closed")));

    // Unticking "Timestamps" hides every time, the time of day too.
    QTest::mouseClick(parts::chkTime(w), Qt::LeftButton);
    // Unticking timestamps disables the time-of-day option and removes every stamp from the view.
    QVERIFY(!parts::chkTimeOfDay(w)->isEnabled());
    QCOMPARE(parts::logBrowser(w)->lineText(0), QStringLiteral("sent:     {M00****"));

    // The saved log keeps its format unless the time of day is chosen.
    const QString plain = dir.filePath(QStringLiteral("plain.txt"));
    const QString clocked = dir.filePath(QStringLiteral("clocked.txt"));
    QVERIFY(w.save_log_to(plain));
    // LogTimes::Stored puts an ISO date and time, with its UTC offset, in front of each stored
    // stamp. A plain save keeps only the stored seconds.
    QVERIFY(w.save_log_to(clocked, LogTimes::Stored));
    QFile plainFile(plain);
    QVERIFY(plainFile.open(QIODevice::ReadOnly));
    QVERIFY(QRegularExpression(QStringLiteral(R"(^\d+\.\d{3} +sent:     \{M00\*\*\*\*\r\n)"))
                .match(QString::fromUtf8(plainFile.readAll()))
                .hasMatch());
    QFile clockedFile(clocked);
    QVERIFY(clockedFile.open(QIODevice::ReadOnly));
    const QString clockedText = QString::fromUtf8(clockedFile.readAll());
    QVERIFY2(QRegularExpression(
                 QStringLiteral(
                     R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d  \d+\.\d{3} +sent:)"))
                 .match(clockedText)
                 .hasMatch(),
             qPrintable(clockedText));
}

void TestMainWindow::requestSignalRedrawsLater()
{
    MainWindow w;
    w.append_text(QStringLiteral("port closed\n"));
    // redraws() counts full view updates; the checks below compare it before and after.
    const int before = w.redraws();
    // The signal is emitted by the test, and the redraw it requests runs later from the event
    // loop.
    emit w.requestSignal();
    // Queued: nothing happens until the event loop runs.
    QCOMPARE(w.redraws(), before);
    // Exactly one redraw results, and it shows the text appended earlier.
    QTRY_COMPARE(w.redraws(), before + 1);
    QCOMPARE(parts::logBrowser(w)->toPlainText(), QStringLiteral("port closed\n"));
}

void TestMainWindow::unseenWindowRedrawsWhenSeen_data()
{
    // True hides the window by minimising it; false hides it entirely.
    QTest::addColumn<bool>("minimised");
    QTest::newRow("minimised") << true;
    QTest::newRow("hidden") << false;
}

void TestMainWindow::unseenWindowRedrawsWhenSeen()
{
    QFETCH(bool, minimised);
    MainWindow w;
    w.show();
    w.append_text(QStringLiteral("first\n"));
    // The view is up to date with "first" before the window is hidden.
    w.show_data();
    if (minimised)
        w.showMinimized();
    else
        w.hide();
    const int before = w.redraws();
    // Lines keep coming while nobody sees the log: the view is left alone.
    w.append_text(QStringLiteral("second\n"));
    emit w.requestSignal();
    w.append_text(QStringLiteral("third\n"));
    w.show_data();
    // Pending queued requests are processed here, and the view still must not redraw.
    QCoreApplication::processEvents();
    QCOMPARE(w.redraws(), before);
    // "first" and the empty line after it.
    QCOMPARE(parts::logBrowser(w)->lineCount(), 2);
    // Seen again, it shows everything at once, in one redraw.
    w.showNormal();
    // Four lines: "first", "second", "third" and the empty line after the last line feed.
    QTRY_COMPARE(parts::logBrowser(w)->lineCount(), 4);
    // Everything that arrived while hidden is drawn in a single redraw, not one per request.
    QCOMPARE(w.redraws(), before + 1);
    QCOMPARE(parts::logBrowser(w)->lineText(2), QStringLiteral("third"));
}

void TestMainWindow::redrawsAfterAppendsMatchWhole()
{
    MainWindow w;
    w.show();
    // Renders the whole current snapshot from scratch with the reference renderer, using the
    // options the checkboxes show. After each step the view, built up from appends, must equal
    // this.
    const auto whole = [&w] {
        RenderOptions options;
        options.timestamps = parts::chkTime(w)->isChecked();
        options.raw = parts::chkRawData(w)->isChecked();
        options.plainValue = parts::chkPlain(w)->isChecked();
        return reference::render_view(w.log().snapshot(parts::chkRelTime(w)->isChecked()), options,
                                      plain_value);
    };
    // 60 rounds, so both the appended tails and the option switches are exercised many times.
    for (int i = 0; i < 60; ++i) {
        w.write_log(QStringLiteral("{M00****\r\n"), std::nullopt);
        w.show_data();
        w.write_log(std::nullopt,
                    QStringLiteral("{S00%1\r\n").arg(i, 4, 16, QLatin1Char('0')).toUpper(), 0.04);
        // TEMPORARY_FAIL is added at i = 0, 7, …, 56 and the script line at i = 0, 5, …, 55, so at
        // i = 0 and 35 both come in the same round.
        if (i % 7 == 0)
            w.write_message(messages::TEMPORARY_FAIL);
        if (i % 5 == 0)
            w.append_text(QStringLiteral("sent by script 1.250\n"));
        w.show_data();
        // Switching what is shown renders whole; appends render the end only.
        if (i == 20)
            parts::chkPlain(w)->setChecked(true);
        if (i == 40) {
            parts::chkRelTime(w)->setChecked(true);
            w.show_data();
        }
        QCOMPARE(parts::logBrowser(w)->toPlainText(), whole());
    }
    // After the log is deleted, one more entry checks that appending starts cleanly on the empty
    // view.
    parts::actDeleteLog(w)->trigger();
    w.write_log(QStringLiteral("SP?\r\n"), std::nullopt);
    w.show_data();
    QCOMPARE(parts::logBrowser(w)->toPlainText(), whole());
}

void TestMainWindow::saveLoadRoundTrip()
{
    MainWindow w;
    // CR LF, lone CR, lone LF, non-ASCII, a line without end.
    const QString text = QString::fromUtf8("1.000       sent:     [M01V07C6\r\n"
                                           "2.000       sent:     [M01G0DX\r"
                                           "script: 23.5 \u00b0C \u2713\n"
                                           "Temporary failure in name resolution.");
    // append_text stores the text unchanged, including its mixed line ends.
    w.append_text(text);
    const QString first = dir.filePath(QStringLiteral("first.txt"));
    QVERIFY(w.save_log_to(first));
    // The path as the system writes it: backslashes on Windows.
    QCOMPARE(statusText(w),
             QStringLiteral("Log saved to: %1").arg(QDir::toNativeSeparators(first)));
    QFile file(first);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    // The file is the exact UTF-8 of the text: line ends are not converted and no byte-order mark
    // is added.
    QCOMPARE(bytes, text.toUtf8());

    // Load and save again: the file comes back byte for byte, with the two
    // line feeds that loading adds.
    MainWindow other;
    // A separate window loads the file, so nothing left over from the first window affects the
    // result.
    QVERIFY(other.load_log_from(first));
    const QString second = dir.filePath(QStringLiteral("second.txt"));
    QVERIFY(other.save_log_to(second));
    QFile again(second);
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll(), bytes + "\n\n");

    // A byte-order mark stays a character of the text.
    const QString bom = dir.filePath(QStringLiteral("bom.txt"));
    QFile bomFile(bom);
    QVERIFY(bomFile.open(QIODevice::WriteOnly));
    bomFile.write("\xef\xbb\xbfhello\n");
    bomFile.close();
    QVERIFY(other.load_log_from(bom));
    // The mark becomes U+FEFF at the start of the log, and loading adds its two line feeds after
    // "hello\n".
    QCOMPARE(other.log().snapshot(false), QString(QChar(0xFEFF)) + QStringLiteral("hello\n\n\n"));
}

void TestMainWindow::saveFailures()
{
    MainWindow w;
    w.append_text(QStringLiteral("keep\n"));
    // An empty path fails and shows the failure message.
    QVERIFY(!w.save_log_to(QString()));
    QCOMPARE(statusText(w), QStringLiteral("Log could not be saved!"));
    // Missing parent folders are not created.
    QVERIFY(!w.save_log_to(dir.filePath(QStringLiteral("missing/dir/log.txt"))));
    QCOMPARE(statusText(w), QStringLiteral("Log could not be saved!"));
    // A folder in the way fails too, and the folder survives.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    QVERIFY(!w.save_log_to(dir.filePath(QStringLiteral("folder"))));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("folder"))).isDir());
    // None of the failed saves touches the log.
    QCOMPARE(w.log().snapshot(false), QStringLiteral("keep\n"));
}

void TestMainWindow::logFileName_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("written");
    const QString text = QStringLiteral("text file (*.txt)");
    // With the text filter, a name with no extension gets ".txt" added.
    QTest::newRow("no extension") << "/tmp/run 7" << text << "/tmp/run 7.txt";
    QTest::newRow("txt") << "/tmp/run.txt" << text << "/tmp/run.txt";
    // An existing extension is kept even if it is not ".txt".
    QTest::newRow("other extension") << "/tmp/run.log" << text << "/tmp/run.log";
    // A dot in a folder name does not count as an extension.
    QTest::newRow("point in the folder only") << "/tmp/a.b/run" << text << "/tmp/a.b/run.txt";
    // A name that starts with a dot is left unchanged.
    QTest::newRow("hidden name") << "/tmp/.run" << text << "/tmp/.run";
    // Any filter other than the text one leaves the name unchanged.
    QTest::newRow("other filter") << "/tmp/run"
                                  << "All files (*)"
                                  << "/tmp/run";
    // An empty choice, as from a cancelled dialog, stays empty.
    QTest::newRow("cancelled") << "" << text << "";
}

void TestMainWindow::logFileName()
{
    QFETCH(QString, chosen);
    QFETCH(QString, filter);
    QFETCH(QString, written);
    QCOMPARE(log_file_name(chosen, filter), written);
}

namespace
{
// Types a name into the file dialog's name field, as the operator would; a
// selectFile() from code may be overridden by the dialog's own proposal
// when it has read the folder.
void typeFileName(QFileDialog *dialog, const QString &name)
{
    // "fileNameEdit" is the name field of Qt's own widget-based file dialog. If the QVERIFY fails,
    // it records the failure and returns from this helper only.
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit);
    // Selecting everything first makes the typed name replace the dialog's proposal instead of
    // adding to it.
    edit->selectAll();
    QTest::keyClicks(edit, name);
}
} // namespace

void TestMainWindow::saveLogThroughDialog_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    // The file type with the time of day instead of the one proposed.
    QTest::addColumn<bool>("timeOfDay");
    QTest::newRow("no extension") << "session"
                                  << "session.txt" << false;
    QTest::newRow("txt") << "session.txt"
                         << "session.txt" << false;
    QTest::newRow("other extension") << "session.log"
                                     << "session.log" << false;
    // With nothing typed, the name the dialog proposes is the one saved.
    QTest::newRow("proposed name") << ""
                                   << "untitled.txt" << false;
    QTest::newRow("time of day, no extension") << "session"
                                               << "session.txt" << true;
}

void TestMainWindow::saveLogThroughDialog()
{
    QFETCH(QString, typed);
    QFETCH(QString, written);
    QFETCH(bool, timeOfDay);
    // A fresh folder for this row, so the entryList check at the end sees only this row's file.
    QTemporaryDir home;
    // The dialog starts in the folder used last.
    host::remember_folder_of(QDir(home.path()).filePath(QStringLiteral("earlier.txt")));
    MainWindow w;
    w.append_text(QStringLiteral("kept\n"));
    QString filter;
    // Runs when the save dialog appears: it records the filter the dialog proposes, then picks the
    // name and the file type.
    whenModal<QFileDialog>([&](QFileDialog *dialog) {
        filter = dialog->selectedNameFilter();
        if (timeOfDay)
            dialog->selectNameFilter(QStringLiteral("text file with time of day (*.txt)"));
        if (!typed.isEmpty())
            typeFileName(dialog, typed);
        static_cast<QDialog *>(dialog)->accept();
    });
    parts::actSave(w)->trigger();
    // The dialog proposes the plain text file type first.
    QCOMPARE(filter, QStringLiteral("text file (*.txt)"));
    const QString path = QDir(home.path()).filePath(written);
    QCOMPARE(statusText(w), QStringLiteral("Log saved to: %1").arg(QDir::toNativeSeparators(path)));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    // With the time-of-day file type, the one line gets an ISO date and time with its offset in
    // front of "kept".
    if (timeOfDay)
        QVERIFY2(
            QRegularExpression(
                QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d  kept\n$)"))
                .match(QString::fromUtf8(saved))
                .hasMatch(),
            saved.constData());
    else
        QCOMPARE(saved, QByteArray("kept\n"));
    // Exactly one file is written, under the final name; the name as typed is not written
    // separately.
    QCOMPARE(QDir(home.path()).entryList(QDir::Files), QStringList{written});
}

void TestMainWindow::saveLogAsksBeforeReplacing()
{
    // "session" becomes "session.txt", which exists: the dialog asks before
    // replacing it, and No leaves it alone.
    QTemporaryDir home;
    QFile existing(QDir(home.path()).filePath(QStringLiteral("session.txt")));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("earlier\n");
    existing.close();
    // Remembering this file's folder makes the dialog open in `home`, where "session.txt" already
    // exists.
    host::remember_folder_of(existing.fileName());
    MainWindow w;
    w.append_text(QStringLiteral("new\n"));
    QString question;
    whenModal<QFileDialog>([&](QFileDialog *dialog) {
        // The handler for the replace question is registered before accept(), because accept() is
        // what brings that question up.
        whenModal<QMessageBox>([&](QMessageBox *box) {
            question = box->text();
            box->button(QMessageBox::No)->click();
        });
        typeFileName(dialog, QStringLiteral("session"));
        static_cast<QDialog *>(dialog)->accept();
        // After No, the file dialog is still open. Rejecting it then cancels the save, which gives
        // the failure message below.
        QVERIFY(dialog->isVisible());
        dialog->reject();
    });
    parts::actSave(w)->trigger();
    // The question already names "session.txt", so the extension is added before the dialog checks
    // whether the file exists.
    QVERIFY2(question.startsWith(QStringLiteral("session.txt")), qPrintable(question));
    QCOMPARE(statusText(w), QStringLiteral("Log could not be saved!"));
    QVERIFY(existing.open(QIODevice::ReadOnly));
    QCOMPARE(existing.readAll(), QByteArray("earlier\n"));
}

namespace
{
// Where the next file dialog of `action` starts, and the file types it
// offers; the dialog is cancelled.
struct DialogStart {
    QString folder;
    QStringList filters;
};
// Triggers `action` and, when its file dialog appears, records where it starts and what file types
// it offers, then cancels. Nothing is loaded or saved.
DialogStart dialogStart(QAction *action)
{
    DialogStart start;
    whenModal<QFileDialog>([&](QFileDialog *dialog) {
        start.folder = dialog->directory().absolutePath();
        start.filters = dialog->nameFilters();
        dialog->reject();
    });
    action->trigger();
    return start;
}

// Resolves symbolic links, so two spellings of the same folder compare equal. It returns an empty
// string for a path that does not exist.
QString canonical(const QString &folder)
{
    return QFileInfo(folder).canonicalFilePath();
}
} // namespace

void TestMainWindow::fileDialogsStartWhereLastUsed()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // The remembered folder is cleared, so files saved by earlier tests do not decide where this
    // dialog starts.
    QSettings(QStringLiteral("Kivro_Software"), QStringLiteral("Vandrel"))
        .remove(QStringLiteral("files/lastFolder"));
    // The home variable is changed only while the window is built and is restored right after. The
    // first dialog still starts in the new home, so the window must read it when it is
    // constructed.
    const QByteArray oldHome = qgetenv(host::home_variable());
    qputenv(host::home_variable(), QFile::encodeName(home.path()));
    MainWindow w;
    qputenv(host::home_variable(), oldHome);

    // The first time: Documents on Windows, home elsewhere. Load offers
    // every file after the text files.
    const DialogStart first = dialogStart(parts::actLoad(w));
    QCOMPARE(canonical(first.folder), canonical(host::first_file_folder(home.path())));
    QCOMPARE(first.filters,
             (QStringList{QStringLiteral("text file (*.txt)"), QStringLiteral("all files (*)")}));

    // Saved into a folder: Load starts there next, and so does Save.
    const QString logs = QDir(home.path()).filePath(QString::fromUtf8("logs \u03a9 \u6e2c"));
    QVERIFY(QDir().mkpath(logs));
    w.append_text(QStringLiteral("kept\n"));
    whenModal<QFileDialog>([&](QFileDialog *dialog) {
        dialog->setDirectory(logs);
        typeFileName(dialog, QStringLiteral("run"));
        static_cast<QDialog *>(dialog)->accept();
    });
    parts::actSave(w)->trigger();
    QVERIFY(QFileInfo::exists(QDir(logs).filePath(QStringLiteral("run.txt"))));
    QCOMPARE(canonical(dialogStart(parts::actLoad(w)).folder), canonical(logs));
    QCOMPARE(canonical(dialogStart(parts::actSave(w)).folder), canonical(logs));

    // Loaded from another folder (as from the command line): that one.
    const QString other = QDir(home.path()).filePath(QStringLiteral("other"));
    QVERIFY(QDir().mkpath(other));
    QFile log(QDir(other).filePath(QStringLiteral("in.log")));
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.write("a\n");
    log.close();
    // A successful load remembers the loaded file's folder, just as a save does.
    QVERIFY(w.load_log_from(log.fileName()));
    QCOMPARE(canonical(dialogStart(parts::actSave(w)).folder), canonical(other));

    // A file that did not load is no folder used; a folder that is gone
    // no longer counts (one saved to: the log holds the file it loaded).
    QVERIFY(!w.load_log_from(QDir(logs).filePath(QStringLiteral("missing/x.txt"))));
    QCOMPARE(canonical(dialogStart(parts::actLoad(w)).folder), canonical(other));
    const QString gone = QDir(home.path()).filePath(QStringLiteral("gone"));
    QVERIFY(QDir().mkpath(gone));
    whenModal<QFileDialog>([&](QFileDialog *dialog) {
        dialog->setDirectory(gone);
        typeFileName(dialog, QStringLiteral("run"));
        static_cast<QDialog *>(dialog)->accept();
    });
    parts::actSave(w)->trigger();
    QCOMPARE(canonical(dialogStart(parts::actLoad(w)).folder), canonical(gone));
    // Once the remembered folder is deleted, the dialogs fall back to the first folder used at
    // start.
    QVERIFY(QDir(gone).removeRecursively());
    QCOMPARE(canonical(dialogStart(parts::actLoad(w)).folder),
             canonical(host::first_file_folder(home.path())));
}

void TestMainWindow::loadAppendsTwoLineFeedsAndRestartsClock()
{
    MainWindow w;
    const QString path = dir.filePath(QStringLiteral("a.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("a\n");
    file.close();
    // The short wait puts some time between the window's creation and the load.
    QTest::qWait(30);
    QVERIFY(w.load_log_from(path));
    QCOMPARE(statusText(w), QStringLiteral("File loaded: %1").arg(QDir::toNativeSeparators(path)));
    // Loading adds two line feeds after the file's text. The text has no stamps, so both snapshots
    // are the same.
    QCOMPARE(w.log().snapshot(false), QStringLiteral("a\n\n\n"));
    QCOMPARE(w.log().snapshot(true), QStringLiteral("a\n\n\n"));
    QCOMPARE(parts::logBrowser(w)->toPlainText(), QStringLiteral("a\n\n\n"));
    w.write_log(QStringLiteral("SP?\r\n"), std::nullopt);
    // The new entry's stamp starts with "0.0" because the clock restarts at the load.
    QVERIFY(w.log().snapshot(false).startsWith(QStringLiteral("a\n\n\n0.0")));
}

void TestMainWindow::loadFailuresChangeNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    // An empty path stands for a cancelled dialog.
    QTest::newRow("cancelled") << QString() << QByteArray();
    // With no content, no file is written for this row, so the path does not exist.
    QTest::newRow("missing") << QStringLiteral("missing.txt") << QByteArray();
    // A byte that is not valid UTF-8 makes the load fail.
    QTest::newRow("not utf-8") << QStringLiteral("latin1.txt") << QByteArray("caf\xe9\n");
    // The file ends in the middle of a UTF-8 sequence.
    QTest::newRow("truncated sequence") << QStringLiteral("cut.txt") << QByteArray("ok \xc2");
}

void TestMainWindow::loadFailuresChangeNothing()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QString path;
    if (!name.isEmpty()) {
        path = dir.filePath(name);
        // An empty content means no file is written, which is what keeps the "missing" row
        // missing.
        if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
    }
    MainWindow w;
    w.append_text(QStringLiteral("kept\n"));
    // The start time is recorded to check that a failed load does not restart the clock.
    const double start = w.log().start_time();
    QVERIFY(!w.load_log_from(path));
    // The failure message includes the path as the system writes it; for the cancelled row the
    // path is empty.
    QCOMPARE(statusText(w),
             QStringLiteral("File could not be loaded. %1").arg(QDir::toNativeSeparators(path)));
    QCOMPARE(w.log().snapshot(false), QStringLiteral("kept\n"));
    QCOMPARE(w.log().snapshot(true), QStringLiteral("kept\n"));
    QCOMPARE(w.log().start_time(), start);
}

void TestMainWindow::deleteLogKeepsClock()
{
    MainWindow w;
    w.write_log(QStringLiteral("SP?\r\n"), std::nullopt);
    w.show_data();
    const double start = w.log().start_time();
    // Deleting the log empties both snapshots and the view, but leaves the clock and the display
    // options as they were.
    parts::actDeleteLog(w)->trigger();
    QVERIFY(w.log().snapshot(false).isEmpty());
    QVERIFY(w.log().snapshot(true).isEmpty());
    QVERIFY(parts::logBrowser(w)->toPlainText().isEmpty());
    QCOMPARE(w.log().start_time(), start);
    QVERIFY(parts::chkTime(w)->isChecked());

    // Reset restarts the clock. The check uses >= because the timer may not advance between the
    // two readings.
    parts::actReset(w)->trigger();
    QVERIFY(w.log().start_time() >= start);
    // Reset writes and redraws nothing.
    QVERIFY(parts::logBrowser(w)->toPlainText().isEmpty());
}

void TestMainWindow::closeWithoutLink()
{
    MainWindow w;
    w.show();
    // close() returns true with no link open, and closing adds nothing to the log.
    QVERIFY(w.close());
    QVERIFY(w.log().snapshot(false).isEmpty());
}

void TestMainWindow::journalOnlyWhenSomethingIsLogged()
{
    // Windows that log nothing, or only show a loaded file, leave no
    // journal; the first entry of one that logs makes its file.
    // The journals and their sizes (a journal of an earlier window of this
    // test may have the same name: the names go by the second).
    const QDir journals(LogJournal::folder());
    // Maps each journal file's name to its size, so both a new file and a grown file show up as a
    // difference.
    const auto files = [&journals] {
        QMap<QString, qint64> sizes;
        for (const QFileInfo &file :
             journals.entryInfoList({QStringLiteral("journal-*.txt")}, QDir::Files))
            sizes.insert(file.fileName(), file.size());
        return sizes;
    };
    const QMap<QString, qint64> before = files();
    const QString saved = dir.filePath(QStringLiteral("shown.txt"));
    {
        QFile file(saved);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Written inside a block so the file is closed and complete before it is loaded.
        file.write("0.000 sent: SP?\r\n0.050 received: SP +02500\r\n");
    }
    {
        MainWindow idle;
        idle.show();
        MainWindow viewer;
        viewer.show();
        QVERIFY(viewer.load_log_from(saved));
        // Waits until the loaded file has been processed before checking the view.
        QTRY_VERIFY(!viewer.log_busy());
        QVERIFY(parts::logBrowser(viewer)->toPlainText().contains(QStringLiteral("SP +02500")));
        QVERIFY(idle.close());
        QVERIFY(viewer.close());
    }
    // Neither the idle window nor the viewer may create or grow a journal.
    QCOMPARE(files(), before);
    MainWindow logging;
    logging.write_log(QStringLiteral("SP?\r\n"), std::nullopt);
    // The first logged entry creates a journal file, or grows one of the same name that an earlier
    // window in this test created.
    QVERIFY(files() != before);
}

// QTEST_MAIN creates the application object and runs the test slots in the order they are
// declared.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
