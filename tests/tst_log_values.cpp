/*
 * Tests how values are drawn from a communication log. Single answers become a variable, value and
 * unit; command frames become a kind; stamped lines become a direction, time and text. Whole logs
 * are read through CommLog into LogValues, whose series points, response-time rows, restart marks
 * and table text are compared with fixed expectations. Helpers in the anonymous namespace read a
 * log from text, flatten every series into sorted strings and find a row by kind, so each test can
 * state what it expects as plain text. Decimation is checked against a hand-built column
 * reference, and reading in small steps against one whole read.
 */
#include "log/commlog.h"
#include "log/log_values.h"
#include "log/logrender.h"
#include "log_lines.h"

#include <QRandomGenerator>
#include <QtTest>

#include <array>
#include <cmath>
#include <map>
#include <numeric>
#include <random>

namespace
{
// Drives the log's clock by hand.
struct FakeClock {
    // Any start works: the tests only step it forward, and the log reports times counted from its
    // construction, so 1.5 s after creation is logged as 1.5.
    double now = 1000.0;
    CommLog::Clock function()
    {
        // The lambda captures this, so the FakeClock must outlive every CommLog given the
        // function; a change to now is seen on the next call.
        return [this] { return now; };
    }
};

// A point as "time variable value unit", the value with three decimals.
QString describe(double time, const Series &series, double value)
{
    // Three decimals let each expected string pin the value to thousandths, so 25 is written
    // "25.000".
    return QStringLiteral("%1 %2 %3 %4")
        .arg(time, 0, 'f', 3)
        .arg(series.variable)
        .arg(value, 0, 'f', 3)
        .arg(series.unit);
}

// All points, in time order, series after series where times are equal.
QStringList points(const LogValues &values)
{
    // Each point is kept with its time so the sort below can order by time alone.
    std::vector<std::pair<double, QString>> all;
    for (const Series &series : values.series()) {
        for (std::size_t i = 0; i < series.points.size(); ++i)
            all.emplace_back(series.points.time(i),
                             describe(series.points.time(i), series, series.points.value(i)));
    }
    // A stable sort keeps series order among equal times, so points held at the same time list in
    // the order of their series.
    std::stable_sort(all.begin(), all.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList out;
    for (const auto &point : all)
        out << point.second;
    return out;
}

// Replaces the log in one go and updates once; every test using this expects that single update to
// take in the whole text.
LogValues read(const QString &text)
{
    CommLog log;
    log.replace(text);
    LogValues values;
    values.update(log);
    return values;
}

using loglines::line;
using loglines::received;
using loglines::sent;

// Returns a pointer into rows, valid only while rows lives, or nullptr when no row has that kind.
const ResponseSummary *row(const std::vector<ResponseSummary> &rows, const QString &kind)
{
    for (const ResponseSummary &r : rows) {
        if (r.kind == kind)
            return &r;
    }
    return nullptr;
}
} // namespace

// Each private slot is one test; a slot ending in _data fills the table that the slot of the same
// name fetches row by row.
class TestLogValues : public QObject
{
    Q_OBJECT

private slots:
    void answerValues_data();
    void answerValues();
    void commandKinds_data();
    void commandKinds();
    void stampedLines_data();
    void stampedLines();
    void seriesFromLog_data();
    void seriesFromLog();
    void liveLogUsesArrivalAndResponseTimes();
    void statistics();
    void percentilesAreNearestRank();
    void medianIsTheMiddle_data();
    void medianIsTheMiddle();
    void statisticsText();
    void incrementalEqualsWhole();
    void replacedLogStartsOver();
    void decimation_data();
    void decimation();
    void commandedSeries();
    void drawnValue_data();
    void drawnValue();
};

void TestLogValues::answerValues_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("expected"); // "variable value unit", or empty for none

    // 0x0A28 is 2600 hundredths, 26.000; the two digits after S pick the variable, 00 giving vSP
    // and 01 vTI.
    QTest::newRow("setpoint") << "{S000A28"
                              << "vSP 26.000 °C";
    // 0xFE70 read as a signed 16-bit number is -400, so -4.000.
    QTest::newRow("negative") << "{S00FE70"
                              << "vSP -4.000 °C";
    QTest::newRow("minus one LSB") << "{S00FFFF"
                                   << "vSP -0.010 °C";
    // 0x7FBC is 32700 and still positive, but 0x7FBD (32701) already reads as 32701 - 65536 =
    // -32835, so the positive range ends at 32700, not 32767.
    QTest::newRow("largest positive") << "{S007FBC"
                                      << "vSP 327.000 °C";
    QTest::newRow("first negative") << "{S007FBD"
                                    << "vSP -328.350 °C";
    QTest::newRow("lower-case value digits") << "{S000a28"
                                             << "vSP 26.000 °C";
    QTest::newRow("internal temperature") << "{S0108FC"
                                          << "vTI 23.000 °C";
    // Eight value digits are thousandths: 0x00006590 is 26000, again 26.000.
    QTest::newRow("extended") << "{S0000006590"
                              << "vSP 26.000 °C";
    QTest::newRow("extended negative") << "{S00FFFFF060"
                                       << "vSP -4.000 °C";
    // 0x0007A121 is 500001, above the positive limit, so it is taken as 500001 - 2^32 =
    // -4294467295 thousandths.
    QTest::newRow("extended past 500000") << "{S000007A121"
                                          << "vSP -4294467.295 °C";
    QTest::newRow("fill level") << "{S0F01F9"
                                << "vNiv 50.500 %";
    // Flow is in tenths in the short form (0x64 = 100, 10.0) but thousandths in the extended form
    // (0x2710 = 10000), so the scale depends on both variable and form.
    QTest::newRow("flow, standard LSB") << "{S4D0064"
                                        << "vFluidFlow 10.000 l/min";
    QTest::newRow("flow, extended LSB") << "{S4D00002710"
                                        << "vFluidFlow 10.000 l/min";
    // The ramp uses the whole 16-bit range in whole seconds: 0x8000 is -32768, with no cut at
    // 32700.
    QTest::newRow("ramp, full two's complement") << "{S598000"
                                                 << "vRampDuration -32768.000 s";
    QTest::newRow("ramp, extended") << "{S59FFFFFFFF"
                                    << "vRampDuration -1.000 s";
    QTest::newRow("power") << "{S04FF38"
                           << "vPow -200.000 W";
    // These codes give no value at all in either form, unlike their neighbours.
    QTest::newRow("does not exist") << "{S007FFF"
                                    << "";
    QTest::newRow("does not exist, extended") << "{S007FFFFFFF"
                                              << "";
    // Variables that are bit sets, have no unit or are missing from the catalogue give nothing,
    // even in a well-formed frame.
    QTest::newRow("set of bits") << "{S0A0005"
                                 << "";
    QTest::newRow("set of bits, extended") << "{S3C00000003"
                                           << "";
    QTest::newRow("no unit") << "{S050003"
                             << "";
    QTest::newRow("serial number, no unit") << "{S1BFFFF"
                                            << "";
    QTest::newRow("not in the catalogue") << "{S0D1234"
                                          << "";
    // Address digits must be upper case, while value digits may be lower case, as the earlier row
    // shows.
    QTest::newRow("lower-case address") << "{S0f01F9"
                                        << "";
    QTest::newRow("not hex") << "{SZZ1234"
                             << "";
    QTest::newRow("value not hex") << "{S0012_4"
                                   << "";
    // Any character after the frame, even a blank, rejects it, as do six value digits, which match
    // neither the four- nor the eight-digit form.
    QTest::newRow("more after the frame") << "{S000A28 "
                                          << "";
    QTest::newRow("six digits") << "{S000A2812"
                                << "";
    // Only answers ({S) carry values; master frames and requests of stars do not.
    QTest::newRow("master frame") << "{M000A28"
                                  << "";
    QTest::newRow("request") << "{S00****"
                             << "";
    // PP answers are name, blank, sign and five digits: +02500 is 2500 hundredths, 25.000.
    QTest::newRow("PP setpoint") << "SP +02500"
                                 << "SP 25.000 °C";
    QTest::newRow("PP negative") << "SP -00400"
                                 << "SP -4.000 °C";
    QTest::newRow("PP second setpoint") << "SP2 +01000"
                                        << "SP2 10.000 °C";
    QTest::newRow("PP process temperature") << "TE -00150"
                                            << "TE -1.500 °C";
    QTest::newRow("telegram") << "TI +02350"
                              << "TI 23.500 °C";
    // WD1 is read in whole seconds, +00030 giving 30.000 s, so the scale of PP answers differs by
    // name.
    QTest::newRow("PP watchdog") << "WD1 +00030"
                                 << "WD1 30.000 s";
    QTest::newRow("PP switch, no unit") << "TM +00001"
                                        << "";
    // Four digits, a sign character after the name, a bare request or an unknown name each give no
    // value.
    QTest::newRow("PP four digits") << "SP +2500"
                                    << "";
    QTest::newRow("PP with sign character") << "SP@ +02500"
                                            << "";
    QTest::newRow("PP request") << "SP?"
                                << "";
    QTest::newRow("unknown command string") << "XY +02500"
                                            << "";
    // LAI frames, starting with '[', never give a value.
    QTest::newRow("LAI answer") << "[S01G0D1025F0A7"
                                << "";
    QTest::newRow("LAI verify") << "[S01V07CC"
                                << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestLogValues::answerValues()
{
    QFETCH(QString, answer);
    QFETCH(QString, expected);
    const std::optional<AnswerValue> value = answer_value(answer);
    // A missing value becomes an empty string so that both outcomes compare as text against the
    // expected column.
    const QString got = value ? QStringLiteral("%1 %2 %3")
                                    .arg(value->variable)
                                    .arg(value->value, 0, 'f', 3)
                                    .arg(value->unit)
                              : QString();
    QCOMPARE(got, expected);
}

void TestLogValues::commandKinds_data()
{
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("kind");
    // PB frames are a read when the value digits are all stars and a write otherwise, in both the
    // short and the extended length.
    QTest::newRow("PB request") << "{M00****"
                                << "PB read";
    QTest::newRow("PB extended request") << "{M00********"
                                         << "PB read";
    QTest::newRow("PB write") << "{M000A28"
                              << "PB write";
    QTest::newRow("PB extended write") << "{M00FFFFF060"
                                       << "PB write";
    // An LAI kind adds the letter after the two address digits; a frame too short to have one
    // stays plain "LAI".
    QTest::newRow("LAI verify") << "[M01V07C6"
                                << "LAI V";
    QTest::newRow("LAI general request") << "[M01G0D******C0"
                                         << "LAI G";
    QTest::newRow("LAI too short") << "[M0"
                                   << "LAI";
    // A PP kind keeps the command string with its trailing sign character (?, @, &, !), up to the
    // blank before any value.
    QTest::newRow("PP request") << "SP?"
                                << "PP SP?";
    QTest::newRow("PP write with echo") << "SP@ +03000"
                                        << "PP SP@";
    QTest::newRow("PP longer string") << "SP2@ +01000"
                                      << "PP SP2@";
    QTest::newRow("PP silent store") << "SP& +02500"
                                     << "PP SP&";
    QTest::newRow("PP without sign character") << "KL +00001"
                                               << "PP KL";
    QTest::newRow("PP contact release") << "PKRS! +00001"
                                        << "PP PKRS!";
    QTest::newRow("PP contact") << "PK?"
                                << "PP PK?";
    QTest::newRow("telegram request") << "TI?"
                                      << "PP TI?";
    QTest::newRow("unknown") << "hello"
                             << "other";
    // A known name with neither a request sign nor a value is not taken as a PP command.
    QTest::newRow("command string alone") << "SP"
                                          << "other";
}

void TestLogValues::commandKinds()
{
    QFETCH(QString, frame);
    QFETCH(QString, kind);
    QCOMPARE(command_kind(frame), kind);
}

void TestLogValues::stampedLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected"); // "sent|received seconds text", or empty

    // The time field needs exactly three decimals and a following blank; the text after "received:
    // " is kept as it is, a leading blank or nothing included.
    QTest::newRow("sent") << "1.500       sent:     {M00****"
                          << "sent 1.500 {M00****";
    QTest::newRow("received") << "1.542       received: {S0009C4"
                              << "received 1.542 {S0009C4";
    QTest::newRow("long time field") << "12345678.123  sent:     TI?"
                                     << "sent 12345678.123 TI?";
    QTest::newRow("negative time") << "-0.005      received: x"
                                   << "received -0.005 x";
    QTest::newRow("answer starting with a blank") << "2.000       received:  SP +02500"
                                                  << "received 2.000  SP +02500";
    QTest::newRow("empty answer") << "2.000       received: "
                                  << "received 2.000 ";
    // Lines with two decimals, no blank, or a number followed by other words are rejected, so
    // script output such as "took 1.234 s" is not read as a log line.
    QTest::newRow("two decimals") << "1.50        sent:     TI?"
                                  << "";
    QTest::newRow("no blank") << "1.500sent:     TI?"
                              << "";
    QTest::newRow("script text") << "took 1.234 s"
                                 << "";
    QTest::newRow("number then text") << "1.234 s"
                                      << "";
    QTest::newRow("message") << "timeout occurred"
                             << "";
}

void TestLogValues::stampedLines()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    const std::optional<StampedLine> stamped = parse_stamped_line(line);
    QString got;
    if (stamped)
        got = QStringLiteral("%1 %2 %3")
                  .arg(stamped->kind == StampedLine::Sent ? "sent" : "received")
                  .arg(stamped->seconds, 0, 'f', 3)
                  .arg(stamped->text);
    QCOMPARE(got, expected);
}

void TestLogValues::seriesFromLog_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<QStringList>("expected");

    // Points are stamped at the answer's time, 1.542, not at the command's.
    QTest::newRow("PB exchange") << sent(1.5, "{M00****") + received(1.542, "{S0009C4")
                                 << QStringList{"1.542 vSP 25.000 °C"};
    // Of six answers only three give values; the extended 01 answer also lands in vTI, since
    // 0xFFFFF060 is -4000 thousandths.
    QTest::newRow("PB forms and values")
        << sent(1, "{M01****") + received(1.02, "{S0108FC") + sent(2, "{M01********") +
               received(2.02, "{S01FFFFF060") + sent(3, "{M0F****") + received(3.01, "{S0F01F9") +
               sent(4, "{M0A****") + received(4.01, "{S0A0005") + sent(5, "{M0D****") +
               received(5.01, "{S0D7FFF") + sent(6, "{M05****") + received(6.01, "{S050003")
        << QStringList{"1.020 vTI 23.000 °C", "2.020 vTI -4.000 °C", "3.010 vNiv 50.500 %"};
    // A written value counts once it is echoed, stamped at the echo.
    QTest::newRow("written value echoed")
        << sent(1, "{M000A28") + received(1.03, "{S000A28") << QStringList{"1.030 vSP 26.000 °C"};
    // The unasked TI telegram is charted; TM has no unit and gives no point; the SP@ echo does.
    QTest::newRow("PP answers and telegrams")
        << sent(1, "SP?") + received(1.01, "SP +02500") + received(1.5, "TI +02350") +
               sent(2, "TM?") + received(2.01, "TM +00001") + sent(3, "SP@ -00400") +
               received(3.01, "SP -00400")
        << QStringList{"1.010 SP 25.000 °C", "1.500 TI 23.500 °C", "3.010 SP -4.000 °C"};
    QTest::newRow("LAI lines carry no value")
        << sent(1, "[M01G0D******C0") + received(1.02, "[S01G0D1025F0A7") + sent(2, "[M01V07C6") +
               received(2.02, "[S01V07CC")
        << QStringList{};
    // Unstamped lines, the header block and script output among them, are skipped without breaking
    // the series.
    QTest::newRow("messages and script output between")
        << QStringLiteral("\ninterface opened:\nethernet\ntimeout: 1.0\nhost: 127.0.0.1:8101\n\n") +
               sent(0.5, "{M01****") + received(0.52, "{S0109C4") +
               QStringLiteral("took 1.234 s\n") + received(0.9, "TI +02400")
        << QStringList{"0.520 vTI 25.000 °C", "0.900 TI 24.000 °C"};
    // An answer earlier than its command is taken as relative to it: 5 + 0.042 = 5.042.
    QTest::newRow("saved relative log: answers at their arrival")
        << sent(5, "{M01****") + received(0.042, "{S0109C4") + received(5.5, "TI +02400")
        << QStringList{"5.042 vTI 25.000 °C", "5.500 TI 24.000 °C"};
    // The blank lines and the clock falling back to 0.2 count as a restart; later times are
    // shifted by the last chart time 10.02, so 0.22 becomes 10.24.
    QTest::newRow("clock restart continues the chart")
        << sent(10, "{M01****") + received(10.02, "{S0109C4") + QStringLiteral("\n\n") +
               sent(0.2, "{M01****") + received(0.22, "{S0108FC")
        << QStringList{"10.020 vTI 25.000 °C", "10.240 vTI 23.000 °C"};
    // A small step back is not a restart; the later point is held at the previous time, so both
    // sit at 3.000.
    QTest::newRow("small step back held")
        << received(3.0, "TI +02400") + received(2.9, "TI +02500")
        << QStringList{"3.000 TI 24.000 °C", "3.000 TI 25.000 °C"};
    // A sent line ending in a lone \r still lets the next line be read.
    QTest::newRow("LAI line without its line end")
        << QStringLiteral("1.000       sent:     [M01G0DX\r") + received(1.01, "{S0109C4")
        << QStringList{"1.010 vTI 25.000 °C"};
}

void TestLogValues::seriesFromLog()
{
    QFETCH(QString, log);
    QFETCH(QStringList, expected);
    QCOMPARE(points(read(log)), expected);
}

void TestLogValues::liveLogUsesArrivalAndResponseTimes()
{
    FakeClock clock;
    // Log time counts from here, so the command below is at 1.5 and the telegram at 1.55.
    CommLog log(clock.function());
    clock.now += 1.5;
    log.write_log(QStringLiteral("{M01****\r\n"), std::nullopt);
    clock.now += 0.05;
    log.write_log(std::nullopt, QStringLiteral("TI +02350\r\n"));
    clock.now += 0.05;
    // The link's own response time wins over the clock.
    log.write_log(std::nullopt, QStringLiteral("{S0109C4\r\n"), 0.0427);
    // Restarts the log's clock; the chart goes on from its last time, 1.55.
    log.reset_time();
    clock.now += 0.25;
    log.write_log(QStringLiteral("{M01****\r\n"), std::nullopt);
    // This answer is 0.008 after the command at log time 0.25, so 0.258 in log time and 1.808 on
    // the chart.
    log.write_log(std::nullopt, QStringLiteral("{S0108FC\r\n"), 0.008);

    LogValues values;
    values.update(log);
    // The answer's arrival, a little before the telegram logged while it
    // was awaited, is held at the telegram's time.
    QCOMPARE(points(values),
             (QStringList{"1.550 TI 23.500 °C", "1.550 vTI 25.000 °C", "1.808 vTI 23.000 °C"}));
    const std::vector<ResponseSummary> rows = values.response_times();
    // Both commands are PB reads and both were answered.
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(rows[0].kind, QStringLiteral("PB read"));
    QCOMPARE(rows[0].count, 2);
    QCOMPARE(rows[0].answered, 2);
    QCOMPARE(rows[0].min, 0.008);
    // 0.0427 was given but 0.043 is expected, so recorded response times are rounded to the
    // millisecond.
    QCOMPARE(rows[0].max, 0.043);
    // The restart is marked, and chart time maps back to the log's time.
    QCOMPARE(values.restarts().size(), std::size_t(1));
    // The mark sits at the chart offset 1.55 plus the first log time after the reset, 0.25.
    QCOMPARE(values.restarts().front(), 1.55 + 0.25);
    // 1.808 - 1.55 = 0.258; a time before the restart, such as 1.2, maps to itself.
    QCOMPARE(values.log_time(1.808), 0.258);
    QCOMPARE(values.log_time(1.2), 1.2);
}

void TestLogValues::statistics()
{
    const QString log =
        sent(0, "{M00****") + received(0.010, "{S0009C4") + // PB read 10 ms
        sent(1, "{M01****") + received(1.020, "{S0109C4") + // PB read 20 ms
        // A telegram while the answer is awaited is no answer.
        sent(2, "{M00****") + received(2.005, "TI +02350") + received(2.030, "{S0009C4") +
        // A timeout; the late answer drained before the next command is none.
        sent(3, "{M01****") + QStringLiteral("timeout occurred\n") + received(4.1, "{S0109C4") + //
        sent(5, "{M000A28") + received(5.040, "{S000A28") +   // PB write 40 ms
        sent(6, "[M01V07C6") + received(6.015, "[S01V07CC") + // LAI V 15 ms
        sent(7, "SP?") + received(7.012, "SP +02500") +       // PP SP? 12 ms
        sent(8, "SP& +02500") + QStringLiteral("timeout occurred\n") +
        // Asked for, the telegram's form is the answer.
        sent(9, "TI?") + received(9.008, "TI +02350") +
        // A lost link ends the wait without a timeout.
        sent(10, "{M00****") + QStringLiteral("the connection has been reseted\n") +
        received(10.5, "{S0009C4") +
        // The late answer of another command, logged while this one waits.
        sent(11, "SP?") + received(11.3, "{S0109C4") + received(11.4, "SP +02500");

    const std::vector<ResponseSummary> rows = read(log).response_times();
    QStringList kinds;
    for (const ResponseSummary &r : rows)
        kinds << r.kind;
    // PP SP& is expected before PP SP? although SP? is sent first, so the rows are not in order of
    // first use.
    QCOMPARE(kinds, (QStringList{"PB read", "PB write", "LAI V", "PP SP&", "PP SP?", "PP TI?"}));

    // Counts are compared exactly and times rounded to whole milliseconds, so rounding noise in
    // the logged times cannot fail the check.
    const auto check = [&rows](const char *kind, qint64 count, qint64 answered, qint64 timeouts,
                               std::array<int, 4> ms) {
        const ResponseSummary *r = row(rows, QString::fromLatin1(kind));
        QVERIFY2(r, kind);
        QCOMPARE(r->count, count);
        QCOMPARE(r->answered, answered);
        QCOMPARE(r->timeouts, timeouts);
        const std::array<int, 4> got = {
            int(std::lround(r->min * 1000)), int(std::lround(r->median * 1000)),
            int(std::lround(r->p95 * 1000)), int(std::lround(r->max * 1000))};
        QVERIFY2(got == ms, kind);
    };
    // PB read is sent at 0, 1, 2, 3 and 10, so count 5. The answers take 10, 20 and 30 ms, the
    // telegram at 2.005 being skipped. The send at 3 times out, and the lost link at 10 is neither
    // answered nor a timeout. Median 20; 95 % is the ceil(0.95*3) = 3rd value, 30.
    check("PB read", 5, 3, 1, {10, 20, 30, 30});
    check("PB write", 1, 1, 0, {40, 40, 40, 40});
    check("LAI V", 1, 1, 0, {15, 15, 15, 15});
    // At 11 the PB-form answer at 11.3 is skipped and SP +02500 at 11.4 counts, 400 ms; the median
    // of 12 and 400 is their mean, 206.
    check("PP SP?", 2, 2, 0, {12, 206, 400, 400});
    // With no answer all four times read 0 here; the table shows them as "-".
    check("PP SP&", 1, 0, 1, {0, 0, 0, 0});
    check("PP TI?", 1, 1, 0, {8, 8, 8, 8});
}

void TestLogValues::percentilesAreNearestRank()
{
    // Twenty answers of 1 ms to 20 ms, logged in a shuffled order.
    QString log;
    std::vector<int> order(20);
    std::iota(order.begin(), order.end(), 1);
    // A fixed seed makes the log the same on each run; the expected figures depend only on the set
    // of times, not their order.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    double t = 0;
    for (const int ms : order) {
        // Commands are 1 s apart, so each answer arrives before the next command.
        log += sent(t, "LL?") + received(t + ms / 1000.0, "LL +00000");
        t += 1;
    }
    const std::vector<ResponseSummary> rows = read(log).response_times();
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(rows[0].answered, 20);
    QCOMPARE(std::lround(rows[0].min * 1000), 1);
    // The median of twenty is the mean of the 10th and 11th values, exactly 10.5, so it is
    // compared unrounded.
    QCOMPARE(rows[0].median * 1000, 10.5);
    // Nearest rank takes the ceil(0.95*20) = 19th smallest, 19 ms, not an interpolated value.
    QCOMPARE(std::lround(rows[0].p95 * 1000), 19);
    QCOMPARE(std::lround(rows[0].max * 1000), 20);
}

void TestLogValues::medianIsTheMiddle_data()
{
    QTest::addColumn<QList<int>>("times");
    QTest::addColumn<double>("median");
    QTest::addColumn<QString>("shown");
    QTest::newRow("one") << QList<int>{40} << 40.0 << "40";
    QTest::newRow("odd") << QList<int>{50, 40, 45} << 45.0 << "45";
    // With an even count the mean of the two middle values, (42 + 45) / 2 = 43.5, keeps its
    // decimal in the text, while a whole mean such as 20 is shown without one.
    QTest::newRow("even") << QList<int>{40, 42, 45, 50} << 43.5 << "43.5";
    QTest::newRow("even, shuffled") << QList<int>{50, 45, 40, 42} << 43.5 << "43.5";
    QTest::newRow("even, whole mean") << QList<int>{10, 30} << 20.0 << "20";
}

void TestLogValues::medianIsTheMiddle()
{
    QFETCH(QList<int>, times);
    QFETCH(double, median);
    QFETCH(QString, shown);
    QString log;
    double t = 0;
    for (const int ms : times) {
        log += sent(t, "TI?") + received(t + ms / 1000.0, "TI +02000");
        t += 1;
    }
    const std::vector<ResponseSummary> rows = read(log).response_times();
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(rows[0].median * 1000, median);
    QCOMPARE(response_ms_text(rows[0].median), shown);
    // The table must hold the same text as response_ms_text, with a blank on each side.
    QVERIFY(response_table_text(rows).contains(QLatin1Char(' ') + shown + QLatin1Char(' ')));
}

void TestLogValues::statisticsText()
{
    // Columns are right-aligned under the header, and a row without answers shows "-" in every
    // time column.
    const QString log = sent(0, "{M00****") + received(0.010, "{S0009C4") + sent(1, "SP& +02500") +
                        QStringLiteral("timeout occurred\n");
    QCOMPARE(
        response_table_text(read(log).response_times()),
        QStringLiteral("command  count  answered  timeouts  min ms  median ms  95 % ms  max ms\n"
                       "PB read      1         1         0      10         10       10      10\n"
                       "PP SP&       1         0         1       -          -        -       -\n"));
}

void TestLogValues::incrementalEqualsWhole()
{
    // A log written in pieces cut anywhere, read after each piece with a
    // small budget, gives what one read of the whole log gives.
    QString text;
    // Seed 11 fixes both the log and the later cut points.
    QRandomGenerator random(11);
    double t = 0;
    for (int i = 0; i < 300; ++i) {
        // Gaps of 0.100 to 0.199 s keep the time rising.
        t += 0.1 + random.bounded(100) / 1000.0;
        switch (random.bounded(5)) {
        case 0:
            // bounded(1, 9) yields 1 to 8, so answers come 10 to 80 ms after the command.
            text += sent(t, "{M01****") + received(t + 0.01 * random.bounded(1, 9), "{S0109C4");
            break;
        case 1:
            text += received(t, "TI +02350");
            break;
        case 2:
            text += sent(t, "[M01V07C6") + received(t + 0.02, "[S01V07CC");
            break;
        case 3:
            text += sent(t, "SP?") + QStringLiteral("timeout occurred\n");
            break;
        default:
            text += sent(t, "{M0F********") + received(t + 0.03, "{S0F000001F9");
        }
    }

    CommLog whole;
    // The whole text arrives at once and is read with a single update.
    whole.append_text(text);
    LogValues expected;
    expected.update(whole);

    CommLog growing;
    LogValues values;
    qsizetype at = 0;
    while (at < text.size()) {
        // Pieces of 1 to 39 characters, clipped at the end, so cuts fall inside lines and frames
        // as well as between them.
        const qsizetype piece = std::min<qsizetype>(text.size() - at, random.bounded(1, 40));
        growing.append_text(text.mid(at, piece));
        at += piece;
        // A budget of 3 makes reading lag behind the text, so each update must resume where the
        // last one stopped.
        values.update(growing, 3);
    }
    // Drains the lines still unread once all the text is in.
    while (values.lines_behind(growing) > 0)
        values.update(growing, 3);
    QCOMPARE(values.lines_read(), expected.lines_read());
    QCOMPARE(points(values), points(expected));
    QCOMPARE(response_table_text(values.response_times()),
             response_table_text(expected.response_times()));
    // Guards against both sides being empty, which would make the comparisons above pass
    // trivially.
    QVERIFY(!points(values).isEmpty());
}

void TestLogValues::replacedLogStartsOver()
{
    CommLog log;
    log.append_text(sent(1, "{M01****") + received(1.01, "{S0109C4"));
    LogValues values;
    // update reports true when it took in something new.
    QVERIFY(values.update(log));
    QCOMPARE(points(values), QStringList{"1.010 vTI 25.000 °C"});
    // Nothing new was appended, so the second update reports no change.
    QVERIFY(!values.update(log));

    log.clear();
    // Clearing the log counts as a change and drops all series and response rows.
    QVERIFY(values.update(log));
    QVERIFY(values.series().empty());
    QVERIFY(values.response_times().empty());

    // After a replace, only the new text's values appear.
    log.replace(received(2, "TI +02000") + QStringLiteral("\n\n"));
    QVERIFY(values.update(log));
    QCOMPARE(points(values), QStringList{"2.000 TI 20.000 °C"});
}

void TestLogValues::decimation_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<int>("columns");

    // Each column spans (to - from) / columns of time, here 10 s.
    QTest::newRow("ten points a column") << 1000 << 0.0 << 1000.0 << 100;
    QTest::newRow("many points a column") << 100000 << 0.0 << 1000.0 << 37;
    QTest::newRow("part of the range") << 100000 << 250.5 << 600.25 << 300;
    QTest::newRow("fewer points than columns") << 50 << 0.0 << 1000.0 << 800;
    QTest::newRow("one column") << 500 << 0.0 << 1000.0 << 1;
    // Ranges lying partly or wholly outside the points give few or no columns.
    QTest::newRow("range past the points") << 100 << 900.0 << 2000.0 << 50;
    QTest::newRow("range before the points") << 100 << -50.0 << -1.0 << 50;
}

void TestLogValues::decimation()
{
    QFETCH(int, count);
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(int, columns);

    // Times with repeats and uneven gaps; values with lone spikes.
    QRandomGenerator random(quint32(count + columns));
    std::vector<double> times, values;
    double t = 0;
    // One step in five keeps the same time; the others add up to 2000/count, on average
    // 1000/count, so the times span about 800.
    for (int i = 0; i < count; ++i) {
        if (random.bounded(5) != 0)
            t += random.bounded(2.0 * 1000.0 / count);
        times.push_back(t);
        double v = std::sin(i / 50.0) * 10;
        // About one point in 200 gets a ±500 spike, which min and max must keep even where first
        // and last miss it.
        if (random.bounded(200) == 0)
            v += random.bounded(2) ? 500 : -500;
        values.push_back(v);
    }

    // The reference: every point sorted into its column by hand.
    std::map<int, DecimatedColumn> reference;
    for (std::size_t i = 0; i < times.size(); ++i) {
        // Both ends of the range are inclusive.
        if (times[i] < from || times[i] > to)
            continue;
        // With from 0, to 1000 and 100 columns, t = 999.9 gives column 99, and t = 1000 gives 100,
        // clamped to 99, so the end point joins the last column.
        const int c = std::min(columns - 1, int((times[i] - from) * columns / (to - from)));
        auto it = reference.find(c);
        if (it == reference.end()) {
            // The first point of a column sets first, last, min and max alike.
            reference[c] = {c, values[i], values[i], values[i], values[i]};
            continue;
        }
        it->second.last = values[i];
        it->second.min = std::min(it->second.min, values[i]);
        it->second.max = std::max(it->second.max, values[i]);
    }

    const std::vector<DecimatedColumn> got = decimate(times, values, from, to, columns);
    // Only columns holding points appear, in column order, as the map sorts its keys.
    QCOMPARE(got.size(), reference.size());
    auto it = reference.begin();
    for (const DecimatedColumn &c : got) {
        QCOMPARE(c.column, it->first);
        QCOMPARE(c.first, it->second.first);
        QCOMPARE(c.last, it->second.last);
        QCOMPARE(c.min, it->second.min);
        QCOMPARE(c.max, it->second.max);
        ++it;
    }
    QVERIFY(got.size() <= std::size_t(columns));

    // The compact column (times to the millisecond, values in steps) gives
    // the columns of the same points kept whole, from its block summaries.
    PointColumn column;
    std::vector<double> keptTimes, keptValues;
    for (std::size_t i = 0; i < times.size(); ++i) {
        // Values are kept as whole steps of 0.01 and times to the millisecond; the kept vectors
        // hold the same rounding, so both decimations see identical numbers.
        const qint64 steps = std::llround(values[i] * 100);
        column.push(times[i], steps, 0.01);
        keptTimes.push_back(double(std::llround(times[i] * 1000)) / 1000.0);
        keptValues.push_back(double(steps) * 0.01);
        // Exact comparison: the column gives back the rounded numbers unchanged.
        QCOMPARE(column.time(i), keptTimes.back());
        QCOMPARE(column.value(i), keptValues.back());
    }
    const std::vector<DecimatedColumn> kept = decimate(keptTimes, keptValues, from, to, columns);
    // Decimating the column works from its block summaries and must match plain decimation of the
    // kept points, field for field.
    const std::vector<DecimatedColumn> fromColumn = decimate(column, from, to, columns);
    QCOMPARE(fromColumn.size(), kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        QCOMPARE(fromColumn[i].column, kept[i].column);
        QCOMPARE(fromColumn[i].first, kept[i].first);
        QCOMPARE(fromColumn[i].last, kept[i].last);
        QCOMPARE(fromColumn[i].min, kept[i].min);
        QCOMPARE(fromColumn[i].max, kept[i].max);
    }
}

// Defines main with a QCoreApplication and runs each private slot as a test; the member
// definitions after it are unaffected.
QTEST_GUILESS_MAIN(TestLogValues)
void TestLogValues::commandedSeries()
{
    // What the operator sets holds until set again; what is measured is not.
    const LogValues values =
        read(sent(1, "{M00****") + received(1.01, "{S0009C4") + sent(2, "{M01****") +
             received(2.01, "{S0107D0") + sent(3, "SP?") + received(3.01, "SP +02500") +
             received(3.5, "TI +02350") + sent(4, "WD1?") + received(4.01, "WD1 +00010") +
             sent(5, "LH?") + received(5.01, "LH +04000") + received(5.5, "TE +02000"));
    QStringList kinds;
    for (const Series &series : values.series())
        kinds << series.variable +
                     (series.commanded ? QStringLiteral(" steps") : QStringLiteral(" line"));
    QCOMPARE(kinds, (QStringList{"vSP steps", "vTI line", "SP steps", "TI line", "WD1 steps",
                                 "LH steps", "TE line"}));
}

void TestLogValues::drawnValue_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<double>("at");
    QTest::addColumn<QString>("expected"); // "variable value", or "variable -" for none

    // A setpoint written at 20.7 s and at 161 s: it stands at 30 °C until
    // the second, which is what the chart draws and reads.
    const QString setpoint = received(20.7, "SP +03000") + received(161, "SP +04000");
    // Before a series' first point there is no value.
    QTest::newRow("setpoint before") << setpoint << 10.0 << "SP -";
    QTest::newRow("setpoint at") << setpoint << 20.7 << "SP 30.000";
    QTest::newRow("setpoint holds") << setpoint << 144.7 << "SP 30.000";
    QTest::newRow("setpoint steps") << setpoint << 161.0 << "SP 40.000";
    QTest::newRow("setpoint after") << setpoint << 500.0 << "SP 40.000";

    // A measured temperature runs straight from reading to reading.
    const QString measured = received(10, "TI +02000") + received(20, "TI +03000");
    QTest::newRow("measured before") << measured << 5.0 << "TI -";
    QTest::newRow("measured at") << measured << 10.0 << "TI 20.000";
    QTest::newRow("measured between") << measured << 12.5 << "TI 22.500";
    QTest::newRow("measured at next") << measured << 20.0 << "TI 30.000";
    // After the last reading its value holds.
    QTest::newRow("measured after") << measured << 30.0 << "TI 30.000";

    // No line joins readings across a restart of the log's clock: the
    // value before it holds up to the next reading (at 20.5 s chart time).
    const QString restarted = received(10, "TI +02000") + received(20, "TI +03000") +
                              QStringLiteral("\ninterface opened:\n\n") +
                              received(0.5, "TI +01000") + received(1.5, "TI +01200");
    // 20.4 lies between 20 and 20.5 but across the restart, so the value is held at 30 rather than
    // interpolated.
    QTest::newRow("restart holds") << restarted << 20.4 << "TI 30.000";
    QTest::newRow("restart next") << restarted << 20.5 << "TI 10.000";
    QTest::newRow("after restart line") << restarted << 21.0 << "TI 11.000";
}

void TestLogValues::drawnValue()
{
    QFETCH(QString, log);
    QFETCH(double, at);
    QFETCH(QString, expected);
    const LogValues values = read(log);
    // Each log in this table holds exactly one series.
    QCOMPARE(values.series().size(), std::size_t(1));
    const Series &series = values.series().front();
    // The restarts are passed so that no line is drawn across one.
    const std::optional<double> v = drawn_value(series, at, values.restarts());
    QCOMPARE(series.variable + QLatin1Char(' ') +
                 (v ? QString::number(*v, 'f', 3) : QStringLiteral("-")),
             expected);
}

#include "tst_log_values.moc"
