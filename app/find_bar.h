#pragma once

// Finding text in the log: a bar over the log view with the text to find
// (plain or a regular expression, with or without case), the count of
// matches and the way to the next and previous one, which is selected in
// the view. The search reads the lines as the view shows them, in slices
// of the event loop, so the window stays live however long the log is.

#include "app/logview.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;

// The matches of one expression in the lines a view shows, found a slice at
// a time; a new start, or stop(), ends the search that runs.
class LogFind : public QObject
{
    Q_OBJECT

public:
    struct Match {
        qsizetype line = 0;
        qsizetype column = 0;
        qsizetype length = 0;
    };

    explicit LogFind(const LogView *view, QObject *parent = nullptr);

    // Searches anew for `text`; false (nothing searched) for an empty text
    // or an invalid expression (error() says why).
    bool start(const QString &text, bool regularExpression, bool caseSensitive);
    void stop();
    // The view's end changed: the lines added (and the last ones, which may
    // have grown) are searched too.
    void extend();
    bool running() const { return timer.isActive(); }
    const std::vector<Match> &matches() const { return found; }
    // Lines searched so far, of the lines to search.
    qsizetype searched() const { return next; }
    qsizetype total() const { return lines; }
    const QString &error() const { return problem; }

    // Each slice of the event loop searches for about this long.
    static constexpr std::chrono::milliseconds sliceTime{12};

signals:
    // More lines searched, or the search ended.
    void progressed();

private:
    void slice();

    const LogView *view;
    QTimer timer;
    QRegularExpression expression;
    QString problem;
    std::vector<Match> found;
    qsizetype next = 0;
    qsizetype lines = 0;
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
    void find_next();
    void find_previous();

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Wanted { None, Next, Previous };
    void restart();
    void view_changed(bool whole);
    void go(Wanted direction);
    void show_count();

    LogView *view;
    LogFind *search;
    QLineEdit *text;
    QCheckBox *regularExpression;
    QCheckBox *matchCase;
    QLabel *count;
    // The match selected, or -1.
    qsizetype current = -1;
    // A step asked for before the search had found where to go.
    Wanted pending = Wanted::None;
    // The view changed while the bar was hidden: the matches are old.
    bool stale = false;
};
