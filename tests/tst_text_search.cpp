/*
 * Tests AsciiSearch, which finds a needle in text from a start index with a chosen case
 * sensitivity, and is_ascii, which tells whether a string holds only ASCII. Random texts are
 * checked against QStringView::indexOf as the reference answer. Built texts put a match, a
 * misleading prefix or a non-ASCII character at each offset of strings up to 40 characters long.
 */
#include "log/text_search.h"

#include <QRandomGenerator>
#include <QtTest>

class TestTextSearch : public QObject
{
    Q_OBJECT

private slots:
    void foundAsQtFindsIt_data();
    void foundAsQtFindsIt();
    void foundAtEveryPlace();
    void asciiAtEveryPlace();
};

void TestTextSearch::foundAsQtFindsIt_data()
{
    QTest::addColumn<QString>("needle");
    QTest::addColumn<bool>("matchCase");
    QTest::newRow("one letter") << "a" << true;
    QTest::newRow("one letter, any case") << "A" << false;
    QTest::newRow("rare sign first") << "{b" << true;
    QTest::newRow("rare sign last, any case") << "aB}" << false;
    QTest::newRow("repeats itself") << "aa" << true;
    QTest::newRow("repeats itself, any case") << "aAa" << false;
    QTest::newRow("longer than a step") << "ab ab {ab" << false;
}

void TestTextSearch::foundAsQtFindsIt()
{
    // On ASCII text every match, from every place, where Qt finds it.
    QFETCH(QString, needle);
    QFETCH(bool, matchCase);
    const Qt::CaseSensitivity cs = matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const AsciiSearch search(needle, cs);
    // A fixed seed makes every run draw the same 400 texts, so a failure printed with its text and
    // start happens again on the next run.
    QRandomGenerator random(20261218);
    const QString letters = QStringLiteral("aAbB{} ");
    for (int round = 0; round < 400; ++round) {
        QString text;
        const int length = int(random.bounded(48));
        for (int i = 0; i < length; ++i)
            text += letters.at(int(random.bounded(letters.size())));
        // Starts run to one past size(), and beyond the end the expected answer is taken as -1:
        // for text "ab" the last start is 3 and the answer must be -1.
        for (qsizetype from = 0; from <= text.size() + 1; ++from) {
            const qsizetype want =
                from > text.size() ? -1 : QStringView(text).indexOf(needle, from, cs);
            QVERIFY2(search.in(text, from) == want,
                     qPrintable(QStringLiteral("\"%1\" from %2").arg(text).arg(from)));
        }
    }
}

void TestTextSearch::foundAtEveryPlace()
{
    // Before, in and after the characters looked at together; with the
    // needle's rarest sign also where the rest does not follow.
    const AsciiSearch search(QStringLiteral("{S01"), Qt::CaseInsensitive);
    for (int length = 4; length <= 40; ++length) {
        for (int at = 0; at + 4 <= length; ++at) {
            QString text(length, QLatin1Char('x'));
            // From at 2 on, the text also opens with "{S", which matches the needle's first two
            // characters case-insensitively but is not followed by "01". For length 6 and at 2 the
            // text is "{S{s01", and the answer must be 2, not 0.
            if (at >= 2)
                text.replace(0, 2, QStringLiteral("{S"));
            // The planted copy has a lower-case s, so only a case-insensitive search can match it.
            text.replace(at, 4, QStringLiteral("{s01"));
            QCOMPARE(search.in(text, 0), qsizetype(at));
            // Starting one past the only full match leaves nothing to be found.
            QCOMPARE(search.in(text, at + 1), qsizetype(-1));
        }
    }
}

void TestTextSearch::asciiAtEveryPlace()
{
    for (int length = 1; length <= 40; ++length) {
        QString text(length, QLatin1Char('~'));
        QVERIFY(is_ascii(text));
        for (int at = 0; at < length; ++at) {
            QString other = text;
            // 0x80 is the first code point above ASCII, placed at each offset in turn among '~'
            // fillers, which sit near the top of the ASCII range.
            other[at] = QChar(0x80);
            QVERIFY2(!is_ascii(other), qPrintable(QStringLiteral("%1 of %2").arg(at).arg(length)));
            other[at] = QChar(0x212A); // the Kelvin sign, a K without case
            QVERIFY(!is_ascii(other));
        }
    }
}

QTEST_GUILESS_MAIN(TestTextSearch)
#include "tst_text_search.moc"
