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
    lines = view->lineCount();
    timer.start();
    emit progressed();
    return true;
}

void LogFind::stop()
{
    timer.stop();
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
    found.erase(std::lower_bound(found.begin(), found.end(), again,
                                 [](const Match &m, qsizetype line) { return m.line < line; }),
                found.end());
    next = std::min(next, again);
    lines = now;
    if (next < lines && !timer.isActive())
        timer.start();
}

void LogFind::slice()
{
    constexpr qsizetype batch = 512;
    QElapsedTimer spent;
    spent.start();
    while (next < lines && spent.elapsed() < sliceTime.count()) {
        const QStringList shown = view->shownLines(next, std::min(batch, lines - next));
        if (shown.isEmpty()) {
            // The view has fewer lines than it had (a load ended, a clear).
            lines = next;
            break;
        }
        for (const QString &line : shown) {
            QRegularExpressionMatchIterator it = expression.globalMatch(line);
            while (it.hasNext()) {
                const QRegularExpressionMatch m = it.next();
                if (m.capturedLength() > 0)
                    found.push_back({next, m.capturedStart(), m.capturedLength()});
            }
            ++next;
        }
    }
    if (next >= lines)
        timer.stop();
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
    connect(close, &QToolButton::clicked, this, [this] {
        search->stop();
        hide();
        view->setFocus();
    });
    connect(search, &LogFind::progressed, this, [this] {
        if (pending != Wanted::None)
            go(pending);
        show_count();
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
    const std::vector<LogFind::Match> &matches = search->matches();
    // From the match selected, or else from the top of the view.
    const LogFind::Match from =
        current >= 0 && current < qsizetype(matches.size())
            ? matches[std::size_t(current)]
            : LogFind::Match{view->firstVisibleLine(), direction == Wanted::Next ? -1 : 0, 0};
    const auto before = [](const LogFind::Match &a, const LogFind::Match &b) {
        return a.line < b.line || (a.line == b.line && a.column < b.column);
    };
    qsizetype chosen = -1;
    if (direction == Wanted::Next) {
        const auto it = std::upper_bound(matches.begin(), matches.end(), from, before);
        if (it != matches.end())
            chosen = it - matches.begin();
        else if (!search->running() && !matches.empty())
            chosen = 0; // round to the first
    } else {
        const auto it = std::lower_bound(matches.begin(), matches.end(), from, before);
        // Until the search has passed it, a match nearer before it may come.
        const bool nearerMayCome = search->running() && search->searched() <= from.line;
        if (!nearerMayCome && it != matches.begin())
            chosen = (it - matches.begin()) - 1;
        else if (!search->running() && !matches.empty())
            chosen = qsizetype(matches.size()) - 1; // round to the last
    }
    if (chosen < 0) {
        // Not found yet: taken up again when the search has gone further.
        if (search->running())
            pending = direction;
        show_count();
        return;
    }
    current = chosen;
    const LogFind::Match &m = matches[std::size_t(chosen)];
    view->showSelection({m.line, m.column}, {m.line, m.column + m.length});
    show_count();
}

void FindBar::show_count()
{
    const std::vector<LogFind::Match> &matches = search->matches();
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
    } else if (current >= 0) {
        shown = QStringLiteral("%1 of %2").arg(current + 1).arg(matches.size());
    } else {
        shown = QStringLiteral("%1 matches").arg(matches.size());
    }
    count->setText(shown);
}
