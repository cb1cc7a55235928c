/*
 * Shows the log's values as chart series. While the window is shown, a timer reads what the log
 * gained into logValues, a bounded number of lines per look. Each read that changes the values
 * updates the checkable rows of the tree and tells the chart view. Tree rows and series share
 * indices, so a row's index picks its colour and is the series index handed to the view. Ticks go
 * through item_changed, which limits a new tick to two units, and the syncing flag keeps the
 * window's own row changes out of it. Exports write the view's shown series and time range as CSV,
 * or its picture as PNG.
 */
#include "app/chart_window.h"

#include "app/chart_view.h"
#include "app/host_paths.h"
#include "app/window_fit.h"
#include "dialogs/response_times.h"
#include "log/commlog.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>

namespace
{

// Distinct on white, and told apart by most colour-blind eyes in pairs.
const QColor seriesColours[] = {
    QColor(0x2f, 0x6f, 0xb5), QColor(0xd6, 0x45, 0x41), QColor(0x3c, 0x9d, 0x48),
    QColor(0xe0, 0x8a, 0x1e), QColor(0x8e, 0x5c, 0xb5), QColor(0x2a, 0x9d, 0x9d),
    QColor(0x9a, 0x6a, 0x3a), QColor(0xc2, 0x45, 0x8f), QColor(0x5a, 0x63, 0x6d),
    QColor(0x8a, 0x8f, 0x2a),
};

const QString celsius = QStringLiteral("°C");
const QString hint =
    QStringLiteral("Wheel: zoom time, Ctrl+wheel: zoom values, drag: pan, Home: whole log, "
                   "End: follow the end");

// The values are column indices of the tree, in the order of the header labels set in the
// constructor.
enum Column { VariableColumn, TitleColumn, UnitColumn, PointsColumn };

// A 12 by 12 transparent icon with a 10 by 10 square of the colour, leaving a one-pixel clear
// border.
QIcon swatch(const QColor &colour)
{
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.fillRect(QRect(1, 1, 10, 10), colour);
    return QIcon(pixmap);
}

} // namespace

ChartWindow::ChartWindow(CommLog &commLog, QWidget *parent)
    : QWidget(parent, Qt::Window), log(commLog)
{
    setObjectName(QStringLiteral("ChartWindow"));
    setWindowTitle(QStringLiteral("Chart"));
    setWindowIcon(QIcon(QStringLiteral(":/res/chart-icon.png")));
    // The main window alone keeps the program running.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(980, 600);
    windowfit::manage(this, QStringLiteral("chart"));

    chkFollow = new QCheckBox(QStringLiteral("follow the end"), this);
    chkFollow->setObjectName(QStringLiteral("chkFollow"));
    chkFollow->setChecked(true);
    btnWhole = new QPushButton(QStringLiteral("whole log"), this);
    btnWhole->setObjectName(QStringLiteral("btnWhole"));
    btnResponseTimes = new QPushButton(QStringLiteral("response times"), this);
    btnResponseTimes->setObjectName(QStringLiteral("btnResponseTimes"));
    btnExportCsv = new QPushButton(QStringLiteral("export CSV"), this);
    btnExportCsv->setObjectName(QStringLiteral("btnExportCsv"));
    btnExportCsv->setToolTip(
        QStringLiteral("The points of the ticked series in the shown time range"));
    btnExportPng = new QPushButton(QStringLiteral("save PNG"), this);
    btnExportPng->setObjectName(QStringLiteral("btnExportPng"));
    btnExportPng->setToolTip(QStringLiteral("The chart as it is shown"));

    auto *top = new QHBoxLayout;
    top->setObjectName(QStringLiteral("topLayout"));
    top->addWidget(chkFollow);
    top->addWidget(btnWhole);
    top->addStretch(1);
    top->addWidget(btnResponseTimes);
    top->addWidget(btnExportCsv);
    top->addWidget(btnExportPng);

    treeSeries = new QTreeWidget(this);
    treeSeries->setObjectName(QStringLiteral("treeSeries"));
    treeSeries->setHeaderLabels({QStringLiteral("series"), QStringLiteral("name"),
                                 QStringLiteral("unit"), QStringLiteral("points")});
    treeSeries->setRootIsDecorated(false);
    treeSeries->setUniformRowHeights(true);
    treeSeries->setSelectionMode(QAbstractItemView::NoSelection);
    treeSeries->header()->setStretchLastSection(false);
    treeSeries->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    treeSeries->header()->setSectionResizeMode(TitleColumn, QHeaderView::Interactive);
    treeSeries->setColumnWidth(TitleColumn, 150);

    chartView = new ChartView(this);
    // The view draws from logValues directly; the window only tells it when the values changed
    // (valuesChanged) and which series are shown (setShown).
    chartView->setValues(&logValues);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("splitter"));
    splitter->addWidget(treeSeries);
    splitter->addWidget(chartView);
    splitter->setStretchFactor(1, 1);
    // The starting sizes add up to the window's 980 pixels of width; any extra width goes to the
    // chart through its stretch factor.
    splitter->setSizes({330, 650});

    lblReadout = new QLabel(hint, this);
    lblReadout->setObjectName(QStringLiteral("lblReadout"));
    lblReadout->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblMessage = new QLabel(this);
    lblMessage->setObjectName(QStringLiteral("lblMessage"));
    auto *bottom = new QHBoxLayout;
    bottom->setObjectName(QStringLiteral("bottomLayout"));
    bottom->addWidget(lblReadout, 1);
    bottom->addWidget(lblMessage);

    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("chartLayout"));
    layout->addLayout(top);
    layout->addWidget(splitter, 1);
    layout->addLayout(bottom);

    refreshTimer = new QTimer(this);
    refreshTimer->setObjectName(QStringLiteral("refreshTimer"));
    // 100 ms is the pace once the log is read to its end; refresh drops it to 0 while lines remain
    // behind.
    refreshTimer->setInterval(100);

    // Each tick reads at most linesPerLook lines, so a long log is read over several ticks and the
    // window keeps drawing in between.
    connect(refreshTimer, &QTimer::timeout, this, [this] { refresh(linesPerLook); });
    // The box and the view follow each other both ways; setChecked with the state the box already
    // has emits no toggled, so the pair settles after one round.
    connect(chkFollow, &QCheckBox::toggled, chartView, &ChartView::setFollowing);
    connect(chartView, &ChartView::followingChanged, chkFollow, &QCheckBox::setChecked);
    connect(btnWhole, &QPushButton::clicked, chartView, &ChartView::showWhole);
    connect(btnResponseTimes, &QPushButton::clicked, this, &ChartWindow::show_response_times);
    connect(btnExportCsv, &QPushButton::clicked, this, &ChartWindow::choose_csv);
    connect(btnExportPng, &QPushButton::clicked, this, &ChartWindow::choose_png);
    connect(treeSeries, &QTreeWidget::itemChanged, this, &ChartWindow::item_changed);
    // An empty readout brings the key hint back.
    connect(chartView, &ChartView::readoutChanged, this,
            [this](const QString &text) { lblReadout->setText(text.isEmpty() ? hint : text); });
}

ChartWindow::~ChartWindow() = default;

void ChartWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The first look happens at once instead of after the first 100 ms tick; the timer runs only
    // while the window is shown, so a hidden window reads nothing.
    refresh(linesPerLook);
    refreshTimer->start();
}

void ChartWindow::hideEvent(QHideEvent *event)
{
    refreshTimer->stop();
    QWidget::hideEvent(event);
}

void ChartWindow::refresh(qsizetype maxLines)
{
    // The tree and view change only when update reports new values, but the progress line is set
    // on every call. Example: 300000 lines read and 100000 behind give 100 * 300000 / 400000 = 75
    // %.
    if (logValues.update(log, maxLines)) {
        sync_series();
        chartView->valuesChanged();
    }
    const qsizetype behind = logValues.lines_behind(log);
    static const QString reading = QStringLiteral("Reading the log: ");
    if (behind > 0) {
        const qsizetype read = logValues.lines_read();
        lblMessage->setText(reading +
                            QString::number(100 * read / std::max<qsizetype>(1, read + behind)) +
                            QStringLiteral(" %"));
    } else if (lblMessage->text().startsWith(reading)) {
        // Only the progress text is cleared, so a message such as a save result stays once reading
        // is done.
        lblMessage->clear();
    }
    // A long log is read in pieces, one after the other, as fast as the
    // window can take them.
    if (refreshTimer->isActive())
        refreshTimer->setInterval(behind > 0 ? 0 : 100);
}

QColor ChartWindow::colour_of(std::size_t series) const
{
    // The colour follows the series' index in the log, not its place among the shown series, so a
    // series keeps its colour when others are ticked or unticked. With ten colours, series 12 gets
    // the same colour as series 2.
    return seriesColours[series % (sizeof seriesColours / sizeof seriesColours[0])];
}

void ChartWindow::sync_series()
{
    // Rows mirror logValues.series() index by index. Existing rows are checked against the series
    // by variable: fewer series than rows, or a different variable in any row, rebuilds the list;
    // otherwise only rows for new series are appended.
    const std::vector<Series> &all = logValues.series();
    // Read anew (a cleared or loaded log): the list starts over.
    bool same = qsizetype(all.size()) >= treeSeries->topLevelItemCount();
    for (int i = 0; same && i < treeSeries->topLevelItemCount(); ++i)
        same = treeSeries->topLevelItem(i)->text(VariableColumn) == all[std::size_t(i)].variable;
    if (!same)
        treeSeries->clear();

    // Filling a new row's texts and tick emits itemChanged; the flag makes item_changed ignore it.
    syncing = true;
    bool added = false;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Series &series = all[i];
        QTreeWidgetItem *item = treeSeries->topLevelItem(int(i));
        if (!item) {
            // A variable seen before keeps its tick; a new one is shown
            // where its unit has an axis.
            bool show = false;
            if (ticks.contains(series.variable)) {
                show = ticks.value(series.variable);
            } else {
                const QStringList units = shown_units();
                // shown_units reads the rows already made, including ones added earlier in this
                // loop. Example: with °C and % ticked, a new % series is ticked and a new V series
                // is not; with only °C ticked, a new V series is ticked and becomes the second
                // unit.
                show = units.contains(series.unit) || units.size() < 2;
                ticks.insert(series.variable, show);
            }
            item = new QTreeWidgetItem(treeSeries);
            item->setText(VariableColumn, series.variable);
            item->setText(TitleColumn, series.title);
            item->setToolTip(TitleColumn, series.title);
            item->setText(UnitColumn, series.unit);
            item->setTextAlignment(PointsColumn, Qt::AlignRight | Qt::AlignVCenter);
            item->setIcon(VariableColumn, swatch(colour_of(i)));
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            item->setCheckState(VariableColumn, show ? Qt::Checked : Qt::Unchecked);
            // The unit joins unitOrder so that item_changed can rank it against units ticked
            // later.
            if (show && !unitOrder.contains(series.unit))
                unitOrder << series.unit;
            added = true;
        }
        // The point count is updated on every row each time, not only on new ones.
        item->setText(PointsColumn, QString::number(series.points.size()));
    }
    syncing = false;
    // When existing series only grow, the shown list stays the same; refresh's valuesChanged
    // redraws them.
    if (added || !same)
        apply_shown();
}

QStringList ChartWindow::shown_units() const
{
    QStringList units;
    for (int i = 0; i < treeSeries->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = treeSeries->topLevelItem(i);
        if (item->checkState(VariableColumn) == Qt::Checked &&
            !units.contains(item->text(UnitColumn)))
            units << item->text(UnitColumn);
    }
    return units;
}

void ChartWindow::apply_shown()
{
    std::vector<ChartView::Shown> shown;
    for (int i = 0; i < treeSeries->topLevelItemCount(); ++i) {
        if (treeSeries->topLevelItem(i)->checkState(VariableColumn) == Qt::Checked)
            shown.push_back({std::size_t(i), colour_of(std::size_t(i))});
    }
    chartView->setShown(std::move(shown));
}

void ChartWindow::item_changed(QTreeWidgetItem *item, int column)
{
    // Skipped while the window changes ticks itself, and for edits in other columns.
    if (syncing || column != VariableColumn)
        return;
    const bool checked = item->checkState(VariableColumn) == Qt::Checked;
    ticks.insert(item->text(VariableColumn), checked);
    if (checked) {
        const QString unit = item->text(UnitColumn);
        // Removing and then appending moves the unit to the end, so the last entries of unitOrder
        // are the units ticked most recently.
        unitOrder.removeAll(unit);
        unitOrder << unit;
        // Two axes: °C where it is shown, and the units ticked last.
        const QStringList units = shown_units();
        // Example: with °C and % ticked, ticking a V series keeps V and °C and unticks the %
        // series. Without °C, with % and then bar ticked earlier, keep becomes V and bar, the
        // later one in unitOrder, and % goes.
        QStringList keep{unit};
        if (unit != celsius && units.contains(celsius))
            keep << celsius;
        for (auto it = unitOrder.crbegin(); keep.size() < 2 && it != unitOrder.crend(); ++it) {
            if (units.contains(*it) && !keep.contains(*it))
                keep << *it;
        }
        QStringList dropped;
        // Without the flag, each setCheckState below would re-enter item_changed.
        syncing = true;
        for (int i = 0; i < treeSeries->topLevelItemCount(); ++i) {
            QTreeWidgetItem *other = treeSeries->topLevelItem(i);
            const QString otherUnit = other->text(UnitColumn);
            if (other->checkState(VariableColumn) == Qt::Checked && !keep.contains(otherUnit)) {
                other->setCheckState(VariableColumn, Qt::Unchecked);
                ticks.insert(other->text(VariableColumn), false);
                if (!dropped.contains(otherUnit))
                    dropped << otherUnit;
            }
        }
        syncing = false;
        if (!dropped.isEmpty())
            lblMessage->setText(QStringLiteral("Two units at a time: %1 hidden")
                                    .arg(dropped.join(QStringLiteral(", "))));
    }
    // Unticking a series only records the tick and passes on the new shown list.
    apply_shown();
}

void ChartWindow::setSeriesShown(const QString &variable, bool shown)
{
    // Goes through setCheckState, so outside a sync item_changed applies the same rules as a
    // click, including the two-unit limit; every row with the variable is changed.
    for (int i = 0; i < treeSeries->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = treeSeries->topLevelItem(i);
        if (item->text(VariableColumn) == variable)
            item->setCheckState(VariableColumn, shown ? Qt::Checked : Qt::Unchecked);
    }
}

QStringList ChartWindow::shownVariables() const
{
    QStringList out;
    // Read from what the view was last given, so the order is the tree's and only series passed by
    // apply_shown count.
    for (const ChartView::Shown &s : chartView->shown())
        out << logValues.series()[s.series].variable;
    return out;
}

QString ChartWindow::csv_text() const
{
    const double from = chartView->timeFrom();
    const double to = chartView->timeTo();
    // (time, place in the list, index): equal times keep the list's order.
    std::vector<std::tuple<double, std::size_t, std::size_t>> points;
    const std::vector<ChartView::Shown> &shown = chartView->shown();
    // Each shown series adds the point indices it reports for the view's time range; k is its
    // place among the shown series.
    for (std::size_t k = 0; k < shown.size(); ++k) {
        const Series &series = logValues.series()[shown[k].series];
        const std::size_t hi = series.points.upper_bound(to);
        for (std::size_t i = series.points.lower_bound(from); i < hi; ++i)
            points.emplace_back(series.points.time(i), k, i);
    }
    // Tuples compare by time, then k, then index, so at equal times rows follow the shown list.
    // Example: points at 5.0 s from the first and the second shown series come out in that order.
    std::stable_sort(points.begin(), points.end());
    // The clock: the wall-clock time of the point's line (ISO 8601 with its
    // offset), empty for a line of a log saved without it.
    QString text = QStringLiteral("time,variable,value,unit,clock\n");
    // About 64 characters are reserved per row, so the text is not grown again and again while
    // rows are appended.
    text.reserve(qsizetype(points.size()) * 64 + text.size());
    for (const auto &[time, k, index] : points) {
        const Series &series = logValues.series()[shown[k].series];
        const std::optional<WallTime> clock = series.clocks.at(index, time);
        // Time is written with three decimals and the value with up to 12 significant digits; a
        // time of 3.14159 becomes 3.142.
        text += QString::number(time, 'f', 3) + QLatin1Char(',') + series.variable +
                QLatin1Char(',') + QString::number(series.points.value(index), 'g', 12) +
                QLatin1Char(',') + series.unit + QLatin1Char(',') +
                (clock ? clock_text(*clock) : QString()) + QLatin1Char('\n');
    }
    return text;
}

bool ChartWindow::export_csv(const QString &fileName)
{
    const QByteArray bytes = host::csv_bytes(csv_text());
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves an existing file unchanged. An empty name fails at once, before any open.
    QSaveFile file(fileName);
    if (fileName.isEmpty() || !file.open(QIODevice::WriteOnly) ||
        file.write(bytes) != bytes.size() || !file.commit()) {
        lblMessage->setText(QStringLiteral("Could not write %1: %2")
                                .arg(host::shown_path(fileName), file.errorString()));
        return false;
    }
    lblMessage->setText(QStringLiteral("Saved %1").arg(host::shown_path(fileName)));
    return true;
}

bool ChartWindow::export_png(const QString &fileName)
{
    // grab renders the view as it stands, with its current zoom and pan.
    const QPixmap picture = chartView->grab();
    QSaveFile file(fileName);
    if (fileName.isEmpty() || !file.open(QIODevice::WriteOnly) || !picture.save(&file, "PNG") ||
        !file.commit()) {
        lblMessage->setText(QStringLiteral("Could not write %1: %2")
                                .arg(host::shown_path(fileName), file.errorString()));
        return false;
    }
    lblMessage->setText(QStringLiteral("Saved %1").arg(host::shown_path(fileName)));
    return true;
}

QString ChartWindow::export_folder() const
{
    // Where the log is saved: the folder used last, first Documents on
    // Windows and home elsewhere.
    return host::file_folder(host::home_folder());
}

void ChartWindow::choose_csv()
{
    QFileDialog dialog(this, QStringLiteral("Export CSV"),
                       export_folder() + QStringLiteral("/chart.csv"),
                       QStringLiteral("CSV file (*.csv)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The suffix is appended when the typed name has none.
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        // The folder is remembered before writing, so it is kept even when the write then fails.
        host::remember_folder_of(dialog.selectedFiles().constFirst());
        export_csv(dialog.selectedFiles().constFirst());
    }
}

void ChartWindow::choose_png()
{
    QFileDialog dialog(this, QStringLiteral("Save PNG"),
                       export_folder() + QStringLiteral("/chart.png"),
                       QStringLiteral("PNG image (*.png)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("png"));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        host::remember_folder_of(dialog.selectedFiles().constFirst());
        export_png(dialog.selectedFiles().constFirst());
    }
}

void ChartWindow::show_response_times()
{
    // The figures are for the whole log, so all of it is read first.
    const bool long_wait = logValues.lines_behind(log) > linesPerLook;
    // The wait cursor appears only when more than linesPerLook lines remain.
    if (long_wait)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    // With no limit, refresh reads everything left in one call, and the window waits until that is
    // done.
    refresh();
    if (long_wait)
        QApplication::restoreOverrideCursor();
    // The dialog is modal and gets figures computed from the values as read just now.
    ResponseTimes dialog(logValues.response_times(), this);
    dialog.exec();
}
