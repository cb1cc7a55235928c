/*
 * ChartView draws the shown series of a LogValues object over a time range that comes from one of
 * three modes, with one or two value axes keyed by unit. Setters, zooms, pans and mouse or key
 * input change the mode, the fixed or follow range or the axes, then call invalidate and update.
 * prepare decimates each shown series into device-pixel columns for the current range and size,
 * caches them in mutable members with automatic axis ranges, and skips the work until invalidate
 * clears the flag. paintEvent and readoutAt both read that cache, so the drawn lines and the
 * readout agree on the range. Every change that can move the readout ends in emit_readout.
 */
#include "app/chart_view.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineF>
#include <QList>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace
{

// Compared with each series' unit to choose the left axis.
const QString celsius = QStringLiteral("°C");

// The smallest of 1, 2 and 5 times a power of ten that splits the range
// into at most maxTicks steps.
double nice_step(double range, double maxTicks)
{
    // Written as negated comparisons so that NaN, zero or negative inputs also fall back to 1.
    if (!(range > 0) || !(maxTicks >= 1))
        return 1;
    const double raw = range / maxTicks;
    // Example: range 37 over 10 ticks gives raw 3.7 and magnitude 1; 1 and 2 fall short and 5 is
    // returned.
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0}) {
        if (m * magnitude >= raw)
            return m * magnitude;
    }
    // Reached when raw lies above five times its magnitude, e.g. raw 7.4 gives 10.
    return 10 * magnitude;
}

// Steps on the clock for long logs: seconds, minutes, hours, days.
double clock_step(double range, double maxTicks)
{
    // maxTicks is floored at 1 so a narrow plot cannot divide by a tiny number; below a second per
    // tick the decimal steps are used instead.
    const double raw = range / std::max(1.0, maxTicks);
    if (raw < 1)
        return nice_step(range, maxTicks);
    // Multiples of a second that divide minutes, hours and a day evenly. Example: 7200 s over 10
    // ticks gives raw 720, so 900 (a quarter hour) is chosen.
    static const double steps[] = {1,   2,   5,    10,   15,   30,    60,    120,   300,
                                   600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400};
    for (const double s : steps) {
        if (s >= raw)
            return s;
    }
    // Beyond a day per tick, whole days in 1, 2, 5 steps: 864000 s over 4 ticks gives
    // nice_step(10, 4) = 5, so five days.
    return nice_step(range / 86400, maxTicks) * 86400;
}

int decimals_for(double step)
{
    // Decimals needed to tell ticks apart: step 0.05 gives log10 of about -1.3, floor -2, so 2
    // decimals; steps of 1 or more give 0. The 1e-9 lifts a logarithm that falls just below a
    // whole number, and the clamp keeps 0 to 6.
    return std::clamp(int(-std::floor(std::log10(step) + 1e-9)), 0, 6);
}

// "h:mm:ss" with the decimals that the step needs.
QString clock_text(double seconds, int decimals)
{
    // The sign is kept apart and the parts are split from the absolute value, so the minus appears
    // once in front.
    const bool negative = seconds < 0;
    const double scale = std::pow(10.0, decimals);
    // Rounding before the split keeps 59.9996 from showing as 60 seconds; with one decimal 3725.5
    // gives 1 hour, 2 minutes and 5.5 seconds, written "1:02:05.5".
    const double rounded = std::round(std::fabs(seconds) * scale) / scale;
    const auto hours = qint64(rounded / 3600);
    const int minutes = int((rounded - double(hours) * 3600) / 60);
    const double rest = rounded - double(hours) * 3600 - minutes * 60;
    // The seconds field is two digits wide, plus the point and decimals when there are any (width
    // 4 for one decimal), padded with zeros.
    return QStringLiteral("%1%2:%3:%4")
        .arg(negative ? QStringLiteral("-") : QString())
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(rest, decimals > 0 ? 3 + decimals : 2, 'f', decimals, QLatin1Char('0'));
}

// A value with up to three decimals, without trailing zeros.
QString value_text(double value)
{
    // Example: 2.500 becomes "2.5", 3.000 becomes "3", and -0.0001 rounds to "-0.000", chops to
    // "-0" and is written "0".
    QString text = QString::number(value, 'f', 3);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

// The range of values with room above and below; a flat series gets a band
// around its value.
std::pair<double, double> padded(double low, double high)
{
    // A flat series at 20 gets max(0.5, 0.4) = 0.5, so 19.5 to 20.5; at 100 the pad is 2. A range
    // of 10 to 30 gets 5 % each side: 9 to 31.
    if (high - low < 1e-9) {
        const double pad = std::max(0.5, std::fabs(low) * 0.02);
        return {low - pad, high + pad};
    }
    const double pad = (high - low) * 0.05;
    return {low - pad, high + pad};
}

} // namespace

ChartView::ChartView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("chartView"));
    // Mouse tracking delivers moves without a button, which feeds the cursor readout; strong focus
    // lets the keys reach keyPressEvent.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(320, 200);
    // paintEvent fills the whole rectangle itself first, so Qt need not clear it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ChartView::setValues(const LogValues *next)
{
    // Only the pointer is stored; the chart reads through it on every paint and readout.
    values = next;
    valuesChanged();
}

void ChartView::setShown(std::vector<Shown> next)
{
    shownSeries = std::move(next);
    // °C on the left; otherwise the first unit. The next unit goes right.
    QString left;
    QString right;
    // Without values no unit is found and both axes are reset to empty.
    if (values) {
        // The first pass only looks for °C anywhere among the shown series, so it wins the left
        // axis regardless of order.
        for (const Shown &s : shownSeries) {
            if (values->series()[s.series].unit == celsius)
                left = celsius;
        }
        // Without °C the first unit goes left; the first unit that differs from the left one goes
        // right. Example: V, °C, A gives °C left, V right, and the A series is skipped by prepare.
        for (const Shown &s : shownSeries) {
            const QString &unit = values->series()[s.series].unit;
            if (left.isEmpty())
                left = unit;
            else if (unit != left && right.isEmpty())
                right = unit;
        }
    }
    const QString units[2] = {left, right};
    for (int a = 0; a < 2; ++a) {
        // An axis is rebuilt (losing a manual zoom) only when its unit changes, so ticking another
        // series of the same unit keeps the zoom.
        if (axes[a].unit != units[a])
            axes[a] = Axis{units[a]};
    }
    invalidate();
    update();
    // Emitted even without a cursor, in which case the readout is empty.
    emit_readout();
}

void ChartView::valuesChanged()
{
    invalidate();
    update();
    // Without a cursor the readout is already empty and stays so.
    if (cursor)
        emit_readout();
}

QString ChartView::leftUnit() const
{
    return axes[0].unit;
}

QString ChartView::rightUnit() const
{
    return axes[1].unit;
}

// --- the shown range -----------------------------------------------------------

std::optional<std::pair<double, double>> ChartView::data_span() const
{
    if (!values)
        return std::nullopt;
    // Each series' first and last point serve as its ends, which holds for points in time order,
    // as the binary searches in prepare also need.
    std::optional<std::pair<double, double>> span;
    const auto take = [&span](const Series &series) {
        if (series.points.empty())
            return;
        const double first = series.points.time(0);
        const double last = series.points.time(series.points.size() - 1);
        span = span ? std::make_pair(std::min(span->first, first), std::max(span->second, last))
                    : std::make_pair(first, last);
    };
    for (const Shown &s : shownSeries)
        take(values->series()[s.series]);
    // When no shown series has points, every series is taken so Whole and Follow still have an end
    // to work from.
    if (!span) {
        for (const Series &series : values->series())
            take(series);
    }
    return span;
}

std::pair<double, double> ChartView::time_range() const
{
    // Chart time starts at zero: a range reaching before it (a wide range
    // following a log that was deleted or begins anew) starts there.
    const auto from_zero = [](std::pair<double, double> range) {
        // The width is kept: -20 to 40 becomes 0 to 60.
        if (range.first < 0)
            range = {0, range.second - range.first};
        return range;
    };
    const auto span = data_span();
    switch (timeMode) {
    case Mode::Whole:
        if (!span)
            return {0, 1};
        // Under a millisecond the range is widened to a second around it: a single point at 12
        // gives 11.5 to 12.5, one at 0.2 gives -0.3 to 0.7 and then 0 to 1.
        if (span->second - span->first < 1e-3)
            return from_zero({span->first - 0.5, span->second + 0.5});
        return *span;
    case Mode::Follow: {
        // Without data the window ends at its own width, so it reads 0 to followWidth.
        const double end = span ? span->second : followWidth;
        return from_zero({end - followWidth, end});
    }
    case Mode::Fixed:
        break;
    }
    // Fixed mode falls out of the switch to here.
    return from_zero({fixedFrom, fixedTo});
}

double ChartView::timeFrom() const
{
    return time_range().first;
}

double ChartView::timeTo() const
{
    return time_range().second;
}

void ChartView::set_mode(Mode next)
{
    // Whole and Follow both count as following, so the signal fires only on a change to or from
    // Fixed.
    const bool was = following();
    timeMode = next;
    // The cache is cleared even when the mode stays the same, since the fixed or follow values may
    // have changed before this call.
    invalidate();
    update();
    emit_readout();
    if (was != following())
        emit followingChanged(following());
}

void ChartView::showWhole()
{
    for (Axis &axis : axes)
        axis.manual = false;
    set_mode(Mode::Whole);
}

void ChartView::setFollowing(bool on)
{
    // Turning on from Fixed follows with the current width; turning off from Whole or Follow
    // freezes the current range.
    if (on == following())
        return;
    const auto [from, to] = time_range();
    show_range(from, to, on);
}

void ChartView::setTimeRange(double from, double to)
{
    // A millisecond is the log's resolution.
    if (!(to - from >= 1e-3)) {
        const double middle = (from + to) / 2;
        from = middle - 5e-4;
        to = middle + 5e-4;
    }
    const auto span = data_span();
    // A range ending at or after the newest point follows; without any data it stays fixed.
    show_range(from, to, span && to >= span->second);
}

void ChartView::show_range(double from, double to, bool follow)
{
    // Following keeps the width and moves with the end; otherwise the range
    // stays where it is.
    if (follow) {
        // Only the width is kept; time_range takes the end from the data.
        followWidth = to - from;
        set_mode(Mode::Follow);
    } else {
        fixedFrom = from;
        fixedTo = to;
        set_mode(Mode::Fixed);
    }
}

void ChartView::zoomTime(double factor, double anchor)
{
    const auto [from, to] = time_range();
    // The anchor's distance to each edge scales by the factor: range 0 to 100, anchor 80 and
    // factor 0.5 give 40 to 90.
    setTimeRange(anchor - (anchor - from) * factor, anchor + (to - anchor) * factor);
}

void ChartView::zoomTime(double factor)
{
    const auto [from, to] = time_range();
    // While following, the end stays at the right edge.
    zoomTime(factor, following() ? to : (from + to) / 2);
}

void ChartView::panTime(double fraction)
{
    const auto [from, to] = time_range();
    // Range 10 to 30 and fraction 0.1 give a shift of 2, so 12 to 32.
    const double shift = (to - from) * fraction;
    setTimeRange(from + shift, to + shift);
}

std::pair<double, double> ChartView::axis_range(int axis) const
{
    // A manual axis holds what zoom, pan or drag set; otherwise the automatic range from the
    // cached preparation is used.
    if (axes[axis].manual)
        return {axes[axis].low, axes[axis].high};
    prepare();
    return autoRange[axis];
}

void ChartView::zoomValues(double factor, double anchor)
{
    for (int a = 0; a < 2; ++a) {
        // An axis without a unit shows nothing and is left as it is.
        if (axes[a].unit.isEmpty())
            continue;
        const auto [low, high] = axis_range(a);
        // The anchor fraction turns into a value: range 0 to 10, anchor 0.5 gives 5; factor 0.5
        // then gives 2.5 to 7.5.
        const double at = low + anchor * (high - low);
        const double newLow = at - (at - low) * factor;
        const double newHigh = at + (high - at) * factor;
        // A range that would collapse to nothing, or turn NaN, leaves that axis as it was.
        if (!(newHigh - newLow > 1e-9))
            continue;
        axes[a].manual = true;
        axes[a].low = newLow;
        axes[a].high = newHigh;
    }
    // No invalidate: manual ranges are read at paint time and are not part of the cached
    // preparation.
    update();
    emit_readout();
}

void ChartView::panValues(double fraction)
{
    for (int a = 0; a < 2; ++a) {
        if (axes[a].unit.isEmpty())
            continue;
        const auto [low, high] = axis_range(a);
        // Range 0 to 10 with 0.1 becomes 1 to 11; the axis turns manual, so it stops following the
        // data's extent.
        const double shift = (high - low) * fraction;
        axes[a].manual = true;
        axes[a].low = low + shift;
        axes[a].high = high + shift;
    }
    update();
    emit_readout();
}

// --- preparing the drawing -----------------------------------------------------

int ChartView::legend_bottom() const
{
    const std::vector<QRect> boxes = legend_boxes();
    // QRect's bottom is its last row, hence the + 1.
    return boxes.empty() ? 0 : boxes.back().bottom() + 1;
}

QRect ChartView::plot_rect() const
{
    const QFontMetrics fm = fontMetrics();
    // Room for a value label of the sample's width plus a margin; the right side gets this only
    // when it has an axis, else just a short time text's width.
    const int labels = fm.horizontalAdvance(QStringLiteral("-0000.00")) + 10;
    const int left = labels;
    const int right =
        axes[1].unit.isEmpty() ? fm.horizontalAdvance(QStringLiteral("00:00")) : labels;
    // Above the plot: the legend and one line for the unit names; below: the tick labels and the
    // axis title. Each size is kept at least 10 so a tiny widget still has a plot.
    const int top = legend_bottom() + fm.height() + 8;
    const int bottom = 2 * fm.height() + 12;
    return QRect(left, top, std::max(10, width() - left - right),
                 std::max(10, height() - top - bottom));
}

void ChartView::invalidate()
{
    // The work waits for the next prepare, from a paint or a readout.
    prepared = false;
}

void ChartView::prepare() const
{
    if (prepared)
        return;
    // Set before the early return so that having no values is not checked again until the next
    // invalidate.
    prepared = true;
    drawn.clear();
    // Stored so paint and readout use the range the columns were made for.
    preparedRange = time_range();
    const auto [from, to] = preparedRange;
    if (!values)
        return;
    // Physical pixels: a high-density screen shows the finer columns.
    const int columns = std::max(1, int(plot_rect().width() * devicePixelRatioF()));
    std::optional<std::pair<double, double>> extent[2];
    for (std::size_t i = 0; i < shownSeries.size(); ++i) {
        const Series &series = values->series()[shownSeries[i].series];
        // Series whose unit matches neither axis are not drawn and add to neither extent.
        const int axis = series.unit == axes[0].unit ? 0 : (series.unit == axes[1].unit ? 1 : -1);
        if (axis < 0)
            continue;
        Drawn d;
        d.shownIndex = i;
        d.axis = axis;
        d.steps = series.commanded;
        const PointColumn &points = series.points;
        d.columns = decimate(points, from, to, columns);
        // The indices bound the points inside from to to; the neighbours just outside become
        // before and after so lines run to the edges.
        const std::size_t lo = points.lower_bound(from);
        const std::size_t hi = points.upper_bound(to);
        const auto at = [&points](std::size_t k) {
            return std::make_pair(points.time(k), points.value(k));
        };
        if (lo > 0)
            d.before = at(lo - 1);
        if (hi < points.size())
            d.after = at(hi);
        d.pointsInRange = hi - lo;
        // lastTime marks where a commanded value starts to hold on in paintEvent.
        if (hi > lo)
            d.lastTime = points.time(hi - 1);
        else if (d.before)
            d.lastTime = d.before->first;
        for (const DecimatedColumn &c : d.columns) {
            // Each axis' extent covers the smallest and largest column value of every series drawn
            // on it.
            auto &e = extent[axis];
            e = e ? std::make_pair(std::min(e->first, c.min), std::max(e->second, c.max))
                  : std::make_pair(c.min, c.max);
        }
        drawn.push_back(std::move(d));
    }
    for (int a = 0; a < 2; ++a) {
        // Without points in view the axis keeps its last range.
        if (extent[a])
            autoRange[a] = padded(extent[a]->first, extent[a]->second);
        else if (!(autoRange[a].second > autoRange[a].first))
            autoRange[a] = {0, 1};
    }
}

// --- drawing -------------------------------------------------------------------

void ChartView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QPalette pal = palette();
    // Needed since the widget declared itself opaque.
    p.fillRect(rect(), pal.color(QPalette::Base));
    const QColor ink = pal.color(QPalette::Text);
    QColor faint = ink;
    faint.setAlpha(28);
    // The grid in the opaque colour that the faint ink makes on the paper:
    // opaque rectangles on the pixel grid are the cheapest thing to draw,
    // lines blended pixel by pixel are not.
    const QColor base = pal.color(QPalette::Base);
    // The same blend that alpha 28 over the base makes: black ink on white base gives 255 × 227 /
    // 255 = 227 per channel.
    const auto mix = [&](int a, int b) { return (a * 28 + b * (255 - 28)) / 255; };
    const QColor grid(mix(ink.red(), base.red()), mix(ink.green(), base.green()),
                      mix(ink.blue(), base.blue()));
    QColor muted = ink;
    muted.setAlpha(140);
    // One device pixel wide: drawn by the quick path for thin lines.
    const QPen hairline(ink, 0);

    // One hint when the log has no series, another when series exist but none is ticked.
    if (!values || values->series().empty() || shownSeries.empty()) {
        p.setPen(muted);
        const QString hint =
            values && !values->series().empty()
                ? QStringLiteral("Tick a series to show it.")
                : QStringLiteral("No values in the log yet.\nPB answers of variables with a unit, "
                                 "PP answers and TI telegrams are drawn here.");
        p.drawText(rect().adjusted(20, 20, -20, -20), Qt::AlignCenter | Qt::TextWordWrap, hint);
        return;
    }

    prepare();
    const QRect plot = plot_rect();
    const QRectF area(plot);
    const auto [from, to] = preparedRange;
    // Read after prepare so the automatic ranges are current.
    const std::pair<double, double> ranges[2] = {axis_range(0), axis_range(1)};
    const auto x_of = [&](double t) {
        // Time maps linearly across the plot, values linearly upward from its bottom edge.
        return area.left() + (t - from) / (to - from) * area.width();
    };
    const auto y_of = [&](int a, double v) {
        return area.bottom() -
               (v - ranges[a].first) / (ranges[a].second - ranges[a].first) * area.height();
    };
    const QFontMetrics fm = fontMetrics();
    const int textHeight = fm.height();

    // Time axis: seconds, or the clock once the log runs past an hour.
    const bool clock = to >= 3600;
    const double timeStep =
        clock ? clock_step(to - from, area.width() / 110) : nice_step(to - from, area.width() / 90);
    const int timeDecimals = decimals_for(timeStep);
    // The first multiple of the step at or after the start: from 12.3 with step 5 gives 15.
    const double firstTick = std::ceil(from / timeStep) * timeStep;
    for (int k = 0;; ++k) {
        const double t = firstTick + k * timeStep;
        // The small tolerance keeps a tick lying on the end despite rounding; the count limit
        // stops runaway loops on tiny steps.
        if (t > to + timeStep * 1e-6 || k > 1000)
            break;
        const double x = x_of(t);
        // Floored to a whole pixel so the one-pixel rectangle covers exactly one column.
        p.fillRect(QRectF(std::floor(x), area.top(), 1, area.height()), grid);
        p.setPen(hairline);
        p.drawLine(QPointF(x, area.bottom()), QPointF(x, area.bottom() + 4));
        const QString label =
            clock ? clock_text(t, timeDecimals)
                  : QString::number(std::fabs(t) < timeStep / 2 ? 0.0 : t, 'f', timeDecimals);
        const int w = fm.horizontalAdvance(label);
        p.drawText(QPointF(x - w / 2.0, area.bottom() + 6 + fm.ascent()), label);
    }
    p.setPen(muted);
    p.drawText(QRect(plot.left(), plot.bottom() + 8 + textHeight, plot.width(), textHeight),
               Qt::AlignHCenter,
               clock ? QStringLiteral("time (h:mm:ss)") : QStringLiteral("time (s)"));

    // Value axes: grid lines for the left one, marks for both.
    for (int a = 0; a < 2; ++a) {
        if (axes[a].unit.isEmpty())
            continue;
        const auto [low, high] = ranges[a];
        // At least two ticks, otherwise roughly one per 40 pixels of height.
        const double step = nice_step(high - low, std::max(2.0, area.height() / 40));
        const int decimals = decimals_for(step);
        const double first = std::ceil(low / step) * step;
        for (int k = 0;; ++k) {
            const double v = first + k * step;
            if (v > high + step * 1e-6 || k > 1000)
                break;
            const double y = y_of(a, v);
            const QString label = QString::number(std::fabs(v) < step / 2 ? 0.0 : v, 'f', decimals);
            p.setPen(hairline);
            if (a == 0) {
                p.fillRect(QRectF(area.left(), std::floor(y), area.width(), 1), grid);
                p.drawLine(QPointF(area.left() - 4, y), QPointF(area.left(), y));
                p.drawText(QRectF(0, y - textHeight / 2.0, area.left() - 6, textHeight),
                           Qt::AlignRight | Qt::AlignVCenter, label);
            } else {
                p.drawLine(QPointF(area.right(), y), QPointF(area.right() + 4, y));
                p.drawText(QRectF(area.right() + 6, y - textHeight / 2.0,
                                  width() - area.right() - 6, textHeight),
                           Qt::AlignLeft | Qt::AlignVCenter, label);
            }
        }
        p.setPen(muted);
        // The unit name sits in the line that plot_rect reserves above the plot.
        const int unitTop = plot.top() - textHeight - 6;
        if (a == 0)
            p.drawText(QRect(0, unitTop, plot.left() - 6, textHeight), Qt::AlignRight,
                       axes[a].unit);
        else
            p.drawText(QRect(plot.right() + 6, unitTop, width() - plot.right() - 6, textHeight),
                       Qt::AlignLeft, axes[a].unit);
    }
    p.setPen(hairline);
    p.setBrush(Qt::NoBrush);
    p.drawRect(area);

    p.save();
    // Clipped to the plot so lines, bars and marks stay inside the frame.
    p.setClipRect(plot.adjusted(1, 1, 0, 0));
    // Where the log's clock started again from zero: a mark, and no line
    // joins the points on either side of it.
    const std::vector<double> restarts = values->restarts();
    // One device pixel in logical units: 0.5 at a ratio of 2.
    const double pixel = 1.0 / devicePixelRatioF();
    std::vector<int> breaks;
    p.setPen(QPen(muted, 0, Qt::DashLine));
    for (const double t : restarts) {
        if (t < from || t > to)
            continue;
        p.drawLine(QPointF(x_of(t), area.top()), QPointF(x_of(t), area.bottom()));
        // Stored as device columns, the same numbering as the decimated columns, so broken
        // compares column numbers.
        breaks.push_back(int((x_of(t) - area.left()) / pixel));
    }
    // A restart after column a and at or before column b.
    const auto broken = [&breaks](int a, int b) {
        // With previousColumn at -1 for the first column, any restart at or before that column
        // breaks the line from the point before the range.
        const auto it = std::upper_bound(breaks.begin(), breaks.end(), a);
        return it != breaks.end() && *it <= b;
    };
    const auto restartBetween = [&restarts](double a, double b) {
        const auto it = std::upper_bound(restarts.begin(), restarts.end(), a);
        return it != restarts.end() && *it <= b;
    };

    // A commanded value holds up to the newest point of the shown series.
    const double holdEnd = std::min(to, data_span() ? data_span()->second : to);
    p.setRenderHint(QPainter::Antialiasing);
    for (const Drawn &d : drawn) {
        const QColor colour = shownSeries[d.shownIndex].colour;
        const auto y = [&](double v) { return y_of(d.axis, v); };
        QList<QLineF> segments;
        segments.reserve(qsizetype(d.columns.size()) * 3 + 3);
        // From one point to the next: a commanded value keeps its level up
        // to the next point and steps there; a measured one runs straight.
        const auto join = [&segments, &d](const QPointF &a, const QPointF &b) {
            if (!d.steps) {
                segments << QLineF(a, b);
                return;
            }
            // The step runs level to the next point's time and then upright to its value; a
            // zero-length upright is left out.
            const QPointF corner(b.x(), a.y());
            segments << QLineF(a, corner);
            if (corner != b)
                segments << QLineF(corner, b);
        };
        std::optional<QPointF> previous;
        int previousColumn = -1;
        // The point before the range is joined only when no restart lies between it and the start.
        if (d.before && !restartBetween(d.before->first, from))
            previous = QPointF(x_of(d.before->first), y(d.before->second));
        // Dense when there are more than two points per drawn column on average.
        if (d.pointsInRange > 2 * d.columns.size()) {
            // Many points a column: each column is one bar from its smallest
            // to its largest value, reaching to where the column before it
            // ended, as thick as the line. Bars on the pixel grid need no
            // smoothing and cost next to nothing; only jumps over empty
            // columns are drawn as lines.
            p.setRenderHint(QPainter::Antialiasing, false);
            QList<QRectF> bars;
            bars.reserve(qsizetype(d.columns.size()));
            int lastColumn = -2;
            for (const DecimatedColumn &c : d.columns) {
                // A bar starts at its column's left edge.
                const double x = area.left() + c.column * pixel;
                if (broken(previousColumn, c.column))
                    previous.reset();
                previousColumn = c.column;
                double top = y(c.max);
                double bottom = y(c.min);
                // Next to the column before, the bar stretches to that column's last value so the
                // trace stays joined without a line; after a gap a line joins the two.
                if (previous && c.column == lastColumn + 1) {
                    top = std::min(top, previous->y());
                    bottom = std::max(bottom, previous->y());
                } else if (previous) {
                    join(*previous, QPointF(x + pixel / 2, y(c.first)));
                }
                // One unit more above and below, so even a flat column gets a height of 2.
                bars << QRectF(x, top - 1, pixel, bottom - top + 2);
                // The next column joins from this column's centre at its last value.
                previous = QPointF(x + pixel / 2, y(c.last));
                lastColumn = c.column;
            }
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            p.drawRects(bars);
            p.setBrush(Qt::NoBrush);
            // Joins and the edge lines that follow are drawn smooth again.
            p.setRenderHint(QPainter::Antialiasing, true);
        } else {
            // Few points: a smooth line (or steps) through them.
            for (const DecimatedColumn &c : d.columns) {
                // Sparse points sit at their column's centre.
                const double x = area.left() + (c.column + 0.5) * pixel;
                const QPointF first(x, y(c.first));
                if (broken(previousColumn, c.column))
                    previous.reset();
                previousColumn = c.column;
                if (previous)
                    join(*previous, first);
                // Several points in one column get an upright stroke from their smallest to their
                // largest value.
                if (c.min != c.max)
                    segments << QLineF(x, y(c.min), x, y(c.max));
                previous = QPointF(x, y(c.last));
            }
        }
        // The point after the range is joined unless a restart lies between; otherwise a commanded
        // value without a later point holds on level.
        if (d.after && previous && !restartBetween(to, d.after->first)) {
            join(*previous, QPointF(x_of(d.after->first), y(d.after->second)));
        } else if (d.steps && !d.after && previous && d.lastTime) {
            // The last setting holds, up to a restart of the log's clock.
            double end = holdEnd;
            // The first restart after the last point ends the hold.
            const auto restart = std::upper_bound(restarts.begin(), restarts.end(), *d.lastTime);
            if (restart != restarts.end())
                end = std::min(end, *restart);
            // Drawn only when the hold's end lies right of the last point.
            if (x_of(end) > previous->x())
                segments << QLineF(*previous, QPointF(x_of(end), previous->y()));
        }
        p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLines(segments);
        // Few points: each one marked, so single readings show.
        if (d.pointsInRange > 0 && double(d.pointsInRange) <= area.width() / 6) {
            p.setBrush(colour);
            p.setPen(Qt::NoPen);
            for (const DecimatedColumn &c : d.columns)
                p.drawEllipse(QPointF(area.left() + (c.column + 0.5) * pixel, y_of(d.axis, c.last)),
                              2.5, 2.5);
            p.setBrush(Qt::NoBrush);
        }
    }

    // The cursor: a line at its time and the series' values there.
    if (cursor && plot.contains(*cursor) && values) {
        // The inverse of x_of: the time under the cursor's x.
        const double t = from + (cursor->x() - area.left()) / area.width() * (to - from);
        p.setPen(QPen(muted, 0, Qt::DotLine));
        p.drawLine(QPointF(cursor->x(), area.top()), QPointF(cursor->x(), area.bottom()));
        // Each series' mark sits on its drawn line, where the readout reads.
        for (const Drawn &d : drawn) {
            const Series &series = values->series()[shownSeries[d.shownIndex].series];
            // A series for which drawn_value gives nothing at this time gets no mark.
            const std::optional<double> v = drawn_value(series, t, restarts);
            if (!v)
                continue;
            p.setPen(QPen(shownSeries[d.shownIndex].colour, 1.5));
            p.setBrush(pal.color(QPalette::Base));
            p.drawEllipse(QPointF(cursor->x(), y_of(d.axis, *v)), 4, 4);
        }
    }
    // Drops the clip and the painter settings made for the plot, so the legend draws outside it.
    p.restore();

    // The legend above the plot, where it hides nothing.
    const std::vector<QRect> boxes = legend_boxes();
    // Boxes follow shownSeries index by index, so box i belongs to shownSeries[i].
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const QRect &box = boxes[i];
        const int middle = box.top() + box.height() / 2;
        p.setPen(QPen(shownSeries[i].colour, 2));
        // An 18-pixel sample line and the text 24 pixels in, matching the widths that legend_boxes
        // measures.
        p.drawLine(box.left(), middle, box.left() + 18, middle);
        p.setPen(ink);
        p.drawText(
            QPoint(box.left() + 24, box.top() + (box.height() - textHeight) / 2 + fm.ascent()),
            legend_label(shownSeries[i]));
    }
}

QString ChartView::legend_label(const Shown &shown) const
{
    // Needs values set; legend_boxes checks it before calling.
    const Series &series = values->series()[shown.series];
    QString label = series.variable;
    if (!series.title.isEmpty())
        label += QLatin1Char(' ') + series.title;
    return label + QStringLiteral(" (") + series.unit + QLatin1Char(')');
}

std::vector<QRect> ChartView::legend_boxes() const
{
    // Entries side by side, in rows as wide as the widget.
    std::vector<QRect> boxes;
    if (!values)
        return boxes;
    const QFontMetrics fm = fontMetrics();
    const int rowHeight = fm.height() + 4;
    const int left = 8;
    const int right = width() - 8;
    int x = left;
    int y = 4;
    for (const Shown &s : shownSeries) {
        const int w = 24 + fm.horizontalAdvance(legend_label(s)) + 18;
        // Wraps when an entry would pass the right edge, except the first in a row, so a too-wide
        // entry gets a row of its own.
        if (x > left && x + w > right) {
            x = left;
            y += rowHeight;
        }
        boxes.emplace_back(x, y, w, rowHeight);
        x += w;
    }
    return boxes;
}

QString ChartView::readoutAt(const QPoint &point) const
{
    if (!values || shownSeries.empty())
        return QString();
    const QRect plot = plot_rect();
    if (!plot.contains(point))
        return QString();
    prepare();
    // Uses the prepared range so the time read matches what is drawn.
    const auto [from, to] = preparedRange;
    const QRectF area(plot);
    const double t = from + (point.x() - area.left()) / area.width() * (to - from);
    QStringList parts;
    QString time = QString::number(t, 'f', 3) + QStringLiteral(" s");
    // The clock as well where the axis shows it.
    if (to >= 3600)
        time = clock_text(t, 3) + QStringLiteral(" = ") + time;
    const double logTime = values->log_time(t);
    // The log's own time is added only where it differs from chart time by half a millisecond or
    // more.
    if (std::fabs(logTime - t) >= 5e-4)
        time += QStringLiteral(" (log ") + QString::number(logTime, 'f', 3) + QStringLiteral(" s)");
    parts << time;
    QStringList atCursor;
    for (int a = 0; a < 2; ++a) {
        if (axes[a].unit.isEmpty())
            continue;
        const auto [low, high] = axis_range(a);
        // The inverse of y_of: each axis' value at the cursor's height.
        const double v = low + (area.bottom() - point.y()) / area.height() * (high - low);
        // One decimal more than a 20-step grid would use: range 0 to 10 gives step 0.5, one
        // decimal, so two.
        const int decimals = std::clamp(decimals_for(nice_step(high - low, 20)) + 1, 0, 6);
        atCursor << QString::number(v, 'f', decimals) + QLatin1Char(' ') + axes[a].unit;
    }
    parts << atCursor.join(QStringLiteral(", "));
    // What the lines show at that time: a setting as it stood, a measured
    // value between its readings.
    const std::vector<double> restarts = values->restarts();
    for (const Shown &s : shownSeries) {
        const Series &series = values->series()[s.series];
        const std::optional<double> v = drawn_value(series, t, restarts);
        if (!v)
            continue;
        parts << series.variable + QLatin1Char(' ') + value_text(*v) + QLatin1Char(' ') +
                     series.unit;
    }
    return parts.join(QStringLiteral("    "));
}

void ChartView::emit_readout()
{
    // An empty text clears the readout when the cursor is gone.
    emit readoutChanged(cursor ? readoutAt(*cursor) : QString());
}

// --- mouse and keys ------------------------------------------------------------

void ChartView::resizeEvent(QResizeEvent *event)
{
    // A new size changes the plot rectangle and the column count, so the cached columns are stale.
    invalidate();
    QWidget::resizeEvent(event);
}

void ChartView::mousePressEvent(QMouseEvent *event)
{
    // Other buttons and presses outside the plot go to QWidget.
    if (event->button() != Qt::LeftButton || !plot_rect().contains(event->position().toPoint())) {
        QWidget::mousePressEvent(event);
        return;
    }
    dragging = true;
    dragStart = event->position().toPoint();
    // The range and axes at the press; each move offsets from these, so small moves never add up
    // errors.
    dragTimes = time_range();
    for (int a = 0; a < 2; ++a)
        dragValues[a] = axis_range(a);
    setCursor(Qt::ClosedHandCursor);
}

void ChartView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    // The cursor follows the pointer during a drag as well.
    cursor = at;
    if (dragging) {
        const QRect plot = plot_rect();
        const double width = dragTimes.second - dragTimes.first;
        // Dragging right by half the plot width moves the range half its width earlier.
        const double shift = -(at.x() - dragStart.x()) / double(plot.width()) * width;
        // Values move too once they were zoomed by hand.
        for (int a = 0; a < 2; ++a) {
            if (!axes[a].manual)
                continue;
            const auto [low, high] = dragValues[a];
            // Moving down by a tenth of the plot height raises both ends by a tenth of the range,
            // so the lines follow the pointer.
            const double up = (at.y() - dragStart.y()) / double(plot.height()) * (high - low);
            axes[a].low = low + up;
            axes[a].high = high + up;
        }
        // This also repaints for the axis changes above, and switches to following once the range
        // reaches the newest point.
        setTimeRange(dragTimes.first + shift, dragTimes.second + shift);
        return;
    }
    update();
    emit_readout();
}

void ChartView::mouseReleaseEvent(QMouseEvent *event)
{
    if (dragging && event->button() == Qt::LeftButton) {
        dragging = false;
        unsetCursor();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ChartView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        showWhole();
}

void ChartView::wheelEvent(QWheelEvent *event)
{
    // 120 units make one wheel notch; each notch toward the screen zooms in by 0.8, each away out
    // by 1.25.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0) {
        event->ignore();
        return;
    }
    const double factor = std::pow(0.8, steps);
    const QRect plot = plot_rect();
    const QPointF at = event->position();
    if (event->modifiers() & Qt::ControlModifier) {
        // The pointer's height as a fraction from the plot's bottom, clamped to 0 to 1.
        const double anchor = std::clamp((plot.bottom() - at.y()) / plot.height(), 0.0, 1.0);
        zoomValues(factor, anchor);
    } else {
        const auto [from, to] = time_range();
        const double fraction = std::clamp((at.x() - plot.left()) / plot.width(), 0.0, 1.0);
        // The time under the pointer keeps its place.
        zoomTime(factor, from + fraction * (to - from));
    }
    event->accept();
}

void ChartView::keyPressEvent(QKeyEvent *event)
{
    // Ctrl sends + and - to the value axes; the arrows ignore it.
    const bool onValues = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_Plus:
    // = counts as + as well.
    case Qt::Key_Equal:
        onValues ? zoomValues(0.5) : zoomTime(0.5);
        break;
    case Qt::Key_Minus:
        onValues ? zoomValues(2) : zoomTime(2);
        break;
    case Qt::Key_Left:
        panTime(-0.1);
        break;
    case Qt::Key_Right:
        panTime(0.1);
        break;
    case Qt::Key_Up:
        panValues(0.1);
        break;
    case Qt::Key_Down:
        panValues(-0.1);
        break;
    case Qt::Key_Home:
        showWhole();
        break;
    case Qt::Key_End:
        setFollowing(true);
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

void ChartView::leaveEvent(QEvent *event)
{
    // Without a cursor the readout turns empty and its line and marks go away.
    cursor.reset();
    update();
    emit_readout();
    QWidget::leaveEvent(event);
}
