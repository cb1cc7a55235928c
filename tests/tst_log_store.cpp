// The log kept on disk: the index of line breaks against a plain split of
// the text, the strict UTF-8 check against Qt's decoder, the response times
// kept beside the text, the live log read back from its journal files (which
// grow while they are read, and are rotated), a loaded file that is indexed
// in the background, and files cut short, replaced or rewritten under the
// log; lines read only as far as their heads.

#include "log/commlog.h"
#include "log/journal.h"
#include "log/line_index.h"
#include "log/log_bytes.h"
#include "log/logrender.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{

// The view's lines of a text as the old whole-text code split them: at LF,
// CR LF and lone CR; the last line is what follows the last break.
struct Split {
    QStringList lines;
    QStringList rawLines; // at LF only, each with its LF
};

Split plain_split(const QString &text)
{
    Split out;
    QString line;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\n') {
            out.lines << line;
            line.clear();
        } else if (c == u'\r') {
            out.lines << line;
            line.clear();
            if (i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
        } else {
            line += c;
        }
    }
    out.lines << line;
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype lf = text.indexOf(u'\n', start);
        const qsizetype end = lf < 0 ? text.size() : lf + 1;
        out.rawLines << text.mid(start, end - start);
        start = end;
    }
    return out;
}

// Random text of the given kind.
QString random_text(QRandomGenerator &random, const QString &kind, int pieces)
{
    static const QStringList ends{QStringLiteral("\n"), QStringLiteral("\r\n"),
                                  QStringLiteral("\r")};
    static const QStringList words{
        QStringLiteral("1.500       sent:     {M00****"),
        QStringLiteral("0.042       received: {S0009C4"),
        QStringLiteral("TI +02350"),
        QString::fromUtf8("23.5 \u00b0C"),
        QString::fromUtf8("\u20ac \U0001F600 \u00e4\u00f6\u00fc"),
        QString(),
    };
    QString text;
    for (int i = 0; i < pieces; ++i) {
        if (kind == QLatin1String("long lines") && random.bounded(8) == 0)
            text += QString(int(random.bounded(300000)), QLatin1Char('7'));
        else
            text += words.at(int(random.bounded(words.size())));
        if (kind == QLatin1String("LF"))
            text += QLatin1Char('\n');
        else if (kind == QLatin1String("CR LF"))
            text += QStringLiteral("\r\n");
        else if (kind == QLatin1String("lone CR"))
            text += random.bounded(3) ? QStringLiteral("\r") : QStringLiteral("\r\r\n");
        else
            text += ends.at(int(random.bounded(ends.size())));
    }
    if (random.bounded(2))
        text += QStringLiteral("open end");
    if (random.bounded(4) == 0)
        text += QLatin1Char('\r');
    return text;
}

// The text's bytes fed in random pieces, some of one byte, so that CR LF
// pairs and UTF-8 characters are split between pieces.
template <typename Feed>
void feed_in_pieces(QRandomGenerator &random, const QByteArray &bytes, Feed feed)
{
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype n = std::min<qsizetype>(
            bytes.size() - at, random.bounded(3) == 0 ? 1 : random.bounded(5000) + 1);
        feed(bytes.constData() + at, n);
        at += n;
    }
}

// Waits, without a clock in the test, until the background load is over.
CommLog::LoadState wait_for_load(const CommLog &log)
{
    CommLog::LoadState state = log.load_state();
    while (state.end == CommLog::LoadState::Running) {
        QThread::msleep(5);
        state = log.load_state();
    }
    return state;
}

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The view's lines of a log, read one batch after another.
QStringList view_lines(const CommLog &log, bool raw, bool relative)
{
    QStringList out;
    const qsizetype count = log.line_count(raw);
    for (qsizetype first = 0; first < count; first += 97) {
        for (const CommLog::Line &line : log.lines(raw, relative, first, 97))
            out << line.text;
    }
    return out;
}

} // namespace

class TestLogStore : public QObject
{
    Q_OBJECT

private slots:
    void indexAgainstPlainSplit_data();
    void indexAgainstPlainSplit();
    void indexEveryLineLength();
    void utf8CheckAgainstDecoder();
    void timeFieldsFromThousandths();
    void relativeStampsAtAnyOffset();
    void fileThatGrows();
    void liveLogAcrossRotation();
    void largeFileIndexedInTheBackground();
    void loadCancelledOrFoundBadGivesTheLogBack_data();
    void loadCancelledOrFoundBadGivesTheLogBack();
    void fileCutShortOrReplacedUnderTheLog_data();
    void fileCutShortOrReplacedUnderTheLog();
    void fileRewrittenUnderTheLog_data();
    void fileRewrittenUnderTheLog();
    void journalChangedUnderTheLiveLog_data();
    void journalChangedUnderTheLiveLog();
    void lineHeads_data();
    void lineHeads();
    void findsTextNearTheEnd();
    void findsTextWhereverItLies_data();
    void findsTextWhereverItLies();
    void loadedPiecesJoinWhereTheyMeet_data();
    void loadedPiecesJoinWhereTheyMeet();
};

void TestLogStore::indexAgainstPlainSplit_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"LF", "CR LF", "lone CR", "mixed", "long lines"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

void TestLogStore::indexAgainstPlainSplit()
{
    QFETCH(QString, kind);
    QRandomGenerator random(20260101);
    for (int round = 0; round < 40; ++round) {
        const QString text = random_text(random, kind, int(random.bounded(400)));
        const QByteArray bytes = text.toUtf8();
        const Split expected = plain_split(text);

        // The index fed in pieces, against the plain split.
        LineIndex index;
        feed_in_pieces(random, bytes,
                       [&index](const char *data, qsizetype n) { index.scan(data, n); });
        const qint64 open = index.cr_pending() ? 1 : 0;
        QCOMPARE(index.breaks() + open + 1, qint64(expected.lines.size()));
        for (qint64 i = 0; i < index.breaks(); ++i) {
            const LineIndex::Span span = index.line(i);
            qint64 end = span.next - 1;
            if (!span.loneCr && end > span.start && bytes.at(end - 1) == '\r')
                --end;
            QCOMPARE(QString::fromUtf8(bytes.constData() + span.start, end - span.start),
                     expected.lines.at(i));
            QCOMPARE(index.line_at(span.start), i);
        }
        qint64 lfStart = 0;
        for (qint64 k = 0; k < index.lf_breaks(); ++k) {
            const qint64 end = index.lf_end(k);
            QCOMPARE(QString::fromUtf8(bytes.constData() + lfStart, end - lfStart),
                     expected.rawLines.at(k));
            lfStart = end;
        }

        // The log read through it equals the plain split, both views.
        CommLog log;
        log.append_text(text);
        QStringList raw = expected.rawLines;
        raw << QString();
        QCOMPARE(view_lines(log, false, false), expected.lines);
        QCOMPARE(view_lines(log, true, false), raw);
        QCOMPARE(log.snapshot(false), text);
    }
}

void TestLogStore::indexEveryLineLength()
{
    // Each length from an empty line to a long one, ending in LF, CR LF or
    // a lone CR: the index keeps the short, the usual and the long alike.
    QByteArray bytes;
    std::vector<std::pair<qint64, qint64>> spans;
    for (int length = 0; length < 300; ++length) {
        for (const char *end : {"\n", "\r\n", "\r"}) {
            const qint64 start = bytes.size();
            bytes += QByteArray(length, 'x') + end;
            spans.emplace_back(start, bytes.size());
        }
    }
    bytes += "x"; // a lone CR is a break once something follows it
    LineIndex index;
    index.scan(bytes.constData(), bytes.size());
    QCOMPARE(index.breaks(), qint64(spans.size()));
    for (qint64 i = 0; i < index.breaks(); ++i) {
        const LineIndex::Span span = index.line(i);
        QCOMPARE(span.start, spans[std::size_t(i)].first);
        QCOMPARE(span.next, spans[std::size_t(i)].second);
        QCOMPARE(span.loneCr, i % 3 == 2);
        QCOMPARE(index.line_at(span.next - 1), i);
    }
    QCOMPARE(index.lf_breaks(), qint64(2 * 300));
    QCOMPARE(index.lf_end(1), spans[1].second);
    QCOMPARE(index.lf_end(599), spans[spans.size() - 2].second);
}

void TestLogStore::utf8CheckAgainstDecoder()
{
    QRandomGenerator random(7);
    const QByteArray valid = QString::fromUtf8("a\u00e9\u20ac\U0001F600z").toUtf8();
    for (int round = 0; round < 3000; ++round) {
        QByteArray bytes;
        const int n = int(random.bounded(12));
        for (int i = 0; i < n; ++i) {
            if (random.bounded(3) == 0)
                bytes += char(random.bounded(256));
            else
                bytes += valid.mid(int(random.bounded(valid.size())), int(random.bounded(4)));
        }
        QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
        const QString decoded = decoder.decode(bytes);
        Q_UNUSED(decoded);
        const bool expected = !decoder.hasError();
        Utf8Check check;
        bool good = true;
        feed_in_pieces(random, bytes, [&](const char *data, qsizetype size) {
            good = check.feed(data, size) && good;
        });
        good = good && check.finish();
        QVERIFY2(good == expected, bytes.toHex().constData());
    }
}

void TestLogStore::timeFieldsFromThousandths()
{
    QRandomGenerator random(3);
    for (int i = 0; i < 20000; ++i) {
        const qint64 thousandths = qint64(random.bounded(4000000000.0)) - 200000;
        QCOMPARE(time_field_from_thousandths(thousandths),
                 format_time_field(double(thousandths) / 1000.0));
    }
}

void TestLogStore::relativeStampsAtAnyOffset()
{
    // Response times of every kind, also those that whole thousandths
    // cannot write back, land where they belong.
    const double runtimes[] = {0.042, 59.999, 0.0005, -0.0001, 1e-9, 123456789.25, 0.0425};
    double now = 1000;
    CommLog log([&now] { return now; });
    QString expected;
    for (int i = 0; i < 300; ++i) {
        const double runtime = runtimes[i % 7];
        now += 0.5;
        log.write_log(QStringLiteral("SP?\r\n"), std::nullopt);
        const double t = log.send_time();
        expected += sent_line(t, QStringLiteral("SP?\r\n"));
        if (i % 5 == 0) {
            log.append_text(QStringLiteral("Temporary failure in name resolution."));
            expected += QStringLiteral("Temporary failure in name resolution.");
        }
        log.write_log(std::nullopt, QStringLiteral("SP +02500\r\n"), runtime);
        expected += received_line(runtime, QStringLiteral("SP +02500\r\n"));
    }
    QCOMPARE(log.snapshot(true), expected);
    QStringList lines = plain_split(expected).lines;
    QCOMPARE(view_lines(log, false, true), lines);
}

void TestLogStore::fileThatGrows()
{
    // A file read while another handle appends to it, each piece as soon as
    // it is written.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("growing.txt"));
    QFile writer(path);
    QVERIFY(writer.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    FileBytes file(path);
    QVERIFY(file.isOpen());
    QByteArray all;
    QRandomGenerator random(5);
    while (all.size() < (qint64(12) << 20)) {
        const QByteArray more(int(random.bounded(200000)) + 1, char('a' + random.bounded(26)));
        QCOMPARE(writer.write(more), qint64(more.size()));
        all += more;
        // The newest bytes, and some just behind them.
        const qint64 from = std::max<qint64>(0, all.size() - more.size() - 100);
        QByteArray got(all.size() - from, '\0');
        QCOMPARE(file.read(from, got.size(), got.data()), qint64(got.size()));
        QCOMPARE(got, all.mid(from));
    }
    // Bytes that are not in the file are not read.
    char byte = 0;
    QCOMPARE(file.read(all.size(), 1, &byte), qint64(0));
}

void TestLogStore::liveLogAcrossRotation()
{
    // Small files, so the journal goes on in new ones many times over; the
    // live log reads every entry back across them.
    QTemporaryDir dir;
    LogJournal::Limits limits;
    limits.segment = 4096;
    auto journal =
        std::make_shared<LogJournal>(dir.filePath(QStringLiteral("journal-a.txt")), limits);
    double now = 0;
    CommLog log([&now] { return now; });
    log.set_journal(journal);
    QString expectedAbsolute;
    QString expectedRelative;
    for (int i = 0; i < 2000; ++i) {
        now += 0.25;
        const QString frame = QStringLiteral("{M%1****\r\n").arg(i % 100, 2, 10, QLatin1Char('0'));
        log.write_log(frame, std::nullopt);
        expectedAbsolute += sent_line(now, frame);
        expectedRelative += sent_line(now, frame);
        log.write_log(std::nullopt, QStringLiteral("{S0009C4\r\n"), 0.012);
        expectedAbsolute += received_line(now + 0.012, QStringLiteral("{S0009C4\r\n"));
        expectedRelative += received_line(0.012, QStringLiteral("{S0009C4\r\n"));
        // An entry without its line end, continued by the next one.
        if (i % 7 == 0) {
            log.append_text(QStringLiteral("part "));
            expectedAbsolute += QStringLiteral("part ");
            expectedRelative += QStringLiteral("part ");
        }
    }
    QVERIFY(QDir(dir.path()).entryList({QStringLiteral("journal-*.txt")}).size() > 10);
    QCOMPARE(log.snapshot(false), expectedAbsolute);
    QCOMPARE(log.snapshot(true), expectedRelative);
    QCOMPARE(view_lines(log, false, true), plain_split(expectedRelative).lines);

    // Cleared, the log starts at the journal's end; the journal keeps all.
    log.clear();
    log.append_text(QStringLiteral("after\n"));
    QCOMPARE(log.snapshot(false), QStringLiteral("after\n"));
}

void TestLogStore::largeFileIndexedInTheBackground()
{
    // Larger than what a load reads before it returns.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.txt"));
    QByteArray bytes;
    for (int i = 0; bytes.size() < (qint64(9) << 20); ++i)
        bytes += received_line(
                     i * 0.1, QStringLiteral("TI +%1\r\n").arg(i % 100000, 5, 10, QLatin1Char('0')))
                     .toUtf8();
    bytes += QString::fromUtf8("last \u00b0C line").toUtf8();
    QVERIFY(write_file(path, bytes));

    double now = 0;
    CommLog log([&now] { return now; });
    QString why;
    QVERIFY(log.load(path, &why));
    // Usable at once: the first lines are there.
    QVERIFY(log.line_count(false) > 1000);
    QCOMPARE(log.lines(false, false, 0, 1).front().text,
             QStringLiteral("0.000       received: TI +00000"));
    // An entry written while the rest is indexed follows the file.
    now += 2;
    log.write_log(QStringLiteral("SP?\r\n"), std::nullopt);
    QCOMPARE(wait_for_load(log).end, CommLog::LoadState::Done);
    const QString expected =
        QString::fromUtf8(bytes) + QStringLiteral("\n\n") + sent_line(2, QStringLiteral("SP?\r\n"));
    QCOMPARE(log.snapshot(false), expected);
    QCOMPARE(log.line_count(false), plain_split(expected).lines.size());
    QCOMPARE(log.lines(false, false, log.line_count(false) - 4, 1).front().text,
             QString::fromUtf8("last \u00b0C line"));
}

void TestLogStore::loadCancelledOrFoundBadGivesTheLogBack_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("cancelled") << true;
    QTest::newRow("not UTF-8 past the first part") << false;
}

void TestLogStore::loadCancelledOrFoundBadGivesTheLogBack()
{
    QFETCH(bool, cancel);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.txt"));
    QByteArray bytes(qint64(64) << 20, 'x');
    for (qsizetype i = 100; i < bytes.size(); i += 100)
        bytes[i] = '\n';
    if (!cancel)
        bytes[bytes.size() - 10] = char(0xE9);
    QVERIFY(write_file(path, bytes));

    CommLog log;
    // The load waits before its second piece until it is cancelled or the
    // test lets it go on.
    CommLog::LoadPieces pieces;
    pieces.beforePiece = [cancel](const std::atomic<bool> &cancelled) {
        while (cancel && !cancelled)
            QThread::msleep(1);
    };
    log.set_load_pieces(pieces);
    log.append_text(QStringLiteral("before\n"));
    QString why;
    QVERIFY(log.load(path, &why));
    log.append_text(QStringLiteral("meanwhile\n"));
    if (cancel) {
        log.cancel_load();
        QCOMPARE(log.load_state().end, CommLog::LoadState::Cancelled);
    } else {
        QCOMPARE(wait_for_load(log).end, CommLog::LoadState::Failed);
    }
    QCOMPARE(log.snapshot(false), QStringLiteral("before\nmeanwhile\n"));
    QCOMPARE(log.line_count(false), 3);
}

void TestLogStore::fileCutShortOrReplacedUnderTheLog_data()
{
    QTest::addColumn<bool>("replace");
    QTest::newRow("cut short") << false;
    QTest::newRow("replaced") << true;
}

void TestLogStore::fileCutShortOrReplacedUnderTheLog()
{
    QFETCH(bool, replace);
#ifdef Q_OS_WIN
    if (replace)
        QSKIP("Windows refuses to remove a file that another handle holds open: a shown log "
              "cannot be replaced under it there");
#endif
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    QByteArray bytes;
    for (int i = 0; i < 200000; ++i)
        bytes += "1.000       received: TI +02350\r\n";
    QVERIFY(write_file(path, bytes));
    CommLog log;
    QString why;
    QVERIFY(log.load(path, &why));
    QCOMPARE(wait_for_load(log).end, CommLog::LoadState::Done);
    QVERIFY(log.source_problem().isEmpty());
    const qsizetype count = log.line_count(false);

    if (replace) {
        const QString other = dir.filePath(QStringLiteral("other.txt"));
        QVERIFY(write_file(other, "new\n"));
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::rename(other, path));
    } else {
        QFile file(path);
        QVERIFY(file.resize(1000));
    }
    QVERIFY2(log.source_problem().contains(replace ? QLatin1String("replaced")
                                                   : QLatin1String("cut short")),
             qPrintable(log.source_problem()));
    // Every line can still be asked for; lines no longer in the file come
    // back empty, the rest as loaded.
    QCOMPARE(log.line_count(false), count);
    const std::vector<CommLog::Line> end = log.lines(false, false, count - 5, 5);
    QCOMPARE(end.size(), std::size_t(5));
    QCOMPARE(end[0].text.isEmpty(), !replace);
    QCOMPARE(log.lines(false, false, 0, 1).front().text,
             QStringLiteral("1.000       received: TI +02350"));
    (void)log.snapshot(false);
    QCOMPARE(log.find(QStringLiteral("TI +02350"), count - 10) >= 0, replace);
}

void TestLogStore::fileRewrittenUnderTheLog_data()
{
    QTest::addColumn<QString>("how");
    // What the report says, or nothing.
    QTest::addColumn<QString>("told");
    QTest::newRow("rewritten larger in place") << "larger"
                                               << "rewritten";
    QTest::newRow("written anew, larger") << "anew"
                                          << "rewritten";
    QTest::newRow("its last byte changed") << "last byte"
                                           << "rewritten";
    // A journal of another window, still being written, grows so.
    QTest::newRow("appended to") << "append"
                                 << "";
}

void TestLogStore::fileRewrittenUnderTheLog()
{
    QFETCH(QString, how);
    QFETCH(QString, told);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    QByteArray bytes;
    for (int i = 0; i < 20000; ++i)
        bytes += "1.000       received: TI +02350\r\n";
    QVERIFY(write_file(path, bytes));
    CommLog log;
    QString why;
    QVERIFY(log.load(path, &why));
    QCOMPARE(wait_for_load(log).end, CommLog::LoadState::Done);
    QVERIFY(log.source_problem().isEmpty());

    QByteArray other;
    while (other.size() < bytes.size() + 1000)
        other += "2.000       received: SP +01000\r\n";
    QFile file(path);
    if (how == QLatin1String("larger")) {
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(other), qint64(other.size()));
    } else if (how == QLatin1String("anew")) {
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(other), qint64(other.size()));
    } else if (how == QLatin1String("last byte")) {
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(bytes.size() - 3));
        QCOMPARE(file.write("1"), qint64(1));
    } else {
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write(other), qint64(other.size()));
    }
    file.close();

    const QString problem = log.source_problem();
    if (told.isEmpty()) {
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    } else {
        QVERIFY2(problem.contains(told) && problem.contains(path), qPrintable(problem));
    }
    // Asked again, it says the same: a file once rewritten is not trusted
    // again.
    QCOMPARE(log.source_problem(), problem);
    // Every line can still be asked for, and the log saved.
    QCOMPARE(log.lines(false, false, 0, 3).size(), std::size_t(3));
    QCOMPARE(log.snapshot(false).size(), qsizetype(bytes.size() + 2));
}

void TestLogStore::journalChangedUnderTheLiveLog_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("told");
    QTest::newRow("cut short") << "cut"
                               << "cut short";
    QTest::newRow("rewritten at its start") << "start"
                                            << "rewritten";
    QTest::newRow("rewritten at its end") << "end"
                                          << "rewritten";
    // The log's own entries, written on, are no change.
    QTest::newRow("written on by the log") << "log"
                                           << "";
}

void TestLogStore::journalChangedUnderTheLiveLog()
{
    QFETCH(QString, how);
    QFETCH(QString, told);
    QTemporaryDir dir;
    auto journal = std::make_shared<LogJournal>(dir.filePath(QStringLiteral("journal-a.txt")));
    double now = 0;
    CommLog log([&now] { return now; });
    log.set_journal(journal);
    const auto exchange = [&log, &now] {
        now += 0.25;
        log.write_log(QStringLiteral("SP?\r\n"), QStringLiteral("SP +02500\r\n"), 0.02);
    };
    for (int i = 0; i < 500; ++i)
        exchange();
    QVERIFY(log.source_problem().isEmpty());
    const QString path = journal->path();
    QFile file(path);
    const qint64 size = file.size();
    if (how == QLatin1String("cut")) {
        QVERIFY(file.resize(size / 2));
    } else if (how == QLatin1String("start") || how == QLatin1String("end")) {
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(how == QLatin1String("start") ? 0 : size - 8));
        QCOMPARE(file.write("XXXX"), qint64(4));
        file.close();
    } else {
        for (int i = 0; i < 500; ++i) {
            exchange();
            if (i % 100 == 0)
                QVERIFY2(log.source_problem().isEmpty(), qPrintable(log.source_problem()));
        }
    }
    const QString problem = log.source_problem();
    if (told.isEmpty())
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    else
        QVERIFY2(problem.contains(told) && problem.contains(path), qPrintable(problem));
    // The log reads on.
    const qsizetype count = log.line_count(false);
    QCOMPARE(log.lines(false, false, count - 3, 3).size(), std::size_t(3));
}

void TestLogStore::lineHeads_data()
{
    QTest::addColumn<QString>("character");
    QTest::newRow("one byte") << QStringLiteral("7");
    QTest::newRow("two bytes") << QStringLiteral("\u00b0");
    QTest::newRow("three bytes") << QStringLiteral("\u20ac");
    QTest::newRow("four bytes") << QStringLiteral("\U0001F600");
}

void TestLogStore::lineHeads()
{
    // A line read only as far as its head: whole characters, however the
    // head's end falls in them, and what was left out counted.
    QFETCH(QString, character);
    QString longLine = QStringLiteral("ab");
    while (longLine.toUtf8().size() < 5000)
        longLine += character;
    const qint64 lineBytes = longLine.toUtf8().size();
    CommLog log;
    log.append_text(QStringLiteral("short\n") + longLine + QStringLiteral("\nend"));
    for (qint64 head = 1000; head < 1008; ++head) {
        const std::vector<CommLog::Line> got =
            log.lines(false, false, 0, 3, LogTimes::Seconds, head);
        QCOMPARE(got.size(), std::size_t(3));
        QCOMPARE(got[0].text, QStringLiteral("short"));
        QCOMPARE(got[0].cut, qint64(0));
        const qint64 read = got[1].text.toUtf8().size();
        QVERIFY2(read <= head && read > head - 4, qPrintable(QString::number(read)));
        QVERIFY(longLine.startsWith(got[1].text));
        QCOMPARE(read + got[1].cut, lineBytes);
        // Its length in the log, with its LF.
        QCOMPARE(got[1].bytes, lineBytes + 1);
        QCOMPARE(got[0].bytes, qint64(6));
        QCOMPARE(got[2].text, QStringLiteral("end"));
        QCOMPARE(got[2].cut, qint64(0));
        // The last line has no break.
        QCOMPARE(got[2].bytes, qint64(3));
    }
    // The raw view's line with its LF; without a head, the whole line.
    const std::vector<CommLog::Line> raw = log.lines(true, false, 1, 1, LogTimes::Seconds, 1000);
    QCOMPARE(raw.front().text.toUtf8().size() + raw.front().cut, lineBytes + 1);
    QCOMPARE(raw.front().bytes, lineBytes + 1);
    QCOMPARE(log.lines(false, false, 1, 1).front().text, longLine);
    QCOMPARE(log.lines(false, false, 1, 1).front().cut, qint64(0));
    QCOMPARE(log.lines(false, false, 1, 1, LogTimes::Seconds, lineBytes).front().cut, qint64(0));
}

void TestLogStore::findsTextNearTheEnd()
{
    CommLog log;
    QString text;
    for (int i = 0; i < 100000; ++i)
        text += QStringLiteral("%1 line\n").arg(i);
    log.append_text(text);
    QCOMPARE(log.find(QStringLiteral("99990 line"), 0), 99990);
    QCOMPARE(log.find(QStringLiteral("5 line"), 6), 15);
    QCOMPARE(log.find(QStringLiteral("no such"), 0), -1);
}

void TestLogStore::findsTextWhereverItLies_data()
{
    // The search looks for the needle's rarest byte first: the needle's
    // first, middle or last byte, at the text's very start or end.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("needle");
    QTest::addColumn<qsizetype>("line");
    QTest::newRow("rare first byte, at the start")
        << QStringLiteral("{M7E a\nb\n") << QStringLiteral("{M7E") << qsizetype(0);
    QTest::newRow("rare middle byte")
        << QStringLiteral("ab\nx ab{cd\nab{cd\n") << QStringLiteral("ab{cd") << qsizetype(1);
    QTest::newRow("rare last byte, at the end")
        << QStringLiteral("a}\nb\nab}") << QStringLiteral("ab}") << qsizetype(2);
    QTest::newRow("the rare byte without the rest")
        << QStringLiteral("a{b\na{c\n") << QStringLiteral("a{c") << qsizetype(1);
    QTest::newRow("only common bytes")
        << QStringLiteral("sp 1\nsp 12\n") << QStringLiteral("sp 12") << qsizetype(1);
    QTest::newRow("not there") << QStringLiteral("ab{c\nab{") << QStringLiteral("ab{d")
                               << qsizetype(-1);
    QTest::newRow("longer than the text")
        << QStringLiteral("ab") << QStringLiteral("abc") << qsizetype(-1);
    QTest::newRow("multibyte") << QString::fromUtf8("23.5 \u00b0C\n23.6 \u00b0C\n")
                               << QString::fromUtf8("6 \u00b0") << qsizetype(1);
}

void TestLogStore::findsTextWhereverItLies()
{
    QFETCH(QString, text);
    QFETCH(QString, needle);
    QFETCH(qsizetype, line);
    CommLog log;
    log.append_text(text);
    QCOMPARE(log.find(needle, 0), line);
}

void TestLogStore::loadedPiecesJoinWhereTheyMeet_data()
{
    // A file loaded in pieces of a few bytes, each checked and scanned on
    // its own (some at once): where a CR, a character or a fault falls on
    // the end of a piece, the lines and the check come out as one reader
    // of the whole file finds them.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("piece");
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("valid");
    // `middle` put at `at` into lines of plain text.
    const auto around = [](int at, const QByteArray &middle) {
        QByteArray filler;
        while (filler.size() < at + 40)
            filler += "line\n";
        return filler.left(at) + middle + filler.mid(at, 40);
    };
    const QByteArray euro = QString::fromUtf8("\u20ac").toUtf8();
    const QByteArray face = QString::fromUtf8("\U0001F600").toUtf8();
    const QByteArray e = QString::fromUtf8("\u00e9").toUtf8();
    // Pieces of 8 bytes: the first part ends at 8, the pieces after it at
    // 16, 24 and so on.
    QTest::newRow("CR at a piece's end, its LF in the next")
        << around(15, "\r\n") << qint64(8) << 2 << true;
    QTest::newRow("lone CR at a piece's end") << around(15, "\rx") << qint64(8) << 2 << true;
    QTest::newRow("lone CR at the first part's end") << around(7, "\rx") << qint64(8) << 2 << true;
    QTest::newRow("CR LF at the first part's end") << around(7, "\r\n") << qint64(8) << 2 << true;
    QTest::newRow("CR at the file's end")
        << QByteArray("line\nline\nline\nline\r") << qint64(8) << 2 << true;
    QTest::newRow("CR CR LF across pieces") << around(15, "\r\r\n") << qint64(8) << 2 << true;
    QTest::newRow("two bytes split") << around(15, e) << qint64(8) << 2 << true;
    QTest::newRow("three bytes split after one") << around(15, euro) << qint64(8) << 2 << true;
    QTest::newRow("three bytes split after two") << around(14, euro) << qint64(8) << 2 << true;
    QTest::newRow("four bytes split after one") << around(15, face) << qint64(8) << 2 << true;
    QTest::newRow("four bytes split after three") << around(13, face) << qint64(8) << 2 << true;
    QTest::newRow("four bytes in the smallest pieces")
        << around(15, face + face) << qint64(4) << 3 << true;
    QTest::newRow("the log's escape split") << around(15, "\xed\xb2\x80") << qint64(8) << 2 << true;
    QTest::newRow("a stray continuation byte opens a piece")
        << around(16, "\x80") << qint64(8) << 2 << false;
    QTest::newRow("a character cut at a piece's end")
        << around(15, "\xc3x") << qint64(8) << 2 << false;
    QTest::newRow("a continuation byte too many after a split")
        << around(15, e + "\xa9") << qint64(8) << 2 << false;
    QTest::newRow("four continuation bytes after a split")
        << around(15, face + "\x80") << qint64(4) << 2 << false;
    QTest::newRow("a surrogate split") << around(15, "\xed\xa0\x80") << qint64(8) << 2 << false;
    QTest::newRow("a character cut by the file's end")
        << QByteArray("line\nline\nline\nline\xe2\x82") << qint64(8) << 2 << false;
    QTest::newRow("a fault in the first part") << around(3, "\xff") << qint64(8) << 2 << false;
    QTest::newRow("one piece at a time")
        << around(15, "\r\r\n" + euro + "\r") << qint64(5) << 1 << true;
    QRandomGenerator random(2612);
    for (const qint64 piece : {4, 5, 7, 64}) {
        const QByteArray text = random_text(random, QStringLiteral("mixed"), 300).toUtf8();
        QTest::addRow("mixed text in pieces of %d", int(piece)) << text << piece << 3 << true;
    }
}

void TestLogStore::loadedPiecesJoinWhereTheyMeet()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, piece);
    QFETCH(int, threads);
    QFETCH(bool, valid);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pieces.txt"));
    QVERIFY(write_file(path, bytes));

    CommLog log;
    CommLog::LoadPieces pieces;
    pieces.first = piece;
    pieces.piece = piece;
    pieces.threads = threads;
    log.set_load_pieces(pieces);
    QString why;
    const bool loaded = log.load(path, &why) && wait_for_load(log).end == CommLog::LoadState::Done;
    QCOMPARE(loaded, valid);
    if (!valid)
        return;
    // Against one reader of the whole: the text split plainly, and the
    // index of the bytes taken at once.
    // (The log shows its own escapes otherwise than a decoder.)
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(bytes + "\n\n");
    if (!decoder.hasError()) {
        const Split expected = plain_split(text);
        QCOMPARE(view_lines(log, false, false), expected.lines);
        QStringList raw = expected.rawLines;
        raw << QString();
        QCOMPARE(view_lines(log, true, false), raw);
    }
    LineIndex whole;
    const QByteArray all = bytes + "\n\n";
    whole.scan(all.constData(), all.size());
    QCOMPARE(log.line_count(false), whole.breaks() + (whole.cr_pending() ? 1 : 0) + 1);
    QCOMPARE(log.line_count(true), whole.lf_breaks() + 1);

    // The index joined from the pieces, as the load joins them, against
    // the index of the file taken at once.
    LineIndex once;
    once.scan(bytes.constData(), bytes.size());
    LineIndex joined;
    for (qint64 at = 0; at < bytes.size();) {
        qint64 size = std::min(piece, bytes.size() - at);
        if (bytes.size() - at - size <= PieceScan::overlap)
            size = bytes.size() - at;
        PieceScan scan;
        scan.scan(bytes.constData() + at, size,
                  std::min<qint64>(PieceScan::overlap, bytes.size() - at - size), at);
        QVERIFY(scan.utf8);
        joined.commit_piece(scan);
        at += size;
    }
    QCOMPARE(joined.size(), once.size());
    QCOMPARE(joined.breaks(), once.breaks());
    QCOMPARE(joined.lf_breaks(), once.lf_breaks());
    QCOMPARE(joined.cr_pending(), once.cr_pending());
    QCOMPARE(joined.last_end(), once.last_end());
    QCOMPARE(joined.last_lf_end(), once.last_lf_end());
    QCOMPARE(joined.longest(), once.longest());
    LineIndex::Cursor a = joined.cursor(0);
    LineIndex::Cursor b = once.cursor(0);
    for (qint64 i = 0; i < once.breaks(); ++i) {
        const LineIndex::Span x = a.next();
        const LineIndex::Span y = b.next();
        QCOMPARE(x.next, y.next);
        QCOMPARE(x.loneCr, y.loneCr);
    }
}

QTEST_GUILESS_MAIN(TestLogStore)
#include "tst_log_store.moc"
