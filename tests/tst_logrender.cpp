/*
 * Unit tests for the log renderer, written with Qt Test: the time field printed as seconds, the LF
 * added after LAI frames, byte literals in the style of Python's repr(), the whole-view and
 * line-by-line renderers, clock fields and time-of-day lines, and the byte-to-text escaping that
 * lets a log of raw bytes be stored as UTF-8 and read back byte for byte. Each data-driven check
 * has a `_data` slot that fills a table; Qt Test then runs the matching slot once per row,
 * fetching the columns with QFETCH. The whole-view renderer and the line renderer are checked
 * against each other on random buffers. Raw, hex and entry tests check that no byte is lost or
 * added on the way from wire to log and back.
 */
#include "log/byte_text.h"
#include "log/line_index.h"
#include "log/logrender.h"
#include "protocol/plain_value.h"
#include "reference_render.h"

#include <QRandomGenerator>

#include <QtTest>

// Private slots are run by Qt Test in declaration order; a slot named X_data supplies the rows for
// the slot X and is not run as a test itself.
class TestLogRender : public QObject
{
    Q_OBJECT

private slots:
    void timeField_data();
    void timeField();
    void timeFieldRoundsAsPrintf();
    void laiLineEnding_data();
    void laiLineEnding();
    void byteLiteral_data();
    void byteLiteral();
    void render_data();
    void render();
    void stripTimestamps_data();
    void stripTimestamps();
    void plainValueHook();
    void timeFieldStaysInItsLine();
    void lineByLineEqualsWhole();
    void clockField_data();
    void clockField();
    void clockFieldRefused_data();
    void clockFieldRefused();
    void clockFieldEveryCharacter();
    void timeOfDayLine_data();
    void timeOfDayLine();
    void bytesAsLogText_data();
    void bytesAsLogText();
    void escapeFoundAtEveryPlace();
    void logTextCheck_data();
    void logTextCheck();
    void entriesOfBytes();
    void bytesOfALine_data();
    void bytesOfALine();
    void entryBytesBack_data();
    void entryBytesBack();
};

void TestLogRender::timeField_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("padded") << 1.5 << "1.500     ";
    QTest::newRow("zero") << 0.0 << "0.000     ";
    // "123456.000" is exactly ten characters long, so no blanks are added.
    QTest::newRow("exactly ten") << 123456.0 << "123456.000";
    QTest::newRow("longer is not cut") << 12345678.1234 << "12345678.123";
    QTest::newRow("negative keeps sign") << -0.25 << "-0.250    ";
    // 2.0015 is stored a little above the half, 1.0005 a little below: the
    // exact binary value decides.
    QTest::newRow("exact value rounds up") << 2.0015 << "2.002     ";
    QTest::newRow("exact value rounds down") << 1.0005 << "1.000     ";
}

// Compares the formatter's text for each row's seconds with the expected field.
void TestLogRender::timeField()
{
    QFETCH(double, seconds);
    QFETCH(QString, expected);
    QCOMPARE(format_time_field(seconds), expected);
}

// Checks the formatter against snprintf's "%-10.3f" on a large set of values, so rounding of
// halves follows the exact binary value just as printf does, not a decimal reading of it.
void TestLogRender::timeFieldRoundsAsPrintf()
{
    // Times near every kind of rounding: whole thousandths, halves and their
    // neighbours, and anything up to past a hundred days.
    QRandomGenerator random(20261217);
    // Fixed cases: values just at a half thousandth, small and large, plus whole values of several
    // million seconds.
    std::vector<double> times{0.0005, 0.0015, 0.0625, 7999.9995, 7999999.9995, 8e6, 9e6 + 0.0005};
    for (int i = 0; i < 100000; ++i) {
        // A random count of thousandths below 1e9, so the times built from it run up to just under
        // a million seconds.
        const double thousandths = double(random.bounded(1000000000));
        // For each random count, the exact thousandth, the half between it and the next, and the
        // doubles just below and just above that half (nextafter toward 0 and toward 1e9) land on
        // every side of a rounding boundary.
        times.push_back(thousandths / 1000);
        times.push_back((thousandths + 0.5) / 1000);
        times.push_back(std::nextafter((thousandths + 0.5) / 1000, 0.0));
        times.push_back(std::nextafter((thousandths + 0.5) / 1000, 1e9));
        // A uniform random time below ten thousand seconds, covering ordinary values with
        // arbitrary low bits.
        times.push_back(random.generateDouble() * 1e4);
    }
    for (const double t : times) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%-10.3f", t);
        // On a mismatch, the failure message prints t with 17 significant digits so that the exact
        // double that rounded differently can be seen.
        if (format_time_field(t) != QLatin1String(expected))
            QFAIL(qPrintable(QStringLiteral("%1 became \"%2\", not \"%3\"")
                                 .arg(t, 0, 'g', 17)
                                 .arg(format_time_field(t), QLatin1String(expected))));
    }
}

// The rows show which CR gets an LF: only a line starting with "[" whose last two characters
// before the CR are upper-case hex digits. A lower-case digit, a non-hex character, a CR LF
// ending, no CR at all, or a "[" on an earlier line leaves the text as it is.
void TestLogRender::laiLineEnding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("lai frame") << "[M01V07C6\r"
                               << "[M01V07C6\r\n";
    QTest::newRow("lai answer") << "[S01V07CC\r"
                                << "[S01V07CC\r\n";
    QTest::newRow("not hex before CR") << "[M01G0DX\r"
                                       << "[M01G0DX\r";
    QTest::newRow("lower-case hex") << "[M01V07c6\r"
                                    << "[M01V07c6\r";
    QTest::newRow("pb frame") << "{M00****\r\n"
                              << "{M00****\r\n";
    QTest::newRow("pp command") << "SP?\r\n"
                                << "SP?\r\n";
    QTest::newRow("no CR at all") << "[M01V07C6"
                                  << "[M01V07C6";
    QTest::newRow("bracket on earlier line") << "[x\nAB\r"
                                             << "[x\nAB\r";
}

// Runs each row through lai_line_ending and compares the result.
void TestLogRender::laiLineEnding()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(lai_line_ending(text), expected);
}

// The literal uses single quotes unless the bytes hold an apostrophe and no double quote.
// Backslashes and the apostrophe inside single quotes are escaped.
void TestLogRender::byteLiteral_data()
{
    // Expected texts are what Python's repr() prints for the same bytes.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << QByteArray() << R"(b'')";
    QTest::newRow("plain") << QByteArray("abc") << R"(b'abc')";
    QTest::newRow("apostrophe only") << QByteArray("it's") << R"(b"it's")";
    QTest::newRow("double quote only") << QByteArray("say \"hi\"") << R"(b'say "hi"')";
    // With both quote kinds present, single quotes are kept and the apostrophe is escaped with a
    // backslash.
    QTest::newRow("both quotes") << QByteArray("both ' and \"") << R"(b'both \' and "')";
    QTest::newRow("backslash") << QByteArray("back\\slash") << R"(b'back\\slash')";
    QTest::newRow("tab lf cr") << QByteArray("\t\n\r") << R"(b'\t\n\r')";
    // Control bytes other than tab, LF and CR, DEL, and every byte from 0x80 up are printed as \x
    // followed by two lower-case hex digits.
    QTest::newRow("controls and high bytes")
        << QByteArray("\x00\x1f\x7f\x80\xff", 5) << R"(b'\x00\x1f\x7f\x80\xff')";
    // Non-ASCII characters appear as their UTF-8 bytes, one \x escape per byte.
    QTest::newRow("degree sign") << QString::fromUtf8("\u00b0").toUtf8() << R"(b'\xc2\xb0')";
    QTest::newRow("lai frame") << QByteArray("[M01V07C6\r") << R"(b'[M01V07C6\r')";
    QTest::newRow("pb frame") << QByteArray("{M00****\r\n") << R"(b'{M00****\r\n')";
    QTest::newRow("lone apostrophe") << QByteArray("'") << R"(b"'")";
    QTest::newRow("lone double quote") << QByteArray("\"") << R"(b'"')";
    QTest::newRow("apostrophes around quote") << QByteArray("'\"'") << R"(b'\'"\'')";
}

// Compares byte_literal's output with each row's expected Python-style literal.
void TestLogRender::byteLiteral()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QCOMPARE(byte_literal(bytes), expected);
}

namespace
{
// A small log as the buffers hold it: a PB exchange, an LAI exchange with
// the added LF, a message and a line of script output.
const QString sampleBuffer = QStringLiteral("1.500       sent:     {M00****\r\n"
                                            "1.542       received: {S0009C4\r\n"
                                            "2.000       sent:     [M01V07C6\r\n"
                                            "2.010       received: [S01V07CC\r\n"
                                            "timeout occurred\n"
                                            "took 1.234 s and 2.500 ms\n");
} // namespace

// Columns: the buffer as stored, whether time fields are shown, whether lines are shown as byte
// literals, and the whole expected view.
void TestLogRender::render_data()
{
    QTest::addColumn<QString>("buffer");
    QTest::addColumn<bool>("timestamps");
    QTest::addColumn<bool>("raw");
    QTest::addColumn<QString>("expected");

    // In the normal view every line end becomes a single LF. The CR of a CR LF pair and the LF the
    // log added after an LAI frame's CR both end up as one break.
    QTest::newRow("timestamps") << sampleBuffer << true << false
                                << QStringLiteral("1.500       sent:     {M00****\n"
                                                  "1.542       received: {S0009C4\n"
                                                  "2.000       sent:     [M01V07C6\n"
                                                  "2.010       received: [S01V07CC\n"
                                                  "timeout occurred\n"
                                                  "took 1.234 s and 2.500 ms\n");
    // With timestamps off, the leading time field and its blanks go. So does "1.234 " in the
    // script line, which is followed by "s". "2.500", which is followed by "ms", stays.
    QTest::newRow("no timestamps") << sampleBuffer << false << false
                                   << QStringLiteral("sent:     {M00****\n"
                                                     "received: {S0009C4\n"
                                                     "sent:     [M01V07C6\n"
                                                     "received: [S01V07CC\n"
                                                     "timeout occurred\n"
                                                     "took s and 2.500 ms\n");
    // The raw view shows each buffer line as one literal followed by a newline. LAI lines end in
    // \r' only, because the LF the log added after their CR is not part of the bytes.
    QTest::newRow("raw") << sampleBuffer << true << true
                         << QStringLiteral(R"(b'1.500       sent:     {M00****\r\n')"
                                           "\n"
                                           R"(b'1.542       received: {S0009C4\r\n')"
                                           "\n"
                                           R"(b'2.000       sent:     [M01V07C6\r')"
                                           "\n"
                                           R"(b'2.010       received: [S01V07CC\r')"
                                           "\n"
                                           R"(b'timeout occurred\n')"
                                           "\n"
                                           R"(b'took 1.234 s and 2.500 ms\n')"
                                           "\n");
    // The same stripping of time fields as the plain view, applied before each line is turned into
    // a literal.
    QTest::newRow("raw without timestamps") << sampleBuffer << false << true
                                            << QStringLiteral(R"(b'sent:     {M00****\r\n')"
                                                              "\n"
                                                              R"(b'received: {S0009C4\r\n')"
                                                              "\n"
                                                              R"(b'sent:     [M01V07C6\r')"
                                                              "\n"
                                                              R"(b'received: [S01V07CC\r')"
                                                              "\n"
                                                              R"(b'timeout occurred\n')"
                                                              "\n"
                                                              R"(b'took s and 2.500 ms\n')"
                                                              "\n");
    // An LAI frame without a valid ending keeps its CR inside the buffer
    // line; the view still ends a line there.
    QTest::newRow("lone CR continues buffer line")
        << QStringLiteral("1.000       sent:     [M01G0DX\r2.000       sent:     SP?\r\n") << true
        << false << QStringLiteral("1.000       sent:     [M01G0DX\n2.000       sent:     SP?\n");
    // In raw mode the lone CR does not split the literal: the buffer line runs up to its LF, so
    // both entries share one literal.
    QTest::newRow("lone CR in raw view")
        << QStringLiteral("1.000       sent:     [M01G0DX\r2.000       sent:     SP?\r\n") << true
        << true
        << QStringLiteral(R"(b'1.000       sent:     [M01G0DX\r2.000       sent:     SP?\r\n')"
                          "\n");
    // A last line with no LF is still rendered as its own literal and still followed by a newline
    // in the view.
    QTest::newRow("last line without LF")
        << QStringLiteral("a\nTemporary failure in name resolution.") << true << true
        << QStringLiteral("b'a\\n'\nb'Temporary failure in name resolution.'\n");
    // An empty buffer renders as an empty view, even in raw mode.
    QTest::newRow("empty") << QString() << true << true << QString();
    // A twelve-character time field followed by two blanks is removed just like a ten-character
    // one.
    QTest::newRow("long time field") << QStringLiteral("12345678.123  sent:     TI?\r\n") << false
                                     << false << QStringLiteral("sent:     TI?\n");
    // The quote style is chosen per line: the first line, which holds only an apostrophe, gets
    // double quotes; the second, which holds both kinds, gets single quotes.
    QTest::newRow("quotes in raw") << QStringLiteral("it's\nboth ' and \"\n") << true << true
                                   << QStringLiteral("b\"it's\\n\"\nb'both \\' and \"\\n'\n");
}

// Renders the buffer with the row's options through the reference renderer, then again with
// plainValue set and no decoder passed.
void TestLogRender::render()
{
    QFETCH(QString, buffer);
    QFETCH(bool, timestamps);
    QFETCH(bool, raw);
    QFETCH(QString, expected);
    RenderOptions options;
    options.timestamps = timestamps;
    options.raw = raw;
    QCOMPARE(reference::render_view(buffer, options), expected);
    // Without a decoder attached "plain value" changes nothing.
    options.plainValue = true;
    QCOMPARE(reference::render_view(buffer, options), expected);
}

// Each row is one line, given to the line renderer with timestamps off.
void TestLogRender::stripTimestamps_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("sent") << "1.500       sent:     {M00****"
                          << "sent:     {M00****";
    QTest::newRow("script output") << "took 1.234 s and 2.500 ms"
                                   << "took s and 2.500 ms";
    // A number with only two decimals is not taken as a time field.
    QTest::newRow("two decimals kept") << "1.50 sent"
                                       << "1.50 sent";
    // Without a blank after it, a three-decimal number is not taken as a time field either.
    QTest::newRow("no space kept") << "1.500sent"
                                   << "1.500sent";
    // Unicode digits count as digits.
    QTest::newRow("arabic-indic digits")
        << QString::fromUtf8("\u0661.\u0665\u0660\u0660 sent") << "sent";
}

// Runs a single line through render_view_line with timestamps off and compares what is left.
void TestLogRender::stripTimestamps()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    RenderOptions options;
    options.timestamps = false;
    QCOMPARE(render_view_line(text, true, false, options), expected);
}

// Passes a decoder that records each text it is given and returns "decoded" plus LF in its place,
// so the test can see both what reaches the decoder and how its result is placed.
void TestLogRender::plainValueHook()
{
    RenderOptions options;
    options.plainValue = true;
    options.timestamps = false;
    QStringList seen;
    const QString out = reference::render_view(sampleBuffer, options, [&seen](const QString &text) {
        seen << text;
        return QStringLiteral("decoded\n");
    });
    // The decoder sees each line that a break ends, with its LF, after the
    // time fields are gone; the last line of the view has no break.
    QVERIFY(!seen.isEmpty());
    // The first text seen is the first entry with its time field gone and its CR LF already
    // reduced to LF.
    QCOMPARE(seen.first(), QStringLiteral("sent:     {M00****\n"));
    // Each decoder call's result appears in the output exactly once, so every text passed in was
    // replaced by what the decoder returned.
    QCOMPARE(out.count(QStringLiteral("decoded")), seen.size());
}

// Timestamps must be off for this check, since only then is a trailing three-decimal number a
// candidate for stripping.
void TestLogRender::timeFieldStaysInItsLine()
{
    // A number with three decimals at the end of a line does not take the
    // line break with it when the next line starts with "s".
    RenderOptions options;
    options.timestamps = false;
    // The LF after "took 1.234" stays. Had the number and the break been taken as one time field,
    // the two lines would have merged into "sent:     SP?".
    QCOMPARE(reference::render_view(QStringLiteral("took 1.234\nsent:     SP?\r\n"), options),
             QStringLiteral("took 1.234\nsent:     SP?\n"));
}

// Builds random buffers from these entries and requires reference::render_view and
// reference::render_log to produce the same text under all eight combinations of options, with
// plain_value as the decoder.
void TestLogRender::lineByLineEqualsWhole()
{
    // Entries of every kind the log holds, among them the awkward ones:
    // messages that start with LF, a text without a line end, LAI frames
    // whose CR gets no LF, lone CRs, script lines that start with "s" or "r"
    // after a number at the end of the line before, bytes that were not
    // UTF-8.
    const QStringList entries{
        sent_line(1.5, QStringLiteral("{M00****\r\n")),
        received_line(0.042, QStringLiteral("{S0009C4\r\n")),
        received_line(7.0, QStringLiteral("{S00FFFFF060\r\n")),
        sent_line(2.0, QStringLiteral("[M01V07C6\r")),
        received_line(2.01, QStringLiteral("[S01V07CC\r")),
        received_line(2.02, QStringLiteral("x[S01V07CC\r")),
        sent_line(3.0, QStringLiteral("[M01G0DX\r")),
        sent_line(4.0, QStringLiteral("SP?\r\n")),
        received_line(4.01, QStringLiteral("SP +02500\r\n")),
        QStringLiteral("\ninterface opened:\nethernet\ntimeout: 1.0\nhost: 127.0.0.1:8101\n\n"),
        QStringLiteral("Temporary failure in name resolution."),
        QStringLiteral("took 1.234\n"),
        QStringLiteral("sums 2.500 ms\n"),
        QStringLiteral("reading 3.000   \n"),
        QStringLiteral("a\rb\r"),
        QStringLiteral("\r\n\r"),
        QString::fromUtf8("23.5 \u00b0C it's \"hot\"\n"),
        QString(QChar(0xFFFD)) + QStringLiteral("x\n"),
        QStringLiteral("timeout occurred\n"),
        QStringLiteral("\n"),
    };
    // A fixed seed keeps every round reproducible.
    QRandomGenerator random(20261216);
    for (int round = 0; round < 300; ++round) {
        QString buffer;
        // Zero to 39 entries per buffer, so the empty buffer is covered as well.
        const int count = int(random.bounded(40));
        for (int i = 0; i < count; ++i)
            buffer += entries.at(int(random.bounded(entries.size())));
        // Bits 0, 1 and 2 of mask switch timestamps, raw and plainValue, giving all eight
        // combinations.
        for (int mask = 0; mask < 8; ++mask) {
            RenderOptions options;
            options.timestamps = mask & 1;
            options.raw = mask & 2;
            options.plainValue = mask & 4;
            QCOMPARE(reference::render_view(buffer, options, plain_value),
                     reference::render_log(buffer, options, plain_value));
        }
    }
}

// The offset is in seconds east of UTC. The field is the local date and time with milliseconds,
// followed by the offset as a sign and hh:mm.
void TestLogRender::clockField_data()
{
    QTest::addColumn<qint64>("msecs");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("field");
    QTest::newRow("epoch, UTC") << qint64(0) << 0 << "1970-01-01T00:00:00.000+00:00";
    QTest::newRow("summer time") << qint64(1711846800000) << 7200
                                 << "2024-03-31T03:00:00.000+02:00";
    QTest::newRow("leap day") << qint64(1709251199999) << 0 << "2024-02-29T23:59:59.999+00:00";
    // 20700 seconds is 5 h 45 min, so the offset prints as +05:45.
    QTest::newRow("quarter hours")
        << qint64(1700000000123) << 20700 << "2023-11-15T03:58:20.123+05:45";
    // -34200 seconds is -9 h 30 min. For the same instant as the row above, the local time falls
    // on the day before.
    QTest::newRow("west, day before")
        << qint64(1700000000123) << -34200 << "2023-11-14T12:43:20.123-09:30";
    // One millisecond before the epoch must print as the last millisecond of the day before, not
    // as a negative fraction.
    QTest::newRow("before the epoch") << qint64(-1) << 0 << "1969-12-31T23:59:59.999+00:00";
    QTest::newRow("far ahead") << qint64(253402300799999) << 0 << "9999-12-31T23:59:59.999+00:00";
}

// Checks that clock_text gives the field and that clock_field gives the same field as Latin-1
// bytes followed by two blanks. Then it checks that the byte and string recognisers accept the
// field and that parse_clock_field gives back the same milliseconds and offset. Finally it checks
// that Qt's ISO parser reads the same instant from the field.
void TestLogRender::clockField()
{
    QFETCH(qint64, msecs);
    QFETCH(int, offset);
    QFETCH(QString, field);
    const WallTime wall{msecs, offset};
    QCOMPARE(clock_text(wall), field);
    const QByteArray bytes = clock_field(wall);
    QCOMPARE(bytes, field.toLatin1() + "  ");
    QVERIFY(starts_with_clock_field(bytes.constData(), bytes.size()));
    // One byte short fails, so the two trailing blanks are part of what starts_with_clock_field
    // requires.
    QVERIFY(!starts_with_clock_field(bytes.constData(), bytes.size() - 1));
    const QString line = QString::fromLatin1(bytes) + QStringLiteral("1.500       sent:     SP?");
    QVERIFY(starts_with_clock_field(line));
    const std::optional<WallTime> read = parse_clock_field(line);
    QVERIFY(read);
    QCOMPARE(read->msecs, msecs);
    QCOMPARE(read->offsetSeconds, offset);
    // Qt reads the same moment from it.
    QCOMPARE(QDateTime::fromString(field, Qt::ISODateWithMs).toMSecsSinceEpoch(), msecs);
}

// Each row is a line that must not be read as starting with a clock field: a missing or single
// blank, a missing or Z offset, a blank in place of T, a month or hour out of range, or a field
// cut short.
void TestLogRender::clockFieldRefused_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("seconds only") << "1.500       sent:     SP?";
    QTest::newRow("one blank") << "2024-03-31T03:00:00.000+02:00 1.500       sent:     SP?";
    QTest::newRow("no offset") << "2024-03-31T03:00:00.000  1.500       sent:     SP?";
    QTest::newRow("Z for UTC") << "2024-03-31T03:00:00.000Z  1.500       sent:     SP?";
    QTest::newRow("blank for T") << "2024-03-31 03:00:00.000+02:00  1.500       sent:     SP?";
    QTest::newRow("month 13") << "2024-13-31T03:00:00.000+02:00  1.500       sent:     SP?";
    QTest::newRow("hour 24") << "2024-03-31T24:00:00.000+02:00  1.500       sent:     SP?";
    QTest::newRow("cut short") << "2024-03-31T03:00:00.000+02:0";
}

// Each refused line must be rejected by the string parser and by the byte recogniser, and
// time_of_day_line must return it unchanged.
void TestLogRender::clockFieldRefused()
{
    QFETCH(QString, line);
    QVERIFY(!parse_clock_field(line));
    const QByteArray bytes = line.toUtf8();
    QVERIFY(!starts_with_clock_field(bytes.constData(), bytes.size()));
    // Such a line is shown as it stands.
    QCOMPARE(time_of_day_line(line, true), line);
}

// Tries all 256 byte values at every position of the field. A change is allowed only where the
// pattern allows it and where the two-digit values stay in range.
void TestLogRender::clockFieldEveryCharacter()
{
    // A field with any one byte changed is no field, read as bytes or as
    // text, unless the change is a digit for a digit or the other sign.
    const QByteArray field("2024-03-31T03:00:00.000+02:00  1.500       sent:     SP?");
    QVERIFY(starts_with_clock_field(field.constData(), field.size()));
    // In the pattern, "d" stands for any digit and "s" for either sign. Every other position must
    // keep its original byte.
    const QByteArray pattern("dddd-dd-ddTdd:dd:dd.dddsdd:dd  ");
    for (int at = 0; at < int(clockFieldLength); ++at) {
        for (int byte = 0; byte < 256; ++byte) {
            QByteArray changed = field;
            changed[at] = char(byte);
            const char was = pattern.at(at);
            // By default a change fits only when the byte is the one already there; digit and sign
            // positions then override this.
            bool fits = byte == field.at(at);
            if (was == 'd')
                fits = byte >= '0' && byte <= '9';
            else if (was == 's')
                fits = byte == '+' || byte == '-';
            // A month, day, hour, minute, second and offset in range.
            const auto two = [&](int i) {
                // Reads the two digits at i and i+1 as a number, for example "03" at index 5 gives
                // month 3.
                return (changed.at(i) - '0') * 10 + (changed.at(i + 1) - '0');
            };
            // Indices 5, 8, 11, 14, 17, 24 and 27 are the month, day, hour, minute, second, offset
            // hours and offset minutes. The day is only checked against 1 to 31, whatever the
            // month.
            if (fits)
                fits = two(5) >= 1 && two(5) <= 12 && two(8) >= 1 && two(8) <= 31 &&
                       two(11) <= 23 && two(14) <= 59 && two(17) <= 59 && two(24) <= 23 &&
                       two(27) <= 59;
            // fromLatin1 maps each byte to one character, so the string recogniser sees the same
            // position changed.
            const QString text = QString::fromLatin1(changed);
            const QString where = QStringLiteral("byte %1 at %2").arg(byte).arg(at);
            QVERIFY2(starts_with_clock_field(changed.constData(), changed.size()) == fits,
                     qPrintable(where));
            QVERIFY2(starts_with_clock_field(text) == fits, qPrintable(where));
        }
    }
}

// withDate false shows only the time of day; true shows the date, a blank, then the time. In both
// cases the seconds field after the clock is dropped.
void TestLogRender::timeOfDayLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("withDate");
    QTest::addColumn<QString>("shown");
    const QString clock = QStringLiteral("2024-03-31T03:00:00.250+02:00  ");
    QTest::newRow("sent") << clock + "1.500       sent:     {M00****" << false
                          << "03:00:00.250  sent:     {M00****";
    QTest::newRow("received, with date") << clock + "1.542       received: {S0009C4" << true
                                         << "2024-03-31 03:00:00.250  received: {S0009C4";
    QTest::newRow("long seconds") << clock + "12345678.123  sent:     TI?" << false
                                  << "03:00:00.250  sent:     TI?";
    QTest::newRow("negative seconds") << clock + "-0.001      received: TI +02350" << false
                                      << "03:00:00.250  received: TI +02350";
    QTest::newRow("message") << clock + "interface opened:" << false
                             << "03:00:00.250  interface opened:";
    // Text after the clock that looks like a time but is not followed by the spacing of an entry
    // is kept as it stands.
    QTest::newRow("script output like a time")
        << clock + "1.234 s passed" << false << "03:00:00.250  1.234 s passed";
    // This function keeps the line's CR LF; only the clock and seconds fields are rewritten.
    QTest::newRow("raw line keeps its end") << clock + "1.500       sent:     [M01V07C6\r\n"
                                            << false << "03:00:00.250  sent:     [M01V07C6\r\n";
    // A line that is only the clock field still gives the shown date and time with their two
    // blanks.
    QTest::newRow("empty message line") << clock << true << "2024-03-31 03:00:00.250  ";
}

void TestLogRender::timeOfDayLine()
{
    QFETCH(QString, line);
    QFETCH(bool, withDate);
    QFETCH(QString, shown);
    QCOMPARE(time_of_day_line(line, withDate), shown);
}

// The encoder leaves valid UTF-8 unchanged and writes each byte that is not part of valid UTF-8 as
// a three-byte sequence of its own.
void TestLogRender::bytesAsLogText_data()
{
    // Bytes as they came, and as the log's text keeps them.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("ascii") << QByteArray("TI +02500\r\n") << QByteArray("TI +02500\r\n");
    QTest::newRow("utf-8") << QByteArray("23.5 \xc2\xb0"
                                         "C")
                           << QByteArray("23.5 \xc2\xb0"
                                         "C");
    QTest::newRow("not utf-8") << QByteArray("TI +\xb0\xff"
                                             "2500\r\n")
                               << QByteArray("TI +\xed\xb2\xb0\xed\xb3\xbf"
                                             "2500\r\n");
    // A lead byte with nothing after it cannot start a character, so it is escaped on its own.
    QTest::newRow("lead byte at the end") << QByteArray("A\xc3") << QByteArray("A\xed\xb3\x83");
    // Input that already has the byte form of an escape is escaped byte by byte, three bytes
    // becoming nine, so it cannot be mistaken for an escape when read back.
    QTest::newRow("the bytes of an escape")
        << QByteArray("\xed\xb2\x80") << QByteArray("\xed\xb3\xad\xed\xb2\xb2\xed\xb2\x80");
    // An overlong form is not accepted as UTF-8; each of its two bytes is escaped.
    QTest::newRow("overlong") << QByteArray("\xc0\xaf") << QByteArray("\xed\xb3\x80\xed\xb2\xaf");
    QTest::newRow("nul and controls")
        << QByteArray("\x00\x01\x7f", 3) << QByteArray("\x00\x01\x7f", 3);
    // Characters beyond U+FFFF are pairs of surrogates; the second of
    // U+1F480 is U+DC80, of U+1F40A the mark's U+DC0A: text all the same.
    QTest::newRow("beyond U+FFFF, its second half as an escaped byte")
        << QByteArray("\xf0\x9f\x92\x80\x80") << QByteArray("\xf0\x9f\x92\x80\xed\xb2\x80");
    QTest::newRow("beyond U+FFFF, its second half as the mark")
        << QByteArray("A\xf0\x9f\x90\x8a\n") << QByteArray("A\xf0\x9f\x90\x8a\n");
}

// Checks that encode gives the expected text. Through to_string and back, to_bytes must restore
// the original bytes and to_text the encoded text. shown must match what fromUtf8 makes of the
// original bytes, and Utf8Check must accept the encoded text.
void TestLogRender::bytesAsLogText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, text);
    QCOMPARE(bytetext::encode(bytes), text);
    // Back exactly, through the string the view reads.
    const QString string = bytetext::to_string(text);
    QCOMPARE(bytetext::to_bytes(string), bytes);
    QCOMPARE(bytetext::to_text(string), text);
    // What the view shows: U+FFFD for each byte that is not text.
    QCOMPARE(bytetext::shown(string), QString::fromUtf8(bytes));
    // The encoded text must always pass the log's own UTF-8 check, whatever bytes went in.
    Utf8Check check;
    QVERIFY(check.feed(text.constData(), text.size()) && check.finish());
}

// Places a surrogate pair, and lone escape codes, at every position of strings from 2 to 40
// characters long. A check that looks at several characters at once then meets them at its start,
// its end and everywhere between.
void TestLogRender::escapeFoundAtEveryPlace()
{
    // Before, in and after the characters looked at together; a pair whose
    // second half has an escape's code is no escape wherever it lies.
    for (int length = 2; length <= 40; ++length) {
        const QString text(length, QLatin1Char('x'));
        // A string of only "x" has no escapes.
        QVERIFY(!bytetext::has_escapes(text));
        for (int at = 0; at + 1 < length; ++at) {
            QString pair = text;
            // A high surrogate followed by noLineEnd forms a valid pair, so has_escapes must not
            // report it, and shown must leave it unchanged.
            pair[at] = QChar(0xD83D);
            pair[at + 1] = QChar(bytetext::noLineEnd);
            QVERIFY2(!bytetext::has_escapes(pair),
                     qPrintable(QStringLiteral("%1 of %2").arg(at).arg(length)));
            QCOMPARE(bytetext::shown(pair), pair);
            // The same low code after an "x" is unpaired, and each of the three escape codes must
            // then be found at position at+1.
            for (const char16_t escape :
                 {bytetext::noLineEnd, char16_t(0xDC80), char16_t(0xDCFF)}) {
                QString lone = text;
                lone[at + 1] = QChar(escape);
                QVERIFY2(bytetext::has_escapes(lone),
                         qPrintable(QStringLiteral("%1 of %2").arg(at + 1).arg(length)));
            }
        }
    }
}

// Utf8Check accepts the sequences used for escaped bytes and for the mark. It refuses other
// surrogate sequences, the sequence just after the mark, and raw bytes that are not UTF-8.
void TestLogRender::logTextCheck_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("an escaped byte") << QByteArray("\xed\xb2\x80\xed\xb3\xbf") << true;
    QTest::newRow("the mark") << QByteArray("a\xed\xb0\x8a\n") << true;
    QTest::newRow("the last before the surrogates") << QByteArray("\xed\x9f\xbf") << true;
    QTest::newRow("another surrogate") << QByteArray("\xed\xa0\x80") << false;
    QTest::newRow("another low surrogate") << QByteArray("\xed\xb1\x80") << false;
    QTest::newRow("beyond the escapes") << QByteArray("\xed\xb4\x80") << false;
    QTest::newRow("a near mark") << QByteArray("\xed\xb0\x8b") << false;
    QTest::newRow("a raw byte") << QByteArray("TI +\xb0") << false;
}

// The && means finish is called only if feed has accepted the bytes; the row is valid only when
// both return true.
void TestLogRender::logTextCheck()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    Utf8Check check;
    QCOMPARE(check.feed(text.constData(), text.size()) && check.finish(), valid);
}

// Entries are the time field followed by "received: " or "sent:     " and then the encoded bytes.
void TestLogRender::entriesOfBytes()
{
    const QByteArray mark("\xed\xb0\x8a");
    // A line that ended without a line end is ended by the log, marked.
    QCOMPARE(received_entry(1.0, "{S00"), "1.000       received: {S00" + mark + "\n");
    QCOMPARE(received_entry(1.0, "{S0009C4\r\n"), QByteArray("1.000       received: {S0009C4\r\n"));
    // An LAI frame's lone CR gets its LF, unmarked, as ever.
    QCOMPARE(received_entry(1.0, "[S01V07CC\r"), QByteArray("1.000       received: [S01V07CC\r\n"));
    // A byte that is not UTF-8 is first escaped, then the mark and LF are added because there is
    // no line end.
    QCOMPARE(received_entry(1.0, "\xb0"),
             QByteArray("1.000       received: \xed\xb2\xb0") + mark + "\n");
    // Bytes typed in hex end their line; a frame as the command set made it
    // goes on as it always did.
    QCOMPARE(sent_entry(2.0, "AB", true), "2.000       sent:     AB" + mark + "\n");
    QCOMPARE(sent_entry(2.0, "[M01G0DX\r", false), QByteArray("2.000       sent:     [M01G0DX\r"));
    QCOMPARE(sent_entry(2.0, "{M00****\r\n", true),
             QByteArray("2.000       sent:     {M00****\r\n"));
}

// Each row holds a buffer line with its LF, the raw_line literal, and the hex_line text. In the
// hex text the entry prefix is kept and each payload byte is written as two upper-case hex digits.
void TestLogRender::bytesOfALine_data()
{
    // A buffer line (with its LF) as the raw and the hex view show it.
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("hex");
    // Escaped bytes in the string are the characters U+DCB0 and U+DCFF. As the raw row shows, they
    // come back as the bytes B0 and FF.
    const QString b0ff = QString(QChar(0xDCB0)) + QChar(0xDCFF);
    const QString mark(QChar(bytetext::noLineEnd));
    QTest::newRow("not utf-8") << "1.000       received: TI +" + b0ff + "2500\r\n"
                               << "b'1.000       received: TI +\\xb0\\xff2500\\r\\n'"
                               << "1.000       received: 54 49 20 2B B0 FF 32 35 30 30 0D 0A";
    // The mark and the LF the log added are not part of the bytes, so both views end right after
    // "{S00".
    QTest::newRow("ended by the log") << "0.500       received: {S00" + mark + "\n"
                                      << "b'0.500       received: {S00'"
                                      << "0.500       received: 7B 53 30 30";
    // The LF after an LAI frame's CR was added by the log, so both views stop at the CR.
    QTest::newRow("lai lone CR") << "2.000       sent:     [M01V07C6\r\n"
                                 << "b'2.000       sent:     [M01V07C6\\r'"
                                 << "2.000       sent:     5B 4D 30 31 56 30 37 43 36 0D";
    // A time-of-day prefix counts as the entry prefix too, and the degree sign shows as its two
    // UTF-8 bytes.
    QTest::newRow("time of day") << QStringLiteral("09:26:53.589  received: \u00b0\r\n")
                                 << "b'09:26:53.589  received: \\xc2\\xb0\\r\\n'"
                                 << "09:26:53.589  received: C2 B0 0D 0A";
    // A clock field followed by a seconds field is kept whole as the prefix, and only the payload
    // goes to hex.
    QTest::newRow("clock field")
        << "2025-03-14T09:26:53.589+01:00  1.500       sent:     SP?\r\n"
        << "b'2025-03-14T09:26:53.589+01:00  1.500       sent:     SP?\\r\\n'"
        << "2025-03-14T09:26:53.589+01:00  1.500       sent:     53 50 3F 0D 0A";
    // The LF is dropped here as well, with a stray byte before the "[" of the frame.
    QTest::newRow("noise before a lai frame")
        << "2.000       received: x[S01V07CC\r\n"
        << "b'2.000       received: x[S01V07CC\\r'"
        << "2.000       received: 78 5B 53 30 31 56 30 37 43 43 0D";
    // A line with no entry prefix keeps its LF in the raw literal. The hex view shows its text as
    // it stands, without the LF and without hex.
    QTest::newRow("a message with a lai frame keeps its LF") << "port said [S01V07CC\r\n"
                                                             << "b'port said [S01V07CC\\r\\n'"
                                                             << "port said [S01V07CC";
    // U+1F40A: its second half has the mark's code, and is text.
    QTest::newRow("beyond U+FFFF before the LF")
        << QStringLiteral("1.000       received: A\U0001F40A\n")
        << "b'1.000       received: A\\xf0\\x9f\\x90\\x8a\\n'"
        << "1.000       received: 41 F0 9F 90 8A 0A";
    QTest::newRow("message") << "port closed\n"
                             << "b'port closed\\n'"
                             << "port closed";
    // An entry-like prefix is only recognised at the start of the line, so this script line is
    // shown as text.
    QTest::newRow("script output like an entry, not at the start")
        << "took 1.234  sent:     x\n"
        << "b'took 1.234  sent:     x\\n'"
        << "took 1.234  sent:     x";
}

// Also renders the line with the hex option through render_view_line and requires the same text
// hex_line gives.
void TestLogRender::bytesOfALine()
{
    QFETCH(QString, line);
    QFETCH(QString, raw);
    QFETCH(QString, hex);
    QCOMPARE(raw_line(line), raw);
    QCOMPARE(hex_line(line), hex);
    RenderOptions options;
    options.hex = true;
    QCOMPARE(render_view_line(line, true, true, options), hex);
}

// Each row is a payload and whether it was sent. Sent entries are written with the third argument
// of sent_entry true.
void TestLogRender::entryBytesBack_data()
{
    // Bytes that crossed the line, sent or received: the raw view of the
    // entry the log wrote for them gives back these bytes and no others.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("sent");
    QTest::newRow("lai frame") << QByteArray("[S01V07CC\r") << false;
    QTest::newRow("noise before a lai frame") << QByteArray("x[S01V07CC\r") << false;
    QTest::newRow("lai-like text ended by CR LF") << QByteArray("[S01\r\n") << false;
    QTest::newRow("pb answer") << QByteArray("TI +02500\r\n") << false;
    QTest::newRow("lone CR, no frame") << QByteArray("TI\r") << false;
    QTest::newRow("no line end") << QByteArray("{S00") << false;
    QTest::newRow("sent lai frame") << QByteArray("[M01V07C6\r") << true;
    // A CR inside the bytes, with bytes after it, must not end the entry or gain an LF.
    QTest::newRow("sent with a frame's CR inside") << QByteArray("[AB12\rzz") << true;
    QTest::newRow("sent ending in LF after a frame") << QByteArray("a[AB12\r\n") << true;
}

// Writes the entry, reads it back as a string, and splits it at each LF into buffer lines. It
// joins line_bytes of every line, then drops everything before the payload, which starts at
// bytesAt as reported by read_entry_line.
void TestLogRender::entryBytesBack()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, sent);
    const QByteArray entry = sent ? sent_entry(1.0, bytes, true) : received_entry(1.0, bytes);
    const QString text = bytetext::to_string(entry);
    // read_entry_line must recognise the first line as an entry; bytesAt is only read after this
    // check.
    const auto first = read_entry_line(text);
    QVERIFY(first);
    QByteArray back;
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype lf = text.indexOf(QLatin1Char('\n'), start);
        // A last piece with no LF runs to the end of the text, so no bytes are left out.
        const qsizetype end = lf < 0 ? text.size() : lf + 1;
        back += line_bytes(text.mid(start, end - start));
        start = end;
    }
    // The joined bytes after the prefix must equal the payload exactly: no added LF, no mark, no
    // lost byte.
    QCOMPARE(back.mid(first->bytesAt), bytes);
}

// Defines main with a QCoreApplication, since these tests need no GUI. The moc include that
// follows is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestLogRender)
#include "tst_logrender.moc"
