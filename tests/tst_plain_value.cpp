/*
 * Tests plain_value, which adds "\t-->  " and a decoded reading after PB frames in log text,
 * taking factor and unit from the PB table. Fixed cases pin the number formats, the signed and
 * 7FFF boundaries, and which frames qualify. edges() also checks each case against
 * literalPlainValue. Randomized text and rendered logs, both from fixed seeds, compare plain_value
 * with literalPlainValue in bulk. A window test checks that the annotation appears only in the
 * shown log, never in the log's buffers.
 */
#include "app/mainwindow.h"
#include "literal_plain_value.h"
#include "log/logrender.h"
#include "protocol/PBDefinitions.h"
#include "protocol/plain_value.h"
#include "reference_render.h"
#include "window_parts.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

namespace
{
// Inserted between a frame and its decoded reading. Tests count it to tell how many frames were
// decoded.
const QString annotation = QStringLiteral("\t-->  ");
// The expected reading for an upper-case 7FFF value, in four or eight digits, in place of a
// number.
const QString missing = QStringLiteral("variable does not exist or other Morvik necessary");

// Lines built from small pools, so that frames repeat, overlap in prefix,
// share a line, lack their LF or hold characters that are word characters
// but no hex digits.
QString generatedText(quint32 seed, int lines)
{
    // A fixed seed makes each text repeatable, so a failing seed can be rerun as it was.
    QRandomGenerator random(seed);
    const QStringList prefixes = {QString(),
                                  QStringLiteral("1.500       sent:     "),
                                  QStringLiteral("0.042       received: "),
                                  QStringLiteral("x"),
                                  QStringLiteral("{S00"),
                                  QStringLiteral("{"),
                                  QStringLiteral("{M00****")};
    // Duplicates weight the pools: 'S' and "00" come twice, while 'm' and 'X' give frames that are
    // left bare.
    const QStringList letters = {QStringLiteral("S"), QStringLiteral("S"), QStringLiteral("M"),
                                 QStringLiteral("m"), QStringLiteral("X")};
    const QStringList addresses = {
        QStringLiteral("00"), QStringLiteral("00"), QStringLiteral("0A"), QStringLiteral("0a"),
        QStringLiteral("0D"), QStringLiteral("59"), QStringLiteral("1B"), QStringLiteral("1C"),
        QStringLiteral("3C"), QStringLiteral("0F"), QStringLiteral("ZZ"), QStringLiteral("é0"),
        QStringLiteral("4D"), QStringLiteral("FF"), QStringLiteral("77"), QStringLiteral("03")};
    // Values of 2, 4, 6, 8 and 10 characters, non-ASCII digits, an underscore and letters after
    // hex digits, so both accepted lengths and near misses occur.
    const QStringList values = {
        QStringLiteral("0A28"),     QStringLiteral("0A28"),       QStringLiteral("0a28"),
        QStringLiteral("7FFF"),     QStringLiteral("7fff"),       QStringLiteral("FFFF"),
        QStringLiteral("7FBD"),     QStringLiteral("****"),       QStringLiteral("٠٠٠٠"),
        QStringLiteral("12_4"),     QStringLiteral("0A2812"),     QStringLiteral("0A281234"),
        QStringLiteral("FFFFFFFF"), QStringLiteral("00000003"),   QStringLiteral("7FFFFFFF"),
        QStringLiteral("0007A121"), QStringLiteral("0A281234AB"), QStringLiteral("0A28éééé"),
        QStringLiteral("12")};
    const QStringList suffixes = {QString(),
                                  QString(),
                                  QString(),
                                  QStringLiteral(" "),
                                  QStringLiteral("x"),
                                  QStringLiteral("\t-->  26.00 °C"),
                                  QStringLiteral("{S000A28"),
                                  QStringLiteral("\r")};
    // bounded(n) gives an index in 0..n-1, so each pool entry is equally likely.
    const auto pick = [&random](const QStringList &pool) {
        return pool.at(random.bounded(static_cast<int>(pool.size())));
    };
    QString text;
    for (int i = 0; i < lines; ++i) {
        QString value = pick(values);
        // One value in four is replaced by four random lower-case hex digits, since arg with base
        // 16 writes lower case.
        if (random.bounded(4) == 0)
            value = QStringLiteral("%1").arg(random.bounded(0x10000), 4, 16, QLatin1Char('0'));
        text += pick(prefixes) + QLatin1Char('{') + pick(letters) + pick(addresses) + value +
                pick(suffixes);
        // One line in eight gets no LF, so the next line runs onto it and its frame is no longer
        // at a line end.
        if (random.bounded(8) != 0)
            text += QLatin1Char('\n');
    }
    return text;
}

// A log buffer of PB exchanges with repeated and varied answers.
QString exchangeBuffer(quint32 seed, int exchanges)
{
    QRandomGenerator random(seed);
    const QStringList answers = {
        QStringLiteral("{S000A28\r\n"),     QStringLiteral("{S00FE70\r\n"),
        QStringLiteral("{S0000006590\r\n"), QStringLiteral("{S0A0005\r\n"),
        QStringLiteral("{S0D1234\r\n"),     QStringLiteral("{S597FBD\r\n"),
        QStringLiteral("{S007FFF\r\n"),     QStringLiteral("{S1BFFFF\r\n")};
    QString buffer;
    double t = 0;
    for (int i = 0; i < exchanges; ++i) {
        // Each exchange advances 1.25 s, and its answer is stamped 0.042 s after the command.
        t += 1.25;
        const QString answer = answers.at(random.bounded(static_cast<int>(answers.size())));
        // One exchange in three sends the answer's first four characters followed by stars. The
        // others send the answer with S replaced by M, which decodes like an answer.
        const QString command = random.bounded(3) == 0 ? answer.left(4) + QStringLiteral("****\r\n")
                                                       : QString(answer).replace(1, 1, u'M');
        buffer += sent_line(t, command);
        buffer += received_line(t + 0.042, answer);
    }
    return buffer;
}
} // namespace

class TestPlainValue : public QObject
{
    Q_OBJECT

private slots:
    void catalogue();
    void valueText_data();
    void valueText();
    void edges_data();
    void edges();
    void annotatesOnce();
    void matchesLiteralOnGeneratedText_data();
    void matchesLiteralOnGeneratedText();
    void matchesLiteralOnRenderedLog_data();
    void matchesLiteralOnRenderedLog();
    void mainWindow_data();
    void mainWindow();
};

void TestPlainValue::catalogue()
{
    // The decoding reads these rows; without them every other case is moot.
    const PBCommand *sp = find_pb_command(0x00);
    QVERIFY(sp);
    QCOMPARE(sp->factor_std, 0.01);
    QCOMPARE(sp->factor_ext, 0.001);
    QCOMPARE(QString::fromUtf8(sp->unit), QStringLiteral("°C"));
    // 0x0D has no row, which the "address not in catalogue" edge relies on.
    QVERIFY(!find_pb_command(0x0D));
}

void TestPlainValue::valueText_data()
{
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("value");
    // 0x0A28 = 2600, and 2600 times factor_std 0.01 gives 26.00 with two decimals, followed by the
    // unit.
    QTest::newRow("vSP") << "{S000A28"
                         << "26.00 °C";
    // 0xFE70 read as signed 16 bits is 65136 - 65536 = -400, so -4.00.
    QTest::newRow("vSP negative") << "{S00FE70"
                                  << "-4.00 °C";
    QTest::newRow("vSP -1") << "{S00FFFF"
                            << "-0.01 °C";
    // 0x7FBC = 32700 is the largest value read as positive. 0x7FBD = 32701 already reads as 32701
    // - 65536 = -32835, so -328.35.
    QTest::newRow("largest positive") << "{S007FBC"
                                      << "327.00 °C";
    QTest::newRow("boundary 7FBD") << "{S007FBD"
                                   << "-328.35 °C";
    QTest::newRow("7FFF") << "{S007FFF" << missing;
    QTest::newRow("7FFF extended") << "{S007FFFFFFF" << missing;
    QTest::newRow("vNiv") << "{S0F01F9"
                          << "50.50 %";
    // At 0x59 the same 7FBD reads as 32701 and 8000 as -32768, unlike the factor-1 rows at 0x03
    // below, so the expected boundary differs by row.
    QTest::newRow("vRampDuration 7FBD") << "{S597FBD"
                                        << "32701 s";
    QTest::newRow("vRampDuration 8000") << "{S598000"
                                        << "-32768 s";
    QTest::newRow("vRampDuration extended") << "{S59FFFFFFFF"
                                            << "-1 s";
    // vSNRL keeps 0xFFFF as 65535, and its empty unit leaves a trailing space.
    QTest::newRow("vSNRL") << "{S1BFFFF"
                           << "65535 ";
    QTest::newRow("vError") << "{S050003"
                            << "3 ";
    // Bit-set rows print 0b with 16 binary digits, or 32 digits for an eight-digit value.
    QTest::newRow("vStatus1") << "{S0A0005"
                              << "0b0000000000000101";
    QTest::newRow("vStatus2 extended") << "{S3C00000003"
                                       << "0b" + QString(30, u'0') + "11";
    // Eight hex digits use factor_ext with three decimals: 0x6590 = 26000, and 26000 times 0.001
    // gives 26.000.
    QTest::newRow("vSP extended") << "{S0000006590"
                                  << "26.000 °C";
    QTest::newRow("vSP extended negative") << "{S00FFFFF060"
                                           << "-4.000 °C";
    // 0x7A120 = 500000 still reads as positive. 0x7A121 = 500001 reads as 500001 - 2^32 =
    // -4294467295, and times 0.001 that gives -4294467.295.
    QTest::newRow("extended 500000") << "{S000007A120"
                                     << "500.000 °C";
    QTest::newRow("extended 500001") << "{S000007A121"
                                     << "-4294467.295 °C";
    // Beyond the table.
    QTest::newRow("sent command") << "{M000A28"
                                  << "26.00 °C";
    QTest::newRow("lower-case value") << "{S000a28"
                                      << "26.00 °C";
    // Lower-case 7fff does not give the missing text; it decodes as 32767 - 65536 = -32769, so
    // -327.69.
    QTest::newRow("lower-case 7fff is a number") << "{S007fff"
                                                 << "-327.69 °C";
    QTest::newRow("7FFF prefix of extended") << "{S007FFF1234" << missing;
    QTest::newRow("7FFF before bits") << "{S0A7FFF" << missing;
    QTest::newRow("all bits") << "{S0AFFFF"
                              << "0b" + QString(16, u'1');
    QTest::newRow("factor 1 boundary 7FBD") << "{S037FBD"
                                            << "-32835 mbar";
    QTest::newRow("factor 1 largest positive") << "{S037FBC"
                                               << "32700 mbar";
    // vSNRH keeps all 32 bits unsigned: 0xFFFFFFFF is 4294967295.
    QTest::newRow("vSNRH extended unchanged") << "{S1CFFFFFFFF"
                                              << "4294967295 ";
    QTest::newRow("vRampDuration extended 500001") << "{S590007A121"
                                                   << "-4294467295 s";
    QTest::newRow("zero") << "{S000000"
                          << "0.00 °C";
    // 0xFFFFFFFF is -1, and times 0.001 that gives -0.001.
    QTest::newRow("rounds to printf") << "{S00FFFFFFFF"
                                      << "-0.001 °C";
    // Factor 0.1 still prints two decimals: 0x19 = 25 gives 2.50. Eight digits use 0.001 and give
    // 0.025.
    QTest::newRow("std 0.1 ext 0.001") << "{S4D0019"
                                       << "2.50 l/min";
    QTest::newRow("std 0.1 ext 0.001 extended") << "{S4D00000019"
                                                << "0.025 l/min";
    QTest::newRow("highest address") << "{S770010"
                                     << "16 W";
}

void TestPlainValue::valueText()
{
    QFETCH(QString, frame);
    QFETCH(QString, value);
    const QString stamp = QStringLiteral("1.542       received: ");
    const QString next = QStringLiteral("2.000       sent:     {M00****\n");
    // The annotation goes after the frame and before its LF. The timestamp in front and the
    // following sent line stay unchanged.
    QCOMPARE(plain_value(stamp + frame + "\n" + next),
             stamp + frame + annotation + value + "\n" + next);
}

void TestPlainValue::edges_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const QString sp = annotation + QStringLiteral("26.00 °C");
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("no frame") << "hello\n"
                              << "hello\n";
    QTest::newRow("request") << "1.500       sent:     {M00****\n"
                             << "1.500       sent:     {M00****\n";
    QTest::newRow("lai frame") << "[S01V07CC\n"
                               << "[S01V07CC\n";
    QTest::newRow("lower-case address") << "{S0a0005\n"
                                        << "{S0a0005\n";
    QTest::newRow("address not in catalogue") << "{S0D1234\n"
                                              << "{S0D1234\n";
    // A frame that fails to decode does not stop later lines from decoding.
    QTest::newRow("not hex, later still decoded") << "{SZZ1234\n{S000A28\n"
                                                  << "{SZZ1234\n{S000A28" + sp + "\n";
    QTest::newRow("two identical lines") << "{S000A28\n{S000A28\n"
                                         << "{S000A28" + sp + "\n{S000A28" + sp + "\n";
    // Only a frame that ends its line is annotated. Trailing text, a CR before the LF, or the end
    // of the text without an LF all leave the frame bare.
    QTest::newRow("more on the line") << "{S000A28 ok\n"
                                      << "{S000A28 ok\n";
    QTest::newRow("no line end at text end") << "{S000A28"
                                             << "{S000A28";
    QTest::newRow("identical, one continues its line") << "{S000A28 x\n{S000A28\n"
                                                       << "{S000A28 x\n{S000A28" + sp + "\n";
    QTest::newRow("identical, one at text end") << "{S000A28\n{S000A28"
                                                << "{S000A28" + sp + "\n{S000A28";
    // Only the upper-case address decodes, whichever order the two spellings come in.
    QTest::newRow("lower-case address before upper-case")
        << "{S0a0005\n{S0A0005\n"
        << "{S0a0005\n{S0A0005" + annotation + "0b0000000000000101\n";
    QTest::newRow("upper-case address before lower-case")
        << "{S0A0005\n{S0a0005\n"
        << "{S0A0005" + annotation + "0b0000000000000101\n{S0a0005\n";
    QTest::newRow("command and answer alike") << "{M000A28\n{S000A28\n"
                                              << "{M000A28" + sp + "\n{S000A28" + sp + "\n";
    // 0x0A281234 = 170398260, which is above 500000, so it reads as 170398260 - 2^32 =
    // -4124569036, giving -4124569.036. The four-digit frame on the next line still decodes on its
    // own.
    QTest::newRow("extended shares the standard prefix")
        << "{S000A281234\n{S000A28\n"
        << "{S000A281234" + annotation + "-4124569.036 °C\n{S000A28" + sp + "\n";
    // Six or ten value characters match neither accepted length, so the frame stays bare.
    QTest::newRow("six value characters") << "{S000A28FF\n"
                                          << "{S000A28FF\n";
    QTest::newRow("ten value characters") << "{S0000006590AB\n"
                                          << "{S0000006590AB\n";
    // With two frames on one line, only the last one, which ends the line, is annotated.
    QTest::newRow("two frames on one line") << "{S000A28{S00FE70\n"
                                            << "{S000A28{S00FE70" + annotation + "-4.00 °C\n";
    QTest::newRow("same frame twice on one line") << "{S000A28{S000A28\n"
                                                  << "{S000A28{S000A28" + sp + "\n";
    // A frame already followed by an annotation no longer ends its line, so decoding again adds
    // nothing.
    QTest::newRow("already annotated") << "{S000A28" + sp + "\n"
                                       << "{S000A28" + sp + "\n";
    QTest::newRow("CR is no line end") << "{S000A28\r\n"
                                       << "{S000A28\r\n";
    QTest::newRow("word before the brace") << "x{S000A28\n"
                                           << "x{S000A28" + sp + "\n";
    // Only ASCII hex digits count. Other Unicode digits, or letters after the hex digits, leave
    // the frame bare.
    QTest::newRow("Arabic-Indic digits are no hex digits") << "{S00٠٠٠٠\n{S000A28\n"
                                                           << "{S00٠٠٠٠\n{S000A28" + sp + "\n";
    QTest::newRow("full-width digits are no hex digits") << "{S00０Ａ２８\n"
                                                         << "{S00０Ａ２８\n";
    QTest::newRow("letters make a longer value") << "{S000A28éééé\n"
                                                 << "{S000A28éééé\n";
    QTest::newRow("underscore") << "{S00_A28\n"
                                << "{S00_A28\n";
    QTest::newRow("lower-case letter m") << "{m000A28\n"
                                         << "{m000A28\n";
    QTest::newRow("without timestamps") << "sent:     {M00****\nreceived: {S000A28\n"
                                        << "sent:     {M00****\nreceived: {S000A28" + sp + "\n";
}

void TestPlainValue::edges()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // Both decoders must produce the same expected text on every edge.
    QCOMPARE(plain_value(text), expected);
    QCOMPARE(literalPlainValue(text), expected);
}

void TestPlainValue::annotatesOnce()
{
    // Each redraw decodes the plain view anew; decoding an annotated text
    // again changes nothing.
    const QString text = generatedText(7, 400);
    const QString once = plain_value(text);
    // The first pass must change something, or the idempotence check would prove nothing.
    QVERIFY(once != text);
    QCOMPARE(plain_value(once), once);
}

void TestPlainValue::matchesLiteralOnGeneratedText_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed = 1; seed <= 40; ++seed)
        QTest::addRow("seed %u", seed) << seed;
}

void TestPlainValue::matchesLiteralOnGeneratedText()
{
    QFETCH(quint32, seed);
    const QString text = generatedText(seed, 600);
    const QString expected = literalPlainValue(text);
    // The text must really hold decoded and repeated frames.
    QVERIFY(expected.count(annotation) > 20);
    QVERIFY(expected.count(QStringLiteral("{S000A28") + annotation) > 1);
    QCOMPARE(plain_value(text), expected);
}

void TestPlainValue::matchesLiteralOnRenderedLog_data()
{
    QTest::addColumn<bool>("timestamps");
    QTest::newRow("timestamps") << true;
    QTest::newRow("no timestamps") << false;
}

void TestPlainValue::matchesLiteralOnRenderedLog()
{
    QFETCH(bool, timestamps);
    RenderOptions options;
    options.timestamps = timestamps;
    options.plainValue = true;
    const QString buffer = exchangeBuffer(11, 2000);
    const QString text = reference::render_view(buffer, options, plain_value);
    // The same buffer and options, rendered with each decoder, must give identical views.
    QCOMPARE(text, reference::render_view(buffer, options, literalPlainValue));
    // At most one annotation fits per line, so more than 2000 annotations for 2000 exchanges means
    // some sent lines were decoded as well as the answers.
    QVERIFY(text.count(annotation) > 2000);
}

void TestPlainValue::mainWindow_data()
{
    QTest::addColumn<bool>("timestamps");
    QTest::addColumn<QString>("expected");
    QTest::newRow("timestamps") << true
                                << "\\d+\\.\\d{3} +sent:     \\{M00\\*\\*\\*\\*\\n"
                                   "\\d+\\.\\d{3} +received: \\{S0009C4\\t-->  25\\.00 °C\\n";
    QTest::newRow("no timestamps") << false
                                   << "sent:     \\{M00\\*\\*\\*\\*\\n"
                                      "received: \\{S0009C4\\t-->  25\\.00 °C\\n";
}

void TestPlainValue::mainWindow()
{
    QFETCH(bool, timestamps);
    QFETCH(QString, expected);
    MainWindow w;
    w.write_log(QStringLiteral("{M00****\r\n"), std::nullopt);
    // 0x09C4 = 2500, which with factor 0.01 is the 25.00 °C in the expected pattern.
    w.write_log(std::nullopt, QStringLiteral("{S0009C4\r\n"), 0.042);
    // Clicking chkTime turns timestamps off for the pattern without them.
    if (!timestamps)
        parts::chkTime(w)->click();
    parts::chkPlain(w)->setChecked(true);
    // anchoredPattern makes the whole view match, so no extra line or annotation can slip through.
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(expected),
                                     QRegularExpression::UseUnicodePropertiesOption);
    const QString shown = parts::logBrowser(w)->toPlainText();
    QVERIFY2(pattern.match(shown).hasMatch(), qPrintable(shown));
    // Only the view is annotated, never the buffers.
    QVERIFY(!w.log().snapshot(false).contains(annotation));
    QVERIFY(!w.log().snapshot(true).contains(annotation));
    parts::chkPlain(w)->setChecked(false);
    // Unchecking chkPlain removes the annotation from the view again.
    QVERIFY(!parts::logBrowser(w)->toPlainText().contains(annotation));
}

QTEST_MAIN(TestPlainValue)
#include "tst_plain_value.moc"
