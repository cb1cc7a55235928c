#include "app/logview.h"

#include "app/highlighter.h"
#include "log/commlog.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QRawFont>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextLayout>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

// Space between the view's edge and the text.
constexpr int margin = 4;
// Lines read from the log at once when the whole view is taken.
constexpr qsizetype batchLines = 65536;

// The style of each character: later spans win where they overlap; -1 for
// characters that no rule colours.
std::vector<int> char_styles(const QList<Span> &spans, qsizetype length)
{
    std::vector<int> styles(size_t(length), -1);
    for (const Span &span : spans) {
        const qsizetype end = std::min(length, span.start + span.length);
        for (qsizetype i = std::max<qsizetype>(0, span.start); i < end; ++i)
            styles[size_t(i)] = int(span.style);
    }
    return styles;
}

QString cut_mark(qsizetype hidden)
{
    return QStringLiteral("  [\u2026 %L1 more characters]").arg(hidden);
}

// The mark of a line too long to be rendered whole each time it is drawn.
QString long_line_mark(qint64 bytes)
{
    return QStringLiteral("  [\u2026 a line of %L1 bytes]").arg(bytes);
}

// What a kept line takes: its characters and colour runs, and the map's
// node around it.
std::size_t held_bytes(const QString &text, const QList<Span> &spans)
{
    return std::size_t(text.capacity()) * sizeof(QChar) +
           std::size_t(spans.capacity()) * sizeof(Span) + 128;
}

// The view's vertical bar. Its range and value change with every line that
// comes in, but what it draws (the slider, the arrows at the ends) changes
// only now and then, and Fusion fills a bar as tall as the view in pieces
// on Qt's worker threads each time it is drawn: drawn for every line, it
// woke them several times a telegram. It repaints only when what it draws
// has changed and, while lines come in (lagging), at most every lagMs, so
// the operator's own scrolling is drawn at once and a stream of lines moves
// the slider a few times a second. A line after a quiet spell draws it with
// the line, not in a wake-up of its own a moment later.
class QuietScrollBar : public QScrollBar
{
public:
    static constexpr int lagMs = 250;

    explicit QuietScrollBar(QWidget *parent) : QScrollBar(Qt::Vertical, parent)
    {
        lag.setSingleShot(true);
        lag.setInterval(lagMs);
        QObject::connect(&lag, &QTimer::timeout, this, [this] {
            // What the bar showed in between (a range that grew before the
            // value followed) does not count.
            if (look() != drawnLook)
                update();
        });
    }

    // While a refresh moves the bar (lagging), it is judged by where the
    // refresh leaves it, not by the steps in between.
    void setLagging(bool on)
    {
        lagging = on;
        if (!on && judgeAtEnd) {
            judgeAtEnd = false;
            if (look() != drawnLook)
                update();
        }
    }

protected:
    void sliderChange(SliderChange change) override
    {
        if (change != SliderOrientationChange && drawn && !isSliderDown()) {
            if (look() == drawnLook)
                return;
            if (lagging) {
                if (sinceDrawn.isValid() && sinceDrawn.elapsed() < lagMs) {
                    if (!lag.isActive())
                        lag.start();
                } else {
                    judgeAtEnd = true;
                }
                return;
            }
        }
        QScrollBar::sliderChange(change);
    }

    void paintEvent(QPaintEvent *event) override
    {
        lag.stop();
        sinceDrawn.start();
        drawnLook = look();
        drawn = true;
        QScrollBar::paintEvent(event);
    }

private:
    struct Look {
        QRect slider;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Look &o) const
        {
            return slider == o.slider && atMinimum == o.atMinimum && atMaximum == o.atMaximum;
        }
        bool operator!=(const Look &o) const { return !(*this == o); }
    };

    Look look() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                        this),
                option.sliderValue <= option.minimum, option.sliderValue >= option.maximum};
    }

    QTimer lag;
    QElapsedTimer sinceDrawn;
    bool lagging = false;
    bool judgeAtEnd = false;
    bool drawn = false;
    Look drawnLook;
};

} // namespace

LogView::LogView(QWidget *parent) : QAbstractScrollArea(parent)
{
    setVerticalScrollBar(new QuietScrollBar(this));
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Base);
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setSingleStep(8);
    // The scroll bars change with every redraw while lines come in; filled
    // first, they are opaque, so the frames around the view are not
    // repainted with them.
    verticalScrollBar()->setAutoFillBackground(true);
    horizontalScrollBar()->setAutoFillBackground(true);
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, &LogView::bar_action);
}

LogView::~LogView() = default;

int LogView::heightFor(int count) const
{
    return count * line_height() + 2 * frameWidth() + horizontalScrollBar()->sizeHint().height();
}

void LogView::setMinimumLines(int count)
{
    count = std::max(count, fewestLines);
    if (count == leastLines)
        return;
    leastLines = count;
    updateGeometry();
}

QSize LogView::minimumSizeHint() const
{
    return QSize(QAbstractScrollArea::minimumSizeHint().width(), heightFor(leastLines));
}

QSize LogView::sizeHint() const
{
    return QSize(QAbstractScrollArea::sizeHint().width(), heightFor(leastLines));
}

void LogView::setLog(CommLog *source)
{
    log = source;
    generation = log ? log->generation() - 1 : 0;
    refresh();
}

void LogView::setRendering(const RenderOptions &next, bool nextRelative, PlainValueHook hook)
{
    const bool changed = next != options || nextRelative != relative;
    const bool rawChanged = next.byLf() != options.byLf();
    options = next;
    relative = nextRelative;
    plainValue = std::move(hook);
    if (!changed)
        return;
    forget();
    if (rawChanged && log) {
        // The lines are numbered anew; the end stays the end.
        lines = log->line_count(options.byLf());
        anchor = caret = {};
    } else {
        // Columns mean other text in another rendering: a selection kept by
        // them would mark (and copy) what was never selected.
        anchor = caret = Position{caret.line, 0};
    }
    update_scroll_bars();
    if (following)
        scrollToEnd();
    viewport()->update();
    emit shownChanged(true);
}

void LogView::setHighlighter(LogHighlighter *next)
{
    highlighter = next;
    forget();
    viewport()->update();
}

void LogView::refresh()
{
    if (!log)
        return;
    const quint64 nowGeneration = log->generation();
    const qsizetype nowLines = log->line_count(options.byLf());
    bool wholeRedraw = false;
    if (nowGeneration != generation) {
        generation = nowGeneration;
        forget();
        anchor = caret = {};
        wholeRedraw = true;
    } else {
        // Only the last line can have grown; in the raw view the line before
        // it too, when its line break arrived.
        forget(std::min(lines, nowLines) - (options.byLf() ? 2 : 1));
    }
    const bool atEnd = following;
    const qsizetype before = lines;
    lines = nowLines;
    // Scrolling to the end moves the drawn lines up (scrollContentsBy);
    // only the lines that changed are drawn anew: the last one, which may
    // have grown, and those after it. The bar follows a little later.
    auto *bar = static_cast<QuietScrollBar *>(verticalScrollBar());
    bar->setLagging(true);
    update_scroll_bars();
    if (atEnd)
        scrollToEnd();
    bar->setLagging(false);
    if (wholeRedraw || nowLines < before) {
        viewport()->update();
        emit shownChanged(true);
        return;
    }
    emit shownChanged(false);
    const qsizetype changed =
        std::max<qsizetype>(0, std::min(before, nowLines) - (options.byLf() ? 2 : 1));
    const qsizetype from = std::max<qsizetype>(0, changed - top);
    if (from <= visible_lines())
        viewport()->update(
            QRect(0, int(from) * line_height(), viewport()->width(), viewport()->height()));
}

LogTimes LogView::shown_times() const
{
    return options.timeOfDay ? LogTimes::TimeOfDay : LogTimes::Seconds;
}

void LogView::forget(qsizetype fromLine) const
{
    for (auto it = layouts.begin(); it != layouts.end();) {
        if (it->first >= fromLine)
            it = layouts.erase(it);
        else
            ++it;
    }
    if (fromLine <= 0) {
        cache.clear();
        cacheUsed = 0;
        cacheEnd = 0;
        return;
    }
    // Usually only the last line or two are forgotten, while the lines kept
    // are many: those are looked up by number rather than all visited.
    if (cacheEnd - fromLine < qsizetype(cache.size())) {
        for (qsizetype line = fromLine; line < cacheEnd; ++line) {
            const auto found = cache.find(line);
            if (found == cache.end())
                continue;
            cacheUsed -= held_bytes(found->second.text, found->second.spans);
            cache.erase(found);
        }
        cacheEnd = std::min(cacheEnd, fromLine);
        return;
    }
    cacheEnd = std::min(cacheEnd, fromLine);
    for (auto it = cache.begin(); it != cache.end();) {
        if (it->first >= fromLine) {
            cacheUsed -= held_bytes(it->second.text, it->second.spans);
            it = cache.erase(it);
        } else {
            ++it;
        }
    }
}

QString LogView::render(qsizetype line) const
{
    if (!log)
        return QString();
    const std::vector<CommLog::Line> got =
        log->lines(options.byLf(), relative, line, 1, shown_times());
    if (got.empty())
        return QString();
    return render_view_line(got.front().text, got.front().broken, options.byLf(), options,
                            plainValue);
}

LogView::Shown LogView::draw_line(qsizetype line) const
{
    Shown entry;
    if (!log)
        return entry;
    // The head first: most lines are whole in it.
    std::vector<CommLog::Line> got =
        log->lines(options.byLf(), relative, line, 1, shown_times(), headBytes);
    if (got.empty())
        return entry;
    if (got.front().cut > 0 && got.front().cut + headBytes <= wholeLineBytes)
        got = log->lines(options.byLf(), relative, line, 1, shown_times());
    if (got.empty())
        return entry;
    const CommLog::Line &read = got.front();
    QString text;
    if (read.cut > 0) {
        // Rendered from its head: a frame at the end of the head is no
        // frame that ends its line.
        text = render_view_line(read.text, options.byLf() && read.broken, options.byLf(), options,
                                plainValue);
        entry.length = pastEveryColumn;
        entry.lineBytes = read.bytes;
    } else {
        text = render_view_line(read.text, read.broken, options.byLf(), options, plainValue);
        entry.length = text.size();
    }
    // Only what is drawn is kept.
    entry.text = text.size() > shownChars ? QString(text.constData(), shownChars) : text;
    entry.text.squeeze();
    // A cut line is coloured as the part that is drawn.
    if (highlighter)
        entry.spans = highlighter->colour_line(entry.text);
    return entry;
}

const LogView::Shown &LogView::shown(qsizetype line) const
{
    const auto found = cache.find(line);
    if (found != cache.end())
        return found->second;
    Shown entry = draw_line(line);
    const std::size_t bytes = held_bytes(entry.text, entry.spans);
    if (cacheUsed + bytes > cacheBudget)
        forget();
    cacheUsed += bytes;
    cacheEnd = std::max(cacheEnd, line + 1);
    return cache.emplace(line, std::move(entry)).first->second;
}

QString LogView::lineText(qsizetype line) const
{
    if (line < 0 || line >= lines)
        return QString();
    const Shown &s = shown(line);
    // A cut line is read and rendered whole for the asking, and not kept.
    return s.cut() ? render(line) : s.text;
}

QString LogView::toPlainText() const
{
    if (!log)
        return QString();
    const qsizetype total = log->line_count(options.byLf());
    QString out;
    for (qsizetype first = 0; first < total; first += batchLines) {
        const std::vector<CommLog::Line> got =
            log->lines(options.byLf(), relative, first, batchLines, shown_times());
        for (size_t i = 0; i < got.size(); ++i) {
            if (first + qsizetype(i) > 0)
                out += QLatin1Char('\n');
            out +=
                render_view_line(got[i].text, got[i].broken, options.byLf(), options, plainValue);
        }
    }
    return out;
}

QStringList LogView::lineColours(qsizetype line) const
{
    if (line < 0 || line >= lines)
        return {};
    const Shown &s = shown(line);
    // A cut line's colours are worked out on the whole of it here.
    const QString text = s.cut() ? render(line) : s.text;
    const QList<Span> spans = s.cut() && highlighter ? highlighter->colour_line(text) : s.spans;
    const std::vector<int> styles = char_styles(spans, text.size());
    const QColor base = palette().color(QPalette::Base);
    QStringList names;
    names.reserve(text.size());
    for (const int style : styles)
        names << (style < 0 ? QString() : style_colour(Style(style), base).name());
    return names;
}

// --- geometry ------------------------------------------------------------------

int LogView::line_height() const
{
    return std::max(1, fontMetrics().lineSpacing());
}

int LogView::visible_lines() const
{
    return std::max(1, viewport()->height() / line_height());
}

void LogView::update_scroll_bars()
{
    const int visible = visible_lines();
    QScrollBar *vertical = verticalScrollBar();
    scroll = ScrollMap(std::max<qsizetype>(0, lines - visible));
    const qsizetype before = top;
    top = std::min(top, last_top());
    settingBar = true;
    // Beyond the bar's reach a page is less than one of its steps.
    vertical->setPageStep(scroll.scaled() ? 1 : visible);
    vertical->setRange(0, scroll.bar_max());
    vertical->setValue(scroll.to_bar(top));
    settingBar = false;
    if (top != before) {
        // Fewer lines than the view stood at: it shows the end.
        following = true;
        viewport()->update();
    }

    // Wide enough for the longest line as it may be shown, never wider
    // than a cut line.
    qsizetype widest = log ? log->longest_line() : 0;
    if (options.byLf())
        widest = widest * 4 + 3;
    if (options.plainValue)
        widest += 64;
    widest = std::min<qsizetype>(widest, shownChars + 40);
    // A character's advance has a fraction (7.2 pixels, say): rounded, the
    // end of a cut line and its mark lay past the bar's reach.
    const double charWidth =
        std::max(1.0, QFontMetricsF(font()).horizontalAdvance(QLatin1Char('M')));
    const auto width = qint64(std::ceil(double(widest) * charWidth)) + 2 * margin;
    QScrollBar *horizontal = horizontalScrollBar();
    horizontal->setPageStep(viewport()->width());
    horizontal->setRange(0, int(std::max<qint64>(0, width - viewport()->width())));
}

void LogView::scrollToEnd()
{
    set_top(last_top());
    following = true;
}

void LogView::set_top(qsizetype line)
{
    const qsizetype before = top;
    top = std::clamp<qsizetype>(line, 0, last_top());
    settingBar = true;
    verticalScrollBar()->setValue(scroll.to_bar(top));
    settingBar = false;
    following = top >= last_top();
    move_view(0, before - top);
}

void LogView::bar_action(int action)
{
    // Within the bar's reach its steps are lines already.
    if (!scroll.scaled())
        return;
    qsizetype to = top;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
        to = top + 1;
        break;
    case QAbstractSlider::SliderSingleStepSub:
        to = top - 1;
        break;
    case QAbstractSlider::SliderPageStepAdd:
        to = top + visible_lines();
        break;
    case QAbstractSlider::SliderPageStepSub:
        to = top - visible_lines();
        break;
    default:
        return; // a drag or a jump to an end: its value is mapped
    }
    set_top(to);
    verticalScrollBar()->setSliderPosition(scroll.to_bar(top));
}

void LogView::scrollContentsBy(int dx, int dy)
{
    qsizetype moved = 0;
    if (dy != 0 && !settingBar) {
        // The bar was moved: its value names the top line, unless it
        // stands for the one shown already.
        const int value = verticalScrollBar()->value();
        if (value != scroll.to_bar(top)) {
            const qsizetype before = top;
            top = scroll.from_bar(value);
            moved = before - top;
        }
        following = top >= last_top();
    }
    move_view(dx, moved);
}

void LogView::move_view(int dx, qsizetype moved)
{
    if (dx == 0 && moved == 0)
        return;
    // What is drawn moves with the scroll bars; what comes into view is
    // drawn anew. A jump of a screen or more draws everything.
    if (std::abs(moved) < visible_lines() && std::abs(dx) < viewport()->width())
        viewport()->scroll(dx, int(moved) * line_height());
    else
        viewport()->update();
}

void LogView::wheelEvent(QWheelEvent *event)
{
    // Within the bar's reach the bar turns the wheel into lines itself.
    if (!scroll.scaled() || event->angleDelta().y() == 0 || event->modifiers() != Qt::NoModifier) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    wheelRest += event->angleDelta().y();
    const int steps = wheelRest / QWheelEvent::DefaultDeltasPerStep;
    wheelRest -= steps * QWheelEvent::DefaultDeltasPerStep;
    set_top(top - qsizetype(steps) * QApplication::wheelScrollLines());
    event->accept();
}

void LogView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    const bool atEnd = following;
    update_scroll_bars();
    if (atEnd)
        scrollToEnd();
}

void LogView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        layouts.clear();
        ascii = AsciiGlyphs();
        update_scroll_bars();
        viewport()->update();
    } else if (event->type() == QEvent::PaletteChange) {
        // The colours are in the laid-out lines.
        layouts.clear();
        viewport()->update();
    }
}

void LogView::ensure_visible(qsizetype line)
{
    const int visible = visible_lines();
    if (line < top)
        set_top(line);
    else if (line >= top + visible)
        set_top(line - visible + 1);
}

// --- drawing -----------------------------------------------------------------

void LogView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const QPalette &pal = palette();
    const int height = line_height();
    const qsizetype first = top;
    const qsizetype last = std::min(lines, first + visible_lines() + 1);
    // Only the lines in the part to be drawn.
    const qsizetype from_line = first + std::max(0, event->rect().top()) / height;
    const qsizetype to_line = std::min(last, first + event->rect().bottom() / height + 1);
    const int x = margin - horizontalScrollBar()->value();
    const Position from = std::min(anchor, caret);
    const Position to = std::max(anchor, caret);
    const bool selection = !(anchor == caret);

    // Lines scrolled out of the view are laid out anew when they come back.
    for (auto it = layouts.begin(); it != layouts.end();) {
        if (it->first < first || it->first >= last)
            it = layouts.erase(it);
        else
            ++it;
    }
    for (qsizetype line = from_line; line < to_line; ++line) {
        const Shown &s = shown(line);
        const qsizetype drawn = s.text.size();
        qsizetype selectedFrom = 0;
        qsizetype selectedTo = 0;
        if (selection && line >= from.line && line <= to.line) {
            selectedFrom = line == from.line ? std::min(from.column, drawn) : 0;
            selectedTo = line == to.line ? std::min(to.column, drawn) : drawn;
            if (selectedTo <= selectedFrom)
                selectedFrom = selectedTo = 0;
        }
        painter.setPen(pal.color(QPalette::Text));
        const Laid &laid = laid_out(line, s, selectedFrom, selectedTo);
        laid.draw(&painter, QPointF(x, double((line - first) * height)), ascii.ascent);
    }
}

void LogView::Laid::draw(QPainter *painter, const QPointF &at, double ascent) const
{
    if (layout) {
        layout->draw(painter, at);
        return;
    }
    const QPointF baseline = at + QPointF(0, ascent);
    for (const ColouredRun &run : runs) {
        painter->setPen(run.colour);
        painter->drawGlyphRun(baseline, run.glyphs);
    }
}

bool LogView::lay_out_ascii(Laid &laid, const Shown &s)
{
    constexpr char16_t firstChar = 0x20;
    constexpr char16_t lastChar = 0x7e;
    if (!ascii.known) {
        ascii.known = true;
        QRawFont raw = QRawFont::fromFont(font());
        QString chars;
        for (char16_t c = firstChar; c <= lastChar; ++c)
            chars += QChar(c);
        const QList<quint32> glyphs =
            raw.isValid() ? raw.glyphIndexesForString(chars) : QList<quint32>();
        const QList<QPointF> advances = raw.advancesForGlyphIndexes(glyphs);
        bool usable = glyphs.size() == qsizetype(ascii.glyphs.size()) &&
                      advances.size() == glyphs.size() && advances.first().x() > 0;
        for (qsizetype i = 0; usable && i < glyphs.size(); ++i) {
            // A missing glyph would need another font; a wider one, placing.
            usable = glyphs[i] != 0 && advances[i] == advances.first();
            ascii.glyphs[size_t(i)] = glyphs[i];
        }
        if (usable) {
            ascii.font = raw;
            ascii.advance = advances.first().x();
            ascii.ascent = raw.ascent();
        }
    }
    if (!ascii.font.isValid())
        return false;
    const QString &text = s.text;
    for (const QChar c : text) {
        if (c.unicode() < firstChar || c.unicode() > lastChar)
            return false;
    }

    const QPalette &pal = palette();
    const qsizetype drawn = text.size();
    const std::vector<int> styles = char_styles(s.spans, drawn);
    laid.runs.clear();
    for (qsizetype i = 0; i < drawn;) {
        qsizetype j = i + 1;
        while (j < drawn && styles[size_t(j)] == styles[size_t(i)])
            ++j;
        QList<quint32> glyphs;
        QList<QPointF> positions;
        for (qsizetype k = i; k < j; ++k) {
            // A blank draws nothing.
            if (text[k] == QLatin1Char(' '))
                continue;
            glyphs.append(ascii.glyphs[size_t(text[k].unicode() - firstChar)]);
            positions.append(QPointF(double(k) * ascii.advance, 0));
        }
        if (!glyphs.isEmpty()) {
            ColouredRun run;
            run.colour = styles[size_t(i)] >= 0
                             ? style_colour(Style(styles[size_t(i)]), pal.color(QPalette::Base))
                             : pal.color(QPalette::Text);
            run.glyphs.setRawFont(ascii.font);
            run.glyphs.setGlyphIndexes(glyphs);
            run.glyphs.setPositions(positions);
            laid.runs.push_back(std::move(run));
        }
        i = j;
    }
    return true;
}

const LogView::Laid &LogView::laid_out(qsizetype line, const Shown &s, qsizetype selectedFrom,
                                       qsizetype selectedTo)
{
    Laid &laid = layouts[line];
    if (laid.ready && laid.selectedFrom == selectedFrom && laid.selectedTo == selectedTo)
        return laid;
    laid.ready = true;
    laid.selectedFrom = selectedFrom;
    laid.selectedTo = selectedTo;
    laid.layout.reset();
    laid.runs.clear();
    if (selectedTo <= selectedFrom && !s.cut() && lay_out_ascii(laid, s))
        return laid;

    const QPalette &pal = palette();
    const qsizetype drawn = s.text.size();
    QString text = s.text;
    if (s.cut())
        text += s.lineBytes > 0 ? long_line_mark(s.lineBytes) : cut_mark(s.length - drawn);

    // Colour runs, then the cut mark, then the selection on top.
    QList<QTextLayout::FormatRange> formats;
    const std::vector<int> styles = char_styles(s.spans, drawn);
    for (qsizetype i = 0; i < drawn;) {
        qsizetype j = i + 1;
        while (j < drawn && styles[size_t(j)] == styles[size_t(i)])
            ++j;
        if (styles[size_t(i)] >= 0) {
            QTextCharFormat format;
            format.setForeground(style_colour(Style(styles[size_t(i)]), pal.color(QPalette::Base)));
            formats.append({int(i), int(j - i), format});
        }
        i = j;
    }
    if (s.cut()) {
        QTextCharFormat markFormat;
        markFormat.setForeground(pal.brush(QPalette::PlaceholderText));
        markFormat.setFontItalic(true);
        formats.append({int(drawn), int(text.size() - drawn), markFormat});
    }
    if (selectedTo > selectedFrom) {
        QTextCharFormat selected;
        selected.setBackground(pal.brush(QPalette::Highlight));
        selected.setForeground(pal.brush(QPalette::HighlightedText));
        formats.append({int(selectedFrom), int(selectedTo - selectedFrom), selected});
    }

    laid.layout = std::make_unique<QTextLayout>(text, font());
    QTextLayout &layout = *laid.layout;
    // Shaped once: drawn again, it is only drawn.
    layout.setCacheEnabled(true);
    layout.setFormats(formats);
    layout.beginLayout();
    QTextLine textLine = layout.createLine();
    if (textLine.isValid())
        textLine.setLineWidth(1e9);
    layout.endLayout();
    return laid;
}

// --- selection ---------------------------------------------------------------

LogView::Position LogView::position_at(const QPoint &point) const
{
    const qsizetype line = std::clamp<qsizetype>(top + point.y() / line_height(), 0, lines - 1);
    const Shown &s = shown(line);
    const qsizetype drawn = s.text.size();
    QTextLayout layout(s.text, font());
    layout.beginLayout();
    QTextLine textLine = layout.createLine();
    if (textLine.isValid())
        textLine.setLineWidth(1e9);
    layout.endLayout();
    const double x = point.x() - margin + horizontalScrollBar()->value();
    qsizetype column = textLine.isValid() ? textLine.xToCursor(x) : 0;
    // On or past the cut mark: the whole line.
    if (s.cut() && column >= drawn && x > textLine.naturalTextWidth())
        column = s.length;
    return {line, std::clamp<qsizetype>(column, 0, s.length)};
}

void LogView::setSelection(Position nextAnchor, Position nextCaret)
{
    anchor = nextAnchor;
    caret = nextCaret;
    viewport()->update();
}

void LogView::showSelection(Position nextAnchor, Position nextCaret)
{
    setSelection(nextAnchor, nextCaret);
    ensure_visible(caret.line);
}

QStringList LogView::shownLines(qsizetype first, qsizetype count) const
{
    QStringList out;
    if (!log || first < 0 || count <= 0)
        return out;
    const std::vector<CommLog::Line> got =
        log->lines(options.byLf(), relative, first, count, shown_times());
    out.reserve(qsizetype(got.size()));
    for (const CommLog::Line &line : got)
        out.append(render_view_line(line.text, line.broken, options.byLf(), options, plainValue));
    return out;
}

void LogView::selectAll()
{
    const qsizetype last = std::max<qsizetype>(0, lines - 1);
    setSelection({0, 0}, {last, shown(last).length});
}

QString LogView::selectedText() const
{
    if (anchor == caret || !log)
        return QString();
    const Position from = std::min(anchor, caret);
    const Position to = std::max(anchor, caret);
    QString out;
    for (qsizetype first = from.line; first <= to.line; first += batchLines) {
        const qsizetype count = std::min(batchLines, to.line - first + 1);
        const std::vector<CommLog::Line> got =
            log->lines(options.byLf(), relative, first, count, shown_times());
        for (size_t i = 0; i < got.size(); ++i) {
            const qsizetype line = first + qsizetype(i);
            const QString text =
                render_view_line(got[i].text, got[i].broken, options.byLf(), options, plainValue);
            const qsizetype start = line == from.line ? std::min(from.column, text.size()) : 0;
            const qsizetype end = line == to.line ? std::min(to.column, text.size()) : text.size();
            if (line > from.line)
                out += QLatin1Char('\n');
            out += text.mid(start, end - start);
        }
    }
    return out;
}

void LogView::copy() const
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void LogView::move_caret(Position next, bool extend)
{
    next.line = std::clamp<qsizetype>(next.line, 0, lines - 1);
    next.column = std::clamp<qsizetype>(next.column, 0, shown(next.line).length);
    caret = next;
    if (!extend)
        anchor = caret;
    ensure_visible(caret.line);
    viewport()->update();
}

void LogView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const Position at = position_at(event->position().toPoint());
    caret = at;
    if (!(event->modifiers() & Qt::ShiftModifier))
        anchor = at;
    selecting = true;
    viewport()->update();
}

void LogView::mouseMoveEvent(QMouseEvent *event)
{
    if (!selecting)
        return;
    const QPoint point = event->position().toPoint();
    caret = position_at(point);
    // Dragging past an edge scrolls on.
    if (point.y() < 0)
        ensure_visible(caret.line - 1);
    else if (point.y() >= viewport()->height())
        ensure_visible(caret.line + 1);
    viewport()->update();
}

void LogView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        selecting = false;
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void LogView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double click takes the whole line.
    const Position at = position_at(event->position().toPoint());
    setSelection({at.line, 0}, {at.line, shown(at.line).length});
}

void LogView::keyPressEvent(QKeyEvent *event)
{
    if (event == QKeySequence::Copy) {
        copy();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
        return;
    }
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    const int page = visible_lines();
    switch (event->key()) {
    case Qt::Key_Up:
        move_caret({caret.line - 1, caret.column}, extend);
        return;
    case Qt::Key_Down:
        move_caret({caret.line + 1, caret.column}, extend);
        return;
    case Qt::Key_PageUp:
        set_top(top - page);
        move_caret({caret.line - page, caret.column}, extend);
        return;
    case Qt::Key_PageDown:
        set_top(top + page);
        move_caret({caret.line + page, caret.column}, extend);
        return;
    case Qt::Key_Left:
        if (caret.column > 0)
            move_caret({caret.line, caret.column - 1}, extend);
        else
            horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        return;
    case Qt::Key_Right:
        move_caret({caret.line, caret.column + 1}, extend);
        return;
    case Qt::Key_Home:
        move_caret({0, 0}, extend);
        horizontalScrollBar()->setValue(0);
        return;
    case Qt::Key_End: {
        const qsizetype last = lines - 1;
        move_caret({last, shown(last).length}, extend);
        scrollToEnd();
        return;
    }
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void LogView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *copyAction = menu.addAction(tr("&Copy"), this, &LogView::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(!(anchor == caret));
    QAction *all = menu.addAction(tr("Select &All"), this, &LogView::selectAll);
    all->setShortcut(QKeySequence::SelectAll);
    menu.exec(event->globalPos());
}
