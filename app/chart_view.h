#pragma once

#include "log/log_values.h"

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

// A chart of series read from the log, drawn with QPainter: the log's time
// across, values up, °C on the left axis and one other unit on the right
// (the first unit on the left where no °C is shown). However many points a
// series has, each pixel column draws its first, last, smallest and largest
// value, so a redraw costs the points in view once and the pixels.
//
// Mouse: the wheel zooms the time around the cursor, with Ctrl the values;
// dragging pans; a double click shows the whole log. Keys: + and - zoom the
// time (with Ctrl the values), the arrows pan, Home shows the whole log, End
// follows the end.
class ChartView : public QWidget
{
    Q_OBJECT

public:
    struct Shown {
        std::size_t series; // index into the values' series
        QColor colour;
    };

    explicit ChartView(QWidget *parent = nullptr);

    // The series to draw from (not owned; may be null).
    void setValues(const LogValues *values);
    void setShown(std::vector<Shown> shown);
    const std::vector<Shown> &shown() const { return shownSeries; }
    // The values gained points or were read anew.
    void valuesChanged();

    // The units on the two axes; empty where an axis shows nothing.
    QString leftUnit() const;
    QString rightUnit() const;

    // The shown time range, in chart time. Whole shows everything and
    // grows with the log; Follow keeps its width and the newest point at
    // the right edge; Fixed stays where the user put it.
    enum class Mode { Whole, Follow, Fixed };
    Mode mode() const { return timeMode; }
    bool following() const { return timeMode != Mode::Fixed; }
    double timeFrom() const;
    double timeTo() const;

    // What the user can do, also without mouse or keys.
    void showWhole();
    void setFollowing(bool on);
    // A range that reaches the newest point follows the end.
    void setTimeRange(double from, double to);
    // factor < 1 zooms in; the anchor keeps its place.
    void zoomTime(double factor, double anchor);
    void zoomTime(double factor);
    // fraction of the shown width; positive moves later.
    void panTime(double fraction);
    // anchor: a fraction of the plot's height from its bottom.
    void zoomValues(double factor, double anchor = 0.5);
    // fraction of the shown height; positive moves up.
    void panValues(double fraction);

    // Where the series are drawn, inside the axes.
    QRect plotRect() const { return plot_rect(); }

    // The readout for the cursor at a point of the widget: time and values
    // there and the series' values at that time; empty outside the plot.
    QString readoutAt(const QPoint &point) const;

signals:
    void followingChanged(bool on);
    void readoutChanged(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    struct Axis {
        QString unit;
        bool manual = false;
        double low = 0;
        double high = 1;
    };
    // One shown series as it is drawn: its columns and the points just
    // outside the range, so its line runs on to the edges.
    struct Drawn {
        std::size_t shownIndex = 0;
        int axis = 0;       // 0 left, 1 right
        bool steps = false; // a commanded value: it holds until the next point
        std::vector<DecimatedColumn> columns;
        std::optional<std::pair<double, double>> before;
        std::optional<std::pair<double, double>> after;
        // The time of the last point in the range or, without one, before it.
        std::optional<double> lastTime;
        std::size_t pointsInRange = 0;
    };

    // The time span of the shown series (all series when none is shown).
    std::optional<std::pair<double, double>> data_span() const;
    std::pair<double, double> time_range() const;
    QRect plot_rect() const;
    // The legend's entries above the plot, and where they end.
    QString legend_label(const Shown &shown) const;
    std::vector<QRect> legend_boxes() const;
    int legend_bottom() const;
    // Decimates the shown series for the current range and size, unless
    // nothing changed since the last time; sets the automatic axes.
    void prepare() const;
    void invalidate();
    std::pair<double, double> axis_range(int axis) const;
    void set_mode(Mode mode);
    void show_range(double from, double to, bool follow);
    void emit_readout();

    const LogValues *values = nullptr;
    std::vector<Shown> shownSeries;
    Mode timeMode = Mode::Whole;
    double fixedFrom = 0;
    double fixedTo = 1;
    double followWidth = 60;
    Axis axes[2];

    // What prepare() made, and for what.
    mutable bool prepared = false;
    mutable std::vector<Drawn> drawn;
    mutable std::pair<double, double> preparedRange;
    mutable std::pair<double, double> autoRange[2];

    // The cursor, while it is over the widget.
    std::optional<QPoint> cursor;
    bool dragging = false;
    QPoint dragStart;
    std::pair<double, double> dragTimes;
    std::pair<double, double> dragValues[2];
};
