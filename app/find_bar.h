#pragma once

// Finding text in the log: a bar over the log view with the text to find
// (plain or a regular expression, with or without case), the count of
// matches and the way to the next and previous one, which is selected in
// the view. The search reads the lines as the view shows them, in slices
// of the event loop, so the window stays live however long the log is.

#include "app/logview.h"
#include "app/match_list.h"
#include "log/text_search.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;

// The matches of one expression in the lines a view shows, found a slice at
// a time; a new start, or stop(), ends the search that runs. The matches
// are counted and kept (as positions, a few bytes each) up to a bound;
// beyond it the count says "more than" and the search stops, and a match
// past the kept ones is sought from where it is wanted when it is wanted.
class LogFind : public QObject
{
    Q_OBJECT

public:
    using Match = MatchList::Match;

    static constexpr qsizetype defaultBound = 1000000;

    explicit LogFind(const LogView *view, QObject *parent = nullptr);

    // Searches anew for `text`; false (nothing searched) for an empty text
    // or an invalid expression (error() says why).
    bool start(const QString &text, bool regularExpression, bool caseSensitive);
    void stop();
    // Stops and gives back everything the search holds.
    void release();
    // The view's end changed: the lines added (and the last ones, which may
    // have grown) are searched too.
    void extend();
    bool running() const { return timer.isActive() && !seeking(); }
    const MatchList &matches() const { return found; }
    // Lines searched so far, of the lines to search.
    qsizetype searched() const { return next; }
    qsizetype total() const { return lines; }
    const QString &error() const { return problem; }

    // How many matches are counted and kept before the count stops.
    qsizetype bound() const { return keep; }
    void setBound(qsizetype matches);
    // The count stopped at the bound: there are more matches than kept.
    bool bounded() const { return beyond.has_value(); }
    // Then the first match not kept; every match before it is.
    const std::optional<Match> &first_unkept() const { return beyond; }
    // Memory held by the matches.
    std::size_t memory() const { return found.memory(); }

    // Seeks the nearest match after `from` (or before it), past the kept
    // ones; sought() tells when it is found. Only once bounded().
    void seek(const Match &from, bool forward);
    bool seeking() const { return seekState.has_value(); }

    // Each slice of the event loop searches for about this long.
    static constexpr std::chrono::milliseconds sliceTime{8};

signals:
    // More lines searched, or the search ended.
    void progressed();
    // A match sought past the kept ones.
    void sought(qsizetype line, qsizetype column, qsizetype length);

private:
    void slice();
    void count_slice();
    void count_joined(const QStringList &shown);
    void seek_slice();
    // Lines to read at once, fewer when they are long.
    qsizetype batch_for(qsizetype available) const;
    void read_lines(qsizetype count, qsizetype characters);

    const LogView *view;
    QTimer timer;
    QRegularExpression expression;
    QString problem;
    MatchList found;
    qsizetype next = 0;
    qsizetype lines = 0;
    qsizetype keep = defaultBound;
    // The first match not kept, once the bound is reached.
    std::optional<Match> beyond;
    qsizetype batchLines = 16;
    // A plain text: the lines of a batch are searched at once.
    bool literal = false;
    std::optional<AsciiSearch> plain;
    QString joined;
    std::vector<qsizetype> starts;

    struct Seek {
        Match from;
        bool forward;
        qsizetype line; // the next line to read
    };
    std::optional<Seek> seekState;
};

// The bar: Ctrl+F opens it, Return and F3 go to the next match, Shift with
// either to the previous one; each goes round at the end.
class FindBar : public QWidget
{
    Q_OBJECT

public:
    FindBar(LogView *view, QWidget *parent);

    // Shows the bar with the field focused and its text selected.
    void open();
    // Hides the bar; what its search held is given back.
    void close_bar();
    void find_next();
    void find_previous();

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Wanted { None, Next, Previous };
    void restart();
    void view_changed(bool whole);
    void go(Wanted direction);
    void select(const LogFind::Match &m, qsizetype index);
    void show_count();

    LogView *view;
    LogFind *search;
    QLineEdit *text;
    QCheckBox *regularExpression;
    QCheckBox *matchCase;
    QLabel *count;
    // The match selected, and its place among the kept ones (-1 past them).
    std::optional<LogFind::Match> selected;
    qsizetype current = -1;
    // A step asked for before the search had found where to go.
    Wanted pending = Wanted::None;
    // The view changed while the bar was hidden: the matches are old.
    bool stale = false;
};
