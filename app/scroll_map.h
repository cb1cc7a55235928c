#pragma once

#include <QtGlobal>

#include <limits>

// A scroll bar counts in int; a log may have more lines than that. As long
// as the lines fit, a value of the bar is the line at the top of the view;
// beyond, the bar's values spread evenly over the lines, and the view keeps
// the exact line itself (its steps, pages and wheel move by lines, not by
// values of the bar).
class ScrollMap
{
public:
    // The bar's last value when the lines do not fit it.
    static constexpr int scaledMax = 1 << 30;

    // `lastTop`: the last line that can be at the top of the view.
    explicit ScrollMap(qint64 lastTop = 0);

    qint64 last_top() const { return last; }
    bool scaled() const { return last > std::numeric_limits<int>::max(); }
    int bar_max() const { return scaled() ? scaledMax : int(last); }
    // The bar's value for a top line, and the top line for a value: the
    // ends map to the ends, and a value read back from its line is that
    // value again, so the bar never jumps under a drag.
    int to_bar(qint64 top) const;
    qint64 from_bar(int value) const;

private:
    qint64 last = 0;
};
