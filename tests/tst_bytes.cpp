// What crossed the line, as it crossed, through the window: bytes that are
// not UTF-8 kept through the view, the journal, Save and Load; the hex view;
// bytes typed in hex going out exactly as typed.

#include "fixtures.h"
#include "link/serial_transport.h"
#include "log/journal.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <mutex>

using namespace fixtures;

namespace
{

QCheckBox *chkHex(const QObject &w)
{
    return parts::named<QCheckBox>(w, "chkHex");
}

QComboBox *cmbInputMode(const QObject &w)
{
    return parts::named<QComboBox>(w, "cmbInputMode");
}

// The view's lines as shown, without times: how an entry shows in text, in
// Raw Data and in hex.
QStringList shown(MainWindow &w)
{
    return parts::logBrowser(w)->toPlainText().split(QLatin1Char('\n'));
}

struct Views {
    QStringList text;
    QStringList raw;
    QStringList hex;
};

Views views(MainWindow &w)
{
    Views out;
    if (parts::chkTime(w)->isChecked())
        parts::chkTime(w)->click();
    out.text = shown(w);
    parts::chkRawData(w)->click();
    out.raw = shown(w);
    parts::chkRawData(w)->click();
    chkHex(w)->click();
    out.hex = shown(w);
    chkHex(w)->click();
    return out;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A peer that keeps what it read, and answers each piece it reads (on
// loopback a write of a few bytes is read in one piece) with `answer`.
struct RecordingPeer {
    std::mutex mutex;
    QByteArrayList requests;
    QByteArray answer = "{S0009C4\r\n";
    std::unique_ptr<ScriptedPeer> peer;

    RecordingPeer()
    {
        peer = std::make_unique<ScriptedPeer>(QList<ScriptedPeer::Script>{[this](int fd) {
            char buffer[256];
            for (;;) {
                const auto n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    return;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    requests << QByteArray(buffer, int(n));
                }
                ::send(fd, answer.constData(), int(answer.size()), 0);
            }
        }});
    }
    QByteArrayList taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }
};

#ifndef _WIN32
// A serial line over a pseudo-terminal whose control lines are played by the
// test: a pseudo-terminal has none of its own.
struct ControlLines {
    std::mutex mutex;
    oslink::ModemLines lines;
    QStringList done;
};

class ControlledSerial : public SerialTransport
{
public:
    ControlledSerial(const SerialSettings &settings, std::shared_ptr<ControlLines> state)
        : SerialTransport(settings), state(std::move(state))
    {
    }
    bool modem_lines(oslink::ModemLines *lines) const override
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        *lines = state->lines;
        return isOpen();
    }
    void set_modem_line(oslink::ModemLine line, bool on) override
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        (line == oslink::ModemLine::Dtr ? state->lines.dtr : state->lines.rts) = on;
        state->done << QStringLiteral("%1 %2").arg(line == oslink::ModemLine::Dtr ? "DTR" : "RTS",
                                                   on ? "on" : "off");
    }
    void send_break() override
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->done << QStringLiteral("break");
    }

private:
    std::shared_ptr<ControlLines> state;
};
#endif

} // namespace

class TestBytes : public QObject
{
    Q_OBJECT

private slots:
    void init() { clearSettings(); }
    void bytesThatAreNotTextComeBack();
    void hexViewExcludesTheOtherRenderings();
    void hexInputGoesOutAsTyped_data();
    void hexInputGoesOutAsTyped();
    void hexInputRefused_data();
    void hexInputRefused();
    void serialControlLines();
    void noControlLinesNoControls_data();
    void noControlLinesNoControls();
};

void TestBytes::bytesThatAreNotTextComeBack()
{
    // A telegram with two bytes that are no UTF-8 (a wrong baud rate, a
    // parity error): 0xB0 and 0xFF.
    const QByteArray telegram("TI +\xb0\xff"
                              "2500\r\n");
    ScriptedPeer peer({[&telegram](int fd) {
        QThread::msleep(300);
        ::send(fd, telegram.constData(), int(telegram.size()), 0);
        holdOpen(fd);
    }});
    QTemporaryDir dir;
    QString journalText;
    {
        MainWindow w;
        connectTcp(w, peer.port);
        QVERIFY(w.link().portIsOpen);
        parts::chkCyclicRequest(w)->click();
        QTRY_VERIFY(w.log().snapshot(false).contains(QStringLiteral("received: TI +")));
        parts::chkCyclicRequest(w)->click();

        const QString text = QStringLiteral("received: TI +\ufffd\ufffd2500");
        const QString raw = QStringLiteral("b'received: TI +\\xb0\\xff2500\\r\\n'");
        const QString hex = QStringLiteral("received: 54 49 20 2B B0 FF 32 35 30 30 0D 0A");
        const Views live = views(w);
        QVERIFY2(live.text.contains(text), qPrintable(live.text.join('|')));
        QVERIFY2(live.raw.contains(raw), qPrintable(live.raw.join('|')));
        QVERIFY2(live.hex.contains(hex), qPrintable(live.hex.join('|')));

        // The journal keeps the bytes, escaped (a surrogate's UTF-8 for each).
        const QByteArray escaped("TI +\xed\xb2\xb0\xed\xb3\xbf"
                                 "2500\r\n");
        QString journal;
        QDirIterator files(LogJournal::folder(), {QStringLiteral("journal-*.txt")}, QDir::Files);
        while (files.hasNext()) {
            const QString path = files.next();
            if (fileBytes(path).contains(escaped))
                journal = path;
        }
        QVERIFY2(!journal.isEmpty(), "no journal holds the telegram's bytes");
        journalText = journal;

        const QString plain = dir.filePath(QStringLiteral("plain.txt"));
        const QString timed = dir.filePath(QStringLiteral("timed.txt"));
        QVERIFY(w.save_log_to(plain, LogTimes::Seconds));
        QVERIFY(w.save_log_to(timed, LogTimes::Stored));
        QVERIFY(fileBytes(plain).contains("received: " + escaped));
        QVERIFY(fileBytes(timed).contains("received: " + escaped));
        w.fast_connect();

        // Loaded back, each shows the bytes that came, byte for byte.
        for (const QString &path : {plain, timed, journalText}) {
            MainWindow other;
            QVERIFY2(other.load_log_from(path), qPrintable(statusText(other)));
            QTRY_VERIFY(!other.log_busy());
            const Views loaded = views(other);
            QVERIFY2(loaded.text.contains(text), qPrintable(path));
            QVERIFY2(loaded.raw.contains(raw), qPrintable(loaded.raw.join('|')));
            QVERIFY2(loaded.hex.contains(hex), qPrintable(loaded.hex.join('|')));
        }
    }
}

void TestBytes::hexViewExcludesTheOtherRenderings()
{
    MainWindow w;
    QVERIFY(chkHex(w));
    QCOMPARE(chkHex(w)->text(), QStringLiteral("hex"));
    QVERIFY(!chkHex(w)->isChecked());
    QCOMPARE(chkHex(w)->parentWidget(), parts::gbAdvanced(w));
    chkHex(w)->click();
    QVERIFY(!parts::chkRawData(w)->isEnabled());
    QVERIFY(!parts::chkPlain(w)->isEnabled());
    chkHex(w)->click();
    QVERIFY(parts::chkRawData(w)->isEnabled() && parts::chkPlain(w)->isEnabled());
    parts::chkRawData(w)->click();
    QVERIFY(!chkHex(w)->isEnabled());
    parts::chkRawData(w)->click();
    parts::chkPlain(w)->click();
    QVERIFY(!chkHex(w)->isEnabled());
    parts::chkPlain(w)->click();
    QVERIFY(chkHex(w)->isEnabled());
}

void TestBytes::hexInputGoesOutAsTyped_data()
{
    // What is typed, the command set chosen, what the thermostat reads, and
    // the sent entry in the hex view.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("lai");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("a pb frame, blanks")
        << "7B 4D 30 30 2A 2A 2A 2A 0D 0A" << false << QByteArray("{M00****\r\n");
    QTest::newRow("no blanks, lower case, under LAI")
        << "7b4d30302a2a2a2a0d0a" << true << QByteArray("{M00****\r\n");
    QTest::newRow("no terminator") << "41 42" << false << QByteArray("AB");
    QTest::newRow("a lone CR") << "7B 4D 30 30 2A 2A 2A 2A 0D" << false << QByteArray("{M00****\r");
    QTest::newRow("not ascii") << "B0 FF 00 0A" << false << QByteArray("\xb0\xff\x00\n", 4);
}

void TestBytes::hexInputGoesOutAsTyped()
{
    QFETCH(QString, typed);
    QFETCH(bool, lai);
    QFETCH(QByteArray, bytes);
    RecordingPeer peer;
    MainWindow w;
    connectTcp(w, peer.peer->port);
    QVERIFY(w.link().portIsOpen);
    (lai ? parts::rbtnLAI(w) : parts::rbtnPB(w))->setChecked(true);
    cmbInputMode(w)->setCurrentText(QStringLiteral("hex"));
    send(w, typed);
    // Exactly the bytes typed: no terminator, no checksum, no command-set
    // check.
    QTRY_COMPARE(peer.taken(), QByteArrayList{bytes});
    // The sent entry holds them, and the answer is paired with it.
    const QString log = w.log().snapshot(true);
    QVERIFY2(log.contains(QStringLiteral("received: {S0009C4")), qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("timeout occurred")), qPrintable(log));
    const Views shown = views(w);
    QString hex;
    for (const char c : bytes)
        hex += QStringLiteral("%1 ").arg(uchar(c), 2, 16, QLatin1Char('0')).toUpper();
    hex.chop(1);
    // Exactly those bytes: nothing the log added shows as sent.
    const auto sentHex = std::find_if(shown.hex.begin(), shown.hex.end(), [](const QString &line) {
        return line.contains(QStringLiteral("sent:"));
    });
    QVERIFY2(sentHex != shown.hex.end() && sentHex->endsWith(QStringLiteral("sent:     ") + hex),
             qPrintable(shown.hex.join('|')));
    // The answer has a line of its own, after the sent entry, in the text
    // view as in the hex view: no empty line between them.
    qsizetype sent = -1;
    for (qsizetype i = 0; i < shown.text.size() && sent < 0; ++i) {
        if (shown.text[i].contains(QStringLiteral("sent:")))
            sent = i;
    }
    QVERIFY2(sent >= 0 && sent + 1 < shown.text.size() &&
                 shown.text[sent + 1].contains(QStringLiteral("received: {S0009C4")),
             qPrintable(shown.text.join('|')));
    sent = sentHex - shown.hex.begin();
    QVERIFY2(sent + 1 < shown.hex.size() &&
                 shown.hex[sent + 1] == QStringLiteral("received: 7B 53 30 30 30 39 43 34 0D 0A"),
             qPrintable(shown.hex.join('|')));
    QVERIFY(statusText(w).isEmpty() || !statusText(w).startsWith(QStringLiteral("Not sent")));
    w.fast_connect();
}

void TestBytes::hexInputRefused_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("why");
    QTest::newRow("no hex digit")
        << "41 4G"
        << "Not sent: \"G\" (character 5) is no hex digit. Type bytes as pairs of "
           "hex digits, such as 54 49 0D 0A.";
    QTest::newRow("a digit without its pair")
        << "41 4 2"
        << "Not sent: the digit 4 (character 4) has no pair. Type bytes as pairs of "
           "hex digits, such as 54 49 0D 0A.";
    QTest::newRow("nothing") << "  "
                             << "Not sent: no bytes given. Type bytes as pairs of hex digits, "
                                "such as 54 49 0D 0A.";
}

void TestBytes::hexInputRefused()
{
    QFETCH(QString, typed);
    QFETCH(QString, why);
    RecordingPeer peer;
    MainWindow w;
    connectTcp(w, peer.peer->port);
    QVERIFY(w.link().portIsOpen);
    const QString before = w.log().snapshot(false);
    cmbInputMode(w)->setCurrentText(QStringLiteral("hex"));
    parts::cmbCommand(w)->setEditText(typed);
    w.communication();
    QCOMPARE(statusText(w), why);
    QVERIFY(!w.link().busy());
    QTest::qWait(300);
    QVERIFY(peer.taken().isEmpty());
    QCOMPARE(w.log().snapshot(false), before);
    w.fast_connect();
}

void TestBytes::serialControlLines()
{
#ifdef _WIN32
    QSKIP("the line under the test is a pseudo-terminal");
#else
    PtyPair pty;
    QVERIFY(pty.start());
    auto state = std::make_shared<ControlLines>();
    state->lines.dtr = state->lines.rts = true;
    MainWindow w;
    w.show();
    w.link().set_transport_factory([state](const LinkSettings &with) -> std::unique_ptr<Transport> {
        return std::make_unique<ControlledSerial>(std::get<SerialSettings>(with.transport), state);
    });
    connectSerial(w, pty.device);
    QVERIFY(w.link().portIsOpen);
    auto *box = parts::named<QGroupBox>(w, "gbLineSignals");
    auto *dtr = parts::named<QCheckBox>(w, "chkDtr");
    auto *rts = parts::named<QCheckBox>(w, "chkRts");
    auto *cts = parts::named<QLabel>(w, "lblCts");
    auto *dcd = parts::named<QLabel>(w, "lblDcd");
    QVERIFY(box && dtr && rts && cts && dcd);
    // Shown with the functions, as the port reads them.
    QVERIFY(!box->isVisible());
    parts::btnFunctions(w)->click();
    QTRY_VERIFY(box->isVisible());
    QVERIFY(dtr->isChecked() && rts->isChecked());
    QVERIFY(!cts->isEnabled());

    // A change of an input line shows within its 200 ms.
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->lines.cts = true;
        state->lines.dcd = true;
    }
    QTRY_VERIFY_WITH_TIMEOUT(cts->isEnabled() && dcd->isEnabled(), 1000);
    QCOMPARE(cts->toolTip(), QStringLiteral("CTS (clear to send) is on"));

    // The operator's lines go to the port, and the log says so.
    dtr->click();
    rts->click();
    parts::named<QPushButton>(w, "btnBreak")->click();
    QTRY_COMPARE(state->done, (QStringList{"DTR off", "RTS off", "break"}));
    QTRY_VERIFY(w.log().snapshot(false).contains(QStringLiteral("DTR off\nRTS off\nbreak sent\n")));
    QTRY_VERIFY(!dtr->isChecked() && !rts->isChecked());

    // Gone with the link.
    w.fast_connect();
    QTRY_VERIFY(!box->isVisible());
#endif
}

void TestBytes::noControlLinesNoControls_data()
{
    QTest::addColumn<bool>("serial");
    QTest::newRow("tcp") << false;
#ifndef _WIN32
    QTest::newRow("pseudo-terminal") << true;
#endif
}

void TestBytes::noControlLinesNoControls()
{
    // A TCP link, and a serial line that has none (a pseudo-terminal),
    // offer no control lines: none are shown.
    QFETCH(bool, serial);
    RecordingPeer peer;
    MainWindow w;
    w.show();
#ifndef _WIN32
    PtyPair pty;
    if (serial) {
        QVERIFY(pty.start());
        connectSerial(w, pty.device);
    }
#endif
    if (!serial)
        connectTcp(w, peer.peer->port);
    QVERIFY(w.link().portIsOpen);
    parts::btnFunctions(w)->click();
    QVERIFY(parts::gbFunctions(w)->isVisible());
    QTest::qWait(400);
    QVERIFY(!parts::named<QGroupBox>(w, "gbLineSignals")->isVisible());
    QVERIFY(!w.link().modem_lines().has_value());
    w.fast_connect();
}

QTEST_MAIN(TestBytes)
#include "tst_bytes.moc"
