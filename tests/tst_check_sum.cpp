/*
 * Data-driven Qt tests for the two helpers that build frame fields: the check sum appended to a
 * command text, and the length field of an LAI frame. Each _data slot fills a table that its twin
 * slot reads row by row through QFETCH.
 */
#include "protocol/check_sum.h"
#include "protocol/frames.h"

#include <QtTest>

class TestCheckSum : public QObject
{
    Q_OBJECT

private slots:
    void checksum_data();
    void checksum();
    void lengthField_data();
    void lengthField();
};

// Each row pairs an input with that input followed by its sum of character codes modulo 256, as
// two upper-case hex digits; for "abc", 97 + 98 + 99 = 294 = 0x126, so "26" is appended.
void TestCheckSum::checksum_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("verify") << "[M01V07"
                            << "[M01V07C6";
    QTest::newRow("device info") << "[M01T1301F601F401FC"
                                 << "[M01T1301F601F401FC63";
    QTest::newRow("plain letters") << "abc"
                                   << "abc26";
    QTest::newRow("general request") << "[M01G0D******"
                                     << "[M01G0D******C0";
    // 0x105 wraps to 05 and keeps its leading zero.
    const QString wraps = QString(QChar(0xFF)) + QChar(0x06);
    QTest::newRow("wraps with leading zero") << wraps << wraps + "05";
    QTest::newRow("lower case counts own code") << "[M01Gab"
                                                << "[M01Gab13";
    QTest::newRow("single char below 16") << QString(QChar(0x0A)) << QString(QChar(0x0A)) + "0A";
    // Outside ASCII a character counts with its code point.
    QTest::newRow("degree sign") << QString::fromUtf8("\u00b0")
                                 << QString::fromUtf8("\u00b0") + "B0";
    // The code point 0x1F600 taken modulo 256 leaves 0x00, so this character counts once by its
    // code point, not as two UTF-16 units.
    QTest::newRow("beyond BMP") << QString::fromUtf8("\U0001F600")
                                << QString::fromUtf8("\U0001F600") + "00";
}

void TestCheckSum::checksum()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(calculate_check_sum(text), expected);
}

// The field is the data length plus 7, in two hex digits: 6 gives 13 = 0D, and 248 gives 255 = FF,
// the most two digits can hold.
void TestCheckSum::lengthField_data()
{
    QTest::addColumn<int>("dataLength");
    QTest::addColumn<QString>("expected");
    QTest::newRow("V") << 0 << "07";
    QTest::newRow("G") << 6 << "0D";
    QTest::newRow("L") << 8 << "0F";
    QTest::newRow("I") << 2 << "09";
    QTest::newRow("W") << 3 << "0A";
    QTest::newRow("largest") << 248 << "FF";
}

void TestCheckSum::lengthField()
{
    QFETCH(int, dataLength);
    QFETCH(QString, expected);
    QCOMPARE(frames::laiLengthField(dataLength), expected);
}

QTEST_GUILESS_MAIN(TestCheckSum)
#include "tst_check_sum.moc"
