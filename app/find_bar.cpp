#include "app/find_bar.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QToolButton>

#include <algorithm>

namespace
{

bool before(const LogFind::Match &a, const LogFind::Match &b)
{
    return a.line < b.line || (a.line == b.line && a.column < b.column);
}

// The text read at once when the lines allow it: a batch of long lines
// is fewer lines, so what a slice holds stays about this size.
constexpr qsizetype batchCharacters = qsizetype(256) << 10;
constexpr qsizetype mostBatchLines = 256;

} // namespace

// --- the search --------------------------------------------------------------

LogFind::LogFind(const LogView *logView, QObject *parent) : QObject(parent), view(logView)
{
    timer.setInterval(0);
    connect(&timer, &QTimer::timeout, this, &LogFind::slice);
}

bool LogFind::start(const QString &text, bool regularExpression, bool caseSensitive)
{
    stop();
    found.clear();
    beyond.reset();
    problem.clear();
    next = 0;
    lines = 0;
    if (text.isEmpty()) {
        emit progressed();
        return false;
    }
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (!caseSensitive)
        options |= QRegularExpression::CaseInsensitiveOption;
    expression =
        QRegularExpression(regularExpression ? text : QRegularExpression::escape(text), options);
    if (!expression.isValid()) {
        problem = expression.errorString();
        emit progressed();
        return false;
    }
    expression.optimize();
    literal = !regularExpression && !text.contains(QLatin1Char('\n'));
    // An ASCII text is compared as it stands; other texts are left to the
    // expression (Unicode's cases).
    plain.reset();
    if (literal && is_ascii(text))
        plain.emplace(text, caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
    lines = view->lineCount();
    timer.start();
    emit progressed();
    return true;
}

void LogFind::stop()
{
    timer.stop();
    seekState.reset();
}

void LogFind::release()
{
    stop();
    found.clear();
    beyond.reset();
    expression = QRegularExpression();
    joined = QString();
    starts = {};
    problem.clear();
    next = 0;
    lines = 0;
}

void LogFind::setBound(qsizetype matches)
{
    keep = std::max<qsizetype>(1, matches);
}

void LogFind::extend()
{
    if (!expression.isValid() || expression.pattern().isEmpty() || !problem.isEmpty())
        return;
    const qsizetype now = view->lineCount();
    // The last line may have grown (in the raw view the one before it too).
    const qsizetype again = std::max<qsizetype>(0, std::min(lines, now) - 2);
    if (now == lines && next < again)
        return;
    lines = now;
    if (beyond && beyond->line < again)
        return; // the count stopped before the lines that changed
    if (beyond) {
        // The bound was reached on a line that changed: counted anew from it.
        beyond.reset();
        seekState.reset();
        timer.stop();
    }
    found.drop_from_line(again);
    next = std::min(next, again);
    if (next < lines && !timer.isActive())
        timer.start();
}

qsizetype LogFind::batch_for(qsizetype available) const
{
    return std::max<qsizetype>(1, std::min(available, batchLines));
}

void LogFind::read_lines(qsizetype count, qsizetype characters)
{
    if (characters > batchCharacters)
        batchLines = std::max<qsizetype>(1, count * batchCharacters / characters);
    else if (count >= batchLines && characters * 2 < batchCharacters)
        batchLines = std::min(mostBatchLines, batchLines * 2);
}

void LogFind::slice()
{
    if (seekState)
        seek_slice();
    else
        count_slice();
}

void LogFind::count_slice()
{
    QElapsedTimer spent;
    spent.start();
    while (next < lines && !beyond && spent.elapsed() < sliceTime.count()) {
        const QStringList shown = view->shownLines(next, batch_for(lines - next));
        if (shown.isEmpty()) {
            // The view has fewer lines than it had (a load ended, a clear).
            lines = next;
            break;
        }
        if (literal) {
            count_joined(shown);
            read_lines(qsizetype(shown.size()), joined.size());
            continue;
        }
        qsizetype characters = 0;
        for (const QString &line : shown) {
            characters += line.size();
            QRegularExpressionMatchIterator it = expression.globalMatch(line);
            while (it.hasNext()) {
                const QRegularExpressionMatch m = it.next();
                if (m.capturedLength() <= 0)
                    continue;
                const Match match{next, m.capturedStart(), m.capturedLength()};
                if (found.size() >= keep) {
                    // The count stops here; the rest is sought when wanted.
                    beyond = match;
                    break;
                }
                found.append(match);
            }
            if (beyond)
                break;
            ++next;
        }
        read_lines(qsizetype(shown.size()), characters);
    }
    if (next >= lines || beyond)
        timer.stop();
    emit progressed();
}

void LogFind::count_joined(const QStringList &shown)
{
    // The lines joined by LFs and searched at once: a plain text holds no
    // line end, so no match reaches from one line into the next, and each
    // is placed in its line.
    joined.clear();
    starts.clear();
    for (const QString &line : shown) {
        starts.push_back(joined.size());
        joined += line;
        joined += QLatin1Char('\n');
    }
    std::size_t line = 0;
    // False once the bound is reached.
    const auto place = [&](qsizetype at, qsizetype length) {
        while (line + 1 < starts.size() && starts[line + 1] <= at)
            ++line;
        const Match match{next + qsizetype(line), at - starts[line], length};
        if (found.size() >= keep) {
            // The count stops here; the rest is sought when wanted.
            beyond = match;
            next = match.line;
            return false;
        }
        found.append(match);
        return true;
    };
    // The text compared as it stands where that finds what the expression
    // finds: always when case matters; without case, when the text and the
    // lines are ASCII, whose letters have no other case than each other.
    if (plain && (!plain->anyCase() || is_ascii(joined))) {
        for (qsizetype at = plain->in(joined, 0); at >= 0;
             at = plain->in(joined, at + plain->size())) {
            if (!place(at, plain->size()))
                return;
        }
    } else {
        QRegularExpressionMatchIterator it = expression.globalMatch(joined);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            if (m.capturedLength() > 0 && !place(m.capturedStart(), m.capturedLength()))
                return;
        }
    }
    next += shown.size();
}

void LogFind::seek(const Match &from, bool forward)
{
    if (!beyond || !expression.isValid() || expression.pattern().isEmpty())
        return;
    timer.stop();
    const qsizetype last = view->lineCount() - 1;
    seekState = Seek{from, forward, forward ? from.line : std::min(from.line, last)};
    timer.start();
}

void LogFind::seek_slice()
{
    Seek &s = *seekState;
    const qsizetype total = view->lineCount();
    std::optional<Match> hit;
    bool done = false;
    QElapsedTimer spent;
    spent.start();
    while (!done && spent.elapsed() < sliceTime.count()) {
        if (s.forward) {
            if (s.line >= total) {
                done = true;
                break;
            }
            const QStringList shown = view->shownLines(s.line, batch_for(total - s.line));
            if (shown.isEmpty()) {
                done = true;
                break;
            }
            qsizetype characters = 0;
            for (qsizetype i = 0; i < shown.size() && !hit; ++i) {
                characters += shown.at(i).size();
                QRegularExpressionMatchIterator it = expression.globalMatch(shown.at(i));
                while (it.hasNext()) {
                    const QRegularExpressionMatch m = it.next();
                    const Match match{s.line + i, m.capturedStart(), m.capturedLength()};
                    if (m.capturedLength() > 0 && before(s.from, match)) {
                        hit = match;
                        break;
                    }
                }
            }
            done = hit.has_value();
            s.line += shown.size();
            read_lines(qsizetype(shown.size()), characters);
        } else {
            // Every match before the first one not kept is kept.
            const qsizetype stopLine = beyond->line;
            if (s.line < stopLine) {
                done = true;
                break;
            }
            const qsizetype n = batch_for(s.line - stopLine + 1);
            const qsizetype first = s.line - n + 1;
            const QStringList shown = view->shownLines(first, n);
            if (shown.isEmpty()) {
                done = true;
                break;
            }
            qsizetype characters = 0;
            for (qsizetype i = shown.size() - 1; i >= 0 && !hit; --i) {
                characters += shown.at(i).size();
                QRegularExpressionMatchIterator it = expression.globalMatch(shown.at(i));
                while (it.hasNext()) {
                    const QRegularExpressionMatch m = it.next();
                    const Match match{first + i, m.capturedStart(), m.capturedLength()};
                    if (!before(match, s.from))
                        break;
                    if (m.capturedLength() > 0 && !before(match, *beyond))
                        hit = match; // the last one before `from` wins
                }
            }
            done = hit.has_value();
            s.line = first - 1;
            read_lines(qsizetype(shown.size()), characters);
        }
    }
    if (!done)
        return; // on in the next slice
    const bool forward = s.forward;
    seekState.reset();
    timer.stop();
    if (!hit && !found.empty()) {
        // None that way past the kept ones: round to the first match, or
        // back to the last one kept.
        hit = forward ? found.at(0) : found.back();
    }
    if (hit)
        emit sought(hit->line, hit->column, hit->length);
    emit progressed();
}

// --- the bar -----------------------------------------------------------------

FindBar::FindBar(LogView *logView, QWidget *parent)
    : QWidget(parent), view(logView), search(new LogFind(logView, this))
{
    setObjectName(QStringLiteral("findBar"));
    text = new QLineEdit(this);
    text->setObjectName(QStringLiteral("findText"));
    text->setPlaceholderText(QStringLiteral("Find in the log"));
    text->setClearButtonEnabled(true);
    text->installEventFilter(this);
    regularExpression = new QCheckBox(QStringLiteral("regular expression"), this);
    regularExpression->setObjectName(QStringLiteral("findRegex"));
    matchCase = new QCheckBox(QStringLiteral("match case"), this);
    matchCase->setObjectName(QStringLiteral("findCase"));
    auto *previous = new QToolButton(this);
    previous->setObjectName(QStringLiteral("findPrevious"));
    previous->setArrowType(Qt::UpArrow);
    previous->setToolTip(QStringLiteral("Previous match (Shift+Return, Shift+F3)"));
    auto *following = new QToolButton(this);
    following->setObjectName(QStringLiteral("findNext"));
    following->setArrowType(Qt::DownArrow);
    following->setToolTip(QStringLiteral("Next match (Return, F3)"));
    count = new QLabel(this);
    count->setObjectName(QStringLiteral("findCount"));
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("findClose"));
    close->setText(QStringLiteral("close"));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel(QStringLiteral("Find:"), this));
    row->addWidget(text, 1);
    row->addWidget(previous);
    row->addWidget(following);
    row->addWidget(regularExpression);
    row->addWidget(matchCase);
    row->addWidget(count);
    row->addWidget(close);

    connect(text, &QLineEdit::textChanged, this, &FindBar::restart);
    connect(regularExpression, &QCheckBox::toggled, this, &FindBar::restart);
    connect(matchCase, &QCheckBox::toggled, this, &FindBar::restart);
    connect(previous, &QToolButton::clicked, this, &FindBar::find_previous);
    connect(following, &QToolButton::clicked, this, &FindBar::find_next);
    connect(close, &QToolButton::clicked, this, &FindBar::close_bar);
    connect(search, &LogFind::progressed, this, [this] {
        if (pending != Wanted::None)
            go(pending);
        show_count();
    });
    connect(search, &LogFind::sought, this,
            [this](qsizetype line, qsizetype column, qsizetype length) {
                // A match rounded to may be one of the kept ones.
                const MatchList &matches = search->matches();
                const qsizetype i = matches.first_after(line, column - 1);
                const bool kept = i < matches.size() && matches.at(i).line == line &&
                                  matches.at(i).column == column;
                select({line, column, length}, kept ? i : -1);
            });
    connect(view, &LogView::shownChanged, this, &FindBar::view_changed);

    // The keys work anywhere in the window.
    auto *findKey = new QShortcut(QKeySequence::Find, parent);
    connect(findKey, &QShortcut::activated, this, &FindBar::open);
    auto *nextKey = new QShortcut(QKeySequence::FindNext, parent);
    connect(nextKey, &QShortcut::activated, this, &FindBar::find_next);
    auto *previousKey = new QShortcut(QKeySequence::FindPrevious, parent);
    connect(previousKey, &QShortcut::activated, this, &FindBar::find_previous);
    hide();
}

void FindBar::open()
{
    show();
    text->setFocus(Qt::ShortcutFocusReason);
    text->selectAll();
    // What the view shows may have changed while the bar was hidden.
    if (stale || (!search->running() && search->matches().empty()))
        restart();
    stale = false;
}

void FindBar::close_bar()
{
    // The matches of a log of millions of lines take memory that a hidden
    // bar has no use for.
    search->release();
    current = -1;
    selected.reset();
    pending = Wanted::None;
    stale = true;
    hide();
    view->setFocus();
}

void FindBar::find_next()
{
    if (isHidden())
        open();
    go(Wanted::Next);
}

void FindBar::find_previous()
{
    if (isHidden())
        open();
    go(Wanted::Previous);
}

bool FindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == text && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ShiftModifier)
                find_previous();
            else
                find_next();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FindBar::restart()
{
    current = -1;
    selected.reset();
    pending = Wanted::None;
    search->start(text->text(), regularExpression->isChecked(), matchCase->isChecked());
    show_count();
}

void FindBar::view_changed(bool whole)
{
    if (isHidden()) {
        stale = true;
        return;
    }
    // The lines are numbered or rendered anew: the matches no longer hold.
    if (whole)
        restart();
    else
        search->extend();
}

void FindBar::go(Wanted direction)
{
    pending = Wanted::None;
    if (search->seeking())
        return; // the step asked for before is on its way
    const MatchList &matches = search->matches();
    // From the match selected, or else from the top of the view.
    const LogFind::Match from =
        current >= 0 && current < matches.size()
            ? matches.at(current)
            : (selected ? *selected
                        : LogFind::Match{view->firstVisibleLine(),
                                         direction == Wanted::Next ? -1 : 0, 0});
    qsizetype chosen = -1;
    if (direction == Wanted::Next) {
        const qsizetype after = matches.first_after(from.line, from.column);
        if (after < matches.size()) {
            chosen = after;
        } else if (search->bounded()) {
            // Past the kept matches, or round from the last one.
            search->seek(from, true);
            return;
        } else if (!search->running() && !matches.empty()) {
            chosen = 0; // round to the first
        }
    } else {
        const qsizetype beforeFrom = matches.last_before(from.line, from.column);
        // Until the search has passed it, a match nearer before it may come.
        const bool nearerMayCome = search->running() && search->searched() <= from.line;
        if (search->bounded() && !before(from, *search->first_unkept())) {
            // From past the kept matches: those between come first.
            search->seek(from, false);
            return;
        }
        if (!nearerMayCome && beforeFrom >= 0) {
            chosen = beforeFrom;
        } else if (!search->running() && !matches.empty()) {
            if (search->bounded()) {
                // Round to the last match, past the kept ones.
                search->seek({view->lineCount(), 0, 0}, false);
                return;
            }
            chosen = matches.size() - 1; // round to the last
        }
    }
    if (chosen < 0) {
        // Not found yet: taken up again when the search has gone further.
        if (search->running())
            pending = direction;
        show_count();
        return;
    }
    select(matches.at(chosen), chosen);
}

void FindBar::select(const LogFind::Match &m, qsizetype index)
{
    current = index;
    selected = m;
    view->showSelection({m.line, m.column}, {m.line, m.column + m.length});
    show_count();
}

void FindBar::show_count()
{
    const MatchList &matches = search->matches();
    QString shown;
    if (!search->error().isEmpty()) {
        shown = QStringLiteral("invalid expression: %1").arg(search->error());
    } else if (text->text().isEmpty()) {
        shown.clear();
    } else if (search->running()) {
        const qsizetype total = std::max<qsizetype>(1, search->total());
        shown = (current >= 0 ? QStringLiteral("%1 of ").arg(current + 1) : QString()) +
                QStringLiteral("%1 matches so far, searching %2 %")
                    .arg(matches.size())
                    .arg(search->searched() * 100 / total);
    } else if (matches.empty()) {
        shown = QStringLiteral("no match");
    } else if (search->bounded()) {
        shown = current >= 0
                    ? QStringLiteral("%1 of more than %2").arg(current + 1).arg(matches.size())
                    : QStringLiteral("more than %1 matches").arg(matches.size());
    } else if (current >= 0) {
        shown = QStringLiteral("%1 of %2").arg(current + 1).arg(matches.size());
    } else {
        shown = QStringLiteral("%1 matches").arg(matches.size());
    }
    count->setText(shown);
}
