#include "app/logview.h"

#include "app/highlighter.h"
#include "log/commlog.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <vector>

namespace
{

// Space between the view's edge and the text.
constexpr int margin = 4;
// Lines read from the log at once when the whole view is taken.
constexpr qsizetype batchLines = 65536;
// Rendered lines kept; the cache starts afresh beyond this.
constexpr size_t cacheLines = 4096;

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

} // namespace

LogView::LogView(QWidget *parent) : QAbstractScrollArea(parent)
{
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
    // have grown, and those after it.
    update_scroll_bars();
    if (atEnd)
        scrollToEnd();
    if (wholeRedraw || nowLines < before) {
        viewport()->update();
        emit shownChanged(true);
        return;
    }
    emit shownChanged(false);
    const qsizetype changed =
        std::max<qsizetype>(0, std::min(before, nowLines) - (options.byLf() ? 2 : 1));
    const qsizetype top = std::max<qsizetype>(0, changed - verticalScrollBar()->value());
    if (top <= visible_lines())
        viewport()->update(
            QRect(0, int(top) * line_height(), viewport()->width(), viewport()->height()));
}

LogTimes LogView::shown_times() const
{
    return options.timeOfDay ? LogTimes::TimeOfDay : LogTimes::Seconds;
}

void LogView::forget(qsizetype fromLine) const
{
    if (fromLine <= 0) {
        cache.clear();
        return;
    }
    for (auto it = cache.begin(); it != cache.end();) {
        if (it->first >= fromLine)
            it = cache.erase(it);
        else
            ++it;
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

const LogView::Shown &LogView::shown(qsizetype line) const
{
    const auto found = cache.find(line);
    if (found != cache.end())
        return found->second;
    if (cache.size() >= cacheLines)
        cache.clear();
    Shown entry;
    entry.text = render(line);
    // A cut line is coloured as the part that is drawn.
    if (highlighter)
        entry.spans = highlighter->colour_line(
            entry.text.size() > shownChars ? entry.text.left(shownChars) : entry.text);
    return cache.emplace(line, std::move(entry)).first->second;
}

QString LogView::lineText(int line) const
{
    if (line < 0 || line >= lines)
        return QString();
    return shown(line).text;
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

QStringList LogView::lineColours(int line) const
{
    if (line < 0 || line >= lines)
        return {};
    const Shown &s = shown(line);
    // A cut line's colours are worked out on the whole of it here.
    const QList<Span> spans =
        s.text.size() > shownChars && highlighter ? highlighter->colour_line(s.text) : s.spans;
    const std::vector<int> styles = char_styles(spans, s.text.size());
    const QColor base = palette().color(QPalette::Base);
    QStringList names;
    names.reserve(s.text.size());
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

int LogView::firstVisibleLine() const
{
    return verticalScrollBar()->value();
}

void LogView::update_scroll_bars()
{
    const int visible = visible_lines();
    QScrollBar *vertical = verticalScrollBar();
    vertical->setPageStep(visible);
    vertical->setRange(0, int(std::max<qsizetype>(0, lines - visible)));

    // Wide enough for the longest line as it may be shown, never wider
    // than a cut line.
    qsizetype widest = log ? log->longest_line() : 0;
    if (options.byLf())
        widest = widest * 4 + 3;
    if (options.plainValue)
        widest += 64;
    widest = std::min<qsizetype>(widest, shownChars + 40);
    const int charWidth = std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('M')));
    const qint64 width = qint64(widest) * charWidth + 2 * margin;
    QScrollBar *horizontal = horizontalScrollBar();
    horizontal->setPageStep(viewport()->width());
    horizontal->setRange(0, int(std::max<qint64>(0, width - viewport()->width())));
}

void LogView::scrollToEnd()
{
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    following = true;
}

void LogView::scrollContentsBy(int dx, int dy)
{
    following = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
    // What is drawn moves with the scroll bars; what comes into view is
    // drawn anew. A jump of a screen or more draws everything.
    if (std::abs(dy) < visible_lines() && std::abs(dx) < viewport()->width())
        viewport()->scroll(dx, dy * line_height());
    else
        viewport()->update();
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
        update_scroll_bars();
        viewport()->update();
    }
}

void LogView::ensure_visible(qsizetype line)
{
    QScrollBar *vertical = verticalScrollBar();
    const int visible = visible_lines();
    if (line < vertical->value())
        vertical->setValue(int(line));
    else if (line >= vertical->value() + visible)
        vertical->setValue(int(line - visible + 1));
}

// --- drawing -----------------------------------------------------------------

void LogView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const QPalette &pal = palette();
    const int height = line_height();
    const qsizetype first = verticalScrollBar()->value();
    const qsizetype last = std::min(lines, first + visible_lines() + 1);
    // Only the lines in the part to be drawn.
    const qsizetype from_line = first + std::max(0, event->rect().top()) / height;
    const qsizetype to_line = std::min(last, first + event->rect().bottom() / height + 1);
    const int x = margin - horizontalScrollBar()->value();
    const Position from = std::min(anchor, caret);
    const Position to = std::max(anchor, caret);
    const bool selection = !(anchor == caret);

    QTextCharFormat markFormat;
    markFormat.setForeground(pal.brush(QPalette::PlaceholderText));
    markFormat.setFontItalic(true);

    for (qsizetype line = from_line; line < to_line; ++line) {
        const Shown &s = shown(line);
        const qsizetype drawn = std::min<qsizetype>(s.text.size(), shownChars);
        QString text = s.text.left(drawn);
        if (drawn < s.text.size())
            text += cut_mark(s.text.size() - drawn);

        // Colour runs, then the cut mark, then the selection on top.
        QList<QTextLayout::FormatRange> formats;
        const std::vector<int> styles = char_styles(s.spans, drawn);
        for (qsizetype i = 0; i < drawn;) {
            qsizetype j = i + 1;
            while (j < drawn && styles[size_t(j)] == styles[size_t(i)])
                ++j;
            if (styles[size_t(i)] >= 0) {
                QTextCharFormat format;
                format.setForeground(
                    style_colour(Style(styles[size_t(i)]), pal.color(QPalette::Base)));
                formats.append({int(i), int(j - i), format});
            }
            i = j;
        }
        if (drawn < s.text.size())
            formats.append({int(drawn), int(text.size() - drawn), markFormat});
        if (selection && line >= from.line && line <= to.line) {
            const qsizetype start = line == from.line ? std::min(from.column, drawn) : 0;
            const qsizetype end = line == to.line ? std::min(to.column, drawn) : drawn;
            if (end > start) {
                QTextCharFormat selected;
                selected.setBackground(pal.brush(QPalette::Highlight));
                selected.setForeground(pal.brush(QPalette::HighlightedText));
                formats.append({int(start), int(end - start), selected});
            }
        }

        QTextLayout layout(text, font());
        layout.setFormats(formats);
        layout.beginLayout();
        QTextLine textLine = layout.createLine();
        if (textLine.isValid())
            textLine.setLineWidth(1e9);
        layout.endLayout();
        painter.setPen(pal.color(QPalette::Text));
        layout.draw(&painter, QPointF(x, double((line - first) * height)));
    }
}

// --- selection ---------------------------------------------------------------

LogView::Position LogView::position_at(const QPoint &point) const
{
    const qsizetype line = std::clamp<qsizetype>(
        verticalScrollBar()->value() + point.y() / line_height(), 0, lines - 1);
    const Shown &s = shown(line);
    const qsizetype drawn = std::min<qsizetype>(s.text.size(), shownChars);
    QTextLayout layout(s.text.left(drawn), font());
    layout.beginLayout();
    QTextLine textLine = layout.createLine();
    if (textLine.isValid())
        textLine.setLineWidth(1e9);
    layout.endLayout();
    const double x = point.x() - margin + horizontalScrollBar()->value();
    qsizetype column = textLine.isValid() ? textLine.xToCursor(x) : 0;
    // On or past the cut mark: the whole line.
    if (drawn < s.text.size() && column >= drawn && x > textLine.naturalTextWidth())
        column = s.text.size();
    return {line, std::clamp<qsizetype>(column, 0, s.text.size())};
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
    setSelection({0, 0}, {last, shown(last).text.size()});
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
    next.column = std::clamp<qsizetype>(next.column, 0, shown(next.line).text.size());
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
    setSelection({at.line, 0}, {at.line, shown(at.line).text.size()});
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
        verticalScrollBar()->setValue(verticalScrollBar()->value() - page);
        move_caret({caret.line - page, caret.column}, extend);
        return;
    case Qt::Key_PageDown:
        verticalScrollBar()->setValue(verticalScrollBar()->value() + page);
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
        move_caret({last, shown(last).text.size()}, extend);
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
