#pragma once

#include "log/log_values.h"

#include <QColor>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QWidget>

class ChartView;
class CommLog;
class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

// The chart window: every value of known meaning in the log as a series
// over the log's time, the series to pick from with their numbers of
// points, export of the shown series and of the picture, and the response
// times. It follows the log while it is shown, reading only the lines that
// were added since its last look.
class ChartWindow : public QWidget
{
    Q_OBJECT

public:
    explicit ChartWindow(CommLog &log, QWidget *parent = nullptr);
    ~ChartWindow() override;

    // Reads what the log gained, at most `maxLines` lines (0: all); while
    // more remain a further look is due at once.
    void refresh(qsizetype maxLines = 0);
    const LogValues &values() const { return logValues; }

    // Tick or untick a series by its variable ("vTI", "TI").
    void setSeriesShown(const QString &variable, bool shown);
    QStringList shownVariables() const;

    // The points of the shown series in the shown time range, in time
    // order: "time,variable,value,unit" after a header line.
    QString csv_text() const;
    // Writing the CSV text and the chart's picture; false with the reason
    // in the window's message line.
    bool export_csv(const QString &fileName);
    bool export_png(const QString &fileName);

    // The response-time figures of the whole log, in their dialog.
    void show_response_times();

    ChartView *chartView = nullptr;
    QTreeWidget *treeSeries = nullptr;
    QCheckBox *chkFollow = nullptr;
    QPushButton *btnWhole = nullptr;
    QPushButton *btnResponseTimes = nullptr;
    QPushButton *btnExportCsv = nullptr;
    QPushButton *btnExportPng = nullptr;
    QLabel *lblReadout = nullptr;
    QLabel *lblMessage = nullptr;

    // Lines read per look while catching up with a long log, so that the
    // window keeps drawing meanwhile.
    static constexpr qsizetype linesPerLook = 200000;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void sync_series();
    void apply_shown();
    // The units of the ticked series, in list order.
    QStringList shown_units() const;
    // A series ticked by the user: where its unit would make a third one,
    // the other unit's series give up their axis.
    void item_changed(QTreeWidgetItem *item, int column);
    void choose_csv();
    void choose_png();
    QColor colour_of(std::size_t series) const;
    QString export_folder() const;

    CommLog &log;
    LogValues logValues;
    QTimer *refreshTimer = nullptr;
    // Units in the order they were last ticked.
    QStringList unitOrder;
    // Each variable's tick, kept while the log is read anew.
    QHash<QString, bool> ticks;
    bool syncing = false;
};
