// The Help menu and the device-information request: about box, licence,
// the document openers (with a stand-in opener, never a real viewer: a script
// on PATH in place of xdg-open, on Windows a program registered to open
// PDFs), "machine info" against the simulator and scripted peers, and the
// files that the build puts beside the program.

#include "app/help.h"
#include "fixtures.h"
#include "protocol/command_set.h"
#include "protocol/device_info.h"
#include "protocol/frames.h"

#include <QMessageBox>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QTextBrowser>
#include <QTextDocument>

#include <optional>

using namespace fixtures;

namespace
{

#ifdef _WIN32
// Registers `command` as what opens a PDF, and puts back what was there on
// destruction. Windows reads the user's classes; Wine reads only the
// machine's, which its prefix lets a user write.
class PdfOpener
{
public:
    explicit PdfOpener(const QString &command)
    {
        for (const char *root : {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"}) {
            const QString classes = QLatin1String(root) + QStringLiteral("\\Software\\Classes");
            QSettings type(classes + QStringLiteral("\\.pdf"), QSettings::NativeFormat);
            saved.append({classes, type.value(QStringLiteral("Default"))});
            type.setValue(QStringLiteral("Default"), QStringLiteral("VandrelTest.Record"));
            QSettings open(classes + QStringLiteral("\\VandrelTest.Record\\shell\\open\\command"),
                           QSettings::NativeFormat);
            open.setValue(QStringLiteral("Default"), command);
        }
    }
    ~PdfOpener()
    {
        for (const Saved &entry : saved) {
            QSettings type(entry.classes + QStringLiteral("\\.pdf"), QSettings::NativeFormat);
            if (entry.value.isValid())
                type.setValue(QStringLiteral("Default"), entry.value);
            else
                type.remove(QStringLiteral("Default"));
            QSettings(entry.classes, QSettings::NativeFormat)
                .remove(QStringLiteral("VandrelTest.Record"));
        }
    }
    PdfOpener(const PdfOpener &) = delete;
    PdfOpener &operator=(const PdfOpener &) = delete;

private:
    struct Saved {
        QString classes;
        QVariant value;
    };
    QList<Saved> saved;
};
#endif

const QString machineInfo =
    QStringLiteral("\ndevice name:    %1\nkivro snr:      %2\nversion zelta:  %3\n\n");

// Reads one LAI request, which ends in a lone CR.
QByteArray readLaiRequest(int fd)
{
    QByteArray request;
    char byte = 0;
    while (!request.endsWith('\r') && ::recv(fd, &byte, 1, 0) == 1)
        request.append(byte);
    return request;
}

// Counts the page objects of a PDF.
int pdfPages(const QByteArray &pdf)
{
    static const QRegularExpression page(QStringLiteral("/Type\\s*/Page(?!s)"));
    int pages = 0;
    for (auto it = page.globalMatch(QString::fromLatin1(pdf)); it.hasNext(); it.next())
        ++pages;
    return pages;
}

// A file beside the running test program, removed again on destruction.
class BesideProgram
{
public:
    BesideProgram(const QString &name, const QByteArray &content)
        : path(QDir(QCoreApplication::applicationDirPath()).filePath(name))
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(content);
    }
    ~BesideProgram() { QFile::remove(path); }
    const QString path;
};

} // namespace

class TestHelp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Device information.
    void parseDeviceInfo_data();
    void parseDeviceInfo();
    void deviceInfoFromSimulator_data();
    void deviceInfoFromSimulator();
    void deviceInfoOverSerial();
    void deviceInfoAnswers_data();
    void deviceInfoAnswers();
    void deviceInfoWithoutLink();
    void staleLinkIsReopened();
    void staleLinkReopenFails();
    void staleLinkReopensToItsOwnThermostat();

    // About and licence.
    void aboutWithoutVersionFile();
    void aboutShowsVersion_data();
    void aboutShowsVersion();
    void licenseShownTwice();

    // Manual and handbook.
    void openers_data();
    void openers();
    void helpMenuOpeners_data();
    void helpMenuOpeners();
    void documentLookup_data();
    void documentLookup();
    void openerFails_data();
    void openerFails();

    // The files beside the built program.
    void filesBesideProgram_data();
    void filesBesideProgram();
    void versionFileInAboutBox();

private:
    QTemporaryDir fakeBin;
    QString record;
    QByteArray savedPath;
#ifdef _WIN32
    std::optional<PdfOpener> pdfOpener;
#endif

    // The arguments the stand-in opener was started with, once it has run.
    QStringList openerArguments();
};

void TestHelp::initTestCase()
{
    QVERIFY(fakeBin.isValid());
    record = fakeBin.filePath(QStringLiteral("record"));
#ifdef _WIN32
    // The shell puts the document's path where "%1" stands.
    pdfOpener.emplace(
        QLatin1Char('"') + QDir::toNativeSeparators(QStringLiteral(VANDREL_RECORD_OPENER)) +
        QStringLiteral("\" \"") + QDir::toNativeSeparators(record) + QStringLiteral("\" \"%1\""));
#else
    // The stand-in "xdg-open" writes its arguments, NUL-separated, and
    // renames the file only when complete, so a reader never sees half.
    QFile script(fakeBin.filePath(QStringLiteral("xdg-open")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n"
                 "out='" +
                 QFile::encodeName(record) +
                 "'\n"
                 ": > \"$out.tmp\"\n"
                 "for arg in \"$@\"; do printf '%s\\0' \"$arg\" >> \"$out.tmp\"; done\n"
                 "mv \"$out.tmp\" \"$out\"\n");
    script.close();
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner));
    savedPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(fakeBin.path()) + ':' + savedPath);
#endif

    // Leftovers of an interrupted run would hide the "missing" cases.
    for (const char *name : {"version.txt", "tst_help.pdf", "Farnholm_PB_en.pdf"})
        QFile::remove(QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(name)));
}

void TestHelp::init()
{
    clearSettings();
    QFile::remove(record);
}

void TestHelp::cleanup()
{
    QApplication::processEvents();
}

QStringList TestHelp::openerArguments()
{
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList arguments;
    const QList<QByteArray> parts = file.readAll().split('\0');
    // The shell hands over the path with the system's separators.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i)
        arguments.append(QDir::fromNativeSeparators(QFile::decodeName(parts.at(i))));
    return arguments;
}

// --- device information --------------------------------------------------

void TestHelp::parseDeviceInfo_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QStringList>("texts");

    QTest::newRow("simulator") << "[S01T25\"KIVRO SIM 200\"\"SIM0001\"\"1.04\"49\r" << true
                               << QStringList{"KIVRO SIM 200", "SIM0001", "1.04"};
    QTest::newRow("three empty texts")
        << "[S01T0D\"\"\"\"\"\"11\r" << true << QStringList{"", "", ""};
    QTest::newRow("only two texts") << "[S01T16\"KIVRO\"\"SIM0001\"7A\r" << false << QStringList{};
    QTest::newRow("texts apart") << "\"A\" \"B\" \"C\"" << false << QStringList{};
    QTest::newRow("no quotes") << "[S01V07CC\r" << false << QStringList{};
    QTest::newRow("empty") << "" << false << QStringList{};
    QTest::newRow("first of two sets")
        << "\"a\"\"b\"\"c\"\"d\"\"e\"\"f\"" << true << QStringList{"a", "b", "c"};
    QTest::newRow("line feed inside a text")
        << "\"KIVRO\nSIM\"\"SIM0001\"\"1.04\"" << false << QStringList{};
    QTest::newRow("unicode") << QString::fromUtf8("\"K\u00e4lte 5\"\"\u00d8-1\"\"2.0\"") << true
                             << QStringList{QString::fromUtf8("K\u00e4lte 5"),
                                            QString::fromUtf8("\u00d8-1"), "2.0"};
}

void TestHelp::parseDeviceInfo()
{
    QFETCH(QString, answer);
    QFETCH(bool, found);
    QFETCH(QStringList, texts);
    const std::optional<QStringList> info = parse_device_info(answer);
    QCOMPARE(info.has_value(), found);
    if (found)
        QCOMPARE(*info, texts);
}

void TestHelp::deviceInfoFromSimulator_data()
{
    QTest::addColumn<bool>("lai");
    QTest::addColumn<bool>("checkSum");
    QTest::newRow("PB / PP selected") << false << false;
    QTest::newRow("LAI with check sum") << true << true;
}

void TestHelp::deviceInfoFromSimulator()
{
    // The request is the same fixed frame whatever the command set.
    QFETCH(bool, lai);
    QFETCH(bool, checkSum);
    Simulator sim;
    QVERIFY(sim.start({}));
    MainWindow w;
    (lai ? parts::rbtnLAI(w) : parts::rbtnPB(w))->setChecked(true);
    parts::chkCheckSum(w)->setChecked(checkSum);
    connectTcp(w, sim.tcpPort);
    QVERIFY(w.link().portIsOpen);
    w.log().clear();
    parts::actMachine(w)->trigger();
    QVERIFY(waitExchange(w));
    QCOMPARE(w.log().snapshot(false), machineInfo.arg("KIVRO SIM 200", "SIM0001", "1.04"));
    QVERIFY(w.link().portIsOpen);
}

void TestHelp::deviceInfoOverSerial()
{
    // A serial link is used as it is, without the TCP readiness test.
#ifdef _WIN32
    QSKIP("the simulator's serial line is a pseudo-terminal it makes itself");
#endif
    Simulator sim;
    QVERIFY(sim.start({QStringLiteral("--serial"), QStringLiteral("--no-tcp")}));
    MainWindow w;
    connectSerial(w, sim.serialPath);
    QVERIFY(w.link().portIsOpen);
    w.log().clear();
    parts::actMachine(w)->trigger();
    QVERIFY(waitExchange(w));
    QCOMPARE(w.log().snapshot(false), machineInfo.arg("KIVRO SIM 200", "SIM0001", "1.04"));
}

void TestHelp::deviceInfoAnswers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("peer"); // "answer", "silent", "close" or "reset"
    QTest::addColumn<QString>("log");
    QTest::addColumn<bool>("open");

    QTest::newRow("three texts") << QByteArray("[S01T1A\"LAB 7\"\"A-99\"\"3.1\"2B\r") << "answer"
                                 << machineInfo.arg("LAB 7", "A-99", "3.1") << true;
    QTest::newRow("three empty texts")
        << QByteArray("[S01T0D\"\"\"\"\"\"11\r") << "answer" << machineInfo.arg("", "", "") << true;
    QTest::newRow("only two texts")
        << QByteArray("[S01T14\"LAB 7\"\"A-99\"3C\r") << "answer" << QString() << true;
    QTest::newRow("no answer in time")
        << QByteArray() << "silent" << QStringLiteral("timeout occurred\n") << true;
    // A peer that closes is told at once; the next use opens the link
    // again.
    QTest::newRow("peer closes") << QByteArray() << "close"
                                 << QStringLiteral("^connection lost at \\d\\d:\\d\\d:\\d\\d: "
                                                   "127\\.0\\.0\\.1:\\d+: closed by the "
                                                   "thermostat; the next command opens it again\n$")
                                 << false;
    // A broken connection is a lost link, said once.
    QTest::newRow("peer resets") << QByteArray() << "reset"
                                 << QStringLiteral("the connection has been reseted\n") << false;
}

void TestHelp::deviceInfoAnswers()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, peer);
    QFETCH(QString, log);
    QFETCH(bool, open);
    // Wine's Winsock closes a socket with a zero linger time as it closes
    // any other: the reader sees an orderly end, not a reset.
    if (peer == QLatin1String("reset") && under_wine())
        QSKIP("a zero-linger close under Wine is an orderly close");

    QByteArray request;
    ScriptedPeer server({[&](int fd) {
        request = readLaiRequest(fd);
        if (peer == QLatin1String("answer")) {
            ::send(fd, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
            holdOpen(fd);
        } else if (peer == QLatin1String("silent")) {
            holdOpen(fd);
        } else if (peer == QLatin1String("reset")) {
            // Closing with a zero linger time resets the connection.
            const linger hard{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&hard),
                         sizeof hard);
        }
    }});
    MainWindow w;
    connectTcp(w, server.port, QStringLiteral("0.3"));
    QVERIFY(w.link().portIsOpen);
    w.log().clear();
    parts::actMachine(w)->trigger();
    QVERIFY(waitExchange(w));
    if (peer == QLatin1String("close")) {
        QTRY_COMPARE(w.session().state(), Session::State::Lost);
        QVERIFY2(QRegularExpression(log).match(w.log().snapshot(false)).hasMatch(),
                 qPrintable(w.log().snapshot(false)));
    } else {
        QCOMPARE(w.log().snapshot(false), log);
    }
    QCOMPARE(request, command_set(CommandSet::LAI).frame(frames::laiDeviceInfo, false).toLatin1());
    QCOMPARE(bool(w.link().portIsOpen), open);
    QCOMPARE(parts::actConnect(w)->toolTip(),
             open ? QStringLiteral("disconnect") : QStringLiteral("connect"));
    if (open)
        connectAction(w); // close before the peer goes
}

void TestHelp::deviceInfoWithoutLink()
{
    MainWindow w;
    parts::actMachine(w)->trigger();
    QVERIFY(waitExchange(w));
    QCOMPARE(w.log().snapshot(false), QStringLiteral("no port open\n"));
    QVERIFY(!w.link().portIsOpen);
}

void TestHelp::staleLinkIsReopened()
{
    QByteArray secondRequest;
    ScriptedPeer server({[](int fd) {
                             // The peer says goodbye and closes: the link is
                             // stale, what it said is logged first.
                             ::send(fd, "bye\r\n", 5, MSG_NOSIGNAL);
                         },
                         [&](int fd) {
                             secondRequest = readLaiRequest(fd);
                             const QByteArray answer("[S01T1A\"LAB 7\"\"A-99\"\"3.1\"2B\r");
                             ::send(fd, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
                             holdOpen(fd);
                         }});
    MainWindow w;
    connectTcp(w, server.port);
    // The close is told at once, after what the peer said.
    QTRY_COMPARE(w.session().state(), Session::State::Lost);
    QVERIFY2(
        w.log().snapshot(false).contains(QStringLiteral("received: bye\r\nconnection lost at ")),
        qPrintable(w.log().snapshot(false)));
    w.log().clear();
    parts::actMachine(w)->trigger();
    QVERIFY(waitExchange(w));
    QCOMPARE(secondRequest,
             command_set(CommandSet::LAI).frame(frames::laiDeviceInfo, false).toLatin1());
    const QString log = w.log().snapshot(false);
    QVERIFY2(
        log.startsWith(QStringLiteral("connection opened again: 127.0.0.1:%1\n").arg(server.port)),
        qPrintable(log));
    QVERIFY2(log.endsWith(machineInfo.arg("LAB 7", "A-99", "3.1")), qPrintable(log));
    QVERIFY(w.link().portIsOpen);
    QCOMPARE(w.session().state(), Session::State::Open);
    connectAction(w);
}

void TestHelp::staleLinkReopenFails()
{
    QByteArray sentAfterStale;
    std::atomic<bool> closed{false};
    ScriptedPeer server({[&](int fd) {
        ::send(fd, "bye\r\n", 5, MSG_NOSIGNAL);
        // Closes its side only: whatever still arrives is seen.
        ::shutdown(fd, SHUT_WR);
        char buffer[64];
        ssize_t n = 0;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            sentAfterStale.append(buffer, int(n));
        closed = true;
    }});
    MainWindow w;
    connectTcp(w, server.port);
    QTRY_COMPARE(w.session().state(), Session::State::Lost);
    QVERIFY(w.log().snapshot(false).contains(QStringLiteral("received: bye\r\n")));
    // The thermostat is gone: its port refuses the reopening.
    server.stopListening();
    w.log().clear();
    parts::actMachine(w)->trigger();
    QVERIFY(waitExchange(w));
    const QString log = w.log().snapshot(false);
    QVERIFY2(log.endsWith(QStringLiteral("port closed\n")), qPrintable(log));
    QCOMPARE(w.session().state(), Session::State::Lost);
    QVERIFY(!w.link().portIsOpen);
    QCOMPARE(parts::actConnect(w)->toolTip(), QStringLiteral("connect"));
    QTRY_VERIFY(closed);
    QVERIFY(sentAfterStale.isEmpty());
}

void TestHelp::staleLinkReopensToItsOwnThermostat()
{
    // The store names another thermostat by the time the link is found
    // stale: the request still goes to the one the link was opened to.
    QByteArray request;
    ScriptedPeer server({[](int fd) { ::send(fd, "bye\r\n", 5, MSG_NOSIGNAL); },
                         [&](int fd) {
                             request = readLaiRequest(fd);
                             const QByteArray answer = "[S01T1A\"LAB 7\"\"A-99\"\"3.1\"2B\r";
                             ::send(fd, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
                             holdOpen(fd);
                         }});
    std::atomic<int> strayConnections{0};
    ScriptedPeer other({[&](int fd) {
        ++strayConnections;
        holdOpen(fd);
    }});
    MainWindow w;
    connectTcp(w, server.port);
    QTRY_COMPARE(w.session().state(), Session::State::Lost);
    storeSettings(QStringLiteral("ethernet"), QStringLiteral("1.0"), QStringLiteral("127.0.0.1"),
                  QString::number(other.port));
    w.log().clear();
    parts::actMachine(w)->trigger();
    QVERIFY(waitExchange(w));
    const QString log = w.log().snapshot(false);
    QVERIFY2(log.endsWith(machineInfo.arg("LAB 7", "A-99", "3.1")), qPrintable(log));
    QCOMPARE(request, command_set(CommandSet::LAI).frame(frames::laiDeviceInfo, false).toLatin1());
    QCOMPARE(strayConnections.load(), 0);
    connectAction(w);
}

// --- about and licence --------------------------------------------------------

void TestHelp::aboutWithoutVersionFile()
{
    // The test program has no version.txt beside it; a box would block here.
    MainWindow w;
    parts::actAbout(w)->trigger();
    QCOMPARE(statusText(w), QStringLiteral("version.txt does not exist"));
    QVERIFY(!parts::named<QMessageBox>(w, "aboutBox")->isVisible());
}

void TestHelp::aboutShowsVersion_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QByteArray("1.2.3") << "Vandrel\n1.2.3";
    QTest::newRow("markup") << QByteArray("<b>Version 0.1.0</b><br><i>test build</i>")
                            << "Vandrel\nVersion 0.1.0\ntest build";
    QTest::newRow("utf-8") << QByteArray("Version 2 \xe2\x80\x93 K\xc3\xa4lte")
                           << QString::fromUtf8("Vandrel\nVersion 2 \u2013 K\u00e4lte");
}

void TestHelp::aboutShowsVersion()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, shown);
    const BesideProgram version(QStringLiteral("version.txt"), file);
    MainWindow w;
    QString title, text, informative;
    Qt::TextFormat format = Qt::PlainText;
    bool hasLogo = false;
    bool hasIcon = false;
    QMessageBox::StandardButtons buttons;
    whenModal<QMessageBox>([&](QMessageBox *box) {
        title = box->windowTitle();
        text = box->text();
        informative = box->informativeText();
        format = box->textFormat();
        hasLogo = !box->iconPixmap().isNull();
        hasIcon = !box->windowIcon().isNull();
        buttons = box->standardButtons();
        box->accept();
    });
    parts::actAbout(w)->trigger();
    QCOMPARE(title, QStringLiteral("About Vandrel"));
    QCOMPARE(text, QStringLiteral("Vandrel<br>") + QString::fromUtf8(file));
    QCOMPARE(format, Qt::RichText);
    // Markup in the file takes effect instead of showing as characters.
    QTextDocument document;
    document.setHtml(text);
    QCOMPARE(document.toPlainText(), shown);
    QVERIFY(hasLogo);
    QVERIFY(hasIcon);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(informative.startsWith(QStringLiteral("<br>")));
    QVERIFY(informative.contains(QStringLiteral("Kivro")));
    QVERIFY(informative.contains(QStringLiteral("<a href=\"%1\">").arg(help::homepage)));
    QVERIFY(statusText(w).isEmpty());
}

void TestHelp::licenseShownTwice()
{
    QFile resource(QStringLiteral(":/res/license_Vandrel.txt"));
    QVERIFY(resource.open(QIODevice::ReadOnly));
    const QString expected =
        QString::fromUtf8(resource.readAll()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));

    MainWindow w;
    QList<QDialog *> windows;
    QList<QTextBrowser *> browsers;
    QStringList titles;
    QList<QSize> sizes;
    QList<QRect> frames;
    for (int round = 0; round < 2; ++round) {
        whenModal<QDialog>([&](QDialog *dialog) {
            windows.append(dialog);
            titles.append(dialog->windowTitle());
            sizes.append(dialog->size());
            frames.append(dialog->frameGeometry());
            browsers.append(dialog->findChild<QTextBrowser *>());
            dialog->reject();
        });
        parts::actLicense(w)->trigger();
    }
    QCOMPARE(windows.size(), 2);
    QCOMPARE(windows.at(0), parts::named<QDialog>(w, "licenseBox"));
    QCOMPARE(windows.at(1), parts::named<QDialog>(w, "licenseBox"));
    QCOMPARE(titles, QStringList({"Show License", "Show License"}));
    // 1000x700 as far as the screen allows, its frame within the screen.
    const QRect area = w.screen()->availableGeometry();
    const QSize frame = frames.at(0).size() - sizes.at(0);
    QCOMPARE(sizes.at(0), QSize(1000, 700).boundedTo(area.size() - frame));
    QVERIFY(area.contains(frames.at(0)));
    QVERIFY(!parts::named<QDialog>(w, "licenseBox")->windowIcon().isNull());
    QCOMPARE(parts::named<QDialog>(w, "licenseBox")->findChildren<QTextBrowser *>().size(), 1);
    // The same window with the same text, built once.
    QCOMPARE(browsers.at(0), browsers.at(1));
    QVERIFY(browsers.at(0));
    QVERIFY(browsers.at(0)->isReadOnly());
    QCOMPARE(browsers.at(0)->toPlainText(), expected);
    QVERIFY(expected.contains(QStringLiteral("MIT License")));
}

// --- manual and handbook ------------------------------------------------------

void TestHelp::openers_data()
{
    QTest::addColumn<QString>("document"); // "manual" or "handbook"
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("present");

    for (const char *document : {"manual", "handbook"}) {
#ifdef _WIN32
        // A Windows name holds no quotes; the shell and cmd know % and &.
        const char *odd = "it's $HOME; 100% & more";
#else
        const char *odd = "it's $HOME; \"quoted\"";
#endif
        for (const char *folder : {"plain", "with spaces", odd}) {
            QTest::addRow("%s, %s", document, folder) << document << folder << true;
        }
        QTest::addRow("%s missing", document) << document << "plain" << false;
    }
}

void TestHelp::openers()
{
    QFETCH(QString, document);
    QFETCH(QString, folder);
    QFETCH(bool, present);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.filePath(folder);
    QVERIFY(QDir().mkpath(dir));
    const bool manual = document == QLatin1String("manual");
    const QString executable = QDir(dir).filePath(QStringLiteral("Vandrel"));
    const QString path = manual ? executable + QStringLiteral(".pdf")
                                : QDir(dir).filePath(QStringLiteral("Farnholm_PB_en.pdf"));
    if (present) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n");
    }

    help::DocumentOpener opener;
    QStringList failures;
    connect(&opener, &help::DocumentOpener::failed, this,
            [&](const QString &message) { failures.append(message); });
    const QString status =
        manual ? help::open_manual(executable, opener) : help::open_handbook(dir, opener);
    if (!present) {
        QCOMPARE(status, manual ? QStringLiteral("Vandrel.pdf does not exist")
                                : QStringLiteral("Farnholm_PB_en.pdf does not exist"));
        return;
    }
    QVERIFY(status.isEmpty());
    // The opener runs on its own: its record appears when it has run.
    QTRY_VERIFY(QFile::exists(record));
    QCOMPARE(openerArguments(), QStringList{path});
    QTRY_VERIFY(opener.findChildren<QProcess *>().isEmpty());
    QCOMPARE(failures, QStringList{});
}

void TestHelp::helpMenuOpeners_data()
{
    QTest::addColumn<bool>("manual");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("status");
    QTest::newRow("manual") << true << true << QString();
    QTest::newRow("manual missing") << true << false << "Vandrel.pdf does not exist";
    QTest::newRow("handbook") << false << true << QString();
    QTest::newRow("handbook missing") << false << false << "Farnholm_PB_en.pdf does not exist";
}

void TestHelp::helpMenuOpeners()
{
    // The menu looks beside the running program: here the test program,
    // whose manual is "tst_help.pdf".
    QFETCH(bool, manual);
    QFETCH(bool, present);
    QFETCH(QString, status);
    const QString name =
        manual ? QFileInfo(help::manual_path(QCoreApplication::applicationFilePath())).fileName()
               : QStringLiteral("Farnholm_PB_en.pdf");
    std::optional<BesideProgram> file;
    if (present)
        file.emplace(name, QByteArray("%PDF-1.4\n"));

    MainWindow w;
    (manual ? parts::actManual(w) : parts::actHandbook(w))->trigger();
    QCOMPARE(statusText(w), status);
    if (present) {
        QTRY_VERIFY(QFile::exists(record));
        QCOMPARE(openerArguments(), QStringList{file->path});
    }
}

void TestHelp::documentLookup_data()
{
    // Where the files are: "beside" the program, "installed" where the
    // package puts them (relative to the program's folder), "both", "none".
    QTest::addColumn<QString>("document"); // "manual", "handbook" or "version"
    QTest::addColumn<QString>("where");
    for (const char *document : {"manual", "handbook", "version"}) {
        for (const char *where : {"beside", "installed", "both", "none"})
            QTest::addRow("%s %s", document, where) << document << where;
    }
}

void TestHelp::documentLookup()
{
    QFETCH(QString, document);
    QFETCH(QString, where);

    // An installed tree: <prefix>/bin/Vandrel, the version file in
    // <prefix>/share/vandrel, the manual and the handbook in
    // <prefix>/share/doc/vandrel.
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    const QDir root(prefix.path());
    const QString bin = root.filePath(QStringLiteral("bin"));
    const QString executable = QDir(bin).filePath(QStringLiteral("Vandrel"));
    const QString name = document == QLatin1String("manual") ? QStringLiteral("Vandrel.pdf")
                         : document == QLatin1String("handbook")
                             ? QStringLiteral("Farnholm_PB_en.pdf")
                             : QStringLiteral("version.txt");
    const QString installedDir =
        root.filePath(document == QLatin1String("version") ? QStringLiteral("share/vandrel")
                                                           : QStringLiteral("share/doc/vandrel"));
    const QString beside = QDir(bin).filePath(name);
    const QString installed = QDir(installedDir).filePath(name);
    QVERIFY(QDir().mkpath(bin) && QDir().mkpath(installedDir));
    const auto put = [](const QString &path, const QByteArray &content) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    };
    if (where == QLatin1String("beside") || where == QLatin1String("both"))
        QVERIFY(put(beside, "beside"));
    if (where == QLatin1String("installed") || where == QLatin1String("both"))
        QVERIFY(put(installed, "installed"));
#ifdef _WIN32
    // A Windows program keeps its documents in its own folder only.
    const bool installedTree = false;
#else
    const bool installedTree = true;
#endif
    const QString expected = where == QLatin1String("none") ? QString()
                             : where == QLatin1String("installed")
                                 ? (installedTree ? installed : QString())
                                 : beside;

    QCOMPARE(help::find_document(name, bin), expected);
    if (document == QLatin1String("version")) {
        const std::optional<QString> version = help::find_version(bin);
        QCOMPARE(version.has_value(), !expected.isEmpty());
        if (version)
            QCOMPARE(*version, where == QLatin1String("installed") ? "installed" : "beside");
        return;
    }

    help::DocumentOpener opener;
    const QString status = document == QLatin1String("manual")
                               ? help::open_manual(executable, opener)
                               : help::open_handbook(bin, opener);
    if (expected.isEmpty()) {
        QCOMPARE(status, QStringLiteral("%1 does not exist").arg(name));
        QVERIFY(opener.findChildren<QProcess *>().isEmpty());
        return;
    }
    QVERIFY(status.isEmpty());
    QTRY_VERIFY(QFile::exists(record));
    QCOMPARE(openerArguments(), QStringList{expected});
}

void TestHelp::openerFails_data()
{
    // What stands in for xdg-open: nothing at all, or a script that fails
    // as xdg-open does when the desktop has no viewer (3) or the action
    // failed (4), or one that is killed.
    QTest::addColumn<QByteArray>("opener"); // empty: none on the search path
    QTest::addColumn<bool>("manual");
    QTest::addColumn<QString>("says");

    const QString none = QStringLiteral("no document opener (xdg-open, from the package "
                                        "xdg-utils) was found. Open the file by hand.");
    const QString fails =
        QStringLiteral("the desktop has no viewer for it. Open the file by hand.");
#ifdef _WIN32
    // The shell's open action is always there; what it starts may be gone.
    Q_UNUSED(none);
    QTest::newRow("viewer missing, manual") << QByteArray("missing") << true << fails;
    QTest::newRow("viewer missing, handbook") << QByteArray("missing") << false << fails;
    return;
#endif
    QTest::newRow("no opener, manual") << QByteArray() << true << none;
    QTest::newRow("no opener, handbook") << QByteArray() << false << none;
    QTest::newRow("no viewer") << QByteArray("exit 3") << true << fails;
    QTest::newRow("action failed") << QByteArray("exit 4") << false << fails;
    QTest::newRow("opener killed") << QByteArray("kill -KILL $$") << true << fails;
}

void TestHelp::openerFails()
{
    QFETCH(QByteArray, opener);
    QFETCH(bool, manual);
    QFETCH(QString, says);

    // The search path holds only this folder: no real opener can answer.
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
#ifdef _WIN32
    // PDFs open with a program that is not there.
    const PdfOpener missing(QLatin1Char('"') +
                            QDir::toNativeSeparators(bin.filePath(QStringLiteral("missing.exe"))) +
                            QStringLiteral("\" \"%1\""));
#else
    if (!opener.isEmpty()) {
        QFile script(bin.filePath(QStringLiteral("xdg-open")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n" + opener + "\n");
        script.close();
        QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      QFileDevice::ExeOwner));
    }
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()));
    const auto restore = qScopeGuard([&path] { qputenv("PATH", path); });
#endif

    const QString name =
        manual ? QFileInfo(help::manual_path(QCoreApplication::applicationFilePath())).fileName()
               : QStringLiteral("Farnholm_PB_en.pdf");
    const BesideProgram file(name, QByteArray("%PDF-1.4\n"));
    MainWindow w;
    (manual ? parts::actManual(w) : parts::actHandbook(w))->trigger();
    // The message names the whole path, so the operator can open it by hand.
    QTRY_COMPARE(statusText(w), QStringLiteral("%1 could not be opened: %2")
                                    .arg(QDir::toNativeSeparators(file.path), says));
}

// --- files beside the built program ----------------------------------------

void TestHelp::filesBesideProgram_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("minPages"); // 0 for a text file
    QTest::newRow("version") << "version.txt" << 0;
    QTest::newRow("manual") << "Vandrel.pdf" << 10;
    QTest::newRow("handbook") << "Farnholm_PB_en.pdf" << 6;
}

void TestHelp::filesBesideProgram()
{
    QFETCH(QString, name);
    QFETCH(int, minPages);
    QFile file(QDir(QStringLiteral(VANDREL_PROGRAM_DIR)).filePath(name));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QByteArray content = file.readAll();
    if (minPages == 0) {
        QVERIFY(QString::fromUtf8(content).contains(
            QRegularExpression(QStringLiteral("\\d+\\.\\d+\\.\\d+"))));
        return;
    }
    QVERIFY(content.startsWith("%PDF"));
    QVERIFY2(pdfPages(content) >= minPages, qPrintable(QString::number(pdfPages(content))));
}

void TestHelp::versionFileInAboutBox()
{
    // The built version.txt is what the about box shows, formatted.
    const std::optional<QString> version = help::read_version(QStringLiteral(VANDREL_PROGRAM_DIR));
    QVERIFY(version);
    QTextDocument document;
    document.setHtml(help::about_text(*version));
    const QString shown = document.toPlainText();
    QVERIFY2(shown.startsWith(QStringLiteral("Vandrel\nVersion ")), qPrintable(shown));
    QVERIFY(!shown.contains(QLatin1Char('<')));
}

QTEST_MAIN(TestHelp)
#include "tst_help.moc"
