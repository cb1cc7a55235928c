// Colouring and filtering of the log view, and the filter builder.
#include "app/highlighter.h"
#include "app/mainwindow.h"
#include "dialogs/build_filter.h"
#include "window_parts.h"

#include <QApplication>
#include <QPalette>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSet>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <utility>

// Exercises the log view's colouring: the colour of each style and its contrast on any background,
// the standard rule list, the line regex engine and its cost cut-off, the syntax, filter and plain
// highlighters on text documents, the filter builder's expression functions and dialog, and
// finally the main window swapping highlighters on its log browser. Most checks turn colours into
// one letter per character with style_letter and block_colours or view_colours, and build the
// expected string with mask, so each row compares two strings such as "TTTTTT....CCCCVVVV". The
// window checks reach its widgets through parts. The dialog checks fill the modal builder from a
// zero-delay timer. The two metatype declarations let CommandSet and FilterRequest serve as
// data-table columns.
Q_DECLARE_METATYPE(CommandSet)
Q_DECLARE_METATYPE(FilterRequest)

namespace
{

// Status-bar text the window is expected to show once a filter hits the matching cut-off; it is
// compared verbatim, so it must follow the window's wording exactly.
const QString tooCostlyText = QStringLiteral("Filter expression too costly; matching stopped.");

// One letter per style, '.' for the default colour.
QChar style_letter(const QColor &colour)
{
    // Order only matters if two styles shared a colour, since the first listed would win;
    // contrastOnAnyPalette checks that the styles stay apart, so each colour maps back to one
    // letter.
    const std::pair<Style, QChar> letters[] = {
        {Style::Time, u'T'},    {Style::Command, u'C'}, {Style::Value, u'V'},
        {Style::Warning, u'W'}, {Style::Note, u'N'},    {Style::Filter, u'F'},
    };
    // Compares against style_colour with no background, that is on the application palette's base,
    // so only colours made for that palette get a style letter; a hue made for any other
    // background falls through to '?'.
    for (const auto &[style, letter] : letters)
        if (style_colour(style) == colour)
            return letter;
    return u'?';
}

// The colours that the highlighter gave a block, as one letter per character.
QString block_colours(const QTextBlock &block)
{
    // Every character starts as '.', so text outside all format ranges reads as the default colour
    // and an empty block gives an empty string.
    QString letters(block.text().size(), u'.');
    // Reads the formats set on the block's layout, which is where QSyntaxHighlighter puts its
    // results, not the document's own character formats.
    const QList<QTextLayout::FormatRange> ranges = block.layout()->formats();
    for (const QTextLayout::FormatRange &range : ranges) {
        // A range without a foreground brush gets '?', so a stray format that sets, say, only the
        // font shows up as a mismatch instead of passing as the default colour.
        const QChar letter = range.format.hasProperty(QTextFormat::ForegroundBrush)
                                 ? style_letter(range.format.foreground().color())
                                 : u'?';
        // Later ranges overwrite earlier ones where they overlap, and the bound on letters.size()
        // stops a range that runs past the text from writing beyond the string.
        for (int i = range.start; i < range.start + range.length && i < letters.size(); ++i)
            letters[i] = letter;
    }
    return letters;
}

// The expected letters: each fragment, found at its first place in the line
// from where the previous one ended, gets its letter.
QString mask(const QString &line, const QList<std::pair<QString, QChar>> &fragments)
{
    // Example: mask("1x1", {{"1", 'F'}}) finds "1" at 0 and gives "F.."; adding a second {"1",
    // 'F'} would search from index 1, find the last character and give "F.F".
    QString letters(line.size(), u'.');
    qsizetype from = 0;
    for (const auto &[fragment, letter] : fragments) {
        // Searching on from the end of the previous fragment lets fragments listed in line order
        // land on the right occurrence when the same text also appears earlier in the line.
        const qsizetype at = line.indexOf(fragment, from);
        // A missing fragment returns a readable message in place of letters, so the row fails its
        // comparison and the failure names the fragment.
        if (at < 0)
            return QStringLiteral("fragment not in line: ") + fragment;
        for (qsizetype i = at; i < at + fragment.size(); ++i)
            letters[i] = letter;
        from = at + fragment.size();
    }
    return letters;
}

// The colours of a line of the window's log view, one letter per character.
QString view_colours(const MainWindow &window, int line)
{
    // lineColours gives one colour name per character, empty where no colour is set, so the result
    // lines up character by character with lineText.
    const QStringList names = parts::logBrowser(window)->lineColours(line);
    QString letters;
    for (const QString &name : names)
        letters += name.isEmpty() ? u'.' : style_letter(QColor(name));
    return letters;
}

// The text of one view line as the view shows it, including the time and direction prefix that the
// window adds in front of a frame.
QString view_line(const MainWindow &window, int line)
{
    return parts::logBrowser(window)->lineText(line);
}

// Highlighters that parent the window's view: one at a time.
int view_highlighters(const MainWindow &window)
{
    // Counts only direct children of the log browser, so a replaced highlighter still parented to
    // the view would raise the count above one.
    return int(parts::logBrowser(window)
                   ->findChildren<LogHighlighter *>(Qt::FindDirectChildrenOnly)
                   .size());
}

// Expected letters for a line that is wholly command grey, which is how the filter highlighter
// shows text it does not match.
QString grey(const QString &line)
{
    return QString(line.size(), u'C');
}

// Ten thousand 'a' then a 'b', 10001 characters: "(a+)+$" can only fail here after trying a vast
// number of ways to split the run, which is what the cost cut-off has to stop.
QString pathological_line()
{
    return QString(10000, u'a') + u'b';
}

} // namespace

// Qt Test runs each private slot as one test function; a slot named X_data fills the row table
// that QFETCH reads in X, which then runs once per row.
class TestHighlighter : public QObject
{
    Q_OBJECT

private slots:
    void styles();
    void contrastOnAnyPalette_data();
    void contrastOnAnyPalette();
    void viewColoursFollowPalette();
    void ruleList();
    void dialect_data();
    void dialect();
    void standardColours_data();
    void standardColours();
    void multiLineDocument();
    void filterColours_data();
    void filterColours();
    void plainColours();
    void colourerSpans();
    void runawayCutOff();
    void runawayInPatternLimitCannotRaise();
    void runawayFilterStopsAfterFirstCutOff();

    void commandFilter_data();
    void commandFilter();
    void valueFilter_data();
    void valueFilter();
    void builtExpressionsFindFrames_data();
    void builtExpressionsFindFrames();
    void builderLayout();
    void builderOk_data();
    void builderOk();

    void windowStartsWithStandardColours();
    void activateHighlighter();
    void filterLog();
    void filterLogReturnAndInvalid();
    void filterLogTooCostly();
    void buildFilterDialog();
    void buildFilterCancel();
};

void TestHighlighter::styles()
{
    // On white, the designed colours where they read at 4.5:1, the grey and
    // the red a little darker.
    const QColor white(Qt::white);
    // These rows pin the exact hues on white; contrastOnAnyPalette checks the ratios themselves.
    QCOMPARE(style_colour(Style::Time, white), QColor(QStringLiteral("#008000")));
    QCOMPARE(style_colour(Style::Command, white), QColor(QStringLiteral("#767676")));
    QCOMPARE(style_colour(Style::Value, white), QColor(QStringLiteral("#0000FF")));
    QCOMPARE(style_colour(Style::Warning, white), QColor(QStringLiteral("#EB0000")));
    QCOMPARE(style_colour(Style::Note, white), QColor(QStringLiteral("#800080")));
    QCOMPARE(style_colour(Style::Filter, white), QColor(QStringLiteral("#000000")));
    // Without a background, on the application palette's.
    for (int i = 0; i < 6; ++i)
        QCOMPARE(style_colour(Style(i)),
                 style_colour(Style(i), QGuiApplication::palette().color(QPalette::Base)));
    // Only the text colour is set.
    const QTextCharFormat format = style_format(Style::Value);
    // A format that carries only the foreground brush leaves the view's font, weight and
    // background as they are wherever it is applied.
    QCOMPARE(format.properties().size(), 1);
    QVERIFY(format.hasProperty(QTextFormat::ForegroundBrush));
}

void TestHighlighter::contrastOnAnyPalette_data()
{
    QTest::addColumn<QColor>("background");
    // dark marks backgrounds on which every style must come out lighter than its hue on white.
    QTest::addColumn<bool>("dark");
    QTest::newRow("white") << QColor(QStringLiteral("#ffffff")) << false;
    QTest::newRow("light grey") << QColor(QStringLiteral("#efefef")) << false;
    QTest::newRow("cream") << QColor(QStringLiteral("#fdf6e3")) << false;
    QTest::newRow("dark grey") << QColor(QStringLiteral("#1e1e1e")) << true;
    QTest::newRow("grey") << QColor(QStringLiteral("#2a2a2a")) << true;
    QTest::newRow("dark blue") << QColor(QStringLiteral("#002b36")) << true;
    QTest::newRow("black") << QColor(QStringLiteral("#000000")) << true;
}

void TestHighlighter::contrastOnAnyPalette()
{
    QFETCH(QColor, background);
    QFETCH(bool, dark);
    // WCAG 2: relative luminance from linear sRGB, contrast (L1 + 0.05) / (L2 + 0.05).
    const auto luminance = [](const QColor &c) {
        // Undoes the sRGB transfer curve per channel: values up to 0.04045 are scaled by 1/12.92,
        // larger ones go through the 2.4 power.
        const auto linear = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        // Worked example: #767676 has channels 118/255 ≈ 0.463, linear ≈ 0.181, so its luminance
        // is about 0.181 and against white (1 + 0.05) / (0.181 + 0.05) ≈ 4.54:1, just above the
        // bound.
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const auto contrast = [&](const QColor &a, const QColor &b) {
        const double la = luminance(a);
        const double lb = luminance(b);
        // Taking max over min makes the ratio at least 1 whichever colour is lighter; white
        // against black gives (1 + 0.05) / (0 + 0.05) = 21.
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    QList<QColor> seen;
    // Casts 0 to 5 to Style, the same six styles that style_letter knows.
    for (int i = 0; i < 6; ++i) {
        const Style style = Style(i);
        const QColor colour = style_colour(style, background);
        // The message carries the style index, both colour names and the measured ratio, so a
        // failing row shows how far below 4.5 it fell.
        QVERIFY2(contrast(colour, background) >= 4.5,
                 qPrintable(QStringLiteral("style %1: %2 on %3, %4:1")
                                .arg(i)
                                .arg(colour.name(), background.name())
                                .arg(contrast(colour, background))));
        // A dark background gets lighter hues than a light one.
        if (dark)
            QVERIFY(luminance(colour) > luminance(style_colour(style, Qt::white)));
        // The styles stay apart.
        QVERIFY2(!seen.contains(colour), qPrintable(colour.name()));
        // Collected per background only, so one hue may still serve on two different backgrounds.
        seen << colour;
    }
}

void TestHighlighter::viewColoursFollowPalette()
{
    // A dark theme: the application's palette, as the desktop sets it.
    const QPalette light = QApplication::palette();
    // Puts the light palette back in its destructor, so it returns even when a failing QCOMPARE
    // leaves the function early, and later test functions see the usual palette.
    struct Restore {
        QPalette palette;
        ~Restore() { QApplication::setPalette(palette); }
    } restore{light};
    QPalette dark = light;
    dark.setColor(QPalette::Base, QColor(QStringLiteral("#1e1e1e")));
    dark.setColor(QPalette::Text, QColor(QStringLiteral("#e0e0e0")));
    QApplication::setPalette(dark);
    // Created after setPalette, so the log browser takes the dark base from the start, as the
    // comparison below confirms.
    MainWindow window;
    // One sent and one received frame give the two view lines read below.
    window.write_log(QStringLiteral("{M00****\r\n"), std::nullopt);
    window.write_log(std::nullopt, QStringLiteral("{S0009C4\r\n"), 0.042);
    window.show_data();
    const QColor base = parts::logBrowser(window)->palette().color(QPalette::Base);
    QCOMPARE(base, QColor(QStringLiteral("#1e1e1e")));
    QSet<QString> used;
    // Gathers each distinct non-empty colour name over both lines; characters in the default
    // colour have empty names and are left out.
    for (int line = 0; line < 2; ++line) {
        for (const QString &name : parts::logBrowser(window)->lineColours(line)) {
            if (!name.isEmpty())
                used << name;
        }
    }
    // Time, command and value, each in its hue made light.
    QCOMPARE(used.size(), 3);
    // QColor::rgb() puts the alpha byte on top, and the mask drops it so the value has the same
    // 0xRRGGBB form as the 0x1E1E1E background passed beside it.
    for (const QString &name : std::as_const(used))
        QVERIFY2(contrast_ratio(QColor(name).rgb() & 0xFFFFFFu, 0x1E1E1E) >= 4.5, qPrintable(name));
    // The value colour must be the one derived for the view's actual base and not the hue for
    // white, which shows the view really follows the palette.
    QVERIFY(used.contains(style_colour(Style::Value, base).name()));
    QVERIFY(!used.contains(style_colour(Style::Value, Qt::white).name()));
}

void TestHighlighter::ruleList()
{
    const QList<Rule> rules = standard_rules();
    // The index checks pin the order: the time stamp first, the sent text second, a value rule at
    // 8, the port-closed warning at 16 and a note as the last, at 25.
    QCOMPARE(rules.size(), 26);
    QCOMPARE(rules.at(0).pattern, QStringLiteral("\\d+\\.\\d{3} "));
    QCOMPARE(rules.at(1).pattern, QStringLiteral("(?<=sent:     )[^(\\\\r)]*"));
    QCOMPARE(rules.at(8).style, Style::Value);
    QCOMPARE(rules.at(16).pattern, QStringLiteral("the port has been closed"));
    QCOMPARE(rules.at(25).pattern, QStringLiteral("version zelta:"));
    QCOMPARE(rules.at(25).style, Style::Note);
    // Every standard pattern must compile; a pattern that does not compile is skipped silently
    // when colouring, as colourerSpans shows for "(".
    for (const Rule &rule : rules)
        QVERIFY2(is_valid_expression(rule.pattern), qPrintable(rule.pattern));

    // A filter is two rules in order: ".*" first turns the whole line grey, then the user's
    // pattern paints its match in the black filter style on top.
    const QList<Rule> filter = filter_rules(QStringLiteral("x"));
    QCOMPARE(filter.size(), 2);
    QCOMPARE(filter.at(0).pattern, QStringLiteral(".*"));
    QCOMPARE(filter.at(0).style, Style::Command);
    QCOMPARE(filter.at(1).pattern, QStringLiteral("x"));
    QCOMPARE(filter.at(1).style, Style::Filter);
    // The plain highlighter has a single rule in the filter style, which colours every character
    // black, as plainColours checks.
    QCOMPARE(plain_rules().size(), 1);
    QCOMPARE(plain_rules().at(0).style, Style::Filter);
}

// The filter's own engine agrees with QRegularExpression in the dialect.
void TestHighlighter::dialect_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("length");

    // A start of -1 means no match, and length is then not read; starts and lengths count UTF-16
    // code units, as QString does.
    QTest::newRow("unicode digit")
        << QStringLiteral("\\d+") << QStringLiteral("x\u0663\u0664") << 1 << 2;
    // \w takes Unicode letters, digits and the underscore: "été_1" is five units and the space
    // ends it.
    QTest::newRow("unicode word") << QStringLiteral("\\w+") << QStringLiteral("\u00e9t\u00e9_1 x")
                                  << 0 << 5;
    QTest::newRow("unicode space") << QStringLiteral("\\s") << QStringLiteral("a\u2003b") << 1 << 1;
    // The dot excludes LF but not CR, so "a\rb" matches in full while "a\nb" does not.
    QTest::newRow("dot stops at LF") << QStringLiteral("a.b") << QStringLiteral("a\nb") << -1 << 0;
    QTest::newRow("dot takes CR") << QStringLiteral("a.b") << QStringLiteral("a\rb") << 0 << 3;
    QTest::newRow("case-sensitive") << QStringLiteral("abc") << QStringLiteral("ABC") << -1 << 0;
    QTest::newRow("lazy") << QStringLiteral("a+?") << QStringLiteral("aaa") << 0 << 1;
    QTest::newRow("look-behind") << QStringLiteral("(?<=x)y") << QStringLiteral("yxy") << 2 << 1;
    QTest::newRow("look-ahead") << QStringLiteral("a(?=b)") << QStringLiteral("acab") << 2 << 1;
    // The leftmost start beats the first alternative: "b" could match at 2, but "ab" starts
    // earlier, at 1.
    QTest::newRow("leftmost") << QStringLiteral("b|ab") << QStringLiteral("xabb") << 1 << 2;
    // ^ and $ hold at the two ends of the subject line itself.
    QTest::newRow("anchors per line") << QStringLiteral("^x$") << QStringLiteral("x") << 0 << 1;
    // The emoji is a surrogate pair; the dot takes both of its units, so the match starts at 1 and
    // is three units long.
    QTest::newRow("outside BMP") << QStringLiteral(".b") << QStringLiteral("a\U0001F600b") << 1
                                 << 3;
}

void TestHighlighter::dialect()
{
    QFETCH(QString, pattern);
    QFETCH(QString, subject);
    QFETCH(int, start);
    QFETCH(int, length);

    // LineRegex is the filter's engine; the same row is then run through QRegularExpression, so
    // any drift between the two in these cases fails here.
    const LineRegex regex(pattern);
    QVERIFY(regex.isValid());
    const LineRegex::Result result = regex.match(subject);
    // An expected start below zero means NoMatch; none of these rows expects TooCostly.
    QCOMPARE(result.outcome, start < 0 ? LineRegex::Outcome::NoMatch : LineRegex::Outcome::Match);
    if (start >= 0) {
        QCOMPARE(result.start, start);
        QCOMPARE(result.length, length);
    }

    // UseUnicodePropertiesOption makes \d, \w and \s match beyond ASCII in QRegularExpression,
    // which the first three rows need for both engines to agree.
    const QRegularExpression qt(pattern, QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = qt.match(subject);
    QCOMPARE(match.hasMatch(), start >= 0);
    if (start >= 0) {
        QCOMPARE(match.capturedStart(), start);
        QCOMPARE(match.capturedLength(), length);
    }
}

void TestHighlighter::standardColours_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("colours");

    // Builds each row's expected letters from its own line, so fragments need only be listed in
    // the order they appear.
    auto row = [](const char *name, const QString &line,
                  const QList<std::pair<QString, QChar>> &fragments) {
        QTest::newRow(name) << line << mask(line, fragments);
    };
    // Lines read: time stamp, spaces, then "sent:" or "received:" padded to one width, then the
    // frame; only the time with its trailing space is T.
    const QString pbAnswer = QStringLiteral("1.542       received: {S0009C4");
    // In this answer the first four frame characters are command grey and the next four the value
    // in blue; nothing after them is coloured.
    row("PB answer", pbAnswer,
        {{QStringLiteral("1.542 "), u'T'},
         {QStringLiteral("{S00"), u'C'},
         {QStringLiteral("09C4"), u'V'}});
    const QString ppSent = QStringLiteral("4.000       sent:     SP@ +02500");
    row("PP sent", ppSent,
        {{QStringLiteral("4.000 "), u'T'}, {QStringLiteral("SP@ +02500"), u'C'}});
    const QString ppAnswer = QStringLiteral("4.010       received: SP +02500");
    row("PP answer", ppAnswer,
        {{QStringLiteral("4.010 "), u'T'},
         {QStringLiteral("SP "), u'C'},
         {QStringLiteral("+02500"), u'V'}});
    // Here the value sits between an eight-character head and the last two characters, which go
    // back to command grey.
    const QString laiB = QStringLiteral("3.000       received: [S01B11A09C409C4AB");
    row("LAI B answer", laiB,
        {{QStringLiteral("3.000 "), u'T'},
         {QStringLiteral("[S01B11A"), u'C'},
         {QStringLiteral("09C409C4"), u'V'},
         {QStringLiteral("AB"), u'C'}});
    const QString laiG = QStringLiteral("2.010       received: [S01G0D1025003F");
    row("LAI G answer", laiG,
        {{QStringLiteral("2.010 "), u'T'},
         {QStringLiteral("[S01G0D"), u'C'},
         {QStringLiteral("102500"), u'V'},
         {QStringLiteral("3F"), u'C'}});
    const QString laiSent = QStringLiteral("2.000       sent:     [M01V07C6");
    row("LAI sent", laiSent,
        {{QStringLiteral("2.000 "), u'T'}, {QStringLiteral("[M01V07C6"), u'C'}});
    // Only the first frame of a line is split into command and value; the second frame keeps the
    // default colour.
    const QString twoAnswers = QStringLiteral("1.000       received: {S0009C4{S010001");
    row("two PB answers, first only", twoAnswers,
        {{QStringLiteral("1.000 "), u'T'},
         {QStringLiteral("{S00"), u'C'},
         {QStringLiteral("09C4"), u'V'}});
    const QString withR = QStringLiteral("1.000       sent:     {Mr0****");
    row("sent with r", withR,
        {{QStringLiteral("1.000 "), u'T'}, {QStringLiteral("{Mr0****"), u'C'}});
    const QString extended = QStringLiteral("7.000       received: {S00FFFFF060");
    row("extended PB answer", extended,
        {{QStringLiteral("7.000 "), u'T'},
         {QStringLiteral("{S00"), u'C'},
         {QStringLiteral("FFFFF060"), u'V'}});
    const QString telegram = QStringLiteral("9.500       received: TI +02350");
    row("telegram", telegram,
        {{QStringLiteral("9.500 "), u'T'},
         {QStringLiteral("TI "), u'C'},
         {QStringLiteral("+02350"), u'V'}});
    const QString request = QStringLiteral("6.000       sent:     SP?");
    row("PP request", request, {{QStringLiteral("6.000 "), u'T'}, {QStringLiteral("SP?"), u'C'}});
    // Without a time stamp the frame is still coloured, and no character is T.
    const QString noStamp = QStringLiteral("received: {S0009C4");
    row("without time", noStamp, {{QStringLiteral("{S00"), u'C'}, {QStringLiteral("09C4"), u'V'}});
    row("timeout", QStringLiteral("timeout occurred"),
        {{QStringLiteral("timeout occurred"), u'W'}});
    // Two warning rules can colour one line, each at its own place.
    row("temporary failure then message",
        QStringLiteral("Temporary failure in name resolution.no port open"),
        {{QStringLiteral("Temporary failure in name resolution."), u'W'},
         {QStringLiteral("no port open"), u'W'}});
    row("port closed elsewhere", QStringLiteral("script says: the port has been closed"),
        {{QStringLiteral("the port has been closed"), u'W'}});
    row("interface opened", QStringLiteral("interface opened:"),
        {{QStringLiteral("interface opened:"), u'N'}});
    row("script started", QStringLiteral("Script started: run.py"),
        {{QStringLiteral("Script started:"), u'N'}});
    row("device info", QStringLiteral("version zelta:  1.02"),
        {{QStringLiteral("version zelta:"), u'N'}});
    row("pattern dot", QStringLiteral("Script finished!"),
        {{QStringLiteral("Script finished!"), u'N'}});
    // An empty line gives an empty letter string, since block_colours sizes its result to the
    // block's text.
    QTest::newRow("empty line") << QString() << QString();
    QTest::newRow("plain text") << QStringLiteral("hello") << QStringLiteral(".....");
}

void TestHighlighter::standardColours()
{
    QFETCH(QString, line);
    QFETCH(QString, colours);

    QTextDocument document;
    document.setPlainText(line);
    // rehighlight runs the rules over every block at once, so the layout formats can be read
    // without showing any widget.
    SyntaxHighlighter highlighter(&document);
    highlighter.rehighlight();
    QCOMPARE(block_colours(document.firstBlock()), colours);
}

void TestHighlighter::multiLineDocument()
{
    // CR LF, a lone CR and a lone LF each end a line of the view.
    QPlainTextEdit view;
    // Allocated with new so it can be deleted partway through, to check that removing it clears
    // the colours.
    auto *highlighter = new SyntaxHighlighter(view.document());
    view.setPlainText(QStringLiteral("1.500       sent:     {M00****\r\n"
                                     "2.000       sent:     [M01V07C6\r"
                                     "1.542       received: {S0009C4\n"
                                     "\n"
                                     "timeout occurred\n"));
    // CR LF, CR, LF, LF and LF end five lines, and the empty text after the last LF makes a sixth
    // block.
    QCOMPARE(view.document()->blockCount(), 6);
    QTextBlock block = view.document()->firstBlock();
    QCOMPARE(block_colours(block), mask(block.text(), {{QStringLiteral("1.500 "), u'T'},
                                                       {QStringLiteral("{M00****"), u'C'}}));
    block = block.next();
    QCOMPARE(block_colours(block), mask(block.text(), {{QStringLiteral("2.000 "), u'T'},
                                                       {QStringLiteral("[M01V07C6"), u'C'}}));
    block = block.next();
    QCOMPARE(block_colours(block), mask(block.text(), {{QStringLiteral("1.542 "), u'T'},
                                                       {QStringLiteral("{S00"), u'C'},
                                                       {QStringLiteral("09C4"), u'V'}}));
    block = block.next();
    // The empty fourth block gets no format range at all, not even a default one.
    QVERIFY(block.layout()->formats().isEmpty());
    block = block.next();
    // All 16 characters of "timeout occurred" are in the warning colour.
    QCOMPARE(block_colours(block), QString(16, u'W'));
    delete highlighter;
    // Detaching leaves the text uncoloured.
    QVERIFY(view.document()->firstBlock().layout()->formats().isEmpty());
}

void TestHighlighter::filterColours_data()
{
    QTest::addColumn<QString>("regex");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("colours");

    const QString pbAnswer = QStringLiteral("1.542       received: {S0009C4");
    // Outside the match the line is command grey, and the first match is black.
    QTest::newRow("match black") << QStringLiteral("09C4") << pbAnswer
                                 << mask(pbAnswer,
                                         {{QStringLiteral("1.542       received: {S00"), u'C'},
                                          {QStringLiteral("09C4"), u'F'}});
    QTest::newRow("no match grey") << QStringLiteral("FFFF") << pbAnswer << grey(pbAnswer);
    // Only the first of two matches is black: "xabab" gives CFFCC.
    QTest::newRow("first match only")
        << QStringLiteral("ab") << QStringLiteral("xabab") << QStringLiteral("CFFCC");
    QTest::newRow("start of line")
        << QStringLiteral("^1") << QStringLiteral("1x1") << QStringLiteral("FCC");
    QTest::newRow("end of line") << QStringLiteral("1$") << QStringLiteral("1x1")
                                 << QStringLiteral("CCF");
    // An expression that does not compile leaves the whole line grey rather than uncoloured.
    QTest::newRow("invalid grey") << QStringLiteral("(09C4") << pbAnswer << grey(pbAnswer);
    // An empty match, here "z*" at position 0, paints no character, so the line stays grey.
    QTest::newRow("empty match") << QStringLiteral("z*") << QStringLiteral("abc")
                                 << QStringLiteral("CCC");
    QTest::newRow("empty line") << QStringLiteral(".*") << QString() << QString();
    // The form that the builder produces, run against a real answer: the whole frame "{S0009C4" is
    // black and the prefix grey.
    QTest::newRow("built PB value")
        << QStringLiteral("\\{[MS]\\w{2}09C4") << pbAnswer
        << mask(pbAnswer, {{QStringLiteral("1.542       received: "), u'C'},
                           {QStringLiteral("{S0009C4"), u'F'}});
}

void TestHighlighter::filterColours()
{
    QFETCH(QString, regex);
    QFETCH(QString, line);
    QFETCH(QString, colours);

    QTextDocument document;
    document.setPlainText(line);
    FilterHighlighter highlighter(&document, regex);
    highlighter.rehighlight();
    QCOMPARE(block_colours(document.firstBlock()), colours);
    // None of these rows is costly to match, so the cost flag must stay down.
    QVERIFY(!highlighter.too_costly());
}

void TestHighlighter::plainColours()
{
    QTextDocument document;
    document.setPlainText(QStringLiteral("1.542       received: {S0009C4\n\ntimeout occurred"));
    NoHighlighter highlighter(&document);
    highlighter.rehighlight();
    QTextBlock block = document.firstBlock();
    // Every character of a non-empty block is black in the filter style, while the empty middle
    // block gets no range.
    QCOMPARE(block_colours(block), QString(block.text().size(), u'F'));
    block = block.next();
    QVERIFY(block.layout()->formats().isEmpty());
    block = block.next();
    QCOMPARE(block_colours(block), QString(16, u'F'));
}

void TestHighlighter::colourerSpans()
{
    // LineColourer applies a rule list to one line and returns spans as start, length and style,
    // counted in code units.
    LineColourer colourer(standard_rules());
    const QList<Span> spans = colourer.colour(u"1.542       received: {S0009C4");
    // Spans come in rule order and may overlap: the command span covers all eight frame characters
    // from 22, and the value span from 26 lies inside it.
    const QList<Span> expected = {
        {0, 6, Style::Time}, {22, 8, Style::Command}, {26, 4, Style::Value}};
    QCOMPARE(spans, expected);

    // A rule whose pattern does not compile is skipped and the rules after it still apply, so only
    // the "b" at index 1 is coloured.
    LineColourer invalid({{QStringLiteral("("), Style::Value}, {QStringLiteral("b"), Style::Note}});
    QCOMPARE(invalid.colour(u"abc"), (QList<Span>{{1, 1, Style::Note}}));

    // A line that is not valid UTF-16 is searched safely and gets no colour.
    const QString broken = QStringLiteral("timeout occurred ") + QChar(0xD800);
    // Even the warning text before the lone high surrogate stays uncoloured, so such a line is
    // refused as a whole rather than coloured in part.
    QVERIFY(colourer.colour(broken).isEmpty());
    // Refusing the broken line is not counted as a cost cut-off.
    QVERIFY(!colourer.cutOff());
}

void TestHighlighter::runawayCutOff()
{
    const LineRegex regex(QStringLiteral("(a+)+$"));
    QVERIFY(regex.isValid());
    // On the 10001-character line the engine gives up with TooCostly instead of working its way to
    // NoMatch.
    QCOMPARE(regex.match(pathological_line()).outcome, LineRegex::Outcome::TooCostly);
    // The same pattern on a line where it does match, or fails fast.
    QCOMPARE(regex.match(u"aaaa").outcome, LineRegex::Outcome::Match);
    QCOMPARE(regex.match(u"xyz").outcome, LineRegex::Outcome::NoMatch);
}

void TestHighlighter::runawayInPatternLimitCannotRaise()
{
    // The pattern opens with a match limit far above the engine's own; the cut-off must still
    // trip, so an expression cannot lift the cap on itself.
    const LineRegex regex(QStringLiteral("(*LIMIT_MATCH=4000000000)(a+)+$"));
    QVERIFY(regex.isValid());
    QCOMPARE(regex.match(pathological_line()).outcome, LineRegex::Outcome::TooCostly);
}

void TestHighlighter::runawayFilterStopsAfterFirstCutOff()
{
    QTextDocument document;
    // One matching line, 200 runaway lines, then one more matching line, so the last line shows
    // whether matching resumes after the cut-off.
    QStringList lines = {QStringLiteral("aaa")};
    for (int i = 0; i < 200; ++i)
        lines << pathological_line();
    lines << QStringLiteral("aaa");
    document.setPlainText(lines.join(u'\n'));

    FilterHighlighter highlighter(&document, QStringLiteral("(a+)+$"));
    // The spy counts tooCostly over the whole rehighlight; 200 runaway lines must still raise it
    // only once.
    QSignalSpy spy(&highlighter, &LogHighlighter::tooCostly);
    highlighter.rehighlight();
    QCOMPARE(spy.count(), 1);
    QVERIFY(highlighter.too_costly());
    // Before the cut-off the filter matched; from it on the lines are grey.
    QCOMPARE(block_colours(document.firstBlock()), QStringLiteral("FFF"));
    QCOMPARE(block_colours(document.findBlockByNumber(1)), grey(pathological_line()));
    // The last "aaa" would match yet stays grey: once cut off, the filter does no more matching
    // for the rest of the document.
    QCOMPARE(block_colours(document.lastBlock()), QStringLiteral("CCC"));
}

// --- filter builder ----------------------------------------------------------

void TestHighlighter::commandFilter_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<CommandSet>("commandSet");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<QString>("expected");

    // A PB identifier is read as hex: leading zeros go, letters are upper-cased and at least two
    // digits remain, so "000a" gives "0A" and "0" gives "00"; four value characters follow, eight
    // when extended.
    QTest::newRow("PB a") << QStringLiteral("a") << CommandSet::PB << false
                          << QStringLiteral("\\{[MS]0A(\\w{4}|\\*{4})");
    QTest::newRow("PB a extended") << QStringLiteral("a") << CommandSet::PB << true
                                   << QStringLiteral("\\{[MS]0A(\\w{8}|\\*{8})");
    QTest::newRow("PB 000a") << QStringLiteral("000a") << CommandSet::PB << false
                             << QStringLiteral("\\{[MS]0A(\\w{4}|\\*{4})");
    QTest::newRow("PB 1f3") << QStringLiteral("1f3") << CommandSet::PB << false
                            << QStringLiteral("\\{[MS]1F3(\\w{4}|\\*{4})");
    QTest::newRow("PB 0") << QStringLiteral("0") << CommandSet::PB << false
                          << QStringLiteral("\\{[MS]00(\\w{4}|\\*{4})");
    // Text that is not hex, holds a space or is empty builds no expression; a null expected string
    // marks these rows.
    QTest::newRow("PB x") << QStringLiteral("x") << CommandSet::PB << false << QString();
    QTest::newRow("PB with space") << QStringLiteral(" a") << CommandSet::PB << false << QString();
    QTest::newRow("PB empty") << QString() << CommandSet::PB << false << QString();
    // The LAI identifier goes into the expression as typed, without escaping, and both LAI rows
    // have the same form whether extended is ticked or not.
    QTest::newRow("LAI G") << QStringLiteral("G") << CommandSet::LAI << true
                           << QStringLiteral("\\[[MS]\\w{2}G[\\w\\*]*[0-9A-F]{2}");
    QTest::newRow("LAI unescaped") << QStringLiteral("(") << CommandSet::LAI << false
                                   << QStringLiteral("\\[[MS]\\w{2}([\\w\\*]*[0-9A-F]{2}");
    QTest::newRow("LAI empty") << QString() << CommandSet::LAI << false << QString();
    // A PP command string matches either its request with "?" or a reply with an optional @, & or
    // ! flag, a space, a sign and five digits.
    QTest::newRow("PP SP") << QStringLiteral("SP") << CommandSet::PP << false
                           << QStringLiteral("SP(\\?|[@&!]? [\\+-]\\d{5})");
}

void TestHighlighter::commandFilter()
{
    QFETCH(QString, identifier);
    QFETCH(CommandSet, commandSet);
    QFETCH(bool, extended);
    QFETCH(QString, expected);

    const std::optional<QString> regex = command_filter(identifier, commandSet, extended);
    // A null expected string stands for no expression, so has_value must be false exactly in those
    // rows.
    QCOMPARE(regex.has_value(), !expected.isNull());
    if (regex)
        QCOMPARE(*regex, expected);
}

void TestHighlighter::valueFilter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<CommandSet>("commandSet");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("stayOpen");

    // The prefixes every value expression starts with; each row appends the converted value, and
    // LAI rows also append the tail, so the value may stand anywhere between head and checksum.
    const QString pb = QStringLiteral("\\{[MS]\\w{2}");
    const QString laiHead = QStringLiteral("\\[[MS]\\w{5}[\\w\\*]*?");
    const QString laiTail = QStringLiteral("[\\w\\*]*[0-9A-F]{2}");
    const QString pp = QStringLiteral("[A-Z]*[@&!]?\\s");

    // In hex, PB takes the value as four hex digits, sign-extended to eight when extended, so FFFF
    // becomes FFFFFFFF.
    QTest::newRow("hex FFFF PB") << "FFFF" << true << CommandSet::PB << false << pb + "FFFF"
                                 << false;
    QTest::newRow("hex FFFF PB ext")
        << "FFFF" << true << CommandSet::PB << true << pb + "FFFFFFFF" << false;
    // For LAI and PP the hex text is read as a signed 16-bit number: FFFF is -1, 8000 is -32768,
    // 7FFF is +32767; PP writes a sign and five decimal digits, LAI signed hex without padding.
    QTest::newRow("hex FFFF LAI") << "FFFF" << true << CommandSet::LAI << false
                                  << laiHead + "-1" + laiTail << false;
    QTest::newRow("hex FFFF PP") << "FFFF" << true << CommandSet::PP << false << pp + "-00001"
                                 << false;
    QTest::newRow("hex 8000 PP") << "8000" << true << CommandSet::PP << false << pp + "-32768"
                                 << false;
    QTest::newRow("hex 7FFF PP") << "7fff" << true << CommandSet::PP << false << pp + "\\+32767"
                                 << false;
    QTest::newRow("hex 10000 PB ext")
        << "10000" << true << CommandSet::PB << true << pb + "00000000" << false;
    // With more than four hex digits PB keeps only the low four, so 12345 gives 2345.
    QTest::newRow("hex 12345 PB") << "12345" << true << CommandSet::PB << false << pb + "2345"
                                  << false;
    QTest::newRow("hex 0 LAI") << "0" << true << CommandSet::LAI << false << laiHead + "0" + laiTail
                               << false;
    // Decimal input is a sign and digits: +02500 is 2500, which is 9C4 in hex, padded to 09C4 for
    // PB and left as 9C4 for LAI; PP keeps the decimal text with the plus escaped.
    QTest::newRow("+02500 PB") << "+02500" << false << CommandSet::PB << false << pb + "09C4"
                               << false;
    QTest::newRow("+02500 PP") << "+02500" << false << CommandSet::PP << false << pp + "\\+02500"
                               << false;
    QTest::newRow("+02500 LAI") << "+02500" << false << CommandSet::LAI << false
                                << laiHead + "9C4" + laiTail << false;
    // Negative values become two's complement for PB: -100 is FF9C, or FFFFFF9C extended, while
    // LAI writes -64.
    QTest::newRow("-00100 PB") << "-00100" << false << CommandSet::PB << false << pb + "FF9C"
                               << false;
    QTest::newRow("-00100 PB ext")
        << "-00100" << false << CommandSet::PB << true << pb + "FFFFFF9C" << false;
    QTest::newRow("-00100 LAI") << "-00100" << false << CommandSet::LAI << false
                                << laiHead + "-64" + laiTail << false;
    QTest::newRow("-00100 PP") << "-00100" << false << CommandSet::PP << false << pp + "-00100"
                               << false;
    // A signed text is read as decimal even with hex selected: +00100 gives 64 in hex, padded to
    // 0064.
    QTest::newRow("hex selected, +00100 decimal")
        << "+00100" << true << CommandSet::PB << false << pb + "0064" << false;
    // In the decimal format a text without a sign builds nothing.
    QTest::newRow("Z1 00FF nothing")
        << "00FF" << false << CommandSet::PB << false << QString() << false;
    // Six or more digits after the sign are accepted, and PP writes them all.
    QTest::newRow("+123456 PP") << "+123456" << false << CommandSet::PP << false << pp + "\\+123456"
                                << false;
    QTest::newRow("spaces around")
        << "  +02500 " << false << CommandSet::PB << false << pb + "09C4" << false;
    // A negative zero comes out as +00000.
    QTest::newRow("-00000 is zero")
        << "-00000" << false << CommandSet::PP << false << pp + "\\+00000" << false;
    // A text that starts like a number but ends in letters builds nothing and asks the dialog to
    // stay open, in either format.
    QTest::newRow("+12345x stays open")
        << "+12345x" << false << CommandSet::PB << false << QString() << true;
    QTest::newRow("hex selected, +12345x stays open")
        << "+12345x" << true << CommandSet::PP << false << QString() << true;
    // Four digits after the sign are too few: nothing is built and the dialog may close.
    QTest::newRow("no sign and five digits")
        << "+1234" << false << CommandSet::PB << false << QString() << false;
    QTest::newRow("not hex with Hex")
        << "xyz" << true << CommandSet::PB << false << QString() << false;
    QTest::newRow("empty") << "" << true << CommandSet::PB << false << QString() << false;
    // Numbers of any size stay exact.
    QTest::newRow("big hex PP") << "FFFFFFFFFF" << true << CommandSet::PP << false
                                << pp + "\\+1099511562239" << false;
    QTest::newRow("big hex LAI") << "FFFFFFFFFF" << true << CommandSet::LAI << false
                                 << laiHead + "FFFFFEFFFF" + laiTail << false;
    QTest::newRow("big hex PB ext")
        << "FFFFFFFFFF" << true << CommandSet::PB << true << pb + "FFFEFFFF" << false;
    // The 30-digit decimal is 18EE90FF6C373E0EE4E3F0AD2 in hex; LAI writes it whole, PB keeps the
    // low four digits, 0AD2.
    QTest::newRow("big decimal LAI")
        << "+123456789012345678901234567890" << false << CommandSet::LAI << false
        << laiHead + "18EE90FF6C373E0EE4E3F0AD2" + laiTail << false;
    QTest::newRow("big decimal PB") << "+123456789012345678901234567890" << false << CommandSet::PB
                                    << false << pb + "0AD2" << false;
    // -99999999999 is -0x174876E7FF; extended PB keeps the low 32 bits of its two's complement,
    // B7891801, and LAI writes the signed hex.
    QTest::newRow("big negative PB ext")
        << "-99999999999" << false << CommandSet::PB << true << pb + "B7891801" << false;
    QTest::newRow("big negative LAI") << "-99999999999" << false << CommandSet::LAI << false
                                      << laiHead + "-174876E7FF" + laiTail << false;
}

void TestHighlighter::valueFilter()
{
    QFETCH(QString, text);
    QFETCH(bool, hex);
    QFETCH(CommandSet, commandSet);
    QFETCH(bool, extended);
    QFETCH(QString, expected);
    QFETCH(bool, stayOpen);

    // value_filter returns the expression, if any, together with whether the dialog should stay
    // open for the text to be corrected.
    const BuiltFilter built = value_filter(text, hex, commandSet, extended);
    QCOMPARE(built.stayOpen, stayOpen);
    QCOMPARE(built.regex.has_value(), !expected.isNull());
    if (built.regex)
        QCOMPARE(*built.regex, expected);
}

void TestHighlighter::builtExpressionsFindFrames_data()
{
    QTest::addColumn<FilterRequest>("request");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("found");

    // Only the command is set, every other field keeps its default; the two rows show one
    // expression finding both the request and its answer.
    FilterRequest pbCommand;
    pbCommand.command = QStringLiteral("0");
    QTest::newRow("PB request") << pbCommand << QStringLiteral("1.500       sent:     {M00****")
                                << QStringLiteral("{M00****");
    QTest::newRow("PB answer") << pbCommand << QStringLiteral("1.542       received: {S0009C4")
                               << QStringLiteral("{S0009C4");
    FilterRequest ppValue;
    ppValue.valueTab = true;
    ppValue.value = QStringLiteral("+02500");
    ppValue.commandSet = CommandSet::PP;
    // In PP form +02500 matches the command letters, the space and the value together.
    QTest::newRow("PP value") << ppValue << QStringLiteral("4.010       received: SP +02500")
                              << QStringLiteral("SP +02500");
    // The copy keeps the value tab and the value and changes only the command set: in LAI form 9C4
    // is found inside the frame, after "10" and before the final "3F".
    FilterRequest laiValue = ppValue;
    laiValue.commandSet = CommandSet::LAI;
    QTest::newRow("LAI value") << laiValue
                               << QStringLiteral("2.010       received: [S01G0D1009C43F")
                               << QStringLiteral("[S01G0D1009C43F");
    FilterRequest laiCommand;
    laiCommand.command = QStringLiteral("G");
    laiCommand.commandSet = CommandSet::LAI;
    QTest::newRow("LAI request") << laiCommand
                                 << QStringLiteral("2.000       sent:     [M01G0D******C0")
                                 << QStringLiteral("[M01G0D******C0");
}

void TestHighlighter::builtExpressionsFindFrames()
{
    QFETCH(FilterRequest, request);
    QFETCH(QString, line);
    QFETCH(QString, found);

    const BuiltFilter built = build_filter_expression(request);
    QVERIFY(built.regex);
    // The built text must compile, then the match must cover exactly the frame, without the time
    // stamp or the direction in front of it.
    QVERIFY(is_valid_expression(*built.regex));
    const LineRegex::Result result = LineRegex(*built.regex).match(line);
    QCOMPARE(result.outcome, LineRegex::Outcome::Match);
    QCOMPARE(line.mid(result.start, result.length), found);
}

void TestHighlighter::builderLayout()
{
    FilterBuilder dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("BuildFilter"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Build Filter"));
    // These checks pin the dialog's starting state: command tab current, hex format, PB chosen,
    // extended unticked but enabled.
    QCOMPARE(dialog.size(), QSize(350, 350));
    QVERIFY(!dialog.windowIcon().isNull());
    QCOMPARE(dialog.regexTab->currentWidget(), dialog.commandTab);
    QCOMPARE(dialog.regexTab->tabText(0), QStringLiteral("Command"));
    QCOMPARE(dialog.regexTab->tabText(1), QStringLiteral("Value"));
    QCOMPARE(dialog.label->text(), QStringLiteral("Command: "));
    QCOMPARE(dialog.label_2->text(), QStringLiteral("Value: "));
    QCOMPARE(dialog.formatGroup->title(), QStringLiteral("Format"));
    QVERIFY(dialog.rbtnHex->isChecked());
    QVERIFY(!dialog.rbtnZ1->isChecked());
    QCOMPARE(dialog.commandBox->title(), QStringLiteral("Command Set"));
    QCOMPARE(dialog.commandBox->sizePolicy().verticalPolicy(), QSizePolicy::Maximum);
    QVERIFY(dialog.rbtnPB->isChecked());
    QCOMPARE(dialog.rbtnLAI->text(), QStringLiteral("LAI"));
    QCOMPARE(dialog.rbtnPP->text(), QStringLiteral("PP"));
    QCOMPARE(dialog.chkExtended->text(), QStringLiteral("extended command"));
    QVERIFY(!dialog.chkExtended->isChecked());
    QVERIFY(dialog.chkExtended->isEnabled());
    // Button texts carry their padding spaces and mnemonic ampersands and are compared as they
    // are.
    QCOMPARE(dialog.btnCancel->text(), QStringLiteral("   &Cancel   "));
    QCOMPARE(dialog.btnOk->text(), QStringLiteral("     &Ok     "));
    QVERIFY(dialog.btnOk->isDefault());
    QVERIFY(dialog.commandText->isReadOnly());
    QVERIFY(dialog.valueText->isReadOnly());
    QCOMPARE(dialog.commandText->toPlainText(),
             QStringLiteral("Every command has a specific number, identifier or command string. "
                            "If you want to search after a special command you have to choose the "
                            "command set and write the details of that command in the line."
                            "\n\nPB    Variable address\nLAI    Identifier\nPP    Command string"
                            "\n\nYou will get a regular expression for this special command."));
    QCOMPARE(dialog.valueText->toPlainText(),
             QStringLiteral("You can search commands with special values. To find the right "
                            "command you have to choose the command set and write the value in "
                            "the line.\nThe value can be written in the Z1 and hexadecimal formats "
                            "because the answers of the thermostat are in these two formats.\n\n"
                            "You will get a regular expression for the chosen command set and "
                            "given value. If you search a LAI command, it does not matter if the "
                            "value stands at the beginning or at the end."));

    // "extended command" follows PB and keeps its tick while disabled.
    dialog.chkExtended->setChecked(true);
    dialog.rbtnLAI->setChecked(true);
    // Disabling does not clear the tick, so going back to PB brings back the extended choice as it
    // was.
    QVERIFY(!dialog.chkExtended->isEnabled());
    QVERIFY(dialog.chkExtended->isChecked());
    dialog.rbtnPP->setChecked(true);
    QVERIFY(!dialog.chkExtended->isEnabled());
    dialog.rbtnPB->setChecked(true);
    QVERIFY(dialog.chkExtended->isEnabled());
    QVERIFY(dialog.chkExtended->isChecked());
}

void TestHighlighter::builderOk_data()
{
    QTest::addColumn<bool>("valueTab");
    QTest::addColumn<QString>("text");
    // The command set is given by name and used to find the radio button called "rbtn" plus that
    // name.
    QTest::addColumn<QString>("commandSet");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("staysOpen");

    QTest::newRow("command PB") << false << "a"
                                << "PB" << true << "\\{[MS]0A(\\w{8}|\\*{8})" << false;
    // The tick of a disabled "extended command" does not matter outside PB.
    QTest::newRow("value LAI, extended ticked")
        << true << "+02500"
        << "LAI" << true << "\\[[MS]\\w{5}[\\w\\*]*?9C4[\\w\\*]*[0-9A-F]{2}" << false;
    QTest::newRow("value PP") << true << "FFFF"
                              << "PP" << false << "[A-Z]*[@&!]?\\s-00001" << false;
    // Nothing built and no reason to stay open: OK closes the dialog with no expression.
    QTest::newRow("nothing built closes") << false << "x"
                                          << "PB" << false << QString() << false;
    QTest::newRow("not a number stays open") << true << "+12345x"
                                             << "PB" << false << QString() << true;
}

void TestHighlighter::builderOk()
{
    QFETCH(bool, valueTab);
    QFETCH(QString, text);
    QFETCH(QString, commandSet);
    QFETCH(bool, extended);
    QFETCH(QString, expected);
    QFETCH(bool, staysOpen);

    FilterBuilder dialog;
    // Shown so that isVisible afterwards tells whether OK closed the dialog.
    dialog.show();
    dialog.regexTab->setCurrentWidget(valueTab ? dialog.valueTab : dialog.commandTab);
    (valueTab ? dialog.valueLine : dialog.editCommand)->setText(text);
    dialog.chkExtended->setChecked(extended);
    dialog.findChild<QRadioButton *>(QStringLiteral("rbtn") + commandSet)->setChecked(true);
    dialog.btnOk->click();

    // A text that needs correcting keeps the dialog open; the other outcomes close it.
    QCOMPARE(dialog.isVisible(), staysOpen);
    QCOMPARE(dialog.regex.has_value(), !expected.isNull());
    if (dialog.regex)
        QCOMPARE(*dialog.regex, expected);
}

// --- main window -----------------------------------------------------------

void TestHighlighter::windowStartsWithStandardColours()
{
    MainWindow window;
    // A new window has the syntax highlighter as a child of its log browser and the highlight
    // action ticked.
    QVERIFY(qobject_cast<SyntaxHighlighter *>(parts::highlighter(window)));
    QCOMPARE(parts::highlighter(window)->parent(), parts::logBrowser(window));
    QVERIFY(parts::actHighlight(window)->isChecked());

    // One sent and one received frame give two view lines, each with a time and direction in
    // front.
    window.write_log(QStringLiteral("{M00****\r\n"), std::nullopt);
    window.write_log(std::nullopt, QStringLiteral("{S0009C4\r\n"), 0.042);
    window.show_data();
    QVERIFY(view_line(window, 0).endsWith(QStringLiteral("sent:     {M00****")));
    // A view line starts with its time, so its first letter is T; the last eight are the frame,
    // all grey for the request and grey then blue for the answer.
    QCOMPARE(view_colours(window, 0).left(1), QStringLiteral("T"));
    QCOMPARE(view_colours(window, 0).right(8), QStringLiteral("CCCCCCCC"));
    QCOMPARE(view_colours(window, 1).right(8), QStringLiteral("CCCCVVVV"));
}

void TestHighlighter::activateHighlighter()
{
    MainWindow window;
    window.write_log(std::nullopt, QStringLiteral("{S0009C4\r\n"), 0.042);
    window.show_data();

    // Triggering the checkable action unticks it and puts the plain highlighter in place, so every
    // character turns black.
    parts::actHighlight(window)->trigger();
    QVERIFY(!parts::actHighlight(window)->isChecked());
    QVERIFY(qobject_cast<NoHighlighter *>(parts::highlighter(window)));
    QCOMPARE(view_colours(window, 0), QString(view_line(window, 0).size(), u'F'));
    // Only one highlighter is on the view.
    QCOMPARE(view_highlighters(window), 1);

    // Applying a filter replaces whichever highlighter is current.
    parts::regexLine(window)->setText(QStringLiteral("09C4"));
    parts::btnFilter(window)->click();
    QVERIFY(qobject_cast<FilterHighlighter *>(parts::highlighter(window)));

    // "delete" goes back to what "Syntax Highlighter" says, and keeps the text.
    parts::btnDeleteFilter(window)->click();
    QVERIFY(qobject_cast<NoHighlighter *>(parts::highlighter(window)));
    QCOMPARE(parts::regexLine(window)->text(), QStringLiteral("09C4"));

    // Ticking the action again brings back the standard colours.
    parts::actHighlight(window)->trigger();
    QVERIFY(parts::actHighlight(window)->isChecked());
    QVERIFY(qobject_cast<SyntaxHighlighter *>(parts::highlighter(window)));
    QCOMPARE(view_colours(window, 0).right(8), QStringLiteral("CCCCVVVV"));

    // With highlighting ticked, deleting the filter returns to the syntax highlighter, and the
    // child count shows the filter highlighter did not stay on the view.
    parts::btnFilter(window)->click();
    parts::btnDeleteFilter(window)->click();
    QVERIFY(qobject_cast<SyntaxHighlighter *>(parts::highlighter(window)));
    QCOMPARE(view_colours(window, 0).right(8), QStringLiteral("CCCCVVVV"));
    QCOMPARE(view_highlighters(window), 1);

    // "delete log" leaves the highlighter as it is.
    LogHighlighter *before = parts::highlighter(window);
    // Clearing the log keeps the same highlighter object, so new lines get the same colours.
    window.delete_log();
    QCOMPARE(parts::highlighter(window), before);
    window.write_log(std::nullopt, QStringLiteral("{S0009C4\r\n"), 0.042);
    window.show_data();
    QCOMPARE(view_colours(window, 0).right(8), QStringLiteral("CCCCVVVV"));
}

void TestHighlighter::filterLog()
{
    MainWindow window;
    window.write_log(QStringLiteral("{M00****\r\n"), std::nullopt);
    window.write_log(std::nullopt, QStringLiteral("{S0009C4\r\n"), 0.042);
    window.show_data();
    QStatusBar *status = window.statusBar();
    // A stale message that applying a valid filter must clear.
    status->showMessage(QStringLiteral("old"));

    parts::regexLine(window)->setText(QStringLiteral("09C4"));
    parts::btnFilter(window)->click();
    QVERIFY(qobject_cast<FilterHighlighter *>(parts::highlighter(window)));
    QCOMPARE(status->currentMessage(), QString());
    // The request line has no match and is all grey; the answer is grey up to its last four
    // characters, which are black.
    QCOMPARE(view_colours(window, 0), grey(view_line(window, 0)));
    const QString received = view_line(window, 1);
    QCOMPARE(view_colours(window, 1),
             mask(received, {{received.chopped(4), u'C'}, {QStringLiteral("09C4"), u'F'}}));

    // New lines are coloured by the filter too.
    window.write_log(std::nullopt, QStringLiteral("{S0109C4\r\n"), 0.042);
    window.show_data();
    QCOMPARE(view_colours(window, 2).right(4), QStringLiteral("FFFF"));

    // An empty text changes nothing but the status bar.
    LogHighlighter *before = parts::highlighter(window);
    parts::regexLine(window)->clear();
    parts::btnFilter(window)->click();
    // The same highlighter object stays on the view when the text is empty.
    QCOMPARE(parts::highlighter(window), before);
    QCOMPARE(status->currentMessage(), QStringLiteral("No expression given!"));
}

void TestHighlighter::filterLogReturnAndInvalid()
{
    MainWindow window;
    window.write_log(std::nullopt, QStringLiteral("{S0009C4\r\n"), 0.042);
    window.show_data();
    QStatusBar *status = window.statusBar();

    parts::regexLine(window)->setText(QStringLiteral("[0-9"));
    // Return in the expression line applies the filter just as the button does.
    QTest::keyClick(parts::regexLine(window), Qt::Key_Return);
    // An expression that does not compile still installs a filter highlighter, which leaves every
    // line grey, and the status bar says why.
    QVERIFY(qobject_cast<FilterHighlighter *>(parts::highlighter(window)));
    QCOMPARE(status->currentMessage(), QStringLiteral("Invalid regular expression."));
    QCOMPARE(view_colours(window, 0), grey(view_line(window, 0)));

    parts::regexLine(window)->setText(QStringLiteral("S00"));
    QTest::keyClick(parts::regexLine(window), Qt::Key_Return);
    // A valid expression clears the error message, and "S00" colours three characters black.
    QCOMPARE(status->currentMessage(), QString());
    QCOMPARE(view_colours(window, 0).count(u'F'), 3);
}

void TestHighlighter::filterLogTooCostly()
{
    MainWindow window;
    // append_text adds raw lines to the view: one line that matches, then 50 runaway lines.
    window.append_text(QStringLiteral("aaa\n"));
    for (int i = 0; i < 50; ++i)
        window.append_text(pathological_line() + u'\n');
    window.show_data();
    QStatusBar *status = window.statusBar();

    parts::regexLine(window)->setText(QStringLiteral("(a+)+$"));
    parts::btnFilter(window)->click();
    // Lines are coloured as they are drawn.
    QCOMPARE(view_colours(window, 0), QStringLiteral("FFF"));
    QCOMPARE(view_colours(window, 1), grey(pathological_line()));
    // The cut-off shows tooCostlyText in the status bar and sets the highlighter's flag.
    QCOMPARE(status->currentMessage(), tooCostlyText);
    QVERIFY(parts::highlighter(window)->too_costly());

    // Redraws stay cheap: the filter has stopped.
    window.append_text(pathological_line() + u'\n');
    window.show_data();
    QCOMPARE(status->currentMessage(), tooCostlyText);

    // A new filter starts afresh.
    parts::regexLine(window)->setText(QStringLiteral("a+b"));
    parts::btnFilter(window)->click();
    QCOMPARE(status->currentMessage(), QString());
    // With "a+b" the runaway line matches in full, all 10001 characters black, so the earlier
    // cut-off no longer holds.
    QCOMPARE(view_colours(window, 1).count(u'F'), 10001);
}

void TestHighlighter::buildFilterDialog()
{
    MainWindow window;
    parts::regexLine(window)->setText(QStringLiteral("old"));
    bool seen = false;
    // A zero-delay timer fires from the event loop that runs while the modal builder is open, so
    // the lambda can fill in and confirm the dialog while the click has not yet returned.
    QTimer::singleShot(0, &window, [&seen] {
        auto *dialog = qobject_cast<FilterBuilder *>(QApplication::activeModalWidget());
        // If no builder dialog is modal yet, the lambda returns early and seen stays false, which
        // fails the check after the click.
        if (!dialog)
            return;
        seen = true;
        QVERIFY(dialog->isModal());
        dialog->regexTab->setCurrentWidget(dialog->valueTab);
        dialog->valueLine->setText(QStringLiteral("+02500"));
        dialog->rbtnPP->setChecked(true);
        dialog->btnOk->click();
    });
    parts::btnBuildFilter(window)->click();
    QVERIFY(seen);
    // The PP expression for +02500 replaces "old" in the expression line.
    QCOMPARE(parts::regexLine(window)->text(), QStringLiteral("[A-Z]*[@&!]?\\s\\+02500"));
    // The message set when the builder opened is still shown after it has closed.
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Filter builder opened."));
    // Not applied until asked.
    QVERIFY(qobject_cast<SyntaxHighlighter *>(parts::highlighter(window)));
}

void TestHighlighter::buildFilterCancel()
{
    MainWindow window;
    parts::regexLine(window)->setText(QStringLiteral("old"));
    QTimer::singleShot(0, &window, [] {
        if (auto *dialog = qobject_cast<FilterBuilder *>(QApplication::activeModalWidget())) {
            dialog->editCommand->setText(QStringLiteral("a"));
            dialog->btnCancel->click();
        }
    });
    // build_filter opens the builder; the timer's lambda types a command and cancels, so the line
    // keeps "old".
    window.build_filter();
    QCOMPARE(parts::regexLine(window)->text(), QStringLiteral("old"));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Filter builder opened."));

    // OK that builds nothing leaves the line as it was too.
    QTimer::singleShot(0, &window, [] {
        if (auto *dialog = qobject_cast<FilterBuilder *>(QApplication::activeModalWidget())) {
            dialog->editCommand->setText(QStringLiteral("x"));
            dialog->btnOk->click();
        }
    });
    // An identifier that is not hex builds nothing, so OK closes the dialog and the line still
    // reads "old".
    window.build_filter();
    QCOMPARE(parts::regexLine(window)->text(), QStringLiteral("old"));
}

// QTEST_MAIN creates the QApplication that the widget checks need and runs every private slot; the
// moc include that follows supplies the meta-object for the class declared here.
QTEST_MAIN(TestHighlighter)
#include "tst_highlighter.moc"
