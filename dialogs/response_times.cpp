/*
 * Shows ResponseSummary rows, one per command kind, in a read-only table sized to fit them; Copy
 * puts text() on the clipboard and Close accepts the dialog. The rows are moved in and kept, so
 * text() and the table come from the same data.
 */
#include "dialogs/response_times.h"

#include "app/window_fit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

ResponseTimes::ResponseTimes(std::vector<ResponseSummary> summary, QWidget *parent)
    : QDialog(parent), rows(std::move(summary))
{
    setObjectName(QStringLiteral("ResponseTimes"));
    windowfit::manage(this, QStringLiteral("responseTimes"));
    setWindowTitle(QStringLiteral("Response times"));
    setWindowIcon(QIcon(QStringLiteral(":/res/chart-icon.png")));

    lblSummary = new QLabel(this);
    lblSummary->setObjectName(QStringLiteral("lblSummary"));
    lblSummary->setWordWrap(true);
    // An empty summary still gives an empty table with its header under the message.
    lblSummary->setText(
        rows.empty() ? QStringLiteral("No commands in the log.")
                     : QStringLiteral("Commands in the log by kind; times from sending to the "
                                      "answer, in milliseconds."));

    const QStringList header = {QStringLiteral("command"),  QStringLiteral("count"),
                                QStringLiteral("answered"), QStringLiteral("timeouts"),
                                QStringLiteral("min"),      QStringLiteral("median"),
                                QStringLiteral("95 %"),     QStringLiteral("max")};
    // One row per summary and one column per header label, eight in all.
    tableTimes = new QTableWidget(int(rows.size()), int(header.size()), this);
    tableTimes->setObjectName(QStringLiteral("tableTimes"));
    tableTimes->setHorizontalHeaderLabels(header);
    tableTimes->verticalHeader()->hide();
    // Edit triggers, selection and focus are all off, so the table is only looked at.
    tableTimes->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableTimes->setSelectionMode(QAbstractItemView::NoSelection);
    tableTimes->setFocusPolicy(Qt::NoFocus);
    const auto cell = [this](int row, int column, const QString &text) {
        auto *item = new QTableWidgetItem(text);
        // The command kind reads left-aligned; the counts and times right-aligned, so digits line
        // up.
        item->setTextAlignment(column == 0 ? Qt::AlignLeft | Qt::AlignVCenter
                                           : Qt::AlignRight | Qt::AlignVCenter);
        tableTimes->setItem(row, column, item);
    };
    for (int r = 0; r < int(rows.size()); ++r) {
        const ResponseSummary &row = rows[std::size_t(r)];
        const auto ms = [&row](double seconds) {
            // Without answered commands there are no times, so all four time columns show "-"
            // while the counts still show.
            return row.answered > 0 ? response_ms_text(seconds) : QStringLiteral("-");
        };
        cell(r, 0, row.kind);
        cell(r, 1, QString::number(row.count));
        cell(r, 2, QString::number(row.answered));
        cell(r, 3, QString::number(row.timeouts));
        cell(r, 4, ms(row.min));
        cell(r, 5, ms(row.median));
        cell(r, 6, ms(row.p95));
        cell(r, 7, ms(row.max));
    }
    tableTimes->resizeColumnsToContents();
    // The table shows whole, up to a screenful of rows.
    int tableWidth = tableTimes->frameWidth() * 2;
    for (int c = 0; c < tableTimes->columnCount(); ++c) {
        tableTimes->setColumnWidth(c, tableTimes->columnWidth(c) + 12);
        tableWidth += tableTimes->columnWidth(c);
    }
    tableTimes->setMinimumWidth(tableWidth + 2);
    // At most 16 rows count toward the minimum height; with 40 rows the table starts 16 rows tall
    // and scrolls the rest.
    const int shownRows = std::min(int(rows.size()), 16);
    tableTimes->setMinimumHeight(tableTimes->horizontalHeader()->sizeHint().height() +
                                 shownRows * tableTimes->verticalHeader()->defaultSectionSize() +
                                 tableTimes->frameWidth() * 2 + 2);

    btnCopy = new QPushButton(QStringLiteral("Copy"), this);
    btnCopy->setObjectName(QStringLiteral("btnCopy"));
    btnClose = new QPushButton(QStringLiteral("Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    // Default, so Enter closes the dialog.
    btnClose->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("buttonLayout"));
    buttons->addStretch(1);
    buttons->addWidget(btnCopy);
    buttons->addWidget(btnClose);

    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("responseLayout"));
    layout->addWidget(lblSummary);
    layout->addWidget(tableTimes, 1);
    layout->addLayout(buttons);

    connect(btnCopy, &QPushButton::clicked, this, &ResponseTimes::copy);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
}

QString ResponseTimes::text() const
{
    return response_table_text(rows);
}

void ResponseTimes::copy() const
{
    QGuiApplication::clipboard()->setText(text());
}
