/*
 * Maps a top line between 0 and last onto a scroll bar's value and back: unscaled they are equal;
 * scaled, the mapping is proportional over 0..scaledMax, with only last at scaledMax.
 */
#include "app/scroll_map.h"

#include <algorithm>
#include <cmath>

ScrollMap::ScrollMap(qint64 lastTop) : last(std::max<qint64>(0, lastTop)) {}

int ScrollMap::to_bar(qint64 top) const
{
    top = std::clamp<qint64>(top, 0, last);
    if (!scaled())
        return int(top);
    if (top == last)
        return scaledMax;
    // Only the last line is at the bar's end: "at the end" stays exact.
    const auto value = std::llround(double(top) * double(scaledMax) / double(last));
    // For example, with last 10 and scaledMax 4, top 9 gives 3.6, which rounds to 4 and is capped
    // to 3.
    return int(std::min<qint64>(value, scaledMax - 1));
}

qint64 ScrollMap::from_bar(int value) const
{
    value = std::clamp(value, 0, bar_max());
    if (!scaled())
        return value;
    if (value == scaledMax)
        return last;
    const auto top = std::llround(double(value) * double(last) / double(scaledMax));
    return std::clamp<qint64>(top, 0, last);
}
