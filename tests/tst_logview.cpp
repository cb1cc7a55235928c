// The log view that draws only what is on screen: what it shows and how it
// colours it equals the old whole-text rendering and highlighting (kept in
// reference_render.h and Qt's own highlighting of a document), it follows
// the end, stays put when scrolled up, copies what is selected, keeps very
// long lines whole while what it keeps of the lines drawn stays within its
// budget, scrolls beyond the scroll bar's int, survives a loaded file cut
// short while it reads it, and loading refuses what is not a file.

#include "app/highlighter.h"
#include "app/logview.h"
#include "app/scroll_map.h"
#include "fixtures.h"
#include "log/byte_text.h"
#include "log/commlog.h"
#include "log/journal.h"
#include "log/logrender.h"
#include "protocol/plain_value.h"
#include "reference_render.h"

#include <QClipboard>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QThread>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>

using namespace fixtures;

namespace
{

// The log as it was kept before: two full buffers.
struct ReferenceLog {
    QString absolute;
    QString relative;
    double sendTime = 0;

    void write_log(double t, const std::optional<QString> &command,
                   const std::optional<QString> &answer, double runtime)
    {
        if (command) {
            sendTime = t;
            absolute += sent_line(t, *command);
            relative += sent_line(t, *command);
        }
        if (answer) {
            if (runtime == 0)
                runtime = t;
            else
                t = sendTime + runtime;
            absolute += received_line(t, *answer);
            relative += received_line(runtime, *answer);
        }
    }
    void append_text(const QString &text)
    {
        absolute += text;
        relative += text;
    }
};

// Drives a CommLog and the reference with the same random entries.
struct RandomLog {
    double now = 0;
    CommLog log{[this] { return now; }};
    ReferenceLog reference;

    void fill(QRandomGenerator &random, int entries)
    {
        static const QStringList frames{
            QStringLiteral("{M00****\r\n"),   QStringLiteral("{M00********\r\n"),
            QStringLiteral("{M000A28\r\n"),   QStringLiteral("SP?\r\n"),
            QStringLiteral("SP@ +02500\r\n"), QStringLiteral("[M01V07C6\r"),
            QStringLiteral("[M01G0DX\r"),     QStringLiteral("TI?\r\n")};
        static const QStringList answers{
            QStringLiteral("{S0009C4\r\n"),
            QStringLiteral("{S00FFFFF060\r\n"),
            QStringLiteral("{S007FFF\r\n"),
            QStringLiteral("{S0A0005\r\n"),
            QStringLiteral("{S1BFFFF\r\n"),
            QStringLiteral("SP +02500\r\n"),
            QStringLiteral("TI -00123\r\n"),
            QStringLiteral("[S01V07CC\r"),
            QStringLiteral("[S01B11A09C409C4AB\r"),
            QStringLiteral("{S00"),
            QString(),
            QString(QChar(0xFFFD)) + QStringLiteral("A\r\n"),
        };
        static const QStringList texts{
            QStringLiteral("timeout occurred\n"),
            QStringLiteral("port closed\n"),
            QStringLiteral("\ninterface opened:\nethernet\ntimeout: 1.0\nhost: 127.0.0.1:8101\n\n"),
            QStringLiteral("Temporary failure in name resolution."),
            QStringLiteral("\ndevice name:    KIVRO\nkivro snr:      1\nversion zelta:  2\n\n"),
            QStringLiteral("took 1.234\n"),
            QStringLiteral("reading 3.000   \n"),
            QStringLiteral("sums 2.500 ms\n"),
            QStringLiteral("a\rb\r"),
            QString::fromUtf8("23.5 \u00b0C it's \"hot\"\n"),
            QString(QChar(0xFFFD)) + QStringLiteral("\xfe script\n"),
        };
        for (int i = 0; i < entries; ++i) {
            now += random.bounded(2000) / 1000.0;
            const int kind = int(random.bounded(3));
            if (kind == 0) {
                const QString frame = frames.at(int(random.bounded(frames.size())));
                log.write_log(frame, std::nullopt);
                reference.write_log(now, frame, std::nullopt, 0);
            } else if (kind == 1) {
                const QString answer = answers.at(int(random.bounded(answers.size())));
                const double runtime = random.bounded(2) ? random.bounded(900) / 1000.0 : 0.0;
                log.write_log(std::nullopt, answer, runtime);
                reference.write_log(now, std::nullopt, answer, runtime);
            } else {
                const QString text = texts.at(int(random.bounded(texts.size())));
                log.append_text(text);
                reference.append_text(text);
            }
        }
    }
};

// The colours that Qt's highlighting of a document gives each line.
QList<QStringList> document_colours(const QString &text,
                                    const std::function<LogHighlighter *(QTextDocument *)> &make)
{
    QTextDocument document;
    document.setPlainText(text);
    std::unique_ptr<LogHighlighter> highlighter(make(&document));
    highlighter->rehighlight();
    QList<QStringList> lines;
    for (QTextBlock block = document.firstBlock(); block.isValid(); block = block.next()) {
        QStringList names(block.text().size());
        const QList<QTextLayout::FormatRange> ranges = block.layout()->formats();
        for (const QTextLayout::FormatRange &range : ranges) {
            for (int i = range.start; i < range.start + range.length && i < names.size(); ++i)
                names[i] = range.format.foreground().color().name();
        }
        lines << names;
    }
    return lines;
}

struct Highlighting {
    const char *name;
    std::function<LogHighlighter *(QObject *)> make;
};

} // namespace

class TestLogView : public QObject
{
    Q_OBJECT

private slots:
    void oneBufferKeepsBothLogs();
    void sameAsWholeTextRendering_data();
    void sameAsWholeTextRendering();
    void followsTheEndAndStaysPut();
    void barDrawnWhenItsSliderMoves();
    void copiesTheSelectionAsShown();
    void keyboardSelection();
    void drawnAsAFreshViewDraws();
    void plainLinesDrawnAsShapedLinesAre();
    void longLineKeptWhole();
    void largeLogLoadsAndSavesInTheBackground();
    void loadedFileCutShortIsReported();
    void cutShortWhileTheViewReads();
    void keptWithinItsBudget_data();
    void keptWithinItsBudget();
    void scrollMap_data();
    void scrollMap();
    void loadRefusesWhatIsNoFile_data();
    void loadRefusesWhatIsNoFile();
};

void TestLogView::oneBufferKeepsBothLogs()
{
    QRandomGenerator random(11);
    for (int round = 0; round < 50; ++round) {
        RandomLog r;
        r.fill(random, int(random.bounded(60)));
        // The saved-log form keeps no mark of the line ends the log added.
        const QChar mark(bytetext::noLineEnd);
        QCOMPARE(r.log.snapshot(false), QString(r.reference.absolute).remove(mark));
        QCOMPARE(r.log.snapshot(true), QString(r.reference.relative).remove(mark));
        QCOMPARE(r.log.snapshot(false, LogTimes::Stored).count(mark),
                 r.reference.absolute.count(mark));
    }
}

void TestLogView::sameAsWholeTextRendering_data()
{
    QTest::addColumn<QString>("backing");
    QTest::newRow("memory") << "memory";
    // The live log read back from its journal's files, rotated often.
    QTest::newRow("journal") << "journal";
    // The same text saved, then loaded: read from the mapped file.
    QTest::newRow("mapped file") << "file";
}

void TestLogView::sameAsWholeTextRendering()
{
    QFETCH(QString, backing);
    QTemporaryDir dir;
    const QList<Highlighting> highlightings{
        {"standard",
         [](QObject *parent) -> LogHighlighter * { return new SyntaxHighlighter(parent); }},
        {"filter",
         [](QObject *parent) -> LogHighlighter * {
             return new FilterHighlighter(parent, QStringLiteral("09C4|\\+0\\d+|^\\d"));
         }},
        {"invalid filter",
         [](QObject *parent) -> LogHighlighter * {
             return new FilterHighlighter(parent, QStringLiteral("[0-9"));
         }},
        {"none", [](QObject *parent) -> LogHighlighter * { return new NoHighlighter(parent); }},
    };
    QRandomGenerator random(20261216);
    for (int round = 0; round < 12; ++round) {
        RandomLog r;
        std::shared_ptr<LogJournal> journal;
        if (backing == QLatin1String("journal")) {
            LogJournal::Limits limits;
            limits.segment = 300;
            journal = std::make_shared<LogJournal>(
                dir.filePath(QStringLiteral("journal-%1.txt").arg(round)), limits);
            r.log.set_journal(journal);
        }
        r.fill(random, int(random.bounded(80)));
        CommLog loaded;
        CommLog *shown = &r.log;
        if (backing == QLatin1String("file")) {
            // A loaded log has no response times: both logs are its text.
            const QString path = dir.filePath(QStringLiteral("saved-%1.txt").arg(round));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytetext::to_text(r.reference.absolute));
            file.close();
            QString why;
            QVERIFY(loaded.load(path, &why));
            r.reference.absolute += QStringLiteral("\n\n");
            r.reference.relative = r.reference.absolute;
            shown = &loaded;
        }
        LogView view;
        view.resize(400, 200);
        view.setLog(shown);
        for (int mask = 0; mask < 16; ++mask) {
            RenderOptions options;
            options.timestamps = mask & 1;
            options.raw = mask & 2;
            options.plainValue = mask & 4;
            const bool relative = mask & 8;
            if (options.raw && options.plainValue)
                continue; // the window never shows both
            view.setRendering(options, relative, plain_value);
            const QString expected = reference::render_log(
                relative ? r.reference.relative : r.reference.absolute, options, plain_value);
            QCOMPARE(view.toPlainText(), expected);
            QCOMPARE(view.lineCount(), int(expected.count(QLatin1Char('\n')) + 1));
            for (const Highlighting &h : highlightings) {
                std::unique_ptr<LogHighlighter> highlighter(h.make(&view));
                view.setHighlighter(highlighter.get());
                const QList<QStringList> colours = document_colours(
                    expected, [&h](QTextDocument *document) { return h.make(document); });
                QCOMPARE(colours.size(), view.lineCount());
                for (int line = 0; line < view.lineCount(); ++line) {
                    if (view.lineColours(line) != colours[line])
                        QFAIL(qPrintable(QStringLiteral("%1, options %2, line %3: %4")
                                             .arg(h.name)
                                             .arg(mask)
                                             .arg(line)
                                             .arg(view.lineText(line))));
                }
                view.setHighlighter(nullptr);
            }
        }
    }
}

void TestLogView::followsTheEndAndStaysPut()
{
    MainWindow w;
    w.resize(900, 700);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    LogView *view = parts::logBrowser(w);
    for (int i = 0; i < 200; ++i)
        w.write_log(std::nullopt, QStringLiteral("TI +%1\r\n").arg(i, 5, 10, QLatin1Char('0')));
    w.show_data();
    QVERIFY(view->followsEnd());
    QScrollBar *bar = view->verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(bar->maximum() > 0);

    // More lines while at the end: still at the end.
    w.write_log(std::nullopt, QStringLiteral("TI +99999\r\n"));
    w.show_data();
    QCOMPARE(bar->value(), bar->maximum());

    // Scrolled up with the wheel, the view stays where the reader is.
    QWheelEvent wheel(QPointF(50, 50), view->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 240),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &wheel);
    QVERIFY(bar->value() < bar->maximum());
    const qsizetype first = view->firstVisibleLine();
    QVERIFY(!view->followsEnd());
    for (int i = 0; i < 20; ++i)
        w.write_log(std::nullopt, QStringLiteral("TI +00001\r\n"));
    w.show_data();
    QCOMPARE(view->firstVisibleLine(), first);

    // Page Up and Home move up, End goes back to following.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_PageUp);
    QVERIFY(view->firstVisibleLine() < first);
    QTest::keyClick(view, Qt::Key_Home);
    QCOMPARE(view->firstVisibleLine(), 0);
    QTest::keyClick(view, Qt::Key_End);
    QVERIFY(view->followsEnd());
    w.write_log(std::nullopt, QStringLiteral("TI +00002\r\n"));
    w.show_data();
    QCOMPARE(bar->value(), bar->maximum());
}

void TestLogView::barDrawnWhenItsSliderMoves()
{
    MainWindow w;
    w.resize(900, 700);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    LogView *view = parts::logBrowser(w);
    QScrollBar *bar = view->verticalScrollBar();
    struct PaintCount : QObject {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } count;
    bar->installEventFilter(&count);
    const auto add = [&w](int lines) {
        for (int i = 0; i < lines; ++i)
            w.write_log(std::nullopt, QStringLiteral("TI +02000\r\n"));
        w.show_data();
    };
    add(100);
    QTest::qWait(400);
    // Twice the lines after a quiet spell: the slider shrinks, and the bar
    // is drawn with the lines, in the same redraw.
    count.paints = 0;
    add(100);
    QCoreApplication::processEvents();
    QCOMPARE(count.paints, 1);
    // More at once: while lines come in the bar is drawn anew a little
    // later, not with each redraw.
    count.paints = 0;
    add(200);
    QCoreApplication::processEvents();
    QCOMPARE(count.paints, 0);
    QTRY_VERIFY(count.paints > 0);
    // Among many lines one more moves the slider by less than a pixel: the
    // bar follows it without being drawn.
    add(20000);
    QTest::qWait(400);
    count.paints = 0;
    add(1);
    QTest::qWait(400);
    QCOMPARE(count.paints, 0);
    QCOMPARE(bar->value(), bar->maximum());
    // The reader's own scrolling is drawn.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Home);
    QCOMPARE(bar->value(), 0);
    QTRY_VERIFY(count.paints > 0);
}

void TestLogView::copiesTheSelectionAsShown()
{
    MainWindow w;
    w.resize(900, 700);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.write_log(QStringLiteral("{M00****\r\n"), std::nullopt);
    w.write_log(std::nullopt, QStringLiteral("{S0009C4\r\n"), 0.042);
    parts::chkTime(w)->click(); // without times, as shown
    LogView *view = parts::logBrowser(w);
    QCOMPARE(view->lineText(0), QStringLiteral("sent:     {M00****"));

    // A drag from the start of the first line into the second.
    const int height = view->fontMetrics().lineSpacing();
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(1, height / 2));
    QMouseEvent move(
        QEvent::MouseMove,
        QPointF(view->fontMetrics().horizontalAdvance("recei") + 4, height + height / 2),
        view->viewport()->mapToGlobal(QPointF(0, 0)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                        move.position().toPoint());
    QCOMPARE(view->selectedText(), QStringLiteral("sent:     {M00****\nrecei"));
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("sent:     {M00****\nrecei"));

    // Shown with times, the same columns are other text: nothing stays
    // selected that was not.
    parts::chkTime(w)->click();
    QCOMPARE(view->selectedText(), QString());
    parts::chkTime(w)->click();

    // Select all copies every line as shown, plain values included.
    parts::chkPlain(w)->click();
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), view->toPlainText());
    QVERIFY(view->toPlainText().contains(QStringLiteral("{S0009C4\t-->  25.00 \u00b0C")));
}

void TestLogView::keyboardSelection()
{
    LogView view;
    CommLog log;
    log.append_text(QStringLiteral("first\nsecond\nthird\n"));
    view.setLog(&log);
    view.resize(300, 200);
    QTest::keyClick(&view, Qt::Key_Home);
    QTest::keyClick(&view, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(view.selectedText(), QStringLiteral("first\nsecond\n"));
    QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(view.selectedText(), QStringLiteral("first\nsecond\nth"));
    // Without Shift the selection goes.
    QTest::keyClick(&view, Qt::Key_Up);
    QCOMPARE(view.selectedText(), QString());
}

void TestLogView::drawnAsAFreshViewDraws()
{
    // The view keeps its lines laid out from one drawing to the next: after
    // each change it must draw what a view drawing them for the first time
    // draws.
    CommLog log;
    const auto add = [&log](int from, int count) {
        for (int i = from; i < from + count; ++i) {
            log.write_log(QStringLiteral("{M00****\r\n"),
                          QStringLiteral("{S%1\r\n").arg(i, 6, 10, QLatin1Char('0')), 0.042);
        }
    };
    add(0, 40);
    LogView view;
    view.resize(500, 300);
    view.setLog(&log);
    SyntaxHighlighter syntax(&view);
    view.setHighlighter(&syntax);
    const auto drawn = [](LogView &v) { return v.viewport()->grab().toImage(); };
    QList<std::function<void(LogView &)>> steps;
    const auto same = [&] {
        LogView fresh;
        fresh.resize(view.size());
        fresh.setFont(view.font());
        fresh.setPalette(view.palette());
        fresh.setLog(&log);
        fresh.setHighlighter(&syntax);
        for (const auto &step : steps)
            step(fresh);
        return drawn(view) == drawn(fresh);
    };
    const auto apply = [&](const std::function<void(LogView &)> &step) {
        steps.append(step);
        step(view);
    };
    drawn(view);
    QVERIFY2(same(), "the first drawing");

    // Lines come in while the view follows the end.
    for (int round = 0; round < 3; ++round) {
        add(40 + round, 1);
        view.refresh();
        drawn(view);
    }
    QVERIFY2(same(), "lines that came in");

    // On screen, across three lines.
    const qsizetype last = view.lineCount() - 1;
    apply([last](LogView &v) { v.setSelection({last - 4, 3}, {last - 2, 5}); });
    drawn(view);
    QVERIFY2(same(), "a selection");
    apply([last](LogView &v) { v.setSelection({last - 3, 1}, {last - 3, 9}); });
    QVERIFY2(same(), "a selection moved");

    FilterHighlighter filter(&view, QStringLiteral("S0000"));
    apply([&filter](LogView &v) { v.setHighlighter(&filter); });
    QVERIFY2(same(), "another highlighter");

    apply([](LogView &v) { v.verticalScrollBar()->setValue(10); });
    drawn(view);
    apply([](LogView &v) { v.verticalScrollBar()->setValue(2); });
    QVERIFY2(same(), "scrolled up");

    QPalette palette = view.palette();
    palette.setColor(QPalette::Base, QColor(0x20, 0x20, 0x30));
    palette.setColor(QPalette::Text, QColor(0xf0, 0xf0, 0xa0));
    palette.setColor(QPalette::Highlight, QColor(0x40, 0x90, 0x40));
    view.setPalette(palette);
    QVERIFY2(same(), "another palette");

    QFont font = view.font();
    font.setPointSizeF(font.pointSizeF() * 1.5);
    view.setFont(font);
    QVERIFY2(same(), "another font");

    RenderOptions options;
    options.timestamps = false;
    apply([options](LogView &v) { v.setRendering(options, false, PlainValueHook()); });
    QVERIFY2(same(), "another rendering");
}

void TestLogView::plainLinesDrawnAsShapedLinesAre()
{
    // A line of printable ASCII is drawn glyph by glyph, unshaped; a line
    // with a selection is shaped. Two equal lines, the second with its last
    // character selected, must look alike up to that character.
    CommLog log;
    for (int i = 0; i < 2; ++i) {
        log.write_log(QStringLiteral("{M00****\r\n"),
                      QStringLiteral("{S0009C4 TI +00012 ~ [x] Wq|j_\r\n"), 0.042);
    }
    LogView view;
    view.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view.resize(700, 200);
    view.setLog(&log);
    SyntaxHighlighter syntax(&view);
    view.setHighlighter(&syntax);
    RenderOptions options;
    options.timestamps = false;
    view.setRendering(options, false, PlainValueHook());
    QCOMPARE(view.lineText(1), view.lineText(3));
    const qsizetype length = view.lineText(3).size();
    view.setSelection({3, length - 1}, {3, length});

    const QImage image = view.viewport()->grab().toImage();
    const int height = view.fontMetrics().lineSpacing();
    const int before =
        4 + int(QFontMetricsF(view.font()).horizontalAdvance(view.lineText(3).left(length - 1))) -
        1;
    const QImage plain = image.copy(0, height, before, height);
    const QImage shaped = image.copy(0, 3 * height, before, height);
    QCOMPARE(plain, shaped);
    // Drawn at all, and in more than one colour.
    QSet<QRgb> colours;
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x)
            colours.insert(plain.pixel(x, y));
    }
    QVERIFY2(colours.size() > 3, qPrintable(QString::number(colours.size())));
}

void TestLogView::longLineKeptWhole()
{
    QTemporaryDir dir;
    MainWindow w;
    w.resize(900, 700);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QString huge = QString(1024 * 1024, u'7');
    w.write_log(std::nullopt, huge + QStringLiteral("\r\n"));
    w.write_log(QStringLiteral("SP?\r\n"), std::nullopt);
    w.show_data();
    LogView *view = parts::logBrowser(w);
    // Drawn cut, kept whole everywhere else.
    QImage image = view->viewport()->grab().toImage();
    QVERIFY(!image.isNull());
    QVERIFY(view->lineText(0).endsWith(huge));
    QCOMPARE(view->lineColours(0).size(), view->lineText(0).size());
    QVERIFY(view->toPlainText().contains(huge));
    const QString path = dir.filePath(QStringLiteral("long.txt"));
    QVERIFY(w.save_log_to(path));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(saved.readAll().contains(huge.toLatin1() + "\r\n"));
    // Selecting all and copying gives the whole line back.
    view->selectAll();
    QVERIFY(view->selectedText().contains(huge));
}

namespace
{
// A log larger than what a load reads before it returns.
QByteArray large_log()
{
    QByteArray bytes;
    for (int i = 0; bytes.size() < (qint64(24) << 20); ++i)
        bytes +=
            received_line(i * 0.01,
                          QStringLiteral("TI +%1\r\n").arg(i % 100000, 5, 10, QLatin1Char('0')))
                .toUtf8();
    return bytes;
}
} // namespace

void TestLogView::largeLogLoadsAndSavesInTheBackground()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.txt"));
    const QByteArray bytes = large_log();
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(dir.path()));
    MainWindow w;
    qputenv("HOME", oldHome);
    w.resize(900, 700);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The load waits before its second piece until the test has seen it
    // running, however fast the machine reads.
    std::atomic<bool> held{true};
    CommLog::LoadPieces pieces;
    pieces.beforePiece = [&held](const std::atomic<bool> &cancelled) {
        while (held && !cancelled)
            QThread::msleep(1);
    };
    w.log().set_load_pieces(pieces);
    QVERIFY(w.load_log_from(path));
    // The first screen is there at once; the rest comes with its progress
    // and a way to stop it.
    QVERIFY(w.log_busy());
    QCOMPARE(parts::logBrowser(w)->lineText(0), QStringLiteral("0.000       received: TI +00000"));
    QVERIFY(statusText(w).startsWith(QStringLiteral("Loading ") + path));
    QVERIFY(parts::btnCancelLogJob(w)->isVisible());
    held = false;
    QTRY_COMPARE_WITH_TIMEOUT(statusText(w), QStringLiteral("File loaded: ") + path, 60000);
    QVERIFY(!parts::btnCancelLogJob(w)->isVisible());
    QCOMPARE(w.log().line_count(false), bytes.count('\n') + 3);

    // Saved in the background, whole, under the name chosen, as the log
    // stood when the operator asked.
    whenModal<QFileDialog>([&w](QFileDialog *dialog) {
        w.append_text(QStringLiteral("while the dialog is open\n"));
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("copy.txt"));
        static_cast<QDialog *>(dialog)->accept();
    });
    parts::actSave(w)->trigger();
    const QString copy = dir.filePath(QStringLiteral("copy.txt"));
    QTRY_COMPARE_WITH_TIMEOUT(statusText(w), QStringLiteral("Log saved to: ") + copy, 60000);
    QFile saved(copy);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(saved.readAll() == bytes + "\n\n");

    // A load cancelled gives the log back as it was.
    parts::actDeleteLog(w)->trigger();
    w.append_text(QStringLiteral("kept\n"));
    held = true;
    QVERIFY(w.load_log_from(path));
    parts::btnCancelLogJob(w)->click();
    QCOMPARE(statusText(w), QStringLiteral("Loading cancelled: ") + path);
    QCOMPARE(w.log().snapshot(false), QStringLiteral("kept\n"));
    QCOMPARE(parts::logBrowser(w)->toPlainText(), QStringLiteral("kept\n"));
}

void TestLogView::loadedFileCutShortIsReported()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    for (int i = 0; i < 2000; ++i)
        file.write("1.000       received: TI +02350\r\n");
    file.close();
    MainWindow w;
    w.resize(900, 700);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.load_log_from(path));
    QVERIFY(file.resize(100));
    QTRY_VERIFY_WITH_TIMEOUT(statusText(w).contains(QStringLiteral("was cut short")), 10000);
    // Drawn, scrolled and copied all the same.
    parts::logBrowser(w)->viewport()->repaint();
    QTest::keyClick(parts::logBrowser(w), Qt::Key_Home);
    parts::logBrowser(w)->viewport()->repaint();
    parts::logBrowser(w)->selectAll();
    QVERIFY(parts::logBrowser(w)->selectedText().startsWith(QStringLiteral("1.000 ")));
}

namespace
{

// A file of `count` received lines of `lineBytes` bytes each, with their CR
// LF.
bool write_long_lines(const QString &path, int count, qint64 lineBytes)
{
    QByteArray line = "1.000       received: ";
    while (line.size() < lineBytes - 2)
        line += "0123456789";
    line.truncate(lineBytes - 2);
    line += "\r\n";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (int i = 0; i < count; ++i) {
        if (file.write(line) != line.size())
            return false;
    }
    return true;
}

// The child's side of cutShortWhileTheViewReads: loads the file and reads
// it through the view and the log until the parent is done with it, then
// prints what the window reported.
void read_while_cut(const QString &path)
{
    MainWindow w;
    w.resize(900, 700);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.load_log_from(path));
    QTRY_COMPARE_WITH_TIMEOUT(statusText(w), QStringLiteral("File loaded: ") + path, 60000);
    LogView *view = parts::logBrowser(w);
    view->setFocus();
    std::printf("loaded\n");
    std::fflush(stdout);
    const QString done = path + QStringLiteral(".done");
    QRandomGenerator random(3);
    while (!QFile::exists(done)) {
        // Long reads (a search of the whole file), and the view's own.
        (void)w.log().find(QStringLiteral("not in the file"), 0);
        QTest::keyClick(view, random.bounded(2) ? Qt::Key_PageDown : Qt::Key_End);
        view->viewport()->repaint();
        const qsizetype count = w.log().line_count(false);
        (void)w.log().lines(false, false, qsizetype(random.bounded(quint64(count))), 200);
        QCoreApplication::processEvents();
    }
    QTRY_VERIFY_WITH_TIMEOUT(statusText(w).contains(QStringLiteral("cut short")), 10000);
    view->selectAll();
    (void)view->selectedText();
    std::printf("reported: %s\n", qPrintable(statusText(w)));
    std::fflush(stdout);
}

} // namespace

void TestLogView::cutShortWhileTheViewReads()
{
    const QString childPath = qEnvironmentVariable("VANDREL_CUT_SHORT_CHILD");
    if (!childPath.isEmpty()) {
        read_while_cut(childPath);
        return;
    }
    // The view reads in a child process, so that a crash there is seen here,
    // while this process cuts the file short and lets it grow back, again
    // and again, and leaves it short at last.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    constexpr qint64 lineBytes = 100;
    constexpr int count = 600000;
    QVERIFY(write_long_lines(path, count, lineBytes));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VANDREL_CUT_SHORT_CHILD"), path);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("cutShortWhileTheViewReads")});
    QVERIFY(child.waitForStarted());
    QByteArray output;
    while (!output.contains("loaded\n") && child.state() == QProcess::Running) {
        child.waitForReadyRead(1000);
        output += child.readAllStandardOutput();
    }
    QVERIFY2(output.contains("loaded\n"), output.constData());
    QFile file(path);
    const qint64 whole = count * lineBytes;
    for (int round = 0; round < 300 && child.state() == QProcess::Running; ++round) {
        QVERIFY(file.resize(round % 2 == 0 ? whole / 7 * (round % 7) : whole));
        QThread::msleep(3);
    }
    QVERIFY(file.resize(1000));
    QFile done(path + QStringLiteral(".done"));
    QVERIFY(done.open(QIODevice::WriteOnly));
    done.close();
    QVERIFY(child.waitForFinished(120000));
    output += child.readAllStandardOutput();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, output.constData());
    QVERIFY2(output.contains("reported: " + path.toUtf8() + " was cut short"), output.constData());
}

void TestLogView::keptWithinItsBudget_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("lineBytes");
    QTest::addColumn<bool>("raw");
    // Many lines drawn cut: the budget lets the oldest go.
    QTest::newRow("10,000 lines of 3 kB") << 10000 << qint64(3000) << false;
    // Rendered whole when drawn; only what is drawn is kept.
    QTest::newRow("80 lines of 600 kB") << 80 << qint64(600000) << false;
    QTest::newRow("80 lines of 600 kB, raw") << 80 << qint64(600000) << true;
    // Rendered from their heads.
    QTest::newRow("8 lines of 6 MB") << 8 << qint64(6000000) << false;
}

void TestLogView::keptWithinItsBudget()
{
    QFETCH(int, count);
    QFETCH(qint64, lineBytes);
    QFETCH(bool, raw);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.txt"));
    QVERIFY(write_long_lines(path, count, lineBytes));
    MainWindow w;
    w.resize(900, 700);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.load_log_from(path));
    QTRY_COMPARE_WITH_TIMEOUT(statusText(w), QStringLiteral("File loaded: ") + path, 60000);
    if (raw)
        parts::chkRawData(w)->click();
    LogView *view = parts::logBrowser(w);
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Home);
    // Paged through to the end, every line drawn once.
    std::size_t most = 0;
    for (qsizetype top = -1; top != view->firstVisibleLine();) {
        top = view->firstVisibleLine();
        view->viewport()->repaint();
        most = std::max(most, view->cacheMemory());
        QTest::keyClick(view, Qt::Key_PageDown);
    }
    QVERIFY(view->followsEnd());
    QVERIFY2(most > 0 && most <= LogView::cacheBudget, qPrintable(QString::number(most)));
    // What is kept of a line is about what is drawn of it.
    QVERIFY2(most <= std::size_t(count + 3) * 16 * 1024, qPrintable(QString::number(most)));
    // Asked for, a line is whole all the same.
    const QString first = view->lineText(0);
    QCOMPARE(first.size(), raw ? qsizetype(lineBytes) + 5 : qsizetype(lineBytes) - 2);
    QCOMPARE(view->lineColours(0).size(), first.size());
}

void TestLogView::scrollMap_data()
{
    QTest::addColumn<qint64>("lastTop");
    QTest::newRow("none") << qint64(0);
    QTest::newRow("a few") << qint64(37);
    QTest::newRow("the bar's last value") << qint64(std::numeric_limits<int>::max());
    QTest::newRow("one past the bar") << qint64(std::numeric_limits<int>::max()) + 1;
    QTest::newRow("2^33 and some") << (qint64(1) << 33) + 12345;
    QTest::newRow("2^50 and some") << (qint64(1) << 50) + 7;
}

void TestLogView::scrollMap()
{
    QFETCH(qint64, lastTop);
    const ScrollMap map(lastTop);
    const int barMax = map.bar_max();
    QCOMPARE(map.scaled(), lastTop > std::numeric_limits<int>::max());
    QVERIFY(barMax >= 0 && barMax <= std::numeric_limits<int>::max());
    // The ends are the ends, and only the last line is at the bar's end, so
    // the view follows the end only there.
    QCOMPARE(map.to_bar(0), 0);
    QCOMPARE(map.from_bar(0), qint64(0));
    QCOMPARE(map.to_bar(lastTop), barMax);
    QCOMPARE(map.from_bar(barMax), lastTop);
    if (lastTop > 0)
        QVERIFY(map.to_bar(lastTop - 1) < barMax);
    QCOMPARE(map.to_bar(lastTop + 5), barMax);
    QCOMPARE(map.to_bar(-3), 0);
    // Within the bar's reach a value is a line.
    if (!map.scaled()) {
        for (const qint64 line : {qint64(1), lastTop / 2, lastTop - 1}) {
            if (line > 0 && line < lastTop) {
                QCOMPARE(map.to_bar(line), int(line));
                QCOMPARE(map.from_bar(int(line)), line);
            }
        }
    }
    // Every value names a line whose value is that value again (the bar
    // does not jump under a drag), and the lines grow with the values.
    QRandomGenerator random(7);
    std::vector<int> values{0, 1, 2, barMax / 3, barMax / 2, barMax - 2, barMax - 1, barMax};
    for (int i = 0; i < 2000; ++i)
        values.push_back(int(random.bounded(quint64(barMax) + 1)));
    values.erase(std::remove_if(values.begin(), values.end(),
                                [barMax](int v) { return v < 0 || v > barMax; }),
                 values.end());
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    qint64 previous = -1;
    for (const int value : values) {
        const qint64 line = map.from_bar(value);
        QVERIFY(line >= 0 && line <= lastTop);
        QCOMPARE(map.to_bar(line), value);
        QVERIFY(line > previous);
        previous = line;
    }
    // A line lies within one value's span of the line its value names.
    const qint64 span = lastTop / std::max(1, barMax) + 1;
    for (int i = 0; i < 2000; ++i) {
        const auto line = qint64(random.bounded(quint64(lastTop) + 1));
        QVERIFY(std::abs(map.from_bar(map.to_bar(line)) - line) <= span);
    }
}

void TestLogView::loadRefusesWhatIsNoFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("fifo") << "fifo"
                          << ": not a regular file";
    QTest::newRow("device behind a .txt name") << "device"
                                               << ": not a regular file";
}

void TestLogView::loadRefusesWhatIsNoFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    }
    MainWindow w;
    w.append_text(QStringLiteral("kept\n"));
    QVERIFY(!w.load_log_from(path));
    QCOMPARE(statusText(w), QStringLiteral("File could not be loaded. ") + path + reason);
    QCOMPARE(w.log().snapshot(false), QStringLiteral("kept\n"));
}

QTEST_MAIN(TestLogView)
#include "tst_logview.moc"
