#pragma once

#include "app/scroll_map.h"
#include "log/commlog.h"
#include "log/line_colour.h"
#include "log/logrender.h"

#include <QAbstractScrollArea>
#include <QGlyphRun>
#include <QList>
#include <QRawFont>
#include <QString>
#include <QStringList>

#include <array>
#include <limits>
#include <memory>
#include <unordered_map>

class LogHighlighter;
class QTextLayout;

// The log view: draws only the lines on screen, each read from the log's
// index, rendered (times, raw bytes, plain values) and coloured by the
// active highlighter when it is drawn. It follows the end while the reader
// is at the end and stays put while they read further up. Lines are
// selected with the mouse or the keyboard and copied as shown. A line longer
// than shownChars is drawn cut, with a mark, and coloured as the part that
// is drawn; it is kept whole everywhere else (text, colours, copy).
//
// What it keeps of the lines drawn is bounded in bytes, whatever their
// lengths: only the part of a line that is drawn, up to cacheBudget bytes
// for all of them. A line up to wholeLineBytes long is rendered whole when
// it is drawn, so its mark counts the characters not drawn; a longer one is
// rendered from its first headBytes only, and its mark gives its length in
// bytes. It scrolls over any number of lines (the scroll bar's int is
// mapped, ScrollMap).
class LogView : public QAbstractScrollArea
{
    Q_OBJECT
    Q_PROPERTY(bool readOnly READ isReadOnly)

public:
    static constexpr int shownChars = 2000;
    static constexpr std::size_t cacheBudget = std::size_t(32) << 20;
    static constexpr qint64 wholeLineBytes = qint64(4) << 20;
    static constexpr qint64 headBytes = qint64(64) << 10;

    explicit LogView(QWidget *parent = nullptr);
    ~LogView() override;

    // The log gives way to the window's other parts down to minimumLines()
    // whole lines: the window asks for preferredLines where its screen has
    // room for them, and never for fewer than fewestLines.
    static constexpr int preferredLines = 10;
    static constexpr int fewestLines = 5;
    int minimumLines() const { return leastLines; }
    void setMinimumLines(int lines);
    // The height that shows `lines` whole lines: with the frame and the
    // horizontal scroll bar that a long line brings.
    int heightFor(int lines) const;
    QSize minimumSizeHint() const override;
    // No taller than its least: where the window is short, what stands
    // beside the log gives way first.
    QSize sizeHint() const override;

    void setLog(CommLog *log);
    // How lines are shown; the view is drawn anew when anything changed.
    void setRendering(const RenderOptions &options, bool relative, PlainValueHook plainValue);
    // The highlighter that colours the lines (not owned; may be null).
    void setHighlighter(LogHighlighter *highlighter);
    // Takes in what the log gained or lost since the last look.
    void refresh();

    // The view never edits the log.
    bool isReadOnly() const { return true; }

    // The whole view as it would be shown: every line in the current
    // rendering, lines joined by "\n".
    Q_INVOKABLE QString toPlainText() const;
    // For each character of a shown line the name of its text colour
    // ("#rrggbb"), or an empty text where no rule colours it.
    Q_INVOKABLE QStringList lineColours(qsizetype line) const;

    qsizetype lineCount() const { return lines; }
    QString lineText(qsizetype line) const;
    // The first line at the top of the view, and whether it shows the end.
    qsizetype firstVisibleLine() const { return top; }
    bool followsEnd() const { return following; }
    // Bytes held by the lines kept as drawn.
    std::size_t cacheMemory() const { return cacheUsed; }

    // The selection, as (line, column) of its anchor and of the caret.
    struct Position {
        qsizetype line = 0;
        qsizetype column = 0;
        bool operator<(const Position &o) const
        {
            return line < o.line || (line == o.line && column < o.column);
        }
        bool operator==(const Position &o) const { return line == o.line && column == o.column; }
    };
    void setSelection(Position anchor, Position caret);
    // Selects and scrolls the caret's line into view.
    void showSelection(Position anchor, Position caret);
    QString selectedText() const;
    // Lines [first, first + count) as they are shown, read from the log in
    // one go and not kept; fewer at the end.
    QStringList shownLines(qsizetype first, qsizetype count) const;

signals:
    // What the view shows changed: wholly (another log, another rendering,
    // the lines numbered anew) or only at its end (lines added, the last
    // one grown).
    void shownChanged(bool whole);

public slots:
    void selectAll();
    void copy() const;
    void scrollToEnd();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // A line rendered and coloured, as it is drawn: its text up to
    // shownChars characters, the column of its end (a line rendered from its
    // head only ends past any column), and for such a line its length in
    // bytes.
    struct Shown {
        QString text;
        QList<Span> spans;
        qsizetype length = 0;
        qint64 lineBytes = 0;
        bool cut() const { return length > text.size(); }
    };
    static constexpr qsizetype pastEveryColumn = std::numeric_limits<qsizetype>::max() / 2;
    const Shown &shown(qsizetype line) const;
    // The line laid out for drawing, with the part [selectedFrom,
    // selectedTo) of its drawn text selected.
    struct Laid;
    const Laid &laid_out(qsizetype line, const Shown &s, qsizetype selectedFrom,
                         qsizetype selectedTo);
    Shown draw_line(qsizetype line) const;
    QString render(qsizetype line) const;
    LogTimes shown_times() const;
    void forget(qsizetype fromLine = 0) const;
    void update_scroll_bars();
    int line_height() const;
    int visible_lines() const;
    qsizetype last_top() const { return scroll.last_top(); }
    // Puts `line` at the top of the view.
    void set_top(qsizetype line);
    void bar_action(int action);
    void move_view(int dx, qsizetype lines);
    Position position_at(const QPoint &point) const;
    void move_caret(Position caret, bool extend);
    void ensure_visible(qsizetype line);

    CommLog *log = nullptr;
    RenderOptions options;
    bool relative = false;
    PlainValueHook plainValue;
    LogHighlighter *highlighter = nullptr;

    int leastLines = preferredLines;
    quint64 generation = 0;
    qsizetype lines = 1;
    bool following = true;
    // The line at the top; the vertical bar shows it through the map.
    qsizetype top = 0;
    ScrollMap scroll;
    // The bar is being set to show `top`: its move is no scroll.
    bool settingBar = false;
    int wheelRest = 0;

    Position anchor;
    Position caret;
    bool selecting = false;

    mutable std::unordered_map<qsizetype, Shown> cache;
    mutable std::size_t cacheUsed = 0;
    // One past the highest line kept.
    mutable qsizetype cacheEnd = 0;

    // A line of printable ASCII in a fixed-pitch font needs no shaping:
    // its glyphs are looked up and placed one advance apart, a run for each
    // colour (most lines that come in are such).
    struct ColouredRun {
        QColor colour;
        QGlyphRun glyphs;
    };
    // The lines on screen as laid out when they were last drawn: a line
    // that comes in moves the others up, and shaping their text anew each
    // time would cost more than all else a line costs. Only what is on
    // screen is kept; a line forgotten above is forgotten here too.
    struct Laid {
        std::unique_ptr<QTextLayout> layout;
        std::vector<ColouredRun> runs;
        qsizetype selectedFrom = 0;
        qsizetype selectedTo = 0;
        bool ready = false;
        void draw(QPainter *painter, const QPointF &at, double ascent) const;
    };
    mutable std::unordered_map<qsizetype, Laid> layouts;
    bool lay_out_ascii(Laid &laid, const Shown &s);
    // The font's glyphs and advances of the printable ASCII characters,
    // found when first needed; no glyphs when the font is not fixed-pitch
    // or lacks one of them.
    struct AsciiGlyphs {
        bool known = false;
        QRawFont font;
        std::array<quint32, 95> glyphs{};
        double advance = 0;
        double ascent = 0;
    };
    AsciiGlyphs ascii;
};
